// Overview building and the DEM products (hillshade, slope, aspect and the other terrain
// indices, contour lines), with the percent of the running raster job.
#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdal_utils.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine.h"
#include "local_path.h"
#include "mivo.h"
#include "raster_open.h"

namespace mivo {
namespace {

// Statuses of the raster jobs (0 = done).
constexpr int32_t kBadArgument = 1;   // a path refused, an unknown mode, a value out of range
constexpr int32_t kInputFailed = 2;   // the input cannot be opened as a raster
constexpr int32_t kJobFailed = 3;     // GDAL failed while computing
constexpr int32_t kOutputFailed = 4;  // the result cannot be written or moved into place
constexpr int32_t kTooLarge = 5;      // the input has more pixels than a product may have

// Contour intervals that would give more levels than this over the raster's range are refused.
constexpr double kMaxContourLevels = 100000;
// Rasters above this many pixels are contoured from a smaller read of at most this size (from
// an overview where the file has a fitting one), so that a large DEM takes seconds, not
// minutes; the interval dialog tells the user so.
constexpr double kMaxContourPixels = 16777216;
// Hillshade, slope and aspect keep the input's full resolution, so their output has as many
// pixels as the input: larger inputs are refused rather than asking for tens of gigabytes.
constexpr double kMaxDemProductPixels = 16384.0 * 16384.0;
// Degrees to metres for elevations in metres over a geographic grid.
constexpr double kMetresPerDegree = 111120.0;

// The percent of the raster job that runs now, in whichever thread; polled by other threads.
std::atomic<int32_t> jobPercent{0};
std::atomic<uint64_t> partCounter{0};

int CPL_STDCALL reportProgress(double complete, const char*, void*) {
  const int32_t p = int32_t(std::clamp(std::floor(complete * 100.0), 0.0, 100.0));
  jobPercent.store(p, std::memory_order_relaxed);
  return TRUE;
}

// One stage of a job that runs in stages: its 0 … 1 is the job's `from` … `from + span`.
struct ProgressStage {
  double from = 0;
  double span = 1;
};

int CPL_STDCALL reportStageProgress(double complete, const char* message, void* stage) {
  const auto* s = static_cast<const ProgressStage*>(stage);
  return reportProgress(s->from + s->span * std::clamp(complete, 0.0, 1.0), message, nullptr);
}

std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A result path that may be written: local, not a folder, in a folder that exists.
bool writableOutput(const char* path) {
  if (!isLocalPath(path)) return false;
  const std::string p(path);
  if (p.back() == '/') return false;
  const size_t slash = p.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : p.substr(0, slash);
  return ::access(folder.c_str(), W_OK) == 0;
}

// Results are written beside their final place under a hidden name and renamed when complete,
// so a failed job neither leaves a half-written file nor destroys an earlier one.
std::string partPath(const std::string& output) {
  const size_t slash = output.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : output.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
  const std::string ext = lowerExtension(name);
  return folder + "." + name + ".part-" + std::to_string(::getpid()) + "-" +
         std::to_string(partCounter.fetch_add(1)) + (ext.empty() ? "" : "." + ext);
}

// Whether `name` is a result in progress that partPath gave ("." name ".part-" pid "-" n …), and
// which process wrote it.
bool partOwner(const std::string& name, pid_t& pid) {
  if (name.size() < 2 || name[0] != '.') return false;
  const size_t at = name.rfind(".part-");
  if (at == std::string::npos || at == 0) return false;
  size_t i = at + 6;
  const size_t pidStart = i;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  if (i == pidStart || i - pidStart > 9 || i >= name.size() || name[i] != '-') return false;
  const size_t counterStart = ++i;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  if (i == counterStart || (i < name.size() && name[i] != '.')) return false;
  pid = pid_t(std::stol(name.substr(pidStart, counterStart - 1 - pidStart)));
  return pid > 0;
}

// Removes results in progress that a killed job left in `folder`: hidden part files of this
// user whose process has ended. A part of a live process (this one's other jobs included) stays.
void sweepAbandonedParts(const std::string& folder) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return;
  std::vector<std::string> abandoned;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    pid_t pid = 0;
    if (!partOwner(name, pid)) continue;
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    // Only plain files of this user: never a link to somewhere else, never another's file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    abandoned.push_back(path);
  }
  for (const std::string& path : abandoned) ::unlink(path.c_str());
}

std::string folderOfOutput(const std::string& output) {
  const size_t slash = output.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
}

int32_t moveIntoPlace(const std::string& part, const std::string& output) {
  if (std::rename(part.c_str(), output.c_str()) != 0) {
    std::remove(part.c_str());
    return kOutputFailed;
  }
  return 0;
}

bool isGeographic(GDALDatasetH ds) {
  OGRSpatialReferenceH srs = GDALGetSpatialRef(ds);
  return srs && OSRIsGeographic(srs);
}

struct DemOptionsDeleter {
  void operator()(GDALDEMProcessingOptions* o) const { GDALDEMProcessingOptionsFree(o); }
};

// gdaldem's name of a processing mode, "" for one it does not offer here.
std::string demMode(const char* mode) {
  if (!mode) return {};
  std::string m(mode);
  for (char& c : m) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (m == "hillshade" || m == "slope" || m == "aspect") return m;
  if (m == "tri") return "TRI";
  if (m == "tpi") return "TPI";
  if (m == "roughness") return "Roughness";
  return {};
}

int32_t demProduct(const char* input, const char* output, const std::string& mode, double zFactor,
                   double azimuth, double altitude) {
  const auto in = localRasterPath(input);
  if (!in || !writableOutput(output) || mode.empty()) return kBadArgument;
  if (!std::isfinite(zFactor) || zFactor == 0 || !std::isfinite(azimuth) ||
      !std::isfinite(altitude))
    return kBadArgument;
  sweepAbandonedParts(folderOfOutput(output));
  QuietErrors quiet;
  Dataset src = openLocalRaster(*in);
  if (!src || GDALGetRasterCount(src.get()) < 1) return kInputFailed;
  if (double(GDALGetRasterXSize(src.get())) * GDALGetRasterYSize(src.get()) > kMaxDemProductPixels)
    return kTooLarge;

  // Over a geographic grid the horizontal unit is the degree; the heights are taken as metres.
  const double scale = isGeographic(src.get()) ? kMetresPerDegree : 1.0;
  std::vector<std::string> args = {
      "-of", "GTiff", "-b", "1", "-compute_edges", "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE"};
  if (mode == "hillshade") {
    args.insert(args.end(), {"-z", number(zFactor), "-s", number(scale), "-az", number(azimuth),
                             "-alt", number(altitude)});
  } else if (mode == "slope") {
    // Exaggerating the heights by z is shrinking the horizontal scale by z.
    args.insert(args.end(), {"-s", number(scale / zFactor)});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::unique_ptr<GDALDEMProcessingOptions, DemOptionsDeleter> options(
      GDALDEMProcessingOptionsNew(argv.data(), nullptr));
  if (!options) return kJobFailed;
  GDALDEMProcessingOptionsSetProgress(options.get(), reportProgress, nullptr);

  const std::string part = partPath(output);
  jobPercent.store(0);
  int usageError = 0;
  GDALDatasetH result =
      GDALDEMProcessing(part.c_str(), src.get(), mode.c_str(), nullptr, options.get(), &usageError);
  if (!result) {
    std::remove(part.c_str());
    return kJobFailed;
  }
  CPLErrorReset();
  GDALClose(result);
  if (CPLGetLastErrorType() >= CE_Failure) {
    std::remove(part.c_str());
    return kOutputFailed;
  }
  const int32_t status = moveIntoPlace(part, output);
  if (status == 0) jobPercent.store(100);
  return status;
}

int32_t buildOverviews(const char* path) {
  const auto local = localRasterPath(path);
  if (!local) return kBadArgument;
  QuietErrors quiet;
  // Read-only: the pyramid goes to a sidecar ".ovr" file and the user's file stays untouched.
  Dataset ds = openLocalRaster(*local);
  if (!ds || GDALGetRasterCount(ds.get()) < 1) return kInputFailed;
  const int w = GDALGetRasterXSize(ds.get()), h = GDALGetRasterYSize(ds.get());
  const int longest = std::max(w, h);
  if (longest < 2) return kBadArgument;
  // Halvings until the smallest level fits in one 256-pixel tile.
  std::vector<int> levels = {2};
  while (longest / levels.back() > 256) levels.push_back(levels.back() * 2);

  GDALRasterBandH first = GDALGetRasterBand(ds.get(), 1);
  const bool palette = GDALGetRasterColorTable(first) != nullptr;
  jobPercent.store(0);
  // The sidecar is compressed: uncompressed it would add a third of the raster's raw size.
  struct OverviewCompression {
    std::string previous;
    bool had = false;
    OverviewCompression() {
      if (const char* v = CPLGetThreadLocalConfigOption("COMPRESS_OVERVIEW", nullptr)) {
        previous = v;
        had = true;
      }
      CPLSetThreadLocalConfigOption("COMPRESS_OVERVIEW", "DEFLATE");
    }
    ~OverviewCompression() {
      CPLSetThreadLocalConfigOption("COMPRESS_OVERVIEW", had ? previous.c_str() : nullptr);
    }
  } compression;
  const CPLErr err =
      GDALBuildOverviews(ds.get(), palette ? "NEAREST" : "AVERAGE", int(levels.size()),
                         levels.data(), 0, nullptr, reportProgress, nullptr);
  // A file with overviews inside it cannot take a sidecar pyramid while opened read-only; its
  // own overviews serve instead.
  if (err != CE_None && GDALGetOverviewCount(first) < 1) return kJobFailed;
  CPLErrorReset();
  ds.reset();
  if (err == CE_None && CPLGetLastErrorType() >= CE_Failure) return kOutputFailed;
  jobPercent.store(100);
  return 0;
}

struct TranslateOptionsDeleter {
  void operator()(GDALTranslateOptions* o) const { GDALTranslateOptionsFree(o); }
};

// Band 1 of `src` resampled (averaged) in memory to at most kMaxContourPixels. GDAL serves such
// a read from the file's overviews when it has them.
Dataset reducedForContours(GDALDatasetH src, ProgressStage* stage) {
  const double w = GDALGetRasterXSize(src), h = GDALGetRasterYSize(src);
  const double factor = std::sqrt(kMaxContourPixels / (w * h));
  int ow = std::max(1, int(std::floor(w * factor)));
  int oh = std::max(1, int(std::floor(h * factor)));
  while (double(ow) * oh > kMaxContourPixels) ow > oh ? --ow : --oh;
  std::vector<std::string> args = {
      "-of", "MEM", "-b", "1", "-outsize", std::to_string(ow), std::to_string(oh), "-r", "average"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::unique_ptr<GDALTranslateOptions, TranslateOptionsDeleter> options(
      GDALTranslateOptionsNew(argv.data(), nullptr));
  if (!options) return nullptr;
  GDALTranslateOptionsSetProgress(options.get(), reportStageProgress, stage);
  int usageError = 0;
  return Dataset(GDALTranslate("", src, options.get(), &usageError));
}

struct OgrFieldDeleter {
  void operator()(OGRFieldDefnH f) const { OGR_Fld_Destroy(f); }
};

int32_t contours(const char* input, const char* output, double interval, double base,
                 const char* attribute) {
  const auto in = localRasterPath(input);
  if (!in || !writableOutput(output)) return kBadArgument;
  if (!std::isfinite(interval) || interval <= 0 || !std::isfinite(base)) return kBadArgument;
  const std::string field = attribute && *attribute ? attribute : "ELEV";
  sweepAbandonedParts(folderOfOutput(output));
  QuietErrors quiet;
  Dataset src = openLocalRaster(*in);
  if (!src || GDALGetRasterCount(src.get()) < 1) return kInputFailed;
  jobPercent.store(0);
  // A large raster is read smaller first: that read is the first fifth of the job.
  ProgressStage reading{0, 0.2}, tracing{0, 1};
  Dataset reduced;
  if (double(GDALGetRasterXSize(src.get())) * GDALGetRasterYSize(src.get()) > kMaxContourPixels) {
    reduced = reducedForContours(src.get(), &reading);
    if (!reduced) return kInputFailed;
    tracing = {0.2, 0.8};
  }
  GDALRasterBandH band = GDALGetRasterBand(reduced ? reduced.get() : src.get(), 1);
  double range[2] = {0, 0};
  if (GDALComputeRasterMinMax(band, TRUE, range) == CE_None &&
      (range[1] - range[0]) / interval > kMaxContourLevels)
    return kBadArgument;

  GDALDriverH gpkg = GDALGetDriverByName("GPKG");
  if (!gpkg) return kOutputFailed;
  const std::string part = partPath(output);
  Dataset dst(GDALCreate(gpkg, part.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  if (!dst) return kOutputFailed;
  auto fail = [&](int32_t status) {
    dst.reset();
    std::remove(part.c_str());
    return status;
  };
  OGRLayerH layer = GDALDatasetCreateLayer(dst.get(), "contour", GDALGetSpatialRef(src.get()),
                                           wkbLineString, nullptr);
  if (!layer) return fail(kOutputFailed);
  std::unique_ptr<std::remove_pointer_t<OGRFieldDefnH>, OgrFieldDeleter> id(
      OGR_Fld_Create("ID", OFTInteger));
  std::unique_ptr<std::remove_pointer_t<OGRFieldDefnH>, OgrFieldDeleter> elev(
      OGR_Fld_Create(field.c_str(), OFTReal));
  if (OGR_L_CreateField(layer, id.get(), TRUE) != OGRERR_NONE ||
      OGR_L_CreateField(layer, elev.get(), TRUE) != OGRERR_NONE)
    return fail(kOutputFailed);

  std::vector<std::string> opts = {"LEVEL_INTERVAL=" + number(interval),
                                   "LEVEL_BASE=" + number(base), "ID_FIELD=0", "ELEV_FIELD=1"};
  int hasNodata = 0;
  const double nodata = GDALGetRasterNoDataValue(band, &hasNodata);
  if (hasNodata) opts.push_back("NODATA=" + number(nodata));
  std::vector<char*> optv;
  for (auto& o : opts) optv.push_back(o.data());
  optv.push_back(nullptr);

  const bool inTransaction = GDALDatasetStartTransaction(dst.get(), FALSE) == OGRERR_NONE;
  if (GDALContourGenerateEx(band, layer, optv.data(), reportStageProgress, &tracing) != CE_None)
    return fail(kJobFailed);
  if (inTransaction && GDALDatasetCommitTransaction(dst.get()) != OGRERR_NONE)
    return fail(kOutputFailed);
  CPLErrorReset();
  dst.reset();
  if (CPLGetLastErrorType() >= CE_Failure) {
    std::remove(part.c_str());
    return kOutputFailed;
  }
  const int32_t status = moveIntoPlace(part, output);
  if (status == 0) jobPercent.store(100);
  return status;
}

}  // namespace
}  // namespace mivo

// The callback arguments are reserved: progress is read with mivo_raster_last_percent.
int32_t mivo_raster_build_overviews(const char* path, void*, void*) {
  return mivo::guarded<int32_t>(mivo::kJobFailed, [&] {
    mivo::SourceScope scope;  // no request leaves the machine, whatever the file names
    return mivo::buildOverviews(path);
  });
}

int32_t mivo_dem_hillshade(const char* input, const char* output, double z_factor, double azimuth,
                           double altitude) {
  return mivo::guarded<int32_t>(mivo::kJobFailed, [&] {
    mivo::SourceScope scope;
    return mivo::demProduct(input, output, "hillshade", z_factor, azimuth, altitude);
  });
}

// `options` is reserved (null).
int32_t mivo_dem_process(const char* input, const char* output, const char* mode, double z_factor,
                         double azimuth, double altitude, const char*) {
  return mivo::guarded<int32_t>(mivo::kJobFailed, [&] {
    mivo::SourceScope scope;
    return mivo::demProduct(input, output, mivo::demMode(mode), z_factor, azimuth, altitude);
  });
}

int32_t mivo_dem_contour(const char* input, const char* output, double interval, double base,
                         const char* attribute_name) {
  return mivo::guarded<int32_t>(mivo::kJobFailed, [&] {
    mivo::SourceScope scope;
    return mivo::contours(input, output, interval, base, attribute_name);
  });
}

int32_t mivo_raster_last_percent(void) { return mivo::jobPercent.load(std::memory_order_relaxed); }
