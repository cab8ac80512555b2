#pragma once
// The settings tabs "渲染" (GPU rendering and notes on pyramids and native libraries) and
// "主题" (workbench theme, text size, density, the recommended display reset and the file
// associations).
#include "core/file_associations.h"
#include "core/value_notifier.h"

#include <QFuture>
#include <QList>
#include <QWidget>

#include <functional>

class QPushButton;

namespace terrakit {

class AppSpinner;
class SettingsRadioRow;
class SettingsSwitchRow;

class SettingsRenderTab : public QWidget {
  Q_OBJECT
public:
  explicit SettingsRenderTab(ValueNotifier<bool>* gpuOn, QWidget* parent = nullptr);
  SettingsSwitchRow* gpuRow() const { return _gpuRow; }

private:
  void sync();

  ValueNotifier<bool>* _gpuOn;
  SettingsSwitchRow* _gpuRow = nullptr;
};

class SettingsThemeTab : public QWidget {
  Q_OBJECT
public:
  // The service answering the two file-association buttons (the process's one when null).
  explicit SettingsThemeTab(FileAssociationService* associations = nullptr,
                            QWidget* parent = nullptr);

  QList<SettingsRadioRow*> themeRows() const { return _themeRows; }
  // "90%", "100%", "110%", "125%".
  QList<QPushButton*> textScaleButtons() const { return _scaleButtons; }
  QList<SettingsRadioRow*> densityRows() const { return _densityRows; }
  QPushButton* resetButton() const { return _reset; }
  QPushButton* registerButton() const { return _register; }
  QPushButton* unregisterButton() const { return _unregister; }
  AppSpinner* registerSpinner() const { return _spinner; }
  bool fileAssociationBusy() const { return _fileAssociationBusy; }

  void resetUiPrefs();
  void runFileAssociationAction(std::function<QFuture<FileAssociationResult>()> action);

private:
  void sync();

  FileAssociationService* _associations;
  bool _fileAssociationBusy = false;
  QList<SettingsRadioRow*> _themeRows;
  QList<QPushButton*> _scaleButtons;
  QList<SettingsRadioRow*> _densityRows;
  QPushButton* _reset = nullptr;
  QPushButton* _register = nullptr;
  QPushButton* _unregister = nullptr;
  AppSpinner* _spinner = nullptr;
};

}  // namespace terrakit
