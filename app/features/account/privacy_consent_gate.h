#pragma once
// Privacy-consent gate: while consent is not given it shows the consent page; once given it
// shows the home page made by the builder. The full consent page comes with the account
// services; this holds the gate's behaviour.
#include <QFuture>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedLayout;

namespace terrakit {

class PrivacyConsentGate : public QWidget {
  Q_OBJECT
public:
  using RecordOp = std::function<QFuture<void>(bool accepted)>;
  using ExitOp = std::function<QFuture<void>()>;
  using WithdrawOp = std::function<QFuture<void>()>;
  using HomeBuilder = std::function<QWidget*(WithdrawOp withdraw)>;

  PrivacyConsentGate(bool accepted, RecordOp record, ExitOp exit, HomeBuilder builder,
                     QWidget* parent = nullptr);

  bool accepted() const { return _accepted; }
  QWidget* homePage() const { return _home; }
  QWidget* consentPage() const { return _consent; }
  QString errorText() const;

  void accept();
  void decline();
  QFuture<void> withdraw();

signals:
  void acceptedChanged(bool accepted);

private:
  void showHome();
  void showConsent();
  void setError(const QString& text);

  bool _accepted;
  RecordOp _record;
  ExitOp _exit;
  HomeBuilder _builder;
  QStackedLayout* _stack = nullptr;
  QWidget* _consent = nullptr;
  QWidget* _home = nullptr;
  QLabel* _error = nullptr;
};

}  // namespace terrakit
