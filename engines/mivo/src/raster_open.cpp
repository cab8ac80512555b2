#include "raster_open.h"

#include <cpl_minixml.h>
#include <cpl_string.h>
#include <gdal_alg.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>

#include "engine.h"
#include "local_path.h"

namespace mivo {
namespace {

constexpr double kEarthRadius = 6378137.0;
constexpr double kMercatorMaxLat = 85.05112878;
constexpr double kDeg = M_PI / 180.0;
// Files naming further files (VRT sources, MRF data, overview sidecars) deeper than this are
// refused rather than followed.
constexpr int kMaxVrtDepth = 8;

// Drivers that fetch from servers whatever the path looks like (a local XML or JSON file can
// name a service). They are never offered to GDAL for rasters.
const char* const kNetworkDrivers[] = {"WMS",    "WMTS", "WCS",          "PLMosaic", "EEDA",
                                       "EEDAI",  "DAAS", "OGCAPI",       "HTTP",     "STACTA",
                                       "STACIT", "NGW",  "PostGISRaster"};

// Drivers whose header names further files, or addresses, by a path of its own choosing (a data
// file anywhere, "../" out of the folder, a URL): GDAL would read or fetch whatever a local
// header says. Only VRT and MRF headers are checked here; these are never offered.
const char* const kNamingDrivers[] = {
    "KMLSUPEROVERLAY", "ERS",     "PAux",  "FAST",    "NDF",     "EIR",  "TIL", "ISIS2",
    "ISIS3",           "PDS",     "PDS4",  "DIMAP",   "RS2",     "SAFE", "TSX", "SENTINEL2",
    "RPFTOC",          "ECRGTOC", "ESRIC", "DERIVED", "PLSCENES"};

bool listed(const char* name, const char* const* begin, const char* const* end) {
  return std::any_of(begin, end, [&](const char* n) { return std::strcmp(n, name) == 0; });
}

struct RasterDrivers {
  std::vector<std::string> names;
  std::vector<const char*> list;  // null-terminated, for GDALOpenEx / GDALIdentifyDriverEx
};

const RasterDrivers& rasterDrivers() {
  static RasterDrivers drivers;
  static std::once_flag once;
  std::call_once(once, [] {
    ensureGdal();
    for (int i = 0; i < GDALGetDriverCount(); ++i) {
      GDALDriverH d = GDALGetDriver(i);
      if (!GDALGetMetadataItem(d, GDAL_DCAP_RASTER, nullptr)) continue;
      const char* name = GDALGetDriverShortName(d);
      if (!listed(name, std::begin(kNetworkDrivers), std::end(kNetworkDrivers)) &&
          !listed(name, std::begin(kNamingDrivers), std::end(kNamingDrivers)))
        drivers.names.emplace_back(name);
    }
    for (const auto& n : drivers.names) drivers.list.push_back(n.c_str());
    drivers.list.push_back(nullptr);
  });
  return drivers;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the file's first kilobyte holds `marker`: GDAL knows VRTs ("<VRTDataset") and MRFs
// ("<MRF_META>") by their content, whatever their names.
bool headHolds(const std::string& path, std::string_view marker) {
  if (!isRegularFile(path)) return false;
  std::ifstream in(path, std::ios::binary);
  char head[1024];
  in.read(head, sizeof head);
  const std::string_view text(head, size_t(in.gcount()));
  return text.find(marker) != std::string_view::npos;
}

bool looksLikeVrt(const std::string& path) { return headHolds(path, "<VRTDataset"); }
bool looksLikeMrf(const std::string& path) { return headHolds(path, "<MRF_META>"); }

std::optional<std::string> realPathOf(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

const char* elementText(const CPLXMLNode* node) {
  for (const CPLXMLNode* c = node->psChild; c; c = c->psNext)
    if (c->eType == CXT_Text) return c->pszValue;
  return "";
}

bool relativeToVrt(const CPLXMLNode* node) {
  for (const CPLXMLNode* c = node->psChild; c; c = c->psNext)
    if (c->eType == CXT_Attribute && EQUAL(c->pszValue, "relativeToVRT"))
      return std::atoi(elementText(c)) != 0;
  return false;
}

bool namedFilesAreLocal(const std::string& path, int depth, std::set<std::string>& visiting);

// One file named inside a VRT (or beside a raster): local, a regular file, readable by a local
// driver, and, when it names files in turn, with local ones only. A FIFO, socket or device would
// block the opener for ever or never end; a folder is no source either.
bool vrtSourceIsLocal(const std::string& source, int depth, std::set<std::string>& visiting) {
  if (!isLocalPath(source.c_str()) || !isRegularFile(source)) return false;
  if (!namedFilesAreLocal(source, depth + 1, visiting)) return false;
  QuietErrors quiet;
  return GDALIdentifyDriverEx(source.c_str(), GDAL_OF_RASTER, rasterDrivers().list.data(),
                              nullptr) != nullptr;
}

bool nodeSourcesAreLocal(const CPLXMLNode* node, const std::string& folder, int depth,
                         std::set<std::string>& visiting) {
  for (const CPLXMLNode* n = node; n; n = n->psNext) {
    if (n->eType != CXT_Element) continue;
    if (EQUAL(n->pszValue, "SourceFilename") || EQUAL(n->pszValue, "SourceDataset")) {
      std::string source = elementText(n);
      if (relativeToVrt(n) && !source.empty() && source[0] != '/') source = folder + "/" + source;
      if (!vrtSourceIsLocal(source, depth, visiting)) return false;
    }
    if (!nodeSourcesAreLocal(n->psChild, folder, depth, visiting)) return false;
  }
  return true;
}

// A VRT whose every source (bands, masks, overviews, warped sources, nested VRTs) is a local
// file.
bool vrtSourcesAreLocal(const std::string& vrt, int depth, std::set<std::string>& visiting) {
  if (depth > kMaxVrtDepth) return false;
  char* real = ::realpath(vrt.c_str(), nullptr);
  if (!real) return false;
  const std::string canonical(real);
  std::free(real);
  if (!visiting.insert(canonical).second) return false;  // a VRT that includes itself
  QuietErrors quiet;
  std::unique_ptr<CPLXMLNode, decltype(&CPLDestroyXMLNode)> root(CPLParseXMLFile(vrt.c_str()),
                                                                 CPLDestroyXMLNode);
  const bool ok = root && nodeSourcesAreLocal(root.get(), folderOf(canonical), depth, visiting);
  visiting.erase(canonical);
  return ok;
}

// Where GDAL's MRF reader looks for a file its header names: the name as written (an absolute
// path, or one relative to the working folder), except that "./x" and "../x" are taken from the
// header's own folder.
std::string mrfNamedPath(const std::string& name, const std::string& mrf) {
  const size_t slash = name.find_first_of("\\/");
  const bool fromHeader =
      slash != std::string::npos && slash > 0 && name.find_first_not_of('.') == slash;
  if (!fromHeader) return name;
  const size_t cut = mrf.find_last_of('/');
  return (cut == std::string::npos ? std::string() : mrf.substr(0, cut + 1)) + name;
}

void collectElements(const CPLXMLNode* node, const char* name,
                     std::vector<const CPLXMLNode*>& out) {
  for (const CPLXMLNode* n = node; n; n = n->psNext) {
    if (n->eType != CXT_Element) continue;
    if (EQUAL(n->pszValue, name)) out.push_back(n);
    collectElements(n->psChild, name, out);
  }
}

// An MRF whose data and index files are local files in its own folder (or below it). Its tiles
// are read as raw bytes from wherever the header points, so another file of the machine, or a
// URL, is refused; so is a caching MRF (its source, and the cache it writes while reading).
bool mrfFilesAreBeside(const std::string& mrf, int depth) {
  if (depth > kMaxVrtDepth) return false;
  const auto canonical = realPathOf(mrf);
  if (!canonical) return false;
  const std::string folder = folderOf(*canonical);
  const std::string prefix = folder == "/" ? folder : folder + "/";
  QuietErrors quiet;
  std::unique_ptr<CPLXMLNode, decltype(&CPLDestroyXMLNode)> root(CPLParseXMLFile(mrf.c_str()),
                                                                 CPLDestroyXMLNode);
  if (!root) return false;
  std::vector<const CPLXMLNode*> named;
  collectElements(root.get(), "CachedSource", named);
  collectElements(root.get(), "Source", named);
  if (!named.empty()) return false;
  collectElements(root.get(), "DataFile", named);
  collectElements(root.get(), "IndexFile", named);
  for (const CPLXMLNode* n : named) {
    const std::string name = elementText(n);
    if (name.empty()) continue;  // the default name beside the header
    const std::string path = mrfNamedPath(name, mrf);
    if (!isLocalPath(path.c_str())) return false;
    const auto real = realPathOf(path);
    if (!real || !isRegularFile(*real) || real->compare(0, prefix.size(), prefix) != 0)
      return false;
  }
  return true;
}

// The files GDAL opens beside a raster on its own, with any driver: overviews, masks and .aux
// files. Each that exists must be a raster a local driver reads, naming only local files itself.
bool sidecarsAreLocal(const std::string& path, int depth, std::set<std::string>& visiting) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  const std::string stem =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)
          ? path.substr(0, dot)
          : path;
  const std::string candidates[] = {path + ".ovr", path + ".OVR", path + ".msk", path + ".MSK",
                                    path + ".aux", path + ".AUX", stem + ".aux", stem + ".AUX",
                                    stem + ".ovr", stem + ".OVR"};
  for (const std::string& sidecar : candidates) {
    struct stat st;
    if (sidecar == path || ::lstat(sidecar.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
    if (!vrtSourceIsLocal(sidecar, depth, visiting)) return false;
  }
  return true;
}

// True for a raster file that names no other file, and for a VRT or MRF whose named files pass
// the checks above; its overview and mask sidecars likewise.
bool namedFilesAreLocal(const std::string& path, int depth, std::set<std::string>& visiting) {
  if (depth > kMaxVrtDepth) return false;
  if (looksLikeVrt(path) && !vrtSourcesAreLocal(path, depth, visiting)) return false;
  if (looksLikeMrf(path) && !mrfFilesAreBeside(path, depth)) return false;
  return sidecarsAreLocal(path, depth, visiting);
}

struct SrsDeleter {
  void operator()(OGRSpatialReferenceH s) const { OSRDestroySpatialReference(s); }
};
using Srs = std::unique_ptr<std::remove_pointer_t<OGRSpatialReferenceH>, SrsDeleter>;

Srs epsgSrs(int code) {
  Srs srs(OSRNewSpatialReference(nullptr));
  if (OSRImportFromEPSG(srs.get(), code) != OGRERR_NONE) return nullptr;
  OSRSetAxisMappingStrategy(srs.get(), OAMS_TRADITIONAL_GIS_ORDER);
  return srs;
}

double lonFromMercator(double x) { return x / kEarthRadius / kDeg; }
double latFromMercator(double y) { return std::atan(std::sinh(y / kEarthRadius)) / kDeg; }
double mercatorX(double lon) { return kEarthRadius * lon * kDeg; }
double mercatorY(double lat) {
  return kEarthRadius * std::log(std::tan(M_PI / 4 + lat * kDeg / 2));
}

bool allFinite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The warp settings every read of a handle shares: Web Mercator, an alpha band for the area
// outside the footprint, and nodata there for one-band elevations.
std::vector<std::string> warpArguments(GDALDatasetH src) {
  std::vector<std::string> args = {"-t_srs", "EPSG:3857", "-dstalpha"};
  // A one-band elevation raster would read 0 outside its footprint and where its own nodata
  // was, which looks like real ground: the view keeps the raster's nodata value (with an alpha
  // band the warper sets none by itself), or marks those areas -32768 when it has none.
  if (GDALGetRasterCount(src) == 1) {
    GDALRasterBandH b = GDALGetRasterBand(src, 1);
    int hasNodata = 0;
    const double nodata = GDALGetRasterNoDataValue(b, &hasNodata);
    const GDALDataType t = GDALGetRasterDataType(b);
    if (t == GDT_Int16 || t == GDT_Int32 || t == GDT_Float32 || t == GDT_Float64) {
      args.insert(args.end(), {"-dstnodata", hasNodata ? number(nodata) : "-32768"});
    }
  }
  return args;
}

Dataset warp(GDALDatasetH src, std::vector<std::string> args, const char* format,
             const std::array<double, 4>& box, int width, int height, const char* resampling) {
  args.insert(args.end(),
              {"-of", format, "-te", number(box[0]), number(box[1]), number(box[2]), number(box[3]),
               "-ts", std::to_string(width), std::to_string(height), "-r", resampling});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::unique_ptr<GDALWarpAppOptions, decltype(&GDALWarpAppOptionsFree)> options(
      GDALWarpAppOptionsNew(argv.data(), nullptr), GDALWarpAppOptionsFree);
  if (!options) return nullptr;
  int usageError = 0;
  GDALDatasetH sources[] = {src};
  return Dataset(GDALWarp("", nullptr, 1, sources, options.get(), &usageError));
}

ColourPlan colourPlan(GDALDatasetH ds) {
  ColourPlan plan;
  std::vector<int> colour;
  const int count = GDALGetRasterCount(ds);
  for (int i = 1; i <= count; ++i)
    if (GDALGetRasterColorInterpretation(GDALGetRasterBand(ds, i)) != GCI_AlphaBand)
      colour.push_back(i);
  if (colour.empty()) colour.push_back(1);

  GDALRasterBandH first = GDALGetRasterBand(ds, colour[0]);
  GDALColorTableH table = GDALGetRasterColorTable(first);
  if (table && GDALGetRasterColorInterpretation(first) == GCI_PaletteIndex) {
    plan.kind = ColourPlan::kPalette;
    plan.bands[0] = colour[0];
    const int n = GDALGetColorEntryCount(table);
    for (int i = 0; i < n; ++i) {
      GDALColorEntry e{};
      GDALGetColorEntryAsRGB(table, i, &e);
      plan.palette.push_back(
          {uint8_t(std::clamp<short>(e.c1, 0, 255)), uint8_t(std::clamp<short>(e.c2, 0, 255)),
           uint8_t(std::clamp<short>(e.c3, 0, 255)), uint8_t(std::clamp<short>(e.c4, 0, 255))});
    }
    return plan;
  }
  if (colour.size() >= 3) {
    plan.kind = ColourPlan::kRgb;
    int r = 0, g = 0, b = 0;
    for (int i : colour) {
      switch (GDALGetRasterColorInterpretation(GDALGetRasterBand(ds, i))) {
        case GCI_RedBand:
          r = r ? r : i;
          break;
        case GCI_GreenBand:
          g = g ? g : i;
          break;
        case GCI_BlueBand:
          b = b ? b : i;
          break;
        default:
          break;
      }
    }
    if (r && g && b)
      plan.bands = {r, g, b};
    else
      plan.bands = {colour[0], colour[1], colour[2]};
    return plan;
  }
  plan.kind = ColourPlan::kGrey;
  plan.bands = {colour[0], colour[0], colour[0]};
  return plan;
}

}  // namespace

std::optional<std::string> localRasterPath(const char* path) {
  ensureGdal();
  auto local = localSourcePath(path);
  if (!local) return std::nullopt;
  std::set<std::string> visiting;
  if (!namedFilesAreLocal(*local, 0, visiting)) return std::nullopt;
  return local;
}

Dataset openLocalRaster(const std::string& path) {
  ensureGdal();
  return Dataset(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                            rasterDrivers().list.data(), nullptr, nullptr));
}

// Fills the WGS 84 boxes and the Mercator view of a raster whose footprint spans the given box
// (degrees) and that has `sourcePixels` pixels.
Georeference placeOnMercator(Georeference geo, double west, double south, double east, double north,
                             double sourcePixels) {
  if (south < -90.001 || north > 90.001 || west < -540 || east > 540 || west >= east ||
      south >= north) {
    geo.status = "out_of_range";
    return geo;
  }
  south = std::max(south, -90.0);
  north = std::min(north, 90.0);
  geo.boundsWgs84 = std::array<double, 4>{west, south, east, north};

  // Served through a Mercator view; the poles have no Mercator place, so the view stops at the
  // map's latitude limits.
  const double s = std::max(south, -kMercatorMaxLat), n = std::min(north, kMercatorMaxLat);
  if (s >= n) {
    geo.status = "out_of_range";
    return geo;
  }
  geo.mercatorBox = {mercatorX(west), mercatorY(s), mercatorX(east), mercatorY(n)};
  // About as many pixels as the source has over the part that is kept, square on the plane.
  const double kept = (n - s) / (north - south);
  const double pixels = std::max(1.0, sourcePixels * kept);
  const double mw = geo.mercatorBox[2] - geo.mercatorBox[0];
  const double mh = geo.mercatorBox[3] - geo.mercatorBox[1];
  const double res = std::sqrt(mw * mh / pixels);
  constexpr double kMaxSide = 1 << 22;
  geo.warpWidth = int(std::clamp(std::round(mw / res), 1.0, kMaxSide));
  geo.warpHeight = int(std::clamp(std::round(mh / res), 1.0, kMaxSide));
  geo.warp = true;
  geo.renderWgs84 = std::array<double, 4>{west, s, east, n};
  geo.status = "ok";
  return geo;
}

void describeCrs(OGRSpatialReferenceH crs, Georeference& geo) {
  if (const char* name = OSRGetName(crs)) geo.crsName = name;
  const char* authority = OSRGetAuthorityName(crs, nullptr);
  const char* code = OSRGetAuthorityCode(crs, nullptr);
  if (authority && code && EQUAL(authority, "EPSG")) geo.epsg = std::atoi(code);
}

// A raster placed by ground control points (a scanned map, say): its footprint is traced along
// its edges through the same GCP transform the warp uses.
Georeference gcpGeoreference(GDALDatasetH ds) {
  Georeference geo;
  describeCrs(GDALGetGCPSpatialRef(ds), geo);
  char dst[] = "DST_SRS=EPSG:4326";
  char* options[] = {dst, nullptr};
  void* transformer = GDALCreateGenImgProjTransformer2(ds, nullptr, options);
  if (!transformer) {
    geo.status = "transform_failed";
    return geo;
  }
  const double w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
  constexpr int kSteps = 20;
  std::vector<double> xs, ys;
  for (int i = 0; i <= kSteps; ++i) {
    const double fx = w * i / kSteps, fy = h * i / kSteps;
    xs.insert(xs.end(), {fx, fx, 0, w});
    ys.insert(ys.end(), {0, h, fy, fy});
  }
  std::vector<double> zs(xs.size(), 0);
  std::vector<int> ok(xs.size(), 0);
  GDALGenImgProjTransform(transformer, FALSE, int(xs.size()), xs.data(), ys.data(), zs.data(),
                          ok.data());
  GDALDestroyGenImgProjTransformer(transformer);
  double west = INFINITY, south = INFINITY, east = -INFINITY, north = -INFINITY;
  for (size_t i = 0; i < xs.size(); ++i) {
    if (!ok[i] || !allFinite({xs[i], ys[i]})) continue;
    west = std::min(west, xs[i]);
    east = std::max(east, xs[i]);
    south = std::min(south, ys[i]);
    north = std::max(north, ys[i]);
  }
  if (!allFinite({west, south, east, north})) {
    geo.status = "transform_failed";
    return geo;
  }
  return placeOnMercator(geo, west, south, east, north, w * h);
}

Georeference georeference(GDALDatasetH ds) {
  Georeference geo;
  double gt[6];
  if (GDALGetGeoTransform(ds, gt) != CE_None) {
    if (GDALGetGCPCount(ds) >= 3 && GDALGetGCPSpatialRef(ds)) return gcpGeoreference(ds);
    geo.status = "no_georeference";
    return geo;
  }
  geo.hasTransform = true;
  std::copy(gt, gt + 6, geo.transform.begin());
  const double w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
  const double xs[] = {gt[0], gt[0] + w * gt[1], gt[0] + h * gt[2], gt[0] + w * gt[1] + h * gt[2]};
  const double ys[] = {gt[3], gt[3] + w * gt[4], gt[3] + h * gt[5], gt[3] + w * gt[4] + h * gt[5]};
  const std::array<double, 4> native = {
      *std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
      *std::max_element(ys, ys + 4)};
  geo.bounds = native;

  OGRSpatialReferenceH crs = GDALGetSpatialRef(ds);
  if (!crs) {
    geo.status = "no_crs";
    return geo;
  }
  describeCrs(crs, geo);

  Srs source(OSRClone(crs));
  OSRSetAxisMappingStrategy(source.get(), OAMS_TRADITIONAL_GIS_ORDER);
  Srs wgs84 = epsgSrs(4326);
  Srs mercator = epsgSrs(3857);
  if (!wgs84 || !mercator) {
    geo.status = "transform_failed";
    return geo;
  }
  const bool northUp = gt[2] == 0 && gt[4] == 0;
  if (northUp && OSRIsSame(source.get(), mercator.get())) {
    // Already on the map's plane: the pixels are served as they are.
    const std::array<double, 4> box = {lonFromMercator(native[0]), latFromMercator(native[1]),
                                       lonFromMercator(native[2]), latFromMercator(native[3])};
    if (!allFinite({box[0], box[1], box[2], box[3]})) {
      geo.status = "transform_failed";
      return geo;
    }
    geo.boundsWgs84 = box;
    geo.renderWgs84 = box;
    geo.status = "ok";
    return geo;
  }

  std::unique_ptr<std::remove_pointer_t<OGRCoordinateTransformationH>,
                  decltype(&OCTDestroyCoordinateTransformation)>
      toWgs84(OCTNewCoordinateTransformation(source.get(), wgs84.get()),
              OCTDestroyCoordinateTransformation);
  double west = 0, south = 0, east = 0, north = 0;
  if (!toWgs84 ||
      !OCTTransformBounds(toWgs84.get(), native[0], native[1], native[2], native[3], &west, &south,
                          &east, &north, 21) ||
      !allFinite({west, south, east, north})) {
    geo.status = "transform_failed";
    return geo;
  }
  return placeOnMercator(geo, west, south, east, north, w * h);
}

RasterHandle* openRasterHandle(const char* path) {
  const auto local = localRasterPath(path);
  if (!local) return nullptr;
  QuietErrors quiet;
  Dataset source = openLocalRaster(*local);
  if (!source || GDALGetRasterCount(source.get()) < 1) return nullptr;
  auto handle = std::make_unique<RasterHandle>();
  const Georeference geo = georeference(source.get());
  if (geo.status == "ok" && geo.warp) {
    handle->palette = colourPlan(source.get()).kind == ColourPlan::kPalette;
    handle->warpArgs = warpArguments(source.get());
    // A VRT in memory: full-resolution reads warp only the blocks they touch.
    handle->view = warp(source.get(), handle->warpArgs, "VRT", geo.mercatorBox, geo.warpWidth,
                        geo.warpHeight, handle->palette ? "near" : "bilinear");
    if (!handle->view) return nullptr;
  }
  handle->source = std::move(source);
  handle->plan = colourPlan(handle->reads());
  return handle.release();
}

Dataset warpWindow(const RasterHandle& r, int sx, int sy, int sw, int sh, int ow, int oh) {
  double gt[6];
  if (!r.view || GDALGetGeoTransform(r.view.get(), gt) != CE_None) return nullptr;
  const std::array<double, 4> box = {gt[0] + sx * gt[1], gt[3] + (sy + sh) * gt[5],
                                     gt[0] + (sx + sw) * gt[1], gt[3] + sy * gt[5]};
  return warp(r.source.get(), r.warpArgs, "MEM", box, ow, oh, r.palette ? "near" : "average");
}

}  // namespace mivo
