#pragma once
// Helpers of the engine input tests: fixture files written with GDAL, and the engine's C
// results held until the test is done with them.
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "mivo.h"

namespace terrakit::test {

struct RecordFree {
  void operator()(MivoCompactVectorC* r) const { mivo_compact_vector_free(r); }
};
using Record = std::unique_ptr<MivoCompactVectorC, RecordFree>;

inline Record load(const std::string& path, int32_t targetEpsg = 4326) {
  return Record(mivo_load_vector_compact_ex(path.c_str(), 0, targetEpsg, 0, 0, 0));
}

// The engine's text result, released; "" stands for a null result.
inline std::string take(char* s) {
  if (!s) return {};
  std::string out(s);
  mivo_free_string(s);
  return out;
}

inline Json attrsOf(const MivoCompactVectorC& r) {
  return r.attrs_json ? Json::parse(r.attrs_json) : Json();
}

struct Field {
  const char* name;
  OGRFieldType type;
};

struct Row {
  std::string wkt;                  // "" = no geometry
  std::vector<std::string> values;  // one per field, "" = unset
};

// A one-layer vector file written by GDAL. `srsWkt` may be "" (no CRS) or any WKT/"EPSG:n".
inline void writeLayer(const std::string& path, const char* driver, const std::string& srsText,
                       OGRwkbGeometryType type, const std::vector<Field>& fields,
                       const std::vector<Row>& rows, const char* const* layerOptions = nullptr) {
  GDALAllRegister();
  GDALDatasetH ds =
      GDALCreate(GDALGetDriverByName(driver), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  if (!ds) throw std::runtime_error("cannot create " + path);
  OGRSpatialReferenceH srs = nullptr;
  if (!srsText.empty()) {
    srs = OSRNewSpatialReference(nullptr);
    OSRSetFromUserInput(srs, srsText.c_str());
    OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  }
  OGRLayerH layer =
      GDALDatasetCreateLayer(ds, "layer", srs, type, const_cast<char**>(layerOptions));
  if (srs) OSRRelease(srs);
  for (const Field& f : fields) {
    OGRFieldDefnH fd = OGR_Fld_Create(f.name, f.type);
    OGR_L_CreateField(layer, fd, TRUE);
    OGR_Fld_Destroy(fd);
  }
  for (const Row& row : rows) {
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    for (size_t i = 0; i < row.values.size(); ++i)
      if (!row.values[i].empty()) OGR_F_SetFieldString(feature, int(i), row.values[i].c_str());
    if (!row.wkt.empty()) {
      OGRGeometryH g = nullptr;
      char* text = const_cast<char*>(row.wkt.c_str());
      OGR_G_CreateFromWkt(&text, nullptr, &g);
      OGR_F_SetGeometryDirectly(feature, g);
    }
    const OGRErr err = OGR_L_CreateFeature(layer, feature);
    OGR_F_Destroy(feature);
    if (err != OGRERR_NONE) throw std::runtime_error("cannot write a feature to " + path);
  }
  GDALClose(ds);
}

inline void writeText(const QString& path, const QByteArray& text) {
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(text);
}

inline QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline std::string str(const QString& s) { return s.toStdString(); }

// Files by name and their bytes.
using Files = std::map<QString, QByteArray>;

// The data set's files in the folder itself: "out.<anything>".
inline Files dataSet(const QString& folder) {
  Files out;
  for (const QString& name :
       QDir(folder).entryList({QStringLiteral("out.*")}, QDir::Files | QDir::Hidden))
    out[name] = readAll(folder + u'/' + name);
  return out;
}

// A parcel at (x, y) as WKT: a triangle, or for every seventh `i` a square with a square hole.
inline std::string parcelWkt(int i, double x, double y) {
  char wkt[400];
  if (i % 7 == 3) {
    std::snprintf(wkt, sizeof wkt,
                  "POLYGON ((%.6f %.6f, %.6f %.6f, %.6f %.6f, %.6f %.6f, %.6f %.6f), "
                  "(%.6f %.6f, %.6f %.6f, %.6f %.6f, %.6f %.6f))",
                  x, y, x + 0.008, y, x + 0.008, y + 0.008, x, y + 0.008, x, y, x + 0.002,
                  y + 0.002, x + 0.002, y + 0.004, x + 0.004, y + 0.004, x + 0.002, y + 0.002);
  } else {
    std::snprintf(wkt, sizeof wkt, "POLYGON ((%.6f %.6f, %.6f %.6f, %.6f %.6f, %.6f %.6f))", x, y,
                  x + 0.008, y, x + 0.004, y + 0.008, x, y);
  }
  return wkt;
}

// A FeatureCollection of `count` small triangles side by side near (116, 39), each with the text
// property "tag" and its number "i".
inline std::string triangles(int count, const std::string& tag) {
  std::string out = R"({"type":"FeatureCollection","features":[)";
  char buf[512];
  for (int i = 0; i < count; ++i) {
    const double x = 116 + i * 0.001;
    std::snprintf(buf, sizeof buf,
                  R"(%s{"type":"Feature","properties":{"tag":"%s","i":%d},"geometry":)"
                  R"({"type":"Polygon","coordinates":[[[%.4f,39],[%.4f,39],[%.4f,39.0005],)"
                  R"([%.4f,39]]]}})",
                  i ? "," : "", tag.c_str(), i, x, x + 0.0005, x + 0.0005, x);
    out += buf;
  }
  return out + "]}";
}

}  // namespace terrakit::test
