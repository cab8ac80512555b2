#pragma once
// Stands in the status bar's place under the map until the real bar is wired in: the bar's
// height and look, the ready mark and the layer and feature counts.
#include "features/map/map_view_params.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace terrakit {

struct StatusBarArgs {
  ValueNotifier<MapStats>* stats = nullptr;
  ValueNotifier<bool>* gpuOn = nullptr;
  std::function<void()> onFitAll;
  ValueNotifier<bool>* markerMode = nullptr;
  ValueNotifier<QColor>* mapBgColor = nullptr;
  std::function<void()> onPickBackground;
};

class StatusBarPlaceholder : public QWidget {
  Q_OBJECT
public:
  explicit StatusBarPlaceholder(StatusBarArgs args, QWidget* parent = nullptr);
  const StatusBarArgs& args() const { return _args; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void refresh();

  StatusBarArgs _args;
  QLabel* _counts = nullptr;
};

}  // namespace terrakit
