/*
 * Shows the steps that can be undone and redone as two numbered lists and lets the user walk
 * through them while the dialog stays open. The labels become a view, which fills the sections and
 * decides which buttons are enabled. A button or shortcut ends in request(), whose signal runs the
 * caller's step function; the view it returns goes to setView(), which rebuilds both sections. The
 * caller's future completes once the dialog finishes or is destroyed.
 */
#include "features/editing/edit_history_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "core/async/when_finished.h"
#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_dialogs.h"
#include "features/editing/edit_mode_icons.h"
#include "features/editing/edit_panel_icons.h"
#include "features/editing/precise_sketch_dialog.h"

namespace terrakit {

namespace {

constexpr QRgb kBadgeBackground = 0xFFEAF3FF;

EditHistorySection section(const QString& title, const QStringList& labels) {
  EditHistorySection s;
  s.title = title;
  for (qsizetype i = 0; i < labels.size(); ++i) {
    // Numbers start at 1 and the first row alone is marked as the latest, so the labels have to
    // arrive newest first. Three labels give rows 1, 2, 3 with the mark on row 1.
    s.rows << EditHistoryRow{int(i) + 1, labels[i], i == 0 ? QStringLiteral("最新") : QString()};
  }
  return s;
}

}  // namespace

EditHistoryView describeEditHistory(const QStringList& undoLabels, const QStringList& redoLabels) {
  EditHistoryView v;
  v.undo = section(QStringLiteral("可撤销"), undoLabels);
  v.redo = section(QStringLiteral("可重做"), redoLabels);
  v.canUndo = !undoLabels.isEmpty();
  v.canRedo = !redoLabels.isEmpty();
  return v;
}

EditHistoryDialog::EditHistoryDialog(const EditHistoryView& view, QWidget* parent)
    : AppDialog(parent) {
  setObjectName(QStringLiteral("editHistoryDialog"));
  setWindowTitle(QStringLiteral("编辑历史"));
  const int width = int(_adaptiveDialogWidth(parent, kNominalWidth));

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 20, 20, 16);
  col->setSpacing(12);
  _title = new QLabel(QStringLiteral("编辑历史"), this);
  setAppTextStyle(_title, AppTextStyle::titleLarge);
  setAppTextColor(_title, AppColorRole::textPrimary);
  col->addWidget(_title);

  _content = new QWidget;
  _content->setObjectName(QStringLiteral("edit_history_content"));
  auto* sections = new QVBoxLayout(_content);
  sections->setContentsMargins(0, 0, 0, 0);
  sections->setSpacing(12);
  sections->addWidget(buildSection(view.undo, QStringLiteral("undo")));
  sections->addWidget(buildSection(view.redo, QStringLiteral("redo")));
  sections->addStretch(1);
  // At most 420 high; a longer history scrolls.
  _scroll = appClearScrollArea(this, _content, kMaxContentHeight);
  col->addWidget(_scroll);

  _close = new QPushButton(QStringLiteral("关闭"), this);
  setAppButtonKind(_close, AppButtonKind::text);
  const QColor iconColor = appColorOf(AppWorkbenchTheme::of(this), AppColorRole::primary);
  _undo =
      new QPushButton(appQIcon(EditToolIcons::undo(), 16, iconColor), QStringLiteral("撤销"), this);
  setAppButtonKind(_undo, AppButtonKind::outlined);
  _redo =
      new QPushButton(appQIcon(EditToolIcons::redo(), 16, iconColor), QStringLiteral("重做"), this);
  setAppButtonKind(_redo, AppButtonKind::outlined);
  _undo->setEnabled(view.canUndo);
  _redo->setEnabled(view.canRedo);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  for (QPushButton* b : {_close, _undo, _redo}) {
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // one of them and undo a step by accident.
    b->setAutoDefault(false);
    b->setDefault(false);
    buttons->addWidget(b);
  }
  col->addLayout(buttons);

  connect(_close, &QPushButton::clicked, this, &QDialog::reject);
  connect(_undo, &QPushButton::clicked, this, [this] { request(EditHistoryChoice::undo); });
  connect(_redo, &QPushButton::clicked, this, [this] { request(EditHistoryChoice::redo); });
  setFixedWidth(width);
}

// The choice is stored before the signal goes out, so a slot that reads it sees the new one.
// Nothing closes here; the dialog waits for the next step.
void EditHistoryDialog::request(EditHistoryChoice choice) {
  _choice = choice;
  emit stepRequested(choice);
}

void EditHistoryDialog::setView(const EditHistoryView& view) {
  // The cast relies on the constructor having given _content a QVBoxLayout.
  auto* sections = static_cast<QVBoxLayout*>(_content->layout());
  while (QLayoutItem* item = sections->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the dialog at once, so nothing finds the old rows before they go.
      w->setParent(nullptr);
      // With its parent gone nothing else would free the widget. Deletion waits for the event
      // loop, so the widget outlives the handler that is running now.
      w->deleteLater();
    }
    // takeAt() hands over the layout item, and deleting it does not delete its widget. The closing
    // stretch is an item without a widget, which is why it is taken out here and added again
    // below.
    delete item;
  }
  sections->addWidget(buildSection(view.undo, QStringLiteral("undo")));
  sections->addWidget(buildSection(view.redo, QStringLiteral("redo")));
  sections->addStretch(1);
  _undo->setEnabled(view.canUndo);
  _redo->setEnabled(view.canRedo);
}

// The modifiers are compared for equality after masking, so Ctrl+Alt+Z matches neither command,
// while modifiers outside the mask, such as the keypad one, do not get in the way.
void EditHistoryDialog::keyPressEvent(QKeyEvent* event) {
  // The editing shortcuts work here as on the map: Ctrl+Z undoes, Ctrl+Y or Ctrl+Shift+Z redoes.
  const Qt::KeyboardModifiers mods =
      event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  QPushButton* target = nullptr;
  if (event->key() == Qt::Key_Z && mods == Qt::ControlModifier) target = _undo;
  if ((event->key() == Qt::Key_Y && mods == Qt::ControlModifier) ||
      (event->key() == Qt::Key_Z && mods == (Qt::ControlModifier | Qt::ShiftModifier)))
    target = _redo;
  if (!target) return AppDialog::keyPressEvent(event);
  // Accepted even when the button is disabled, so a shortcut with nothing left to undo or redo
  // does not travel on to a parent widget.
  event->accept();
  // Going through the button gives the shortcut the same path as a mouse click.
  if (target->isEnabled()) target->click();
}

// The box is returned without a parent; adding it to the sections layout gives it one. The key
// goes into the object names, so the first undo row is "edit_history_undo_row_1". An empty section
// shows its one line and no heading.
QWidget* EditHistoryDialog::buildSection(const EditHistorySection& s, const QString& key) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("edit_history_") + key);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  if (s.rows.isEmpty()) {
    auto* line = new QLabel(s.emptyLine(), box);
    line->setObjectName(QStringLiteral("edit_history_") + key + QStringLiteral("_empty"));
    setAppTextStyle(line, AppTextStyle::bodyMedium);
    setAppTextColor(line, AppColorRole::textSecondary);
    col->addWidget(line);
    return box;
  }
  auto* heading = new QLabel(s.title, box);
  setAppTextStyle(heading, AppTextStyle::titleSmall);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  col->addWidget(heading);
  for (const EditHistoryRow& r : s.rows) {
    auto* row = new QWidget(box);
    row->setObjectName(QStringLiteral("edit_history_%1_row_%2").arg(key).arg(r.number));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(10);
    auto* badge = new QLabel(QString::number(r.number), row);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(22, 22);
    // The radius is half the 22 pixel side, which makes the badge a circle. name() leaves out the
    // alpha, so the style sheet gets "#eaf3ff".
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 11px; }")
                             .arg(QColor::fromRgba(kBadgeBackground).name()));
    setAppTextStyle(badge, AppTextStyle::labelSmall);
    line->addWidget(badge, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* title = new QLabel(r.title, row);
    // Labels are shown as written; automatic format detection could read one containing tags as
    // rich text.
    title->setTextFormat(Qt::PlainText);
    setAppTextStyle(title, AppTextStyle::bodyMedium);
    setAppTextColor(title, AppColorRole::textPrimary);
    texts->addWidget(title);
    if (!r.subtitle.isEmpty()) {
      auto* subtitle = new QLabel(r.subtitle, row);
      setAppTextStyle(subtitle, AppTextStyle::labelSmall);
      setAppTextColor(subtitle, AppColorRole::textMuted);
      texts->addWidget(subtitle);
    }
    line->addLayout(texts, 1);
    col->addWidget(row);
  }
  return box;
}

// Without a step function a request leaves the view as it is. With one, the step runs inside the
// click and the lists are rebuilt from its result before the click returns.
QFuture<void> showEditHistoryDialog(QWidget* context, const EditHistoryView& view,
                                    EditHistoryStep step) {
  auto* dialog = new EditHistoryDialog(view, context);
  QObject::connect(dialog, &EditHistoryDialog::stepRequested, dialog,
                   [dialog, step = std::move(step)](EditHistoryChoice choice) {
                     if (step) dialog->setView(step(choice));
                   });
  Completer<void> closed;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Covers a dialog deleted along with its parent before it finished, which would otherwise leave
  // the future pending; the connection below covers an ordinary close.
  QObject::connect(dialog, &QObject::destroyed, [closed] { closed.complete(); });
  QObject::connect(dialog, &QDialog::finished, dialog, [closed] { closed.complete(); });
  openAppModal(dialog);
  return closed.future();
}

}  // namespace terrakit
