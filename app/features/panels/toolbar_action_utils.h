#pragma once
// Small pure helpers that the toolbar actions share. They keep no state and touch no files.
#include <QString>

namespace terrakit {

// A layer name made usable as a file name: the characters that file systems refuse and every
// control character become "_", white space collapses to single spaces, trailing dots and
// spaces go, and an empty result becomes "图层".
QString sanitizeExportFileName(const QString& layerName);

}  // namespace terrakit
