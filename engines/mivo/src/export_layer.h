#pragma once
// The layer handed to mivo_export_vector_layer as a GDAL data set that GDALVectorTranslate reads
// like any other source: features are made one at a time from the caller's flat arrays, so a
// large layer is never held a second time as GeoJSON text or as OGR features.
//
// Fields take the type, width and precision of the same-named field of the data set the layer
// was loaded from (String for fields made since, or where a value would not fit). Features
// whose vertices are still exactly what loading that data set gives are written with the
// source's own geometry, in the source's CRS; the others are brought from WGS 84 into that CRS.
#include <gdal_priv.h>

#include <cstdint>
#include <memory>

#include "mivo.h"

namespace mivo {

// Progress of one export call: the caller's callback over a share of the whole, and whether
// the caller has asked to stop.
class ExportProgress {
public:
  ExportProgress(MivoProgressFn fn, void* user) : _fn(fn), _user(user) {}
  // The following reports fill [from, to] of the whole.
  void stage(double from, double to) {
    _from = from;
    _to = to;
  }
  // Reports `done` (0..1) of the current stage; false once the caller asked to stop.
  bool report(double done);
  bool cancelled() const { return _cancelled; }

  // GDAL's progress callback over an ExportProgress.
  static int CPL_STDCALL gdalProgress(double done, const char* message, void* self);

private:
  MivoProgressFn _fn;
  void* _user;
  double _from = 0;
  double _to = 1;
  bool _cancelled = false;
};

class ExportLayerDataset : public GDALDataset {
public:
  ~ExportLayerDataset() override;
  int GetLayerCount() override { return 1; }
  OGRLayer* GetLayer(int index) override;

  // The layer's CRS: the source's where the layer is linked to one, else WGS 84.
  const OGRSpatialReference* crs() const;
  // Set once a feature could not be made (a vertex that does not reproject).
  bool failed() const;
  // Features that are written with a geometry, counted without reading the layer.
  uint64_t featuresWithGeometry() const;

private:
  friend struct ExportLayerBuilder;
  ExportLayerDataset() = default;
  std::unique_ptr<OGRLayer> _layer;
};

// Checks the arrays and builds the data set, reading the source (when it opens) to find the
// unchanged features. Null with `status` -2 when the arrays do not fit together, -4 when
// cancelled meanwhile, -6 when a feature has a position that is not two or three finite numbers
// within the engine's coordinate range (kMaxCoordinate), in the arrays or in the source's
// geometry it would be written with: `badFeature` then tells which (from 0).
std::unique_ptr<ExportLayerDataset> makeExportLayerDataset(const MivoExportLayerC& layer,
                                                           ExportProgress& progress,
                                                           int32_t* status, uint64_t* badFeature);

}  // namespace mivo
