/*
 * Declares the about page as a widget plus the bundle of service, callbacks and manifest path it
 * is built from. Progress of an update is kept as state rather than read back from the labels:
 * three busy flags, the update found, the one pending and two optional messages. The accessors
 * only hand out widgets and copies of that state, while the four public actions can be started
 * directly from code as well as by a button.
 */
#pragma once
// The settings tab "关于": product and version, the update controls, the public documents and
// the withdrawal of the privacy consent.
#include "core/update/app_update_services.h"

#include <QFuture>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace terrakit {

class AppSpinner;

struct SettingsAboutArgs {
  WindowsUpdateService* updateService = nullptr;
  // Both callbacks start out empty, and calling an empty std::function throws, so test them before
  // use.
  std::function<QFuture<void>()> onRequestExit = {};
  std::function<QFuture<void>()> onWithdrawPrivacyConsent = {};
  // Where the version is read (the build's manifest by default).
  QString manifestPath = QStringLiteral(":/manifest.yaml");
};

class SettingsAboutTab : public QWidget {
  Q_OBJECT
public:
  explicit SettingsAboutTab(SettingsAboutArgs args, QWidget* parent = nullptr);

  QLabel* versionLabel() const { return _version; }
  QLabel* latestLabel() const { return _latest; }
  QLabel* statusLabel() const { return _status; }
  QLabel* errorLabel() const { return _error; }
  QPushButton* checkButton() const { return _check; }
  QPushButton* downloadButton() const { return _download; }
  QPushButton* installButton() const { return _install; }
  // One row per public document, in the documents' order.
  QList<QPushButton*> documentRows() const { return _documentRows; }
  QPushButton* withdrawRow() const { return _withdraw; }

  // One answer for the three separate flags: a running download alone already makes this true.
  bool updateBusy() const { return _checkingUpdate || _downloadingUpdate || _installingUpdate; }
  // No value means there is no message, which differs from an empty text.
  std::optional<QString> updateStatus() const { return _updateStatus; }
  std::optional<QString> updateError() const { return _updateError; }

  void checkForUpdates();
  void downloadLatestUpdate();
  void installPendingUpdate();
  void withdrawPrivacyConsent();

private:
  void sync();

  SettingsAboutArgs _args;
  // A future, so the version text may arrive after the widget has been built.
  QFuture<QString> _appVersion;
  std::optional<AppUpdateInfo> _latestUpdate;
  std::optional<PendingWindowsUpdate> _pendingUpdate;
  bool _checkingUpdate = false;
  bool _downloadingUpdate = false;
  bool _installingUpdate = false;
  std::optional<QString> _updateStatus;
  std::optional<QString> _updateError;

  QLabel* _version = nullptr;
  QLabel* _latest = nullptr;
  QLabel* _status = nullptr;
  QLabel* _error = nullptr;
  QPushButton* _check = nullptr;
  QPushButton* _download = nullptr;
  QPushButton* _install = nullptr;
  AppSpinner* _checkSpinner = nullptr;
  AppSpinner* _downloadSpinner = nullptr;
  AppSpinner* _installSpinner = nullptr;
  QList<QPushButton*> _documentRows;
  QPushButton* _withdraw = nullptr;
};

}  // namespace terrakit
