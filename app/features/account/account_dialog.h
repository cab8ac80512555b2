#pragma once
// The account dialog: sign-in by mobile phone number and SMS code, registration of a new number
// with a nickname and a system avatar, and the signed-in account with sign-out. Every action runs
// through the AuthController one at a time; failures stay in the dialog's banner with the input
// kept. Nothing is sent before the user agrees to the user service agreement and privacy policy.
#include "core/auth/auth_controller.h"
#include "core/msg_api/public_doc_client.h"
#include "core/widgets/app_dialogs.h"

#include <QFuture>
#include <QList>

#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace terrakit {

class AppMessageBanner;
class AppSpinner;

enum class AccountMessageTone { info, success, danger };

class AccountDialog : public AppDialog {
  Q_OBJECT
public:
  using DeviceUuidLoader = std::function<QFuture<QString>()>;
  using DocumentOpener = std::function<void(QWidget* context, PublicDocumentType type)>;
  enum class View { signedIn, registration, login };

  static constexpr int kAvatarCount = 130;

  // `deviceUuid` defaults to loadDeviceUuid on the shared preferences.
  AccountDialog(AuthController& auth, QWidget* parent = nullptr, DeviceUuidLoader deviceUuid = {});

  // The URL of system avatar n (1..130) on the public file host.
  static QString systemAvatarUrl(int n, const QString& publicFileBaseUrl);
  static bool isValidPhone(const QString& phone);
  static bool isValidNickname(const QString& nickname);

  View view() const;
  bool busy() const { return _busy; }
  std::optional<QString> message() const { return _message; }
  AccountMessageTone messageTone() const { return _messageTone; }
  const QString& deviceUuid() const { return _deviceUuid; }
  const QString& selectedAvatar() const { return _selectedAvatar; }
  bool agreed() const { return _agreed; }

  QLineEdit* phoneField() const { return _phone; }
  QLineEdit* codeField() const { return _code; }
  QLineEdit* nicknameField() const { return _nickname; }
  QPushButton* smsButton() const { return _sms; }
  QCheckBox* consentBox() const { return _consent; }
  QLabel* consentLinks() const { return _consentLinks; }
  QPushButton* primaryButton() const { return _primary; }
  QPushButton* cancelButton() const { return _cancel; }
  QLabel* titleLabel() const { return _title; }
  QLabel* statusLabel() const { return _status; }
  QLabel* subtitleLabel() const { return _subtitle; }
  QLabel* signedInName() const { return _signedName; }
  QLabel* signedInPhone() const { return _signedPhone; }
  QLabel* signedInAvatar() const { return _signedAvatar; }
  const QList<QAbstractButton*>& avatarButtons() const { return _avatarButtons; }
  int avatarColumns() const { return _avatarColumns; }

  void setDocumentOpener(DocumentOpener opener) { _openDocument = std::move(opener); }

  void _run(std::function<QFuture<void>()> action);
  void _sendSms();
  void _login();
  void _register();
  void _signOut();

protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  QWidget* _buildHeader();
  QWidget* _buildForm();
  QWidget* _buildSignedInInfo();
  QWidget* _buildActions();
  QWidget* _buildAvatarPicker();
  void _loadDeviceUuid();
  // The device id, loaded first when it has not arrived yet; never empty.
  QFuture<QString> _uuidForRequest();
  void _sync();
  void _layoutAvatars();
  void _placeOverWindow();
  void _acceptIfOpen();

  AuthController& _auth;
  DeviceUuidLoader _uuidLoader;
  DocumentOpener _openDocument;
  QString _publicFileBase;
  bool _registerMode = false;
  bool _busy = false;
  bool _open = true;
  std::optional<QString> _message;
  AccountMessageTone _messageTone = AccountMessageTone::info;
  QString _deviceUuid;
  QString _selectedAvatar;
  bool _agreed = false;
  int _avatarColumns = 0;

  QLabel* _title = nullptr;
  QLabel* _status = nullptr;
  QLabel* _subtitle = nullptr;
  QStackedWidget* _pages = nullptr;
  QWidget* _bannerHolder = nullptr;
  AppMessageBanner* _banner = nullptr;
  QLineEdit* _phone = nullptr;
  QLineEdit* _code = nullptr;
  QPushButton* _sms = nullptr;
  QWidget* _codeRow = nullptr;
  QCheckBox* _consent = nullptr;
  QLabel* _consentLinks = nullptr;
  QWidget* _registration = nullptr;
  QLineEdit* _nickname = nullptr;
  QWidget* _avatarGrid = nullptr;
  QGridLayout* _avatarLayout = nullptr;
  QList<QAbstractButton*> _avatarButtons;
  bool _avatarsLoaded = false;
  QLabel* _signedName = nullptr;
  QLabel* _signedPhone = nullptr;
  QLabel* _signedAvatar = nullptr;
  QString _signedAvatarUrl;
  QPushButton* _cancel = nullptr;
  QPushButton* _primary = nullptr;
  AppSpinner* _primarySpinner = nullptr;
};

// Opens the account dialog over `context`'s window; the future completes when it closes. A click
// beside it closes it unless the controller was busy when it opened.
QFuture<void> showAccountDialog(QWidget* context, AuthController& controller);

}  // namespace terrakit
