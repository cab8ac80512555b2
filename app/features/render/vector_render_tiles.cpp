/*
 * Answers which features of a large layer a view may need without testing every box again for
 * tiles already known. A collection turns the layer's bounds into a grid, lists the tiles under
 * the view, copies their cached index lists and builds the absent ones together in one pass over
 * the features. It then replays the tiles into the cache and merges the lists through a bit set. A
 * cache key holds only the tile position, while a list also depends on the layer, the mask and the
 * hidden set, so a cached list holds only as long as those three stay the same.
 */
#include "features/render/vector_render_tiles.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "features/layers/layer_data.h"

namespace terrakit {

QString VectorTileKey::toString() const {
  return QStringLiteral("VectorTileKey(%1/%2/%3)").arg(zoom).arg(x).arg(y);
}

// Hashes the constant zoom instead of key.zoom, because equality ignores zoom: two keys that
// differ only there are equal and must hash alike.
size_t qHash(const VectorTileKey& key, size_t seed) {
  return qHashMulti(seed, kVectorTileZoom, key.x, key.y);
}

// --- grid ---------------------------------------------------------------------------------------

VectorTileGrid::VectorTileGrid(const MercatorRect& r)
    : rect(r),
      tileWidth(r.width() / kVectorTilesPerSide),
      tileHeight(r.height() / kVectorTilesPerSide) {}

// The tile that starts at or before `coord`. With origin 0 and size 10, 20 gives 2 and 25 also
// gives 2. Coordinates off the grid clamp to the first or last tile, and NaN becomes 0 before the
// cast, since converting NaN to int is undefined.
int VectorTileGrid::_minTileIndex(double coord, double origin, double size) const {
  const double i = std::floor((coord - origin) / size);
  return int(std::clamp(std::isnan(i) ? 0.0 : i, 0.0, double(tilesPerSide - 1)));
}

// The last tile that begins before `coord`, for the far edge of a range. With origin 0 and size
// 10, 25 gives 2 but 20 gives 1, so a view that ends exactly on a tile border does not pull in the
// next tile.
int VectorTileGrid::_maxTileIndex(double coord, double origin, double size) const {
  const double i = std::ceil((coord - origin) / size) - 1;
  return int(std::clamp(std::isnan(i) ? 0.0 : i, 0.0, double(tilesPerSide - 1)));
}

QList<VectorTileKey> VectorTileGrid::tilesForView(const MercatorRect& view) const {
  // The view is cut to the grid first; otherwise the clamping in the index functions would give
  // border tiles to a view lying wholly outside.
  const double left = std::max(view.left, rect.left), right = std::min(view.right, rect.right);
  const double top = std::max(view.top, rect.top), bottom = std::min(view.bottom, rect.bottom);
  // Written so that NaN meets nothing too.
  if (!(left < right) || !(top < bottom)) return {};
  const int c0 = _minTileIndex(left, rect.left, tileWidth);
  const int c1 = _maxTileIndex(right, rect.left, tileWidth);
  const int r0 = _minTileIndex(top, rect.top, tileHeight);
  const int r1 = _maxTileIndex(bottom, rect.top, tileHeight);
  QList<VectorTileKey> keys;
  keys.reserve(qsizetype(std::max(0, c1 - c0 + 1)) * std::max(0, r1 - r0 + 1));
  for (int y = r0; y <= r1; ++y)
    for (int x = c0; x <= c1; ++x) keys.append({zoom, x, y});
  return keys;
}

MercatorRect VectorTileGrid::tileBounds(const VectorTileKey& key) const {
  if (key.x < 0 || key.x >= tilesPerSide || key.y < 0 || key.y >= tilesPerSide)
    throw VectorTileArgumentError(QStringLiteral("key"), QStringLiteral("瓦片坐标超出网格范围"));
  const double left = rect.left + key.x * tileWidth, top = rect.top + key.y * tileHeight;
  return {left, top, left + tileWidth, top + tileHeight};
}

// The padding grows with the largest finite magnitude so that it survives rounding when added to a
// large coordinate: 20,000,000 gives 0.02, while anything up to 1,000 gives the floor of 0.000001.
double _boundsPad(double a, double b, double c, double d) {
  double h = 1;
  for (double v : {a, b, c, d})
    if (std::isfinite(v)) h = std::max(h, std::abs(v));
  return std::max(h * 0.000000001, 0.000001);
}

MercatorRect _rectFromBounds(std::span<const double> b) {
  constexpr double e = 0.000001;
  if (b.size() <= 3 || !std::isfinite(b[0]) || !std::isfinite(b[1]) || !std::isfinite(b[2]) ||
      !std::isfinite(b[3]))
    return {-e, -e, e, e};
  // Corners given in the wrong order are swapped, so width and height are never negative from here
  // on.
  MercatorRect r{std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]),
                 std::max(b[1], b[3])};
  // A layer whose points share one x or y would give tiles of zero size and a division by zero in
  // the index functions. Only the flat axis is widened: with all values below 1,000, x = 500
  // becomes 499.999999 to 500.000001.
  if (r.width() <= 0 || r.height() <= 0) {
    const double p = _boundsPad(b[0], b[1], b[2], b[3]);
    if (r.width() <= 0) r.left -= p, r.right += p;
    if (r.height() <= 0) r.top -= p, r.bottom += p;
  }
  return r;
}

// --- cache --------------------------------------------------------------------------------------

const VectorTilePayload* VectorTileCache::lookup(const VectorTileKey& key) {
  const auto it = _index.constFind(key);
  if (it == _index.cend()) return nullptr;
  // Splicing relinks the node without copying it, so the iterators in `_index` and payload
  // pointers handed out earlier stay valid.
  _order.splice(_order.end(), _order, it.value());
  return &it.value()->payload;
}

const VectorTilePayload* VectorTileCache::peek(const VectorTileKey& key) const {
  const auto it = _index.constFind(key);
  return it == _index.cend() ? nullptr : &it.value()->payload;
}

void VectorTileCache::put(const VectorTileKey& key, VectorTilePayload payload) {
  // An existing entry is removed from both containers. The list node goes first because its
  // iterator is read from the index entry.
  if (const auto it = _index.constFind(key); it != _index.cend()) {
    _order.erase(it.value());
    _index.erase(it);
  }
  _order.push_back({key, std::move(payload)});
  _index.insert(key, std::prev(_order.end()));
  while (int(_order.size()) > _capacity) {
    // The index entry goes before the node, since the key is read from that node. With a capacity
    // of 0 the entry just added is evicted as well.
    _index.remove(_order.front().key);
    _order.pop_front();
  }
}

void VectorTileCache::retainKeys(const QSet<VectorTileKey>& keys) {
  for (auto it = _order.begin(); it != _order.end();) {
    if (keys.contains(it->key)) {
      ++it;
    } else {
      _index.remove(it->key);
      it = _order.erase(it);
    }
  }
}

void VectorTileCache::clear() {
  _order.clear();
  _index.clear();
}

QList<VectorTileKey> VectorTileCache::keys() const {
  QList<VectorTileKey> out;
  out.reserve(qsizetype(_order.size()));
  for (const Entry& e : _order) out.append(e.key);
  return out;
}

// --- payloads -----------------------------------------------------------------------------------

namespace {

// Feature i passes the hidden set and the mask.
struct FeatureGate {
  const std::optional<QList<bool>>& mask;
  const QSet<int>& hidden;
  bool passes(int i) const {
    // A mask shorter than the layer rejects the features past its end; no mask at all lets every
    // index through to the hidden test.
    if (mask && (i >= mask->size() || !(*mask)[i])) return false;
    return hidden.isEmpty() || !hidden.contains(i);
  }
};

// Bounds the loops by the complete boxes present, four floats each: 10 features with 38 floats
// give 9, so no read runs past the array.
qsizetype usableFeatureCount(const LayerData& data) {
  return std::max<qsizetype>(0,
                             std::min<qsizetype>(data.featureCount, data.featureBboxes.size() / 4));
}

// A box is min x, min y, max x, max y. Touching counts as meeting, so a feature on a shared tile
// edge lands in both tiles; a NaN side fails its comparison.
inline bool boxMeets(const float* b, const MercatorRect& r) {
  return r.left <= b[2] && r.right >= b[0] && r.top <= b[3] && r.bottom >= b[1];
}

// The payloads of several tiles of one grid in one pass over the features. Each feature is
// tried only against the tiles its box may reach, with the same edge-inclusive test as a
// single tile's payload, so the lists are those buildVectorTilePayload gives.
std::vector<VectorTilePayload> buildPayloads(const LayerData& data,
                                             const std::optional<QList<bool>>& filterMask,
                                             const QSet<int>& hidden, const VectorTileGrid& grid,
                                             const std::vector<VectorTileKey>& keys) {
  std::vector<VectorTilePayload> out(keys.size());
  if (keys.empty()) return out;
  constexpr int side = kVectorTilesPerSide;
  // Maps row * 16 + column to a position in `keys`, with -1 for tiles not asked for: x = 3, y = 2
  // is slot 35.
  std::vector<int> slot(size_t(side) * side, -1);
  std::vector<MercatorRect> rects(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    slot[size_t(keys[k].y) * side + size_t(keys[k].x)] = int(k);
    rects[k] = grid.tileBounds(keys[k]);
  }
  const FeatureGate gate{filterMask, hidden};
  const float* boxes = data.featureBboxes.constData();
  const qsizetype n = usableFeatureCount(data);
  for (qsizetype i = 0; i < n; ++i) {
    const float* b = boxes + 4 * i;
    if (!(std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3])))
      continue;
    // One tile of slack each way covers rounding at tile edges; the exact test decides.
    const int c0 = std::max(0, grid._minTileIndex(b[0], grid.rect.left, grid.tileWidth) - 1);
    // The far side also uses the floor index, because a box that ends exactly on a tile border
    // still touches the tile beginning there.
    const int c1 = std::min(side - 1, grid._minTileIndex(b[2], grid.rect.left, grid.tileWidth) + 1);
    const int r0 = std::max(0, grid._minTileIndex(b[1], grid.rect.top, grid.tileHeight) - 1);
    const int r1 = std::min(side - 1, grid._minTileIndex(b[3], grid.rect.top, grid.tileHeight) + 1);
    // The mask and hidden set are consulted at most once per feature, and only after its box has
    // met a requested tile.
    bool gated = false, passes = false;
    for (int y = r0; y <= r1; ++y) {
      for (int x = c0; x <= c1; ++x) {
        const int k = slot[size_t(y) * side + size_t(x)];
        if (k < 0 || !boxMeets(b, rects[size_t(k)])) continue;
        if (!gated) {
          gated = true;
          passes = gate.passes(int(i));
        }
        if (passes) out[size_t(k)].append(int(i));
      }
    }
  }
  return out;
}

}  // namespace

VectorTilePayload buildVectorTilePayload(const LayerData& data,
                                         const std::optional<QList<bool>>& filterMask,
                                         const QSet<int>& hidden, const MercatorRect& tile) {
  VectorTilePayload out;
  const FeatureGate gate{filterMask, hidden};
  const float* boxes = data.featureBboxes.constData();
  const qsizetype n = usableFeatureCount(data);
  for (qsizetype i = 0; i < n; ++i)
    if (boxMeets(boxes + 4 * i, tile) && gate.passes(int(i))) out.append(int(i));
  return out;
}

VectorTileFeatureSelection collectVectorTileFeatures(VectorTileCache& cache, const LayerData& data,
                                                     const std::optional<QList<bool>>& filterMask,
                                                     const QSet<int>& hidden,
                                                     const MercatorRect& view) {
  const VectorTileGrid grid(_rectFromBounds(data.bounds));
  const QList<VectorTileKey> keys = grid.tilesForView(view);

  // The view's payloads: the cached ones, then the missing ones built together.
  std::vector<VectorTilePayload> payloads(size_t(keys.size()));
  // `missing[m]` belongs at `payloads[missingAt[m]]`; the two lists must grow together.
  std::vector<VectorTileKey> missing;
  std::vector<size_t> missingAt;
  for (qsizetype k = 0; k < keys.size(); ++k) {
    // Peeking leaves the order alone until the replay below. The list is copied because a later
    // put may evict the entry it came from.
    if (const VectorTilePayload* cached = cache.peek(keys[k])) {
      payloads[size_t(k)] = *cached;
    } else {
      missing.push_back(keys[k]);
      missingAt.push_back(size_t(k));
    }
  }
  std::vector<VectorTilePayload> built = buildPayloads(data, filterMask, hidden, grid, missing);
  for (size_t m = 0; m < missing.size(); ++m) payloads[missingAt[m]] = std::move(built[m]);
  cache._countBuilds(int(missing.size()));

  // The cache in key order: a hit becomes the newest entry, a miss is stored as the newest.
  const qsizetype n = usableFeatureCount(data);
  // One bit per feature, rounded up to whole words: 130 features need 3. Setting a bit twice is
  // harmless, which removes the repeats of features that span tiles.
  std::vector<quint64> bits(size_t((n + 63) / 64), 0);
  for (qsizetype k = 0; k < keys.size(); ++k) {
    const VectorTilePayload& p = payloads[size_t(k)];
    // An entry that the puts before it pushed out is stored again from the copy taken above.
    if (!cache.lookup(keys[k])) cache.put(keys[k], p);
    // Index 70 sets bit 6 of word 1. The range test keeps a cached index beyond the current
    // feature count from writing past the words.
    for (int i : std::as_const(p))
      if (i >= 0 && i < n) bits[size_t(i) >> 6] |= quint64(1) << (i & 63);
  }
  // A view that meets no tile leaves an empty key set, which empties the cache.
  cache.retainKeys(QSet<VectorTileKey>(keys.begin(), keys.end()));

  VectorTileFeatureSelection out;
  for (size_t w = 0; w < bits.size(); ++w) {
    // Each round takes the lowest set bit and then clears it, so the indices come out ascending:
    // bits 1 and 3 of word 1 give 65 and 67.
    for (quint64 word = bits[w]; word; word &= word - 1)
      out.indices.push_back(int(w * 64 + size_t(std::countr_zero(word))));
  }
  return out;
}

}  // namespace terrakit
