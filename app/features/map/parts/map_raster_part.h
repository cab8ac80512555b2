#pragma once
// Raster overlays and their elevation: what the map core needs of them.
#include "core/json.h"
#include "features/raster/raster_engine.h"

#include <QFuture>
#include <QStringList>

class QWidget;

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace terrakit {

class MapViewState;
class GeoTiffSource;
class RasterBuildBar;
struct RasterOverlay;

// What the build bar shows of the long raster job: immutable, made when the bar is built.
struct P2RasterBuildState {
  QString name;
  QString label;
  double progress = 0;  // percent, clamped to 0 … 100
  qint64 elapsedMs = 0;
  bool failed = false;

  P2RasterBuildState(QString name, QString label, double progress, qint64 elapsedMs, bool failed);
  // "正在为「name」" + label.
  QString title() const;
  // The whole percent, e.g. "42%".
  QString progressLabel() const;
  // "59秒", "1分钟", "1分1秒".
  QString elapsedLabel() const;
};

class MapRasterPart {
public:
  // What the overview-build bar shows for the job it is asked about.
  static constexpr const char* kBuildOverviewsLabel = "构建金字塔";
  // A raster whose long side is above this and that has no overviews gets them built at once.
  static constexpr int kAutoOverviewSide = 8192;

  explicit MapRasterPart(MapViewState& map);
  MapRasterPart(const MapRasterPart&) = delete;
  MapRasterPart& operator=(const MapRasterPart&) = delete;

  // Opens a raster file (or an ESRI grid folder) as a raster entry on top of the layer list:
  // the layer appears as soon as its preview is read, while its tile source opens beside it.
  // Success shows as a longer list, a failure as the map's error text. `name` replaces the
  // file name; `metadata` is copied into the overlay.
  // Completes with whether the layer was added.
  QFuture<bool> _loadRasterPath(const QString& path, std::optional<QString> name = std::nullopt,
                                std::optional<Json> metadata = std::nullopt);
  // Hands the overlay its tile source once it has opened (none: it stays preview-only), and
  // builds the overviews of a large raster that has none.
  QFuture<void> _attachTiffTiles(std::shared_ptr<RasterOverlay> overlay, const QString& name,
                                 QFuture<std::shared_ptr<GeoTiffSource>> source);
  // Releases the preview and disposes the overlay's tile and DEM sources.
  void _disposeRasterEntry(RasterOverlay& overlay);

  // Builds the overviews of the raster's tile source behind the build bar. A rebuild asked for
  // while a build of the same raster runs joins it and reports its outcome.
  QFuture<void> _runRebuildOverviews(std::shared_ptr<RasterOverlay> raster);
  // The bar's view model from the job fields and the map's clock.
  P2RasterBuildState _rasterBuildState() const;
  // The bar that shows the job along the bottom of the map area (a child of `parent`); it
  // follows the job fields and offers "重试" after a failed overview build.
  RasterBuildBar* _buildRasterBuildBar(QWidget* parent);

  // ---- Raster products ------------------------------------------------------------------
  // The last component of `path` (split at "/" or "\\") without its last extension.
  static QString _rasterProductBase(const QString& path);
  // kind + "_" + micros + "_" + base + ext, inside `dir`.
  static QString _rasterProductFile(const QString& dir, const QString& kind, qint64 micros,
                                    const QString& sourcePath, const QString& ext);
  // "等高线 " + interval + "m · " + base; a whole interval is written without decimals.
  static QString _contourLayerName(double interval, const QString& base);
  // The product's path in the run's private temporary folder (never the shared temporary
  // root, where another user could place a file or a link under the expected name first).
  // Throws when the run has no such folder.
  static QString _rasterProductPath(const QString& kind, const QString& sourcePath,
                                    const QString& ext);

  // Derives a hillshade of the raster and opens it as a new top layer.
  QFuture<void> _runGenerateHillshade(std::shared_ptr<RasterOverlay> raster);
  // `mode` "slope" or "aspect": derives that raster and opens it as "坡度 · base" / "坡向 · base".
  QFuture<void> _runTerrainDerivative(std::shared_ptr<RasterOverlay> raster, const QString& mode);

  // Asks for the contour interval in metres ("生成等高线"); none when cancelled.
  QFuture<std::optional<double>> _promptContourInterval(std::shared_ptr<RasterOverlay> raster);
  // The note the interval dialog shows for a raster of that many full-resolution pixels;
  // empty up to 16,777,216.
  static QString _contourSizeNote(qint64 pixels);
  // Asks for the interval and generates the raster's contour lines from base 0.
  QFuture<void> _runGenerateContour(std::shared_ptr<RasterOverlay> raster);
  // Contour lines of the raster file at `path` every `interval` metres from `base`, written
  // as a GeoPackage (elevation in "ELEV") behind the build bar and opened as
  // "等高线 <interval>m · <base name>". The output path, or none when it failed, the layer could
  // not be added or the map has gone.
  QFuture<std::optional<QString>> _generateContourFromPath(std::shared_ptr<RasterOverlay> raster,
                                                           const QString& path, double interval,
                                                           double base = 0);

  // ---- Display, elevation colouring and facts -------------------------------------------
  // What opening a raster's heights came to.
  enum class ElevationOpen { attached, noElevation, failed, removed, gone };
  // Opens the raster's heights (ElevationSource::open) and attaches them unless it has some by
  // then; `done` runs on the UI thread with the outcome and, for `failed`, the reason. A source
  // without valid heights, one that arrives after the map (`gone`, nothing may touch the map
  // then) or the raster (`removed`) has gone, and one beaten by another open are disposed.
  void _openRasterElevation(const std::shared_ptr<RasterOverlay>& raster,
                            std::function<void(ElevationOpen, QString)> done);
  // Switches the raster's elevation colouring. Switching it on the first time opens the
  // raster's elevation source under the loading overlay; a raster without valid heights gets a
  // warning and nothing attached. Off and on again reuse the source without a word.
  QFuture<void> _toggleElevationColoring(std::shared_ptr<RasterOverlay> raster);
  // The display dialog "显示增强 · name": brightness, contrast and greyscale, applied to the map
  // as they change and kept when it closes. Ends when the dialog closes.
  QFuture<void> _runRasterEnhance(std::shared_ptr<RasterOverlay> raster);
  // The 4 × 5 colour matrix (row-major) the map draws the raster through.
  static std::array<double, 20> _rasterColorMatrix(const RasterOverlay& raster);
  // Opens the raster's information dialog and returns at once.
  void _showRasterInfo(std::shared_ptr<RasterOverlay> raster);

  // What both run: `job` writes the `kind` product of the raster's file under the loading
  // overlay, and the product opens as a new top layer. The success toast only when the
  // product became a layer; a failed job or a product the loader could not open gives the
  // failure toast, with the reason in the error panel.
  using ProductJob = std::function<QFuture<QString>(const QString& input, const QString& output)>;
  QFuture<void> _runRasterProduct(const std::shared_ptr<RasterOverlay>& raster, const QString& kind,
                                  std::optional<QString> layerName, const QString& succeeded,
                                  const QString& failed, const ProductJob& job);

  // The one long raster job the build bar shows (the overview build or a contour job).
  std::optional<QString> _rasterBuildFailedId;  // the raster whose overview build failed
  std::optional<double> _rasterBuildProgress;   // percent; none when no job runs
  QString _rasterBuildName;
  QString _rasterBuildLabel = QString::fromUtf8(kBuildOverviewsLabel);
  std::optional<qint64> _rasterBuildStart;  // ms of the map's clock

  // How tile sources reach the engine (tests put a scripted engine here).
  RasterSourceOptions _rasterSourceOptions;

private:
  MapViewState& _map;
};

}  // namespace terrakit
