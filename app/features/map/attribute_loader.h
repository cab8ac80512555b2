#pragma once
// The records of layers loaded without them: a vector file read with its geometry only keeps the
// source feature id of each feature, and its records are read from the file when something
// needs them, block by block for the attribute table or all at once for an operation over the
// whole layer. What was read lives in the layer data's record cache.
//
// Runs on the UI thread; the reads run on workers and land back here.
#include "core/typed_arrays.h"
#include "features/layers/geojson_writer.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace terrakit {

class LayerData;
class MapLayer;

class AttributeLoader : public QObject {
  Q_OBJECT
public:
  // `onBlockRead` runs when a block read for display has arrived (the map repaints).
  explicit AttributeLoader(std::function<void()> onBlockRead);

  // The loaded or cached record; without one, starts the read of its block and answers an
  // empty record.
  AttrMap _attrsOf(const std::shared_ptr<MapLayer>& layer, int index);
  // Reads the missing records of the block of 256 holding `index` (one read per block at a
  // time); `onBlockRead` runs when they arrive. Failures leave the records missing.
  void _fetchAttrsAround(const std::shared_ptr<MapLayer>& layer, int index);
  // Reads every missing record of a layer loaded without records; failures are ignored.
  QFuture<void> _prefetchAttrsIfNeeded(const std::shared_ptr<MapLayer>& layer);
  // Reads the missing records of the given indices in one call; failures are ignored.
  QFuture<void> _ensureAttrsForIndicesAsync(const std::shared_ptr<MapLayer>& layer,
                                            const QList<int>& indices);
  // Every loaded record, then every cached one, for changes of the field list. The pointers
  // stay valid until records are added to the data.
  static QList<AttrMap*> _allAttrMaps(LayerData& data);
  // The layer's features as a GeoJSON FeatureCollection in WGS 84 (float64 source coordinates
  // where kept) with every record at hand, for repairs and the assistant's analysis.
  // `progress` hears the features written as layerDataToGeoJson tells them.
  static QString _analysisGeoJson(const MapLayer& layer, const GeoJsonProgress& progress = {});
  static constexpr int kAttrBlockSize = 256;

  // Reads records by source feature id (loadAttrsByFidAsync unless tests substitute it).
  std::function<QFuture<QList<AttrMap>>(const QString& path, const Int64Array& fids,
                                        int layerIndex)>
      _readAttrsByFid;

  // The blocks being read, as "<layer id>:<block start>".
  const QSet<QString>& blocksInFlight() const { return _inFlightAttrBlocks; }

private:
  // Reads `indices` of `layer` (given in the order of their feature ids) into the data's
  // record cache.
  QFuture<void> readIntoCache(const std::shared_ptr<MapLayer>& layer, const QList<int>& indices);

  std::function<void()> _onBlockRead;
  QSet<QString> _inFlightAttrBlocks;
};

}  // namespace terrakit
