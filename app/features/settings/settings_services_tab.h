#pragma once
// The 服务 tab: the deployment's service addresses and keys in one group. An address is stored
// when its field is left; a key is typed into a password field and shown only masked. A value
// that comes from the environment is shown but cannot be edited here.
#include "core/deployment_settings.h"

#include <QMap>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace terrakit {

class SettingsServicesTab : public QWidget {
  Q_OBJECT
public:
  explicit SettingsServicesTab(DeploymentSettings& settings, QWidget* parent = nullptr);

  QLineEdit* field(DeploymentSetting id) const { return _fields.value(id); }
  QLabel* note(DeploymentSetting id) const { return _notes.value(id); }
  QLabel* warning() const { return _warning; }

  // Stores the field's text as the file value (what leaving the field does).
  void commit(DeploymentSetting id);

private:
  void refresh();

  DeploymentSettings& _settings;
  QMap<DeploymentSetting, QLineEdit*> _fields;
  QMap<DeploymentSetting, QLabel*> _notes;
  QMap<DeploymentSetting, QString> _refused;  // why the field's last value was not stored
  QLabel* _warning = nullptr;
};

}  // namespace terrakit
