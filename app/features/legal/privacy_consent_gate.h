#pragma once
// The privacy consent gate between the application root and the home shell. Without consent it
// shows the privacy notice (agree and continue, or disagree and quit); with consent it shows the
// home made by the builder. It also owns the withdrawal that the settings dialog starts: the flag
// is stored as withdrawn, the notice returns and the application quits. No operation of the gate
// lets a failure escape; failures are shown on the notice or in a banner over the home.
#include "core/msg_api/public_doc_client.h"
#include "core/widgets/app_message_banner.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace terrakit {

class AppSpinner;

class PrivacyConsentGate : public QWidget {
  Q_OBJECT
public:
  using ConsentChangedOp = std::function<QFuture<void>(bool accepted)>;
  using ExitOp = std::function<QFuture<void>()>;
  using WithdrawOp = std::function<QFuture<void>()>;
  using HomeBuilder = std::function<QWidget*(WithdrawOp withdraw)>;
  using DocumentOpener = std::function<void(QWidget* context, PublicDocumentType type)>;

  PrivacyConsentGate(bool initialAccepted, ConsentChangedOp onConsentChanged, ExitOp onExit,
                     HomeBuilder homeBuilder, QWidget* parent = nullptr);

  bool accepted() const { return _accepted; }
  bool busy() const { return _busy; }
  std::optional<QString> error() const { return _error; }
  std::optional<QString> withdrawError() const { return _withdrawError; }
  QString errorText() const { return _error.value_or(QString()); }
  QWidget* homePage() const { return _home; }
  QWidget* consentPage() const { return _consent; }
  QPushButton* acceptButton() const { return _acceptButton; }
  QPushButton* declineButton() const { return _declineButton; }
  QPushButton* privacyTile() const { return _privacyTile; }
  QPushButton* agreementTile() const { return _agreementTile; }
  QWidget* shieldIcon() const { return _shield; }
  AppMessageBanner* withdrawBanner() const { return _withdrawBanner; }
  bool isCompact() const { return _compact; }

  // The document tiles open documents through this (the public document dialog by default).
  void setDocumentOpener(DocumentOpener opener) { _openDocumentFn = std::move(opener); }

  void _accept();
  void _decline();
  QFuture<void> _withdraw();
  void _openDocument(PublicDocumentType type);

signals:
  void acceptedChanged(bool accepted);

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  QWidget* _buildConsentCard();
  QWidget* _buildHeader();
  QWidget* _buildBody();
  QWidget* _buildFooter();
  void _layoutFor(bool compact);
  void _sync();

  bool _accepted;
  bool _busy = false;
  std::optional<QString> _error;
  std::optional<QString> _withdrawError;
  ConsentChangedOp _onConsentChanged;
  ExitOp _onExit;
  HomeBuilder _homeBuilder;
  DocumentOpener _openDocumentFn;
  bool _compact = false;

  QStackedLayout* _stack = nullptr;
  QWidget* _consent = nullptr;
  QPointer<QWidget> _home;
  QWidget* _shield = nullptr;
  QLabel* _heading = nullptr;
  QBoxLayout* _tiles = nullptr;
  QBoxLayout* _footer = nullptr;
  QWidget* _note = nullptr;
  QWidget* _cardHolder = nullptr;
  QPushButton* _privacyTile = nullptr;
  QPushButton* _agreementTile = nullptr;
  QPushButton* _acceptButton = nullptr;
  AppSpinner* _acceptSpinner = nullptr;
  QPushButton* _declineButton = nullptr;
  QWidget* _errorHolder = nullptr;
  AppMessageBanner* _errorBanner = nullptr;
  QPointer<AppMessageBanner> _withdrawBanner;
};

}  // namespace terrakit
