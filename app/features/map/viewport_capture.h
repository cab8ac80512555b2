#pragma once
// Pictures of the map screen as the user sees it. The map widget's owner captures them; what
// lives below it (the print layout, the assistant's tools) asks through this interface.
#include "features/layout/print_layout_exporter.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <optional>

namespace terrakit {

// The wording and format of a capture; the defaults are the map screenshot's.
struct CaptureToFileOptions {
  QString captureFailureMessage = QStringLiteral("截图失败：地图视口不可用。");
  QString dialogTitle = QStringLiteral("保存地图截图");
  QString fileNamePrefix = QStringLiteral("地图截图");
  PrintExportFormat imageFormat = PrintExportFormat::png;
  bool printLayoutPage = false;
  QString savedMessagePrefix = QStringLiteral("已保存截图");
};

// "<prefix>_2024-05-01_13-45-30.<ext>" at `nowMs`'s local time: the name a capture is offered
// under.
QString captureFileName(const QString& prefix, qint64 nowMs, PrintExportFormat format);

class ViewportCapture {
public:
  virtual ~ViewportCapture() = default;
  // The map screen (map, markers, labels, overlays; not the layer panel) as PNG bytes; none
  // when the map has no screen to capture yet.
  virtual QFuture<std::optional<QByteArray>> captureViewportPng() = 0;
  // Passes the export sign-in gate, copies the capture to the clipboard as PNG and saves it in
  // the chosen format where the user says; one toast tells how it went.
  virtual QFuture<void> captureToFileAndClipboard(const CaptureToFileOptions& options = {}) = 0;
};

}  // namespace terrakit
