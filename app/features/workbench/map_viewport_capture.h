#pragma once
// Capturing the map screen: to PNG bytes, then to the clipboard and a file of the user's choice.
#include "features/map/viewport_capture.h"

namespace terrakit {

class MapViewState;

class MapViewportCapture : public ViewportCapture {
public:
  explicit MapViewportCapture(MapViewState& map) : _map(map) {}

  QFuture<std::optional<QByteArray>> captureViewportPng() override;
  QFuture<void> captureToFileAndClipboard(const CaptureToFileOptions& options = {}) override;

private:
  MapViewState& _map;
};

}  // namespace terrakit
