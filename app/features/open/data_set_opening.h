#pragma once
// What opening a data set needs besides the map view itself: the extension sets that choose a
// loader, file names of paths, the vector-layer palette, the loading overlay's value and the
// ticket of one running load.
#include <QColor>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include "core/async/task_feedback.h"

#include <memory>
#include <optional>

namespace terrakit {

// Extensions are compared in lower case, without the dot.
const QStringList& vectorOpenExtensions();        // 17, sent to the vector opener
const QStringList& rasterOpenExtensions();        // 19, sent to the raster loader
const QStringList& directVectorOpenExtensions();  // 7 single-layer formats: no sub-layer listing
// The open-file dialog's filter: the vector set, the raster set, then "mbtiles" (37).
QStringList supportedOpenFileExtensions();

// The text after the last "." of the whole path, lower-cased; the whole path without a ".".
QString openPathExtension(const QString& path);
// The last non-empty piece of the path split at "/" and "\"; the path itself without one.
QString fileNameFromPath(const QString& path);

// The eight colours new vector layers take in turn.
inline constexpr QRgb kVectorLayerPalette[8] = {0x2E7D32, 0x1565C0, 0x00838F, 0x6A1B9A,
                                                0x00796B, 0x3949AB, 0x558B2F, 0x546E7A};
// The palette colour for the seq-th vector layer, at alpha 0.8.
QColor vectorLayerPaletteColor(int seq);

// What the loading overlay shows: the file being loaded and whether it offers a cancel.
struct FileLoadingState {
  QString fileName;
  bool cancelable = false;

  // "正在加载 " and the name; "正在加载文件" when the name is blank.
  QString title() const;
};

// One load under way. Each load holds its own ticket, so cancelling one load never touches
// another one that runs at the same time (a drop while a dialog's load still runs).
struct FileLoadTicket {
  quint64 id = 0;
  QString fileName;
  std::optional<qint64> startedAtMs;
  bool cancelable = true;
  // Cancelling the load cancels this; the worker stops at its next check.
  TaskFeedbackPtr feedback = makeTaskFeedback();
  bool cancelRequested() const { return feedback->isCancelled(); }
};
using FileLoadTicketPtr = std::shared_ptr<FileLoadTicket>;

}  // namespace terrakit
