#pragma once
// The settings tab "权限": the assistant's file sandbox switch, the authorised folders and the
// scan limit. Every change goes through the sandbox configuration, which stores it.
#include <QStringList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace terrakit {

class AgentFsConfig;
class SettingsSwitchRow;

class SettingsPermissionsTab : public QWidget {
  Q_OBJECT
public:
  explicit SettingsPermissionsTab(AgentFsConfig& config, QWidget* parent = nullptr);

  bool sandbox() const { return _sandbox; }
  int scanMax() const { return _scanMax; }
  // The distinct authorised roots, sorted as texts.
  QStringList roots() const;

  SettingsSwitchRow* sandboxRow() const { return _sandboxRow; }
  QLabel* sandboxWarning() const { return _warning; }
  QLabel* rootsHeading() const { return _heading; }
  QPushButton* addDirButton() const { return _addDir; }
  QLabel* emptyRootsLabel() const { return _emptyRoots; }
  QLineEdit* scanMaxField() const { return _scanField; }
  // The "撤销授权" buttons, one per shown root, in the shown order.
  QList<QPushButton*> removeButtons() const;

  void addDir();
  void removeDir(const QString& root);

public slots:
  void refresh();

private:
  void onScanMaxEdited(const QString& text);

  AgentFsConfig& _config;
  bool _sandbox;
  int _scanMax;
  SettingsSwitchRow* _sandboxRow = nullptr;
  QLabel* _warning = nullptr;
  QLabel* _heading = nullptr;
  QPushButton* _addDir = nullptr;
  QWidget* _rootsBox = nullptr;
  QVBoxLayout* _rootsList = nullptr;
  QLabel* _emptyRoots = nullptr;
  QLineEdit* _scanField = nullptr;
};

}  // namespace terrakit
