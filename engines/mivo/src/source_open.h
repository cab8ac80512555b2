#pragma once
// Opening a vector source the one way the loader, the layer listing, the attribute reads and
// the outline extraction all share, so layer indexes, fields, feature ids and CRS codes agree
// between them, and so that no open reaches past the local file it was given.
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
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;
};

// While alive, GDAL on this thread makes no network request (HTTP fetches fail at once,
// /vsicurl/ and its kin see no file) and reads GeoJSON objects of any size. Only paths that
// passed localSourcePath are opened inside it. Keep it alive for
// as long as the dataset is read: some drivers fetch lazily.
class SourceScope {
public:
  SourceScope();
  ~SourceScope();
  SourceScope(const SourceScope&) = delete;
  SourceScope& operator=(const SourceScope&) = delete;

private:
  struct Saved;
  std::unique_ptr<Saved> _saved;
};

// An existing local regular file, or a folder (folder formats), given without virtual file
// systems, URLs or connection strings; its same-stem sidecars (or a folder's entries) are
// regular files or folders too, so no open blocks on a FIFO or reads a device. A relative path
// GDAL could take for a driver prefix is made explicitly relative.
std::optional<std::string> localSourcePath(const char* path);

// Lower-cased extension of the last path segment, "" when it has none.
std::string lowerExtension(const std::string& path);

// Read-only vector open of a path that passed localSourcePath, with the engine's file drivers
// only. A VRT is opened only when every source it names is itself a local file that passes
// the same checks (nested VRTs to a few levels). CSV tables find their geometry in a WKT
// column or coordinate columns under the usual names; GML is read without writing a .gfs
// beside it or downloading schemas. Open inside a SourceScope.
Dataset openVectorSource(const std::string& path);

// The EPSG code of a CRS: its own authority code, else the database's match when it is
// certain enough (never a mere guess); 0 when neither or no CRS.
int epsgOf(const OGRSpatialReference* srs);

}  // namespace mivo
