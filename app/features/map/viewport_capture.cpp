/*
 * Builds the file name of a capture from its prefix, local time and format.
 */
#include "features/map/viewport_capture.h"

#include <QDateTime>

namespace terrakit {

QString captureFileName(const QString& prefix, qint64 nowMs, PrintExportFormat format) {
  QString stamp = QDateTime::fromMSecsSinceEpoch(nowMs).toLocalTime().toString(Qt::ISODateWithMs);
  stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
  stamp.replace(QLatin1Char('.'), QLatin1Char('-'));
  stamp.replace(QLatin1Char('T'), QLatin1Char('_'));
  // Nineteen characters end the stamp at whole seconds: "2024-05-01_13-45-30-123" loses its
  // "-123".
  return prefix + QLatin1Char('_') + stamp.left(19) + QLatin1Char('.') +
         printExportExtension(format);
}

}  // namespace terrakit
