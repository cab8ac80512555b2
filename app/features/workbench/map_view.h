#pragma once
// The map element the home shell places in its body. It owns the map's state hub, hands it
// its size and paints it; the shell talks to it only through the 21 parameters.
#include "features/map/map_view_params.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace terrakit {

class MapViewState;
class MapCanvas;
class MarkerOverlay;

class MapView : public QWidget {
  Q_OBJECT
public:
  explicit MapView(MapViewParams params, QWidget* parent = nullptr);
  ~MapView() override;

  MapViewState& state() { return *_state; }
  // The map area: the layer stack, its overlays and the gestures.
  MapCanvas* canvas() const { return _canvas; }
  MarkerOverlay* markerOverlay() const { return _markerOverlay; }
  // The shell built the view again with new values.
  void setParams(MapViewParams params);
  // Docks the layer panel at the left edge; the map area gives way by its width.
  void setLayerPanel(QWidget* panel);
  QWidget* layerPanel() const { return _layerPanel; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void layoutScreen();
  void scheduleFirstFrameWork();
  void syncMarkers();

  std::unique_ptr<MapViewState> _state;
  MapCanvas* _canvas = nullptr;
  MarkerOverlay* _markerOverlay = nullptr;
  QPointer<QWidget> _layerPanel;
  bool _firstFrameScheduled = false;
};

}  // namespace terrakit
