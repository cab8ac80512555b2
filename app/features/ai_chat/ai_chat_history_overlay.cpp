/*
 * Shows the saved conversations in a sheet over the chat panel, with search, opening, renaming and
 * deleting. User actions go to AiChatPanelState, and refresh() then reads that state back and
 * shows, hides or updates the overlay, so the overlay never closes itself directly. rebuildRows()
 * replaces the rows when their content has changed, while showOpening() marks rows in place and
 * shows the progress of an opening. The split matters because a row must not be deleted while its
 * own click is still being handled.
 */
#include "features/ai_chat/ai_chat_history_overlay.h"

#include "core/app_clock.h"
#include "core/theme/app_ui_scope.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_icon.h"
#include "features/ai_chat/ai_chat_density.h"
#include "features/ai_chat/ai_chat_icons.h"
#include "features/ai_chat/ai_chat_panel_state.h"
#include "features/ai_chat/models/local_timestamp.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace terrakit {

namespace {

// Created on first use and shared by the rows, as are the two icons below by their users.
const AppIconDescription& bubbleIcon() {
  static const AppIconDescription icon = appStrokedIcon({appSvgPath("M4 5h16v11H9l-5 4z")});
  return icon;
}
const AppIconDescription& searchIcon() {
  static const AppIconDescription icon =
      appStrokedIcon({appSvgCircle("11", "11", "6"), appSvgPath("M20 20l-4.5-4.5")});
  return icon;
}
const AppIconDescription& dotsIcon() {
  static const AppIconDescription icon = appStrokedIcon(
      {appSvgCircle("12", "5", "1"), appSvgCircle("12", "12", "1"), appSvgCircle("12", "19", "1")});
  return icon;
}

}  // namespace

// Both times are turned into local time before their dates are compared, so "today" means the
// user's day: in UTC+8, 17:00 UTC on 4 March is already 01:00 on 5 March. Month and day are padded
// to two digits, giving "2024-03-05 01:00" for another day and "今天 01:00" for the current one.
QString formatConversationTime(const QDateTime& at, const QDateTime& now) {
  const QDateTime local = at.toLocalTime();
  const QString clock = local.toString(QStringLiteral("HH:mm"));
  if (local.date() == now.toLocalTime().date()) return QStringLiteral("今天 ") + clock;
  const QDate d = local.date();
  return QStringLiteral("%1-%2-%3 ")
             .arg(d.year())
             .arg(d.month(), 2, 10, QLatin1Char('0'))
             .arg(d.day(), 2, 10, QLatin1Char('0')) +
         clock;
}

// The widest the sheet gets; resizeEvent() makes it narrower when the overlay has less room.
int aiHistorySheetWidthForDensity(AppUiDensity density) {
  return byDensity(density, 244, 260, 284);
}

int aiHistoryMenuEntryHeightForDensity(AppUiDensity density) {
  return byDensity(density, 34, 38, 42);
}

// ---- dialogs ----

QFuture<std::optional<QString>> showRenameConversationDialog(QWidget* context,
                                                             const QString& title) {
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  auto* field = new QLineEdit(title, box);
  field->setObjectName(QStringLiteral("renameConversationField"));
  field->setPlaceholderText(QStringLiteral("输入新标题"));
  // Also cuts a longer title that is already in the field, so the counter has to be filled after
  // this line.
  field->setMaxLength(kConversationTitleMaxLength);
  col->addWidget(field);
  auto* counter = new QLabel(box);
  counter->setObjectName(QStringLiteral("renameConversationCounter"));
  counter->setAlignment(Qt::AlignRight);
  counter->setProperty("appText", QStringLiteral("caption"));
  // Captures the two pointers by value, because the lambda is still called after this function has
  // returned. The counter is the context of the connection below, which therefore ends when the
  // counter is destroyed.
  const auto count = [field, counter] {
    counter->setText(
        QStringLiteral("%1/%2").arg(field->text().size()).arg(kConversationTitleMaxLength));
  };
  count();
  QObject::connect(field, &QLineEdit::textChanged, counter, count);
  col->addWidget(counter);
  auto* cancel = new QPushButton(QStringLiteral("取消"));
  cancel->setObjectName(QStringLiteral("renameConversationCancel"));
  cancel->setProperty("appButton", QStringLiteral("text"));
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then click
  // 取消. With this off on both buttons, Enter in the field confirms through returnPressed.
  cancel->setAutoDefault(false);
  auto* ok = new QPushButton(QStringLiteral("确定"));
  ok->setObjectName(QStringLiteral("renameConversationConfirm"));
  ok->setProperty("appButton", QStringLiteral("filled"));
  ok->setAutoDefault(false);
  auto* dialog = new AppFormDialogShell(QStringLiteral("重命名对话"), QString(), box, {cancel, ok},
                                        520, context ? context->window() : nullptr);
  dialog->setObjectName(QStringLiteral("renameConversationDialog"));
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
  return openAppModalForText(dialog, field);
}

QFuture<bool> showDeleteConversationDialog(QWidget* context, const QString& title) {
  AppConfirmDialogOptions options;
  options.title = QStringLiteral("删除对话");
  options.message = QStringLiteral("确定删除「") + title + QStringLiteral("」？删除后不可恢复。");
  options.confirmLabel = QStringLiteral("删除");
  options.tone = AppFeedbackTone::danger;
  return showAppConfirmDialog(context, options);
}

// ---- a row ----

AiChatHistoryRow::AiChatHistoryRow(Conversation conversation, bool current, const QString& time,
                                   AppUiDensity density, QWidget* parent)
    : QWidget(parent), _conversation(std::move(conversation)), _current(current) {
  setObjectName(QStringLiteral("aiChatHistoryRow"));
  setCursor(Qt::PointingHandCursor);
  // The theme is looked up through the parent passed in, so that widget should already be in place
  // in the window; rebuildRows() passes the sheet for this reason.
  const auto& theme = AppWorkbenchTheme::of(parent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 6, 4, 6);
  row->setSpacing(8);
  _icon = new AppIcon(bubbleIcon(), 16, current ? theme.primary : theme.textMuted,
                      kAppIconStrokeWidth, this);
  row->addWidget(_icon, 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  _title = new QLabel(this);
  _title->setObjectName(QStringLiteral("aiChatHistoryTitle"));
  _title->setStyleSheet(QStringLiteral("color:%1;").arg(theme.textPrimary.name()));
  // Lets the label become narrower than its text. Otherwise a long title would hold the row at its
  // full width and never be shortened. The text itself is set in resizeEvent().
  _title->setMinimumWidth(1);
  text->addWidget(_title);
  _time = new QLabel(time, this);
  _time->setObjectName(QStringLiteral("aiChatHistoryTime"));
  _time->setProperty("appText", QStringLiteral("caption"));
  _time->setStyleSheet(QStringLiteral("color:%1;").arg(theme.textMuted.name()));
  text->addWidget(_time);
  row->addLayout(text, 1);
  _menuButton = new QToolButton(this);
  _menuButton->setObjectName(QStringLiteral("aiChatHistoryRowMenu"));
  _menuButton->setToolTip(QStringLiteral("更多操作"));
  _menuButton->setIcon(appQIcon(dotsIcon(), 16, theme.textSecondary));
  _menuButton->setAutoRaise(true);
  // The menu opens on the press. The button handles its own mouse events, so using it doesn't also
  // open the conversation.
  _menuButton->setPopupMode(QToolButton::InstantPopup);
  _menu = new QMenu(_menuButton);
  _menu->setObjectName(QStringLiteral("aiChatHistoryRowMenuList"));
  const int entry = aiHistoryMenuEntryHeightForDensity(density);
  // The style sheet height is 12 less than the entry height: 34 gives 22 pixels and 42 gives 30.
  _menu->setStyleSheet(QStringLiteral("QMenu::item{min-height:%1px;}").arg(entry - 12));
  QAction* rename = _menu->addAction(QStringLiteral("重命名"));
  rename->setData(QStringLiteral("rename"));
  connect(rename, &QAction::triggered, this, &AiChatHistoryRow::renameRequested);
  QAction* remove = _menu->addAction(QStringLiteral("删除"));
  remove->setData(QStringLiteral("delete"));
  connect(remove, &QAction::triggered, this, &AiChatHistoryRow::deleteRequested);
  _menuButton->setMenu(_menu);
  row->addWidget(_menuButton, 0, Qt::AlignVCenter);
}

// Changes the icon colour and the painted background without replacing the row, so it may be
// called while this row's click is being handled.
void AiChatHistoryRow::setCurrent(bool current) {
  if (current == _current) return;
  _current = current;
  const auto& theme = AppWorkbenchTheme::of(this);
  _icon->setColor(current ? theme.primary : theme.textMuted);
  update();
}

// Opens on release, as a button does: moving off the row before letting go cancels the click. The
// signal can change the panel state before it returns.
void AiChatHistoryRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit openRequested();
}

void AiChatHistoryRow::paintEvent(QPaintEvent*) {
  if (!_current) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(appColorAt(AppWorkbenchTheme::of(this).primarySoft, 0.72));
  // Inset by 2 at the sides and 1 above and below, so a row of 240 by 44 gets a mark of 236 by 42
  // and neighbouring rows stay visibly apart.
  p.drawRoundedRect(QRectF(rect()).adjusted(2, 1, -2, -1), 8, 8);
}

void AiChatHistoryRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int room = std::max(1, _title->width());
  // Shortens the full title again each time instead of the text on display, so a row that gets
  // wider shows more of it. The layout has already given the label its new width at this point.
  _title->setText(_title->fontMetrics().elidedText(_conversation.title(), Qt::ElideRight, room));
}

// ---- the overlay ----

AiChatHistoryOverlay::AiChatHistoryOverlay(AiChatPanelState& state, AppClock* clock,
                                           QWidget* parent)
    : QWidget(parent), _state(state), _clock(clock) {
  setObjectName(QStringLiteral("aiChatHistoryOverlay"));
  _sheet = new QWidget(this);
  _sheet->setObjectName(QStringLiteral("aiChatHistorySheet"));
  _sheet->setAttribute(Qt::WA_StyledBackground);
  auto* col = new QVBoxLayout(_sheet);
  col->setContentsMargins(12, 12, 8, 8);
  col->setSpacing(8);
  const auto& theme = AppWorkbenchTheme::of(parent);
  // The selector limits the rule to the sheet. Without it the border and background would pass on
  // to the widgets inside.
  _sheet->setStyleSheet(
      QStringLiteral("#aiChatHistorySheet{background:white;border-right:1px solid "
                     "%1;}")
          .arg(theme.border.name()));

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(6);
  titleRow->addWidget(
      new AppIcon(chatHistoryIcon(), 18, theme.primary, kAppIconStrokeWidth, _sheet));
  auto* title = new QLabel(QStringLiteral("历史对话"), _sheet);
  title->setStyleSheet(QStringLiteral("font-weight:700;color:%1;").arg(theme.textPrimary.name()));
  titleRow->addWidget(title, 1);
  _close = new QToolButton(_sheet);
  _close->setObjectName(QStringLiteral("aiChatHistoryClose"));
  _close->setToolTip(QStringLiteral("关闭"));
  _close->setAutoRaise(true);
  _close->setIcon(appQIcon(chatCloseIcon(), 16, theme.textSecondary));
  // Only tells the state; the overlay disappears in the next refresh(), when showHistory() is
  // false.
  connect(_close, &QToolButton::clicked, this, [this] { _state.closeHistory(); });
  titleRow->addWidget(_close);
  col->addLayout(titleRow);

  _search = new QLineEdit(_sheet);
  _search->setObjectName(QStringLiteral("aiChatHistorySearch"));
  _search->setPlaceholderText(QStringLiteral("搜索对话…"));
  _search->addAction(appQIcon(searchIcon(), 16, theme.textMuted), QLineEdit::LeadingPosition);
  // textEdited reports typing but not changes made by code, so the clear() in refresh() doesn't
  // send a query to the state.
  connect(_search, &QLineEdit::textEdited, this,
          [this](const QString& text) { _state.setHistoryQuery(text); });
  col->addWidget(_search);
  auto* divider = new QWidget(_sheet);
  divider->setFixedHeight(1);
  divider->setProperty("appRole", QStringLiteral("divider"));
  col->addWidget(divider);

  // While a conversation is being opened: what is being done, a busy bar and 取消.
  _busy = new QWidget(_sheet);
  _busy->setObjectName(QStringLiteral("aiChatHistoryBusy"));
  auto* busyCol = new QVBoxLayout(_busy);
  busyCol->setContentsMargins(2, 0, 0, 0);
  busyCol->setSpacing(4);
  auto* busyRow = new QHBoxLayout;
  busyRow->setSpacing(6);
  _busyText = new QLabel(_busy);
  _busyText->setObjectName(QStringLiteral("aiChatHistoryBusyText"));
  _busyText->setProperty("appText", QStringLiteral("caption"));
  _busyText->setStyleSheet(QStringLiteral("color:%1;").arg(theme.textSecondary.name()));
  // A minimum width of 1 with word wrap lets a long title break into lines instead of pushing 取消
  // out of the sheet.
  _busyText->setMinimumWidth(1);
  _busyText->setWordWrap(true);
  busyRow->addWidget(_busyText, 1);
  _busyCancel = new QPushButton(QStringLiteral("取消"), _busy);
  _busyCancel->setObjectName(QStringLiteral("aiChatHistoryBusyCancel"));
  _busyCancel->setProperty("appButton", QStringLiteral("text"));
  _busyCancel->setAutoDefault(false);
  _busyCancel->setCursor(Qt::PointingHandCursor);
  connect(_busyCancel, &QPushButton::clicked, this, [this] { _state.cancelOpening(); });
  busyRow->addWidget(_busyCancel);
  busyCol->addLayout(busyRow);
  auto* bar = new QProgressBar(_busy);
  bar->setObjectName(QStringLiteral("aiChatHistoryBusyBar"));
  bar->setRange(0, 0);  // how long is not known: a moving bar
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  busyCol->addWidget(bar);
  _busy->hide();
  col->addWidget(_busy);

  _empty = new QLabel(_sheet);
  _empty->setObjectName(QStringLiteral("aiChatHistoryEmpty"));
  _empty->setAlignment(Qt::AlignCenter);
  _empty->setStyleSheet(QStringLiteral("color:%1;").arg(theme.textMuted.name()));
  // The message and the scroll area have the same stretch, and rebuildRows() shows one of them at
  // a time, which then takes the remaining height.
  col->addWidget(_empty, 1);
  _scroll = new QScrollArea(_sheet);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  col->addWidget(_scroll, 1);
  hide();
}

void AiChatHistoryOverlay::applyDensity(AppUiDensity density) {
  // The width is compared too, so a call with an unchanged density still goes through while the
  // sheet hasn't got its width.
  if (_density == density && _sheet->width() == aiHistorySheetWidthForDensity(density)) return;
  _density = density;
  // The density is not part of the key, so without clearing it refresh() would keep the rows made
  // for the old density.
  _shownKey.clear();
  // Runs the geometry code without a real resize; resizeEvent() accepts null for this call.
  resizeEvent(nullptr);
  refresh();
}

QString AiChatHistoryOverlay::_formatTime(const QDateTime& at) const {
  return formatConversationTime(at, LocalTimestamp::now(_clock).at);
}

// Brings the overlay in line with the state and can be called after any change: when nothing
// relevant has changed, the rows stay as they are. Closing clears the key, so the next opening
// builds the rows anew, with times that fit the current day.
void AiChatHistoryOverlay::refresh() {
  const bool open = _state.showHistory();
  if (!open) {
    if (isVisible()) hide();
    _shownKey.clear();
    return;
  }
  if (!isVisible()) {
    // Opened: the search starts empty each time.
    _search->clear();
    if (QWidget* host = parentWidget()) setGeometry(host->rect());
    show();
    raise();
  }
  // The rows come first, since showOpening() marks whatever is in _rows.
  rebuildRows();
  showOpening();
}

void AiChatHistoryOverlay::showOpening() {
  const std::optional<QString>& opening = _state.openingId();
  // The clicked row is marked at once; the rows stay (the click came from one of them).
  const QString marked = opening.value_or(_state.conversationId());
  for (AiChatHistoryRow* row : _rows) row->setCurrent(row->conversation().id() == marked);
  if (!opening) {
    _busy->hide();
    return;
  }
  QString title = _state.openingTitle();
  // Cuts to kTitleLength and then adds the ellipsis, so a shortened title is one character longer
  // than the limit; a title of exactly that length stays whole.
  if (title.size() > Conversation::kTitleLength)
    title = title.left(Conversation::kTitleLength) + QStringLiteral("…");
  _busyText->setText(_state.openingStep() + QStringLiteral("「") + title + QStringLiteral("」"));
  _busy->show();
}

// Compares a key of everything the list displays with the key of the last build and returns early
// if they match. Otherwise it builds a new list widget and swaps it in, which deletes the old
// rows.
void AiChatHistoryOverlay::rebuildRows() {
  const QList<Conversation> shown = _state.filteredHistory();
  const QString current = _state.openingId().value_or(_state.conversationId());
  // Counts as loading only while there is nothing to show; rows that are already available are
  // displayed even if reading goes on.
  const bool loading = _state.historyLoading() && shown.isEmpty();
  // (Which row is marked is set on the rows in place: a click on a row marks it at once, and
  // the row must outlive its own click.)
  QStringList parts{_state.historyQuery(), loading ? QStringLiteral("…") : QString()};
  for (const Conversation& c : shown)
    parts << c.id() << c.title() << QString::number(c.updatedAt().microsSinceEpoch());
  // The separator keeps neighbouring fields apart: without it "ab" and "c" would give the same key
  // as "a" and "bc".
  const QString key = parts.join(QChar(0x1f));
  if (key == _shownKey) return;
  _shownKey = key;

  // Emptied before setWidget() below deletes the old list together with its rows, so no pointer to
  // a deleted row is left here.
  _rows.clear();
  auto* list = new QWidget;
  auto* col = new QVBoxLayout(list);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  for (const Conversation& c : shown) {
    auto* row =
        new AiChatHistoryRow(c, c.id() == current, _formatTime(c.updatedAt().at), _density, _sheet);
    row->setParent(list);
    // Each connection holds its own copy of the conversation, as the loop variable and the list
    // are gone by the time of a click.
    connect(row, &AiChatHistoryRow::openRequested, this, [this, c] { _state.loadConversation(c); });
    connect(row, &AiChatHistoryRow::renameRequested, this, [this, c] { _renameConversation(c); });
    connect(row, &AiChatHistoryRow::deleteRequested, this, [this, c] { _deleteConversation(c); });
    col->addWidget(row);
    _rows.append(row);
  }
  col->addStretch(1);
  // The scroll area owns its widget and deletes the previous one right here, not later.
  _scroll->setWidget(list);

  const bool empty = shown.isEmpty();
  // Until the store has been read an empty list says so, not that there is nothing.
  _empty->setText(loading                           ? QStringLiteral("正在读取历史对话…")
                  : _state.historyQuery().isEmpty() ? QStringLiteral("暂无历史对话")
                                                    : QStringLiteral("无匹配的对话"));
  _empty->setVisible(empty);
  _scroll->setVisible(!empty);
}

// Hands the state a function that asks for the title, so the state decides when the dialog
// appears. The overlay may be gone by then: the QPointer notices this and the answer is an empty
// optional, meaning no new title. The title is copied because the conversation belongs to a row's
// connection, which ends with the row.
void AiChatHistoryOverlay::_renameConversation(const Conversation& conversation) {
  QPointer<AiChatHistoryOverlay> self(this);
  const QString title = conversation.title();
  _state.renameConversation(conversation, [self, title] {
    if (!self) return QtFuture::makeReadyFuture(std::optional<QString>());
    return showRenameConversationDialog(self, title);
  });
}

// Works like renaming; if the overlay is gone the answer is false, so a deletion is never
// confirmed without the user having been asked.
void AiChatHistoryOverlay::_deleteConversation(const Conversation& conversation) {
  QPointer<AiChatHistoryOverlay> self(this);
  const QString title = conversation.title();
  _state.deleteConversation(conversation, [self, title] {
    if (!self) return QtFuture::makeReadyFuture(false);
    return showDeleteConversationDialog(self, title);
  });
}

void AiChatHistoryOverlay::mousePressEvent(QMouseEvent* event) {
  // A tap on the dimmed backdrop closes the overlay.
  if (!_sheet->geometry().contains(event->position().toPoint())) _state.closeHistory();
}

void AiChatHistoryOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // An opacity of 0.34 becomes an alpha of 86 (86.7 cut off).
  p.fillRect(rect(), QColor(0, 0, 0, int(0.34 * 255)));
  // A soft shadow beside the sheet.
  QLinearGradient shade(_sheet->geometry().topRight(),
                        _sheet->geometry().topRight() + QPoint(10, 0));
  shade.setColorAt(0, QColor(0, 0, 0, 40));
  shade.setColorAt(1, QColor(0, 0, 0, 0));
  // QRect's right edge is its last column, so for a sheet 260 wide topRight() is at x 259 and the
  // strip covers 260 to 269, just beside the sheet. If the sheet fills the overlay, the strip
  // falls outside and isn't seen.
  p.fillRect(QRect(_sheet->geometry().topRight() + QPoint(1, 0), QSize(10, height())), shade);
}

void AiChatHistoryOverlay::resizeEvent(QResizeEvent* event) {
  if (event) QWidget::resizeEvent(event);
  // The sheet takes the full height and never more than the overlay's width: with a density width
  // of 260, an overlay of 400 gives 260 and one of 200 gives 200.
  _sheet->setGeometry(0, 0, std::min(width(), aiHistorySheetWidthForDensity(_density)), height());
}

}  // namespace terrakit
