// The map view's label operations: switching labels on and off, anchors and texts from
// workers, when passes run, and the labels on the painted map.
#include "features/map/parts/map_label_part.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPromise>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/labels/label_config_dialog.h"
#include "features/labels/label_engine.h"
#include "features/map/parts/map_render_part.h"
#include "features/workbench/map_canvas.h"
#include "screen/editing/map_edit_part.h"
#include "screen/geometry_ops/layer_geometry_operations.h"
#include "support/gdal_fixtures.h"
#include "support/label_test_font.h"
#include "support/map_paint_test_data.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::screenBox;
using test::screenLayerData;

using test::settle;

// Sets up a square paint view centred on Mercator (0, 0), so that test shapes can be given in
// screen pixels. Most tests add a layer, label it and look at the placed labels; label() waits for
// the workers, so results can be checked right after it.
class MapLabelPartTest : public test::MapViewFixture {
protected:
  void SetUp() override {
    test::useCjkTestFont();
    MapViewFixture::SetUp();
    state().camera().jumpTo({.focus = QPointF(0, 0), .scale = test::kPaintScale});
    // The camera gets its size directly, so labels can be placed without the view being shown.
    state().camera().setViewSize(QSizeF(test::kPaintSide, test::kPaintSide));
  }

  MapLabelPart& labels() { return state().labels(); }

  // Four 60 px squares in the corners of the 200 px view, with names and codes in memory.
  LRefPtr addSquares(const QString& id, bool withAttrs = true) {
    auto data = screenLayerData({{screenBox(10, 10, 70, 70)},
                                 {screenBox(130, 10, 190, 70)},
                                 {screenBox(10, 130, 70, 190)},
                                 {screenBox(130, 130, 190, 190)}},
                                QStringLiteral("Polygon"));
    data->fieldNames = {QStringLiteral("名称"), QStringLiteral("code")};
    // Without attributes in memory the texts have to come from the layer's source file or from
    // single fetched rows.
    if (withAttrs) {
      for (int i = 0; i < 4; ++i) {
        data->attrs << AttrMap{{QStringLiteral("名称"), QStringLiteral("小班%1").arg(i)},
                               {QStringLiteral("code"), QString::number(i * 10)}};
      }
    }
    auto ref = LRef::vector(std::make_shared<MapLayer>(id, id, QColor(Qt::red), data));
    state().layers().insertOnTop(ref);
    return ref;
  }
  bool label(const QString& id, const QString& tmpl, const QString& style = "standard",
             std::optional<QList<LabelColor>> colours = std::nullopt,
             std::optional<QList<Json>> maps = std::nullopt) {
    // Anchors and texts come from workers, so the answer can be read only after the future has
    // settled.
    const QFuture<bool> f = labels().setLayerLabel(id, tmpl, style, colours, maps);
    settle(f);
    return f.result();
  }
  // No label list at all counts as no labels, so tests need not tell the two apart.
  int placedCount() { return labels()._placedLabels ? int(labels()._placedLabels->size()) : 0; }
};

TEST_F(MapLabelPartTest, TheSettingsDialogAppliesOrRemovesTheLabels) {
  view->resize(400, 300);
  view->show();
  const LRefPtr ref = addSquares(QStringLiteral("a"));
  const auto openDialog = [&] {
    LabelConfigDialog* shown = nullptr;
    // A dialog closed earlier can still be a child of the view, so only a visible one counts.
    for (auto* d : view->findChildren<LabelConfigDialog*>())
      if (d->isVisible()) shown = d;
    return shown;
  };

  // The layer's menus and toolbar open the dialog through _openLabelConfig; so does this test.
  const auto open = [&] { return _openLabelConfig(state(), ref->layer()); };
  // The future ends with the dialog; until a button is clicked the test holds it open and inspects
  // it.
  QFuture<void> f = open();
  LabelConfigDialog* d = openDialog();
  ASSERT_NE(d, nullptr);
  // With no rule yet the dialog proposes a field of the layer as the template.
  EXPECT_EQ(d->templateField()->toPlainText(), QStringLiteral("{名称}"));
  // There is nothing to switch off yet, so the button does not exist; it does once the layer has
  // labels, as the third opening shows.
  EXPECT_EQ(d->clearButton(), nullptr);
  QTest::mouseClick(d->applyButton(), Qt::LeftButton);
  settle(f);
  ASSERT_TRUE(ref->layer()->labelConfig);
  EXPECT_EQ(ref->layer()->labelConfig->template_, QStringLiteral("{名称}"));
  EXPECT_EQ(ref->layer()->labelConfig->style.id, QStringLiteral("standard"));
  EXPECT_EQ(placedCount(), 4);

  // "取消" leaves the labels as they are; "关闭标注" removes them.
  f = open();
  d = openDialog();
  ASSERT_NE(d, nullptr);
  QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
  settle(f);
  EXPECT_TRUE(ref->layer()->labelConfig);
  f = open();
  d = openDialog();
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->clearButton(), nullptr);
  QTest::mouseClick(d->clearButton(), Qt::LeftButton);
  settle(f);
  EXPECT_FALSE(ref->layer()->labelConfig);
  EXPECT_EQ(placedCount(), 0);
}

// In an edit session the labels follow the working list: a deleted square's label is gone at
// the next repaint, long before the session is applied, and back when the deletion is undone.
TEST_F(MapLabelPartTest, ADeletedFeaturesLabelGoesAtOnceInAnEditSession) {
  const LRefPtr ref = addSquares(QStringLiteral("a"));
  ASSERT_TRUE(label(QStringLiteral("a"), QStringLiteral("{名称}")));
  ASSERT_EQ(placedCount(), 4);
  // A copy from before the edit, to look labels up by the place they had.
  const Float32Array anchors = *ref->layer()->labelAnchors;
  // Labels are matched to a feature by its anchor, the pair at 2 * feature. Both sides come from
  // the same floats, so exact comparison works.
  const auto placedAt = [&](int feature) {
    for (const PlacedLabel& p : *labels()._placedLabels)
      if (p.x == double(anchors[2 * feature]) && p.y == double(anchors[2 * feature + 1]))
        return true;
    return false;
  };
  ASSERT_TRUE(placedAt(1));

  settle(state().edit()._enterEdit(ref->layer()));
  const std::shared_ptr<EditSession> session = state().edit()._editSession;
  ASSERT_TRUE(session);
  // Deleting works on the selection, so square 1 is selected first.
  session->selectOnly(1);
  state().edit()._deleteSelectedFeatures();
  labels()._maybeReselectLabels();  // what every repaint request does first
  EXPECT_EQ(placedCount(), 3);
  EXPECT_FALSE(placedAt(1));
  EXPECT_EQ(ref->layer()->data->featureCount, 4);  // the layer itself waits for 应用

  // Undo brings the square back to the working list, and the next check must notice that too,
  // without the view having moved.
  ASSERT_TRUE(session->undo());
  labels()._maybeReselectLabels();
  EXPECT_EQ(placedCount(), 4);
  EXPECT_TRUE(placedAt(1));
}

// The session's changes show in the labels before 应用 too: a renamed square carries its new
// name, a moved one's label goes with it, an added one is labelled, and undoing all of it
// brings the source's labels back.
TEST_F(MapLabelPartTest, ChangedAndAddedFeaturesAreLabelledAsTheSessionHasThem) {
  const LRefPtr ref = addSquares(QStringLiteral("a"));
  ASSERT_TRUE(label(QStringLiteral("a"), QStringLiteral("{名称}")));
  ASSERT_EQ(placedCount(), 4);
  const LabelStyle style = ref->layer()->labelConfig->style;
  // A placed label holds its laid-out paragraph, not the plain text. Each known text is therefore
  // laid out in the same style and compared. Texts that match none share the key "?", so they
  // would show up as a wrong count.
  const auto texts = [&] {
    QMap<QString, QPointF> out;  // text → anchor
    const QStringList known = {QStringLiteral("小班0"), QStringLiteral("小班1"),
                               QStringLiteral("小班2"), QStringLiteral("小班3"),
                               QStringLiteral("改名"),  QStringLiteral("新小班")};
    for (const PlacedLabel& p : *labels()._placedLabels) {
      QString text = QStringLiteral("?");
      for (const QString& t : known)
        if (labels()._labelSelector._paragraph(t, style).text == p.text) text = t;
      out.insert(text, QPointF(p.x, p.y));
    }
    return out;
  };
  const QMap<QString, QPointF> before = texts();
  ASSERT_EQ(before.size(), 4);

  settle(state().edit()._enterEdit(ref->layer()));
  const std::shared_ptr<EditSession> session = state().edit()._editSession;
  ASSERT_TRUE(session);
  session->apply(std::make_unique<AttrEditCmd>(0, QStringLiteral("名称"), QStringLiteral("改名")));
  // The squares span 180 pixels of the view; square 3 moves 40 of them to the left.
  const double pixel = (ref->layer()->data->bounds[2] - ref->layer()->data->bounds[0]) / 180;
  // From 130 to 190 px the square goes to 90 to 150 px, still clear of square 2, which ends at 70,
  // so neither label pushes the other out.
  const EditableFeature moved3 = [&] {
    EditableFeature f = session->working[3].clone();
    for (EditRing& ring : f.rings)
      for (EditPoint& p : ring) p.moveTo(p.x() - 40 * pixel, p.y());
    return f;
  }();
  session->apply(std::make_unique<GeometryEditCmd>(3, session->working[3].clone(), moved3,
                                                   QStringLiteral("移动")));
  EditableFeature added = session->working[1].clone();
  // The copy must not stay tied to square 1 of the source, in identity or in style; it stands for
  // a feature drawn new.
  added.srcIndex.reset();
  added.styleSrcIndex.reset();
  added.attrs.insert(QStringLiteral("名称"), QStringLiteral("新小班"));
  // Half the layer's height is 90 px, which brings the copy down from 10 to 70 px to 100 to 160
  // px, between the two right-hand squares.
  for (EditRing& ring : added.rings)
    for (EditPoint& p : ring)
      p.moveTo(p.x(), p.y() - (ref->layer()->data->bounds[3] - ref->layer()->data->bounds[1]) / 2);
  session->apply(std::make_unique<AddFeatureCmd>(added));
  labels()._maybeReselectLabels();

  const QMap<QString, QPointF> during = texts();
  EXPECT_FALSE(during.contains(QStringLiteral("小班0")));
  // A new name alone must not move the label: the anchor is the one 小班0 had.
  EXPECT_EQ(during.value(QStringLiteral("改名")), before.value(QStringLiteral("小班0")));
  ASSERT_TRUE(during.contains(QStringLiteral("小班3")));
  EXPECT_NEAR(during.value(QStringLiteral("小班3")).x(),
              before.value(QStringLiteral("小班3")).x() - 40 * pixel, pixel / 100);
  EXPECT_TRUE(during.contains(QStringLiteral("新小班")));
  // Four squares, one of them under its new name, and the added one.
  EXPECT_EQ(during.size(), 5);
  EXPECT_EQ(ref->layer()->data->featureCount, 4);  // the layer itself waits for 应用

  // undo() answers false once the stack is empty, so this takes back all three commands.
  while (session->undo()) {
  }
  labels()._maybeReselectLabels();
  EXPECT_EQ(texts(), before);
}

// Only vector layers can be labelled. Refused requests must not cost a label pass either, hence
// the count of 0.
TEST_F(MapLabelPartTest, UnknownAndNonVectorIdsAnswerFalse) {
  addRaster(QStringLiteral("r"));
  addTile(QStringLiteral("t"));
  EXPECT_FALSE(label(QStringLiteral("nope"), QStringLiteral("{A}")));
  EXPECT_FALSE(label(QStringLiteral("r"), QStringLiteral("{A}")));
  EXPECT_FALSE(labels().clearLayerLabel(QStringLiteral("nope")));
  EXPECT_FALSE(labels().clearLayerLabel(QStringLiteral("r")));
  EXPECT_EQ(labels().placements(), 0);
}

TEST_F(MapLabelPartTest, LabellingAPolygonLayerAndSwitchingItOff) {
  const LRefPtr ref = addSquares(QStringLiteral("a"));
  // Taken before labelling, because the version must have grown once labels are placed.
  const int version = labels()._labelVersion;
  // The template holds a backslash and an n, as typed by a user, not a line break.
  ASSERT_TRUE(label(QStringLiteral("a"), QStringLiteral("{名称}\\n{code}")));
  const MapLayer& layer = *ref->layer();
  ASSERT_TRUE(layer.labelConfig);
  EXPECT_EQ(layer.labelConfig->template_, QStringLiteral("{名称}\n{code}"));  // escapes resolved
  ASSERT_TRUE(layer.labelAnchors);
  // An x and a y for each of the four features.
  EXPECT_EQ(layer.labelAnchors->size(), 8);
  EXPECT_EQ(layer.labelTexts, (QStringList{"小班0\n0", "小班1\n10", "小班2\n20", "小班3\n30"}));
  EXPECT_EQ(placedCount(), 4);
  EXPECT_GT(labels()._labelVersion, version);

  // Switched off: the configuration goes, anchors and texts stay for the next time.
  EXPECT_TRUE(labels().clearLayerLabel(QStringLiteral("a")));
  EXPECT_FALSE(layer.labelConfig);
  EXPECT_TRUE(layer.labelAnchors && layer.labelTexts);
  EXPECT_EQ(placedCount(), 0);
}

// Anchors depend on the geometry, texts on the template. A new template must therefore render the
// texts again but leave the anchors alone as long as they fit the feature count.
TEST_F(MapLabelPartTest, ReapplyingKeepsAnchorsAndRendersTexts) {
  const LRefPtr ref = addSquares(QStringLiteral("a"));
  ASSERT_TRUE(label(QStringLiteral("a"), QStringLiteral("{名称}")));
  MapLayer& layer = *ref->layer();
  (*layer.labelAnchors)[0] = -0.05f;  // as if moved inside by a pass
  ASSERT_TRUE(label(QStringLiteral("a"), QStringLiteral("#{code}")));
  // The marker value would be gone had the anchors been computed again.
  EXPECT_EQ((*layer.labelAnchors)[0], -0.05f);
  EXPECT_EQ(layer.labelTexts->value(1), QStringLiteral("#10"));

  // New data with another feature count: anchors are computed again.
  auto data = std::make_shared<LayerData>(*layer.data);
  data->featureCount = 3;
  // Four numbers per box, so 12 for three features. The array has to shrink with the count to keep
  // the data consistent.
  data->featureBboxes.resize(12);
  data->attrs.resize(3);
  layer.data = data;
  ASSERT_TRUE(label(QStringLiteral("a"), QStringLiteral("{code}")));
  // Eight numbers no longer fit three features; two for each make 6.
  EXPECT_EQ(layer.labelAnchors->size(), 6);
}

// A layer whose features were replaced (edits applied, a repair) lost its anchors and texts
// with its old data. Its labels stay switched on, so they are made again for the new features
// with the rule as it was: at the next repaint from memory, after the read when the texts live
// in the source file.
TEST_F(MapLabelPartTest, ReplacedFeaturesAreLabelledAgainWithTheSameRule) {
  const LRefPtr ref = addSquares(QStringLiteral("a"));
  ASSERT_TRUE(label(QStringLiteral("a"), QStringLiteral("{名称}")));
  MapLayer& layer = *ref->layer();
  // Kept as a copy, to show that replacing the features leaves the rule untouched.
  const std::optional<LabelConfig> rule = layer.labelConfig;
  // Gives the layer three new squares and drops what was derived from the old ones, but not the
  // label rule. Without attributes the names can be found only in the source file.
  const auto replace = [&](bool withAttrs) {
    auto data = screenLayerData(
        {{screenBox(10, 10, 70, 70)}, {screenBox(130, 10, 190, 70)}, {screenBox(10, 130, 70, 190)}},
        QStringLiteral("Polygon"));
    data->fieldNames = {QStringLiteral("名称"), QStringLiteral("code")};
    if (withAttrs) {
      for (const char* name : {"小班0", "小班1", "改名"})
        data->attrs << AttrMap{{QStringLiteral("名称"), QString::fromUtf8(name)}};
    }
    // As applying edits does it.
    state().setState([&] {
      layer.data = data;
      layer.labelAnchors.reset();
      layer.labelTexts.reset();
    });
    // Asking for a repaint is what gets the labels made again; no label call is made here.
    state().render()._scheduleGpu();
  };

  // With the attributes in memory all is done by the time the repaint request returns, so the
  // checks follow without waiting.
  replace(true);
  EXPECT_EQ(layer.labelConfig, rule);
  ASSERT_TRUE(layer.labelAnchors);
  // These must be freshly computed anchors for the new rings, not the old ones cut short.
  EXPECT_EQ(*layer.labelAnchors, computeLabelAnchors(layer.data->xy, layer.data->featureRingOffsets,
                                                     layer.data->ringVertexOffsets, 3, false));
  EXPECT_EQ(layer.labelTexts, (QStringList{"小班0", "小班1", "改名"}));
  EXPECT_EQ(placedCount(), 3);

  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("小班.gpkg"));
  test::LayerSpec layerDef{"xb", wkbPolygon, 4326, {{"名称", OFTString}}, {}};
  // Only the names and their order matter in this file; the shapes on the map come from the
  // layer's own data.
  for (const char* name : {"东", "西", "北"})
    layerDef.features.push_back({"POLYGON ((0 0,1 0,1 1,0 0))", {name}});
  ASSERT_TRUE(test::writeDataset(path, "GPKG", {layerDef}));
  // The path must be set before the features are replaced, since the repaint request in there
  // starts the read.
  layer.sourcePath = path;
  replace(false);
  // The read finishes later, so the event loop has to run until the three labels are placed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return placedCount() == 3; }, test::kHangGuardMs));
  EXPECT_EQ(layer.labelTexts, (QStringList{"东", "西", "北"}));
  EXPECT_EQ(layer.labelConfig, rule);
}

TEST_F(MapLabelPartTest, PerLineMapsWinOverColours) {
  addSquares(QStringLiteral("a"));
  const MapLayer& layer = *state().layers().byId(QStringLiteral("a"))->layer();
  // One map per text line. Bold true becomes weight 800 and false 400; a key left out stays unset,
  // and an empty map gives a line with nothing of its own.
  const QList<Json> maps{Json{{"color", 0xFFFF0000u}, {"size", 16}, {"bold", true}},
                         Json{{"bold", false}}, Json::object()};
  // Green is passed along with the maps and must not appear in the result.
  ASSERT_TRUE(label(QStringLiteral("a"), QStringLiteral("{code}"), "title",
                    QList<LabelColor>{0xFF00FF00u}, maps));
  EXPECT_EQ(layer.labelConfig->style.id, QStringLiteral("title"));
  EXPECT_EQ(layer.labelConfig->style.lineStyles,
            (QList<LabelLineStyle>{{0xFFFF0000u, 16.0, 800}, {{}, {}, 400}, {}}));

  // An empty list of maps does not count as given, so the colours apply, one per line, with size
  // and weight unset.
  ASSERT_TRUE(label(QStringLiteral("a"), QStringLiteral("{code}"), "imagery",
                    QList<LabelColor>{0xFF00FF00u, 0xFF0000FFu}, QList<Json>{}));
  EXPECT_EQ(layer.labelConfig->style.lineStyles,
            (QList<LabelLineStyle>{{0xFF00FF00u, {}, {}}, {0xFF0000FFu, {}, {}}}));

  // Both empty: the preset's own line styles.
  ASSERT_TRUE(label(QStringLiteral("a"), QStringLiteral("{code}"), "title", QList<LabelColor>{},
                    QList<Json>{}));
  EXPECT_EQ(layer.labelConfig->style, labelStyleById(QStringLiteral("title")));
}

TEST_F(MapLabelPartTest, PointLayersAreLabelled) {
  auto data = screenLayerData({{{{50, 50}}}, {{{150, 150}}}}, QStringLiteral("Point"));
  data->attrs = {AttrMap{{"n", "井1"}}, AttrMap{{"n", "井2"}}};
  state().layers().insertOnTop(
      LRef::vector(std::make_shared<MapLayer>("p", "p", QColor(Qt::red), data)));
  ASSERT_TRUE(label(QStringLiteral("p"), QStringLiteral("{n}")));
  ASSERT_EQ(placedCount(), 2);
  // The point at 50 px lies 50 px left of the centre of the 200 px view; multiplying by the scale
  // turns its Mercator x back into pixels.
  EXPECT_NEAR(labels()._placedLabels->at(0).x * test::kPaintScale, -50, 0.01);
}

TEST_F(MapLabelPartTest, TextsComeFromTheSourceWhenAttributesAreNotLoaded) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("小班.gpkg"));
  test::LayerSpec layerDef{"xb",
                           wkbPolygon,
                           4326,
                           {{"名称", OFTString}, {"code", OFTInteger}, {"other", OFTString}},
                           {}};
  // The null name must render as nothing: feature 2 becomes just "2", with no placeholder.
  const char* names[] = {"东", "西", nullptr, "北"};
  const char* codes[] = {"0", "1", "2", "3"};
  for (int i = 0; i < 4; ++i) {
    layerDef.features.push_back({"POLYGON ((0 0,1 0,1 1,0 0))", {names[i], codes[i], "x"}});
  }
  ASSERT_TRUE(test::writeDataset(path, "GPKG", {layerDef}));

  // Neither attributes nor fetched rows are in memory, so the texts below can come only from the
  // file.
  const LRefPtr ref = addSquares(QStringLiteral("a"), false);
  ref->layer()->sourcePath = path;
  ASSERT_TRUE(label(QStringLiteral("a"), QStringLiteral("{名称}{code}")));
  EXPECT_EQ(ref->layer()->labelTexts, (QStringList{"东0", "西1", "2", "北3"}));
  EXPECT_EQ(placedCount(), 4);

  // A source that cannot be read: the attributes in memory (fetched ones here) stand in.
  const LRefPtr other = addSquares(QStringLiteral("b"), false);
  other->layer()->sourcePath = dir.file(QStringLiteral("missing.gpkg"));
  // Just feature 2 has a fetched row, with a code and no name: its text is "7" and the other three
  // are empty, while the call still answers true.
  other->layer()->data->fetchedAttrs.insert(2, AttrMap{{"code", "7"}});
  ASSERT_TRUE(label(QStringLiteral("b"), QStringLiteral("{名称}{code}")));
  EXPECT_EQ(other->layer()->labelTexts, (QStringList{QString(), QString(), "7", QString()}));
}

TEST_F(MapLabelPartTest, FailedAnchorWorkerUsesBoxCentres) {
  // Replaces the anchor worker with one that fails, to reach the fallback. Labelling must still
  // succeed.
  labels()._computeAnchors = [](const LayerData&) {
    QPromise<Float32Array> p;
    p.start();
    p.setException(std::make_exception_ptr(std::runtime_error("worker lost")));
    p.finish();
    return p.future();
  };
  const LRefPtr ref = addSquares(QStringLiteral("a"));
  ASSERT_TRUE(label(QStringLiteral("a"), QStringLiteral("{code}")));
  EXPECT_EQ(*ref->layer()->labelAnchors, labelAnchorsFromBoxes(*ref->layer()->data));
  ASSERT_EQ(placedCount(), 4);
  // The box centres are 60 px left and right of the middle, so an x of 0 would mean an anchor that
  // was never filled in.
  for (const PlacedLabel& l : *labels()._placedLabels) EXPECT_NE(l.x, 0);
}

TEST_F(MapLabelPartTest, ResultsAfterDisposalAreDropped) {
  const LRefPtr ref = addSquares(QStringLiteral("a"));
  // Called directly, not through label(), which would wait for the result; here the state has to
  // go away while the work is still under way.
  const QFuture<void> f = labels()._applyLabelConfig(
      ref->layer(), LabelConfig{true, QStringLiteral("{code}"), labelStyleById({})});
  // Counted before disposal, so that a pass run by the late result would show.
  const int passes = labels().placements();
  state().dispose();
  // The future must still finish after disposal; only its results are thrown away.
  settle(f);
  EXPECT_FALSE(ref->layer()->labelAnchors);
  EXPECT_FALSE(ref->layer()->labelTexts);
  EXPECT_EQ(labels().placements(), passes);
}

// One view change per row, the other values left neutral: 0 for pan, turn and growth, 1 for zoom.
// `pass` tells whether the change is large enough for a new label pass.
struct TriggerCase {
  const char* name;
  QPointF panPx;  // focus moved by this many screen pixels
  double zoom;    // scale ratio
  double turn;    // radians
  double grow;    // viewport widened by this many pixels
  bool pass;
};

TEST_F(MapLabelPartTest, PassesOnlyOnLargerViewChanges) {
  addSquares(QStringLiteral("a"));
  ASSERT_TRUE(label(QStringLiteral("a"), QStringLiteral("{code}")));
  // A quarter of the smaller side (200 px) is 50 px.
  const TriggerCase cases[] = {
      {"pan 49 px", {49, 0}, 1, 0, 0, false},
      {"pan 51 px", {51, 0}, 1, 0, 0, true},
      {"pan 51 px down", {0, -51}, 1, 0, 0, true},
      {"zoom 1.25", {}, 1.25, 0, 0, false},
      {"zoom 0.8", {}, 0.8, 0, 0, false},
      {"zoom 1.3", {}, 1.3, 0, 0, true},
      {"zoom 0.79", {}, 0.79, 0, 0, true},
      {"turn 0.05", {}, 1, 0.05, 0, false},
      {"turn -0.05", {}, 1, -0.05, 0, false},
      {"turn 0.06", {}, 1, 0.06, 0, true},
      {"turn a full circle", {}, 1, 2 * M_PI, 0, false},
      {"resize by 1 px", {}, 1, 0, 1, true},
  };
  for (const TriggerCase& c : cases) {
    // The camera is not put back between rows. A pass here makes the present view the one to
    // compare with, so that each row is measured alone and small changes do not add up.
    labels()._reselectLabels();
    const int before = labels().placements();
    MapCamera& camera = state().camera();
    // Pixels become Mercator units by dividing by the scale before the zoom is applied.
    camera.jumpTo({.focus = camera.focus() + c.panPx / camera.scale(),
                   .scale = camera.scale() * c.zoom,
                   .bearing = camera.bearing() + c.turn});
    camera.setViewSize(camera.viewSize() + QSizeF(c.grow, 0));
    labels()._maybeReselectLabels();
    EXPECT_EQ(labels().placements() - before, c.pass ? 1 : 0) << c.name;
    labels()._maybeReselectLabels();  // nothing moved since
    EXPECT_EQ(labels().placements() - before, c.pass ? 1 : 0) << c.name;
  }
}

TEST_F(MapLabelPartTest, HidingTheOnlyLabelledLayerEmptiesTheLabels) {
  const LRefPtr ref = addSquares(QStringLiteral("a"));
  ASSERT_TRUE(label(QStringLiteral("a"), QStringLiteral("{code}")));
  ASSERT_EQ(placedCount(), 4);
  // Setting the flag alone runs no pass. The next check has to see that the set of labelled layers
  // changed although the camera stood still.
  ref->setVisible(false);
  labels()._maybeReselectLabels();
  EXPECT_EQ(placedCount(), 0);
  EXPECT_TRUE(labels()._labelLayers().isEmpty());
  ref->setVisible(true);
  labels()._reselectIfLabeled();
  EXPECT_EQ(placedCount(), 4);
  // Through the layer list's own operation.
  state()._setLayerItemVisible(ref, false);
  EXPECT_EQ(placedCount(), 0);
}

TEST_F(MapLabelPartTest, PlateLabelAtTheViewCentreOnTheMap) {
  // Pixel (100, 100) is the middle of the 200 px paint view and so Mercator (0, 0), the camera's
  // focus; the label stays centred whatever size the canvas gets.
  auto data = screenLayerData({{{{100, 100}}}}, QStringLiteral("Point"));
  data->attrs = {AttrMap{{"n", "中心"}}};
  state().layers().insertOnTop(
      LRef::vector(std::make_shared<MapLayer>("p", "p", QColor(Qt::red), data)));
  view->resize(200, 200);
  MapCanvas* canvas = view->canvas();
  QImage without = canvas->grab().toImage();  // settles the pending layout
  ASSERT_EQ(state().camera().viewSize(), QSizeF(canvas->size()));
  // The picture to compare with, taken once the size is settled; a layout change between the two
  // pictures would count as a difference.
  without = canvas->grab().toImage();
  ASSERT_TRUE(label(QStringLiteral("p"), QStringLiteral("{n}"), "plate"));
  ASSERT_EQ(placedCount(), 1);
  const QImage with = canvas->grab().toImage();
  ASSERT_EQ(with.size(), without.size());
  QRect changed;
  // Collects the smallest rectangle around all pixels that differ, which is the plate as painted.
  for (int y = 0; y < with.height(); ++y) {
    for (int x = 0; x < with.width(); ++x) {
      if (with.pixel(x, y) != without.pixel(x, y)) changed |= QRect(x, y, 1, 1);
    }
  }
  const QSizeF size = labels()._placedLabels->at(0).size;
  // The plate is larger than the text by 8 px across and 4 px down.
  EXPECT_NEAR(changed.width(), size.width() + 8, 1.0);
  EXPECT_NEAR(changed.height(), size.height() + 4, 1.0);
  // QRect::center() gives a whole pixel index, so 0.5 is added to get to that pixel's middle:
  // columns 0 to 2 give 1, and the true centre is 1.5.
  EXPECT_NEAR(changed.center().x() + 0.5, canvas->width() / 2.0, 1.0);
  EXPECT_NEAR(changed.center().y() + 0.5, canvas->height() / 2.0, 1.0);
}

}  // namespace
}  // namespace terrakit
