#pragma once
// The map element the home shell places in its body. It owns the map's state hub, hands it
// its size and paints it; the shell talks to it only through the 21 parameters.
#include "features/map/map_view_params.h"

#include <QWidget>

#include <memory>

namespace terrakit {

class MapViewState;

class MapView : public QWidget {
  Q_OBJECT
public:
  explicit MapView(MapViewParams params, QWidget* parent = nullptr);
  ~MapView() override;

  MapViewState& state() { return *_state; }
  // The shell built the view again with new values.
  void setParams(MapViewParams params);

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  std::unique_ptr<MapViewState> _state;
  bool _firstFrameScheduled = false;
};

}  // namespace terrakit
