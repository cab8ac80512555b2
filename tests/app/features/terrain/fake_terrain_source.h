#pragma once
// A terrain elevation source for the 3D view's tests: every read waits until the test answers it.
#include <QList>
#include <QPromise>

#include <memory>
#include <optional>

#include "features/terrain/terrain_elevation_source.h"
#include "features/terrain/terrain_lod.h"

namespace terrakit::test {

// Heights on demand: every read waits for the test to answer it.
class FakeSource : public TerrainElevationSource {
public:
  FakeSource(int w, int h, int maxLevel) : _w(w), _h(h), _maxLevel(maxLevel) {}

  int width() const override { return _w; }
  int height() const override { return _h; }
  int maxLevel() const override { return _maxLevel; }
  std::optional<ElevationStats> stats() const override { return statsValue; }
  const std::optional<Float64Array>& sample() const override { return sampleValue; }
  int sampleWidth() const override { return 2; }
  int sampleHeight() const override { return 2; }
  std::optional<double> nodata() const override { return nodataValue; }
  QFuture<std::optional<ElevationTile>> readTile(int level, int tx, int ty) override {
    allReads.append(TileId{level, tx, ty});
    auto promise = std::make_shared<QPromise<std::optional<ElevationTile>>>();
    promise->start();
    reads.append({TileId{level, tx, ty}, promise});
    return promise->future();
  }

  // Answers the oldest open read of `id`: with a tile, or empty.
  bool answer(const TileId& id, std::optional<ElevationTile> tile) {
    for (qsizetype i = 0; i < reads.size(); ++i) {
      if (reads[i].first != id) continue;
      auto promise = reads.takeAt(i).second;
      if (tile) promise->addResult(*tile);
      promise->finish();
      return true;
    }
    return false;
  }
  // Reads of `id` so far, answered or not.
  qsizetype readLog(const TileId& id) const {
    qsizetype n = 0;
    for (const TileId& t : allReads) n += t == id ? 1 : 0;
    return n;
  }

  std::optional<ElevationStats> statsValue;
  std::optional<Float64Array> sampleValue;
  std::optional<double> nodataValue;
  QList<std::pair<TileId, std::shared_ptr<QPromise<std::optional<ElevationTile>>>>> reads;  // open
  QList<TileId> allReads;

private:
  int _w, _h, _maxLevel;
};

inline ElevationTile grid(int w, int h, double value = 100) {
  ElevationTile t;
  t.width = w;
  t.height = h;
  t.heights = Float64Array(qsizetype(w) * h, value);
  return t;
}

}  // namespace terrakit::test
