#pragma once
// The engine calls that the raster and DEM workers make. A worker makes its engine on its own
// thread and keeps it for its life; the workbench's engine is that thread's binding of libmivo,
// and tests put a recorder or a failing engine in its place.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "core/mivo/mivo_native.h"
#include "core/typed_arrays.h"

namespace terrakit {

class AppClock;

class RasterEngine {
public:
  virtual ~RasterEngine() = default;
  // Each call throws MivoError where the binding does (with the binding's text).
  virtual Json rasterInfo(const QString& path) = 0;
  virtual RasterHandle rasterOpen(const QString& path) = 0;
  virtual void rasterClose(RasterHandle raster) = 0;
  virtual int rasterWidth(RasterHandle raster) = 0;
  virtual int rasterHeight(RasterHandle raster) = 0;
  virtual int rasterOverviewCount(RasterHandle raster) = 0;
  virtual QByteArray readRgbaWindow(RasterHandle raster, int sx, int sy, int sw, int sh, int ow,
                                    int oh) = 0;
  virtual Float64Array readBandF64(RasterHandle raster, int sx, int sy, int sw, int sh, int ow,
                                   int oh) = 0;
  virtual std::optional<double> bandNodata(RasterHandle raster) = 0;
  virtual int rasterBuildOverviews(const QString& path) = 0;
  // The engine's process-wide percent (0 to 100) of the raster job that runs now.
  virtual int rasterLastPercent() = 0;
};

// The engine over one libmivo binding.
class MivoRasterEngine : public RasterEngine {
public:
  explicit MivoRasterEngine(MivoNative& engine) : _engine(engine) {}
  Json rasterInfo(const QString& path) override;
  RasterHandle rasterOpen(const QString& path) override;
  void rasterClose(RasterHandle raster) override;
  int rasterWidth(RasterHandle raster) override;
  int rasterHeight(RasterHandle raster) override;
  int rasterOverviewCount(RasterHandle raster) override;
  QByteArray readRgbaWindow(RasterHandle raster, int sx, int sy, int sw, int sh, int ow,
                            int oh) override;
  Float64Array readBandF64(RasterHandle raster, int sx, int sy, int sw, int sh, int ow,
                           int oh) override;
  std::optional<double> bandNodata(RasterHandle raster) override;
  int rasterBuildOverviews(const QString& path) override;
  int rasterLastPercent() override;

private:
  MivoNative& _engine;
};

// Makes the engine of the calling thread; throws (MivoError) when it cannot be bound.
using RasterEngineFactory = std::function<std::unique_ptr<RasterEngine>()>;

// The calling thread's libmivo binding (MivoNative::instance).
std::unique_ptr<RasterEngine> threadRasterEngine();

// How a raster source reaches the engine and the clock; the defaults serve the workbench.
struct RasterSourceOptions {
  RasterEngineFactory engine;  // empty: threadRasterEngine
  AppClock* clock = nullptr;   // null: AppClock::current(), for the progress tick and time-outs
};

}  // namespace terrakit
