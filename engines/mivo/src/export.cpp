// Writing feature collections to files with the fixed export drivers.
//
// The collection (GeoJSON in WGS 84) is read with GDAL's GeoJSON driver, reprojected to the
// target CRS and translated with the named driver into a fresh hidden folder beside the output.
// The written files are read back (a full disk cuts files short without the drivers noticing)
// and only a complete translation replaces the target's whole file set, as a unit: a failed
// export never leaves a half written file, a mix of old and new sidecars, or no file at all.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine.h"
#include "export_sweep.h"
#include "geos_util.h"
#include "local_path.h"
#include "mivo.h"
#include "source_open.h"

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

// Counts the failures GDAL reports while it is pushed. A driver that cannot create a field goes
// on writing the features without it and the last-error state is reset by later calls, so only
// counting every report shows that attributes were dropped.
class FailureCounter {
public:
  FailureCounter() { CPLPushErrorHandlerEx(&FailureCounter::handle, this); }
  ~FailureCounter() { CPLPopErrorHandler(); }
  FailureCounter(const FailureCounter&) = delete;
  FailureCounter& operator=(const FailureCounter&) = delete;
  int failures() const { return _failures; }

private:
  static void CPL_STDCALL handle(CPLErr level, CPLErrorNum, const char*) {
    if (level >= CE_Failure)
      ++static_cast<FailureCounter*>(CPLGetErrorHandlerUserData())->_failures;
  }
  int _failures = 0;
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

// The files a driver writes for one target, by extension. A new export replaces all of them
// that exist for the target's stem (an old .qix or .sbn would index the old shapes), and
// nothing else of that name (a report.pdf beside report.shp stays).
std::vector<std::string_view> fileSetExtensions(std::string_view driver) {
  if (driver == "ESRI Shapefile")
    return {"shp", "shx", "dbf", "prj", "cpg", "qix", "sbn", "sbx",    "fbn",
            "fbx", "ain", "aih", "atx", "ixs", "mxs", "qpj", "shp.xml"};
  if (driver == "GML") return {"gml", "xsd", "gfs"};
  if (driver == "MapInfo File") return {"tab", "dat", "map", "id", "ind", "mif", "mid"};
  if (driver == "CSV") return {"csv", "csvt", "prj"};
  if (driver == "GPKG") return {"gpkg", "gpkg-wal", "gpkg-shm", "gpkg-journal"};
  return {};
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The existing members of the target's file set: the target itself and its sidecars.
std::vector<fs::path> existingFileSet(const fs::path& target, std::string_view driver) {
  std::vector<fs::path> out;
  const std::string stem = target.stem().string();
  const std::string name = target.filename().string();
  const std::vector<std::string_view> exts = fileSetExtensions(driver);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(target.parent_path(), ec)) {
    const std::string n = entry.path().filename().string();
    bool member = n == name;
    if (!member && n.size() > stem.size() + 1 && n.compare(0, stem.size(), stem) == 0 &&
        n[stem.size()] == '.') {
      const std::string_view ext = std::string_view(n).substr(stem.size() + 1);
      for (auto e : exts) member = member || equalsNoCase(ext, e);
    }
    if (member) out.push_back(entry.path());
  }
  return out;
}

// Exports to one target run one at a time, so two of them never mix their files. Targets
// share a fixed set of locks by hash; an unrelated export rarely waits.
std::mutex& targetLock(const fs::path& target) {
  static std::array<std::mutex, 64> locks;
  std::string key = (target.parent_path() / target.stem()).string();
  for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  return locks[std::hash<std::string>{}(key) % locks.size()];
}

// Features in every layer of a written data set, read back with the driver that wrote it; -1
// when it cannot be opened. A full disk or another short write leaves a file that no longer
// parses or holds fewer features, though the driver reported nothing.
int64_t featuresReadBack(const fs::path& staged, std::string_view driver) {
  const std::string d(driver);
  const char* const drivers[] = {d.c_str(), nullptr};
  const char* const gmlOptions[] = {"WRITE_GFS=NO", "DOWNLOAD_SCHEMA=NO", nullptr};
  Dataset ds(GDALOpenEx(staged.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers,
                        driver == "GML" ? gmlOptions : nullptr, nullptr));
  if (!ds) return -1;
  int64_t total = 0;
  for (int i = 0; i < GDALDatasetGetLayerCount(ds.get()); ++i) {
    OGRLayerH layer = GDALDatasetGetLayer(ds.get(), i);
    OGR_L_ResetReading(layer);
    // Counted by reading, not from a header: a cut-off file must show it.
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
      OGR_F_Destroy(f);
      ++total;
    }
    if (CPLGetLastErrorType() >= CE_Failure) return -1;
  }
  return total;
}

// Moves the new file set into place as a unit: the old members go aside into the staging
// folder first, then the new ones move in; any failure puts everything back as it was.
bool replaceFileSet(const std::vector<fs::path>& made, const std::vector<fs::path>& old,
                    const fs::path& folder, const fs::path& aside) {
  std::error_code ec;
  if (!old.empty() && !fs::create_directory(aside, ec)) return false;
  std::vector<fs::path> movedAside;
  std::vector<fs::path> movedIn;
  const auto rollback = [&] {
    std::error_code ignore;
    for (const auto& p : movedIn) fs::remove_all(p, ignore);
    for (const auto& p : movedAside) fs::rename(aside / p.filename(), p, ignore);
    return false;
  };
  for (const auto& p : old) {
    fs::rename(p, aside / p.filename(), ec);
    if (ec) return rollback();
    movedAside.push_back(p);
  }
  for (const auto& from : made) {
    const fs::path to = folder / from.filename();
    fs::rename(from, to, ec);
    if (ec) return rollback();
    movedIn.push_back(to);
  }
  return true;
}

int32_t exportVector(const char* fc, const char* outputPath, const char* driver, const char* crs) {
  if (!fc || !outputPath || !driver || !crs) return kRefused;
  if (!knownDriver(driver) || !isLocalPath(outputPath)) return kRefused;
  if (!nestingWithin(fc)) return kBadInput;
  ensureGdal();
  ExportScope scope;
  if (epsgCode(crs) == 0) return kRefused;

  const fs::path target = fs::absolute(fs::path(outputPath));
  const fs::path folder = target.parent_path();
  const std::string fileName = target.filename().string();
  if (fileName.empty() || fileName == "." || fileName == "..") return kRefused;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return kWriteFailed;
  // Only a regular file (or nothing) is replaced, never a folder, FIFO or device.
  const fs::file_status status = fs::status(target, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) return kRefused;

  MemFile input(fc);
  const char* const geojsonOnly[] = {"GeoJSON", nullptr};
  Dataset source(GDALOpenEx(input.path().c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, geojsonOnly,
                            nullptr, nullptr));
  if (!source || GDALDatasetGetLayerCount(source.get()) != 1) return kBadInput;
  OGRLayerH sourceLayer = GDALDatasetGetLayer(source.get(), 0);
  const int64_t expected = OGR_L_GetFeatureCount(sourceLayer, TRUE);
  int64_t withGeometry = 0;
  if (std::string_view(driver) == "DXF") {
    OGR_L_ResetReading(sourceLayer);
    while (OGRFeatureH f = OGR_L_GetNextFeature(sourceLayer)) {
      if (OGR_F_GetGeometryRef(f)) ++withGeometry;
      OGR_F_Destroy(f);
    }
    OGR_L_ResetReading(sourceLayer);
  }

  std::lock_guard lock(targetLock(target));
  sweepStaleExportFolders(folder);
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
  int failures = 0;
  {
    FailureCounter counter;
    GDALDatasetH written =
        GDALVectorTranslate(staged.c_str(), nullptr, 1, sources, options, &usageError);
    GDALVectorTranslateOptionsFree(options);
    if (!written) return kWriteFailed;
    GDALClose(written);
    failures = counter.failures();
  }
  // A field the driver could not create, or any other failure on the way, leaves a file that
  // lacks attributes: nothing replaces the target. DXF has a fixed set of columns and refuses
  // every other field by design; its drawings carry the geometry alone.
  const bool fixedSchema = std::string_view(driver) == "DXF";
  if ((failures > 0 && !fixedSchema) || CPLGetLastErrorType() >= CE_Failure) return kWriteFailed;

  // DXF keeps only features with geometry, and may split a multi-part one into entities.
  const int64_t readBack = featuresReadBack(staged, driver);
  if (readBack < 0 ||
      (std::string_view(driver) == "DXF" ? readBack < withGeometry : readBack != expected))
    return kWriteFailed;

  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(staging.path(), ec)) made.push_back(entry.path());
  if (ec || made.empty()) return kWriteFailed;
  if (!replaceFileSet(made, existingFileSet(target, driver), folder, staging.path() / ".replaced"))
    return kWriteFailed;
  return fs::file_size(target, ec) > 0 && !ec ? 0 : kWriteFailed;
}

}  // namespace
}  // namespace mivo

int32_t mivo_export_vector_str(const char* fc, const char* output_path, const char* driver,
                               const char* crs) {
  return mivo::guarded<int32_t>(mivo::kWriteFailed,
                                [&] { return mivo::exportVector(fc, output_path, driver, crs); });
}
