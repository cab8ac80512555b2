#pragma once
// Vector overlays for the 3D terrain: one RGBA texture per terrain tile, drawn off screen by a
// 2D render engine of its own, with the tile's box filling the texture exactly. What is drawn
// is up to the builder the caller passes (the map view feeds its visible layers and the
// selection). Used on the UI thread; a render is synchronous, so the one engine never serves two
// textures at once.
#include <QByteArray>

#include <array>
#include <functional>
#include <memory>

namespace terrakit {

class RenderEngine;
class RenderLibrary;

// Feeds the geometry of one tile: the engine is cleared and looks at `bounds` (unit-sphere
// Mercator minX, minY, maxX, maxY).
using DrapeOverlayBuilder =
    std::function<void(RenderEngine& engine, const std::array<double, 4>& bounds)>;

struct DrapeTileOverlay {
  QByteArray rgba;  // width x height x 4, rows from the top
  int width = 0;
  int height = 0;
};

struct DrapeTextureSize {
  int height = 0;
  int width = 0;
};

// Pixels per unit when `size` pixels span a to b.
double scaleOf(double a, double b, double size);
// The texture of a box: its longer side gets `maxEdge` (1 ... 4096), the shorter one its share,
// not below min(32, edge); a shorter width goes to a multiple of 64.
DrapeTextureSize textureSizeForBounds(int maxEdge, double minX, double minY, double maxX,
                                      double maxY);
// `width` to the nearest multiple of 64 (halves up) within min ... max; min is at least 64 when
// max allows it.
int _alignTextureWidth(int width, int min, int max);

class DrapeRenderer {
public:
  // A renderer on a new 512 x 512 engine; null when no engine can be had or the library cannot
  // read frames back. `library` replaces the library found by name (tests).
  static std::unique_ptr<DrapeRenderer> create();
  static std::unique_ptr<DrapeRenderer> create(std::shared_ptr<RenderLibrary> library);

  ~DrapeRenderer();
  DrapeRenderer(const DrapeRenderer&) = delete;
  DrapeRenderer& operator=(const DrapeRenderer&) = delete;

  // The overlay of the box at `edge` pixels on its longer side; null when the render or the
  // read-back fails. The engine prepares large feeds on its own worker and leaves them out of
  // a render until they are ready, so the frame is read back once nothing is pending.
  std::optional<DrapeTileOverlay> renderTileOverlay(const DrapeOverlayBuilder& builder, int edge,
                                                    double minX, double minY, double maxX,
                                                    double maxY);
  void dispose();

  RenderEngine* engine() const { return _engine.get(); }

private:
  explicit DrapeRenderer(std::unique_ptr<RenderEngine> engine);
  static std::unique_ptr<DrapeRenderer> fromEngine(std::unique_ptr<RenderEngine> engine);

  std::unique_ptr<RenderEngine> _engine;
};

}  // namespace terrakit
