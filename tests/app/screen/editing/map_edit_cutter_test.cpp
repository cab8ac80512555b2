// The sketch-driven polygon operations of the edit session on the real engine: the cut tools,
// boundary reshape, tracing while sketching, drawing around existing polygons and hole filling.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPromise>

#include "core/mivo/mivo_error.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_geojson.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"

namespace terrakit {
namespace {

using test::boxRing;
using test::LngLatRing;

using test::settle;

QFuture<QString> failedCall() {
  QPromise<QString> promise;
  promise.start();
  promise.setException(MivoError(QStringLiteral("引擎出错")));
  promise.finish();
  return promise.future();
}

QPointF m(double lng, double lat) { return lngLatToMercator(lng, lat); }

// A cutter over [110.006, 110.015] × [29.995, 30.015] whose first point lies inside the square
// [110, 110.01] × [30, 30.01].
QList<QPointF> expandCutter() {
  return {m(110.006, 30.005), m(110.006, 29.995), m(110.015, 29.995), m(110.015, 30.015),
          m(110.006, 30.015)};
}

// Mercator corners of [x0, x1] × [y0, y1] degrees, counter-clockwise.
QList<QPointF> rect(double x0, double y0, double x1, double y1) {
  return {m(x0, y0), m(x1, y0), m(x1, y1), m(x0, y1)};
}

// Longitude/latitude box of a working feature.
std::array<double, 4> lngLatBox(const EditableFeature& f) {
  const std::array<double, 4> b = _editableBboxMerc(f);
  const QPointF lo = mercatorToLngLat(b[0], b[1]), hi = mercatorToLngLat(b[2], b[3]);
  return {lo.x(), lo.y(), hi.x(), hi.y()};
}

class MapEditCutter : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    state().camera().setViewSize(QSizeF(800, 600));
    state().camera().jumpTo({.focus = m(110.01, 30.01), .scale = 2e6});
  }

  // A polygon layer of the given features, each with the record {"id": its letter}.
  LRefPtr addLayer(const std::vector<test::LngLatFeature>& features,
                   const QString& type = QStringLiteral("Polygon")) {
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(features, type));
    QList<AttrMap> attrs;
    for (size_t i = 0; i < features.size(); ++i)
      attrs << AttrMap{{QStringLiteral("id"), QString(QChar('a' + int(i)))}};
    data->attrs = attrs;
    auto ref = LRef::vector(std::make_shared<MapLayer>("l" + QString::number(++_layerCount), "l",
                                                       QColor(Qt::red), data));
    state().layers().insertOnTop(ref);
    return ref;
  }
  EditSession& open(const LRefPtr& ref, EditMode mode) {
    auto session = std::make_shared<EditSession>(ref->layer());
    session->beginAsync();
    session->mode = mode;
    edit()._editSession = session;
    edit()._syncActiveTool();
    return *session;
  }
  // Runs the cut of `mode` with the sketch and waits for it.
  void cut(EditMode mode, const QList<QPointF>& sketch) {
    edit()._editSession->mode = mode;
    edit()._sketchPoints = sketch;
    settle(edit()._applyCutterOp(mode));
    EXPECT_FALSE(edit()._editBusy);
  }
  MapEditPart& edit() { return state().edit(); }
  QString toast() { return state().panels().lastToast; }
  QStringList ids(EditSession& s) {
    QStringList out;
    for (int i = 0; i < s.working.length(); ++i) out << s.working[i].attrs.value("id");
    return out;
  }

  int _layerCount = 0;
};

TEST_F(MapEditCutter, EraseDeletesACoveredPolygonAndKeepsOtherParts) {
  EditSession& s =
      open(addLayer({{boxRing(110, 30, 110.01, 30.01)}, {boxRing(110.02, 30, 110.03, 30.01)}}),
           EditMode::cutHole);
  const EditableFeature first = s.working[0];
  cut(EditMode::cutHole, rect(109.995, 29.995, 110.015, 30.015));
  EXPECT_EQ(toast(), QStringLiteral("已擦除"));
  EXPECT_EQ(ids(s), QStringList{"b"});
  EXPECT_EQ(s.undoHistoryLabels(), QStringList{"擦除"});
  EXPECT_TRUE(edit()._sketchPoints.isEmpty());
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(ids(s), (QStringList{"a", "b"}));
  EXPECT_TRUE(editableFeatureLooksSame(s.working[0], first));

  // A two-part polygon cut in its first part keeps the second as a part of its own.
  EditableFeature twoParts(s.geometryType, {}, {}, {{"id", "m"}});
  for (const auto& r : {rect(110.1, 30, 110.11, 30.01), rect(110.2, 30, 110.21, 30.01)}) {
    EditRing ring;
    for (const QPointF& p : r) ring << EditPoint(p);
    twoParts.rings << ring;
    twoParts.holes << false;
  }
  s.apply(std::make_unique<AddFeatureCmd>(twoParts));
  const EditRing second = s.working[2].rings[1];
  cut(EditMode::cutHole, rect(110.105, 30.005, 110.12, 30.02));
  EXPECT_EQ(toast(), QStringLiteral("已擦除"));
  ASSERT_EQ(ids(s), (QStringList{"a", "b", "m"}));
  const EditableFeature& out = s.working[2];
  EXPECT_EQ(out.holes, (QList<bool>{false, false}));
  ASSERT_EQ(out.rings.size(), 2);
  EXPECT_EQ(out.rings[0].size(), 7) << "an L: six corners, closed";
  EXPECT_EQ(out.rings[1].size(), 5);
  // The untouched part keeps its very coordinates.
  for (const EditPoint& p : out.rings[1])
    EXPECT_TRUE(std::any_of(second.begin(), second.end(),
                            [&](const EditPoint& q) { return q.lngLat() == p.lngLat(); }));
}

TEST_F(MapEditCutter, UntouchedBoundariesKeepTheirExactDegrees) {
  // Long decimals that a Mercator round trip would change in the last digits.
  const double x0 = 110.123456789012345, y0 = 30.000000123456789;
  const double x1 = x0 + 0.01, y1 = y0 + 0.01;
  EditSession& s = open(addLayer({{boxRing(x0, y0, x1, y1)}, {boxRing(x1, y0, x0 + 0.02, y1)}}),
                        EditMode::cutShrink);
  const QList<QPointF> neighbour = s.working[1].toLngLatRings()[0];
  // Shrink the first polygon from the side away from the edge it shares with the second.
  cut(EditMode::cutShrink,
      {m(x0 + 0.004, y0 + 0.005), m(x0 + 0.004, y1 + 0.001), m(x0 - 0.001, y1 + 0.001),
       m(x0 - 0.001, y0 - 0.001), m(x0 + 0.004, y0 - 0.001)});
  EXPECT_EQ(toast(), QStringLiteral("已收边"));
  const auto hasExactly = [](const QList<QPointF>& ring, double x, double y) {
    return std::any_of(ring.begin(), ring.end(),
                       [&](const QPointF& p) { return p.x() == x && p.y() == y; });
  };
  // The corners on the shared edge are the source's very degrees, as the neighbour's are.
  const QList<QPointF> shrunk = s.working[0].toLngLatRings()[0];
  EXPECT_TRUE(hasExactly(shrunk, x1, y0));
  EXPECT_TRUE(hasExactly(shrunk, x1, y1));
  EXPECT_TRUE(hasExactly(neighbour, x1, y0));
  const QList<QPointF> after = s.working[1].toLngLatRings()[0];
  ASSERT_EQ(after.size(), neighbour.size());
  for (qsizetype i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].x(), neighbour[i].x());
    EXPECT_EQ(after[i].y(), neighbour[i].y());
  }
}

TEST_F(MapEditCutter, ClipLocallyAndByLayer) {
  // A triangle whose box reaches into the empty corner where the cutter lies.
  const test::LngLatFeature triangle{LngLatRing{{{110, 30}, {110.01, 30}, {110, 30.01}}}};
  const auto ref = addLayer({triangle, {boxRing(110.02, 30, 110.03, 30.01)}});
  EditSession& s = open(ref, EditMode::cutClip);
  const QList<QPointF> corner = rect(110.008, 30.008, 110.0095, 30.0095);
  cut(EditMode::cutClip, corner);
  EXPECT_EQ(toast(), QStringLiteral("无变化"));
  EXPECT_TRUE(s.undoHistoryLabels().isEmpty());

  // Layer clip with that cutter leaves nothing of either polygon.
  cut(EditMode::cutLayerClip, corner);
  EXPECT_EQ(toast(), QStringLiteral("已图层裁剪"));
  EXPECT_EQ(s.working.length(), 0);
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(ids(s), (QStringList{"a", "b"}));

  // A local clip keeps only what lies inside the cutter, of the hits alone.
  cut(EditMode::cutClip, rect(110.025, 29.99, 110.04, 30.02));
  EXPECT_EQ(toast(), QStringLiteral("已局部裁剪"));
  ASSERT_EQ(ids(s), (QStringList{"a", "b"}));
  EXPECT_NEAR(lngLatBox(s.working[1])[0], 110.025, 1e-9);

  // Layer clip far from everything: every polygon goes, the others were never unpacked.
  open(ref, EditMode::cutLayerClip);
  EditSession& fresh = *edit()._editSession;
  cut(EditMode::cutLayerClip, rect(120, 40, 120.01, 40.01));
  EXPECT_EQ(toast(), QStringLiteral("已图层裁剪"));
  EXPECT_EQ(fresh.working.length(), 0);
}

TEST_F(MapEditCutter, ExpandGrowsOneAndCutsItsNeighbour) {
  EditSession& s = open(
      addLayer({{boxRing(110, 30, 110.01, 30.01), boxRing(110.002, 30.002, 110.004, 30.004, true)},
                {boxRing(110.01, 30, 110.02, 30.01)}}),
      EditMode::cutExpand);
  const EditableFeature a = s.working[0], b = s.working[1];
  // First point in the hole: no target.
  cut(EditMode::cutExpand, {m(110.003, 30.003), m(110.015, 30.003), m(110.015, 30.009)});
  EXPECT_EQ(toast(), QStringLiteral("扩边首点需落在目标面内"));
  EXPECT_TRUE(s.undoHistoryLabels().isEmpty());

  cut(EditMode::cutExpand, expandCutter());
  EXPECT_EQ(toast(), QStringLiteral("已扩边"));
  ASSERT_EQ(ids(s), (QStringList{"a", "b"}));
  EXPECT_NEAR(lngLatBox(s.working[0])[2], 110.015, 1e-9);
  EXPECT_NEAR(lngLatBox(s.working[1])[0], 110.015, 1e-9) << "the overlap is cut from b";
  EXPECT_EQ(s.undoHistoryLabels(), QStringList{"扩边"});
  ASSERT_TRUE(s.undo());
  EXPECT_TRUE(editableFeatureLooksSame(s.working[0], a));
  EXPECT_TRUE(editableFeatureLooksSame(s.working[1], b));
}

TEST_F(MapEditCutter, SplitsKeepTheAttributesInPlace) {
  EditSession& s =
      open(addLayer({{boxRing(110, 30, 110.01, 30.01)}, {boxRing(110.02, 30, 110.03, 30.01)}}),
           EditMode::cutSplitPoly);
  cut(EditMode::cutSplitPoly, rect(110.005, 29.995, 110.015, 30.015));
  EXPECT_EQ(toast(), QStringLiteral("已面分割"));
  EXPECT_EQ(ids(s), (QStringList{"a", "a", "b"}));

  cut(EditMode::cutSplitLine, {m(110.025, 29.99), m(110.025, 30.02)});
  EXPECT_EQ(toast(), QStringLiteral("已线分割"));
  EXPECT_EQ(ids(s), (QStringList{"a", "a", "b", "b"}));
  EXPECT_EQ(s.undoHistoryLabels(), (QStringList{"线分割", "面分割"}));

  // A line that crosses nothing splits nothing.
  cut(EditMode::cutSplitLine, {m(110.0, 30.0001), m(110.004, 30.0001)});
  EXPECT_EQ(toast(), QStringLiteral("无变化"));
}

TEST_F(MapEditCutter, RefusalsAndFailuresChangeNothing) {
  EditSession& s =
      open(addLayer({{boxRing(110, 30, 110.01, 30.01)}, {boxRing(110.01, 30, 110.02, 30.01)}}),
           EditMode::cutHole);
  cut(EditMode::cutHole, rect(111, 31, 111.01, 31.01));
  EXPECT_EQ(toast(), QStringLiteral("未命中任何面要素"));

  // A failing engine call in the second step of an expand: nothing of the first step stays.
  int calls = 0;
  edit()._editGeometryCalls.erase = [&](const QString&, const QString&) {
    ++calls;
    return failedCall();
  };
  cut(EditMode::cutExpand, expandCutter());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(toast().startsWith(QStringLiteral("几何运算失败：")));
  EXPECT_TRUE(toast().contains(QStringLiteral("引擎出错")));
  EXPECT_TRUE(s.undoHistoryLabels().isEmpty());
  EXPECT_EQ(s.working.materializedCount(), 2);
  EXPECT_FALSE(s.isDeltaWorkingIndex(0));

  // Busy: refused before anything is read, the sketch kept.
  edit()._editBusy = true;
  edit()._sketchPoints = rect(110, 30, 110.01, 30.01);
  settle(edit()._applyCutterOp(EditMode::cutHole));
  EXPECT_EQ(toast(), QStringLiteral("正在处理几何编辑，请稍候"));
  EXPECT_EQ(edit()._sketchPoints.size(), 4);
  edit()._editBusy = false;

  // A session closed while the engine works: the answer is dropped.
  edit()._editGeometryCalls = {};
  edit()._sketchPoints = rect(109.995, 29.995, 110.015, 30.015);
  const QFuture<void> running = edit()._applyCutterOp(EditMode::cutHole);
  EXPECT_TRUE(edit()._editBusy);
  const std::shared_ptr<EditSession> kept = edit()._editSession;
  edit()._editSession.reset();
  edit()._editBusy = false;
  settle(running);
  EXPECT_EQ(kept->working.length(), 2);
  EXPECT_TRUE(kept->undoHistoryLabels().isEmpty());
}

TEST_F(MapEditCutter, ReshapeFromTheSketch) {
  EditSession& s =
      open(addLayer({{boxRing(110, 30, 110.01, 30.01)}, {boxRing(110.02, 30, 110.03, 30.01)}}),
           EditMode::reshapeBoundary);
  // One point: nothing happens and the sketch stays.
  edit()._sketchPoints = {m(110.01, 30.002)};
  edit()._finishEditSketch();
  EXPECT_EQ(edit()._sketchPoints.size(), 1);
  edit()._applyBoundaryReshape();
  EXPECT_EQ(edit()._sketchPoints.size(), 1);
  EXPECT_TRUE(s.undoHistoryLabels().isEmpty());

  // No primary feature: the boundary nearest the first point is reshaped.
  edit()._sketchPoints = {m(110.01, 30.002), m(110.015, 30.005), m(110.01, 30.008)};
  edit()._finishEditSketch();
  EXPECT_EQ(toast(), QStringLiteral("已重塑边界"));
  EXPECT_EQ(s.undoHistoryLabels(), QStringList{"重塑边界"});
  EXPECT_TRUE(edit()._sketchPoints.isEmpty());
  EXPECT_EQ(s.working[0].rings[0].size(), 8);
  EXPECT_NEAR(lngLatBox(s.working[0])[2], 110.015, 1e-12);

  // Off every boundary: said so, the sketch stays.
  edit()._sketchPoints = {m(110.005, 30.005), m(110.006, 30.006)};
  edit()._finishEditSketch();
  EXPECT_EQ(toast(), QStringLiteral("未找到可重塑的边界"));
  EXPECT_EQ(edit()._sketchPoints.size(), 2);

  // The primary feature comes first.
  s.selectOnly(1);
  edit()._sketchPoints = {m(110.02, 30.002), m(110.015, 30.005), m(110.02, 30.008)};
  edit()._finishEditSketch();
  EXPECT_EQ(toast(), QStringLiteral("已重塑边界"));
  EXPECT_NEAR(lngLatBox(s.working[1])[0], 110.015, 1e-12);
}

TEST_F(MapEditCutter, TracingWhileSketching) {
  EditSession& s = open(addLayer({{boxRing(110, 30, 110.01, 30.01)}}), EditMode::createLine);
  (void)s;
  edit()._edgeTracing = true;
  edit()._sketchPoints = {m(110.005, 30)};
  // On the same ring: round the corner (110.01, 30).
  edit()._appendEditSketchPoint(m(110.01, 30.005));
  ASSERT_EQ(edit()._sketchPoints.size(), 3);
  EXPECT_EQ(edit()._sketchPoints[1], s.working[0].rings[0][1].toPointF());
  // Off every boundary: the point alone.
  edit()._appendEditSketchPoint(m(110.02, 30.02));
  EXPECT_EQ(edit()._sketchPoints.size(), 4);
  // Tracing off: the point alone even on the ring.
  edit()._edgeTracing = false;
  edit()._sketchPoints = {m(110.005, 30)};
  edit()._appendEditSketchPoint(m(110.01, 30.005));
  EXPECT_EQ(edit()._sketchPoints.size(), 2);
}

TEST_F(MapEditCutter, DrawingAroundExistingPolygons) {
  const auto ref =
      addLayer({{boxRing(110, 30, 110.01, 30.01)}, {boxRing(110.1, 30, 110.101, 30.03)}});
  EditSession& s = open(ref, EditMode::createPolygon);
  ASSERT_TRUE(edit()._topologyLinking);
  const auto draw = [&](const QList<QPointF>& sketch) {
    edit()._sketchPoints = sketch;
    settle(edit()._addPolygonAvoidingExisting());
    EXPECT_FALSE(edit()._editBusy);
    EXPECT_TRUE(edit()._sketchPoints.isEmpty());
  };

  // Half over a parcel: the uncovered half, one feature, one undo step.
  draw(rect(110.005, 30.001, 110.015, 30.009));
  EXPECT_EQ(toast(), QStringLiteral("已绘制（避让已有面）"));
  ASSERT_EQ(s.working.length(), 3);
  EXPECT_NEAR(lngLatBox(s.working[2])[0], 110.01, 1e-9);
  EXPECT_EQ(s.undoHistoryLabels(), QStringList{"绘制面"});
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(s.working.length(), 2);

  // Across the long parcel: two pieces.
  draw(rect(110.09, 30.01, 110.11, 30.02));
  EXPECT_EQ(toast(), QStringLiteral("已绘制 2 个面（避让已有面）"));
  EXPECT_EQ(s.working.length(), 4);

  // Fully covered: nothing added.
  draw(rect(110.002, 30.002, 110.004, 30.004));
  EXPECT_EQ(toast(), QStringLiteral("新面已被已有面覆盖，未添加"));
  EXPECT_EQ(s.working.length(), 4);

  // Finishing the sketch with linking on goes the same way; too few points add nothing.
  edit()._sketchPoints = rect(110.2, 30, 110.21, 30.01);
  edit()._finishEditSketch();
  EXPECT_TRUE(edit()._editBusy);
  const QDeadlineTimer deadline(60000);
  while (edit()._editBusy && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(toast(), QStringLiteral("已绘制（避让已有面）"));
  EXPECT_EQ(s.working.length(), 5);
  draw({m(110.3, 30), m(110.31, 30)});
  EXPECT_EQ(s.working.length(), 5);

  // An engine failure adds the sketch as drawn.
  edit()._editGeometryCalls.subtractExisting = [](const QString&, const QString&) {
    return failedCall();
  };
  draw(rect(110.005, 30, 110.015, 30.01));
  EXPECT_EQ(toast(), QStringLiteral("避让计算失败，已按原样添加：引擎出错"));
  ASSERT_EQ(s.working.length(), 6);
  EXPECT_EQ(s.working[5].rings[0].size(), 4);
  EXPECT_EQ(s.undoHistoryLabels().value(0), QStringLiteral("新建要素"));
}

TEST_F(MapEditCutter, OtherLayersAvoidedOnlyWhenVisiblePolygons) {
  const auto reference = addLayer({{boxRing(110.3, 30, 110.31, 30.01)}});
  const auto lines = addLayer({{LngLatRing{{{110.3, 30}, {110.31, 30.01}, {110.3, 30.02}}}}},
                              QStringLiteral("LineString"));
  EditSession& s = open(addLayer({{boxRing(110, 30, 110.01, 30.01)}}), EditMode::createPolygon);
  const auto draw = [&] {
    edit()._sketchPoints = rect(110.305, 30.002, 110.315, 30.008);
    settle(edit()._addPolygonAvoidingExisting());
    return lngLatBox(s.working[s.working.length() - 1]);
  };
  EXPECT_NEAR(draw()[0], 110.31, 1e-9) << "a visible polygon reference layer is avoided";
  EXPECT_EQ(toast(), QStringLiteral("已绘制（避让已有面）"));
  reference->setVisible(false);
  EXPECT_NEAR(draw()[0], 110.305, 1e-9) << "hidden: not avoided, nor the line layer";
  (void)lines;
}

TEST_F(MapEditCutter, FillingHoles) {
  EditSession& s = open(
      addLayer({{boxRing(110, 30, 110.01, 30.01), boxRing(110.002, 30.002, 110.004, 30.004, true),
                 boxRing(110.006, 30.006, 110.008, 30.008, true)},
                {boxRing(110.02, 30, 110.03, 30.01)}}),
      EditMode::fillHoles);
  // Nothing chosen.
  edit()._finishEditSketch();
  EXPECT_EQ(toast(), QStringLiteral("请先选中要填洞的面要素"));
  // Only the unholed one: said so, no step.
  s.selectOnly(1);
  edit()._finishEditSketch();
  EXPECT_EQ(toast(), QStringLiteral("选中要素没有洞"));
  EXPECT_TRUE(s.undoHistoryLabels().isEmpty());
  // Both: only the holed one is replaced.
  s.toggleSelect(0);
  const EditableFeature unholed = s.working[1];
  edit()._finishEditSketch();
  EXPECT_EQ(toast(), QStringLiteral("已填洞"));
  EXPECT_EQ(s.undoHistoryLabels(), QStringList{"填洞"});
  EXPECT_EQ(s.working[0].rings.size(), 1);
  EXPECT_EQ(s.working[0].holes, QList<bool>{false});
  EXPECT_EQ(s.working[0].attrs.value("id"), "a");
  EXPECT_FALSE(s.isDeltaWorkingIndex(1));
  EXPECT_TRUE(editableFeatureLooksSame(s.working[1], unholed));

  // A tap on a polygon without holes.
  EXPECT_TRUE(edit()._onEditTap(m(110.025, 30.005)));
  EXPECT_EQ(toast(), QStringLiteral("该要素没有洞"));
}

}  // namespace
}  // namespace terrakit
