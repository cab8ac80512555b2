/*
 * Draws the side panel that lists a map's layers and base map sources, and turns clicks, drags and
 * wheel turns on it into changes of the map's state. The widgets are built once in the
 * constructor; afterwards the map's changed signal queues one refresh, which copies the state into
 * the header, the tabs and the two lists. Lists and header are rebuilt when a text signature of
 * what they show differs from the last one, so unrelated changes leave them alone. User input goes
 * the other way: handlers write through setState and leave the drawing to the next refresh. Most
 * of them refuse to act during an edit session.
 */
#include "features/layer_panel/layer_panel.h"

#include "core/app_clock.h"
#include "core/theme/app_theme.h"
#include "core/theme/app_ui_metrics.h"
#include "core/theme/app_ui_scope.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_reorderable_list_view.h"
#include "core/widgets/app_vertical_resize_handle.h"
#include "core/widgets/content_scale.h"
#include "core/widgets/layer_panel_controls.h"
#include "features/basemaps/base_map_source.h"
#include "features/editing/edit_session.h"
#include "features/layer_panel/layer_panel_rows.h"
#include "features/layer_panel/online_terrain_group.h"
#include "features/layers/map_layer.h"
#include "features/layout/print_layout_item_panel.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_print_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/raster/raster_overlay.h"
#include "screen/editing/edit_session_card.h"
#include "screen/editing/map_edit_part.h"
#include "screen/open/map_opening.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

// Tone of raster rows and of base map sources that match no other colour rule.
const QColor kAccentBlue = QColor::fromRgba(0xFF0B63F6);

// Writes a colour for use in a style sheet, with alpha as a fraction of three decimals: opaque red
// becomes rgba(255,0,0,1.000).
QString rgba(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(QString::number(c.alphaF(), 'f', 3));
}

// A small count badge ("3").
QLabel* makeBadge(QWidget* parent) {
  auto* badge = new QLabel(parent);
  badge->setAlignment(Qt::AlignCenter);
  setAppTextStyle(badge, AppTextStyle::labelSmall);
  return badge;
}

// Colours are kept apart from makeBadge because they come from the current theme; the refresh
// methods call this again so that a badge follows a theme change.
void styleBadge(QLabel* badge) {
  const auto& theme = AppWorkbenchTheme::of(badge);
  badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; "
                                      "padding: 0px 6px; min-width: 8px; }")
                           .arg(rgba(theme.primary), rgba(appColorAt(theme.primary, 0.12))));
}

// "图层" turned a quarter turn clockwise, for the collapsed strip.
class VerticalLabel : public QWidget {
public:
  VerticalLabel(QString text, QWidget* parent) : QWidget(parent), _text(std::move(text)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  // Width and height trade places because the text is painted sideways: the font height gives the
  // width and the text's advance gives the height, plus a small margin on both.
  QSize sizeHint() const override {
    const QFontMetrics fm(appFont(this, AppTextStyle::labelMedium));
    return {fm.height() + 4, fm.horizontalAdvance(_text) + 8};
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(appFont(this, AppTextStyle::labelMedium));
    p.setPen(AppWorkbenchTheme::of(this).textSecondary);
    // Moving the origin to the top right corner and then turning by 90 degrees makes the painter's
    // x axis run down and its y axis run left. The rectangle below therefore takes height first.
    // In a widget 20 wide and 40 high, the local corner (40, 20) lands at (0, 40), the bottom
    // left. Without the shift the text would fall left of the widget.
    p.translate(width(), 0);
    p.rotate(90);
    p.drawText(QRectF(0, 0, height(), width()), Qt::AlignCenter, _text);
  }

private:
  QString _text;
};

// The docked card behind the panel's content.
class PanelCard : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const auto& theme = AppWorkbenchTheme::of(this);
    p.fillRect(rect(), theme.surface);
    // The last pixel column is painted over the surface as the line between the panel and what
    // lies to its right, so it must come after the full fill.
    p.fillRect(QRectF(width() - 1, 0, 1, height()), theme.divider);
  }
};

// The chosen tab differs in background and text colour; the disabled rule replaces the text colour
// in both cases, so a chosen tab that is disabled also looks muted.
QString tabStyle(const AppWorkbenchTheme& theme, bool chosen) {
  return QStringLiteral(
             "QPushButton { border: 1px solid %1; background: %2; color: %3; padding: 4px 10px; "
             "border-radius: 0px; } QPushButton:disabled { color: %4; }")
      .arg(rgba(theme.border), rgba(chosen ? theme.primarySoft : theme.surface),
           rgba(chosen ? theme.primary : theme.textSecondary), rgba(theme.textMuted));
}

}  // namespace

// Stores the look under the key and hands back the one it replaces, or nothing when the key is
// new. This lets a row that was rebuilt from scratch learn how its predecessor looked. The old
// value is copied out before the insert, which overwrites it. refresh() drops the keys of rows
// that are gone.
std::optional<RowLook> LayerPanel::swapRowLook(const QString& key, const RowLook& look) {
  std::optional<RowLook> before;
  if (auto it = _rowLooks.find(key); it != _rowLooks.end()) before = *it;
  _rowLooks.insert(key, look);
  return before;
}

// ---- LayerPanel: texts and tones ---------------------------------------------------------

bool LayerPanel::isEditedEntry(const MapViewState& map, const LRef& entry) {
  // The const_cast is there to reach edit() through a const map; the session is just read here. A
  // session without a layer matches no entry, hence the check before the pointers are compared.
  const auto& session = const_cast<MapViewState&>(map).edit()._editSession;
  return entry.isVector() && session && session->layer && session->layer == entry.layer();
}

// Falls back to the general vector label both when the layer has no data yet and when its geometry
// is none of the three known types.
QString LayerPanel::_layerGeometryLabel(const MapLayer& layer) {
  if (!layer.data) return QStringLiteral("矢量图层");
  if (layer.data->isPolygon()) return QStringLiteral("面图层");
  if (layer.data->isLine()) return QStringLiteral("线图层");
  if (layer.data->isPoint()) return QStringLiteral("点图层");
  return QStringLiteral("矢量图层");
}

// Builds the second line of a row. Its text is also part of the signature in refreshLayerRows, so
// whatever it shows triggers a rebuild when it changes.
QString LayerPanel::_layerPanelMeta(const MapViewState& map, const LRef& entry) {
  const QString dot = QStringLiteral(" · ");
  switch (entry.kind()) {
    case LKind::vector: {
      const MapLayer& layer = *entry.layer();
      // The edited layer is tested first, since its count comes from the session's working
      // features and not from the layer's stored data.
      if (isEditedEntry(map, entry)) {
        const auto& session = *const_cast<MapViewState&>(map).edit()._editSession;
        return QStringLiteral("编辑中") + dot + QString::number(session.working.length()) +
               QLatin1Char(' ') + editFeatureUnit(session);
      }
      const int count = layer.data ? layer.data->featureCount : 0;
      if (!layer.filterMask) {
        return QString::number(count) + QStringLiteral(" 要素") + dot + _layerGeometryLabel(layer);
      }
      // With a filter mask the text gives visible over total: 3 of 10 points read "筛选 3/10 · 点图层".
      // A layer without data counts as 0 in total.
      return QStringLiteral("筛选 ") + QString::number(layer.visibleFeatureCount()) +
             QLatin1Char('/') + QString::number(count) + dot + _layerGeometryLabel(layer);
    }
    case LKind::raster: {
      const RasterOverlay& o = *entry.overlay();
      // Opacity is rounded to a whole percent, so 0.256 shows as 26%.
      return (o.hasElevationSource() ? QStringLiteral("DEM/DSM") : QStringLiteral("影像")) + dot +
             QString::number(std::lround(o.opacity * 100)) + QLatin1Char('%');
    }
    case LKind::tile: {
      const BaseMapSource& s = *entry.source();
      return (s.mbtilesPath ? QStringLiteral("MBTiles") : QStringLiteral("XYZ")) + dot +
             QString::number(s.maxZoom) + QStringLiteral("级");
    }
  }
  // Reached just for a kind outside the three cases, which all return by themselves.
  return {};
}

// The tests go from strongest to weakest: editing wins over visibility, and an active entry that
// is hidden still reads as hidden, because the loaded text needs both visible and active.
QString LayerPanel::_layerPanelStatusLabel(const MapViewState& map, const LRef& entry,
                                           bool active) {
  if (isEditedEntry(map, entry)) return QStringLiteral("编辑中");
  if (entry.visible() && active) return QStringLiteral("已加载");
  if (entry.visible()) return QStringLiteral("可见");
  return QStringLiteral("隐藏");
}

QColor LayerPanel::_layerPanelTone(const LRef& entry) {
  switch (entry.kind()) {
    case LKind::vector: {
      QColor c = entry.layer()->color;
      // The layer's own alpha is dropped so that a translucent layer still gets a solid, readable
      // tone in the panel.
      c.setAlpha(255);
      return c;
    }
    case LKind::raster:
      return kAccentBlue;
    case LKind::tile:
      return _baseSourceTone(*entry.source());
  }
  return kAccentBlue;
}

// Picks the colour from words in the source's name first and from its storage type last. The order
// matters: an MBTiles source whose name contains "标注" gets the amber label tone, not the MBTiles
// one.
QColor LayerPanel::_baseSourceTone(const BaseMapSource& source) {
  if (source.name.contains(QStringLiteral("标注")) || source.name.contains(QStringLiteral("注记")))
    return QColor::fromRgba(0xFFD98C00);
  if (source.name.contains(QStringLiteral("矢量"))) return QColor::fromRgba(0xFF6A1B9A);
  return source.isMbtiles() ? QColor::fromRgba(0xFF20C7E8) : kAccentBlue;
}

// ---- LayerPanel: shared small builders ---------------------------------------------------

CompactLayerSwitch* LayerPanel::layerVisibilitySwitch(const QString& key,
                                                      std::function<void(bool)> onChanged,
                                                      QColor tone, const QString& tooltip,
                                                      bool visible, QWidget* parent) {
  auto* s = new CompactLayerSwitch(visible, tone, std::move(onChanged), parent);
  // The key becomes the object name, by which the switch can be found with findChild; the tooltip
  // doubles as the name read out by assistive tools.
  s->setObjectName(key);
  s->setToolTip(tooltip);
  s->setAccessibleName(tooltip);
  return s;
}

// Returns the same widget it was given, so the call can be wrapped around a child while a row is
// built. When dragging is not allowed the child gets neither the tooltip nor the grip mark.
QWidget* LayerPanel::layerDragIconHandle(QWidget* child, bool enabled) {
  if (!enabled) return child;
  child->setToolTip(QStringLiteral("拖动调整顺序"));
  // A press on it starts the drag at once; the reorderable list takes it from there.
  AppReorderableListView::markDragGrip(child);
  return child;
}

// The button may be null, which leaves a plain title. A button that is passed moves into the new
// row, which then owns it; callers can create it without a parent.
QWidget* LayerPanel::buildLayerGroupLabel(const QString& title, HeaderIconBtn* button,
                                          QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(14, 2, 10, 2);
  auto* label = new QLabel(title, row);
  label->setObjectName(QStringLiteral("layer_group_title"));
  setAppTextStyle(label, AppTextStyle::labelMedium);
  label->setStyleSheet(QStringLiteral("color: %1; font-weight: 800;")
                           .arg(rgba(AppWorkbenchTheme::of(parent).textSecondary)));
  h->addWidget(label);
  h->addStretch(1);
  if (button) {
    button->setParent(row);
    h->addWidget(button);
  }
  return row;
}

// ---- LayerPanel --------------------------------------------------------------------------

LayerPanel::LayerPanel(MapViewState& map, QWidget* parent) : QWidget(parent), _map(map) {
  setObjectName(QStringLiteral("layer_panel"));
  // Both frames must exist before the signals are connected and before the first refresh, since
  // refresh() and the scale handler use their widgets without null checks.
  buildExpanded();
  buildCollapsed();
  connect(&_map, &MapViewState::changed, this, &LayerPanel::requestRefresh);
  connect(&appUiPreferences(), &AppUiPreferences::layerPanelScaleChanged, this, [this](double s) {
    _scale->setScale(s);
    // Everything inside is sized from the scaled metrics: build it again.
    _rowsSignature.clear();
    _baseMapsSignature.clear();
    requestRefresh();
  });
  onAppUiChanged(this, [this] {
    _rowsSignature.clear();
    _baseMapsSignature.clear();
    // The header's signature holds just the count and the enabled flag, so a theme or font change
    // would go unnoticed there unless it is cleared too.
    _headerSignature.clear();
    requestRefresh();
  });
  // Control with the wheel is claimed before any scroll area below sees it.
  qApp->installEventFilter(this);
  // Called directly and not queued, so the panel is already filled when the constructor returns.
  refresh();
}

LayerPanel::~LayerPanel() {
  // The application object may already be gone when the panel is destroyed during shutdown.
  if (qApp) qApp->removeEventFilter(this);
}

// Creates the widgets of the open panel once. Texts, icons and handlers that depend on the map's
// state are left to the refresh methods, which find the widgets through the members set here.
void LayerPanel::buildExpanded() {
  _expanded = new PanelCard(this);
  _expanded->setObjectName(QStringLiteral("layer_panel_expanded"));

  _content = new QWidget;
  _content->setObjectName(QStringLiteral("layer_panel_content"));
  auto* col = new QVBoxLayout(_content);
  col->setContentsMargins(0, 10, 0, 8);
  col->setSpacing(6);

  // Header: title, count, the data buttons and the fold button.
  auto* header = new QWidget(_content);
  header->setObjectName(QStringLiteral("layer_panel_header"));
  auto* h = new QHBoxLayout(header);
  h->setContentsMargins(14, 0, 12, 0);
  h->setSpacing(4);
  auto* title = new QLabel(QStringLiteral("图层"), header);
  title->setObjectName(QStringLiteral("layer_panel_title"));
  setAppTextStyle(title, AppTextStyle::titleLarge);
  title->setStyleSheet(QStringLiteral("font-weight: 800;"));
  h->addWidget(title);
  _badge = makeBadge(header);
  _badge->setObjectName(QStringLiteral("layer_panel_count"));
  h->addWidget(_badge);
  h->addStretch(1);
  // The order is a contract with refreshHeader, which fills _headerButtons by index 0 to 4. A new
  // button has to be added at the same position in both places.
  const QString keys[] = {
      QStringLiteral("layer_header_open_file"), QStringLiteral("layer_header_open_gdb"),
      QStringLiteral("layer_header_recent_files"), QStringLiteral("layer_header_new_layer"),
      QStringLiteral("layer_header_collapse")};
  for (const QString& key : keys) {
    auto* b = new HeaderIconBtn({}, header);
    b->setObjectName(key);
    _headerButtons << b;
    h->addWidget(b);
  }
  col->addWidget(header);

  // Body.
  _body = new QWidget(_content);
  _body->setObjectName(QStringLiteral("layer_panel_body"));
  // The filter on the body watches its size, because the limit of the base map list's height is
  // derived from it.
  _body->installEventFilter(this);
  auto* body = new QVBoxLayout(_body);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(6);
  _editCardHost = new QWidget(_body);
  _editCardHost->setObjectName(QStringLiteral("layer_panel_edit_card"));
  new QVBoxLayout(_editCardHost);
  _editCardHost->layout()->setContentsMargins(10, 0, 10, 0);
  _editCardHost->layout()->addWidget(new EditSessionCard(_map, _editCardHost));
  body->addWidget(_editCardHost);

  _tabs = new QWidget(_body);
  _tabs->setObjectName(QStringLiteral("layer_panel_tabs"));
  auto* tabs = new QHBoxLayout(_tabs);
  tabs->setContentsMargins(12, 0, 12, 0);
  tabs->setSpacing(0);
  // The position in this table is the tab number used by chooseTab and refreshBody, and it matches
  // the page order in _bodyStack: 0 for layers, 1 for layout.
  const struct {
    const char* key;
    const char* label;
    AppIconDescription icon;
  } tabSpecs[] = {{"layer_panel_tab_layers", "图层", LayerPanelIcons::layers()},
                  {"layer_panel_tab_layout", "布局", LayerPanelIcons::layout()}};
  for (int i = 0; i < 2; ++i) {
    auto* b = new QPushButton(QString::fromUtf8(tabSpecs[i].label), _tabs);
    b->setObjectName(QString::fromLatin1(tabSpecs[i].key));
    b->setIcon(appQIcon(tabSpecs[i].icon, 16, AppWorkbenchTheme::of(this).textSecondary));
    b->setCursor(Qt::PointingHandCursor);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(b, &QPushButton::clicked, this, [this, i] { chooseTab(i); });
    _tabButtons << b;
    tabs->addWidget(b);
  }
  body->addWidget(_tabs);

  _bodyStack = new QStackedWidget(_body);
  _layersPage = new QWidget;
  auto* layers = new QVBoxLayout(_layersPage);
  layers->setContentsMargins(0, 0, 0, 0);
  layers->setSpacing(4);
  _layerList = new AppReorderableListView(_layersPage);
  _layerList->setObjectName(QStringLiteral("layer_panel_list"));
  _layerList->setPadding(QMargins(0, 4, 0, 4));
  // The builders read _shownRows and _shownBaseMaps, not the map itself, so those copies must be
  // up to date before an item count is set.
  _layerList->setItemBuilder([this](int i) { return buildLayerRow(i); });
  _layerList->setOnReorder([this](int from, int to) { onLayerReorder(from, to); });
  layers->addWidget(_layerList, 1);
  _empty = new EmptyLayerState(_layersPage);
  layers->addWidget(_empty, 1);
  _terrainHost = new QWidget(_layersPage);
  _terrainHost->setObjectName(QStringLiteral("layer_panel_online_terrain"));
  new QVBoxLayout(_terrainHost);
  _terrainHost->layout()->setContentsMargins(0, 0, 0, 0);
  _terrainHost->layout()->addWidget(_buildOnlineTerrainGroup(_map, _terrainHost));
  layers->addWidget(_terrainHost);

  _baseMapGroup = new QWidget(_layersPage);
  _baseMapGroup->setObjectName(QStringLiteral("layer_panel_base_maps"));
  auto* group = new QVBoxLayout(_baseMapGroup);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(2);
  _splitter = new SidebarSplitter(_baseMapGroup);
  _splitter->setObjectName(QStringLiteral("base_map_group_splitter"));
  // The pointer position and the height at the start are kept, and later moves are measured from
  // them. Rounding and clamping on the way therefore do not add up during a drag.
  _splitter->onDragStart = [this](double y) {
    _map.panelLayout().baseMapDragStartY = y;
    _map.panelLayout().baseMapDragStartHeight = baseMapListHeight();
  };
  _splitter->onDragUpdate = [this](double y) {
    const double max = baseMapListMaxHeight();
    _map.setState([&] {
      // The splitter sits above the list, so moving up makes the list taller: a start at y 500
      // with height 180, dragged to y 460, asks for 180 + 40 = 220. The result is then held
      // between the minimum and the room the body leaves.
      _map.panelLayout().baseMapGroupHeight = std::clamp(
          _map.panelLayout().baseMapDragStartHeight + (_map.panelLayout().baseMapDragStartY - y),
          kMinBaseMapListHeight, max);
      _map.panelLayout().baseMapGroupHeightSetByUser = true;
    });
  };
  group->addWidget(_splitter);
  // Created without a parent; buildLayerGroupLabel moves it into the label row. Its icon and
  // handler arrive with refreshBaseMaps.
  _manageButton = new HeaderIconBtn({});
  _manageButton->setObjectName(QStringLiteral("base_map_manage"));
  group->addWidget(buildLayerGroupLabel(QStringLiteral("卫星影像"), _manageButton, _baseMapGroup));
  _baseMapList = new AppReorderableListView(_baseMapGroup);
  _baseMapList->setObjectName(QStringLiteral("base_map_group_list"));
  _baseMapList->setPadding(QMargins(0, 2, 0, 2));
  _baseMapList->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  _baseMapList->setItemBuilder([this](int i) { return buildBaseMapRow(i); });
  _baseMapList->setOnReorder([this](int from, int to) { onBaseMapReorder(from, to); });
  group->addWidget(_baseMapList);
  layers->addWidget(_baseMapGroup);
  _bodyStack->addWidget(_layersPage);

  _layoutHost = new QWidget;
  _layoutHost->setObjectName(QStringLiteral("layer_panel_layout_items"));
  new QVBoxLayout(_layoutHost);
  _layoutHost->layout()->setContentsMargins(0, 0, 0, 0);
  {
    // The callbacks capture this pointer by value, so they depend on the map outliving the panel,
    // as the _map reference does too.
    MapViewState* m = &_map;
    _layoutItems = new PrintLayoutItemPanel(
        {.select =
             [m](const QString& id) {
               MapPrintPart& print = m->print();
               if (!print._printLayoutPage) return;
               // The page is checked before this call because it is dereferenced inside. The id is
               // captured by reference, which relies on setState running the function before it
               // returns.
               m->setState([&print, &id] {
                 print._replacePrintLayoutPage(print._printLayoutPage->selectItem(id));
               });
             },
         .toggleVisible = [m](const QString& id) { m->print()._toggleDecorationVisible(id); },
         .toggleLock = [m](const QString& id) { m->print()._toggleDecorationLock(id); },
         .bringToFront = [m](const QString& id) { m->print()._bringDecorationToFront(id); },
         .sendToBack = [m](const QString& id) { m->print()._sendDecorationToBack(id); },
         .remove = [m](const QString& id) { m->print()._deleteDecoration(id); },
         .pageSettings = [m] { m->print()._editPrintLayoutDecoration(); },
         .exportPage = [m] { m->print()._exportPrintLayout(PrintExportFormat::png); },
         .regenerateLegend = [m] { m->print()._regeneratePrintLegendFromLayers(); }},
        _layoutHost);
    _layoutHost->layout()->addWidget(_layoutItems);
  }
  _bodyStack->addWidget(_layoutHost);
  body->addWidget(_bodyStack, 1);
  col->addWidget(_body, 1);

  // The content was made without a parent and is handed to the scaling wrapper here, so the resize
  // handle created next stays outside the scaled area.
  _scale = new ContentScale(appUiPreferences().layerPanelScale(), _content, _expanded);
  _scale->setObjectName(QStringLiteral("layer_panel_scale"));

  _resizeHandle = new AppVerticalResizeHandle(_expanded);
  _resizeHandle->setObjectName(QStringLiteral("layer_panel_resize_handle"));
  _resizeHandle->onDragUpdate = [this](double dx) { dragWidthBy(dx); };
}

// Builds the narrow strip shown while the panel is folded. Its badge is filled by refresh(), and
// the expand button goes through setCollapsed like the fold button in the header.
void LayerPanel::buildCollapsed() {
  _collapsed = new PanelCard(this);
  _collapsed->setObjectName(QStringLiteral("layer_panel_collapsed"));
  auto* col = new QVBoxLayout(_collapsed);
  col->setContentsMargins(0, 10, 0, 10);
  col->setSpacing(8);
  HeaderIconBtn::Options expand;
  expand.icon = LayerPanelIcons::expand();
  expand.tooltip = QStringLiteral("展开图层面板");
  expand.onTap = [this] { setCollapsed(false); };
  auto* button = new HeaderIconBtn(expand, _collapsed);
  button->setObjectName(QStringLiteral("layer_panel_expand"));
  col->addWidget(button, 0, Qt::AlignHCenter);
  auto* icon = new AppIcon(LayerPanelIcons::layers(), 16, AppWorkbenchTheme::of(this).primary);
  auto* box = new QWidget(_collapsed);
  // A 26 pixel box with margins of 5 on both sides leaves exactly 16 pixels, the size of the icon.
  box->setFixedSize(26, 26);
  box->setAttribute(Qt::WA_StyledBackground);
  box->setStyleSheet(QStringLiteral("background: %1; border-radius: 7px;")
                         .arg(rgba(appColorAt(AppWorkbenchTheme::of(this).primary, 0.12))));
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(5, 5, 5, 5);
  icon->setParent(box);
  boxLayout->addWidget(icon);
  col->addWidget(box, 0, Qt::AlignHCenter);
  _stripBadge = makeBadge(_collapsed);
  _stripBadge->setObjectName(QStringLiteral("layer_panel_collapsed_count"));
  col->addWidget(_stripBadge, 0, Qt::AlignHCenter);
  col->addWidget(new VerticalLabel(QStringLiteral("图层"), _collapsed), 0, Qt::AlignHCenter);
  col->addStretch(1);
}

// ---- Refresh ---------------------------------------------------------------------------

void LayerPanel::requestRefresh() {
  if (_refreshQueued) return;
  _refreshQueued = true;
  QMetaObject::invokeMethod(
      this, [this] { refresh(); }, Qt::QueuedConnection);
}

bool LayerPanel::editing() const { return _map.edit().hasSession(); }

bool LayerPanel::loading() const { return _map.loads().loading(); }

// Counts the entries of the layer list; the base maps shown in the lower group are not included.
int LayerPanel::badgeCount() const { return int(_map.layers().size()); }

void LayerPanel::refresh() {
  // Cleared before the work starts, so a change reported while refreshing queues another round and
  // is not lost.
  _refreshQueued = false;
  const bool collapsed = _map.panelLayout().collapsed;
  _expanded->setVisible(!collapsed);
  _collapsed->setVisible(collapsed);
  _stripBadge->setText(QString::number(badgeCount()));
  styleBadge(_stripBadge);
  refreshHeader();
  refreshBody();
  // Comes after the frames' visibility and contents are settled, and also places them on the first
  // run, before a resize event has arrived.
  layoutFrames();
  // Looks are kept only for rows that are still there.
  QSet<QString> keys;
  // The prefixes must equal those of the keys passed to swapRowLook. A key built differently would
  // be thrown away at the next refresh and the row would lose its earlier look.
  for (const auto& ref : std::as_const(_map.layers()))
    keys.insert(QStringLiteral("item_") + ref->id());
  for (const auto& s : std::as_const(_map.layers().baseMaps()))
    keys.insert(QStringLiteral("panelbase_") + s->name);
  _rowLooks.removeIf([&](const auto& it) { return !keys.contains(it.key()); });
}

void LayerPanel::refreshHeader() {
  // The data buttons work just when nothing is loading and no edit session is open. Both facts
  // collapse into one flag, so three layers with the buttons enabled give the signature "3|1".
  const bool dataEnabled = !loading() && !editing();
  const QString sig = QStringLiteral("%1|%2").arg(badgeCount()).arg(dataEnabled);
  if (sig == _headerSignature) return;
  _headerSignature = sig;
  _badge->setText(QString::number(badgeCount()));
  styleBadge(_badge);

  auto options = [&](AppIconDescription icon, const char* tooltip) {
    HeaderIconBtn::Options o;
    o.icon = std::move(icon);
    o.tooltip = QString::fromUtf8(tooltip);
    return o;
  };
  auto openFile = options(LayerPanelIcons::folder(),
                          "打开文件 (shp / geojson / gpkg / kml / gml / dxf / tif / vrt / jp2 / "
                          "mbtiles)");
  openFile.emphasized = true;
  auto openGdb = options(LayerPanelIcons::database(), "打开 GDB（File Geodatabase 文件夹）");
  auto recent = options(LayerPanelIcons::recentFiles(), "最近打开的文件");
  auto newLayer = options(LayerPanelIcons::newLayer(), "新建勾绘图层");
  auto collapse = options(LayerPanelIcons::collapse(), "收起面板");
  // When data actions are disabled the four buttons still get their icon and tooltip but no
  // handler. The fold button below keeps its handler in both cases.
  if (dataEnabled) {
    openFile.onTap = [this] { openDataSetFiles(_map); };
    openGdb.onTap = [this] { openGdbFolder(_map); };
    // Passes the button itself along, so whoever handles the signal can place a popup next to it.
    recent.onTapWithContext = [this](QWidget* self) { emit recentFilesRequested(self); };
    newLayer.onTap = [this] { emit newLayerRequested(); };
  }
  collapse.onTap = [this] { setCollapsed(true); };
  _headerButtons[0]->setOptions(openFile);
  _headerButtons[1]->setOptions(openGdb);
  _headerButtons[2]->setOptions(recent);
  _headerButtons[3]->setOptions(newLayer);
  _headerButtons[4]->setOptions(collapse);
}

// Sets which parts of the body are visible, then refreshes both lists. The lists are brought up to
// date even while the layout page is in front, so switching back needs no extra step.
void LayerPanel::refreshBody() {
  const bool edit = editing();
  const bool printMode = _map.print()._printLayoutMode;
  _editCardHost->setVisible(edit);
  _tabs->setVisible(printMode);
  if (printMode) {
    const auto& theme = AppWorkbenchTheme::of(this);
    const int chosen = _map.panelLayout().tab == LayerPanelTab::layout ? 1 : 0;
    for (int i = 0; i < _tabButtons.size(); ++i) {
      auto* b = static_cast<QPushButton*>(_tabButtons[i]);
      // During an edit session the layout tab is blocked while the layers tab stays usable;
      // chooseTab applies the same rule to the request itself.
      b->setEnabled(i == 0 || !edit);
      b->setStyleSheet(tabStyle(theme, i == chosen));
    }
  }
  // The stored tab may still say layout after print mode has ended, so print mode is tested as
  // well; without it the layers page is shown.
  const bool showLayout = printMode && _map.panelLayout().tab == LayerPanelTab::layout;
  _bodyStack->setCurrentIndex(showLayout ? 1 : 0);
  if (showLayout) {
    _layoutItems->setItems(_map.print()._printLayoutScreenItems(),
                           _map.print()._selectedDecorationId);
  }
  refreshLayerRows();
  refreshBaseMaps();
  // Must follow refreshBaseMaps, because the height is taken from the rows that were just built.
  layoutBaseMapGroup();
}

// Pairs each entry with its position in the map's list at this moment. The index is valid for this
// snapshot and goes stale once the list is reordered.
QList<IndexedLRef> LayerPanel::rows() const {
  QList<IndexedLRef> out;
  for (int i = 0; i < _map.layers().size(); ++i) out.append({i, _map.layers()[i]});
  return out;
}

// Joins what the rows display into one string and rebuilds the list when it differs from the last.
// Something new that a row draws has to be added to the signature, or the row will keep showing
// the old value.
void LayerPanel::refreshLayerRows() {
  const bool interactive = !editing();
  const QList<IndexedLRef> now = rows();
  QStringList parts{interactive ? QStringLiteral("i") : QStringLiteral("-")};
  for (const auto& r : now) {
    const LRef& e = *r.item;
    const bool active = r.item == _map.layers().active() || isEditedEntry(_map, e);
    // The object's address is included so that an entry replaced by another with the same id and
    // texts still causes a rebuild, since rows hold on to the entry they were built for.
    parts << QString::number(quintptr(r.item.get())) << e.id() << e.name()
          << _layerPanelStatusLabel(_map, e, active) << _layerPanelMeta(_map, e)
          << QString::number(_layerPanelTone(e).rgba()) << QString::number(active)
          << QString::number(_map.layers().selectedIds().contains(e.id()))
          << QString::number(e.visible());
  }
  // A control character separates the fields, so that neighbouring texts such as "ab", "c" and
  // "a", "bc" do not join into the same signature.
  const QString sig = parts.join(QChar(0x1F));
  if (sig == _rowsSignature) return;
  if (_layerList->isDragging()) {
    // Rebuilding would end the drag; try again once it is over.
    QTimer::singleShot(100, this, [this] { requestRefresh(); });
    return;
  }
  // Stored after the drag check on purpose. Had it been set earlier, the postponed refresh would
  // see no difference and the change would not reach the rows.
  _rowsSignature = sig;
  _shownRows = now;
  const bool empty = now.isEmpty();
  _layerList->setVisible(!empty);
  _empty->setVisible(empty);
  // _shownRows is replaced before this, so that buildLayerRow finds the new entries under the new
  // indexes.
  _layerList->setItemCount(int(now.size()));
}

// Item builder of the layer list. An index outside the current snapshot gives a null widget. The
// tests for active and interactive mirror those in refreshLayerRows and have to change together
// with them.
QWidget* LayerPanel::buildLayerRow(int index) {
  if (index < 0 || index >= _shownRows.size()) return nullptr;
  const IndexedLRef& r = _shownRows[index];
  LayerPanelRow::Look look;
  look.interactive = !editing();
  look.active = r.item == _map.layers().active() || isEditedEntry(_map, *r.item);
  look.selected = _map.layers().selectedIds().contains(r.item->id());
  return new LayerPanelRow(*this, r, look, _layerList->widget());
}

// Works like refreshLayerRows, with its own signature and the same wait while a drag is running.
void LayerPanel::refreshBaseMaps() {
  const bool edit = editing();
  const auto active = _map.layers().activeSelection();
  QStringList parts{edit ? QStringLiteral("e") : QStringLiteral("-")};
  for (const auto& s : _map.layers().baseMaps()) {
    // A source counts as active when the selection belongs to the online satellite group and
    // carries its id; comparing the id alone could match an entry of another group.
    const bool isActive =
        active && active->group == ActiveSelectionGroup::onlineSatellite && active->id == s->id;
    parts << QString::number(quintptr(s.get())) << s->name << QString::number(s->visible)
          << QString::number(isActive) << QString::number(s->isMbtiles());
  }
  const QString sig = parts.join(QChar(0x1F));
  HeaderIconBtn::Options manage;
  manage.icon = LayerPanelIcons::manage();
  manage.tooltip = QStringLiteral("管理 XYZ 瓦片源");
  if (!edit) manage.onTap = [this] { emit basemapManagerRequested(); };
  // Set before the two early returns, so the button follows the start and end of an edit session
  // even while a drag holds back the rows.
  _manageButton->setOptions(manage);
  if (sig == _baseMapsSignature) return;
  if (_baseMapList->isDragging()) {
    QTimer::singleShot(100, this, [this] { requestRefresh(); });
    return;
  }
  _baseMapsSignature = sig;
  _shownBaseMaps = _map.layers().baseMaps();
  _baseMapList->setItemCount(int(_shownBaseMaps.size()));
}

QWidget* LayerPanel::buildBaseMapRow(int index) {
  if (index < 0 || index >= _shownBaseMaps.size()) return nullptr;
  const auto& s = _shownBaseMaps[index];
  const auto active = _map.layers().activeSelection();
  const bool isActive =
      active && active->group == ActiveSelectionGroup::onlineSatellite && active->id == s->id;
  return new BaseSourcePanelRow(*this, index, s, isActive, editing(), _baseMapList->widget());
}

// Keeps 200 pixels of the body for the other parts and does not go under 140: a body of 600 allows
// 400, one of 300 allows 140. kMinBaseMapListHeight must not exceed 140, because std::clamp
// requires its lower bound to be no greater than the upper one.
double LayerPanel::baseMapListMaxHeight() const {
  return std::max(140.0, double(_body->height()) - 200.0);
}

// The stored height is limited on reading and left as it is. A wish for 350 gives 250 in a body of
// 450 and comes back to 350 once the body has grown to 700.
double LayerPanel::baseMapListHeight() const {
  return std::clamp(_map.panelLayout().baseMapGroupHeight, kMinBaseMapListHeight,
                    baseMapListMaxHeight());
}

void LayerPanel::layoutBaseMapGroup() {
  // The list is as tall as its rows, up to the wanted height; beyond that it scrolls.
  const double wanted = baseMapListHeight();
  // Lets the inner widget settle to its current rows before its size hint is read.
  _baseMapList->widget()->adjustSize();
  const int content = _baseMapList->widget()->sizeHint().height();
  // With a wanted height of 180 and rows that need 96, the list becomes 96 high and leaves no
  // empty space.
  const int h = int(std::lround(std::min<double>(wanted, content)));
  // Skipping an unchanged height avoids needless layout rounds, as this also runs on body resizes.
  // The maximum is compared too, since the list may happen to have the right height without being
  // fixed to it.
  if (_baseMapList->height() != h || _baseMapList->maximumHeight() != h)
    _baseMapList->setFixedHeight(h);
}

// Positions the frames by hand, as the panel itself has no layout. Both get the full area because
// one of them is hidden at a time.
void LayerPanel::layoutFrames() {
  const QRect r = rect();
  _expanded->setGeometry(r);
  _collapsed->setGeometry(r);
  _scale->setGeometry(0, 0, r.width(), r.height());
  _resizeHandle->setGeometry(r.width() - AppVerticalResizeHandle::kWidth, 0,
                             AppVerticalResizeHandle::kWidth, r.height());
  // The handle overlaps the right edge of the scaled content and has to lie on top to receive the
  // mouse.
  _resizeHandle->raise();
}

void LayerPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutFrames();
}

// Serves two registrations: the one on the body, for its resizes, and the one on the application,
// for wheel events anywhere in the program. The latter is why the wheel branch checks its target
// so closely.
bool LayerPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _body && event->type() == QEvent::Resize) {
    layoutBaseMapGroup();
    // The resize is just observed; returning false lets the body handle it as usual.
    return false;
  }
  if (event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    auto* w = qobject_cast<QWidget*>(watched);
    // Claims the wheel if Control is held, the panel is open and the target lies within the scaled
    // content. Wheel turns over the map or other windows pass through untouched.
    if (w && (wheel->modifiers() & Qt::ControlModifier) && !_map.panelLayout().collapsed &&
        (w == _scale || _scale->isAncestorOf(w))) {
      // The vertical angle is preferred; the pixel delta is the fallback for devices that report
      // no angle.
      const int dy =
          wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->pixelDelta().y();
      // Claimed: nothing below scrolls.
      stepScale(dy > 0);
      wheel->accept();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Actions ---------------------------------------------------------------------------

void LayerPanel::onRowTap(const LRefPtr& entry, Qt::KeyboardModifiers modifiers) {
  if (editing()) return;
  // A second tap within the double-click time makes it a double tap instead.
  const quint64 generation = ++_pendingTapGeneration;
  QPointer<LayerPanel> self(this);
  AppClock::current()->schedule(
      QApplication::doubleClickInterval(), [self, generation, entry, modifiers] {
        // The panel may have been destroyed while the timer ran, so the guarded pointer is tested
        // before the members are read.
        if (!self || self->_pendingTapGeneration != generation) return;
        // An edit session may have begun or the entry may have been removed during the wait. The
        // captured pointer keeps the entry alive, but not in the list.
        if (self->editing() || self->_map.layers().indexOf(entry.get()) < 0) return;
        // The keys held at the click, not at this later moment.
        self->_map._selectItem(entry, modifiers);
      });
}

// Zooms the map to the entry. Vector layers and rasters are handled; a tile entry is left without
// effect.
void LayerPanel::onRowDoubleTap(const LRefPtr& entry) {
  ++_pendingTapGeneration;  // the first tap of the pair does not select
  if (editing()) return;
  if (entry->isVector()) {
    _map._fitLayer(*entry->layer());
  } else if (entry->isRaster()) {
    const auto& b = entry->overlay()->mercBounds;
    // Bounds with fewer than four values are skipped, since they do not describe a rectangle.
    if (b.size() >= 4) _map._fitBounds(b);
  }
}

// Just passes the request on with the entry and the screen position; the panel does not build the
// menu itself.
void LayerPanel::onRowSecondaryTap(const LRefPtr& entry, QPoint globalPos) {
  if (editing()) return;
  emit contextMenuRequested(entry, globalPos);
}

void LayerPanel::onLayerReorder(int oldIndex, int newIndex) {
  if (editing()) return;
  if (oldIndex < 0 || oldIndex >= _map.layers().size()) return;
  // A copy of the shared pointer is taken before the list is changed, so the entry being moved
  // stays valid while positions shift.
  const LRefPtr item = _map.layers()[oldIndex];
  _map.setState([&] { _map.layers().moveEntry(item, newIndex); });
  // The stacking order affects both the drawing and the saved list of recent layers, so both are
  // scheduled after the move.
  _map.render()._scheduleGpu();
  _map._scheduleRecentLayersPersist();
}

void LayerPanel::onBaseMapReorder(int oldIndex, int newIndex) {
  if (editing()) return;
  if (oldIndex < 0 || oldIndex >= _map.layers().baseMaps().size()) return;
  _map.setState([&] { _map.layers().moveBaseMap(oldIndex, newIndex); });
}

// Makes the source the active selection under the same group and id that refreshBaseMaps and
// buildBaseMapRow compare to highlight its row.
void LayerPanel::onBaseSourceTap(const std::shared_ptr<BaseMapSource>& source) {
  if (editing()) return;
  _map._selectNonLayerActive({ActiveSelectionGroup::onlineSatellite, source->id});
}

void LayerPanel::setBaseSourceVisible(const std::shared_ptr<BaseMapSource>& source, bool visible) {
  // A source that is not available cannot be switched on, but it can still be switched off.
  if (visible && !source->available) return;
  _map.setState([&] { source->visible = visible; });
}

// Adds one step of the drag to the stored width and keeps it within the limits. The widget is not
// resized here. The flag marks the width as the user's own choice.
void LayerPanel::dragWidthBy(double dx) {
  _map.setState([&] {
    _map.panelLayout().width = std::clamp(_map.panelLayout().width + dx, kMinWidth, kMaxWidth);
    _map.panelLayout().widthSetByUser = true;
  });
}

// Stores the state together with a flag that the user chose it; refresh() then swaps the two
// frames.
void LayerPanel::setCollapsed(bool collapsed) {
  _map.setState([&] {
    _map.panelLayout().collapsed = collapsed;
    _map.panelLayout().collapseSetByUser = true;
  });
}

void LayerPanel::stepScale(bool up) {
  const double current = appUiPreferences().layerPanelScale();
  // The two factors are reciprocals, so a step up followed by a step down leads back: 1.0 becomes
  // 1.1 and then 1.0 again, apart from rounding and limits in the setter.
  setAppLayerPanelScale(current * (up ? 1.1 : 0.9090909090909091));
}

// Picking layers in print mode leaves that mode instead of storing the tab, while picking layout
// is refused during an edit session.
void LayerPanel::chooseTab(int tab) {
  const auto choice = tab == 1 ? LayerPanelTab::layout : LayerPanelTab::layers;
  if (choice == LayerPanelTab::layout && editing()) return;
  if (choice == LayerPanelTab::layers && _map.print()._printLayoutMode) {
    _map.print()._exitPrintLayoutMode();
    return;
  }
  _map.setState([&] { _map.panelLayout().tab = choice; });
}

// ---- Lookups ---------------------------------------------------------------------------

HeaderIconBtn* LayerPanel::headerButton(const QString& key) const {
  return findChild<HeaderIconBtn*>(key);
}

// Searches the widgets currently in the list, so an entry added since the last rebuild is not
// found yet. The cast also skips positions that hold no widget of this type.
LayerPanelRow* LayerPanel::rowFor(const QString& id) const {
  for (int i = 0; i < _layerList->itemCount(); ++i) {
    if (auto* r = qobject_cast<LayerPanelRow*>(_layerList->row(i)); r && r->entry()->id() == id)
      return r;
  }
  return nullptr;
}

// Looks up by name, not by id; if two sources share a name, the first row is returned.
BaseSourcePanelRow* LayerPanel::baseRowFor(const QString& name) const {
  for (int i = 0; i < _baseMapList->itemCount(); ++i) {
    if (auto* r = qobject_cast<BaseSourcePanelRow*>(_baseMapList->row(i));
        r && r->source()->name == name)
      return r;
  }
  return nullptr;
}

}  // namespace terrakit
