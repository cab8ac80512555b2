#include "features/open/data_set_opening.h"

#include "core/data_set_extensions.h"

#include <QRegularExpression>

namespace terrakit {

// The lists below are views of the core list (core/data_set_extensions.h), in its order, so the
// dialog, the dispatch and the command line never disagree about what opens.
const QStringList& vectorOpenExtensions() {
  static const QStringList list = dataSetExtensionsOf(DataSetKind::vector);
  return list;
}

const QStringList& rasterOpenExtensions() {
  static const QStringList list = dataSetExtensionsOf(DataSetKind::raster);
  return list;
}

// The single-layer vector formats skip the sub-layer picker: there is only one layer to pick.
const QStringList& directVectorOpenExtensions() {
  static const QStringList list = [] {
    QStringList out;
    for (const DataSetExtension& e : openableDataSetExtensions())
      if (e.kind == DataSetKind::vector && e.singleLayer) out << e.ext;
    return out;
  }();
  return list;
}

// The dialog's filter offers every openable extension, in the core list's order.
QStringList supportedOpenFileExtensions() {
  QStringList out;
  for (const DataSetExtension& e : openableDataSetExtensions()) out << e.ext;
  return out;
}

QString openPathExtension(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  return (dot < 0 ? path : path.mid(dot + 1)).toLower();
}

QString fileNameFromPath(const QString& path) {
  static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
  const QStringList pieces = path.split(separators, Qt::SkipEmptyParts);
  return pieces.isEmpty() ? path : pieces.last();
}

QColor vectorLayerPaletteColor(int seq) {
  const int n = int(std::size(kVectorLayerPalette));
  QColor c = QColor::fromRgb(kVectorLayerPalette[((seq % n) + n) % n]);
  c.setAlphaF(0.8f);
  return c;
}

QString FileLoadingState::title() const {
  if (fileName.trimmed().isEmpty()) return QStringLiteral("正在加载文件");
  return QStringLiteral("正在加载 ") + fileName;
}

}  // namespace terrakit
