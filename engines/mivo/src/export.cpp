// Writing feature collections to files with the fixed export drivers.
//
// The collection (GeoJSON in WGS 84) is read with GDAL's GeoJSON driver, reprojected to the
// target CRS and translated with the named driver into a fresh hidden folder beside the output;
// only a complete translation is moved into place, so a failed export never leaves a half
// written file or destroys the previous one.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine.h"
#include "local_path.h"
#include "mivo.h"

namespace mivo {
namespace {

namespace fs = std::filesystem;

// Export statuses, 0 = written.
constexpr int32_t kRefused = -1;      // driver, CRS or output path not accepted
constexpr int32_t kBadInput = -2;     // the collection cannot be read
constexpr int32_t kWriteFailed = -3;  // the driver could not write every feature

constexpr std::array<std::string_view, 9> kDrivers = {
    "GeoJSON", "ESRI Shapefile", "GPKG", "KML", "FlatGeobuf", "CSV", "DXF", "GML", "MapInfo File"};

bool knownDriver(std::string_view name) {
  for (auto d : kDrivers)
    if (d == name) return true;
  return false;
}

// "EPSG:<code>" with a code the CRS database knows; 0 otherwise.
int epsgCode(const char* crs) {
  const std::string_view text(crs);
  if (text.size() < 6 || text.size() > 14 || text.substr(0, 5) != "EPSG:") return 0;
  int code = 0;
  for (char c : text.substr(5)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    code = code * 10 + (c - '0');
  }
  if (code <= 0) return 0;
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  const bool known = OSRImportFromEPSG(srs, code) == OGRERR_NONE;
  OSRDestroySpatialReference(srs);
  return known ? code : 0;
}

// GDAL's complaints stay out of the console for the duration of one export, and WKT written
// into text formats keeps the full precision of the coordinates.
struct ExportScope {
  ExportScope() {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLSetThreadLocalConfigOption("OGR_WKT_PRECISION", "17");
  }
  ~ExportScope() {
    CPLSetThreadLocalConfigOption("OGR_WKT_PRECISION", nullptr);
    CPLPopErrorHandler();
  }
};

// The input text as an in-memory file that GDAL reads in place.
class MemFile {
public:
  explicit MemFile(const char* text) {
    static std::atomic<unsigned long> counter{0};
    _path = "/vsimem/mivo_export_" + std::to_string(++counter) + ".geojson";
    VSILFILE* f = VSIFileFromMemBuffer(
        _path.c_str(), reinterpret_cast<GByte*>(const_cast<char*>(text)), std::strlen(text), FALSE);
    if (f) VSIFCloseL(f);
  }
  ~MemFile() { VSIUnlink(_path.c_str()); }
  const std::string& path() const { return _path; }

private:
  std::string _path;
};

// A hidden folder beside the output, removed with whatever is left in it.
class StagingDir {
public:
  explicit StagingDir(const fs::path& parent) {
    std::string pattern = (parent / ".mivo-export-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) _path = made;
  }
  ~StagingDir() {
    if (_path.empty()) return;
    std::error_code ec;
    fs::remove_all(_path, ec);
  }
  bool ok() const { return !_path.empty(); }
  const fs::path& path() const { return _path; }

private:
  fs::path _path;
};

std::vector<std::string> translateOptions(std::string_view driver, const char* crs,
                                          const std::string& layerName) {
  std::vector<std::string> args = {"-f", std::string(driver), "-t_srs", crs, "-nln", layerName};
  if (driver == "ESRI Shapefile") {
    // One shape type per file: single and multi parts of a kind go in together.
    args.insert(args.end(), {"-lco", "ENCODING=UTF-8", "-nlt", "PROMOTE_TO_MULTI"});
  } else if (driver == "CSV") {
    args.insert(args.end(), {"-lco", "GEOMETRY=AS_WKT"});
  } else if (driver == "GeoJSON") {
    // Every coordinate with all the digits it needs to read back exactly.
    args.insert(args.end(), {"-lco", "SIGNIFICANT_FIGURES=17"});
  }
  return args;
}

int32_t exportVector(const char* fc, const char* outputPath, const char* driver, const char* crs) {
  if (!fc || !outputPath || !driver || !crs) return kRefused;
  if (!knownDriver(driver) || !isLocalPath(outputPath)) return kRefused;
  ensureGdal();
  ExportScope scope;
  if (epsgCode(crs) == 0) return kRefused;

  const fs::path target = fs::absolute(fs::path(outputPath));
  const fs::path folder = target.parent_path();
  const std::string fileName = target.filename().string();
  if (fileName.empty() || fileName == "." || fileName == "..") return kRefused;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return kWriteFailed;

  MemFile input(fc);
  const char* const geojsonOnly[] = {"GeoJSON", nullptr};
  std::unique_ptr<void, void (*)(void*)> source(
      GDALOpenEx(input.path().c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, geojsonOnly, nullptr,
                 nullptr),
      [](void* ds) {
        if (ds) GDALClose(ds);
      });
  if (!source || GDALDatasetGetLayerCount(source.get()) != 1) return kBadInput;

  StagingDir staging(folder);
  if (!staging.ok()) return kWriteFailed;
  const fs::path staged = staging.path() / fileName;

  const std::vector<std::string> args = translateOptions(
      driver, crs, target.stem().string().empty() ? "layer" : target.stem().string());
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv.data(), nullptr);
  if (!options) return kWriteFailed;
  GDALDatasetH sources[] = {source.get()};
  int usageError = FALSE;
  CPLErrorReset();
  GDALDatasetH written =
      GDALVectorTranslate(staged.c_str(), nullptr, 1, sources, options, &usageError);
  GDALVectorTranslateOptionsFree(options);
  if (!written) return kWriteFailed;
  GDALClose(written);
  if (CPLGetLastErrorType() >= CE_Failure) return kWriteFailed;

  // Everything the driver made (sidecar files included) replaces what the folder had.
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(staging.path(), ec)) made.push_back(entry.path());
  if (ec || made.empty()) return kWriteFailed;
  for (const auto& from : made) {
    fs::rename(from, folder / from.filename(), ec);
    if (ec) return kWriteFailed;
  }
  return fs::file_size(target, ec) > 0 && !ec ? 0 : kWriteFailed;
}

}  // namespace
}  // namespace mivo

int32_t mivo_export_vector_str(const char* fc, const char* output_path, const char* driver,
                               const char* crs) {
  return mivo::guarded<int32_t>(mivo::kWriteFailed,
                                [&] { return mivo::exportVector(fc, output_path, driver, crs); });
}
