#pragma once
// Opening a vector source the one way the loader, the layer listing and the attribute reads
// all share, so layer indexes, fields and feature ids agree between them.
#include <gdal.h>
#include <cpl_error.h>

#include <memory>
#include <optional>
#include <string>

namespace mivo {

struct DatasetCloser {
  void operator()(void* ds) const { GDALClose(static_cast<GDALDatasetH>(ds)); }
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

}  // namespace mivo
