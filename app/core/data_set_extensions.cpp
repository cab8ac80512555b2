/*
 * Holds the table of openable extensions and derives two other answers from it. The list for one
 * kind is gathered anew on each call, while the membership test uses a hash set filled from the
 * table once. A row added to the table reaches both without another change.
 */
#include "core/data_set_extensions.h"

#include <QSet>

namespace terrakit {

const std::vector<DataSetExtension>& openableDataSetExtensions() {
  using K = DataSetKind;
  // Rows without a third field take singleLayer = false from the struct. The list is built on the
  // first call and lives until exit, so the returned reference stays valid.
  static const std::vector<DataSetExtension> list = {
      {QStringLiteral("shp"), K::vector, true},  {QStringLiteral("geojson"), K::vector, true},
      {QStringLiteral("json"), K::vector, true}, {QStringLiteral("gpkg"), K::vector},
      {QStringLiteral("kml"), K::vector},        {QStringLiteral("kmz"), K::vector},
      {QStringLiteral("gml"), K::vector},        {QStringLiteral("dxf"), K::vector, true},
      {QStringLiteral("gdb"), K::vector},        {QStringLiteral("fgb"), K::vector, true},
      {QStringLiteral("csv"), K::vector, true},  {QStringLiteral("gpx"), K::vector, true},
      {QStringLiteral("tab"), K::vector},        {QStringLiteral("mif"), K::vector},
      {QStringLiteral("mid"), K::vector},        {QStringLiteral("sqlite"), K::vector},
      {QStringLiteral("db"), K::vector},         {QStringLiteral("tif"), K::raster},
      {QStringLiteral("tiff"), K::raster},       {QStringLiteral("img"), K::raster},
      {QStringLiteral("vrt"), K::raster},        {QStringLiteral("jp2"), K::raster},
      {QStringLiteral("jpg"), K::raster},        {QStringLiteral("jpeg"), K::raster},
      {QStringLiteral("png"), K::raster},        {QStringLiteral("webp"), K::raster},
      {QStringLiteral("bmp"), K::raster},        {QStringLiteral("hgt"), K::raster},
      {QStringLiteral("dem"), K::raster},        {QStringLiteral("dted"), K::raster},
      {QStringLiteral("bil"), K::raster},        {QStringLiteral("bip"), K::raster},
      {QStringLiteral("bsq"), K::raster},        {QStringLiteral("hdr"), K::raster},
      {QStringLiteral("asc"), K::raster},        {QStringLiteral("adf"), K::raster},
      {QStringLiteral("mbtiles"), K::tiles},
  };
  return list;
}

QStringList dataSetExtensionsOf(DataSetKind kind) {
  QStringList out;
  // Tiles, for example, give a list with the single entry "mbtiles".
  for (const DataSetExtension& e : openableDataSetExtensions())
    if (e.kind == kind) out << e.ext;
  return out;
}

bool isOpenableDataSetExtension(const QString& lowerExt) {
  // Filled on the first call. The lookup is exact: "tif" is found, "TIF" and ".tif" are not.
  static const QSet<QString> set = [] {
    QSet<QString> s;
    for (const DataSetExtension& e : openableDataSetExtensions()) s.insert(e.ext);
    return s;
  }();
  return set.contains(lowerExt);
}

}  // namespace terrakit
