// Writing feature collections to files with the fixed export drivers.
//
// The features (a GeoJSON collection in WGS 84, or a layer's flat arrays, see export_layer.h) are
// reprojected to the target CRS where they are not in it already and translated with the named
// driver into a fresh hidden folder beside the output.
// What was written is counted again (a full disk cuts files short without the drivers noticing):
// a shapefile set or a GeoPackage by its headers against the files' sizes, other formats by
// reading them back. Only a complete translation replaces the target's whole file set, as a
// unit: a failed export never leaves a half written file, a mix of old and new sidecars, or no
// file at all. The set is the target's own data set and nothing of another of its stem (see
// planExport): an export that would take another data set's file is refused before it writes.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <fcntl.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "dir_entries.h"
#include "engine.h"
#include "export_layer.h"
#include "export_mapinfo.h"
#include "export_sweep.h"
#include "geos_util.h"
#include "local_path.h"
#include "mivo.h"
#include "source_open.h"

namespace mivo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Export statuses, 0 = written.
constexpr int32_t kRefused = -1;       // driver, CRS or output path not accepted
constexpr int32_t kBadInput = -2;      // the collection cannot be read
constexpr int32_t kWriteFailed = -3;   // the driver could not write every feature
constexpr int32_t kCancelled = -4;     // the caller asked to stop
constexpr int32_t kClash = -5;         // a file of another data set would be written or removed
constexpr int32_t kBadPositions = -6;  // a feature has a position no reader should take
constexpr int32_t kCannotHold = -7;    // the format cannot hold what the features hold

// Why the calling thread's last export was refused, for mivo_export_last_error; empty for none.
thread_local std::string tlsRefusal;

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

// GDAL's complaints stay out of the console for the duration of one export, WKT written into
// text formats keeps the full precision of the coordinates, and our own collection is read
// whatever the size of one feature: GDAL's GeoJSON reader refuses a single object above 200 MB
// of parsed size by default, which one country of a detailed boundary layer exceeds.
// GeoPackages are written through GDAL's own file layer: SQLite itself resolves the links in a
// database's path and then opens the resolved path, which would leave the staging folder's
// descriptor (see ExportStaging::path) for a name another account can swap.
struct ExportScope {
  ExportScope() {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLSetThreadLocalConfigOption("OGR_WKT_PRECISION", "17");
    CPLSetThreadLocalConfigOption("OGR_GEOJSON_MAX_OBJ_SIZE", "0");
    CPLSetThreadLocalConfigOption("SQLITE_USE_OGR_VFS", "YES");
  }
  ~ExportScope() {
    CPLSetThreadLocalConfigOption("SQLITE_USE_OGR_VFS", nullptr);
    CPLSetThreadLocalConfigOption("OGR_GEOJSON_MAX_OBJ_SIZE", nullptr);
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

// `crs` null: the features are in the target CRS already and are not transformed at all.
// `bounds`: a MapInfo file's coordinate range, "xmin,ymin,xmax,ymax", or empty.
std::vector<std::string> translateOptions(std::string_view driver, const char* crs,
                                          const std::string& layerName, const std::string& bounds) {
  std::vector<std::string> args = {"-f", std::string(driver), "-nln", layerName};
  if (crs) args.insert(args.end(), {"-t_srs", crs});
  if (driver == "ESRI Shapefile") {
    // One shape type per file: single and multi parts of a kind go in together.
    args.insert(args.end(), {"-lco", "ENCODING=UTF-8", "-nlt", "PROMOTE_TO_MULTI"});
  } else if (driver == "CSV") {
    // The .csvt beside the table keeps the field types.
    // The byte-order mark tells spreadsheets the text is UTF-8 (they take the system's code
    // page otherwise, and garble every Chinese name and value).
    args.insert(args.end(),
                {"-lco", "GEOMETRY=AS_WKT", "-lco", "CREATE_CSVT=YES", "-lco", "WRITE_BOM=YES"});
  } else if (driver == "GeoJSON") {
    // Every coordinate with all the digits it needs to read back exactly.
    args.insert(args.end(), {"-lco", "SIGNIFICANT_FIGURES=17"});
  } else if (driver == "MapInfo File") {
    // Simplified Chinese, which MapInfo reads whatever the machine's code page; a table stores
    // vertices as whole numbers over its bounds, so bounds around the features keep them to a
    // fraction of a millimetre where the projection's own would round them to centimetres.
    args.insert(args.end(), {"-lco", "ENCODING=CP936"});
    if (!bounds.empty()) args.insert(args.end(), {"-lco", "BOUNDS=" + bounds});
  }
  return args;
}

// The checked output of one export.
struct ExportTarget {
  fs::path path;
  fs::path folder;
  std::string fileName;
};

// The longest field name a driver stores, in bytes; 0 for no limit. A dBase table holds ten
// (UTF-8), a MapInfo file 31 (CP936).
size_t fieldNameLimit(std::string_view driver) {
  return driver == "ESRI Shapefile" ? 10 : driver == "MapInfo File" ? kMapInfoNameBytes : 0;
}

bool isMapInfo(std::string_view driver) { return driver == "MapInfo File"; }

// At most `bytes` bytes of the UTF-8 text, ending at a character boundary.
std::string_view utf8Prefix(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The names the fields get in a file of the driver: a name longer than the driver stores is cut
// at a character boundary (the driver itself would cut inside a Chinese character), and a name
// that is then taken, without regard to ASCII case, as the driver compares them, ends in "_1",
// "_2"... Names that fit and are free stay as they are, whatever their place. A MapInfo name
// holds no ASCII but letters, digits and "_"; others become "_".
std::vector<std::string> writtenFieldNames(std::string_view driver,
                                           const std::vector<std::string>& names) {
  const size_t limit = fieldNameLimit(driver);
  std::vector<std::string> out = names;
  if (limit == 0) return out;
  const bool mapInfo = isMapInfo(driver);
  const auto size = [&](std::string_view n) { return mapInfo ? cp936Size(n) : n.size(); };
  const auto prefix = [&](std::string_view n, size_t bytes) {
    return std::string(mapInfo ? cp936Prefix(n, bytes) : utf8Prefix(n, bytes));
  };
  std::set<std::string> taken;
  std::vector<size_t> renamed;
  for (size_t i = 0; i < names.size(); ++i) {
    if (mapInfo) out[i] = mapInfoFieldCharacters(names[i]);
    if (out[i] != names[i] || out[i].empty() || size(out[i]) > limit ||
        !taken.insert(lowerAscii(out[i])).second)
      renamed.push_back(i);
  }
  for (size_t i : renamed) {
    const std::string whole = out[i];
    std::string name = prefix(whole, limit);
    // A name that only lost its punctuation keeps its place if it is free.
    for (int n = 1; name.empty() || taken.count(lowerAscii(name)); ++n) {
      const std::string suffix = "_" + std::to_string(n);
      name = prefix(whole, limit - std::min(limit, suffix.size())) + suffix;
    }
    taken.insert(lowerAscii(name));
    out[i] = name;
  }
  return out;
}

// The source's one layer under other field names: what GDALVectorTranslate reads in its place.
// With a value check, the layer ends at the first feature the check refuses, and says why.
class RenamedFieldsLayer : public OGRLayer {
public:
  RenamedFieldsLayer(OGRLayer* source, const std::vector<std::string>& names,
                     const MapInfoValueCheck* check)
      : _source(source), _check(check) {
    _defn = source->GetLayerDefn()->Clone();
    _defn->Reference();
    for (int i = 0; i < _defn->GetFieldCount(); ++i)
      _defn->GetFieldDefn(i)->SetName(names[size_t(i)].c_str());
    SetDescription(source->GetDescription());
  }
  ~RenamedFieldsLayer() override { _defn->Release(); }
  void ResetReading() override {
    _source->ResetReading();
    _read = 0;
  }
  OGRFeature* GetNextFeature() override {
    if (!_refusal.empty()) return nullptr;
    std::unique_ptr<OGRFeature> from(_source->GetNextFeature());
    if (!from) return nullptr;
    if (_check) {
      _refusal = _check->problem(*from, _read++);
      if (!_refusal.empty()) return nullptr;
    }
    auto to = std::make_unique<OGRFeature>(_defn);
    to->SetFID(from->GetFID());
    // The geometry is handed on, not copied; the values by their place.
    for (int g = 0; g < from->GetGeomFieldCount() && g < to->GetGeomFieldCount(); ++g)
      to->SetGeomFieldDirectly(g, from->StealGeometry(g));
    for (int i = 0; i < _defn->GetFieldCount(); ++i) {
      if (from->IsFieldNull(i))
        to->SetFieldNull(i);
      else if (from->IsFieldSet(i))
        to->SetField(i, from->GetRawFieldRef(i));
    }
    return to.release();
  }
  OGRFeatureDefn* GetLayerDefn() override { return _defn; }
  OGRSpatialReference* GetSpatialRef() override { return _source->GetSpatialRef(); }
  GIntBig GetFeatureCount(int force) override { return _source->GetFeatureCount(force); }
  int TestCapability(const char* cap) override {
    return EQUAL(cap, OLCFastFeatureCount) && _source->TestCapability(cap);
  }
  // Why the check refused a feature; empty when it refused none.
  const std::string& refusal() const { return _refusal; }

private:
  OGRLayer* _source;
  const MapInfoValueCheck* _check;
  OGRFeatureDefn* _defn = nullptr;
  uint64_t _read = 0;
  std::string _refusal;
};

class RenamedFieldsDataset : public GDALDataset {
public:
  RenamedFieldsDataset(OGRLayer* source, const std::vector<std::string>& names,
                       const MapInfoValueCheck* check)
      : _layer(source, names, check) {}
  int GetLayerCount() override { return 1; }
  OGRLayer* GetLayer(int index) override { return index == 0 ? &_layer : nullptr; }
  const std::string& refusal() const { return _layer.refusal(); }

private:
  RenamedFieldsLayer _layer;
};

// The field names of the source's one layer.
std::vector<std::string> fieldNamesOf(OGRLayerH layer) {
  std::vector<std::string> out;
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i)
    out.emplace_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, i)));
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

// ---- counting what a driver wrote without reading it back ----------------------------------

// A file the export wrote into its staging folder, opened for reading through the folder's
// descriptor path, with its size.
class StagedFile {
public:
  StagedFile(const ExportStaging& staging, const std::string& name) {
    _fd = ::open((staging.path() / name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (_fd >= 0 && ::fstat(_fd, &st) == 0 && S_ISREG(st.st_mode)) _size = uint64_t(st.st_size);
  }
  ~StagedFile() {
    if (_fd >= 0) ::close(_fd);
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  bool ok() const { return _fd >= 0 && _size != UINT64_MAX; }
  uint64_t size() const { return _size; }
  // `n` bytes at `at`; false unless all of them were there.
  bool read(uint64_t at, uint8_t* out, size_t n) const {
    size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(_fd, out + got, n - got, off_t(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }

private:
  int _fd = -1;
  uint64_t _size = UINT64_MAX;
};

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint32_t littleEndian32(const uint8_t* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}
uint16_t littleEndian16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }

// The staged member of the target's set with extension `ext`, spelled exactly so; empty when
// none.
std::string stagedMember(const std::vector<std::string>& names, const ExportTarget& t,
                         std::string_view ext) {
  const std::string name = t.path.stem().string() + "." + std::string(ext);
  for (const std::string& n : names)
    if (n == name) return n;
  return {};
}

// The records of a staged shapefile set by its headers, -1 unless the three files agree and
// each is as long as its header and its records say: a write cut short (a full disk) leaves a
// file shorter than the sizes the driver put in the header, which it writes last.
int64_t shapefileRecords(const ExportStaging& staging, const ExportTarget& t,
                         const std::vector<std::string>& names) {
  // The sidecars as followTargetSpelling named them: lower or upper case with the target.
  const bool upper = t.path.extension().string() == ".SHP";
  const std::string shpName = t.fileName;
  const std::string shxName = stagedMember(names, t, upper ? "SHX" : "shx");
  const std::string dbfName = stagedMember(names, t, upper ? "DBF" : "dbf");
  if (shpName.empty() || shxName.empty() || dbfName.empty()) return -1;
  StagedFile shp(staging, shpName), shx(staging, shxName), dbf(staging, dbfName);
  if (!shp.ok() || !shx.ok() || !dbf.ok()) return -1;
  uint8_t head[100];
  // Main file and index: file code 9994 and the file's length in 16-bit words.
  for (const StagedFile* f : {&shp, &shx}) {
    if (!f->read(0, head, sizeof head) || bigEndian32(head) != 9994 ||
        uint64_t(bigEndian32(head + 24)) * 2 != f->size())
      return -1;
  }
  if ((shx.size() - 100) % 8 != 0) return -1;
  const uint64_t records = (shx.size() - 100) / 8;
  if (records > 0) {
    // The last record the index points at lies whole inside the main file.
    uint8_t entry[8];
    if (!shx.read(shx.size() - 8, entry, sizeof entry)) return -1;
    const uint64_t end =
        uint64_t(bigEndian32(entry)) * 2 + 8 + uint64_t(bigEndian32(entry + 4)) * 2;
    if (end > shp.size()) return -1;
  }
  // Table: its record count, header length and record length.
  uint8_t dbfHead[12];
  if (!dbf.read(0, dbfHead, sizeof dbfHead)) return -1;
  const uint64_t rows = littleEndian32(dbfHead + 4);
  const uint64_t need = uint64_t(littleEndian16(dbfHead + 8)) + rows * littleEndian16(dbfHead + 10);
  if (rows != records || dbf.size() < need) return -1;
  return int64_t(records);
}

// Whether a staged GeoPackage is whole: no journal left, and as many pages in the file as its
// header counts (SQLite keeps that count in step with the file on every commit).
bool geoPackageWhole(const ExportStaging& staging, const ExportTarget& t,
                     const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (n == t.fileName + "-journal" || n == t.fileName + "-wal") return false;
  StagedFile db(staging, t.fileName);
  uint8_t head[100];
  if (!db.ok() || !db.read(0, head, sizeof head) || std::memcmp(head, "SQLite format 3", 16) != 0)
    return false;
  const uint32_t pageSize =
      head[16] == 0 && head[17] == 1 ? 65536u : uint32_t(head[16] << 8 | head[17]);
  const uint32_t pages = bigEndian32(head + 28);
  // The page count is trusted only where the header says it is current.
  if (bigEndian32(head + 92) != bigEndian32(head + 24) || pages == 0) return true;
  return uint64_t(pageSize) * pages == db.size();
}

// Features in the single layer of a data set, from the driver's own count; -1 when it cannot
// be opened.
int64_t featuresCounted(const fs::path& staged, std::string_view driver) {
  const std::string d(driver);
  const char* const drivers[] = {d.c_str(), nullptr};
  Dataset ds(
      GDALOpenEx(staged.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
  if (!ds || GDALDatasetGetLayerCount(ds.get()) != 1) return -1;
  const GIntBig n = OGR_L_GetFeatureCount(GDALDatasetGetLayer(ds.get(), 0), TRUE);
  return CPLGetLastErrorType() >= CE_Failure ? -1 : int64_t(n);
}

// The features the driver wrote into the staging folder; -1 when the set is not whole. The
// shapefile and GeoPackage sets are checked by their headers against their sizes; other formats
// (text formats that a cut leaves short without any header to tell) are read back whole.
int64_t featuresWritten(const ExportStaging& staging, const ExportTarget& t, const fs::path& staged,
                        std::string_view driver) {
  // A shapefile named in mixed case (NAME.Shp) is left to its reader, which may not find the
  // sidecars again.
  const std::string ext = t.path.extension().string();
  const bool plainShp = ext == ".shp" || ext == ".SHP";
  if ((driver != "ESRI Shapefile" || !plainShp) && driver != "GPKG")
    return featuresReadBack(staged, driver);
  std::vector<std::string> names;
  if (!staging.names(names)) return -1;
  if (driver == "ESRI Shapefile") return shapefileRecords(staging, t, names);
  return geoPackageWhole(staging, t, names) ? featuresCounted(staged, driver) : -1;
}

// Drivers with sidecars (shapefile, MapInfo) name every file they write with a lower-case
// extension, so a target typed as NAME.SHP would not appear. The staged set follows the target's
// spelling: an upper-case extension gives upper-case sidecars (both readers look for those), any
// other spelling names the main file exactly as typed. A set its driver cannot open again fails
// the read-back that follows and replaces nothing.
void followTargetSpelling(const ExportStaging& staging, const ExportTarget& t) {
  const std::string stem = t.path.stem().string();
  std::string ext = t.path.extension().string();
  if (ext.size() > 1) ext.erase(0, 1);
  std::string lower = ext;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == lower) return;
  std::string upper = ext;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> names;
  if (!staging.names(names)) return;
  for (const std::string& n : names)
    if (n == t.fileName) return;
  for (const std::string& from : names) {
    const fs::path p(from);
    if (p.stem().string() != stem || !p.has_extension()) continue;
    const std::string fromExt = p.extension().string().substr(1);
    std::string renamed;
    if (equalsNoCase(fromExt, ext)) {
      renamed = t.fileName;
    } else if (ext == upper) {
      renamed = fromExt;
      for (char& c : renamed) c = char(std::toupper(static_cast<unsigned char>(c)));
      renamed = stem + "." + renamed;
    } else {
      continue;
    }
    staging.rename(from, renamed);
  }
}

// What is in the way of an export at a name of the user's folder: "是一个链接", "是一个文件夹"
// or "不是普通文件"; empty for a regular file or nothing. The export never replaces or removes
// such an entry (nor writes through a link): it is refused, naming it.
std::string notAFileAt(int folderFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::string() : "无法查看";
  if (S_ISREG(st.st_mode)) return {};
  return S_ISLNK(st.st_mode) ? "是一个链接" : S_ISDIR(st.st_mode) ? "是一个文件夹" : "不是普通文件";
}

std::string inTheWayMessage(const std::string& target, const std::string& name,
                            const std::string& what) {
  return "导出「" + target + "」要替换的「" + name + "」" + what +
         "，导出不会替换或删除它。导出未进行，没有写入任何文件。请换一个文件名，或先移走它。";
}

// Refuses drivers outside the fixed list, paths that are not local and CRS texts other than
// "EPSG:<code>"; 0 when the export may go ahead. A target that is there and no regular file is
// refused, or, with `inTheWay`, told there.
int32_t checkTarget(const char* outputPath, const char* driver, const char* crs, ExportTarget& out,
                    std::string* inTheWay = nullptr) {
  if (!knownDriver(driver) || !isLocalPath(outputPath)) return kRefused;
  if (epsgCode(crs) == 0) return kRefused;
  out.path = fs::absolute(fs::path(outputPath));
  out.folder = out.path.parent_path();
  out.fileName = out.path.filename().string();
  if (out.fileName.empty() || out.fileName == "." || out.fileName == "..") return kRefused;
  // The target is named with one of its format's own extensions: the drivers that write a file
  // set make a folder of any other name, and the recovery after a killed export takes only such
  // a name (and its set) for the export's own.
  if (exportFormatOfTarget(out.fileName) != exportFormat(driver)) return kRefused;
  std::error_code ec;
  if (!fs::is_directory(out.folder, ec)) return kWriteFailed;
  // Only a regular file (or nothing) is replaced, never a link, folder, FIFO or device.
  const int folderFd = ::open(out.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return kWriteFailed;
  const std::string what = notAFileAt(folderFd, out.fileName);
  ::close(folderFd);
  if (inTheWay) {
    *inTheWay = what;
  } else if (!what.empty()) {
    tlsRefusal = inTheWayMessage(out.fileName, out.fileName, what);
    return kRefused;
  }
  return 0;
}

std::string clashMessage(const std::string& target, const std::vector<ExportClash>& clashes) {
  std::string items;
  for (const ExportClash& c : clashes) {
    if (!items.empty()) items += "；";
    items += c.file == c.dataSet ? "「" + c.file + "」本身是一个数据集"
                                 : "「" + c.file + "」属于数据集「" + c.dataSet + "」";
  }
  return "导出「" + target + "」会改写同一文件夹中其他数据集的文件：" + items +
         "。为保护这些数据，导出未进行，没有写入任何文件。请换一个文件名。";
}

// The plan of the export in the folder as the staging holds it open: 0, or the refusal for a
// file of another data set or an entry that is no regular file among those it would replace.
int32_t checkPlan(const ExportStaging& staging, const ExportTarget& t, ExportPlan& plan) {
  std::vector<std::string> inFolder;
  if (!staging.folderNames(inFolder)) return kWriteFailed;
  plan = planExport(inFolder, t.fileName);
  if (!plan.clashes.empty()) {
    tlsRefusal = clashMessage(t.fileName, plan.clashes);
    return kClash;
  }
  for (const std::string& name : plan.replaced) {
    const std::string what = notAFileAt(staging.folderFd(), name);
    if (what.empty()) continue;
    tlsRefusal = inTheWayMessage(t.fileName, name, what);
    return kRefused;
  }
  return 0;
}

// A MapInfo file's bounds ("xmin,ymin,xmax,ymax" in the target CRS) around the features' extent
// `extent` in `from`, with a margin; empty when the extent is empty or does not transform.
std::string mapInfoBounds(const OGREnvelope& extent, const OGRSpatialReference* from,
                          const char* targetCrs) {
  if (!extent.IsInit() || !std::isfinite(extent.MinX) || !std::isfinite(extent.MaxX) ||
      !std::isfinite(extent.MinY) || !std::isfinite(extent.MaxY))
    return {};
  OGRSpatialReference source;
  if (from)
    source = *from;
  else
    source.importFromEPSG(4326);
  source.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  OGRSpatialReference target;
  if (target.SetFromUserInput(targetCrs) != OGRERR_NONE) return {};
  target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> ct(
      OGRCreateCoordinateTransformation(&source, &target));
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (!ct || !ct->TransformBounds(extent.MinX, extent.MinY, extent.MaxX, extent.MaxY, &x0, &y0, &x1,
                                  &y1, 21))
    return {};
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) ||
      x1 < x0 || y1 < y0)
    return {};
  // A margin of a hundredth of the extent and a little more (the densified edges are close to,
  // not on, the transformed extent), so that no vertex falls on or beyond the bounds.
  const double margin = std::max(x1 - x0, y1 - y0) * 0.01 + (target.IsGeographic() ? 1e-3 : 100.0);
  char text[160];
  std::snprintf(text, sizeof text, "%.17g,%.17g,%.17g,%.17g", x0 - margin, y0 - margin, x1 + margin,
                y1 + margin);
  return text;
}

// The field names of the staged data set as the driver reads them back; nothing when it does
// not open.
std::optional<std::vector<std::string>> fieldNamesReadBack(const fs::path& staged,
                                                           std::string_view driver) {
  const std::string d(driver);
  const char* const drivers[] = {d.c_str(), nullptr};
  Dataset ds(
      GDALOpenEx(staged.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
  if (!ds || GDALDatasetGetLayerCount(ds.get()) != 1) return std::nullopt;
  return fieldNamesOf(GDALDatasetGetLayer(ds.get(), 0));
}

// What the caller knows of the features besides the data set: how many have a geometry (the
// layer entry counts them from its arrays) and the bounds a MapInfo file takes.
struct WriteFacts {
  const ExportLayerDataset* layer = nullptr;
  std::string bounds;
};

// Translates the one layer of `source` with the driver into the staging folder, checks what was
// written and puts it in place of the target. `crs` null: no reprojection. `layer`, when the
// source is one, tells whether a feature could not be made.
int32_t writeTarget(GDALDatasetH source, const ExportTarget& t, const char* driver, const char* crs,
                    ExportProgress* progress, const WriteFacts& facts = {}) {
  const ExportLayerDataset* layer = facts.layer;
  if (GDALDatasetGetLayerCount(source) != 1) return kBadInput;
  OGRLayerH sourceLayer = GDALDatasetGetLayer(source, 0);
  const int64_t expected = OGR_L_GetFeatureCount(sourceLayer, TRUE);
  const std::string_view driverName(driver);
  int64_t withGeometry = 0;
  if (layer) {
    // Counted from the arrays: reading the layer would hand its geometries over.
    withGeometry = int64_t(layer->featuresWithGeometry());
  } else if (driverName == "DXF" || driverName == "FlatGeobuf") {
    OGR_L_ResetReading(sourceLayer);
    while (OGRFeatureH f = OGR_L_GetNextFeature(sourceLayer)) {
      const OGRGeometryH g = OGR_F_GetGeometryRef(f);
      if (g && !OGR_G_IsEmpty(g)) ++withGeometry;
      OGR_F_Destroy(f);
    }
    OGR_L_ResetReading(sourceLayer);
  }
  // FlatGeobuf leaves a feature without geometry out of the file.
  if (driverName == "FlatGeobuf" && withGeometry < expected) {
    tlsRefusal = "有 " + std::to_string(expected - withGeometry) +
                 " 个要素没有几何，FlatGeobuf 文件无法保存没有几何的要素。导出未进行，没有写入"
                 "任何文件。请改用 GeoPackage（.gpkg）导出，它能保存全部要素。";
    return kCannotHold;
  }

  // Field names the driver would cut are shortened here, whole characters at a time.
  const std::vector<std::string> names = fieldNamesOf(sourceLayer);
  const std::vector<std::string> stored = writtenFieldNames(driver, names);
  const bool mapInfo = isMapInfo(driverName);
  std::vector<std::string> handed = stored;
  std::optional<MapInfoValueCheck> valueCheck;
  if (mapInfo) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (const std::string why = mapInfoTextProblem(names[i]); !why.empty()) {
        tlsRefusal = "字段名「" + names[i] + "」" + why +
                     "。导出未进行，没有写入任何文件。请改用 GeoPackage 等格式，或修改字段名。";
        return kCannotHold;
      }
    }
    // The writer mangles names that are not plain ASCII: it gets placeholders, and the names go
    // into the written files afterwards.
    for (size_t i = 0; i < handed.size(); ++i) handed[i] = "F" + std::to_string(i + 1);
    valueCheck.emplace();
  }

  std::lock_guard lock(targetLock(t.path));
  recoverInterruptedExports(t.folder);
  ExportStaging staging(t.folder, t.fileName);
  if (!staging.ok()) return kWriteFailed;
  const fs::path staged = staging.path() / t.fileName;
  // Nothing is written where the export would take a file of another data set, or replace
  // what is no file of its own.
  ExportPlan plan;
  if (const int32_t refused = checkPlan(staging, t, plan)) return refused;

  std::optional<RenamedFieldsDataset> renamed;
  if (handed != names || valueCheck) {
    renamed.emplace(OGRLayer::FromHandle(sourceLayer), handed, valueCheck ? &*valueCheck : nullptr);
    source = GDALDataset::ToHandle(&*renamed);
  }

  const std::vector<std::string> args = translateOptions(
      driver, crs, t.path.stem().string().empty() ? "layer" : t.path.stem().string(),
      mapInfo ? facts.bounds : std::string());
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv.data(), nullptr);
  if (!options) return kWriteFailed;
  if (progress)
    GDALVectorTranslateOptionsSetProgress(options, ExportProgress::gdalProgress, progress);
  GDALDatasetH sources[] = {source};
  int usageError = FALSE;
  CPLErrorReset();
  int failures = 0;
  {
    FailureCounter counter;
    GDALDatasetH written =
        GDALVectorTranslate(staged.c_str(), nullptr, 1, sources, options, &usageError);
    GDALVectorTranslateOptionsFree(options);
    if (progress && progress->cancelled()) {
      if (written) GDALClose(written);
      return kCancelled;
    }
    if (written) GDALClose(written);
    if (renamed && !renamed->refusal().empty()) {
      tlsRefusal = renamed->refusal() +
                   "。导出未进行，没有写入任何文件。请改用 GeoPackage 等格式导出，或修改这段文字。";
      return kCannotHold;
    }
    if (!written) return kWriteFailed;
    failures = counter.failures();
    if (layer && layer->failed()) return kWriteFailed;
  }
  // A field the driver could not create, or any other failure on the way, leaves a file that
  // lacks attributes: nothing replaces the target. DXF has a fixed set of columns and refuses
  // every other field as a matter of course; its drawings carry the geometry alone.
  const bool fixedSchema = driverName == "DXF";
  if ((failures > 0 && !fixedSchema) || CPLGetLastErrorType() >= CE_Failure) return kWriteFailed;

  followTargetSpelling(staging, t);
  if (mapInfo) {
    // The real names, in the charset of the file, and read back whole by the driver.
    if (!restoreMapInfoFieldNames(staging.path(), t.fileName, handed, stored)) return kWriteFailed;
    if (!stored.empty() && fieldNamesReadBack(staged, driverName) != stored) return kWriteFailed;
  }
  // DXF keeps only features with geometry, and may split a multi-part one into entities.
  const int64_t readBack = featuresWritten(staging, t, staged, driver);
  if (readBack < 0 || (driverName == "DXF" ? readBack < withGeometry : readBack != expected))
    return kWriteFailed;
  if (progress && !progress->report(1.0)) return kCancelled;

  // Only files move into the user's folder, and the target itself among them: a driver that
  // made a folder of the name (a shapefile named without ".shp") fails here, before the swap,
  // and leaves nothing behind.
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(staged, ec))) return kWriteFailed;
  // The folder is looked at again: another data set of the stem may have come meanwhile.
  std::vector<std::string> made;
  if (!staging.writtenFiles(made)) return kWriteFailed;
  if (const int32_t refused = checkPlan(staging, t, plan)) return refused;
  if (!staging.swapIn(made, plan.replaced)) return kWriteFailed;
  return fs::file_size(t.path, ec) > 0 && !ec ? 0 : kWriteFailed;
}

int32_t exportVector(const char* fc, const char* outputPath, const char* driver, const char* crs) {
  if (!fc || !outputPath || !driver || !crs) return kRefused;
  if (!knownDriver(driver) || !isLocalPath(outputPath)) return kRefused;
  ensureGdal();
  ExportScope scope;
  ExportTarget target;
  if (const int32_t refused = checkTarget(outputPath, driver, crs, target)) return refused;
  // GDAL's reader makes a null geometry of a position it cannot take ([] or [1]) and passes on
  // four numbers or one far out of range: the file would lose or mangle the feature while the
  // export reports success. Checked before anything in the folder is touched; text nested
  // deeper than the check takes is refused with it, before any parser recurses into it.
  const FeaturePositions positions = checkFeaturePositions(fc);
  if (positions.malformed) return kBadInput;
  if (positions.badFeature) {
    tlsRefusal = badPositionsMessage(*positions.badFeature, "未写出文件");
    return kBadPositions;
  }

  MemFile input(fc);
  const char* const geojsonOnly[] = {"GeoJSON", nullptr};
  Dataset source(GDALOpenEx(input.path().c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, geojsonOnly,
                            nullptr, nullptr));
  if (!source) return kBadInput;
  WriteFacts facts;
  if (isMapInfo(driver) && GDALDatasetGetLayerCount(source.get()) == 1) {
    OGRLayer* layer = GDALDataset::FromHandle(source.get())->GetLayer(0);
    OGREnvelope extent;
    if (layer->GetExtent(&extent, TRUE) == OGRERR_NONE)
      facts.bounds = mapInfoBounds(extent, layer->GetSpatialRef(), crs);
  }
  return writeTarget(source.get(), target, driver, crs, nullptr, facts);
}

// Whether the layer's CRS is the target's already, so that nothing needs transforming.
bool sameCrs(const OGRSpatialReference* layerCrs, const char* crs) {
  if (!layerCrs) return false;
  OGRSpatialReference target;
  if (target.SetFromUserInput(crs) != OGRERR_NONE) return false;
  target.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  if (epsgOf(layerCrs) == epsgCode(crs)) return true;
  return layerCrs->IsSame(&target) != FALSE;
}

int32_t exportLayer(const MivoExportLayerC* layer, const char* outputPath, const char* driver,
                    const char* crs, MivoProgressFn progressFn, void* userData) {
  if (!layer || !outputPath || !driver || !crs) return kRefused;
  if (!knownDriver(driver) || !isLocalPath(outputPath)) return kRefused;
  ensureGdal();
  ExportScope scope;
  ExportTarget target;
  if (const int32_t refused = checkTarget(outputPath, driver, crs, target)) return refused;

  ExportProgress progress(progressFn, userData);
  progress.stage(0.0, 0.3);
  int32_t status = 0;
  uint64_t badFeature = 0;
  std::unique_ptr<ExportLayerDataset> source =
      makeExportLayerDataset(*layer, progress, &status, &badFeature);
  if (status == kBadPositions) tlsRefusal = badPositionsMessage(size_t(badFeature), "未写出文件");
  if (!source) return status;
  progress.stage(0.3, 1.0);
  WriteFacts facts;
  facts.layer = source.get();
  if (isMapInfo(driver)) {
    // The extent of the layer's longitude/latitude pairs.
    OGREnvelope extent;
    for (uint64_t v = 0; v < layer->vertex_count; ++v)
      if (std::isfinite(layer->xy[2 * v]) && std::isfinite(layer->xy[2 * v + 1]))
        extent.Merge(layer->xy[2 * v], layer->xy[2 * v + 1]);
    facts.bounds = mapInfoBounds(extent, nullptr, crs);
  }
  return writeTarget(GDALDataset::ToHandle(source.get()), target, driver,
                     sameCrs(source->crs(), crs) ? nullptr : crs, &progress, facts);
}

// The plan of an export to the path with the driver, as mivo_export_plan answers it; null when
// the export would be refused before looking at the folder.
char* exportPlan(const char* outputPath, const char* driver, const char* fieldNamesJson) {
  if (!outputPath || !driver) return nullptr;
  ExportTarget target;
  // A target that is no regular file is told below, with the other entries in the way.
  std::string targetInTheWay;
  if (checkTarget(outputPath, driver, "EPSG:4326", target, &targetInTheWay) != 0) return nullptr;
  std::vector<std::string> names;
  if (fieldNamesJson) {
    const Json given = Json::parse(fieldNamesJson, nullptr, false);
    if (!given.is_array()) return nullptr;
    for (const Json& n : given) {
      if (!n.is_string()) return nullptr;
      names.push_back(n.get<std::string>());
    }
  }
  // As the export will see the folder: with what a killed export left put right first.
  recoverInterruptedExports(target.folder, Sweep::opening);
  const int folderFd = ::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return nullptr;
  const auto inFolder = entriesOf(folderFd);
  if (!inFolder) {
    ::close(folderFd);
    return nullptr;
  }
  const ExportPlan plan = planExport(*inFolder, target.fileName);
  Json out = Json::object();
  // Entries of the target's set that are no regular file are not replaced but in the way.
  out["replaces"] = Json::array();
  Json inTheWay = Json::array();
  for (const std::string& name : plan.replaced) {
    const std::string what = notAFileAt(folderFd, name);
    if (what.empty())
      out["replaces"].push_back(name);
    else
      inTheWay.push_back(Json{{"file", name}, {"what", what}});
  }
  ::close(folderFd);
  out["clashes"] = Json::array();
  for (const ExportClash& c : plan.clashes)
    out["clashes"].push_back(Json{{"file", c.file}, {"data_set", c.dataSet}});
  out["in_the_way"] = std::move(inTheWay);
  out["renamed_fields"] = Json::array();
  const std::vector<std::string> written = writtenFieldNames(driver, names);
  for (size_t i = 0; i < names.size(); ++i)
    if (written[i] != names[i])
      out["renamed_fields"].push_back(Json{{"name", names[i]}, {"written", written[i]}});
  return makeString(out.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace
}  // namespace mivo

char* mivo_export_plan(const char* output_path, const char* driver, const char* field_names_json) {
  return mivo::guarded<char*>(
      nullptr, [&] { return mivo::exportPlan(output_path, driver, field_names_json); });
}

int32_t mivo_export_vector_str(const char* fc, const char* output_path, const char* driver,
                               const char* crs) {
  mivo::tlsRefusal.clear();
  return mivo::guarded<int32_t>(mivo::kWriteFailed,
                                [&] { return mivo::exportVector(fc, output_path, driver, crs); });
}

char* mivo_export_last_error(void) {
  return mivo::guarded<char*>(nullptr, []() -> char* {
    return mivo::tlsRefusal.empty() ? nullptr : mivo::makeString(mivo::tlsRefusal);
  });
}

int32_t mivo_export_vector_layer(const MivoExportLayerC* layer, const char* output_path,
                                 const char* driver, const char* crs, MivoProgressFn progress,
                                 void* user_data) {
  mivo::tlsRefusal.clear();
  return mivo::guarded<int32_t>(mivo::kWriteFailed, [&] {
    return mivo::exportLayer(layer, output_path, driver, crs, progress, user_data);
  });
}

int32_t mivo_recover_exports(const char* folder) {
  return mivo::guarded<int32_t>(-1, [&]() -> int32_t {
    if (!folder || !mivo::isLocalPath(folder)) return -1;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return -1;
    mivo::recoverInterruptedExports(folder);
    return 0;
  });
}
