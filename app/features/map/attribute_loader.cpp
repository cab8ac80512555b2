/*
 * Reads feature records on demand and keeps them in the layer data's fetchedAttrs. Display goes
 * through _attrsOf(), which answers at once and starts a block read on a miss;
 * _prefetchAttrsIfNeeded() and _ensureAttrsForIndicesAsync() instead hand back a future to wait
 * on. Both routes gather the missing indices and end in readIntoCache(), which turns them into
 * source ids and stores the results by feature index. The static helpers at the end work over the
 * records already at hand and start no read.
 */
#include "features/map/attribute_loader.h"

#include "core/async/when_finished.h"
#include "features/layers/layer_data.h"
#include "features/layers/layer_geojson.h"
#include "features/layers/layer_source_reads.h"
#include "features/layers/map_layer.h"

#include <algorithm>

namespace terrakit {

namespace {

// A layer whose records are read from its source by feature id, one id per feature.
bool readsBySourceId(const MapLayer& layer) {
  // The sizes must match because readIntoCache() looks up srcFid by feature index without checking
  // the range itself.
  return layer.sourcePath && layer.data && layer.data->featureCount > 0 &&
         layer.data->srcFid.size() == layer.data->featureCount;
}

}  // namespace

AttributeLoader::AttributeLoader(std::function<void()> onBlockRead)
    : _onBlockRead(std::move(onBlockRead)) {}

// ---- Records read by source feature id
// ------------------------------------------------------------------------

AttrMap AttributeLoader::_attrsOf(const std::shared_ptr<MapLayer>& layer, int index) {
  if (!layer || !layer->data) return {};
  if (const AttrMap* a = layer->data->attrsAt(index)) return *a;
  // The empty record returned after this is only a placeholder. The real one is found by asking
  // again once _onBlockRead has run.
  _fetchAttrsAround(layer, index);
  return {};
}

QFuture<void> AttributeLoader::readIntoCache(const std::shared_ptr<MapLayer>& layer,
                                             const QList<int>& indices) {
  // The records go into the data object they were asked for: data replaced meanwhile (an
  // applied edit) numbers its features differently.
  const std::shared_ptr<LayerData> data = layer->data;
  Int64Array fids;
  fids.reserve(indices.size());
  for (int i : indices) fids << data->srcFid[i];
  QFuture<QList<AttrMap>> read;
  try {
    read = _readAttrsByFid ? _readAttrsByFid(*layer->sourcePath, fids, layer->layerIndex)
                           : loadAttrsByFidAsync(*layer->sourcePath, fids, layer->layerIndex);
  } catch (...) {
    // A reader that throws straight away counts as a finished read that stored nothing, so callers
    // get a ready future and no exception.
    return QtFuture::makeReadyFuture();
  }
  Completer<void> done;
  whenFinished(
      read, this,
      [data, indices, done](const QFuture<QList<AttrMap>>& f) {
        if (const auto records = resultOf(f)) {
          // Records pair with indices by position. A short answer therefore fills only the leading
          // indices, and the others stay missing and can be asked for again.
          const qsizetype n = std::min(records->size(), indices.size());
          for (qsizetype k = 0; k < n; ++k) data->fetchedAttrs.insert(indices[k], records->at(k));
        }
        // Completed after a failed read too; otherwise waiting callers would hang and the block's
        // in-flight key would never be removed.
        done.complete();
      },
      Delivery::queued);  // never inside the model read that asked for it
  return done.future();
}

void AttributeLoader::_fetchAttrsAround(const std::shared_ptr<MapLayer>& layer, int index) {
  if (!layer || !layer->sourcePath || !layer->data) return;
  const LayerData& data = *layer->data;
  if (data.srcFid.isEmpty() || index < 0 || index >= data.featureCount) return;
  // Integer division rounds down to the block start: index 300 gives 300 / 256 * 256 = 256, so the
  // block covers 256 to 511, or less when featureCount ends it earlier.
  const int start = index / kAttrBlockSize * kAttrBlockSize;
  const QString key = layer->id + QLatin1Char(':') + QString::number(start);
  if (_inFlightAttrBlocks.contains(key)) return;
  QList<int> missing;
  const int end = std::min(start + kAttrBlockSize, data.featureCount);
  for (int i = start; i < end; ++i) {
    if (!data.fetchedAttrs.contains(i)) missing << i;
  }
  if (missing.isEmpty()) return;
  // A block that reaches past the id list fails as a whole.
  if (missing.last() >= data.srcFid.size()) return;
  // The key goes in before the read starts, so the handler's remove comes after it however soon
  // the read finishes.
  _inFlightAttrBlocks.insert(key);
  whenFinished(readIntoCache(layer, missing), this, [this, key](const QFuture<void>&) {
    _inFlightAttrBlocks.remove(key);
    if (_onBlockRead) _onBlockRead();
  });
}

QFuture<void> AttributeLoader::_prefetchAttrsIfNeeded(const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !layer->data || !layer->data->attrs.isEmpty() || !readsBySourceId(*layer))
    return QtFuture::makeReadyFuture();
  QList<int> missing;
  for (int i = 0; i < layer->data->featureCount; ++i) {
    if (!layer->data->fetchedAttrs.contains(i)) missing << i;
  }
  if (missing.isEmpty()) return QtFuture::makeReadyFuture();
  return readIntoCache(layer, missing);
}

QFuture<void> AttributeLoader::_ensureAttrsForIndicesAsync(const std::shared_ptr<MapLayer>& layer,
                                                           const QList<int>& indices) {
  if (!layer || !layer->data || !readsBySourceId(*layer)) return QtFuture::makeReadyFuture();
  const LayerData& data = *layer->data;
  QList<int> missing;
  QSet<int> seen;
  for (int i : indices) {
    // Indices below attrs.size() count as loaded and need no read; those outside the layer are
    // dropped without an error.
    if (i < 0 || i >= data.featureCount || i < data.attrs.size()) continue;
    if (data.fetchedAttrs.contains(i) || seen.contains(i)) continue;
    seen.insert(i);
    missing << i;
  }
  if (missing.isEmpty()) return QtFuture::makeReadyFuture();
  return readIntoCache(layer, missing);
}

QList<AttrMap*> AttributeLoader::_allAttrMaps(LayerData& data) {
  QList<AttrMap*> out;
  out.reserve(data.attrs.size() + data.fetchedAttrs.size());
  for (AttrMap& a : data.attrs) out << &a;
  // The cache keeps no insertion order; ascending feature order is the stable stand-in.
  QList<int> keys = data.fetchedAttrs.keys();
  std::sort(keys.begin(), keys.end());
  for (int k : keys) out << &data.fetchedAttrs[k];
  return out;
}

QString AttributeLoader::_analysisGeoJson(const MapLayer& layer, const GeoJsonProgress& progress) {
  if (!layer.data) return layerDataToGeoJson(LayerData());
  if (layer.data->fetchedAttrs.isEmpty()) return layerDataToGeoJson(*layer.data, progress);
  // Records read lazily live in the cache; the text carries them too.
  LayerData copy = *layer.data;
  // Only the copy is changed. Its attrs are rebuilt with one record per feature, empty where
  // nothing was read, so that a record's position still equals its feature index.
  copy.attrs.clear();
  copy.attrs.reserve(copy.featureCount);
  for (int i = 0; i < copy.featureCount; ++i) {
    const AttrMap* a = layer.data->attrsAt(i);
    copy.attrs << (a ? *a : AttrMap());
  }
  return layerDataToGeoJson(copy, progress);
}

}  // namespace terrakit
