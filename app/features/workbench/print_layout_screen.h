#pragma once
// Print-layout mode in the map area: the page view filling it, fed from the map's page, zoom
// and pan and bound to the print part's commands, and the banner in the top-right corner
// (left out while a capture runs, as are the selection frames and handles).
#include <QWidget>

namespace terrakit {

class MapViewState;
class PrintLayoutPageView;
class PrintLayoutBanner;

class PrintLayoutScreen : public QWidget {
  Q_OBJECT
public:
  explicit PrintLayoutScreen(MapViewState& map, QWidget* parent = nullptr);

  // Shown exactly while the mode is on with a page.
  void rebuild();

  PrintLayoutPageView* pageView() const { return _page; }
  PrintLayoutBanner* banner() const { return _banner; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  MapViewState& _map;
  PrintLayoutPageView* _page = nullptr;
  PrintLayoutBanner* _banner = nullptr;
};

}  // namespace terrakit
