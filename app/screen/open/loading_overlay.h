#pragma once
// What the map shows over itself about loading: the full-map loading overlay while a load runs
// (title, elapsed seconds, cancel) and the error banner along the bottom while an error text is
// set. Both follow the map view's state on every state change.
#include <QWidget>

#include <optional>

#include "core/app_clock.h"

class QLabel;
class QPushButton;

namespace terrakit {

class MapViewState;

class MapLoadingOverlay : public QWidget {
  Q_OBJECT
public:
  MapLoadingOverlay(MapViewState& map, QWidget* parent);

  // Reads the loading state again (shown while a load runs).
  void refresh();

  QLabel* titleLabel() const { return _title; }
  QLabel* elapsedLabel() const { return _elapsed; }
  QPushButton* cancelButton() const { return _cancel; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  MapViewState& _map;
  QWidget* _card = nullptr;
  QLabel* _title = nullptr;
  QLabel* _elapsed = nullptr;
  QPushButton* _cancel = nullptr;
  // The load the cancel button was shown for.
  std::optional<quint64> _shownTicket;
  // Moves the elapsed seconds on at each whole second of the load.
  AppTimer _tick;
};

class MapErrorBanner : public QWidget {
  Q_OBJECT
public:
  MapErrorBanner(MapViewState& map, QWidget* parent);

  // Reads the error text again (shown while one is set).
  void refresh();

  // "原生依赖缺失", shown only when the text names missing native files.
  QLabel* titleLabel() const { return _title; }
  QLabel* textLabel() const { return _text; }
  QPushButton* closeButton() const { return _close; }
  bool showsNativeIssue() const { return _nativeIssue; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  MapViewState& _map;
  QLabel* _title = nullptr;
  QLabel* _text = nullptr;
  QPushButton* _close = nullptr;
  bool _nativeIssue = false;
};

// Puts both, and the raster job bar between them, on `mapWidget` (whose state is `map`) and
// keeps them placed and current.
void attachMapLoadingOverlays(MapViewState& map, QWidget* mapWidget);

}  // namespace terrakit
