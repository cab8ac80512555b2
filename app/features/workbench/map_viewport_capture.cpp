/*
 * Renders the map canvas to PNG bytes and, on request, delivers a picture to the clipboard and to
 * a file. A capture works under the map's shared capturing flag: it raises the flag, lets the
 * event loop repaint, renders, then lowers the flag again. The export path passes the export gate
 * first, picks the viewport or the print page as its source, encodes, copies to the clipboard and
 * only then asks for a path. Its future carries no outcome, so the user learns of success or
 * failure from the map's messages alone.
 */
#include "features/workbench/map_viewport_capture.h"

#include "core/agent/agent_fs_config.h"
#include "core/async/when_finished.h"
#include "core/platform/platform_services.h"
#include "features/map/export_gate.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_print_part.h"
#include "features/workbench/map_canvas.h"
#include "features/workbench/map_view.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QWindow>

namespace terrakit {

namespace {

// Runs `fn` after `turns` turns of the event loop, so the repaints a state change asked for are
// done first.
void afterTurns(QObject* context, int turns, std::function<void()> fn) {
  // Zero turns runs `fn` at once, inside the caller's own call. Otherwise each timer uses up one
  // turn and is bound to `context`, so `fn` is dropped if that object is destroyed first.
  if (turns <= 0) {
    fn();
    return;
  }
  QTimer::singleShot(0, context, [context, turns, fn = std::move(fn)]() mutable {
    afterTurns(context, turns - 1, std::move(fn));
  });
}

}  // namespace

QFuture<std::optional<QByteArray>> MapViewportCapture::captureViewportPng() {
  Completer<std::optional<QByteArray>> done;
  // Only the call that raised the flag lowers it. A capture started while another holds the flag
  // leaves it up, and also skips the wait below.
  const bool raised = !_map.capturing();
  if (raised) _map.setState([this] { _map.setCapturing(true); });
  const auto lower = [this, raised] {
    if (raised) _map.setState([this] { _map.setCapturing(false); });
  };
  // Two frames: the hidden elements leave and the layer composition redraws for the capture.
  afterTurns(&_map, raised ? 2 : 0, [this, done, lower] {
    // Whatever is thrown while rendering still has to lower the flag and complete the future, or
    // the screen would stay in its capture state and the caller would wait forever.
    try {
      auto* view = qobject_cast<MapView*>(_map.host());
      MapCanvas* boundary = view ? view->canvas() : nullptr;
      // Checked after the wait, not before, because the screen can be unmounted or resized during
      // those turns. An empty canvas gives no picture.
      if (!_map.mounted() || !boundary || boundary->width() <= 0 || boundary->height() <= 0) {
        lower();
        done.complete(std::nullopt);
        return;
      }
      const QWindow* window = boundary->window()->windowHandle();
      const qreal dpr = window ? boundary->devicePixelRatioF() : 1.0;
      QByteArray png;
      {
        // The image is sized in device pixels, while its pixel ratio lets render() go on drawing
        // in widget coordinates: an 800x600 canvas at ratio 1.5 gives a 1200x900 image.
        QImage image(boundary->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        // A new QImage holds uninitialised pixels, so areas that no widget paints would otherwise
        // show garbage.
        image.fill(Qt::transparent);
        boundary->render(&image, QPoint(), QRegion(),
                         QWidget::DrawWindowBackground | QWidget::DrawChildren);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
      }
      lower();
      // The result of save() is not tested; a PNG that could not be written shows up here as an
      // empty array.
      done.complete(png.isEmpty() ? std::nullopt : std::optional<QByteArray>(png));
    } catch (...) {
      lower();
      done.complete(std::nullopt);
    }
  });
  return done.future();
}

QFuture<void> MapViewportCapture::captureToFileAndClipboard(const CaptureToFileOptions& options) {
  Completer<void> done;
  whenFinished(
      ensureExportAllowed(_map.params()), &_map, [this, options, done](const QFuture<bool>& gate) {
        if (!futureBool(gate)) {  // the gate tells the user itself
          done.complete();
          return;
        }
        // The gate can finish much later than the call, so the source is captured only now and
        // shows the map as it is after the gate.
        QFuture<std::optional<QByteArray>> capture = options.printLayoutPage
                                                         ? _map.print()._capturePrintLayoutPagePng()
                                                         : captureViewportPng();
        whenFinished(
            capture, &_map, [this, options, done](const QFuture<std::optional<QByteArray>>& f) {
              // Folds two levels of optional into one, so a future without a result and a capture
              // that gave no picture both take the failure branch.
              const std::optional<QByteArray> png = resultOf(f).value_or(std::nullopt);
              if (!png) {
                _map.messages().error(options.captureFailureMessage);
                done.complete();
                return;
              }
              // Encoding comes before the clipboard and the dialog, so a format that cannot be
              // encoded stops the export with the clipboard unchanged and no path asked for.
              const std::optional<QByteArray> encoded =
                  PrintLayoutExporter::encodeImageBytes(*png, options.imageFormat);
              if (!encoded) {
                _map.messages().error(QStringLiteral("导出失败：图片编码不可用。"));
                done.complete();
                return;
              }
              // The clipboard always gets the PNG, whatever the file's format.
              bool copied = false;
              if (PasteboardService* board = PlatformServices::instance().pasteboard()) {
                const QImage image = PrintLayoutExporter::decodeCapturedPng(*png);
                copied = !image.isNull() && board->setImage(image);
              }

              const QString ext = printExportExtension(options.imageFormat);
              const QString suggested = captureFileName(options.fileNamePrefix,
                                                        _map.clock()->nowMs(), options.imageFormat);
              std::optional<QString> path;
              if (FilePickerService* picker = PlatformServices::instance().filePicker()) {
                path = picker->saveFile(options.dialogTitle, suggested,
                                        {FileDialogFilter{ext.toUpper(), {ext}}});
              }
              // An empty path counts as a cancelled dialog.
              if (path && path->isEmpty()) path.reset();
              if (path) {
                // The suffix test ignores the case of the typed name. With the extension png,
                // "map.PNG" stays as it is, "map" becomes "map.png" and "map.jpg" becomes
                // "map.jpg.png".
                if (!path->toLower().endsWith(QLatin1Char('.') + ext))
                  *path += QLatin1Char('.') + ext;
                // QSaveFile writes to a temporary file and replaces the target only in commit(),
                // so a failed or short write leaves an existing file as it was.
                QSaveFile file(*path);
                bool ok = file.open(QIODevice::WriteOnly);
                ok = ok && file.write(*encoded) == encoded->size();
                ok = ok && file.commit();
                if (!ok) {
                  _map.messages().error(QStringLiteral("保存失败：") + file.errorString());
                  done.complete();
                  return;
                }
                // Done only after a successful commit and with the final path, including a suffix
                // added above.
                AgentFsConfig::instance().authorizeFile(*path);
              }
              // The dialog may outlast the map screen. The file and the clipboard are finished by
              // now, so only the closing message is skipped.
              if (_map.mounted()) {
                if (!path) {
                  if (copied) {
                    _map.messages().success(QStringLiteral("已复制截图到剪贴板（未保存文件）。"));
                  } else {
                    _map.messages().toast(QStringLiteral("已取消保存。"));
                  }
                } else {
                  _map.messages().success(options.savedMessagePrefix +
                                          (copied ? QStringLiteral("并复制到剪贴板") : QString()) +
                                          QStringLiteral("：") + *path);
                }
              }
              done.complete();
            });
      });
  return done.future();
}

}  // namespace terrakit
