/*
 * Builds the side panel that lists the layout's items, one row per item id, under a header with
 * page, export and legend commands. The panel holds no layout data of its own: clicks go out
 * through the callbacks in PrintLayoutItemPanelActions, and the owner passes the resulting items
 * back through setItems(). That call sorts them, reuses the rows whose ids it already knows and
 * refreshes each with setItem(). Since a callback may lead to setItems() while a row's click is
 * still being handled, dropped rows are hidden at once and deleted later.
 */
#include "features/layout/print_layout_item_panel.h"

#include "core/widgets/layer_panel_controls.h"
#include "features/layout/map_decoration_overlay.h"
#include "features/layout/print_layout_icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace terrakit {

QString printLayoutItemTypeLabel(MapDecorationType type) {
  switch (type) {
    case MapDecorationType::mapFrame:
      return QStringLiteral("地图框");
    case MapDecorationType::title:
      return QStringLiteral("图名");
    case MapDecorationType::legend:
      return QStringLiteral("图例");
    case MapDecorationType::scaleBar:
      return QStringLiteral("比例尺");
    case MapDecorationType::northArrow:
      return QStringLiteral("指北针");
    case MapDecorationType::neatline:
      return QStringLiteral("图廓");
    case MapDecorationType::grid:
      return QStringLiteral("坐标格网");
    case MapDecorationType::remark:
      return QStringLiteral("备注");
    case MapDecorationType::metadata:
      return QStringLiteral("图签");
  }
  // A type outside the cases gets an empty label.
  return {};
}

namespace {

const QColor kIconColor(0x47, 0x55, 0x69);

// One line of text cut with an ellipsis at whatever width the row leaves it.
class ElidedLabel : public QLabel {
public:
  using QLabel::QLabel;

protected:
  // Replaces QLabel's own painting, which would clip a long line without an ellipsis. The cut is
  // worked out at each paint from the current width, so text() keeps the full string and a wider
  // row shows more of it.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(text(), Qt::ElideRight, width()));
  }
};

// Ties a per-item callback to one id. An empty callback gives an empty function rather than a
// wrapper around nothing, which is what lets _PanelIconButton::set() disable the button. Callback
// and id are captured by value, so the result does not depend on the arguments' lifetime.
std::function<void()> bound(const std::function<void(const QString&)>& fn, const QString& id) {
  if (!fn) return {};
  return [fn, id] { fn(id); };
}

}  // namespace

// ---- _PanelIconButton ---------------------------------------------------------------------------

_PanelIconButton::_PanelIconButton(const QString& objectName, QWidget* parent)
    : QWidget(parent), _button(new QToolButton(this)) {
  _button->setObjectName(objectName);
  _button->setAutoRaise(true);
  _button->setFixedSize(28, 28);
  _button->setIconSize(QSize(16, 16));
  _button->setCursor(Qt::PointingHandCursor);
  setFixedSize(28, 28);
  // Connected once; the handler looks up _action at the click, so set() can swap the command
  // without reconnecting.
  connect(_button, &QToolButton::clicked, this, [this] {
    // The command may replace this row's item: run a copy.
    const std::function<void()> action = _action;
    if (action) action();
  });
}

void _PanelIconButton::set(const QString& tooltip, const AppIconDescription& icon,
                           std::function<void()> action) {
  _button->setToolTip(tooltip);
  _button->setIcon(appQIcon(icon, 16, kIconColor));
  _action = std::move(action);
  // Tests the member, because `action` has just been moved from.
  _button->setEnabled(bool(_action));
}

// ---- _LayoutItemTile ----------------------------------------------------------------------------

_LayoutItemTile::_LayoutItemTile(const PrintLayoutItemPanelActions& actions, const QString& id,
                                 QWidget* parent)
    : QWidget(parent), _actions(actions), _id(id) {
  // The id is fixed for the row's life and is part of its object names and bound commands, so a
  // row can be refreshed but not handed to another item.
  setObjectName(QStringLiteral("layout_item_") + id);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 2, 4, 2);
  row->setSpacing(0);
  // A placeholder picture: setItem() puts in the one for the item's type.
  _icon = new AppIcon(PrintLayoutIcons::itemType(MapDecorationType::mapFrame), 16, kIconColor);
  row->addWidget(_icon);
  row->addSpacing(8);
  _label = new ElidedLabel(this);
  _label->setObjectName(QStringLiteral("layout_item_label"));
  _label->setMinimumWidth(10);
  // Ignored drops the text's width from the layout's reckoning, and the stretch of 1 gives the
  // label whatever the icon and buttons leave. A long label is therefore elided instead of
  // widening the row.
  _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(_label, 1);
  _visible = new _PanelIconButton(QStringLiteral("layout_visible_") + id, this);
  _lock = new _PanelIconButton(QStringLiteral("layout_lock_") + id, this);
  _front = new _PanelIconButton(QStringLiteral("layout_front_") + id, this);
  _back = new _PanelIconButton(QStringLiteral("layout_back_") + id, this);
  _delete = new _PanelIconButton(QStringLiteral("layout_delete_") + id, this);
  for (_PanelIconButton* b : {_visible, _lock, _front, _back, _delete}) row->addWidget(b);
  // These three commands depend on the id alone and are set once. The visibility and lock buttons
  // change with the item's state, so they have no icon or command until setItem() runs.
  _front->set(QStringLiteral("置顶"), PrintLayoutIcons::chevronUp(),
              bound(_actions.bringToFront, id));
  _back->set(QStringLiteral("置底"), PrintLayoutIcons::chevronDown(),
             bound(_actions.sendToBack, id));
  _delete->set(QStringLiteral("删除"), PrintLayoutIcons::bin(), bound(_actions.remove, id));
  setMinimumHeight(34);
}

// Refreshes everything that depends on the item's state. `item` must be the one with this row's
// id: the id is not compared, and the commands keep using _id.
void _LayoutItemTile::setItem(const MapDecorationItem& item, bool selected) {
  _selected = selected;
  _icon->setIcon(PrintLayoutIcons::itemType(item.type));
  const QString label = printLayoutItemTypeLabel(item.type);
  QFont font = _label->font();
  font.setPixelSize(13);
  font.setWeight(selected ? QFont::ExtraBold : QFont::DemiBold);
  _label->setFont(font);
  _label->setText(label);
  // The tooltip names what a click will do, while the icon shows the present state: a visible item
  // has the open eye with the tooltip "隐藏". The lock button below follows the same rule.
  _visible->set(item.visible ? QStringLiteral("隐藏") : QStringLiteral("显示"),
                item.visible ? LayerPanelIcons::eye() : LayerPanelIcons::eyeOff(),
                bound(_actions.toggleVisible, _id));
  _lock->set(item.locked ? QStringLiteral("解锁") : QStringLiteral("锁定"),
             item.locked ? PrintLayoutIcons::lock() : PrintLayoutIcons::unlock(),
             bound(_actions.toggleLock, _id));
  // paintEvent() reads _selected, so the row's background has to be redrawn too.
  update();
}

// Paints only the selection, a tint of the accent colour at 10 % opacity; the icon, label and
// buttons are child widgets drawn on top of it.
void _LayoutItemTile::paintEvent(QPaintEvent*) {
  if (!_selected) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = QColor::fromRgba(kPrintLayoutAccentColor);
  fill.setAlphaF(0.10f);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()), 8, 8);
}

// An enabled button in the row takes its own left press, so using one does not also select the
// item.
void _LayoutItemTile::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (_actions.select) _actions.select(_id);
}

// ---- PrintLayoutItemPanel -----------------------------------------------------------------------

PrintLayoutItemPanel::PrintLayoutItemPanel(PrintLayoutItemPanelActions actions, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)) {
  setObjectName(QStringLiteral("print_layout_item_panel"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 6, 10, 6);
  column->setSpacing(6);

  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  header->addWidget(
      new AppIcon(LayerPanelIcons::picture(), 18, QColor::fromRgba(kPrintLayoutAccentColor)));
  auto* title = new QLabel(QStringLiteral("布局"), this);
  QFont titleFont = title->font();
  titleFont.setPixelSize(15);
  titleFont.setWeight(QFont::ExtraBold);
  title->setFont(titleFont);
  header->addWidget(title, 1);
  // Copies the callback into the click handler, so a later change to _actions would not reach
  // these buttons. Unlike the row buttons they stay enabled without a callback, and a click then
  // does nothing.
  const auto run = [](const std::function<void()>& fn) {
    return [fn] {
      if (fn) fn();
    };
  };
  auto* page = new QPushButton(QStringLiteral("页面"), this);
  page->setObjectName(QStringLiteral("layout_panel_page"));
  page->setFlat(true);
  connect(page, &QPushButton::clicked, this, run(_actions.pageSettings));
  header->addWidget(page);
  auto* exportButton = new QPushButton(QStringLiteral("导出"), this);
  exportButton->setObjectName(QStringLiteral("layout_panel_export"));
  exportButton->setStyleSheet(QStringLiteral(
      "QPushButton { background: #0B61F4; color: white; border-radius: 6px; padding: 4px 10px; "
      "font-weight: 700; }"));
  connect(exportButton, &QPushButton::clicked, this, run(_actions.exportPage));
  header->addWidget(exportButton);
  column->addLayout(header);

  auto* regenerate = new QPushButton(QStringLiteral("重新生成图例"), this);
  regenerate->setObjectName(QStringLiteral("layout_panel_regenerate_legend"));
  regenerate->setIcon(appQIcon(PrintLayoutIcons::sync(), 16, kIconColor));
  regenerate->setStyleSheet(QStringLiteral(
      "QPushButton { border: 1px solid #B9D3FF; border-radius: 6px; padding: 5px 10px; }"));
  connect(regenerate, &QPushButton::clicked, this, run(_actions.regenerateLegend));
  column->addWidget(regenerate);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: #E2E8F0;"));
  column->addWidget(divider);

  auto* scroll = new QScrollArea(this);
  // Makes the list follow the scroll area's width, which the eliding labels rely on.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* listHost = new QWidget(scroll);
  _list = new QVBoxLayout(listHost);
  _list->setContentsMargins(0, 0, 0, 0);
  _list->setSpacing(2);
  // The stretch stays last and keeps the rows packed at the top; setItems() inserts in front of
  // it.
  _list->addStretch(1);
  scroll->setWidget(listHost);
  column->addWidget(scroll, 1);
  _scroll = scroll;
  _empty = new QLabel(QStringLiteral("暂无布局项"), this);
  _empty->setObjectName(QStringLiteral("layout_items_empty"));
  _empty->setAlignment(Qt::AlignCenter);
  column->addWidget(_empty, 1);
  // The empty notice and the scroll area share the same place in the column; setItems() shows
  // exactly one of them.
  _empty->hide();
}

void PrintLayoutItemPanel::setItems(const QList<MapDecorationItem>& items,
                                    const std::optional<QString>& selectedId) {
  // Rows run from the lowest zIndex at the top to the highest at the bottom. The sort is stable,
  // so equal values keep their given order: A(3), B(1), C(1) are listed as B, C, A.
  QList<MapDecorationItem> sorted = items;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.zIndex < b.zIndex; });
  QHash<QString, _LayoutItemTile*> kept;
  QStringList order;
  QWidget* listHost = _list->parentWidget();
  for (const MapDecorationItem& item : std::as_const(sorted)) {
    // Of items sharing an id only the first in sorted order gets a row. A second pass would find
    // its tile already taken, build another and overwrite the first in `kept`, leaving that one in
    // the list untracked.
    if (kept.contains(item.id)) continue;
    // take() gives null for an unknown id and removes a known one, so what is left in _tiles after
    // the loop is exactly the rows whose items are gone.
    _LayoutItemTile* tile = _tiles.take(item.id);
    if (!tile) tile = new _LayoutItemTile(_actions, item.id, listHost);
    tile->setItem(item, selectedId && *selectedId == item.id);
    // Slots below order.size() are already final, and old rows and the stretch lie after them.
    // With rows A, B and the new order B, A, B moves to slot 0, then A to slot 1.
    _list->removeWidget(tile);
    _list->insertWidget(int(order.size()), tile);
    tile->show();
    kept.insert(item.id, tile);
    order << item.id;
  }
  // A row may be running the command that removed its item: it goes later.
  for (_LayoutItemTile* gone : std::as_const(_tiles)) {
    _list->removeWidget(gone);
    gone->hide();
    gone->deleteLater();
  }
  _tiles = std::move(kept);
  _order = order;
  const bool empty = _tiles.isEmpty();
  _scroll->setVisible(!empty);
  _empty->setVisible(empty);
}

}  // namespace terrakit
