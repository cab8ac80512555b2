#pragma once
// The bar along the bottom of the map that shows the one long raster job (an overview build or
// contour lines): its title, the time it has run and its percent over a thin progress bar, or,
// after a failed overview build, "可重试" and "重试". It follows the map's state on every change.
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace terrakit {

class MapViewState;

class RasterBuildBar : public QWidget {
  Q_OBJECT
public:
  RasterBuildBar(MapViewState& map, QWidget* parent);

  // Reads the job again: shown while a job runs or an overview build has failed.
  void refresh();

  // The whole title; the label shows it elided to its width.
  const QString& titleText() const { return _titleText; }
  QLabel* elapsedLabel() const { return _elapsed; }
  // "42%", or "可重试" when the build failed.
  QLabel* progressLabel() const { return _progress; }
  QPushButton* retryButton() const { return _retry; }
  QProgressBar* progressBar() const { return _bar; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void elideTitle();

  MapViewState& _map;
  QString _titleText;
  QLabel* _title = nullptr;
  QLabel* _elapsed = nullptr;
  QLabel* _progress = nullptr;
  QPushButton* _retry = nullptr;
  QProgressBar* _bar = nullptr;
};

}  // namespace terrakit
