#pragma once
// A user's edit session on the twelve parcels of parcel_grid.h (EPSG:4527), labelled {XBH}:
// delete XB-006, drag XB-001's south-west corner out, undo and redo the drag, change XB-002's
// XBH, then 应用. After each step it checks what the map draws (pixel probes: the deleted
// parcel's centre, where XB-001's old outline ran, the labels of the remaining parcels) and
// what the status bar shows (feature count and area). The map view's test and the screen
// test run it on their own display, each with its own way of looking at the map.
#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include <gdal.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <optional>
#include <vector>

#include "core/value_notifier.h"
#include "features/editing/edit_session.h"
#include "features/labels/label_selector.h"
#include "features/layers/map_layer.h"
#include "features/map/map_stats.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/status/status_bar.h"
#include "features/status/status_chips.h"
#include "screen/editing/map_edit_part.h"
#include "screen/open/map_opening.h"
#include "support/area_oracle.h"
#include "support/parcel_grid.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

namespace terrakit::test {

// What the scenario works on and looks through.
struct ParcelEditView {
  MapViewState* state = nullptr;
  ValueNotifier<MapStats>* stats = nullptr;
  StatusBar* bar = nullptr;
  // The map area as the user sees it now (map canvas coordinates times the image's ratio).
  std::function<QImage()> grabMap;
  // Keeps a picture of the screen under a name (or nothing).
  std::function<void(const QString&)> screenShot = [](const QString&) {};
};

// EPSG:4527 metres to longitude/latitude degrees, through GDAL.
inline QPointF parcelLngLat(double x, double y) {
  registerGdal();
  OGRSpatialReferenceH gk = OSRNewSpatialReference(nullptr);
  OGRSpatialReferenceH wgs84 = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(gk, 4527);
  OSRImportFromEPSG(wgs84, 4326);
  OSRSetAxisMappingStrategy(gk, OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(wgs84, OAMS_TRADITIONAL_GIS_ORDER);
  OGRCoordinateTransformationH ct = OCTNewCoordinateTransformation(gk, wgs84);
  OCTTransform(ct, 1, &x, &y, nullptr);
  OCTDestroyCoordinateTransformation(ct);
  OSRDestroySpatialReference(gk);
  OSRDestroySpatialReference(wgs84);
  return {x, y};
}

class ParcelEditScenario {
public:
  explicit ParcelEditScenario(ParcelEditView view) : _v(std::move(view)) {}

  void run() {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(deleteXb006());
    ASSERT_NO_FATAL_FAILURE(dragXb001Corner());
    ASSERT_NO_FATAL_FAILURE(undoAndRedoTheDrag());
    ASSERT_NO_FATAL_FAILURE(renameXb002());
    ASSERT_NO_FATAL_FAILURE(apply());
  }

private:
  static constexpr double kM2PerMu = 666.6666666667;
  // XB-001's south-west corner and where it is dragged (screen pixels).
  static constexpr double kCornerX = 39501000, kCornerY = 3320000;
  static constexpr QPointF kDrag{-25, 18};

  MapViewState& state() { return *_v.state; }
  MapEditPart& edit() { return state().edit(); }
  EditSession& session() { return *edit()._editSession; }

  static QString mu(double m2) { return QString::number(m2 / kM2PerMu, 'f', 2); }

  QPointF screenOf(double x, double y) {
    const QPointF ll = parcelLngLat(x, y);
    return state().camera().mercatorToScreen(lngLatToMercator(ll.x(), ll.y()));
  }
  QPointF centreOf(int parcel) {
    double x = 0, y = 0;
    const auto outline = parcelOutline(parcel);
    for (const auto& [px, py] : outline) x += px, y += py;
    return screenOf(x / double(outline.size()), y / double(outline.size()));
  }
  // The map as shown once everything asked for has been drawn.
  QImage look() {
    QCoreApplication::processEvents();
    return _v.grabMap();
  }
  static QColor at(const QImage& image, QPointF p) {
    return image.pixelColor((p * image.devicePixelRatio()).toPoint());
  }
  static bool same(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) <
           24;
  }
  // Dark text pixels (the standard style's #212121) in the box of `r` pixels about `p`.
  static int textPixels(const QImage& image, QPointF p, int r = 14) {
    int n = 0;
    const QPoint c = (p * image.devicePixelRatio()).toPoint();
    const int rr = int(r * image.devicePixelRatio());
    for (int y = c.y() - rr; y <= c.y() + rr; ++y) {
      for (int x = c.x() - rr; x <= c.x() + rr; ++x) {
        if (!image.rect().contains(x, y)) continue;
        const QColor q = image.pixelColor(x, y);
        if (q.red() < 90 && q.green() < 90 && q.blue() < 90) ++n;
      }
    }
    return n;
  }

  int workingOf(int parcel) {
    const std::vector<int>& toWorking = session()._sourceToWorking();
    return toWorking.at(size_t(_feature[parcel]));
  }
  double storedPlanar(std::initializer_list<int> without) const {
    double total = 0;
    for (int i = 0; i < 12; ++i)
      if (std::find(without.begin(), without.end(), i) == without.end()) total += parcelAreaM2(i);
    return total;
  }
  // GDAL's planar area in EPSG:4527 of XB-001 as the session holds it now.
  double xb001Planar() {
    const EditableFeature& f = session().working[_xb001];
    std::vector<QPointF> ring;
    for (const EditPoint& p : f.rings.value(0)) ring.push_back(p.lngLat());
    return oraclePlanarRingM2(ring, 4527);
  }
  void deselect() {
    state().setState([&] { session().selectOnly(std::nullopt); });
  }

  // What the status bar shows: the feature count, and the area of the selection or else of
  // the layer (planar in 亩: the file recommends its own planar figure).
  void expectStatus(const char* step, int count, double planarM2, int selected = 0) {
    SCOPED_TRACE(step);
    const MapStats& s = _v.stats->value();
    EXPECT_EQ(s.totalFeatures, count);
    EXPECT_EQ(s.selectedFeatureCount, selected);
    ASSERT_TRUE(s.planarAreaM2 && s.vectorAreaM2);
    EXPECT_NEAR(*s.planarAreaM2, planarM2, 0.1);
    // Near the central meridian the ellipsoid agrees to a few parts in a million.
    EXPECT_NEAR(*s.vectorAreaM2, planarM2, 1e-5 * planarM2);
    EXPECT_EQ(_v.bar->countsText()->text(), QStringLiteral("图层 1 · 要素 %1").arg(count));
    const QString label =
        selected > 0 ? QStringLiteral("已选 %1 个 · 面积").arg(selected) : QStringLiteral("面积");
    EXPECT_EQ(_v.bar->vectorAreaChip()->text(),
              label + u' ' + mu(planarM2) + QStringLiteral(" 亩"));
  }

  // The labels of the parcels still on the map are drawn, the deleted one's is not.
  void expectLabels(const char* step, const QImage& image, const std::vector<int>& gone) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(state().labels()._placedLabels);
    EXPECT_EQ(state().labels()._placedLabels->size(), qsizetype(12 - gone.size()));
    for (int i = 0; i < 12; ++i) {
      const bool shown = std::find(gone.begin(), gone.end(), i) == gone.end();
      EXPECT_EQ(textPixels(image, centreOf(i)) > 4, shown) << "XB-" << i + 1;
    }
  }

  void open() {
    MapPreferences::instance().setAreaModePreference(-1);
    const QString path = _dir.file(QStringLiteral("parcels.shp"));
    std::string error;
    ASSERT_TRUE(writeParcelGrid(path, &error)) << error;
    const QFuture<bool> loaded = loadVectorLayer(state(), path);
    settle(loaded);
    ASSERT_TRUE(loaded.result());
    _layer = state().layers().first()->layer();
    ASSERT_TRUE(_layer && _layer->data);
    ASSERT_EQ(_layer->data->featureCount, 12);
    for (int i = 0; i < 12; ++i) {
      const AttrMap* a = _layer->data->attrsAt(i);
      ASSERT_TRUE(a);
      _feature[a->value(QStringLiteral("XBH")).mid(3).toInt() - 1] = i;
    }
    settle(state().labels().setLayerLabel(_layer->id, QStringLiteral("{XBH}"),
                                          QStringLiteral("standard")));
    settle(edit()._enterEdit(_layer));
    ASSERT_TRUE(edit().hasSession());
    // The grid over about 60 % of the map's width, around its middle; the move to the new
    // layer that loading started stops here.
    const QPointF mid = parcelLngLat(39502070, 3320675);
    const double metresPerUnit = 6378137 * std::cos(mid.y() * M_PI / 180);
    state().camera().stopAnimation();
    state().camera().jumpTo(
        {.focus = lngLatToMercator(mid.x(), mid.y()),
         .scale = 0.6 * state().camera().viewSize().width() * metresPerUnit / 2140});
    state().render()._scheduleGpu();
    ASSERT_FALSE(state().camera().animating());
    _background = at(look(), screenOf(kCornerX - 300, 3320675));
    const QImage image = look();
    expectLabels("opened", image, {});
    EXPECT_FALSE(same(at(image, centreOf(5) + QPointF(0, 25)), _background));
    expectStatus("opened", 12, storedPlanar({}));
  }

  void deleteXb006() {
    state().setState([&] { session().selectOnly(workingOf(5)); });
    ASSERT_TRUE(edit()._deleteSelectedEditTarget());
    const QImage image = look();
    _v.screenShot(QStringLiteral("edit-delete-xb006"));
    // Neither its fill nor its outline: the map's own background shows at its centre.
    EXPECT_TRUE(same(at(image, centreOf(5) + QPointF(0, 25)), _background));
    EXPECT_TRUE(same(at(image, centreOf(5)), _background));
    expectLabels("deleted", image, {5});
    expectStatus("deleted", 11, storedPlanar({5}));
  }

  // Where XB-001's outline ran before the drag, against a point just inside it: with no old
  // outline left both show the dragged parcel's fill.
  void expectNoOldOutline(const char* step) {
    SCOPED_TRACE(step);
    const QImage image = look();
    const QPointF corner = screenOf(kCornerX, kCornerY);
    const QPointF south = screenOf(kCornerX + 69, kCornerY);  // on the old south side
    const QPointF west = screenOf(kCornerX, kCornerY + 90);   // on the old west side
    EXPECT_TRUE(same(at(image, south), at(image, south + QPointF(0, -5))));
    EXPECT_TRUE(same(at(image, west), at(image, west + QPointF(5, 0))));
    EXPECT_TRUE(same(at(image, corner), at(image, corner + QPointF(4, -4))));
  }

  void dragXb001Corner() {
    edit()._setEditMode(EditMode::vertex);
    // A reshaped parcel no longer stands for its packed feature; its working index stays.
    _xb001 = workingOf(0);
    state().setState([&] { session().selectOnly(_xb001); });
    const QPointF corner = screenOf(kCornerX, kCornerY);
    ASSERT_TRUE(edit()._tryBeginEditDrag(corner));
    edit()._updateEditDrag(corner + kDrag);
    expectNoOldOutline("while dragging");
    _v.screenShot(QStringLiteral("edit-drag-xb001"));
    _dragged = xb001Planar();
    ASSERT_GT(_dragged, parcelAreaM2(0) + 1000);
    // The selection's area is the parcel's live shape.
    expectStatus("while dragging", 11, _dragged, 1);
    edit()._endEditDrag();
    EXPECT_DOUBLE_EQ(xb001Planar(), _dragged);
    expectNoOldOutline("dragged");
    deselect();
    expectStatus("dragged", 11, storedPlanar({0, 5}) + _dragged);
  }

  void undoAndRedoTheDrag() {
    edit()._editUndo();
    deselect();
    expectStatus("drag undone", 11, storedPlanar({5}));
    edit()._editRedo();
    deselect();
    expectNoOldOutline("drag redone");
    expectStatus("drag redone", 11, storedPlanar({0, 5}) + _dragged);
  }

  void renameXb002() {
    edit()._setEditMode(EditMode::select);
    state().setState([&] { session().selectOnly(workingOf(1)); });
    ASSERT_TRUE(edit()._editFeatureAttr(QStringLiteral("XBH"), QStringLiteral("XB-102")));
    deselect();
    const QImage image = look();
    expectLabels("renamed", image, {5});
    expectStatus("renamed", 11, storedPlanar({0, 5}) + _dragged);
  }

  void apply() {
    settle(edit()._commitEdit());
    ASSERT_FALSE(edit().hasSession());
    ASSERT_EQ(_layer->data->featureCount, 11);
    // The labels come back for the new features, with their rule as it was.
    ASSERT_TRUE(_layer->labelConfig && _layer->labelConfig->enabled);
    EXPECT_EQ(_layer->labelConfig->template_, QStringLiteral("{XBH}"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return state().labels()._placedLabels && state().labels()._placedLabels->size() == 11;
        },
        kHangGuardMs));
    const QImage image = look();
    _v.screenShot(QStringLiteral("edit-applied"));
    expectLabels("applied", image, {5});
    EXPECT_TRUE(same(at(image, centreOf(5) + QPointF(0, 25)), _background));
    const QPointF south = screenOf(kCornerX + 69, kCornerY);
    EXPECT_TRUE(same(at(image, south), at(image, south + QPointF(0, -5))));
    // At once with the session's figures, and still after the areas are measured again.
    expectStatus("applied", 11, storedPlanar({0, 5}) + _dragged);
    const auto measured = [&] {
      const Float64Array& areas = _layer->data->featurePlanarAreaM2;
      return areas.size() == 11 &&
             std::all_of(areas.begin(), areas.end(), [](double a) { return a > 0; });
    };
    ASSERT_TRUE(QTest::qWaitFor(measured, kHangGuardMs));
    QCoreApplication::processEvents();
    expectStatus("applied and measured", 11, storedPlanar({0, 5}) + _dragged);
  }

  ParcelEditView _v;
  TempDir _dir;
  std::shared_ptr<MapLayer> _layer;
  int _feature[12] = {};  // packed feature of each parcel (XB-001 first)
  QColor _background;
  double _dragged = 0;
  int _xb001 = -1;  // XB-001's working index
};

}  // namespace terrakit::test
