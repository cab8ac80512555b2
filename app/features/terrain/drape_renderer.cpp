#include "features/terrain/drape_renderer.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/engine/render_engine.h"

namespace terrakit {

Q_DECLARE_LOGGING_CATEGORY(lcTerrain3d)

namespace {

// How long a render waits for the engine's worker to prepare a feed before it gives up on the
// tile; only a broken engine comes near it.
constexpr int kFeedWaitLimitMs = 30'000;
// A view centre this far from the tile (unit-sphere Mercator) shows none of its geometry.
constexpr double kAway = 1000.0;

}  // namespace

double scaleOf(double a, double b, double size) {
  return size / std::max(std::abs(b - a), 0.000001);
}

int _alignTextureWidth(int width, int min, int max) {
  if (max >= 64 && min < 64) min = 64;
  return std::clamp(((width + 32) / 64) * 64, min, std::max(min, max));
}

DrapeTextureSize textureSizeForBounds(int maxEdge, double minX, double minY, double maxX,
                                      double maxY) {
  const int edge = std::clamp(maxEdge, 1, 4096);
  const int lo = std::clamp(32, 1, edge);
  const auto span = [](double v) { return std::isfinite(v) && v > 0.000001 ? v : 1.0; };
  const double sx = span(std::abs(maxX - minX));
  const double sy = span(std::abs(maxY - minY));
  if (sx >= sy) {
    const int h = std::clamp(int(std::lround(edge * sy / sx)), lo, edge);
    return {h, edge};
  }
  const int w = std::clamp(int(std::lround(edge * sx / sy)), lo, edge);
  return {edge, _alignTextureWidth(w, lo, edge)};
}

DrapeRenderer::DrapeRenderer(std::unique_ptr<RenderEngine> engine) : _engine(std::move(engine)) {}

DrapeRenderer::~DrapeRenderer() { dispose(); }

std::unique_ptr<DrapeRenderer> DrapeRenderer::fromEngine(std::unique_ptr<RenderEngine> engine) {
  if (!engine) return nullptr;
  if (!engine->capabilities().hasReadback()) {
    engine->dispose();
    return nullptr;
  }
  return std::unique_ptr<DrapeRenderer>(new DrapeRenderer(std::move(engine)));
}

std::unique_ptr<DrapeRenderer> DrapeRenderer::create() {
  try {
    return fromEngine(RenderEngine::create(512, 512));
  } catch (const std::exception& e) {
    qCWarning(lcTerrain3d) << "[3D] drape renderer unavailable" << e.what();
    return nullptr;
  }
}

std::unique_ptr<DrapeRenderer> DrapeRenderer::create(std::shared_ptr<RenderLibrary> library) {
  try {
    return fromEngine(RenderEngine::create(std::move(library), 512, 512));
  } catch (const std::exception& e) {
    qCWarning(lcTerrain3d) << "[3D] drape renderer unavailable" << e.what();
    return nullptr;
  }
}

void DrapeRenderer::dispose() {
  if (!_engine) return;
  try {
    _engine->dispose();
  } catch (...) {
  }
  _engine.reset();
}

std::optional<DrapeTileOverlay> DrapeRenderer::renderTileOverlay(const DrapeOverlayBuilder& builder,
                                                                 int edge, double minX, double minY,
                                                                 double maxX, double maxY) {
  if (!_engine) return std::nullopt;
  const DrapeTextureSize size = textureSizeForBounds(edge, minX, minY, maxX, maxY);
  const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
  const double scale = std::min(scaleOf(minX, maxX, size.width), scaleOf(minY, maxY, size.height));
  _engine->resize(size.width, size.height);
  _engine->clear();
  _engine->setView(cx, cy, scale, 0.0);
  if (builder) builder(*_engine, {minX, minY, maxX, maxY});
  // Feeds of many vertices are prepared on the engine's worker and drawn once ready; a frame
  // read back before that would miss them. Until then the renders only take over what is ready,
  // looking away from the tile so that nothing is rasterised for a frame that is thrown away.
  if (_engine->feedPending()) {
    _engine->setView(cx + kAway, cy + kAway, scale, 0.0);
    const QDeadlineTimer limit(kFeedWaitLimitMs);
    while (_engine->feedPending()) {
      if (limit.hasExpired()) {
        qCWarning(lcTerrain3d) << "[3D] overlay feed never became ready";
        return std::nullopt;
      }
      if (_engine->renderView().isEmpty()) return std::nullopt;
      QThread::yieldCurrentThread();
    }
    _engine->setView(cx, cy, scale, 0.0);
  }
  const QByteArray view = _engine->renderView();
  if (view.isEmpty() || view.size() < qsizetype(size.width) * size.height * 4) return std::nullopt;
  // The view belongs to the engine until its next render: the overlay keeps a copy.
  QByteArray frame(view.constData(), qsizetype(size.width) * size.height * 4);
  return DrapeTileOverlay{std::move(frame), size.width, size.height};
}

}  // namespace terrakit
