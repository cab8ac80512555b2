#pragma once
// Small data sets written with GDAL for the opening tests.
#include <QString>
#include <QStringList>

namespace terrakit::test {

// A data set at `path` written by the GDAL driver `driver`, one layer per name, each holding
// `featuresPerLayer` small squares near (116°E, 40°N); `epsg` 0 writes no coordinate system.
// Returns GDAL's message on failure, an empty text on success.
QString writeSquares(const QString& path, const char* driver, const QStringList& layerNames,
                     int featuresPerLayer = 1, int epsg = 4326);

// A DXF drawing with one line and no coordinate system.
QString writeDxfWithoutCrs(const QString& path);

}  // namespace terrakit::test
