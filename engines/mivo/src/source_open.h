#pragma once
// Opening a vector source the one way the loader, the layer listing, the attribute reads and
// the outline extraction all share, so layer indexes, fields, feature ids and CRS codes agree
// between them.
#include <cpl_error.h>
#include <gdal.h>

#include <memory>
#include <optional>
#include <string>

class OGRSpatialReference;

namespace mivo {

// The one owner of a GDAL dataset handle in the engine.
struct DatasetCloser {
  void operator()(void* ds) const noexcept {
    if (ds) GDALClose(static_cast<GDALDatasetH>(ds));
  }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

// GDAL's own error printing would go to the application's stderr.
struct QuietErrors {
  QuietErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
  ~QuietErrors() { CPLPopErrorHandler(); }
};

// An existing local file or folder (no virtual file systems, URLs or connection strings). A
// relative path GDAL could take for a driver prefix is made explicitly relative.
std::optional<std::string> localSourcePath(const char* path);

// Lower-cased extension of the last path segment, "" when it has none.
std::string lowerExtension(const std::string& path);

// Read-only vector open; CSV tables find their geometry in a WKT column or coordinate
// columns under the usual names.
Dataset openVectorSource(const std::string& path);

// The EPSG code of a CRS: its own authority code, else the database's match when it is
// certain enough (never a mere guess); 0 when neither or no CRS.
int epsgOf(const OGRSpatialReference* srs);

}  // namespace mivo
