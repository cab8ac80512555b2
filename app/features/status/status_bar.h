#pragma once
// The thin bar under the map: ready mark, coordinate system, layer and feature counts, the
// area of the counted layers or selected features (unit and basis switched by a tap), the
// pointer position, the scale, the render path, and the fit-all, marker and background
// controls. It keeps no state of its own: it shows the map view's published figures and acts
// only through the two callbacks, the marker notifier and the area preferences.
#include "core/value_notifier.h"
#include "features/map/map_stats_record.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QScrollArea;

namespace terrakit {

class AppIcon;
class AreaChip;
class AreaModeChip;
class ColorChip;
class MapPreferences;
class StatChip;
class StatusText;
class ToggleChip;

struct StatusBarArgs {
  ValueNotifier<MapStats>* stats = nullptr;
  ValueNotifier<bool>* gpuOn = nullptr;
  std::function<void()> onFitAll;
  ValueNotifier<bool>* markerMode = nullptr;
  ValueNotifier<QColor>* mapBgColor = nullptr;
  std::function<void()> onPickBackground;
};

class StatusBar : public QWidget {
  Q_OBJECT
public:
  // `prefs` holds the area unit and basis; the workbench's own by default.
  explicit StatusBar(StatusBarArgs args, QWidget* parent = nullptr,
                     MapPreferences* prefs = nullptr);
  const StatusBarArgs& args() const { return _args; }
  QSize sizeHint() const override;

  // The scale denominator rounded, with thousands separators: 12345.6 → "12,346".
  static QString _fmtScale(double x);
  // An area in unit 0 亩, 1 公顷 or 2 ㎡ (other units count as 亩).
  static QString _fmtAreaUnit(int unit, double m2);

  // Its chips and texts, for the shell and tests.
  StatChip* readyChip() const { return _ready; }
  StatusText* crsText() const { return _crs; }
  StatusText* countsText() const { return _counts; }
  AreaChip* vectorAreaChip() const { return _vectorArea; }
  AreaModeChip* areaModeChip() const { return _areaMode; }
  AreaChip* rasterAreaChip() const { return _rasterArea; }
  StatusText* cursorText() const { return _cursor; }
  StatusText* scaleText() const { return _scaleText; }
  StatChip* renderChip() const { return _render; }
  ToggleChip* fitAllChip() const { return _fitAll; }
  ToggleChip* markerChip() const { return _marker; }
  ColorChip* backgroundChip() const { return _background; }
  QWidget* hintBox() const { return _hint; }
  StatusText* fpsText() const { return _fps; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void refreshStats();
  void refreshRender();
  void refreshMarker();
  void refreshBackground();
  void refreshFps(double fps);
  void relayout();

  StatusBarArgs _args;
  MapPreferences& _prefs;
  QScrollArea* _scroll = nullptr;
  QHBoxLayout* _row = nullptr;
  StatChip* _ready = nullptr;
  StatusText* _crs = nullptr;
  StatusText* _counts = nullptr;
  AreaChip* _vectorArea = nullptr;
  AreaModeChip* _areaMode = nullptr;
  AreaChip* _rasterArea = nullptr;
  StatusText* _cursor = nullptr;
  StatusText* _scaleText = nullptr;
  StatChip* _render = nullptr;
  ToggleChip* _fitAll = nullptr;
  ToggleChip* _marker = nullptr;
  ColorChip* _background = nullptr;
  QWidget* _hint = nullptr;
  AppIcon* _hintIcon = nullptr;
  StatusText* _hintText = nullptr;
  AppIcon* _fpsIcon = nullptr;
  StatusText* _fps = nullptr;
};

}  // namespace terrakit
