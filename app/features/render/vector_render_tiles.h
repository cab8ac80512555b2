#pragma once
// The vector tile index of large layers: a fixed 16 × 16 grid over a layer's bounds, the
// feature indices of each tile computed once and kept in a small least-recently-used cache,
// so that feeding a panned view costs the tiles that came into view, not a scan of every box.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <list>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "features/viewport/map_view_transform.h"

namespace terrakit {

class LayerData;

// Layers with at least this many features are fed through the tile index.
inline constexpr int kVectorTileMinFeatures = 50000;
inline constexpr int kVectorTileZoom = 4;
inline constexpr int kVectorTilesPerSide = 16;
inline constexpr int kVectorTileCacheCapacity = 128;

struct VectorTileKey {
  int zoom = kVectorTileZoom;
  int x = 0;
  int y = 0;

  // Keys of the one grid compare by column and row.
  bool operator==(const VectorTileKey& o) const { return x == o.x && y == o.y; }
  QString toString() const;  // "VectorTileKey(4/x/y)"
};
size_t qHash(const VectorTileKey& key, size_t seed = 0);

// An argument outside its range; `name` is the argument's name.
class VectorTileArgumentError : public std::invalid_argument {
public:
  VectorTileArgumentError(QString argName, const QString& message)
      : std::invalid_argument(message.toStdString()), name(std::move(argName)) {}
  QString name;
};

// A 16 × 16 grid over a Mercator rectangle (its top is the smaller y).
class VectorTileGrid {
public:
  explicit VectorTileGrid(const MercatorRect& rect);

  MercatorRect rect;
  int zoom = kVectorTileZoom;
  int tilesPerSide = kVectorTilesPerSide;
  double tileWidth = 0;
  double tileHeight = 0;

  // The keys of the tiles the view meets, row by row; a view that only touches the grid's
  // edge meets none.
  QList<VectorTileKey> tilesForView(const MercatorRect& view) const;
  // Throws VectorTileArgumentError named "key" when x or y is outside 0..15.
  MercatorRect tileBounds(const VectorTileKey& key) const;
  int _minTileIndex(double coord, double origin, double size) const;
  int _maxTileIndex(double coord, double origin, double size) const;
};

// The grid rectangle of a layer's bounds (min x, min y, max x, max y): ±0.000001 when fewer
// than four values or a non-finite one; a degenerate axis is widened by `_boundsPad`.
MercatorRect _rectFromBounds(std::span<const double> bounds);
double _boundsPad(double a, double b, double c, double d);

// The ascending feature indices of one tile; shared, never written.
using VectorTilePayload = QList<int>;

// Payloads by key, oldest first, at most `capacity` of them.
class VectorTileCache {
public:
  explicit VectorTileCache(int capacity = kVectorTileCacheCapacity) : _capacity(capacity) {}
  // The index holds iterators into the order list: moving keeps them, copying would not.
  VectorTileCache(const VectorTileCache&) = delete;
  VectorTileCache& operator=(const VectorTileCache&) = delete;
  VectorTileCache(VectorTileCache&&) = default;
  VectorTileCache& operator=(VectorTileCache&&) = default;

  // The payload of `key`, made the newest entry; null when missing.
  const VectorTilePayload* lookup(const VectorTileKey& key);
  // The payload of `key` without touching the order; null when missing.
  const VectorTilePayload* peek(const VectorTileKey& key) const;
  // Stores the payload as the newest entry; the oldest beyond the capacity are evicted.
  void put(const VectorTileKey& key, VectorTilePayload payload);
  // Keeps only the entries whose keys are in `keys`.
  void retainKeys(const QSet<VectorTileKey>& keys);
  void clear();

  int size() const { return int(_order.size()); }
  int capacity() const { return _capacity; }
  bool contains(const VectorTileKey& key) const { return _index.contains(key); }
  // Oldest first.
  QList<VectorTileKey> keys() const;
  // Payloads built into this cache so far (for tests and benchmarks).
  int builds() const { return _builds; }
  void _countBuilds(int n) { _builds += n; }

private:
  struct Entry {
    VectorTileKey key;
    VectorTilePayload payload;
  };
  int _capacity;
  int _builds = 0;
  std::list<Entry> _order;
  QHash<VectorTileKey, std::list<Entry>::iterator> _index;
};

// The feature indices of all tiles that meet a view: ascending, without repeats.
struct VectorTileFeatureSelection {
  std::vector<int> indices;
};

// Feature i is in a tile when it is not hidden, passes the mask (no mask, or i within it with
// a true flag) and its box meets the tile rectangle, edges included.
VectorTilePayload buildVectorTilePayload(const LayerData& data,
                                         const std::optional<QList<bool>>& filterMask,
                                         const QSet<int>& hidden, const MercatorRect& tile);

// The features of the view's tiles: cached payloads are reused (and made newest), missing
// ones built and stored; afterwards the cache keeps only the view's tiles.
VectorTileFeatureSelection collectVectorTileFeatures(VectorTileCache& cache, const LayerData& data,
                                                     const std::optional<QList<bool>>& filterMask,
                                                     const QSet<int>& hidden,
                                                     const MercatorRect& view);

}  // namespace terrakit
