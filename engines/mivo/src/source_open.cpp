#include "source_open.h"

#include <cpl_conv.h>
#include <cpl_http.h>
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <dirent.h>
#include <ogr_spatialref.h>
#include <ogr_srs_api.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "export_sweep.h"
#include "local_path.h"

namespace mivo {

namespace {

// The file formats the engine reads. Network and database drivers (WFS, PostgreSQL, …) are
// never offered a path; the VRT driver only after its sources were checked.
constexpr const char* kFileDrivers[] = {
    "ESRI Shapefile", "GeoJSON", "GeoJSONSeq", "ESRIJSON",     "TopoJSON", "GPKG",
    "SQLite",         "KML",     "LIBKML",     "GML",          "DXF",      "OpenFileGDB",
    "FlatGeobuf",     "CSV",     "GPX",        "MapInfo File", nullptr};
// Formats whose data set is a folder.
constexpr const char* kFolderDrivers[] = {"OpenFileGDB", "ESRI Shapefile", nullptr};
// Nested VRTs beyond this are refused.
constexpr int kMaxVrtDepth = 4;

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool isFileOrFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// Every entry of `folder` whose name starts with `prefix` (case-insensitively; all entries
// for an empty prefix) is a regular file or a folder.
bool entriesAreFiles(const std::string& folder, std::string_view prefix) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  bool ok = true;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (!prefix.empty() && !startsWithNoCase(name, prefix)) continue;
    if (!isFileOrFolder((folder.empty() ? std::string() : folder + "/") + std::string(name))) {
      ok = false;
      break;
    }
  }
  ::closedir(dir);
  return ok;
}

// Whether the file's first bytes declare an OGR VRT (what GDAL's VRT driver looks for).
bool looksLikeVrt(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[4097];
  const size_t n = std::fread(head, 1, sizeof head - 1, f);
  std::fclose(f);
  head[n] = '\0';
  const std::string_view text(head, n);
  for (size_t i = 0; i + 17 <= text.size(); ++i)
    if (startsWithNoCase(text.substr(i), "<OGRVRTDataSource")) return true;
  return false;
}

bool isFileDriver(const char* name) {
  for (const char* const* d = kFileDrivers; *d; ++d)
    if (std::strcmp(*d, name) == 0) return true;
  return false;
}

bool vrtSourcesAreLocal(const std::string& path, int depth);

// One <SrcDataSource> of a VRT: a local file that passes the path checks and that a file
// driver (or, nested, a checked VRT) reads.
bool vrtSourceIsLocal(const std::string& vrtPath, const CPLXMLNode* node, int depth) {
  const char* value = CPLGetXMLValue(node, nullptr, nullptr);
  if (!value) return false;
  std::string source(value);
  const bool relative = CPLTestBool(CPLGetXMLValue(node, "relativeToVRT", "0"));
  if (relative && !source.empty() && source[0] != '/') {
    const size_t slash = vrtPath.find_last_of('/');
    source =
        (slash == std::string::npos ? std::string(".") : vrtPath.substr(0, slash)) + "/" + source;
  }
  const auto local = localSourcePath(source.c_str());
  if (!local) return false;
  if (looksLikeVrt(*local)) return vrtSourcesAreLocal(*local, depth + 1);
  GDALDriverH driver = GDALIdentifyDriverEx(local->c_str(), GDAL_OF_VECTOR, nullptr, nullptr);
  return driver && isFileDriver(GDALGetDescription(driver));
}

bool vrtNodesAreLocal(const std::string& vrtPath, const CPLXMLNode* node, int depth) {
  for (; node; node = node->psNext) {
    if (node->eType != CXT_Element) continue;
    if (EQUAL(node->pszValue, "SrcDataSource")) {
      if (!vrtSourceIsLocal(vrtPath, node, depth)) return false;
    } else if (EQUAL(node->pszValue, "SrcSQL")) {
      // SQLite-flavoured SQL has functions that open further data sources; only OGR's own
      // dialect, which cannot, is accepted.
      if (!EQUAL(CPLGetXMLValue(node, "dialect", ""), "OGRSQL")) return false;
    }
    if (!vrtNodesAreLocal(vrtPath, node->psChild, depth)) return false;
  }
  return true;
}

bool vrtSourcesAreLocal(const std::string& path, int depth) {
  if (depth > kMaxVrtDepth) return false;
  CPLXMLNode* root = CPLParseXMLFile(path.c_str());
  if (!root) return false;
  const bool ok = vrtNodesAreLocal(path, root, depth);
  CPLDestroyXMLNode(root);
  return ok;
}

// Network requests of GDAL's HTTP layer fail at once while an open scope is alive.
CPLHTTPResult* refuseFetch(const char*, CSLConstList, GDALProgressFunc, void*,
                           CPLHTTPFetchWriteFunc, void*, void*) {
  auto* result = static_cast<CPLHTTPResult*>(CPLCalloc(1, sizeof(CPLHTTPResult)));
  result->nStatus = 1;
  result->pszErrBuf = CPLStrdup("network access is off for local sources");
  return result;
}

// Thread-local settings of every open scope. CPL_VSIL_CURL_ALLOWED_FILENAME names the one
// remote file /vsicurl/ and its kin may see: none that exists.
// OGR_GEOJSON_MAX_OBJ_SIZE 0 lifts GDAL's 200 MB limit on one GeoJSON object: a local file
// the user opened may hold a single feature of millions of vertices; memory is the limit (the
// large-file question guards huge files before they get here).
const std::pair<const char*, const char*> kScopeOptions[] = {
    {"CPL_VSIL_CURL_ALLOWED_FILENAME", "/vsicurl/mivo-network-access-is-off"},
    {"GDAL_HTTP_MAX_RETRY", "0"},
    {"OGR_GEOJSON_MAX_OBJ_SIZE", "0"},
};

}  // namespace

struct SourceScope::Saved {
  std::vector<std::pair<const char*, std::optional<std::string>>> options;
  bool callbackPushed = false;
};

SourceScope::SourceScope() : _saved(std::make_unique<Saved>()) {
  for (const auto& [key, value] : kScopeOptions) {
    const char* before = CPLGetThreadLocalConfigOption(key, nullptr);
    _saved->options.emplace_back(key, before ? std::optional<std::string>(before) : std::nullopt);
    CPLSetThreadLocalConfigOption(key, value);
  }
  _saved->callbackPushed = CPLHTTPPushFetchCallback(refuseFetch, nullptr) != 0;
}

SourceScope::~SourceScope() {
  if (_saved->callbackPushed) CPLHTTPPopFetchCallback();
  for (auto it = _saved->options.rbegin(); it != _saved->options.rend(); ++it)
    CPLSetThreadLocalConfigOption(it->first, it->second ? it->second->c_str() : nullptr);
}

std::optional<std::string> localSourcePath(const char* path) {
  if (!isLocalPath(path)) return std::nullopt;
  std::string p(path);
  // An export killed while it swapped this data set's files is undone before anything reads
  // them.
  {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(p, ec).parent_path();
    if (!ec) recoverInterruptedExports(folder, Sweep::opening);
  }
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) {
    if (!entriesAreFiles(p, {})) return std::nullopt;
  } else if (S_ISREG(st.st_mode)) {
    // Sidecars (.dbf, .shx, .prj, .gfs, .csvt …) share the file's stem.
    const size_t slash = p.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    if (!entriesAreFiles(folder.empty() ? std::string() : folder.substr(0, folder.size() - 1),
                         stem))
      return std::nullopt;
  } else {
    return std::nullopt;  // FIFOs, sockets and devices would block or never end
  }
  if (p[0] != '/' && p.find(':') != std::string::npos) p = "./" + p;
  return p;
}

std::string lowerExtension(const std::string& p) {
  const size_t dot = p.find_last_of('.');
  const size_t slash = p.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = p.substr(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

Dataset openVectorSource(const std::string& path) {
  const unsigned flags = GDAL_OF_VECTOR | GDAL_OF_READONLY;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  if (S_ISDIR(st.st_mode))
    return Dataset(GDALOpenEx(path.c_str(), flags, kFolderDrivers, nullptr, nullptr));
  if (!S_ISREG(st.st_mode)) return nullptr;
  if (looksLikeVrt(path)) {
    if (!vrtSourcesAreLocal(path, 0)) return nullptr;
    const char* const vrt[] = {"OGR_VRT", nullptr};
    return Dataset(GDALOpenEx(path.c_str(), flags, vrt, nullptr, nullptr));
  }
  const std::string ext = lowerExtension(path);
  if (ext == "csv") {
    const char* const options[] = {"GEOM_POSSIBLE_NAMES=wkt,geom,geometry,the_geom,shape",
                                   "X_POSSIBLE_NAMES=x,lon,lng,long,longitude,经度",
                                   "Y_POSSIBLE_NAMES=y,lat,latitude,纬度", nullptr};
    const char* const drivers[] = {"CSV", nullptr};
    if (GDALDatasetH ds = GDALOpenEx(path.c_str(), flags, drivers, options, nullptr))
      return Dataset(ds);
  }
  if (ext == "gml" || ext == "xml") {
    // Reading must not write a .gfs into the user's folder, nor fetch schemas.
    const char* const options[] = {"WRITE_GFS=NO", "DOWNLOAD_SCHEMA=NO", nullptr};
    const char* const drivers[] = {"GML", nullptr};
    if (GDALDatasetH ds = GDALOpenEx(path.c_str(), flags, drivers, options, nullptr))
      return Dataset(ds);
  }
  return Dataset(GDALOpenEx(path.c_str(), flags, kFileDrivers, nullptr, nullptr));
}

int epsgOf(const OGRSpatialReference* srs) {
  if (!srs) return 0;
  const char* auth = srs->GetAuthorityName(nullptr);
  if (auth && EQUAL(auth, "EPSG")) {
    if (const char* code = srs->GetAuthorityCode(nullptr)) return std::atoi(code);
  }
  // A .prj or embedded WKT without an authority: accept the database's match only when it is
  // certain enough, never a mere guess.
  int count = 0;
  int* confidence = nullptr;
  OGRSpatialReferenceH* matches = srs->FindMatches(nullptr, &count, &confidence);
  int epsg = 0;
  if (matches && count > 0 && confidence && confidence[0] >= 90) {
    const auto* best = OGRSpatialReference::FromHandle(matches[0]);
    const char* a = best->GetAuthorityName(nullptr);
    const char* c = best->GetAuthorityCode(nullptr);
    if (a && c && EQUAL(a, "EPSG")) epsg = std::atoi(c);
  }
  OSRFreeSRSArray(matches);
  CPLFree(confidence);
  return epsg;
}

}  // namespace mivo
