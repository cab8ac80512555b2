/*
 * Writes small vector data sets to disk through GDAL's C interface. Both writers get a fresh data
 * set from the same helper, add layers and features, and close it, which is what flushes the file.
 * Failures come back as text rather than as exceptions, and handles are released on those paths
 * too.
 */
#include "open_fixtures.h"

#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <QFile>

namespace terrakit::test {

namespace {

// GDAL keeps just its latest message, so this has to run right after the failing call; the text is
// copied, so closing the data set later does not change it.
QString lastGdalError(const char* what) {
  const char* msg = CPLGetLastErrorMsg();
  return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromUtf8(msg ? msg : "");
}

GDALDatasetH create(const QString& path, const char* driverName) {
  GDALAllRegister();
  QFile::remove(path);
  GDALDriverH driver = GDALGetDriverByName(driverName);
  if (!driver) return nullptr;
  // No raster size and no bands: a data set for vector layers only.
  return GDALCreate(driver, path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
}

}  // namespace

QString writeSquares(const QString& path, const char* driver, const QStringList& layerNames,
                     int featuresPerLayer, int epsg) {
  GDALDatasetH ds = create(path, driver);
  if (!ds) return lastGdalError("create");
  OGRSpatialReferenceH srs = nullptr;
  if (epsg > 0) {
    srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, epsg);
    // EPSG:4326 puts latitude first. Without this, x = 116 would be taken for a latitude.
    OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  }
  QString error;
  for (int l = 0; l < layerNames.size() && error.isEmpty(); ++l) {
    OGRLayerH layer =
        GDALDatasetCreateLayer(ds, layerNames[l].toUtf8().constData(), srs, wkbPolygon, nullptr);
    if (!layer) {
      error = lastGdalError("layer");
      break;
    }
    OGRFieldDefnH field = OGR_Fld_Create("name", OFTString);
    OGR_L_CreateField(layer, field, TRUE);
    OGR_Fld_Destroy(field);
    for (int i = 0; i < featuresPerLayer; ++i) {
      // Squares are 0.005 wide and 0.01 apart, layers 0.1 apart: feature 1 of layer 1 runs from
      // 116.11 to 116.115.
      const double x = 116.0 + 0.01 * i + 0.1 * l, y = 40.0;
      const QByteArray wkt = QStringLiteral("POLYGON ((%1 %2,%3 %2,%3 %4,%1 %4,%1 %2))")
                                 .arg(x, 0, 'f', 6)
                                 .arg(y, 0, 'f', 6)
                                 .arg(x + 0.005, 0, 'f', 6)
                                 .arg(y + 0.005, 0, 'f', 6)
                                 .toUtf8();
      OGRGeometryH geom = nullptr;
      // The parser moves the pointer it is given along the text, so it gets a copy of its own.
      char* text = const_cast<char*>(wkt.constData());
      OGR_G_CreateFromWkt(&text, srs, &geom);
      OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
      OGR_F_SetFieldString(feature, 0, QStringLiteral("f%1").arg(i).toUtf8().constData());
      // The feature takes over the geometry, and destroying the feature frees both.
      OGR_F_SetGeometryDirectly(feature, geom);
      if (OGR_L_CreateFeature(layer, feature) != OGRERR_NONE) error = lastGdalError("feature");
      OGR_F_Destroy(feature);
    }
  }
  if (srs) OSRRelease(srs);
  GDALClose(ds);
  return error;
}

QString writeDxfWithoutCrs(const QString& path) {
  GDALDatasetH ds = create(path, "DXF");
  if (!ds) return lastGdalError("create");
  QString error;
  // A null reference system is the point of this fixture.
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "entities", nullptr, wkbUnknown, nullptr);
  if (!layer) {
    error = lastGdalError("layer");
  } else {
    OGRGeometryH geom = nullptr;
    char* text = const_cast<char*>("LINESTRING (100 30,101 31,102 30)");
    OGR_G_CreateFromWkt(&text, nullptr, &geom);
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetGeometryDirectly(feature, geom);
    if (OGR_L_CreateFeature(layer, feature) != OGRERR_NONE) error = lastGdalError("feature");
    OGR_F_Destroy(feature);
  }
  GDALClose(ds);
  return error;
}

}  // namespace terrakit::test
