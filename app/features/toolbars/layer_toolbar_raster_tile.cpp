// The raster and tile rows of the layer toolbar, the tile operations they start (fit, the
// information dialog) and the raster and tile opacity setters.
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/layer_action_icons.h"
#include "core/widgets/layer_toolbar_icons.h"
#include "core/widgets/toolbar_controls.h"
#include "features/basemaps/base_map_source.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_terrain_3d_part.h"
#include "features/raster/raster_overlay.h"
#include "features/toolbars/layer_toolbar_part.h"
#include "features/toolbars/layer_toolbar_row_kit.h"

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
constexpr QRgb kInfoLabelGrey = 0xFF667085;
constexpr int kInfoLabelWidth = 72;

// A label/value row of the information dialogs; its text takes the body size of the metrics
// around it once it is placed.
class InfoRow : public QWidget {
public:
  InfoRow(const QString& label, const QString& value) {
    setObjectName(QStringLiteral("infoRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(0);
    _label = new QLabel(label, this);
    _label->setObjectName(QStringLiteral("infoRowLabel"));
    _label->setFixedWidth(kInfoLabelWidth);
    _label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette grey = _label->palette();
    grey.setColor(QPalette::WindowText, QColor::fromRgba(kInfoLabelGrey));
    _label->setPalette(grey);
    _value = new QLabel(value, this);
    _value->setObjectName(QStringLiteral("infoRowValue"));
    _value->setWordWrap(true);
    _value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(_label, 0, Qt::AlignTop);
    row->addWidget(_value, 1);
    applyMetrics();
  }

protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show) applyMetrics();
    return QWidget::event(e);
  }

private:
  void applyMetrics() {
    const double size = uiMetrics(this).bodyFontSize;
    QFont f = font();
    f.setPixelSize(int(std::lround(size)));
    _label->setFont(f);
    f.setWeight(QFont::DemiBold);
    _value->setFont(f);
  }

  QLabel* _label;
  QLabel* _value;
};

// The tile information dialog: the source's name beside a grid icon, the rows, "关闭".
class TileInfoDialog : public AppDialog {
public:
  TileInfoDialog(const QString& title, const QList<QWidget*>& rows, QWidget* parent)
      : AppDialog(parent) {
    setObjectName(QStringLiteral("tileInfoDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 16);
    col->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(
        new AppIcon(T::squaresGrid(), 20, QColor::fromRgba(kBlue), kAppIconStrokeWidth, this));
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("tileInfoTitle"));
    QFont bold = titleLabel->font();
    bold.setWeight(QFont::DemiBold);
    titleLabel->setFont(bold);
    head->addWidget(titleLabel, 1);
    col->addLayout(head);
    auto* body = new QVBoxLayout;
    body->setSpacing(0);
    for (QWidget* r : rows) body->addWidget(r);
    col->addLayout(body);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("tileInfoClose"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* foot = new QHBoxLayout;
    foot->addStretch(1);
    foot->addWidget(close);
    col->addLayout(foot);
    setMinimumWidth(320);
  }
};

// A metadata value as text: strings as they are, numbers without a trailing ".0".
QString metaText(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_number_integer()) return QString::number(value.get<qint64>());
  if (value.is_number_unsigned()) return QString::number(value.get<quint64>());
  if (value.is_number_float()) return QString::number(value.get<double>(), 'g', 15);
  return QString::fromStdString(value.dump());
}

// A present, non-null value of the metadata.
const Json* metaValue(const std::optional<Json>& meta, const char* key) {
  if (!meta || !meta->is_object()) return nullptr;
  const auto it = meta->find(key);
  return it == meta->end() || it->is_null() ? nullptr : &*it;
}

QWidget* opacityControl(MapViewState& map, double value, std::function<void(double)> set) {
  QPointer<MapViewState> guard(&map);
  // Rasters and tiles are drawn by the map view's own painters: the rebuild is the redraw.
  return new ToolbarOpacityBtn(value, QColor::fromRgba(kOpacityAccent),
                               [guard, set = std::move(set)](double v) {
                                 if (guard && guard->mounted()) guard->setState([&] { set(v); });
                               });
}

QWidget* renameButton(MapViewState& map, const LRefPtr& entry) {
  return new ToolbarBtn(
      T::penOverLine(), QStringLiteral("重命名"), QColor::fromRgba(kBlue),
      layerToolbarOnMap(map, [entry](MapViewState& m) { (void)m._renameItem(entry); }));
}

}  // namespace

// ---- The raster row --------------------------------------------------------------------------

QList<QWidget*> LayerToolbarPart::_rasterSingleActions(const LRefPtr& entry) {
  if (!entry || !entry->isRaster() || !entry->overlay()) return {};
  MapViewState& map = _map;
  const std::shared_ptr<RasterOverlay> overlay = entry->overlay();
  // The raster operations refuse rasters without elevation data themselves.
  const auto standIn = [&map](const QString& label) { return layerToolbarStandIn(map, label); };
  const auto entryOf = [&](AppIconDescription icon, const QString& label) {
    return ToolbarMoreEntry{std::move(icon), label, standIn(label)};
  };
  // The toolbar starts the operation and does not wait for it.
  const auto operation = [&](AppIconDescription icon, const QString& label,
                             std::function<void(MapRasterPart&)> run) {
    return ToolbarMoreEntry{
        std::move(icon), label,
        layerToolbarOnMap(map, [run = std::move(run)](MapViewState& m) { run(m.raster()); })};
  };
  const QString elevation =
      overlay->elevationColoring ? QStringLiteral("关闭高程着色") : QStringLiteral("高程着色");

  QList<QWidget*> row;
  row << opacityControl(map, overlay->opacity, [overlay](double v) { overlay->opacity = v; });
  row << layerToolbarLocateButton(map, entry);
  row << renameButton(map, entry);
  row << new ToolbarBtn(A::infoCircle(), QStringLiteral("信息"), QColor::fromRgba(kInfoAccent),
                        standIn(QStringLiteral("信息")));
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
  row << new ToolbarMoreBtn(
      {entryOf(T::halfSun(), QStringLiteral("显示增强")),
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
       entryOf(T::gradientBar(), elevation),
       operation(T::contourLines(), QStringLiteral("生成等高线"),
                 [overlay](MapRasterPart& r) { (void)r._runGenerateContour(overlay); })},
      QColor::fromRgba(kOpacityAccent), A::picture(), QStringLiteral("影像"));
  row << new ToolbarSep;
  row << layerToolbarRemoveButton(map, entry);
  return row;
}

// ---- The tile row ----------------------------------------------------------------------------

QList<QWidget*> LayerToolbarPart::_tileSingleActions(const LRefPtr& entry) {
  if (!entry || !entry->isTile() || !entry->source()) return {};
  MapViewState& map = _map;
  const std::shared_ptr<BaseMapSource> source = entry->source();

  QList<QWidget*> row;
  row << opacityControl(map, source->opacity, [source](double v) { source->opacity = v; });
  row << layerToolbarLocateButton(map, entry);
  row << new ToolbarBtn(A::infoCircle(), QStringLiteral("信息"), QColor::fromRgba(kInfoAccent),
                        layerToolbarOnMap(map, [source](MapViewState& m) {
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
  const auto box = meta ? tileMercatorBoundsFromMeta(*meta) : std::nullopt;
  if (!box) {
    _map.messages().toast(QStringLiteral("该瓦片无范围信息"));
    return;
  }
  _map._fitBounds(*box);
}

void LayerToolbarPart::_showTileInfo(const std::shared_ptr<BaseMapSource>& source) {
  if (!source || !_map.host()) return;
  const std::optional<Json> meta = MapViewState::_tileMeta(*source);
  QList<QWidget*> rows;
  rows << _rasterInfoRow(QStringLiteral("类型"), source->isMbtiles()
                                                     ? QStringLiteral("本地 MBTiles")
                                                     : QStringLiteral("在线瓦片"));
  rows << _rasterInfoRow(QStringLiteral("最大级别"), QString::number(source->maxZoom));
  if (const Json* format = metaValue(meta, "format"))
    rows << _rasterInfoRow(QStringLiteral("格式"), metaText(*format));
  const Json* minZoom = metaValue(meta, "min_zoom");
  const Json* maxZoom = metaValue(meta, "max_zoom");
  if (minZoom && maxZoom)
    rows << _rasterInfoRow(QStringLiteral("缩放范围"),
                           metaText(*minZoom) + QStringLiteral(" ~ ") + metaText(*maxZoom));
  const Json* bounds = metaValue(meta, "bounds");
  if (bounds && bounds->is_array() && bounds->size() >= 4 &&
      std::all_of(bounds->begin(), bounds->begin() + 4,
                  [](const Json& v) { return v.is_number(); })) {
    const auto degrees = [&](size_t i) {
      return QString::number((*bounds)[i].get<double>(), 'f', 5);
    };
    rows << _rasterInfoRow(QStringLiteral("经度范围"),
                           degrees(0) + QStringLiteral(" ~ ") + degrees(2));
    rows << _rasterInfoRow(QStringLiteral("纬度范围"),
                           degrees(1) + QStringLiteral(" ~ ") + degrees(3));
  }
  openAppModal(new TileInfoDialog(source->name, rows, _map.host()));
}

QWidget* LayerToolbarPart::_rasterInfoRow(const QString& label, const QString& value) {
  return new InfoRow(label, value);
}

// ---- Opacity ---------------------------------------------------------------------------------

void LayerToolbarPart::_applyRasterOpacity(const std::shared_ptr<RasterOverlay>& overlay,
                                           double opacity) {
  if (!overlay) return;
  _map.setState([&] { overlay->opacity = opacity; });
  _map.terrain3D()._bumpDrapeEpoch();
}

void LayerToolbarPart::_applyTileOpacity(const std::shared_ptr<BaseMapSource>& source,
                                         double opacity) {
  if (!source) return;
  _map.setState([&] { source->opacity = opacity; });
  _map.terrain3D()._bumpDrapeEpoch();
}

}  // namespace terrakit
