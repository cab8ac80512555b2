#pragma once
// The floating card of print-layout mode in the map area's top-right corner: the mode's title,
// the zoom controls of the sheet and the page-level actions.
#include "core/widgets/app_icon.h"

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace terrakit {

struct PrintLayoutBannerActions {
  std::function<void(double factor)> zoomBy;
  std::function<void()> resetView;
  std::function<void()> refreshPreview;
  std::function<void()> pageSettings;
  std::function<void()> exportPage;
  std::function<void()> exit;
};

// The sheet's zoom at a step of the zoom buttons.
inline constexpr double kPrintLayoutZoomButtonStep = 1.2;

// "100%" at zoom 1: the zoom times 100, rounded to a whole number.
QString printLayoutZoomLabel(double zoom);

class PrintLayoutBanner : public QWidget {
  Q_OBJECT
public:
  explicit PrintLayoutBanner(QWidget* parent = nullptr);

  void setActions(PrintLayoutBannerActions actions) { _actions = std::move(actions); }
  void setZoom(double zoom);
  // Places the card 14 px from the top and 18 px from the right of `area`.
  void placeIn(QSize area);

  // A compact 30 × 30 px icon button with a 16 px icon and a tooltip.
  static QToolButton* _printLayoutZoomButton(const AppIconDescription& icon,
                                             std::function<void()> action, const QString& tooltip,
                                             QWidget* parent);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QWidget* _buildPrintLayoutZoomControls();

  PrintLayoutBannerActions _actions;
  QLabel* _zoomLabel = nullptr;
};

}  // namespace terrakit
