#include "core/startup_files.h"

#include <QSet>

namespace terrakit {

namespace {

const QSet<QString>& startupFileAssociationExtSet() {
  static const QSet<QString> set = {
      "shp", "geojson", "gpkg", "kml", "kmz", "gml", "dxf", "fgb", "gpx", "tab",
      "mif", "mid",     "tif",  "tiff", "img", "vrt", "jp2", "hgt", "dem", "dted",
      "bil", "bip",     "bsq",  "hdr",  "asc", "mbtiles"};
  return set;
}

// Extension of the last path segment; a segment whose only dot is its first character has none.
QString lastSegmentExtension(const QString& path) {
  const int slash = qMax(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const QString segment = path.mid(slash + 1);
  const int dot = segment.lastIndexOf('.');
  if (dot <= 0) return {};
  return segment.mid(dot + 1).toLower();
}

}  // namespace

bool isStartupFileExtension(const QString& lowerExt) {
  return startupFileAssociationExtSet().contains(lowerExt);
}

QStringList collectStartupOpenPaths(const QStringList& arguments) {
  QStringList out;
  for (const QString& arg : arguments) {
    if (arg.startsWith(QStringLiteral("--"))) continue;
    if (isStartupFileExtension(lastSegmentExtension(arg))) out << arg;
  }
  return out;
}

}  // namespace terrakit
