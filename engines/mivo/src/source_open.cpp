#include "source_open.h"

#include "local_path.h"

#include <sys/stat.h>

#include <cctype>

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

}  // namespace mivo
