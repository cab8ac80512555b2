/*
 * Switches one stacked layout between a consent page and a home page. Accepting and withdrawing
 * first run the record operation and block until it ends; the flag, the page and the signal change
 * only after it succeeds. A failed operation arrives as an exception rethrown by the wait and ends
 * as text in the error label.
 */
#include "features/account/privacy_consent_gate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QFuture>

namespace terrakit {

PrivacyConsentGate::PrivacyConsentGate(bool accepted, RecordOp record, ExitOp exit,
                                       HomeBuilder builder, QWidget* parent)
    : QWidget(parent),
      _accepted(accepted),
      _record(std::move(record)),
      _exit(std::move(exit)),
      _builder(std::move(builder)) {
  _stack = new QStackedLayout(this);
  _stack->setContentsMargins(0, 0, 0, 0);

  _consent = new QWidget(this);
  _consent->setObjectName(QStringLiteral("privacyConsentPage"));
  auto* col = new QVBoxLayout(_consent);
  col->addStretch(1);
  auto* title = new QLabel(QStringLiteral("隐私政策与用户协议"), _consent);
  title->setAlignment(Qt::AlignCenter);
  col->addWidget(title);
  _error = new QLabel(_consent);
  _error->setAlignment(Qt::AlignCenter);
  col->addWidget(_error);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* decline = new QPushButton(QStringLiteral("不同意"), _consent);
  decline->setObjectName(QStringLiteral("consentDecline"));
  auto* agree = new QPushButton(QStringLiteral("同意"), _consent);
  agree->setObjectName(QStringLiteral("consentAccept"));
  row->addWidget(decline);
  row->addWidget(agree);
  row->addStretch(1);
  col->addLayout(row);
  col->addStretch(1);
  connect(agree, &QPushButton::clicked, this, &PrivacyConsentGate::accept);
  connect(decline, &QPushButton::clicked, this, &PrivacyConsentGate::decline);
  _stack->addWidget(_consent);

  // Picks the first page without emitting acceptedChanged. With consent already given, the builder
  // runs inside this constructor.
  if (_accepted)
    showHome();
  else
    showConsent();
}

QString PrivacyConsentGate::errorText() const { return _error->text(); }

void PrivacyConsentGate::setError(const QString& text) { _error->setText(text); }

void PrivacyConsentGate::showHome() {
  // Built on first need and then kept, so accepting again after a withdrawal returns to the same
  // widget. The builder receives withdraw() bound to this gate and must not call it once the gate
  // is gone.
  if (!_home) {
    _home = _builder([this] { return withdraw(); });
    _stack->addWidget(_home);
  }
  _stack->setCurrentWidget(_home);
}

void PrivacyConsentGate::showConsent() { _stack->setCurrentWidget(_consent); }

void PrivacyConsentGate::accept() {
  setError(QString());
  try {
    _record(true).waitForFinished();
  } catch (...) {
    setError(QStringLiteral("同意状态保存失败，请重试。"));
    return;
  }
  _accepted = true;
  showHome();
  emit acceptedChanged(true);
}

// Records nothing and leaves the flag alone; it only runs the exit operation.
void PrivacyConsentGate::decline() {
  setError(QString());
  try {
    _exit().waitForFinished();
  } catch (...) {
    setError(QStringLiteral("无法退出应用，请重试。"));
  }
}

QFuture<void> PrivacyConsentGate::withdraw() {
  setError(QString());
  try {
    _record(false).waitForFinished();
  } catch (...) {
    setError(QStringLiteral("撤回失败，请重试。"));
    return QtFuture::makeReadyFuture();
  }
  // The withdrawal is already recorded here, so a failing exit below does not undo it. The
  // returned future is finished on both paths, and failures reach the caller only through
  // errorText().
  _accepted = false;
  showConsent();
  emit acceptedChanged(false);
  try {
    _exit().waitForFinished();
  } catch (...) {
    setError(QStringLiteral("无法退出应用，请重试。"));
  }
  return QtFuture::makeReadyFuture();
}

}  // namespace terrakit
