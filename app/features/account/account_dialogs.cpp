/*
 * Opens small text dialogs for the account, feedback and feedback history, and turns the closing
 * of each into the completion of a future. The public functions follow one path: they prepare the
 * lines to show, make a Completer and pass a closure that completes it to openStandInDialog, which
 * builds the widgets, wires the close button and opens the dialog. The closure holds its own copy
 * of the Completer, so the promise outlives the function that returned its future.
 */
#include "features/account/account_dialogs.h"

#include "core/widgets/app_dialogs.h"
#include "core/auth/account_menu_presentation.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include "core/async/when_finished.h"

#include <memory>

namespace terrakit {
namespace {

// Text shown while no account service address is configured.
const char* kServiceNotConfigured = "请先配置服务地址。";

// A small window-modal dialog with a title, lines of text and a close button; `done` runs
// once when it closes.
// A click beside it closes it unless the account is busy.
QDialog* openStandInDialog(QWidget* context, const AuthController& controller,
                           const QString& objectName, const QString& title,
                           const QStringList& lines, std::function<void()> done) {
  // Without a context the dialog has no parent and opens as a window of its own.
  QWidget* parent = context ? context->window() : nullptr;
  auto* dialog = new AppDialog(parent);
  dialog->setObjectName(objectName);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(title);
  dialog->setMinimumWidth(320);
  auto* col = new QVBoxLayout(dialog);
  col->setContentsMargins(20, 18, 20, 16);
  col->setSpacing(8);
  auto* heading = new QLabel(title, dialog);
  heading->setProperty("appText", QStringLiteral("titleLarge"));
  col->addWidget(heading);
  for (const QString& line : lines) {
    auto* label = new QLabel(line, dialog);
    label->setWordWrap(true);
    col->addWidget(label);
  }
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("关闭"), dialog);
  close->setObjectName(QStringLiteral("closeButton"));
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
  row->addWidget(close);
  col->addLayout(row);
  QObject::connect(dialog, &QDialog::finished, dialog, [done = std::move(done)](int) { done(); });
  // The status is read once, here: an account that becomes busy or idle later does not change how
  // the open dialog reacts to a click beside it.
  openAppModal(dialog, controller.status() != AuthStatus::busy);
  return dialog;
}

}  // namespace

QFuture<void> showAccountDialog(QWidget* context, AuthController& controller) {
  Completer<void> promise;
  QStringList lines;
  if (controller.isSignedIn()) {
    const auto info = P2AccountMenuPresentation::fromSession(controller.session());
    lines << info.name;
    // An account without a phone number has an empty subtitle, which would otherwise leave a blank
    // row.
    if (!info.subtitle.isEmpty()) lines << info.subtitle;
  } else {
    lines << QString::fromUtf8(kServiceNotConfigured);
  }
  openStandInDialog(
      context, controller, QStringLiteral("accountDialog"),
      controller.isSignedIn() ? QStringLiteral("账号信息") : QStringLiteral("登录帐号"), lines,
      [promise] { promise.complete(); });
  return promise.future();
}

QFuture<std::optional<bool>> showFeedbackDialog(QWidget* context, AuthController& controller) {
  Completer<std::optional<bool>> promise;
  // The answer is an empty optional, neither true nor false, because nothing can be sent or
  // cancelled from this dialog.
  openStandInDialog(context, controller, QStringLiteral("feedbackDialog"),
                    QStringLiteral("意见反馈"), {QString::fromUtf8(kServiceNotConfigured)},
                    [promise] { promise.complete(std::optional<bool>()); });
  return promise.future();
}

QFuture<void> showFeedbackHistoryDialog(QWidget* context, AuthController& controller) {
  Completer<void> promise;
  openStandInDialog(context, controller, QStringLiteral("feedbackHistoryDialog"),
                    QStringLiteral("我的反馈"), {QString::fromUtf8(kServiceNotConfigured)},
                    [promise] { promise.complete(); });
  return promise.future();
}

}  // namespace terrakit
