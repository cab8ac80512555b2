#pragma once
// The print page over the map area while print-layout mode is on: the pale-blue desk, the
// sheet with its border and shadow, and the map frame's content (the captured preview, or
// the live layers while there is none or a page capture runs).
#include <QWidget>

namespace terrakit {

class MapViewState;

class PrintLayoutPageView : public QWidget {
  Q_OBJECT
public:
  explicit PrintLayoutPageView(MapViewState& map, QWidget* parent = nullptr);

  // Shown exactly while the mode is on with a page.
  void rebuild();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  MapViewState& _map;
};

}  // namespace terrakit
