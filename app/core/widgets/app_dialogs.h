#pragma once
// The shared dialogs: the confirmation dialog, the frame of small one-field forms and the
// blocking progress dialog. They are frameless windows with rounded corners shown over a dim
// barrier that covers the window they belong to; the barrier keeps input away from that window
// and, when allowed, closes the dialog on a click.
#include "core/async/task_feedback_watcher.h"
#include "core/async/when_finished.h"
#include "core/widgets/app_message_banner.h"

#include <QDialog>
#include <QFuture>
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace terrakit {

// Base of the shared dialogs: surface colour, rounded corners, no window frame.
class AppDialog : public QDialog {
  Q_OBJECT
public:
  explicit AppDialog(QWidget* parent = nullptr, double cornerRadius = 10);

  // From now on the dialog keeps its width and is as high as its layout needs at that width,
  // wrapped text included: measured when it shows, in the fonts and styles its text is drawn
  // in, and again whenever its content asks for other room. At most the window's height less
  // 24 px on either side; a body in an appBodyScrollArea then scrolls.
  void setHeightFollowsContent();
  bool heightFollowsContent() const { return _followsContent; }

  // While the height follows the content: the width and the height the dialog takes.
  QSize sizeHint() const override;
  void setVisible(bool visible) override;

protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void fitHeight();

  double _radius;
  bool _followsContent = false;
};

// Shows `dialog` over a barrier on its parent's window and returns at once. A click on the
// barrier rejects the dialog when `barrierDismissible`. The barrier goes when the dialog
// finishes or is destroyed. Works for any QDialog; use it instead of exec()/open().
void openAppModal(QDialog* dialog, bool barrierDismissible = true);

// Opens `dialog` as above (it is deleted when it closes) and answers with `answer(resultCode)`
// when it finishes, or with `ifGone` when it is torn down without finishing (its window went).
template <typename T, typename AnswerFn>
QFuture<T> openAppModalForAnswer(QDialog* dialog, AnswerFn answer, T ifGone,
                                 bool barrierDismissible = true) {
  Completer<T> done;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QDialog::finished, dialog,
                   [done, answer = std::move(answer)](int code) { done.complete(answer(code)); });
  QObject::connect(dialog, &QObject::destroyed,
                   [done, ifGone = std::move(ifGone)] { done.complete(ifGone); });
  openAppModal(dialog, barrierDismissible);
  return done.future();
}

// Opens `dialog` as above with `field` focused once shown; answers with the field's trimmed
// text when the dialog is accepted, nothing when it is rejected or torn down.
QFuture<std::optional<QString>> openAppModalForText(QDialog* dialog, QLineEdit* field);

// The barrier of the dialog shown over `window`, if any (tests and nested dialogs).
QWidget* appModalBarrierOf(const QWidget* window);

// A frameless area holding `content` that scrolls vertically and lets the surface under it
// show through; its height for a width is the content's, so a dialog whose height follows its
// content shows all of it and scrolls only in a window too low for it.
QScrollArea* appBodyScrollArea(QWidget* parent, QWidget* content);

// A frameless area that scrolls vertically and lets the surface under it show through. Given
// `content`, it holds it; with a `maxHeight` it is as high as the content, at most that (and
// follows the content as it grows or shrinks), without one it takes the room its layout gives.
QScrollArea* appClearScrollArea(QWidget* parent, QWidget* content = nullptr, int maxHeight = 0);

// The foot of a dialog: a text button that rejects `dialog` and a filled confirm button,
// right-aligned 8 px apart, neither taking Enter. The buttons are children of `parent` (the
// dialog when null); the caller connects the confirm button and places the row.
struct AppDialogActions {
  QPushButton* cancel = nullptr;
  QPushButton* confirm = nullptr;
  QHBoxLayout* row = nullptr;
};
AppDialogActions appDialogActions(QDialog* dialog, const QString& confirmText,
                                  QWidget* parent = nullptr,
                                  const QString& cancelText = QStringLiteral("取消"));

struct AppConfirmDialogOptions {
  QString title = {};
  QString message = {};
  QString confirmLabel = {};
  AppFeedbackTone tone = AppFeedbackTone::info;
  QString impact = {};  // blank: no impact banner
  QString cancelLabel = QStringLiteral("取消");
  bool barrierDismissible = true;
};

class AppConfirmDialog : public AppDialog {
  Q_OBJECT
public:
  // The confirm button of the tone `danger` is this red in every theme.
  static constexpr QRgb kDangerButton = 0xFFE05243;

  explicit AppConfirmDialog(const AppConfirmDialogOptions& options, QWidget* parent = nullptr);

  const AppConfirmDialogOptions& options() const { return _options; }
  QPushButton* confirmButton() const { return _confirm; }
  QPushButton* cancelButton() const { return _cancel; }
  AppMessageBanner* impactBanner() const { return _impact; }  // null without impact
  AppIcon* toneIcon() const { return _icon; }
  QLabel* titleLabel() const { return _title; }
  QLabel* messageLabel() const { return _message; }
  // What scrolls: the icon, the title, the message and the impact, above the buttons. The
  // dialog is as high as the whole text needs, at most the window's height less 24 px on
  // either side (the body then scrolls).
  QScrollArea* body() const { return _body; }

private:
  AppConfirmDialogOptions _options;
  QScrollArea* _body = nullptr;
  AppIcon* _icon = nullptr;
  QLabel* _title = nullptr;
  QLabel* _message = nullptr;
  AppMessageBanner* _impact = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _confirm = nullptr;
};

// Opens the confirmation dialog over `context`'s window. The future yields true only when the
// confirm button was pressed; every other way of closing gives false. Continue with
// `.then(receiver, ...)`.
QFuture<bool> showAppConfirmDialog(QWidget* context, const AppConfirmDialogOptions& options);
// The same, waiting in a local event loop for the answer.
bool execAppConfirmDialog(QWidget* context, const AppConfirmDialogOptions& options);

// Frame of a small form with one field: title, optional subtitle, the field, the buttons.
// At most 520 wide (and 24 px inside the window); the content scrolls when tall. The caller
// supplies the field and the buttons, reads the field and closes the dialog.
class AppFormDialogShell : public AppDialog {
  Q_OBJECT
public:
  AppFormDialogShell(const QString& title, const QString& subtitle, QWidget* field,
                     const QList<QPushButton*>& actions, double maxWidth = 520,
                     QWidget* parent = nullptr);

  QWidget* field() const { return _field; }
  QLabel* titleLabel() const { return _title; }
  QLabel* subtitleLabel() const { return _subtitle; }  // null without subtitle
  double maxWidth() const { return _maxWidth; }

  QSize sizeHint() const override;

protected:
  void showEvent(QShowEvent* event) override;

private:
  QWidget* _field;
  QLabel* _title = nullptr;
  QLabel* _subtitle = nullptr;
  QScrollArea* _scroll = nullptr;
  double _maxWidth;
};

// A spinner and a message, 360 wide, its lines wrapped. The user cannot close it (Escape, window
// close and the barrier do nothing); its opener calls finish() when the work ends. With a task
// attached it also shows how far the work is and "取消", which sets the task's cancel flag; the
// dialog still stays until its opener finishes it, once the work has stopped.
class AppProgressDialog : public AppDialog {
  Q_OBJECT
public:
  explicit AppProgressDialog(const QString& message, QWidget* parent = nullptr);

  void setMessage(const QString& message);
  QString message() const;
  void finish();

  // Shows the progress line and "取消" of the work behind `feedback`.
  void attachTask(TaskFeedbackPtr feedback, AppClock* clock = nullptr);
  // Null until a task is attached.
  QLabel* detailLabel() const { return _detail; }
  QPushButton* cancelButton() const { return _cancel; }

  void reject() override;

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void refreshTask();

  QLabel* _message = nullptr;
  QLabel* _detail = nullptr;
  QPushButton* _cancel = nullptr;
  TaskFeedbackWatcher* _watcher = nullptr;
  bool _finishing = false;
};

}  // namespace terrakit
