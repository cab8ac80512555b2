// Data-source listing and attribute reads: what a vector source holds, and the attributes of
// chosen features or whole columns, read without touching geometry.
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_spatialref.h>
#include <ogr_srs_api.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine.h"
#include "local_path.h"
#include "mivo.h"

#include "source_open.h"

namespace mivo {

namespace {

using Json = nlohmann::ordered_json;

// OGR hands ownership of each feature it reads to the caller, so every one must be destroyed
// exactly once. The handle is an opaque pointer, hence the unique_ptr to void with this deleter.
struct FeatureDestroyer {
  void operator()(void* f) const { OGR_F_Destroy(static_cast<OGRFeatureH>(f)); }
};
using Feature = std::unique_ptr<void, FeatureDestroyer>;

// The dataset and one of its layers, or nothing when either is missing.
struct OpenLayer {
  Dataset ds;
  // Borrowed from ds and valid only while ds stays open, so callers keep the whole OpenLayer alive
  // for as long as they use the layer.
  OGRLayerH layer = nullptr;
};

std::optional<OpenLayer> openLayer(const char* path, int32_t layerIndex) {
  const auto local = localSourcePath(path);
  if (!local) return std::nullopt;
  ensureGdal();
  OpenLayer out{openVectorSource(*local), nullptr};
  if (!out.ds) return std::nullopt;
  // Valid indexes run from 0 to the layer count less one: with 3 layers, 2 passes and both 3 and
  // -1 give nothing.
  if (layerIndex < 0 || layerIndex >= GDALDatasetGetLayerCount(out.ds.get())) return std::nullopt;
  out.layer = GDALDatasetGetLayer(out.ds.get(), layerIndex);
  if (!out.layer) return std::nullopt;
  return out;
}

// 0 point, 1 line, 2 polygon; -1 for layers of mixed, unknown or no geometry.
int geometryCode(OGRwkbGeometryType type) {
  // Flattening drops the Z and M variants first, so a 3D point layer matches wkbPoint instead of
  // falling through to -1.
  switch (wkbFlatten(type)) {
    case wkbPoint:
    case wkbMultiPoint:
      return 0;
    case wkbLineString:
    case wkbMultiLineString:
    case wkbCircularString:
    case wkbCompoundCurve:
    case wkbMultiCurve:
      return 1;
    case wkbPolygon:
    case wkbMultiPolygon:
    case wkbCurvePolygon:
    case wkbMultiSurface:
    case wkbTriangle:
    case wkbTIN:
    case wkbPolyhedralSurface:
      return 2;
    default:
      return -1;
  }
}

// One field value in the forms the compact loader writes: numbers as numbers, booleans as
// true/false, lists as arrays, everything else (texts, dates, binary) as OGR's text.
Json fieldValue(OGRFeatureH f, int i, OGRFieldType type, OGRFieldSubType subtype) {
  // This has to come before the getters: they return 0 or an empty text for an unset or null
  // field, which could not be told from a real value.
  if (!OGR_F_IsFieldSetAndNotNull(f, i)) return nullptr;
  switch (type) {
    case OFTInteger:
      // OGR stores a boolean as an integer with a subtype, so only the subtype separates true from
      // 1.
      if (subtype == OFSTBoolean) return OGR_F_GetFieldAsInteger(f, i) != 0;
      return OGR_F_GetFieldAsInteger(f, i);
    case OFTInteger64:
      return static_cast<int64_t>(OGR_F_GetFieldAsInteger64(f, i));
    case OFTReal:
      // JSON has no NaN or infinity; the library writes such numbers as null when the reply is
      // dumped.
      return OGR_F_GetFieldAsDouble(f, i);
    case OFTIntegerList: {
      int n = 0;
      // The array belongs to the feature, so its n elements are copied into the JSON value while
      // the feature is still alive.
      const int* v = OGR_F_GetFieldAsIntegerList(f, i, &n);
      Json out = Json::array();
      for (int k = 0; k < n; ++k) out.push_back(v[k]);
      return out;
    }
    case OFTInteger64List: {
      int n = 0;
      const GIntBig* v = OGR_F_GetFieldAsInteger64List(f, i, &n);
      Json out = Json::array();
      for (int k = 0; k < n; ++k) out.push_back(static_cast<int64_t>(v[k]));
      return out;
    }
    case OFTRealList: {
      int n = 0;
      const double* v = OGR_F_GetFieldAsDoubleList(f, i, &n);
      Json out = Json::array();
      for (int k = 0; k < n; ++k) out.push_back(v[k]);
      return out;
    }
    case OFTStringList: {
      Json out = Json::array();
      char** v = OGR_F_GetFieldAsStringList(f, i);
      // The list ends with a null pointer and has no separate count; a null list gives an empty
      // array.
      for (int k = 0; v && v[k]; ++k) out.push_back(v[k]);
      return out;
    }
    default:
      return OGR_F_GetFieldAsString(f, i);
  }
}

struct FieldInfo {
  // Position in the layer definition, which is what the OGR field getters take.
  int index;
  std::string name;
  OGRFieldType type;
  OGRFieldSubType subtype;
};

std::vector<FieldInfo> layerFields(OGRLayerH layer) {
  std::vector<FieldInfo> out;
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  const int n = OGR_FD_GetFieldCount(defn);
  out.reserve(size_t(n));
  for (int i = 0; i < n; ++i) {
    OGRFieldDefnH fd = OGR_FD_GetFieldDefn(defn, i);
    const char* name = OGR_Fld_GetNameRef(fd);
    out.push_back({i, name ? name : "", OGR_Fld_GetType(fd), OGR_Fld_GetSubType(fd)});
  }
  return out;
}

// Skips reading the geometry and every field not in `keep` (nullptr: keep all fields).
void ignoreAllBut(OGRLayerH layer, const std::vector<FieldInfo>& fields,
                  const std::unordered_set<int>* keep) {
  CPLStringList ignored;
  // A special name that OGR understands as the geometry, not a field of the layer.
  ignored.AddString("OGR_GEOMETRY");
  if (keep) {
    for (const FieldInfo& fi : fields)
      if (!keep->count(fi.index)) ignored.AddString(fi.name.c_str());
  }
  OGR_L_SetIgnoredFields(layer, const_cast<const char**>(ignored.List()));
}

Json featureObject(OGRFeatureH f, const std::vector<FieldInfo>& fields) {
  Json obj = Json::object();
  // Keys keep the layer's field order, as the JSON type is ordered. Should two fields share a
  // name, the later value replaces the earlier one.
  for (const FieldInfo& fi : fields) obj[fi.name] = fieldValue(f, fi.index, fi.type, fi.subtype);
  return obj;
}

// Texts from sources of an undeclared encoding may not be valid UTF-8; such bytes become U+FFFD
// instead of failing the whole reply.
char* replyString(const Json& reply) {
  // The -1 writes everything on one line, and false leaves non-ASCII characters as UTF-8 instead
  // of escaping them.
  return makeString(reply.dump(-1, ' ', false, Json::error_handler_t::replace));
}

char* listLayers(const char* path) {
  const auto local = localSourcePath(path);
  if (!local) return nullptr;
  ensureGdal();
  // Both guards are declared before the dataset, so they are destroyed after it and still hold
  // while it closes.
  QuietErrors quiet;
  SourceScope scope;
  Dataset ds = openVectorSource(*local);
  if (!ds) return nullptr;
  Json out = Json::array();
  const int n = GDALDatasetGetLayerCount(ds.get());
  for (int i = 0; i < n; ++i) {
    OGRLayerH layer = GDALDatasetGetLayer(ds.get(), i);
    // A skipped layer leaves a gap in the numbering: obj["index"] stays the data source's own
    // index, the one openLayer expects back.
    if (!layer) continue;
    OGRSpatialReferenceH srs = OGR_L_GetSpatialRef(layer);
    const char* crsName = srs ? OSRGetName(srs) : nullptr;
    const char* name = OGR_L_GetName(layer);
    Json obj = Json::object();
    obj["index"] = i;
    obj["name"] = name ? name : "";
    obj["geom"] = geometryCode(OGR_L_GetGeomType(layer));
    // TRUE forces a count even where that means scanning the layer. A negative result, OGR's sign
    // for an unknown count, is reported as 0.
    obj["count"] = static_cast<int64_t>(std::max<GIntBig>(0, OGR_L_GetFeatureCount(layer, TRUE)));
    obj["epsg"] = epsgOf(OGRSpatialReference::FromHandle(srs));
    obj["crs_name"] = crsName ? crsName : "";
    out.push_back(std::move(obj));
  }
  return replyString(out);
}

char* attrsByFid(const char* path, int32_t layerIndex, const int64_t* fids, intptr_t count) {
  // A null fids is accepted only with a count of 0, which gives an empty array if the layer opens.
  if (count < 0 || (count > 0 && !fids)) return nullptr;
  QuietErrors quiet;
  SourceScope scope;
  auto open = openLayer(path, layerIndex);
  if (!open) return nullptr;
  OGRLayerH layer = open->layer;
  const std::vector<FieldInfo> fields = layerFields(layer);
  ignoreAllBut(layer, fields, nullptr);

  // Exactly one object per requested id, in request order; an id the source lacks keeps {}.
  std::vector<Json> objects(size_t(count), Json::object());
  // With random access each id is its own lookup, so an id requested twice is read twice.
  if (OGR_L_TestCapability(layer, OLCRandomRead)) {
    for (intptr_t k = 0; k < count; ++k) {
      Feature f(OGR_L_GetFeature(layer, GIntBig(fids[k])));
      if (f) objects[size_t(k)] = featureObject(static_cast<OGRFeatureH>(f.get()), fields);
    }
  } else {
    // Without random access a lookup is a scan of the layer; one scan serves every id.
    std::unordered_map<int64_t, std::vector<size_t>> wanted;
    // Maps each id to all its places in the reply: ids 7, 3, 7 give 7 -> {0, 2} and 3 -> {1}.
    for (intptr_t k = 0; k < count; ++k) wanted[fids[k]].push_back(size_t(k));
    OGR_L_ResetReading(layer);
    // Ends as soon as the last wanted id is found, so only an id the layer lacks forces a scan to
    // its end.
    while (!wanted.empty()) {
      Feature f(OGR_L_GetNextFeature(layer));
      if (!f) break;
      auto it = wanted.find(OGR_F_GetFID(static_cast<OGRFeatureH>(f.get())));
      if (it == wanted.end()) continue;
      const Json obj = featureObject(static_cast<OGRFeatureH>(f.get()), fields);
      for (size_t k : it->second) objects[k] = obj;
      // Must follow the loop above, which still reads through the iterator.
      wanted.erase(it);
    }
  }
  Json out = Json::array();
  for (Json& obj : objects) out.push_back(std::move(obj));
  return replyString(out);
}

char* fieldColumns(const char* path, int32_t layerIndex, const char* fieldNamesJson) {
  if (!fieldNamesJson) return nullptr;
  // With exceptions turned off, malformed text comes back as a discarded value, tested next. All
  // checks of the request come before the source is opened.
  const Json requested = Json::parse(fieldNamesJson, nullptr, false);
  if (requested.is_discarded() || !requested.is_array()) return nullptr;
  for (const Json& name : requested)
    if (!name.is_string()) return nullptr;
  QuietErrors quiet;
  SourceScope scope;
  auto open = openLayer(path, layerIndex);
  if (!open) return nullptr;
  OGRLayerH layer = open->layer;
  // Must stay unchanged from here on, because columns holds pointers into it.
  const std::vector<FieldInfo> fields = layerFields(layer);

  // The requested fields that exist (exact names), each once, in request order; the others
  // are left out of the reply.
  std::vector<const FieldInfo*> columns;
  std::unordered_set<int> keep;
  for (const Json& name : requested) {
    const std::string& n = name.get_ref<const std::string&>();
    for (const FieldInfo& fi : fields) {
      // insert reports whether the index is new, which drops repeats: "b", "a", "b" gives the
      // columns b, a.
      if (fi.name == n && keep.insert(fi.index).second) columns.push_back(&fi);
    }
  }
  std::vector<Json> values(columns.size(), Json::array());
  // When no requested field exists the scan is skipped and the reply holds an empty columns
  // object.
  if (!columns.empty()) {
    ignoreAllBut(layer, fields, &keep);
    OGR_L_ResetReading(layer);
    // Every feature in reading order, the order of the compact load.
    while (Feature f{OGR_L_GetNextFeature(layer)}) {
      auto* h = static_cast<OGRFeatureH>(f.get());
      // Each feature adds one value to every column, null included, so all arrays have equal
      // length and entry k belongs to the same feature in each.
      for (size_t c = 0; c < columns.size(); ++c)
        values[c].push_back(
            fieldValue(h, columns[c]->index, columns[c]->type, columns[c]->subtype));
    }
  }
  Json cols = Json::object();
  for (size_t c = 0; c < columns.size(); ++c) cols[columns[c]->name] = std::move(values[c]);
  Json out = Json::object();
  out["columns"] = std::move(cols);
  return replyString(out);
}

}  // namespace

}  // namespace mivo

char* mivo_list_layers(const char* path) {
  // Null means the path was refused or the source did not open; a source without layers gives
  // "[]".
  return mivo::guarded<char*>(nullptr, [&] { return mivo::listLayers(path); });
}

char* mivo_load_attrs_by_fid_ex(const char* path, int32_t layer_index, const int64_t* fids,
                                intptr_t fid_count) {
  return mivo::guarded<char*>(nullptr,
                              [&] { return mivo::attrsByFid(path, layer_index, fids, fid_count); });
}

char* mivo_load_field_columns_ex(const char* path, int32_t layer_index,
                                 const char* field_names_json) {
  // For a layer with fields a and b, a request for ["b","x"] yields {"columns":{"b":[...]}}.
  return mivo::guarded<char*>(
      nullptr, [&] { return mivo::fieldColumns(path, layer_index, field_names_json); });
}
