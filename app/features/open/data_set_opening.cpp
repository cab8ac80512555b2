#include "features/open/data_set_opening.h"

#include <QRegularExpression>

namespace terrakit {

const QStringList& vectorOpenExtensions() {
  static const QStringList list = {
      QStringLiteral("shp"),    QStringLiteral("geojson"), QStringLiteral("json"),
      QStringLiteral("gpkg"),   QStringLiteral("kml"),     QStringLiteral("kmz"),
      QStringLiteral("gml"),    QStringLiteral("dxf"),     QStringLiteral("gdb"),
      QStringLiteral("fgb"),    QStringLiteral("csv"),     QStringLiteral("gpx"),
      QStringLiteral("tab"),    QStringLiteral("mif"),     QStringLiteral("mid"),
      QStringLiteral("sqlite"), QStringLiteral("db")};
  return list;
}

const QStringList& rasterOpenExtensions() {
  static const QStringList list = {
      QStringLiteral("tif"),  QStringLiteral("tiff"), QStringLiteral("img"),  QStringLiteral("vrt"),
      QStringLiteral("jp2"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
      QStringLiteral("webp"), QStringLiteral("bmp"),  QStringLiteral("hgt"),  QStringLiteral("dem"),
      QStringLiteral("dted"), QStringLiteral("bil"),  QStringLiteral("bip"),  QStringLiteral("bsq"),
      QStringLiteral("hdr"),  QStringLiteral("asc"),  QStringLiteral("adf")};
  return list;
}

const QStringList& directVectorOpenExtensions() {
  static const QStringList list = {QStringLiteral("shp"),  QStringLiteral("geojson"),
                                   QStringLiteral("json"), QStringLiteral("dxf"),
                                   QStringLiteral("fgb"),  QStringLiteral("csv"),
                                   QStringLiteral("gpx")};
  return list;
}

QStringList supportedOpenFileExtensions() {
  return vectorOpenExtensions() + rasterOpenExtensions() + QStringList{QStringLiteral("mbtiles")};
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
