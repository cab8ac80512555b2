// The cut tools on parcels read from a projected file (EPSG:4527, Gauss-Krüger zone 39): with a
// selection they change only the selected parcels, every other one keeping its float64
// coordinates bit for bit; without one they cut every parcel they hit. The parcel that is cut
// keeps the exact coordinates of every vertex the cut does not make, and the vertices the cut
// makes on an edge lie on that edge in the file's plane, so the neighbour across it still meets
// it. Before applying, the overlay marks the parcels the sketch will change.
#include <gtest/gtest.h>
#include <ogr_core.h>

#include <QRegularExpression>

#include <cctype>
#include <cstring>

#include "core/mivo/mivo_native.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/layers/layer_loading.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/gdal_fixtures.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::settle;

// The parcels, in metres of EPSG:4527: a row XB-006 | XB-007 | XB-008 of about 166 亩 each
// (330 m squares) and XB-011 above XB-007. The coordinates carry the millimetres of a survey.
constexpr double kX0 = 39500000.123, kY0 = 3300570.333, kSide = 330.0;
constexpr double kTop = kY0 + kSide;  // 3300900.333, XB-007's top edge

std::string square(double x0, double y0, double x1, double y1) {
  const auto p = [](double x, double y) {
    return QString::number(x, 'f', 3).toStdString() + " " +
           QString::number(y, 'f', 3).toStdString();
  };
  return "POLYGON ((" + p(x0, y0) + "," + p(x1, y0) + "," + p(x1, y1) + "," + p(x0, y1) + "," +
         p(x0, y0) + "))";
}

// Projected metres → longitude/latitude, and back, through the engine.
std::vector<QPointF> transformed(const std::vector<QPointF>& pts, int from, int to) {
  QString wkt = QStringLiteral("MULTIPOINT (");
  for (size_t i = 0; i < pts.size(); ++i) {
    if (i) wkt += QStringLiteral(", ");
    wkt += QString::number(pts[i].x(), 'g', 17) + u' ' + QString::number(pts[i].y(), 'g', 17);
  }
  wkt += u')';
  const QString out = MivoNative::instance().transformWkt(wkt, from, to);
  std::vector<double> v;
  static const QRegularExpression num(QStringLiteral("[-+]?[0-9.]+(?:[eE][-+]?[0-9]+)?"));
  for (auto it = num.globalMatch(out); it.hasNext();) v.push_back(it.next().captured().toDouble());
  std::vector<QPointF> res;
  for (size_t i = 0; i + 1 < v.size(); i += 2) res.emplace_back(v[i], v[i + 1]);
  return res;
}

QPointF projected(QPointF lngLat) { return transformed({lngLat}, 4326, 4527).at(0); }

// The sketch, given in projected metres, as the Mercator points the editor keeps.
QList<QPointF> sketchOf(const std::vector<QPointF>& metres) {
  QList<QPointF> out;
  for (const QPointF& ll : transformed(metres, 4527, 4326)) out << lngLatToMercator(ll.x(), ll.y());
  return out;
}

using Rings = QList<QList<QPointF>>;

bool bitIdentical(const Rings& a, const Rings& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype r = 0; r < a.size(); ++r) {
    if (a[r].size() != b[r].size()) return false;
    for (qsizetype k = 0; k < a[r].size(); ++k)
      if (std::memcmp(&a[r][k], &b[r][k], sizeof(QPointF)) != 0) return false;
  }
  return true;
}

enum class Neighbours { touching, overlapping };

struct CutCase {
  const char* name;
  EditMode mode;
  bool withSelection;
  Neighbours neighbours;
  // Without a selection: whether XB-006 and XB-008 (which the sketch reaches into) change.
  bool neighboursChangeWithoutSelection;
};

class MapEditCutScope : public test::MapViewFixture, public ::testing::WithParamInterface<CutCase> {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    state().camera().setViewSize(QSizeF(800, 600));
  }

  // Writes and loads the parcels; XB-008 overlaps XB-007 by 1.5 m when asked.
  EditSession& open(Neighbours neighbours) {
    test::FixtureLayer layer;
    layer.epsg = 4527;
    layer.geometryType = wkbPolygon;
    layer.fields = {{"name", OFTString}};
    const double overlap = neighbours == Neighbours::overlapping ? 1.5 : 0;
    layer.features = {
        {square(kX0 - kSide, kY0, kX0, kTop), {"XB-006"}},
        {square(kX0, kY0, kX0 + kSide, kTop), {"XB-007"}},
        {square(kX0 + kSide - overlap, kY0, kX0 + 2 * kSide, kTop), {"XB-008"}},
        {square(kX0, kTop, kX0 + kSide, kTop + kSide), {"XB-011"}},
    };
    const QString path = _dir.file("parcels.gpkg");
    std::string error;
    EXPECT_TRUE(test::writeFixture(path, "GPKG", {layer}, &error)) << error;
    auto [data, srcXY] = loadLayerDataAsync(path, 0).result();
    EXPECT_TRUE(data.sourceIsProjected);
    EXPECT_EQ(data.epsg, 4527);
    auto ref = LRef::vector(std::make_shared<MapLayer>(
        "parcels", "parcels", QColor(Qt::green), std::make_shared<LayerData>(std::move(data))));
    state().layers().insertOnTop(ref);
    const QPointF centre = sketchOf({{kX0 + kSide / 2, kTop}}).first();
    state().camera().jumpTo({.focus = centre, .scale = 2e6 * 8});
    auto session = std::make_shared<EditSession>(ref->layer());
    session->beginAsync();
    edit()._editSession = session;
    edit()._syncActiveTool();
    for (int i = 0; i < session->working.length(); ++i)
      _before << session->working[i].toLngLatRings();
    return *session;
  }
  MapEditPart& edit() { return state().edit(); }
  QString toast() { return state().panels().lastToast; }
  int indexOf(EditSession& s, const QString& name) {
    for (int i = 0; i < s.working.length(); ++i)
      if (s.working[i].attrs.value("name") == name) return i;
    return -1;
  }

  test::TempDir _dir;
  QList<Rings> _before;
};

// A sketch over all of XB-007 but a notch in its top edge, reaching 20 m into XB-006, XB-008
// and XB-011; its first point lies inside XB-007.
std::vector<QPointF> notchSketch() {
  const double l = kX0 - 20, r = kX0 + kSide + 20, b = kY0 - 20, t = kTop + 20;
  return {{kX0 + 30, kY0 + 30},   {kX0 + 30, b},          {r, b},         {r, t}, {kX0 + 200, t},
          {kX0 + 200, kTop - 50}, {kX0 + 130, kTop - 50}, {kX0 + 130, t}, {l, t}, {l, b},
          {kX0 + 30, b}};
}

TEST_P(MapEditCutScope, ChangesOnlyWhatItShould) {
  const CutCase c = GetParam();
  EditSession& s = open(c.neighbours);
  const int xb006 = indexOf(s, "XB-006"), xb007 = indexOf(s, "XB-007"),
            xb008 = indexOf(s, "XB-008"), xb011 = indexOf(s, "XB-011");
  ASSERT_GE(std::min({xb006, xb007, xb008, xb011}), 0);
  if (c.withSelection) s.selectOnly(xb007);
  s.mode = c.mode;

  std::vector<QPointF> metres = notchSketch();
  if (c.mode == EditMode::cutSplitLine)
    metres = {{kX0 - 20, kY0 + 100}, {kX0 + 2 * kSide + 20, kY0 + 100}};
  if (c.mode == EditMode::cutExpand)
    metres = {{kX0 + 300, kY0 + 100},
              {kX0 + 300, kY0 - 40},
              {kX0 + 380, kY0 - 40},
              {kX0 + 380, kY0 + 100}};

  // Before applying: the overlay marks what the cut will change, the neighbours only when
  // they are in scope.
  edit()._sketchPoints = sketchOf(metres);
  state().render()._hoverMerc.reset();
  const QList<int> marked = edit()._cutPreviewIndices();
  EXPECT_TRUE(marked.contains(xb007)) << c.name;
  if (c.withSelection) {
    EXPECT_EQ(marked, QList<int>{xb007}) << c.name;
  } else if (c.neighboursChangeWithoutSelection) {
    EXPECT_TRUE(marked.contains(xb008)) << c.name;
  }

  settle(edit()._applyCutterOp(c.mode));
  ASSERT_FALSE(edit()._editBusy);
  ASSERT_TRUE(toast().startsWith(QStringLiteral("已"))) << c.name << ": " << toast().toStdString();

  // Every parcel outside the selection keeps its coordinates bit for bit. A split puts its
  // second piece after the first, so parcels are found by name.
  const auto unchanged = [&](const QString& name, int before) {
    const int now = indexOf(s, name);
    return now >= 0 && bitIdentical(s.working[now].toLngLatRings(), _before[before]);
  };
  if (c.withSelection) {
    EXPECT_TRUE(unchanged("XB-006", xb006)) << c.name;
    EXPECT_TRUE(unchanged("XB-008", xb008)) << c.name;
    EXPECT_TRUE(unchanged("XB-011", xb011)) << c.name;
  } else if (c.neighboursChangeWithoutSelection) {
    EXPECT_FALSE(unchanged("XB-008", xb008)) << c.name << ": without a selection every hit is cut";
  }
  EXPECT_FALSE(unchanged("XB-007", xb007)) << c.name;

  // The cut parcel: the corners it kept are the source's very coordinates, and every vertex
  // on its top edge lies on that edge in the file's plane (the shared edge with XB-011).
  const QList<QPointF> corners = _before[xb007].first();
  for (const QList<QPointF>& ring : s.working[xb007].toLngLatRings()) {
    for (const QPointF& v : ring) {
      const QPointF p = projected(v);
      const bool onTop = std::abs(p.y() - kTop) < 0.05;
      if (!onTop) continue;
      EXPECT_NEAR(p.y(), kTop, 1e-6) << c.name << ": a vertex on the top edge at x " << p.x();
      const bool corner = std::abs(p.x() - kX0) < 1e-3 || std::abs(p.x() - (kX0 + kSide)) < 1e-3;
      if (corner) {
        EXPECT_TRUE(
            std::any_of(corners.begin(), corners.end(), [&](const QPointF& q) { return q == v; }))
            << c.name << ": corner not kept exactly";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, MapEditCutScope,
    ::testing::Values(
        CutCase{"clip selected touching", EditMode::cutClip, true, Neighbours::touching, true},
        CutCase{"clip selected overlapping", EditMode::cutClip, true, Neighbours::overlapping,
                true},
        CutCase{"clip unselected touching", EditMode::cutClip, false, Neighbours::touching, true},
        CutCase{"clip unselected overlapping", EditMode::cutClip, false, Neighbours::overlapping,
                true},
        CutCase{"erase selected overlapping", EditMode::cutHole, true, Neighbours::overlapping,
                true},
        CutCase{"erase unselected touching", EditMode::cutHole, false, Neighbours::touching, true},
        CutCase{"layer clip selected touching", EditMode::cutLayerClip, true, Neighbours::touching,
                true},
        CutCase{"layer clip selected overlapping", EditMode::cutLayerClip, true,
                Neighbours::overlapping, true},
        CutCase{"shrink selected overlapping", EditMode::cutShrink, true, Neighbours::overlapping,
                false},
        CutCase{"expand selected touching", EditMode::cutExpand, true, Neighbours::touching, true},
        CutCase{"expand selected overlapping", EditMode::cutExpand, true, Neighbours::overlapping,
                true},
        CutCase{"expand unselected touching", EditMode::cutExpand, false, Neighbours::touching,
                true},
        CutCase{"split by line selected touching", EditMode::cutSplitLine, true,
                Neighbours::touching, true},
        CutCase{"split by line unselected touching", EditMode::cutSplitLine, false,
                Neighbours::touching, true},
        CutCase{"split by polygon selected overlapping", EditMode::cutSplitPoly, true,
                Neighbours::overlapping, true}),
    [](const ::testing::TestParamInfo<CutCase>& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// With a selection, expanding grows the selected parcel only into free ground: the unselected
// neighbour neither shrinks nor is overlapped.
TEST_F(MapEditCutScope, ExpandWithASelectionStopsAtUnselectedNeighbours) {
  EditSession& s = open(Neighbours::touching);
  const int xb007 = indexOf(s, "XB-007"), xb008 = indexOf(s, "XB-008");
  s.selectOnly(xb007);
  // Out of XB-007, across XB-008 and beyond it into free ground below the row.
  edit()._sketchPoints = sketchOf({{kX0 + 300, kY0 + 100},
                                   {kX0 + 300, kY0 - 40},
                                   {kX0 + 400, kY0 - 40},
                                   {kX0 + 400, kY0 + 100}});
  s.mode = EditMode::cutExpand;
  edit()._syncActiveTool();
  settle(edit()._applyCutterOp(EditMode::cutExpand));
  EXPECT_EQ(toast(), QStringLiteral("已扩边"));
  EXPECT_TRUE(bitIdentical(s.working[xb008].toLngLatRings(), _before[xb008]));
  // It grew by the free strip below the row only (40 m × 100 m).
  double minY = 1e18;
  double maxX = -1e18;
  for (const QList<QPointF>& ring : s.working[xb007].toLngLatRings()) {
    for (const QPointF& v : ring) {
      const QPointF p = projected(v);
      minY = std::min(minY, p.y());
      maxX = std::max(maxX, p.y() < kY0 - 1 ? p.x() : -1e18);
    }
  }
  EXPECT_NEAR(minY, kY0 - 40, 1e-6);
  EXPECT_NEAR(maxX, kX0 + 400, 1e-6);
}

}  // namespace
}  // namespace terrakit
