#include "source_open.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <ogr_spatialref.h>
#include <ogr_srs_api.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "local_path.h"

namespace mivo {

std::optional<std::string> localSourcePath(const char* path) {
  if (!isLocalPath(path)) return std::nullopt;
  std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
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
  if (lowerExtension(path) == "csv") {
    const char* const options[] = {"GEOM_POSSIBLE_NAMES=wkt,geom,geometry,the_geom,shape",
                                   "X_POSSIBLE_NAMES=x,lon,lng,long,longitude,经度",
                                   "Y_POSSIBLE_NAMES=y,lat,latitude,纬度", nullptr};
    const char* const drivers[] = {"CSV", nullptr};
    if (GDALDatasetH ds = GDALOpenEx(path.c_str(), flags, drivers, options, nullptr))
      return Dataset(ds);
  }
  return Dataset(GDALOpenEx(path.c_str(), flags, nullptr, nullptr, nullptr));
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
