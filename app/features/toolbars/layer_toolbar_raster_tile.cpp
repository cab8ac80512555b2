// The raster and tile rows of the layer toolbar, the tile operations they start (fit, the
// information dialog) and the raster and tile opacity setters.
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_info_dialog.h"
#include "core/widgets/layer_action_icons.h"
#include "core/widgets/layer_toolbar_icons.h"
#include "core/widgets/toolbar_controls.h"
#include "features/basemaps/base_map_source.h"
#include "features/layer_dialogs/batch_rename.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/raster/raster_overlay.h"
#include "features/toolbars/layer_toolbar_part.h"
#include "features/toolbars/layer_toolbar_row_kit.h"
#include "screen/terrain/map_terrain_3d_part.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace terrakit {

namespace {

namespace A = LayerActionIcons;
namespace T = LayerToolbarIcons;

constexpr QRgb kBlue = 0xFF0B63F6;
constexpr QRgb kOpacityAccent = 0xFF0B61F4;
constexpr QRgb kInfoAccent = 0xFF20C7E8;

// A metadata value as text: strings as they are, numbers without a trailing ".0".
QString metaText(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_number_integer()) return QString::number(value.get<qint64>());
  if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
  // Fifteen significant digits in the shortest style: 14.0 reads "14" and 0.1 reads "0.1", without
  // the binary rounding tail.
  if (value.is_number_float()) return QString::number(value.get<double>(), 'g', 15);
  // What is left, such as booleans, arrays and objects, is shown as its JSON text, so true reads
  // "true".
  return QString::fromStdString(value.dump());
}

// A present, non-null value of the metadata.
const Json* metaValue(const std::optional<Json>& meta, const char* key) {
  // The result points into `meta` and is valid only as long as the caller keeps that object
  // unchanged. Metadata that is absent or not an object, a missing key and a null value all give
  // nullptr, so callers have one case to test.
  if (!meta || !meta->is_object()) return nullptr;
  const auto it = meta->find(key);
  return it == meta->end() || it->is_null() ? nullptr : &*it;
}

// `set` only stores the value in the layer's object. Running it inside setState is what makes the
// new opacity visible, so a setter passed in here needs no redraw of its own.
QWidget* opacityControl(MapViewState& map, double value, std::function<void(double)> set) {
  QPointer<MapViewState> guard(&map);
  // Rasters and tiles are drawn by the map view's own painters: the rebuild is the redraw.
  return new ToolbarOpacityBtn(value, QColor::fromRgba(kOpacityAccent),
                               [guard, set = std::move(set)](double v) {
                                 if (guard && guard->mounted()) guard->setState([&] { set(v); });
                               });
}

QWidget* renameButton(MapViewState& map, const LRefPtr& entry) {
  // The dialog runs on after the tap, and its result is discarded on purpose. The entry is
  // captured by value and so does not depend on the selection staying the same.
  return new ToolbarBtn(
      T::penOverLine(), QStringLiteral("重命名"), QColor::fromRgba(kBlue),
      layerToolbarOnMap(map, [entry](MapViewState& m) { (void)renameLayerEntry(m, entry); }));
}

}  // namespace

// ---- The raster row --------------------------------------------------------------------------

QList<QWidget*> LayerToolbarPart::_rasterSingleActions(const LRefPtr& entry) {
  // An entry of another kind, or one without its overlay, yields an empty row; everything below
  // may therefore use the overlay without testing it again.
  if (!entry || !entry->isRaster() || !entry->overlay()) return {};
  MapViewState& map = _map;
  // The controls capture this shared pointer, so they keep acting on this very overlay, and keep
  // it alive, for as long as the row exists.
  const std::shared_ptr<RasterOverlay> overlay = entry->overlay();
  // The toolbar starts the operation and does not wait for it.
  const auto operation = [&](AppIconDescription icon, const QString& label,
                             std::function<void(MapRasterPart&)> run) {
    // Each operation is wrapped so that it starts only while the map is shown, and it looks up the
    // raster part at that moment instead of holding a reference to it.
    return ToolbarMoreEntry{
        std::move(icon), label,
        layerToolbarOnMap(map, [run = std::move(run)](MapViewState& m) { run(m.raster()); })};
  };
  // Only the wording depends on the state, which is read when the row is built; the menu entry
  // below calls the same toggle in both cases.
  const QString elevation =
      overlay->elevationColoring ? QStringLiteral("关闭高程着色") : QStringLiteral("高程着色");

  QList<QWidget*> row;
  row << opacityControl(map, overlay->opacity, [overlay](double v) { overlay->opacity = v; });
  row << layerToolbarLocateButton(map, entry);
  row << renameButton(map, entry);
  row << new ToolbarBtn(
      A::infoCircle(), QStringLiteral("信息"), QColor::fromRgba(kInfoAccent),
      layerToolbarOnMap(map, [overlay](MapViewState& m) { m.raster()._showRasterInfo(overlay); }));
  // Read once for both the label and the pressed look, so the two cannot disagree within one row.
  // The button itself calls a toggle and does not use this value, which may be out of date by the
  // time of the tap.
  const bool terrainShown = map.terrain3D()._isRaster3DActive(*overlay);
  QPointer<MapViewState> alive(&map);
  auto* terrain = new ToolbarBtn(
      T::mountain(), terrainShown ? QStringLiteral("退出 3D") : QStringLiteral("3D 地形"),
      QColor::fromRgba(kOpacityAccent), [alive, overlay] {
        if (alive && alive->mounted()) (void)alive->terrain3D()._toggleLocalDem3D(overlay);
      });
  terrain->setObjectName(QStringLiteral("toolbar_raster_terrain_3d"));
  terrain->setActive(terrainShown);
  row << terrain;
  // All entries start work on the one overlay and drop the returned result. Slope and aspect share
  // a single operation and differ only in the string that names the derivative.
  row << new ToolbarMoreBtn(
      {operation(T::halfSun(), QStringLiteral("显示增强"),
                 [overlay](MapRasterPart& r) { (void)r._runRasterEnhance(overlay); }),
       operation(T::pyramid(), QStringLiteral("重建金字塔"),
                 [overlay](MapRasterPart& r) { (void)r._runRebuildOverviews(overlay); }),
       operation(T::shadedHill(), QStringLiteral("山体阴影"),
                 [overlay](MapRasterPart& r) { (void)r._runGenerateHillshade(overlay); }),
       operation(T::slope(), QStringLiteral("坡度分析"),
                 [overlay](MapRasterPart& r) {
                   (void)r._runTerrainDerivative(overlay, QStringLiteral("slope"));
                 }),
       operation(T::compass(), QStringLiteral("坡向分析"),
                 [overlay](MapRasterPart& r) {
                   (void)r._runTerrainDerivative(overlay, QStringLiteral("aspect"));
                 }),
       operation(T::gradientBar(), elevation,
                 [overlay](MapRasterPart& r) { (void)r._toggleElevationColoring(overlay); }),
       operation(T::contourLines(), QStringLiteral("生成等高线"),
                 [overlay](MapRasterPart& r) { (void)r._runGenerateContour(overlay); })},
      QColor::fromRgba(kOpacityAccent), A::picture(), QStringLiteral("影像"));
  row << new ToolbarSep;
  row << layerToolbarRemoveButton(map, entry);
  return row;
}

// ---- The tile row ----------------------------------------------------------------------------

QList<QWidget*> LayerToolbarPart::_tileSingleActions(const LRefPtr& entry) {
  // Same contract as the raster row: an empty list for anything but a tile entry with a source,
  // and no further null tests after it.
  if (!entry || !entry->isTile() || !entry->source()) return {};
  MapViewState& map = _map;
  const std::shared_ptr<BaseMapSource> source = entry->source();

  QList<QWidget*> row;
  row << opacityControl(map, source->opacity, [source](double v) { source->opacity = v; });
  row << layerToolbarLocateButton(map, entry);
  row << new ToolbarBtn(A::infoCircle(), QStringLiteral("信息"), QColor::fromRgba(kInfoAccent),
                        layerToolbarOnMap(map, [source](MapViewState& m) {
                          // The temporary part lives only for this call, which is enough because
                          // opening the information dialog does not wait for it to be closed.
                          LayerToolbarPart(m)._showTileInfo(source);
                        }));
  row << new ToolbarBtn(
      A::stackedSquares(), QStringLiteral("置底"), QColor::fromRgba(kBlue),
      layerToolbarOnMap(map, [entry](MapViewState& m) { m.panels()._sendItemToBottom(entry); }));
  row << renameButton(map, entry);
  row << new ToolbarSep;
  row << layerToolbarRemoveButton(map, entry);
  return row;
}

// ---- Tile operations -------------------------------------------------------------------------

void LayerToolbarPart::_fitTile(const std::shared_ptr<BaseMapSource>& source) {
  if (!source) return;
  const std::optional<Json> meta = MapViewState::_tileMeta(*source);
  // Missing metadata and metadata without usable bounds both end as an empty box. They share the
  // message below, and the camera stays where it is.
  const auto box = meta ? tileMercatorBoundsFromMeta(*meta) : std::nullopt;
  if (!box) {
    _map.messages().toast(QStringLiteral("该瓦片无范围信息"));
    return;
  }
  _map._fitBounds(*box);
}

void LayerToolbarPart::_showTileInfo(const std::shared_ptr<BaseMapSource>& source) {
  if (!source || !_map.host()) return;
  // Has to stay in scope to the end of the method, since the pointers returned by metaValue refer
  // into it.
  const std::optional<Json> meta = MapViewState::_tileMeta(*source);
  QList<QWidget*> rows;
  rows << _rasterInfoRow(QStringLiteral("类型"), source->isMbtiles()
                                                     ? QStringLiteral("本地 MBTiles")
                                                     : QStringLiteral("在线瓦片"));
  // This level comes from the source itself, whereas the zoom range further down comes from the
  // metadata, so the two rows are independent and may show different numbers.
  rows << _rasterInfoRow(QStringLiteral("最大级别"), QString::number(source->maxZoom));
  if (const Json* format = metaValue(meta, "format"))
    rows << _rasterInfoRow(QStringLiteral("格式"), metaText(*format));
  const Json* minZoom = metaValue(meta, "min_zoom");
  const Json* maxZoom = metaValue(meta, "max_zoom");
  // Needs both ends: 0 and 14 read "0 ~ 14", while a single known end adds no row at all.
  if (minZoom && maxZoom)
    rows << _rasterInfoRow(QStringLiteral("缩放范围"),
                           metaText(*minZoom) + QStringLiteral(" ~ ") + metaText(*maxZoom));
  const Json* bounds = metaValue(meta, "bounds");
  // The order of the tests matters: the type and the size are checked first, because begin() + 4
  // is valid only for an array of at least four elements. Extra elements are ignored, and one
  // non-number among the first four drops both range rows.
  if (bounds && bounds->is_array() && bounds->size() >= 4 &&
      std::all_of(bounds->begin(), bounds->begin() + 4,
                  [](const Json& v) { return v.is_number(); })) {
    const auto degrees = [&](size_t i) {
      // Five fixed decimals. Bounds of [116.1, 39.7, 116.8, 40.2] give "116.10000 ~ 116.80000" for
      // longitude and "39.70000 ~ 40.20000" for latitude, as the array runs west, south, east,
      // north.
      return QString::number((*bounds)[i].get<double>(), 'f', 5);
    };
    rows << _rasterInfoRow(QStringLiteral("经度范围"),
                           degrees(0) + QStringLiteral(" ~ ") + degrees(2));
    rows << _rasterInfoRow(QStringLiteral("纬度范围"),
                           degrees(1) + QStringLiteral(" ~ ") + degrees(3));
  }
  auto* dialog = new AppInfoDialog(T::squaresGrid(), source->name, rows, _map.host());
  dialog->setObjectName(QStringLiteral("tileInfoDialog"));
  openAppModal(dialog);
}

QWidget* LayerToolbarPart::_rasterInfoRow(const QString& label, const QString& value) {
  return new AppInfoRow(label, value);
}

// ---- Opacity ---------------------------------------------------------------------------------

void LayerToolbarPart::_applyRasterOpacity(const std::shared_ptr<RasterOverlay>& overlay,
                                           double opacity) {
  if (!overlay) return;
  // The value is written before the drape epoch is bumped, so a 3D view that redraws its drape
  // because of the bump finds the new opacity. No style change is marked, since the engine does
  // not draw rasters.
  _map.setState([&] { overlay->opacity = opacity; });
  _map.terrain3D()._bumpDrapeEpoch();
}

void LayerToolbarPart::_applyTileOpacity(const std::shared_ptr<BaseMapSource>& source,
                                         double opacity) {
  if (!source) return;
  // Same order as for rasters: first the value, then the bump that tells the 3D drape about it.
  _map.setState([&] { source->opacity = opacity; });
  _map.terrain3D()._bumpDrapeEpoch();
}

}  // namespace terrakit
