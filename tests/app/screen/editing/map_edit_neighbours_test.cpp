// Edits keep the user's data. On a 12-parcel shapefile in EPSG:4527, cuts, splits, reshapes and
// merges whose sketches snap to the neighbours' edges and vertices change only the parcels they
// were asked to change: every other parcel keeps its coordinates bit for bit, and no empty,
// zero-area or invalid polygon comes out.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <functional>
#include <map>

#include "features/editing/edit_session.h"
#include "features/editing/merge_dialogs.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/editing/map_edit_part.h"
#include "screen/open/map_opening.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/parcel_grid.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using Rings = QList<QList<QPointF>>;

// Metres of EPSG:4527 from and to longitude/latitude, through GDAL.
class Gk39 {
public:
  Gk39() {
    test::registerGdal();
    _wgs84 = OSRNewSpatialReference(nullptr);
    _gk = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(_wgs84, 4326);
    OSRImportFromEPSG(_gk, 4527);
    OSRSetAxisMappingStrategy(_wgs84, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(_gk, OAMS_TRADITIONAL_GIS_ORDER);
    _toLngLat = OCTNewCoordinateTransformation(_gk, _wgs84);
    _toGk = OCTNewCoordinateTransformation(_wgs84, _gk);
  }
  ~Gk39() {
    OCTDestroyCoordinateTransformation(_toLngLat);
    OCTDestroyCoordinateTransformation(_toGk);
    OSRDestroySpatialReference(_wgs84);
    OSRDestroySpatialReference(_gk);
  }
  Gk39(const Gk39&) = delete;
  Gk39& operator=(const Gk39&) = delete;

  QPointF lngLat(double x, double y) const {
    OCTTransform(_toLngLat, 1, &x, &y, nullptr);
    return {x, y};
  }
  // A polygon of longitude/latitude rings in metres; null when GDAL cannot build it.
  OGRGeometryH polygon(const Rings& rings) const {
    OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
    for (const QList<QPointF>& ring : rings) {
      OGRGeometryH r = OGR_G_CreateGeometry(wkbLinearRing);
      for (const QPointF& p : ring) OGR_G_AddPoint_2D(r, p.x(), p.y());
      if (!ring.isEmpty()) OGR_G_AddPoint_2D(r, ring.first().x(), ring.first().y());
      OGR_G_AddGeometryDirectly(poly, r);
    }
    if (OGR_G_Transform(poly, _toGk) != OGRERR_NONE) {
      OGR_G_DestroyGeometry(poly);
      return nullptr;
    }
    return poly;
  }

private:
  OGRSpatialReferenceH _wgs84, _gk;
  OGRCoordinateTransformationH _toLngLat, _toGk;
};

// Where the parcels' columns and rows start, in metres of EPSG:4527.
constexpr double kCol[] = {39501000, 39501550, 39502030, 39502540, 39503140};
constexpr double kRow[] = {3320000, 3320450, 3320900, 3321350};

// One tap of a sketch: a position in metres, nudged off it by (dx, dy) so that snapping, not
// the tap, puts the point on the neighbour's vertex or edge.
struct Tap {
  double x, y;
  double dx = 0, dy = 0;
};

struct EditCase {
  const char* name;
  EditMode mode;
  QStringList selected;  // parcels selected (the first is the primary one)
  QList<Tap> taps;       // the sketch; none for a merge
  QStringList changed;   // parcels the edit may change
  int featuresAfter;     // working features afterwards
  bool conservesArea;    // the changed parcels keep their total area
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

const EditCase kCases[] = {
    // The clip's north side runs along XB-011's south edge: snapped to the corner it shares
    // with XB-006, XB-010 and XB-011, to a point of the edge and to the edge's middle vertex,
    // and its west side to a point of the edge shared with XB-006.
    {"clip snapped to the neighbours' edge and vertices",
     EditMode::cutClip,
     {"XB-007"},
     {{kCol[2], kRow[2], 1.5, -1.2},
      {kCol[2] + 130, kRow[2], 0, -1.5},
      {kCol[2] + 255, kRow[2], 1.1, -1.3},
      {kCol[2] + 255, kRow[1] + 150},
      {kCol[2], kRow[1] + 150, 1.4, 0}},
     {"XB-007"},
     12,
     false},
    {"erase along the edge shared with XB-006",
     EditMode::cutHole,
     {"XB-007"},
     {{kCol[2], kRow[1], 1.2, 1.3},
      {kCol[2] + 120, kRow[1], 0, 1.4},
      {kCol[2] + 120, kRow[1] + 250},
      {kCol[2], kRow[1] + 250, 1.5, 0}},
     {"XB-007"},
     12,
     false},
    {"shrink along the edge shared with XB-008",
     EditMode::cutShrink,
     {"XB-007"},
     {{kCol[3] - 90, kRow[1] + 150},
      {kCol[3], kRow[1] + 150, -1.3, 0},
      {kCol[3], kRow[1] + 350, -1.2, 0},
      {kCol[3] - 90, kRow[1] + 350}},
     {"XB-007"},
     12,
     false},
    // The cutter's sides run along XB-001's north and XB-009's south edges, snapped to their
    // corners and middle vertices.
    {"split by a polygon along the row lines",
     EditMode::cutSplitPoly,
     {"XB-005"},
     {{kCol[0] - 100, kRow[1]},
      {kCol[0], kRow[1], 1.3, 1.1},
      {kCol[0] + 275, kRow[1], -1.2, 1.4},
      {kCol[0] + 275, kRow[2], 1.1, -1.2},
      {kCol[0], kRow[2], 1.4, -1.3},
      {kCol[0] - 100, kRow[2]}},
     {"XB-005"},
     13,
     true},
    {"split by a line between the neighbours' middle vertices",
     EditMode::cutSplitLine,
     {"XB-008"},
     {{kCol[3] + 300, kRow[1], 1.2, -1.4}, {kCol[3] + 300, kRow[2], -1.3, 1.2}},
     {"XB-008"},
     13,
     true},
    // XB-007 grows into XB-008, both selected (an unselected parcel never changes); the
    // cutter's north side runs along XB-011's and XB-012's south edges.
    {"expand into the neighbour along the row line",
     EditMode::cutExpand,
     {"XB-007", "XB-008"},
     {{kCol[3] - 140, kRow[1] + 150},
      {kCol[3] + 160, kRow[1] + 150},
      {kCol[3] + 160, kRow[2], 0, -1.4},
      {kCol[3], kRow[2], -1.2, -1.1},
      {kCol[3] - 140, kRow[2], 0, -1.5}},
     {"XB-007", "XB-008"},
     12,
     true},
    {"reshape between the middle vertices shared with XB-011 and XB-008",
     EditMode::reshapeBoundary,
     {"XB-007"},
     {{kCol[2] + 255, kRow[2], -1.2, -1.1},
      {kCol[2] + 255, kRow[1] + 300},
      {kCol[3], kRow[1] + 225, -1.3, 1.2}},
     {"XB-007"},
     12,
     false},
    {"merge two neighbours", EditMode::select, {"XB-006", "XB-007"}, {}, {"XB-006"}, 11, true},
};

class MapEditNeighbours : public test::MapViewFixture,
                          public ::testing::WithParamInterface<EditCase> {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    const QString path = dir.file(QStringLiteral("parcels.shp"));
    std::string error;
    ASSERT_TRUE(test::writeParcelGrid(path, &error)) << error;
    const QFuture<bool> loaded = loadVectorLayer(state(), path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.isFinished(); }, test::kHangGuardMs));
    ASSERT_TRUE(loaded.result());
    layer = state().layers().first()->layer();
    // About a metre to the pixel: the 12 px snapping radius reaches 13 m.
    state().camera().setViewSize(QSizeF(800, 600));
    state().camera().jumpTo({.scale = 5e6});
    const QPointF centre = gk.lngLat(kCol[2], kRow[1]);
    state().camera().jumpTo({.focus = lngLatToMercator(centre.x(), centre.y())});
    const QFuture<void> entered = edit()._enterEdit(layer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered.isFinished(); }, test::kHangGuardMs));
    ASSERT_TRUE(edit()._editSession);
  }

  MapEditPart& edit() { return state().edit(); }
  EditSession& session() { return *edit()._editSession; }
  QString nameOf(int i) { return session().working[i].attrs.value(QStringLiteral("XBH")); }
  int indexOf(const QString& name) {
    for (int i = 0; i < session().working.length(); ++i)
      if (nameOf(i) == name) return i;
    return -1;
  }
  // Every working feature's rings in degrees, by parcel name.
  std::multimap<QString, Rings> snapshot() {
    std::multimap<QString, Rings> out;
    for (int i = 0; i < session().working.length(); ++i)
      out.emplace(nameOf(i), session().working[i].toLngLatRings());
    return out;
  }
  QPointF mercatorAt(const Tap& t) {
    const QPointF ll = gk.lngLat(t.x + t.dx, t.y + t.dy);
    return lngLatToMercator(ll.x(), ll.y());
  }
  bool idle() {
    return QTest::qWaitFor([&] { return !edit()._editBusy; }, test::kHangGuardMs);
  }

  // Runs the case's edit through the taps and the finishing step, or the merge dialog.
  void run(const EditCase& c) {
    QList<int> selected;
    for (const QString& name : c.selected) selected << indexOf(name);
    session().selected = selected;
    session().primary = selected.first();
    if (c.mode == EditMode::select) {
      QFuture<void> merge = edit()._mergeSelectedFeatures();
      auto* d = test::waitForOpenDialog<MergeAttrPolicyDialog>();
      ASSERT_NE(d, nullptr);
      d->confirmButton()->click();
      ASSERT_TRUE(QTest::qWaitFor([&] { return merge.isFinished(); }, test::kHangGuardMs));
      return;
    }
    session().mode = c.mode;
    for (const Tap& t : c.taps) ASSERT_TRUE(edit()._onEditTap(mercatorAt(t)));
    ASSERT_EQ(edit()._sketchPoints.size(), c.taps.size()) << "no tracing, no dropped taps";
    edit()._finishEditSketch(std::nullopt);
    ASSERT_TRUE(idle());
  }

  // The area in m² (EPSG:4527) of a valid, non-empty polygon; -1 for anything else.
  double validArea(const Rings& rings) {
    OGRGeometryH g = gk.polygon(rings);
    if (!g) return -1;
    const bool ok = !OGR_G_IsEmpty(g) && OGR_G_IsValid(g);
    const double area = ok ? OGR_G_Area(g) : -1;
    OGR_G_DestroyGeometry(g);
    return area;
  }

  test::TempDir dir;
  Gk39 gk;
  std::shared_ptr<MapLayer> layer;
};

TEST_P(MapEditNeighbours, OnlyTheParcelsAskedForChange) {
  const EditCase& c = GetParam();
  const std::multimap<QString, Rings> before = snapshot();
  ASSERT_EQ(before.size(), 12u);
  run(c);
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(state().panels().lastToast, QStringLiteral("无变化")) << "the edit did something";
  const std::multimap<QString, Rings> after = snapshot();
  EXPECT_EQ(int(after.size()), c.featuresAfter);

  double changedBefore = 0, changedAfter = 0;
  for (const auto& [name, rings] : before) {
    if (c.changed.contains(name) || c.selected.contains(name)) {
      changedBefore += validArea(rings);
      continue;
    }
    // Every other parcel: one feature with the very same coordinates.
    ASSERT_EQ(after.count(name), 1u) << name.toStdString();
    const Rings& now = after.find(name)->second;
    ASSERT_EQ(now.size(), rings.size()) << name.toStdString();
    for (qsizetype r = 0; r < rings.size(); ++r) {
      ASSERT_EQ(now[r].size(), rings[r].size()) << name.toStdString();
      for (qsizetype k = 0; k < rings[r].size(); ++k) {
        EXPECT_EQ(now[r][k].x(), rings[r][k].x()) << name.toStdString() << " " << k;
        EXPECT_EQ(now[r][k].y(), rings[r][k].y()) << name.toStdString() << " " << k;
      }
    }
  }
  // Whatever came out is a valid polygon with an area: no empty or collapsed piece.
  for (const auto& [name, rings] : after) {
    const double area = validArea(rings);
    EXPECT_GT(area, 1.0) << name.toStdString() << " is empty, collapsed or invalid";
    if (c.changed.contains(name) || c.selected.contains(name)) changedAfter += area;
  }
  // Splits, merges and an expansion move area between parcels and lose none: measured in the
  // file's own plane, where the cuts of a projected layer are worked out.
  if (c.conservesArea) {
    EXPECT_NEAR(changedAfter, changedBefore, 1e-9 * changedBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MapEditNeighbours, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EditCase>& info) {
                           QString name = QString::fromUtf8(info.param.name);
                           name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), "_");
                           return name.toStdString();
                         });

class MapEditSplitMerge : public MapEditNeighbours {};

TEST_F(MapEditSplitMerge, ASplitMergedBackLeavesNothingBehind) {
  run(kCases[3]);
  ASSERT_FALSE(HasFailure());
  QList<int> halves;
  for (int i = 0; i < session().working.length(); ++i)
    if (nameOf(i) == QStringLiteral("XB-005")) halves << i;
  ASSERT_EQ(halves.size(), 2);
  session().selected = halves;
  session().primary = halves.first();
  QFuture<void> run = edit()._mergeSelectedFeatures();
  auto* d = test::waitForOpenDialog<MergeAttrPolicyDialog>();
  ASSERT_NE(d, nullptr);
  d->confirmButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.isFinished(); }, test::kHangGuardMs));
  const std::multimap<QString, Rings> after = snapshot();
  EXPECT_EQ(after.size(), 12u);
  EXPECT_EQ(after.count(QStringLiteral("XB-005")), 1u);
  for (const auto& [name, rings] : after) EXPECT_GT(validArea(rings), 1.0) << name.toStdString();
}

}  // namespace
}  // namespace terrakit
