#pragma once
// The account button at the right end of the title bar: a small avatar that opens the
// account menu (sign-in when signed out; account, feedback, feedback history and sign-out
// when signed in).
#include "core/auth/auth_controller.h"

#include <QHash>
#include <QImage>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace terrakit {

struct AccountInfo {
  QString name;
  QString subtitle;
  std::optional<QString> avatarUrl;

  // The letter shown without an avatar image: "未" for an empty or signed-out name, else the
  // first character (a whole code point) in upper case.
  QString initials() const;
  bool operator==(const AccountInfo&) const = default;
};

// Signed out (or a token missing): "未登录" / "点击登录帐号" without avatar; otherwise the
// account menu presentation of the session.
AccountInfo accountInfoForSession(const std::optional<AuthSession>& session);

// Fetches avatar images over HTTP(S) once per address and keeps them for the process.
class AvatarImageLoader : public QObject {
  Q_OBJECT
public:
  enum class State { none, loading, loaded, failed };

  static AvatarImageLoader& instance();

  State state(const QString& url) const;
  QImage image(const QString& url) const;
  // Starts loading unless the address is loaded or loading; a failed one is tried again.
  // Only http and https addresses are fetched; anything else fails at once.
  void request(const QString& url);
  // Forgets every image (tests).
  void clear();

signals:
  void finished(const QString& url);

private:
  struct Entry {
    State state = State::none;
    QImage image;
  };
  QNetworkAccessManager _nam;
  QHash<QString, Entry> _entries;
};

class AccountAvatar : public QWidget {
  Q_OBJECT
public:
  explicit AccountAvatar(double diameter, QWidget* parent = nullptr);

  void setInfo(const AccountInfo& info);
  const AccountInfo& info() const { return _info; }
  double diameter() const { return _diameter; }
  // The avatar image covers the circle (loaded); otherwise the initials show.
  bool showsImage() const;
  QString trimmedAvatarUrl() const;

  QSize sizeHint() const override;

signals:
  // The image of the current address finished loading (or failed).
  void imageSettled();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  AccountInfo _info;
  double _diameter;
};

struct AccountButtonOps {
  std::function<void()> onLogin;
  std::function<void()> onAccount;
  std::function<void()> onFeedback;
  std::function<void()> onFeedbackHistory;
  std::function<void()> onSignOut;
};

// The menu under the account button.
class AccountMenu : public QWidget {
  Q_OBJECT
public:
  AccountMenu(const AccountInfo& info, bool signedIn, const AccountButtonOps& ops,
              QWidget* parent = nullptr);
  AccountAvatar* avatar() const { return _avatar; }
  QList<QToolButton*> entries() const { return _entries; }
  QStringList entryTexts() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  AccountAvatar* _avatar = nullptr;
  QList<QToolButton*> _entries;
};

class AccountButton : public QWidget {
  Q_OBJECT
public:
  explicit AccountButton(AccountButtonOps ops, QWidget* parent = nullptr);

  void setAccount(const AccountInfo& info, bool signedIn);
  const AccountInfo& info() const { return _info; }
  bool signedIn() const { return _signedIn; }
  AccountAvatar* avatar() const { return _avatar; }
  // The open menu, or none.
  AccountMenu* menu() const { return _menu; }
  // Opens the menu, or closes it when it is open.
  void toggleMenu();

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

private:
  AccountButtonOps _ops;
  AccountInfo _info;
  bool _signedIn = false;
  AccountAvatar* _avatar = nullptr;
  QPointer<AccountMenu> _menu;
};

}  // namespace terrakit
