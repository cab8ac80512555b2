#pragma once
// Small vector data sets written with GDAL for the loading tests, and GDAL's own reading of
// them for comparison.
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace terrakit::test {

struct FixtureField {
  std::string name;
  int ogrType;  // OGRFieldType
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

}  // namespace terrakit::test
