#pragma once
// The account dialogs: sign-in and account, feedback and feedback history. Until the account
// service client is wired in they are stand-ins that say the service is not configured; the
// shell reaches them only through these functions.
#include "core/auth/auth_controller.h"

#include <QFuture>

#include <optional>

class QWidget;

namespace terrakit {

// Opens the sign-in / account dialog over `context`'s window; the future completes when the
// dialog closes, however it closes.
QFuture<void> showAccountDialog(QWidget* context, AuthController& controller);
// The feedback dialog; true when feedback was sent (never, until the service is wired in).
QFuture<std::optional<bool>> showFeedbackDialog(QWidget* context, AuthController& controller);
QFuture<void> showFeedbackHistoryDialog(QWidget* context, AuthController& controller);

}  // namespace terrakit
