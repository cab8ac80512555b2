/*
 * Turns plain descriptions of layers, fields and features into a data set on disk, and opens such
 * a file through GDAL itself. Both entry points register the drivers first, so callers need no
 * set-up. Owning pointers close data sets and destroy features on every return path.
 */
#pragma once
// Small vector data sets written with GDAL for the tests, and GDAL's own reading of them for
// comparison.
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace terrakit::test {

inline void registerGdal() {
  // A local static is initialised once, even with several threads, so repeated calls cost nothing.
  static const bool once = [] {
    GDALAllRegister();
    return true;
  }();
  (void)once;
}

struct GdalDatasetCloser {
  void operator()(void* ds) const { GDALClose(static_cast<GDALDatasetH>(ds)); }
};
using GdalDataset = std::unique_ptr<void, GdalDatasetCloser>;

struct OgrFeatureDestroyer {
  void operator()(void* f) const { OGR_F_Destroy(static_cast<OGRFeatureH>(f)); }
};
using OgrFeature = std::unique_ptr<void, OgrFeatureDestroyer>;

inline GdalDataset openForReading(const QString& path) {
  registerGdal();
  // The result is null if the file cannot be opened, so callers must test it.
  return GdalDataset(GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                                nullptr, nullptr, nullptr));
}

struct FieldSpec {
  std::string name;
  OGRFieldType type;
  OGRFieldSubType subtype = OFSTNone;
};

// One feature: geometry as WKT (empty: none) and field values as text (nullptr entries: null).
struct FeatureSpec {
  std::string wkt;
  // Matched to the layer's fields by position. The pointers are not owned and must stay valid
  // until the data set is written.
  std::vector<const char*> values;
};

struct LayerSpec {
  std::string name;
  OGRwkbGeometryType type;
  int epsg;
  std::vector<FieldSpec> fields;
  std::vector<FeatureSpec> features;
};

// Writes the layers into a new data set of `driver` at `path`; false on any failure.
inline bool writeDataset(const QString& path, const char* driver,
                         const std::vector<LayerSpec>& layers) {
  registerGdal();
  GDALDriverH drv = GDALGetDriverByName(driver);
  if (!drv) return false;
  // Zero size and zero bands, because the data set holds only vector layers.
  GdalDataset ds(GDALCreate(drv, path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr));
  if (!ds) return false;
  for (const LayerSpec& spec : layers) {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, spec.epsg);
    OGRLayerH layer = GDALDatasetCreateLayer(static_cast<GDALDatasetH>(ds.get()), spec.name.c_str(),
                                             srs, spec.type, nullptr);
    // The layer keeps its own hold on the reference system; releasing ours before the check also
    // covers a failed creation.
    OSRRelease(srs);
    if (!layer) return false;
    for (const FieldSpec& f : spec.fields) {
      OGRFieldDefnH fd = OGR_Fld_Create(f.name.c_str(), f.type);
      OGR_Fld_SetSubType(fd, f.subtype);
      const bool ok = OGR_L_CreateField(layer, fd, TRUE) == OGRERR_NONE;
      // The layer has copied the definition, so it is freed before the early return.
      OGR_Fld_Destroy(fd);
      if (!ok) return false;
    }
    for (const FeatureSpec& fs : spec.features) {
      // Built from the definition after all fields exist, so value i belongs to field i.
      OgrFeature f(OGR_F_Create(OGR_L_GetLayerDefn(layer)));
      auto* h = static_cast<OGRFeatureH>(f.get());
      for (size_t i = 0; i < fs.values.size(); ++i) {
        if (fs.values[i])
          OGR_F_SetFieldString(h, int(i), fs.values[i]);
        else
          OGR_F_SetFieldNull(h, int(i));
      }
      if (!fs.wkt.empty()) {
        OGRGeometryH g = nullptr;
        // The parser advances the pointer it is given, so it gets a separate one.
        char* text = const_cast<char*>(fs.wkt.c_str());
        if (OGR_G_CreateFromWkt(&text, nullptr, &g) != OGRERR_NONE) return false;
        // The feature takes ownership of the geometry, which must not be destroyed here.
        OGR_F_SetGeometryDirectly(h, g);
      }
      if (OGR_L_CreateFeature(layer, h) != OGRERR_NONE) return false;
    }
  }
  // `ds` closes as the function returns, which writes out pending data before the caller opens the
  // file.
  return true;
}

}  // namespace terrakit::test
