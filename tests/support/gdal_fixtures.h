#pragma once
// Small vector data sets written with GDAL for the tests, and GDAL's own reading of them for
// comparison.
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <QString>
#include <QStringList>

#include <memory>

#include <optional>
#include <string>
#include <vector>

namespace terrakit::test {

struct FixtureField {
  std::string name;
  int ogrType;      // OGRFieldType
  int subtype = 0;  // OGRFieldSubType
};

struct FixtureFeature {
  std::string wkt;                                 // empty: no geometry
  std::vector<std::optional<std::string>> values;  // one per field; none = null
};

struct FixtureLayer {
  std::string name = "layer";
  int epsg = 4326;       // 0: no CRS
  int geometryType = 0;  // OGRwkbGeometryType; 0 = unknown
  std::vector<FixtureField> fields;
  std::vector<FixtureFeature> features;
};

// Writes the layers into a new data set at `path` with the named GDAL driver; returns false
// (with GDAL's message in `error`) when the driver refuses.
bool writeFixture(const QString& path, const char* driver, const std::vector<FixtureLayer>& layers,
                  std::string* error = nullptr, const std::vector<std::string>& layerOptions = {});

// A feature as GDAL reads it: rings of (longitude, latitude) in WGS 84, walked the way the
// compact record lays them out (one ring per point set, line, or polygon ring, in order).
struct ReferenceFeature {
  long long fid = 0;
  std::vector<std::vector<double>> rings;
  double area = 0;  // OGR's area of the geometry in the source CRS
};

std::vector<ReferenceFeature> readReference(const QString& path, int layerIndex);

// A data set at `path` written by the GDAL driver `driver`, one layer per name, each holding
// `featuresPerLayer` small squares near (116°E, 40°N); `epsg` 0 writes no coordinate system.
// Returns GDAL's message on failure, an empty text on success.
QString writeSquares(const QString& path, const char* driver, const QStringList& layerNames,
                     int featuresPerLayer = 1, int epsg = 4326);

// A DXF drawing with one line and no coordinate system.
QString writeDxfWithoutCrs(const QString& path);

// Handles for reading fixtures back with GDAL directly.
struct GdalDatasetCloser {
  void operator()(void* ds) const { GDALClose(static_cast<GDALDatasetH>(ds)); }
};
using GdalDataset = std::unique_ptr<void, GdalDatasetCloser>;

struct OgrFeatureDestroyer {
  void operator()(void* f) const { OGR_F_Destroy(static_cast<OGRFeatureH>(f)); }
};
using OgrFeature = std::unique_ptr<void, OgrFeatureDestroyer>;

// Registers GDAL's drivers once per process.
void registerGdal();

GdalDataset openForReading(const QString& path);

// The same fixtures spelled with GDAL's enums and C strings (nullptr values: null).
struct FieldSpec {
  std::string name;
  OGRFieldType type;
  OGRFieldSubType subtype = OFSTNone;
};

struct FeatureSpec {
  std::string wkt;
  std::vector<const char*> values;
};

struct LayerSpec {
  std::string name;
  OGRwkbGeometryType type;
  int epsg;
  std::vector<FieldSpec> fields;
  std::vector<FeatureSpec> features;
};

bool writeDataset(const QString& path, const char* driver, const std::vector<LayerSpec>& layers);

}  // namespace terrakit::test
