#pragma once
// The settings tab "地图": the coordinate system of new layers, the large-file policy, the
// default rotation lock and the centre crosshair. Each group follows its preference notifier,
// whoever changes it; each control calls the preference's setter, which stores it.
#include <QLineEdit>
#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace terrakit {

class MapPreferences;
class SettingsRadioRow;
class SettingsSwitchRow;

// A label with a digits-only MB field. Valid edits (a whole number above 0) are reported;
// a new value from outside replaces the text unless the text already reads that number.
class LargeFileThresholdField : public QWidget {
  Q_OBJECT
public:
  LargeFileThresholdField(const QString& label, int valueMb, std::function<void(int)> onChanged,
                          QWidget* parent = nullptr);
  void setValueMb(int valueMb);
  QLineEdit* field() const { return _field; }
  QString label() const { return _label; }

private:
  QString _label;
  QLineEdit* _field = nullptr;
  std::function<void(int)> _onChanged;
};

class SettingsMapTab : public QWidget {
  Q_OBJECT
public:
  explicit SettingsMapTab(MapPreferences& prefs, QWidget* parent = nullptr);

  QList<SettingsRadioRow*> crsModeRows() const { return _modeRows; }
  QWidget* manualCrsRow() const { return _manualRow; }
  QLabel* manualCrsLabel() const { return _manualLabel; }
  QPushButton* pickCrsButton() const { return _pickCrs; }
  SettingsSwitchRow* confirmRow() const { return _confirmRow; }
  QList<LargeFileThresholdField*> thresholdFields() const { return _thresholds; }
  QPushButton* resetPolicyButton() const { return _resetPolicy; }
  SettingsSwitchRow* rotationRow() const { return _rotationRow; }
  SettingsSwitchRow* crosshairRow() const { return _crosshairRow; }
  QList<SettingsRadioRow*> crosshairColorRows() const { return _colorRows; }

  // Opens the coordinate-system picker; a pick stores the code and switches to manualEpsg.
  void pickNewLayerCrs();

private:
  void syncCrsMode();
  void syncPolicy();
  void syncRotation();
  void syncCrosshair();

  MapPreferences& _prefs;
  QList<SettingsRadioRow*> _modeRows;
  QWidget* _manualRow = nullptr;
  QLabel* _manualLabel = nullptr;
  QPushButton* _pickCrs = nullptr;
  SettingsSwitchRow* _confirmRow = nullptr;
  QList<LargeFileThresholdField*> _thresholds;
  QPushButton* _resetPolicy = nullptr;
  SettingsSwitchRow* _rotationRow = nullptr;
  SettingsSwitchRow* _crosshairRow = nullptr;
  QList<SettingsRadioRow*> _colorRows;
};

}  // namespace terrakit
