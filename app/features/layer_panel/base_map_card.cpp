/*
 * Shows a floating card with one row per built-in base map and turns ticks and drags on it into
 * calls on the map's panels part. The map's changed signal reaches the portal, which decides
 * whether to show itself, lets the card rebuild or update its rows and then positions it by the
 * shell's anchor. Input goes the other way: the card asks the panels part to change visibility or
 * order and writes nothing to the base maps itself. The card has to be refreshed before it is
 * placed, because the placement uses its height.
 */
#include "features/layer_panel/base_map_card.h"

#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "features/basemaps/base_map_source.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace terrakit {

namespace {

AppIconDescription pictureIcon() {
  return {appSvgElement("rect",
                        {{"x", "3"}, {"y", "5"}, {"width", "18"}, {"height", "14"}, {"rx", "2"}}),
          appSvgElement("circle", {{"cx", "9"}, {"cy", "10"}, {"r", "1.5"}}),
          appSvgPath("M21 16l-5-5-9 8")};
}
AppIconDescription gripIcon() { return {appSvgPath("M8 7h8M8 12h8M8 17h8")}; }

// Only the shared flag is written here and no widget is hidden; the portal goes away in its own
// refresh(), which looks at the panels part. Without a flag the call does nothing.
void closeCard(MapViewState& map) {
  if (map.params().showBaseMapCard) map.params().showBaseMapCard->setValue(false);
}

}  // namespace

// ---- The card ----------------------------------------------------------------------------

BaseMapCard::BaseMapCard(MapViewState& map, QWidget* parent) : QWidget(parent), _map(map) {
  setObjectName(QStringLiteral("baseMapCard"));
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 6, 0, 6);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 4, 6, 6);
  header->setSpacing(8);
  header->addWidget(new AppIcon(pictureIcon(), 16, std::nullopt, kAppIconStrokeWidth, this));
  auto* title = new QLabel(QStringLiteral("内置影像底图"), this);
  setAppTextStyle(title, AppTextStyle::titleSmall);
  header->addWidget(title, 1);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("baseMapCardClose"));
  setAppButtonKind(close, AppButtonKind::icon);
  close->setIcon(appQIcon(AppIcons::close(), 14, QColor(0x66, 0x70, 0x85)));
  close->setToolTip(QStringLiteral("关闭"));
  connect(close, &QToolButton::clicked, this, [this] { closeCard(_map); });
  header->addWidget(close);
  column->addLayout(header);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);

  _scroll = new QScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  // The scroll area resizes the list body to its viewport, so the rows take the full card width
  // without a width of their own.
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _listBody = new QWidget(_scroll);
  _list = new QVBoxLayout(_listBody);
  _list->setContentsMargins(0, 4, 0, 4);
  _list->setSpacing(0);
  _scroll->setWidget(_listBody);
  column->addWidget(_scroll);
}

// Gives null for a row out of range. The lookup by type is unambiguous because each row holds a
// single check box.
QCheckBox* BaseMapCard::checkBoxAt(int row) const {
  return row >= 0 && row < _rows.size() ? _rows[row]->findChild<QCheckBox*>() : nullptr;
}

QWidget* BaseMapCard::gripAt(int row) const {
  return row >= 0 && row < _rows.size()
             ? _rows[row]->findChild<QWidget*>(QStringLiteral("baseMapGrip"))
             : nullptr;
}

// Compares a signature of ids and names with the last one and rebuilds the rows only when it
// differs. Visibility is not part of the signature, so a changed tick goes through the cheap loop
// further down and leaves the row widgets, and a drag in progress, alone.
void BaseMapCard::refresh() {
  const auto& list = _map.layers().baseMaps();
  QStringList signature;
  // The line break keeps id and name apart: "a" with "bc" and "ab" with "c" would otherwise give
  // the same entry.
  for (const auto& s : list) signature << s->id + QLatin1Char('\n') + s->name;
  if (signature != _signature) {
    _signature = signature;
    // Deletion waits for the event loop, so a rebuild that starts inside a row's own signal or
    // event does not destroy the widget that is still handling it.
    for (QWidget* row : std::as_const(_rows)) row->deleteLater();
    _rows.clear();
    for (int i = 0; i < list.size(); ++i) {
      auto* row = new QWidget(_listBody);
      row->setObjectName(QStringLiteral("base_") + list[i]->name);
      row->setFixedHeight(36);
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(8, 0, 6, 0);
      h->setSpacing(6);
      auto* tick = new QCheckBox(row);
      // The handler keeps the id and looks up the index when the tick changes, since an index
      // stored now could point at another base map after the list changes.
      const QString id = list[i]->id;
      connect(tick, &QCheckBox::toggled, this, [this, id](bool on) {
        const auto& l = _map.layers().baseMaps();
        for (int k = 0; k < l.size(); ++k) {
          if (l[k]->id == id) _map.panels()._setBaseMapVisible(k, on);
        }
      });
      h->addWidget(tick);
      auto* name = new QLabel(row);
      // Names are data, so markup in one must show as typed and not be rendered as rich text.
      name->setTextFormat(Qt::PlainText);
      name->setText(name->fontMetrics().elidedText(list[i]->name, Qt::ElideRight, 150));
      name->setToolTip(list[i]->name);
      h->addWidget(name, 1);
      auto* grip = new AppIcon(gripIcon(), 16, std::nullopt, kAppIconStrokeWidth, row);
      grip->setObjectName(QStringLiteral("baseMapGrip"));
      grip->setCursor(Qt::OpenHandCursor);
      // The icon has no drag handling of its own; its mouse events go to eventFilter() of the
      // card.
      grip->installEventFilter(this);
      h->addWidget(grip);
      _list->addWidget(row);
      _rows << row;
    }
  }
  for (int i = 0; i < _rows.size() && i < list.size(); ++i) {
    QCheckBox* tick = checkBoxAt(i);
    // Without the blocker, setChecked() would emit toggled and send the state just read back to
    // the panels part as if the user had clicked.
    const QSignalBlocker block(tick);
    tick->setChecked(list[i]->visible);
  }
  // 36 is the fixed row height and 8 the list's top and bottom margins of 4. Five rows give 188;
  // nine would need 332, so the height stops at 300 and the list scrolls.
  const int listHeight = std::min(kMaxListHeight, int(_rows.size()) * 36 + 8);
  _scroll->setFixedHeight(listHeight);
  adjustSize();
}

// Counts the rows whose centre lies at or above the position. With rows at 4 to 39 and 40 to 75
// the centres are 21 and 57, so 10 gives gap 0, 30 gives gap 1 and 60 gives gap 2, the end of the
// list.
int BaseMapCard::dropGapAt(int contentY) const {
  for (int i = 0; i < _rows.size(); ++i) {
    if (contentY < _rows[i]->geometry().center().y()) return i;
  }
  return int(_rows.size());
}

bool BaseMapCard::eventFilter(QObject* watched, QEvent* event) {
  auto* grip = qobject_cast<QWidget*>(watched);
  if (grip && grip->objectName() == QStringLiteral("baseMapGrip")) {
    if (event->type() == QEvent::MouseButtonPress) {
      // The grip's parent is its row widget, so its place in _rows is the row number. From here
      // until the release _dragFrom is not negative, which marks a drag.
      _dragFrom = int(_rows.indexOf(grip->parentWidget()));
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease && _dragFrom >= 0) {
      auto* m = static_cast<QMouseEvent*>(event);
      // Mapping to the list body, not to the viewport, takes the scroll offset into account. The
      // release comes to the grip that took the press even when the pointer is over another row.
      const int y = grip->mapTo(_listBody, m->position().toPoint()).y();
      const int from = _dragFrom;
      // Cleared before the reorder call, which may lead back into refresh() and replace the rows.
      _dragFrom = -1;
      // The gap is counted with the dragged row still in place: moving the first of three rows to
      // the end passes 0 and 3.
      _map.panels()._reorderBaseMaps(from, dropGapAt(y));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void BaseMapCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  QPainterPath path;
  // The half-pixel inset puts the one-pixel border on pixel centres, so its straight edges stay
  // sharp under antialiasing.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(path, theme.surface);
  p.setPen(theme.border);
  p.drawPath(path);
}

// ---- The portal --------------------------------------------------------------------------

BaseMapPortal::BaseMapPortal(MapViewState& map) : QWidget(map.host()), _map(map) {
  setObjectName(QStringLiteral("baseMapPortal"));
  setAttribute(Qt::WA_NoSystemBackground);
  _card = new BaseMapCard(map, this);
  hide();
}

void BaseMapPortal::refresh() {
  if (!_map.mounted() || !_map.panels()._baseMapCardShown || !_map.host()) {
    hide();
    return;
  }
  // The card floats over the whole window the map view sits in.
  QWidget* window = _map.host()->window();
  // Done only on a real change of window, because setParent() hides the widget; the show() below
  // brings it back.
  if (parentWidget() != window) setParent(window);
  setGeometry(window->rect());
  _card->refresh();
  place();
  show();
  raise();
}

void BaseMapPortal::place() {
  // The card's lower right corner sits 8 above the upper right corner of the shell's anchor.
  QWidget* anchor =
      _map.params().baseMapCardLink ? _map.params().baseMapCardLink->anchor.data() : nullptr;
  // mapTo() needs an ancestor of the anchor, so an anchor in another window cannot be used to
  // place the card.
  if (!anchor || !anchor->isVisible() || anchor->window() != window()) {
    _card->hide();
    return;
  }
  // QRect's right edge is its last pixel, hence the + 1. An anchor at x 500 with width 40 has its
  // right at 539, so a 240 wide card starts at 300 and ends on the same pixel column. With the
  // anchor's top at 700 and a height of 200 the card starts at 492 and leaves 8 pixels free.
  const QPoint topRight = anchor->mapTo(window(), anchor->rect().topRight());
  _card->move(topRight.x() + 1 - _card->width(), topRight.y() - 8 - _card->height());
  _card->show();
}

void BaseMapPortal::mousePressEvent(QMouseEvent* event) {
  // The area around the card: a tap closes it.
  event->accept();
  closeCard(_map);
}

BaseMapPortal* attachBaseMapPortal(MapViewState& map) {
  auto* portal = new BaseMapPortal(map);
  // The portal is the context object of both connections, so if its window deletes it first they
  // vanish with it and it is not deleted twice.
  QObject::connect(&map, &MapViewState::changed, portal, [portal] { portal->refresh(); });
  // It may live in the shell's window: it goes with the state it shows.
  QObject::connect(&map, &QObject::destroyed, portal, [portal] { delete portal; });
  return portal;
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("base_map_card", {{"pictureIcon", &pictureIcon},
                                                             {"gripIcon", &gripIcon}});
}  // namespace

}  // namespace terrakit
