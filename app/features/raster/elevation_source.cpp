/*
 * Serves heights from a raster that only the worker touches. open starts _workerMain, whose first
 * message carries either the raster's properties and sample or an error; the properties become an
 * Opened and the source is built from it. After that the two sides exchange messages: readTile
 * files a pending read under an id and sends a command, the worker answers with the same id, and
 * _onMessage completes the read. dispose closes the link and completes what is still waiting with
 * null. A source in memory has no link and calls its tile function directly.
 */
#include "features/raster/elevation_source.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "features/raster/raster_pyramid.h"

namespace terrakit {

namespace {

constexpr int kSampleSide = 512;
constexpr double kMetresPerDegreeX = 111320;  // along the equator
constexpr double kMetresPerDegreeY = 110540;  // along a meridian
// Lower limit of a cell side, in metres. It keeps a box without extent from giving a size of 0,
// for which no hillshade is computed.
constexpr double kSmallestCell = 0.000001;

const QString kCmd = QStringLiteral("cmd");
const QString kId = QStringLiteral("id");
const QString kBytes = QStringLiteral("bytes");
const QString kW = QStringLiteral("w");
const QString kH = QStringLiteral("h");

bool isInt(const QVariant& v) { return v.typeId() == QMetaType::Int; }

}  // namespace

bool matchesNodata(double value, double nodata) {
  // NaN is unequal to itself, so the comparison below could never match a NaN nodata value.
  if (std::isnan(nodata)) return std::isnan(value);
  if (value == nodata) return true;
  // For −9999 the tolerance is about 0.01. A nodata of 0 gets none and matches only exactly.
  return nodata != 0 && std::fabs(value - nodata) <= std::fabs(nodata) * 1e-6;
}

std::optional<ElevationStats> ElevationStats::fromSamples(const Float64Array& heights,
                                                          std::optional<double> nodata) {
  std::vector<double> valid;
  valid.reserve(size_t(heights.size()));
  for (double v : heights) {
    if (!std::isfinite(v) || (nodata && matchesNodata(v, *nodata))) continue;
    valid.push_back(v);
  }
  if (valid.empty()) return std::nullopt;
  std::sort(valid.begin(), valid.end());
  const size_t n = valid.size();
  ElevationStats stats;
  for (size_t i = 0; i <= 100; ++i) {
    // Fractional index into the sorted heights. For 10, 20, 30, 40, 50 and i = 30 it is 1.2, so
    // the percentile is 20 + 10 × 0.2 = 22. At i = 100 it is exactly n − 1, which keeps hi inside
    // the array.
    const double p = double(n - 1) * double(i) / 100.0;
    const auto lo = size_t(std::floor(p));
    const auto hi = size_t(std::ceil(p));
    stats.percentiles[i] =
        lo == hi ? valid[lo] : valid[lo] + (valid[hi] - valid[lo]) * (p - double(lo));
  }
  stats.min = valid.front();
  stats.max = valid.back();
  return stats;
}

// --- worker ----------------------------------------------------------------------------------

void ElevationSource::_workerMain(RasterWorkerPort& port, const QString& path,
                                  const RasterEngineFactory& factory) {
  // Declared outside the try block because the error path and the serving loop both need them.
  std::unique_ptr<RasterEngine> engine;
  RasterHandle handle = nullptr;
  int width = 0;
  int height = 0;
  try {
    engine = factory();
    const PlacedRaster placed = openPlacedRaster(*engine, path);
    handle = placed.handle;
    width = engine->rasterWidth(handle);
    height = engine->rasterHeight(handle);
    const std::optional<double> nodata = engine->bandNodata(handle);

    // The sample: the whole raster shrunk to at most 512 pixels on its long side. Without it
    // the source still opens, with no statistics. Colours are no heights: an image gets none.
    QVariant sample;
    int sw = 0;
    int sh = 0;
    // Has its own handler so that a failed sample does not reach the outer one, which would report
    // the whole open as failed.
    try {
      // A raster of 10000 × 4000 gives k = 0.0512 and a sample of 512 × 205. One already within
      // 512 keeps its size, and the lower limit of 1 saves very thin rasters from a side rounded
      // to 0.
      const double k = double(kSampleSide) / double(std::max(width, height));
      const int w = k >= 1 ? width : std::max(1, int(std::round(width * k)));
      const int h = k >= 1 ? height : std::max(1, int(std::round(height * k)));
      if (!placed.colourBand && width > 0 && height > 0) {
        sample = QVariant::fromValue(engine->readBandF64(handle, 0, 0, width, height, w, h));
        // Set only after the read has succeeded, so a sample that failed is reported with a size
        // of 0 × 0.
        sw = w;
        sh = h;
      }
    } catch (...) {
    }

    const auto& b = placed.boundsWgs84;
    port.post({{QStringLiteral("ok"), true},
               {QStringLiteral("width"), width},
               {QStringLiteral("height"), height},
               {QStringLiteral("ovr"), engine->rasterOverviewCount(handle)},
               {QStringLiteral("bounds"), QVariantList{b[0], b[1], b[2], b[3]}},
               {QStringLiteral("nodata"), nodata ? QVariant(*nodata) : QVariant()},
               {QStringLiteral("sample"), sample},
               {QStringLiteral("sw"), sw},
               {QStringLiteral("sh"), sh}});
  } catch (...) {
    // The handle is still null when the factory or the opening threw, and then there may be no
    // engine to call either.
    if (handle) engine->rasterClose(handle);
    port.post({{QStringLiteral("err"), errorText(std::current_exception())}});
    return;
  }

  while (std::optional<WorkerMessage> command = port.receive()) {
    const QString cmd = command->value(kCmd).toString();
    if (cmd == QLatin1String("tile")) {
      const int id = command->value(kId).toInt();
      // Starts with the id alone. It is posted whatever happens below, since a command left
      // unanswered would keep the caller's future waiting; an answer without bytes means no tile.
      WorkerMessage answer{{kId, id}};
      const auto t =
          rasterTileWindow(width, height, command->value(QStringLiteral("level")).toInt(),
                           command->value(QStringLiteral("tx")).toInt(),
                           command->value(QStringLiteral("ty")).toInt());
      if (t) {
        try {
          answer.insert(kBytes, QVariant::fromValue(engine->readBandF64(handle, t->sx, t->sy, t->sw,
                                                                        t->sh, t->w, t->h)));
          answer.insert(kW, t->w);
          answer.insert(kH, t->h);
        } catch (...) {
          // A failed read is an empty tile to the caller.
        }
      }
      port.post(std::move(answer));
    } else if (cmd == QLatin1String("close")) {
      break;
    }
  }
  // Reached by the close command and by a channel that has ended. An exception from closing is
  // swallowed because nobody is waiting for an answer any more.
  if (handle) {
    try {
      engine->rasterClose(handle);
    } catch (...) {
    }
  }
}

// --- UI side ---------------------------------------------------------------------------------

QFuture<std::shared_ptr<ElevationSource>> ElevationSource::open(const QString& path,
                                                                RasterSourceOptions options) {
  RasterEngineFactory factory = options.engine ? options.engine : threadRasterEngine;
  return startRasterSource<ElevationSource>(
      [path, factory](RasterWorkerPort& port) { _workerMain(port, path, factory); },
      [](const WorkerMessage& ok, RasterWorkerLinkPtr link) {
        Opened o;
        o.width = ok.value(QStringLiteral("width")).toInt();
        o.height = ok.value(QStringLiteral("height")).toInt();
        o.overviewCount = ok.value(QStringLiteral("ovr")).toInt();
        const QVariantList bounds = ok.value(QStringLiteral("bounds")).toList();
        for (int i = 0; i < 4 && i < bounds.size(); ++i) o.bounds[size_t(i)] = bounds[i].toDouble();
        const QVariant nodata = ok.value(QStringLiteral("nodata"));
        if (nodata.isValid() && !nodata.isNull()) o.nodata = nodata.toDouble();
        const QVariant sample = ok.value(QStringLiteral("sample"));
        // The worker posts an empty value when it has no sample; the optional then stays unset and
        // the source gets no statistics.
        if (sample.canConvert<Float64Array>() && !sample.isNull()) {
          o.sample = sample.value<Float64Array>();
          o.sampleWidth = ok.value(QStringLiteral("sw")).toInt();
          o.sampleHeight = ok.value(QStringLiteral("sh")).toInt();
        }
        auto source = std::make_shared<ElevationSource>(Token{}, std::move(o), std::move(link));
        // The handler holds a weak pointer because the source owns the link: a shared one would
        // make a cycle and the destructor, which disposes, would never run.
        source->_link->setHandler(
            [weak = std::weak_ptr<ElevationSource>(source)](const WorkerMessage& message) {
              if (auto self = weak.lock()) self->_onMessage(message);
            });
        return source;
      });
}

ElevationSource::ElevationSource(Token, Opened opened, RasterWorkerLinkPtr link)
    : _o(std::move(opened)), _link(std::move(link)) {
  // Statistics come from the sample alone, so the stretch of every tile rests on the same
  // percentiles and colours agree across tiles and levels.
  if (_o.sample) _stats = ElevationStats::fromSamples(*_o.sample, _o.nodata);
}

std::shared_ptr<ElevationSource> ElevationSource::inMemory(Opened opened, MemoryTiles tiles) {
  // The null link is what marks a source in memory; readTile and dispose both test for it.
  auto source = std::make_shared<ElevationSource>(Token{}, std::move(opened), nullptr);
  source->_memoryTiles = std::move(tiles);
  return source;
}

ElevationSource::~ElevationSource() { dispose(); }

void ElevationSource::_onMessage(const WorkerMessage& message) {
  const QVariant id = message.value(kId);
  // A message without an integer id belongs to no pending read and is ignored.
  if (!isInt(id)) return;
  std::optional<ElevationTile> tile;
  if (message.contains(kBytes)) {
    ElevationTile t{message.value(kBytes).value<Float64Array>(), message.value(kW).toInt(),
                    message.value(kH).toInt()};
    // The count must fit the stated size exactly, as rows are addressed by width. Anything else
    // completes the read with null.
    if (t.width > 0 && t.height > 0 && t.heights.size() == qsizetype(t.width) * t.height)
      tile = std::move(t);
  }
  _pending.complete(id.toInt(), std::move(tile));
}

QFuture<std::optional<ElevationTile>> ElevationSource::readTile(int level, int tx, int ty) {
  // Checked before the link, so a source in memory also stops serving once disposed.
  if (_disposed) return nullRead<ElevationTile>();
  if (!_link) {
    return QtFuture::makeReadyFuture(_memoryTiles ? _memoryTiles(level, tx, ty)
                                                  : std::optional<ElevationTile>());
  }
  // Registered before the command is sent, so the answer finds its read already waiting.
  auto [id, future] = _pending.add();
  _link->send({{kCmd, QStringLiteral("tile")},
               {kId, id},
               {QStringLiteral("level"), level},
               {QStringLiteral("tx"), tx},
               {QStringLiteral("ty"), ty}});
  return future;
}

void ElevationSource::dispose() {
  if (_disposed) return;
  // Set before the reads are completed: code that runs on their completion and calls readTile or
  // dispose again then returns at once.
  _disposed = true;
  if (_link) _link->close();  // the close command: the worker ends after its current command
  _pending.completeAllWithNull();
}

int ElevationSource::maxLevel() const { return rasterMaxLevel(_o.width, _o.height); }

std::pair<double, double> ElevationSource::cellSizeMeters() const {
  const auto [west, south, east, north] = _o.bounds;
  const double midLat = (south + north) / 2 * std::numbers::pi / 180;
  // Degrees of longitude shrink with the cosine of the latitude. A box of 1° × 1° centred on 60°
  // north with 1000 × 1000 pixels has cells of 55.66 m by 110.54 m.
  const double x = std::fabs((east - west) / _o.width * kMetresPerDegreeX * std::cos(midLat));
  const double y = std::fabs((north - south) / _o.height * kMetresPerDegreeY);
  return {std::max(x, kSmallestCell), std::max(y, kSmallestCell)};
}

}  // namespace terrakit
