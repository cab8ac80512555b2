#pragma once
// Entry point of the App library: the start-up sequence, run once per process after the
// launcher has registered the platform services.
#include <QFuture>
#include <QStringList>

namespace terrakit {

class TerrakitApp;

struct WindowOptions {
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;
  static constexpr int kMinWidth = 900;
  static constexpr int kMinHeight = 560;
};

// Runs the start-up sequence; the root is in the main window when the future completes.
QFuture<void> appMain(const QStringList& arguments);

// Fixed window options: hidden title bar, 1280×720 centred on the display under the pointer,
// minimum 900×560, white, titled "Terrakit", then shown and focused.
void applyWindowOptions();

// The root made by the last appMain (null before).
TerrakitApp* appRoot();

}  // namespace terrakit
