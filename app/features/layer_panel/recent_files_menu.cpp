/*
 * Offers the recently opened files in a popup menu and carries out the choice. showRecentFiles()
 * loads the list from the store, turns it into plain menu entries, builds the menu from them and
 * waits for a choice or a dismissal. Entries and actions are tied together by index, so both steps
 * must work on the same list. The steps run asynchronously, which is why the map and the anchor
 * are checked again after the load, and the returned future completes only after the chosen
 * clearing or reopening has ended.
 */
#include "features/layer_panel/recent_files_menu.h"

#include "core/async/when_finished.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "core/widgets/layer_panel_controls.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/open/map_opening.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace terrakit {

namespace {

// The fixed row width of 360 has to lie between these two limits.
constexpr int kMenuMinWidth = 320;
constexpr int kMenuMaxWidth = 440;
constexpr int kMenuGap = 4;

AppIconDescription kindIcon(RecentLayerKind kind) {
  switch (kind) {
    case RecentLayerKind::raster:
      return LayerPanelIcons::picture();
    case RecentLayerKind::mbtiles:
      return LayerPanelIcons::tile();
    case RecentLayerKind::vector:
      // Vector shares the fallback after the switch, which also catches a value outside the enum.
      // With no default label, a compiler can warn about a kind that is added later.
      break;
  }
  return LayerPanelIcons::layers();
}

AppIconDescription closeCircleIcon() {
  return {appSvgElement("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "8.5"}}),
          appSvgPath("M9 9l6 6"), appSvgPath("M15 9l-6 6")};
}

// An item row of fixed height showing an icon and a text.
QWidget* plainItem(const AppIconDescription& icon, const QString& text, QColor color, int height) {
  // The widget has no parent; the menu action it is given to takes ownership.
  auto* w = new QWidget;
  w->setFixedHeight(height);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(14, 0, 14, 0);
  row->setSpacing(10);
  row->addWidget(new AppIcon(icon, 18, color));
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("text"));
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, color);
  label->setPalette(pal);
  row->addWidget(label, 1);
  return w;
}

}  // namespace

QString recentTwoDigits(int value) {
  // Pads with zeros up to two places and never cuts: 5 becomes "05", 12 stays "12".
  return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString formatRecentFileTime(const QDateTime& time, const QDateTime& now) {
  // Both times are brought to local time before their dates are compared, so a time stored in UTC
  // falls on the day the user saw.
  const QDateTime t = time.toLocalTime();
  const QDateTime n = now.toLocalTime();
  const QString hm =
      recentTwoDigits(t.time().hour()) + QLatin1Char(':') + recentTwoDigits(t.time().minute());
  // The calendar day decides, not the elapsed time: a file opened on 7 March at 23:50 and listed
  // at 00:10 shows "3/7 23:50", although only twenty minutes have passed.
  if (t.date() == n.date()) return hm;
  return QStringLiteral("%1/%2 ").arg(t.date().month()).arg(t.date().day()) + hm;
}

QString recentFileKindLabel(RecentLayerKind kind) {
  switch (kind) {
    case RecentLayerKind::raster:
      return QStringLiteral("影像");
    case RecentLayerKind::mbtiles:
      return QStringLiteral("瓦片");
    case RecentLayerKind::vector:
      break;
  }
  return QStringLiteral("矢量");
}

// Keeps the order it is given and appends a divider and the clear item, so three files give five
// entries. An empty list gives a single disabled placeholder instead, with nothing to clear.
QList<RecentFilesMenuEntry> recentFilesMenuEntries(const QList<RecentFileEntry>& entries) {
  QList<RecentFilesMenuEntry> out;
  if (entries.isEmpty()) {
    RecentFilesMenuEntry empty;
    empty.key = QStringLiteral("recent_files_empty_menu_item");
    empty.enabled = false;
    empty.text = QStringLiteral("暂无最近打开记录");
    out << empty;
    return out;
  }
  for (const RecentFileEntry& e : entries) {
    RecentFilesMenuEntry item;
    // A missing file stays listed but disabled. It still carries a selection value, which a
    // disabled action cannot trigger.
    item.enabled = e.exists;
    item.file = e;
    item.value = RecentFilesMenuSelection{false, e};
    out << item;
  }
  RecentFilesMenuEntry divider;
  divider.divider = true;
  divider.height = 1;
  out << divider;
  RecentFilesMenuEntry clear;
  clear.text = QStringLiteral("清空记录");
  // The clear selection has no file entry, so readers must test the clear flag before they
  // dereference the entry.
  clear.value = RecentFilesMenuSelection{true, std::nullopt};
  out << clear;
  return out;
}

// All texts are set and cut once, for the fixed width; the row does not adapt to a later change of
// font or entry.
RecentFileMenuRow::RecentFileMenuRow(const RecentFileEntry& entry, QWidget* parent)
    : QWidget(parent), _entry(entry) {
  setFixedWidth(kWidth);
  setFixedHeight(48);
  const auto& theme = AppWorkbenchTheme::of(this);
  const QColor grey = QColor::fromRgba(kMissingGrey);
  // A single existence flag, taken when the list was loaded, switches all three colours to grey.
  const QColor main = entry.exists ? theme.textPrimary : grey;
  const QColor secondary = entry.exists ? theme.textSecondary : grey;
  const QColor iconColor = entry.exists ? theme.primary : grey;

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 4, 12, 4);
  row->setSpacing(10);
  row->addWidget(new AppIcon(kindIcon(entry.kind), 18, iconColor));

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* first = new QHBoxLayout;
  first->setSpacing(6);
  auto colored = [](QLabel* l, QColor c) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, c);
    l->setPalette(pal);
  };
  _name = new QLabel;
  QFont bold = _name->font();
  bold.setBold(true);
  _name->setFont(bold);
  colored(_name, main);
  _kind = new QLabel(recentFileKindLabel(entry.kind));
  colored(_kind, secondary);
  first->addWidget(_name, 1);
  first->addWidget(_kind);
  texts->addLayout(first);
  _path = new QLabel;
  colored(_path, secondary);
  texts->addWidget(_path);
  row->addLayout(texts, 1);
  _time = new QLabel(formatRecentFileTime(entry.lastOpenedAt));
  colored(_time, secondary);
  row->addWidget(_time);

  // One line each, cut with an ellipsis to what the row leaves them.
  const int textWidth = kWidth - 12 - 18 - 10 - 10 - 12 - _time->sizeHint().width();
  const QString path = entry.exists ? entry.path : QStringLiteral("文件不存在：") + entry.path;
  // The usable width is 360 less the margins, icon and gaps (12 + 18 + 10 + 10 + 12), which is
  // 298, less the time label; the name also gives up the kind label and its gap of 6. These
  // numbers repeat the layout above and must change with it. The time and kind labels need their
  // text before this point, since their size hints are used. The floor of 40 keeps a very long
  // label from leaving a negative width.
  _name->setText(QFontMetrics(_name->font())
                     .elidedText(entry.name, Qt::ElideRight,
                                 std::max(40, textWidth - _kind->sizeHint().width() - 6)));
  _path->setText(
      QFontMetrics(_path->font()).elidedText(path, Qt::ElideRight, std::max(40, textWidth)));
  _name->setToolTip(entry.name);
  _path->setToolTip(path);
}

// Returns the text as displayed, so a long name comes back with its ellipsis; entry() has the full
// one.
QString RecentFileMenuRow::nameText() const { return _name->text(); }
QString RecentFileMenuRow::kindText() const { return _kind->text(); }
QString RecentFileMenuRow::pathText() const { return _path->text(); }
QString RecentFileMenuRow::timeText() const { return _time->text(); }

QMenu* buildRecentFilesMenu(const QList<RecentFilesMenuEntry>& entries, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("recentFilesMenu"));
  const auto& theme = AppWorkbenchTheme::of(parent);
  for (int i = 0; i < entries.size(); ++i) {
    const RecentFilesMenuEntry& e = entries[i];
    if (e.divider) {
      // The separator's action gets no index, which is how showRecentFiles() recognises that it
      // cannot be chosen.
      menu->addSeparator();
      continue;
    }
    // The menu owns the action and the action owns its content widget, so deleting the menu frees
    // everything.
    auto* action = new QWidgetAction(menu);
    QWidget* content = nullptr;
    // The file test comes first because file items also carry a value; what has neither a file nor
    // the clear flag is the placeholder.
    if (e.file) {
      content = new RecentFileMenuRow(*e.file);
    } else if (e.value && e.value->clear) {
      content = plainItem(closeCircleIcon(), e.text, theme.textSecondary, e.height);
    } else {
      content = plainItem(LayerPanelIcons::folder(), e.text, theme.textMuted, e.height);
    }
    // Only keyed entries are renamed.
    if (!e.key.isEmpty()) {
      action->setObjectName(e.key);
      content->setObjectName(e.key);
    }
    action->setDefaultWidget(content);
    action->setEnabled(e.enabled);
    // The position in the list with dividers counted, so it can be used directly as an index into
    // the entries.
    action->setData(i);
    menu->addAction(action);
  }
  return menu;
}

// ---- The map view's operation --------------------------------------------------------------

QFuture<void> showRecentFiles(MapViewState& map, QWidget* anchor) {
  // The anchor may be destroyed while the list is loading; the guarded pointer then turns null.
  QPointer<QWidget> anchorGuard(anchor);
  Completer<void> done;
  whenFinished(
      RecentLayersStore::instance().loadFiles(), &map,
      [&map, anchorGuard, done](const QFuture<QList<RecentFileEntry>>& f) {
        // A failed load counts as an empty list, so the user gets the placeholder and not silence.
        const QList<RecentFileEntry> files = resultOf(f).value_or(QList<RecentFileEntry>());
        // The future is completed here as well, or a caller waiting for it would hang.
        if (!map.mounted() || !anchorGuard || !map.host()) {
          done.complete();
          return;
        }
        const QList<RecentFilesMenuEntry> entries = recentFilesMenuEntries(files);
        QMenu* menu = buildRecentFilesMenu(entries, map.host());
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->setMinimumWidth(kMenuMinWidth);
        menu->setMaximumWidth(kMenuMaxWidth);

        // Whichever comes first: a chosen item, or the menu closing without one. A click closes
        // the menu before the item reports, so the close waits a turn of the event loop.
        Completer<std::optional<RecentFilesMenuSelection>> chosen;
        for (QAction* a : menu->actions()) {
          const int index = a->data().isValid() ? a->data().toInt() : -1;
          // Skips the separator, which has no index, and the placeholder, which has an index but
          // no value.
          if (index < 0 || !entries[index].value) continue;
          // Copied into the handler, because the entry list is gone once this callback returns.
          const RecentFilesMenuSelection value = *entries[index].value;
          QObject::connect(a, &QAction::triggered, menu,
                           [chosen, value] { chosen.complete(value); });
        }
        // On a click the timer's empty result arrives after the chosen value and must lose to it.
        // The timer captures only the completer, so it can fire after the menu is deleted.
        QObject::connect(menu, &QMenu::aboutToHide, menu, [chosen] {
          QTimer::singleShot(0, [chosen] { chosen.complete(std::nullopt); });
        });
        // Covers a menu destroyed without being hidden first, for example along with its host.
        QObject::connect(menu, &QObject::destroyed, [chosen] { chosen.complete(std::nullopt); });

        // The menu's corner goes below the anchor's lower left corner, with a gap of 4.
        const QPoint at = anchorGuard->mapToGlobal(QPoint(0, anchorGuard->height() + kMenuGap));
        // Returns at once, unlike exec(), so the outcome is picked up through the future below.
        menu->popup(at);

        whenFinished(
            chosen.future(), &map,
            [&map, done](const QFuture<std::optional<RecentFilesMenuSelection>>& cf) {
              const std::optional<RecentFilesMenuSelection> pick =
                  resultOf(cf).value_or(std::nullopt);
              if (!pick) {
                done.complete();
                return;
              }
              if (pick->clear) {
                whenFinished(RecentLayersStore::instance().clearFiles(), &map,
                             [&map, done](const QFuture<void>&) {
                               // The map may have been unmounted while the store was clearing; the
                               // toast is then dropped but the future still completes.
                               if (map.mounted())
                                 map.messages().toast(QStringLiteral("已清空最近打开记录"));
                               done.complete();
                             });
                return;
              }
              // Every selection without the clear flag was built with an entry, so this
              // dereference holds.
              const RecentFileEntry entry = *pick->entry;
              // Checked again because the file can vanish between loading the list and the click;
              // the flag in the entry may be out of date.
              if (!recentPathExists(entry.path)) {
                map.messages().warning(QStringLiteral("文件不存在：") + entry.name);
                done.complete();
                return;
              }
              // Reopening from &map menu grants nothing to the assistant's file sandbox.
              whenFinished(loadPath(map, entry.path), &map,
                           [done](const QFuture<bool>&) { done.complete(); });
            },
            Delivery::queued);
      });
  return done.future();
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("recent_files_menu",
                                           {{"closeCircleIcon", &closeCircleIcon}});
}  // namespace

}  // namespace terrakit
