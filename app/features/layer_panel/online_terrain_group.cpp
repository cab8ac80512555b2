/*
 * Lays out the online terrain group as a header above a scrolling list and rebuilds the rows when
 * the state they show has changed. Signals from the map state and the terrain store both lead to
 * refresh(), which condenses that state into a signature and leaves the widgets alone while it
 * stays equal. The rows are throwaway: their handlers call into the map or its 3D terrain part,
 * and their look changes only with the next rebuild. An open edit session blocks adding,
 * selecting, editing, deleting and switching, checked at the moment of the tap.
 */
#include "features/layer_panel/online_terrain_group.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "core/widgets/layer_panel_controls.h"
#include "features/editing/edit_session.h"
#include "features/layer_panel/layer_panel.h"
#include "features/map/map_view_state.h"
#include "features/terrain/online_terrain_store.h"
#include "screen/editing/map_edit_part.h"
#include "screen/terrain/map_terrain_3d_part.h"

namespace terrakit {

namespace {

AppIconDescription plusIcon() {
  return appStrokedIcon({appSvgPath("M12 5v14"), appSvgPath("M5 12h14")});
}
AppIconDescription globeIcon() {
  return appStrokedIcon({appSvgElement("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "9"}}),
                         appSvgPath("M3 12h18"), appSvgPath("M12 3c3 3 3 15 0 18"),
                         appSvgPath("M12 3c-3 3-3 15 0 18")});
}
AppIconDescription circledMarkerIcon() {
  return appStrokedIcon({appSvgElement("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "9"}}),
                         appSvgElement("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "3"}})});
}
AppIconDescription editIcon() { return appStrokedIcon({appSvgPath("M4 20h4L19 9l-4-4L4 16z")}); }
AppIconDescription trashIcon() {
  return appStrokedIcon(
      {appSvgPath("M4 7h16"), appSvgPath("M9 7V4h6v3"), appSvgPath("M6 7l1 13h10l1-13")});
}

// The names are plain strings beside the function pointers, so a renamed or added icon function
// has to be entered here by hand.
const AppIconRegistration kRegisteredIcons("online_terrain_group",
                                           {{"plusIcon", &plusIcon},
                                            {"globeIcon", &globeIcon},
                                            {"circledMarkerIcon", &circledMarkerIcon},
                                            {"editIcon", &editIcon},
                                            {"trashIcon", &trashIcon}});

// The title and subtitle area: a tap selects the service.
class TapArea : public QWidget {
public:
  // An empty callback is allowed; the release handler tests for it before calling.
  TapArea(std::function<void()> onTap, QWidget* parent) : QWidget(parent), _onTap(onTap) {
    setCursor(Qt::PointingHandCursor);
  }

protected:
  // Acts on release and not on press, and only while the pointer is still inside, so dragging off
  // the area before letting go cancels the tap.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap)
      _onTap();
  }

private:
  std::function<void()> _onTap;
};

}  // namespace

OnlineTerrainGroup::OnlineTerrainGroup(MapViewState& map, QWidget* parent)
    : QWidget(parent), _map(map) {
  setObjectName(QStringLiteral("online_terrain_group"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 4, 0, 4);
  col->setSpacing(2);
  HeaderIconBtn::Options add;
  add.icon = plusIcon();
  add.tooltip = QStringLiteral("添加在线地形服务");
  add.onTap = [this] {
    // The session is tested when the button is tapped, not when it is built, so the button needs
    // no rebuild to become inert. The call's result is dropped on purpose.
    if (!_map.edit().hasSession()) (void)_map.terrain3D()._addOnlineTerrainSource();
  };
  auto* addButton = new HeaderIconBtn(add, this);
  addButton->setObjectName(QStringLiteral("online_terrain_add"));
  col->addWidget(LayerPanel::buildLayerGroupLabel(QStringLiteral("在线地形"), addButton, this));
  // Created without a parent because setWidget() below hands it to the scroll area, which then
  // owns it.
  _list = new QWidget;
  _list->setObjectName(QStringLiteral("online_terrain_list"));
  auto* rows = new QVBoxLayout(_list);
  rows->setContentsMargins(6, 2, 6, 2);
  rows->setSpacing(2);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("online_terrain_scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the list follow the width of the viewport; with the horizontal bar switched off, an
  // overly wide row would otherwise be cut with no way to scroll to it.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(_list);
  col->addWidget(scroll);
  // Both sources are needed: selection and edit session come from the map state, the services
  // themselves from the store. When one action fires both signals, the second refresh normally
  // ends at the signature comparison.
  connect(&map, &MapViewState::changed, this, &OnlineTerrainGroup::refresh);
  connect(&map.terrain3D()._onlineTerrainStore, &NotifierBase::changed, this,
          &OnlineTerrainGroup::refresh);
  // Builds the first rows without waiting for a signal. The stored signature starts empty while a
  // computed one holds at least "-" or "e", so this call cannot be skipped as unchanged.
  refresh();
}

// No service gives 4, raised to 56; one gives 58, two give 112; three would give 166 and are held
// at 136, from where the list scrolls.
int OnlineTerrainGroup::listHeight(int services) { return std::clamp(54 * services + 4, 56, 136); }

QString OnlineTerrainGroup::_statusText(const MapViewState& map,
                                        const OnlineTerrainSource& source) {
  const MapTerrain3DPart& t = map.terrain3D();
  // The order of the tests sets the priority: a failed service reads 不可用 even when it is hidden,
  // and a hidden one never reads as loading.
  if (t._failedOnlineTerrainIds.contains(source.id)) return QStringLiteral("不可用");
  if (!source.visible) return QStringLiteral("隐藏");
  // While an opening runs, the visible service whose id equals the current elevation id reads 开启
  // and the other visible ones read 加载中.
  if (t._onlineTerrainOpening) {
    return t._onlineTerrainElevationId == source.id ? QStringLiteral("开启")
                                                    : QStringLiteral("加载中");
  }
  return QStringLiteral("开启");
}

// Compares before it builds, so frequent change signals cost one string and do not replace widgets
// under the pointer. Whatever a row displays has to go into the signature too, or a change of it
// alone would leave the old row standing.
void OnlineTerrainGroup::refresh() {
  const auto& sources = _map.terrain3D()._onlineTerrainStore.value().sources();
  const auto active = _map.layers().activeSelection();
  QStringList parts{_map.edit().hasSession() ? QStringLiteral("e") : QStringLiteral("-")};
  for (const auto& s : sources) {
    const bool selected =
        active && active->group == ActiveSelectionGroup::onlineTerrain && active->id == s.id;
    parts << s.id << s.name << _statusText(_map, s) << QString::number(s.visible)
          << QString::number(selected) << QString::number(s.editable)
          << QString::number(s.removable) << QString::number(s.builtin);
  }
  // A control character as separator keeps neighbouring fields apart: "a" with "bc" and "ab" with
  // "c" give different signatures.
  const QString sig = parts.join(QChar(0x1F));
  if (sig == _signature) return;
  _signature = sig;
  auto* rows = static_cast<QVBoxLayout*>(_list->layout());
  // The layout hands over each item it releases, so the item is deleted here. The widgets wait for
  // deleteLater() because a refresh can be set off from inside a handler of one of these rows. The
  // stretch is an item without a widget, hence the null test.
  while (QLayoutItem* item = rows->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  for (const auto& s : sources) rows->addWidget(_buildOnlineTerrainPanelItem(s, _list));
  // Takes up the spare height, so that a single row stays at the top and is not spread over the
  // list.
  rows->addStretch(1);
  // Found by object name, so the name must match the one set in the constructor.
  if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("online_terrain_scroll")))
    scroll->setFixedHeight(listHeight(int(sources.size())));
}

// Builds one row from the service as it is now. The handlers capture copies of the service or its
// id, because the reference points into the store's list, which may change before a tap. The map
// is captured by reference and has to outlive the row.
QWidget* OnlineTerrainGroup::_buildOnlineTerrainPanelItem(const OnlineTerrainSource& source,
                                                          QWidget* parent) {
  MapViewState& map = _map;
  const bool on = source.visible;
  const auto active = map.layers().activeSelection();
  const bool selected =
      active && active->group == ActiveSelectionGroup::onlineTerrain && active->id == source.id;
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("online_terrain_row_") + source.id);
  // Makes the plain widget paint the background its style sheet sets.
  row->setAttribute(Qt::WA_StyledBackground);
  const QColor tone = QColor::fromRgba(on ? kOnColor : kOffColor);
  if (on) {
    QColor tint = QColor::fromRgba(kOnColor);
    // Alpha is out of 255: about 18% for the selected row and 8% for another visible one. A hidden
    // service gets no tint, even when selected.
    tint.setAlpha(selected ? 46 : 20);
    // The selector names this row, so the children do not take over the fill. HexArgb keeps the
    // alpha, which the default colour name would drop.
    row->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 8px; }")
                           .arg(row->objectName(), tint.name(QColor::HexArgb)));
  }
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(8, 4, 4, 4);
  h->setSpacing(6);
  h->addWidget(new AppIcon(source.builtin ? circledMarkerIcon() : globeIcon(), 18, tone,
                           kAppIconStrokeWidth, row));

  // Wraps an action so that it looks for an edit session each time it runs; a session begun after
  // the row was built still blocks it.
  const auto guarded = [&map](std::function<void()> fn) {
    return [&map, fn] {
      if (!map.edit().hasSession()) fn();
    };
  };
  auto* text = new TapArea(guarded([&map, id = source.id] {
                             map._selectNonLayerActive({ActiveSelectionGroup::onlineTerrain, id});
                           }),
                           row);
  text->setObjectName(QStringLiteral("online_terrain_text_") + source.id);
  auto* v = new QVBoxLayout(text);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* top = new QHBoxLayout;
  auto* title = new QLabel(text);
  title->setObjectName(QStringLiteral("online_terrain_title"));
  // The name is cut at 140 pixels; the tooltip keeps it whole.
  title->setText(title->fontMetrics().elidedText(source.name, Qt::ElideRight, 140));
  title->setToolTip(source.name);
  title->setStyleSheet(QStringLiteral("font-weight: 700; color: %1;")
                           .arg(on ? QStringLiteral("#1F2937") : QStringLiteral("#98A2B3")));
  top->addWidget(title, 1);
  const QString statusText = _statusText(map, source);
  auto* status = new QLabel(statusText, text);
  status->setObjectName(QStringLiteral("online_terrain_status"));
  // The colour is chosen by comparing the displayed text, so these literals must stay identical to
  // those _statusText() returns. Loading shares the colour of the on state, and anything else
  // falls to grey.
  const bool failed = statusText == QStringLiteral("不可用");
  const bool onState =
      statusText == QStringLiteral("开启") || statusText == QStringLiteral("加载中");
  status->setStyleSheet(QStringLiteral("color: %1;")
                            .arg(QColor::fromRgba(failed    ? kFailedColor
                                                  : onState ? kOnColor
                                                            : kOffColor)
                                     .name()));
  top->addWidget(status);
  v->addLayout(top);
  auto* subtitle =
      new QLabel(source.builtin ? QStringLiteral("内置 Terrain-RGB · 2D 等高线 / 3D 地形")
                                : QStringLiteral("Terrain-RGB · 2D 等高线 / 3D 地形"),
                 text);
  subtitle->setObjectName(QStringLiteral("online_terrain_subtitle"));
  subtitle->setStyleSheet(QStringLiteral("color: #98A2B3; font-size: 11px;"));
  v->addWidget(subtitle);
  h->addWidget(text, 1);

  MapTerrain3DPart& terrain = map.terrain3D();
  if (source.editable) {
    HeaderIconBtn::Options o;
    o.icon = editIcon();
    o.tooltip = QStringLiteral("编辑");
    o.onTap = guarded([&terrain, source] { (void)terrain._editOnlineTerrainSource(source); });
    auto* b = new HeaderIconBtn(o, row);
    b->setObjectName(QStringLiteral("online_terrain_edit"));
    h->addWidget(b);
  }
  if (source.removable) {
    HeaderIconBtn::Options o;
    o.icon = trashIcon();
    o.tooltip = QStringLiteral("删除");
    o.onTap = guarded([&terrain, source] { (void)terrain._removeOnlineTerrainSource(source); });
    auto* b = new HeaderIconBtn(o, row);
    b->setObjectName(QStringLiteral("online_terrain_delete"));
    h->addWidget(b);
  }
  // The handler receives the requested visibility and drops it while an edit session is open; the
  // tone, tooltip and initial position come from the state at build time.
  auto* sw = LayerPanel::layerVisibilitySwitch(
      QStringLiteral("online_terrain_switch_") + source.id,
      [&map, &terrain, source](bool visible) {
        if (!map.edit().hasSession()) terrain._setOnlineTerrainVisible(source, visible);
      },
      tone, on ? QStringLiteral("关闭地形图层") : QStringLiteral("开启地形图层"), on, row);
  h->addWidget(sw);
  return row;
}

QWidget* _buildOnlineTerrainGroup(MapViewState& map, QWidget* parent) {
  return new OnlineTerrainGroup(map, parent);
}

}  // namespace terrakit
