#pragma once
// A map view on its own bus and a manual clock, with small layers to put on it.
#include "core/app_clock.h"
#include "features/basemaps/base_map_source.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/layer_ref.h"
#include "features/map/map_view_params.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/raster/elevation_source.h"
#include "features/raster/raster_overlay.h"
#include "features/workbench/map_view.h"
#include "support/map_view_state_test_access.h"
#include "support/wait.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFuture>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace terrakit::test {

class MapViewFixture : public ::testing::Test {
protected:
  void SetUp() override {
    AppClock::setCurrent(&clock);
    view = std::make_unique<MapView>(bus.params());
    // The map-core tests look at the map area alone: the docked layer panel goes unless a
    // test asks for it.
    if (!withLayerPanel) delete view->layerPanel();
    MapViewStateTestAccess::setKeyboardModifiers(state(), [this] { return modifiers; });
  }
  void TearDown() override {
    view.reset();
    AppClock::setCurrent(nullptr);
  }

  MapViewState& state() { return view->state(); }

  // A vector layer whose bounds (and single feature box) are the given Mercator box.
  static std::shared_ptr<MapLayer> makeLayer(const QString& id, double x0 = 0, double y0 = 0,
                                             double x1 = 1, double y1 = 1) {
    auto data = std::make_shared<LayerData>();
    data->bounds = {x0, y0, x1, y1};
    data->featureCount = 1;
    data->featureBboxes = {float(x0), float(y0), float(x1), float(y1)};
    data->xy = {float(x0), float(y0), float(x1), float(y1)};
    return std::make_shared<MapLayer>(id, QStringLiteral("图层") + id, QColor(Qt::red), data);
  }
  LRefPtr addVector(const QString& id, double x0 = 0, double y0 = 0, double x1 = 1, double y1 = 1) {
    auto ref = LRef::vector(makeLayer(id, x0, y0, x1, y1));
    state().layers().insertOnTop(ref);
    return ref;
  }
  // The layer's records are dropped and read back through `_readAttrsByFid` as if from its
  // file; with `readAll` false only the first record comes back.
  void makeLazy(const std::shared_ptr<MapLayer>& layer, bool readAll = true) {
    const QList<AttrMap> stored = layer->data->attrs;
    layer->data->attrs.clear();
    layer->sourcePath = QStringLiteral("/nowhere/") + layer->name + QStringLiteral(".shp");
    layer->data->srcFid.clear();
    for (int i = 0; i < stored.size(); ++i) layer->data->srcFid << i;
    state().attributes()._readAttrsByFid = [stored, readAll](const QString&, const Int64Array& fids,
                                                             int) {
      QList<AttrMap> rows;
      for (qint64 f : fids)
        if (readAll || f == 0) rows << stored[int(f)];
      return QtFuture::makeReadyFuture(rows);
    };
  }
  LRefPtr addRaster(const QString& id, std::vector<double> bounds = {2, 2, 3, 3}) {
    auto overlay = std::make_shared<RasterOverlay>();
    overlay->id = id;
    overlay->name = QStringLiteral("影像") + id;
    overlay->mercBounds = std::move(bounds);
    auto ref = LRef::raster(overlay);
    state().layers().insertOnTop(ref);
    return ref;
  }
  // A raster entry that reads as a DEM: only the presence of an elevation reader matters to
  // toolbars and menus, so an empty one in memory stands for it.
  LRefPtr addDem(const QString& id) {
    auto ref = addRaster(id);
    ref->overlay()->elevationSource = ElevationSource::inMemory({});
    return ref;
  }
  LRefPtr addTile(const QString& name) {
    auto source = std::make_shared<BaseMapSource>();
    source->name = name;
    source->mbtilesPath = QStringLiteral("/data/") + name + QStringLiteral(".mbtiles");
    source->visible = true;
    auto ref = LRef::tile(source);
    state().layers().insertOnTop(ref);
    return ref;
  }

  bool withLayerPanel = false;
  ManualClock clock;
  MapViewBus bus;
  std::unique_ptr<MapView> view;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// The same view shown on screen at 800 × 600. Dialogs still open when a test ends are
// rejected and an open popup menu is closed, so that no test leaves a window for the next.
class ShownMapViewFixture : public MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    view->resize(800, 600);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kHangGuardMs));
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    }
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    MapViewFixture::TearDown();
  }
};

}  // namespace terrakit::test
