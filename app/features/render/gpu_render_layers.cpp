/*
 * Keeps the engine's geometry in step with the map's layer list. _feedLayers walks the list from
 * bottom to top, takes an engine id for each layer from the registry, and compares a fresh
 * signature with the one stored at the last fill. A mismatch or a changed view clears the buffer
 * and refills it through _addLayerCulled, with large layers first narrowed by their tile cache.
 * Entries of layers gone from the list are dropped after the walk, and the layer order is set
 * last. An engine without layer buffers is instead cleared and fed afresh on each call.
 */
#include "features/render/gpu_render_layers.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/engine/render_engine.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/render/gpu_layer_culling.h"

namespace terrakit {

// --- registry -----------------------------------------------------------------------------------

quint64 GpuRenderLayerRegistry::idFor(const QString& layerId) {
  const auto it = _ids.constFind(layerId);
  if (it != _ids.cend()) return it.value();
  const quint64 id = _nextId++;
  _ids.insert(layerId, id);
  return id;
}

QSet<quint64> GpuRenderLayerRegistry::forgetMissing(const QSet<QString>& keep) {
  QSet<quint64> gone;
  for (auto it = _ids.begin(); it != _ids.end();) {
    if (keep.contains(it.key())) {
      ++it;
    } else {
      gone.insert(it.value());
      it = _ids.erase(it);
    }
  }
  return gone;
}

void GpuRenderLayerRegistry::clear() {
  _ids.clear();
  // Ids handed out earlier come round again from here, so the engine's own layers must go as well;
  // _feedLayers clears the engine just before.
  _nextId = 1;
}

// --- hashes -------------------------------------------------------------------------------------

namespace {

// The ordered combining hash of the signatures.
struct Combine {
  // The start value is not zero, so a list that is present but empty hashes differently from an
  // absent one, for which the helpers below return 0.
  size_t h = 0x9E3779B97F4A7C15ull;
  template <typename T>
  Combine& operator<<(const T& v) {
    h = qHashMulti(h, v);
    return *this;
  }
};

// NaN counts as equal to NaN here; otherwise a layer with a NaN opacity or width would never match
// its stored signature and would be refilled on each feed.
bool sameReal(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

size_t _hashIntSet(const QSet<int>& values) {
  if (values.isEmpty()) return 0;
  // QSet has no fixed iteration order, so without the sort two equal sets could hash differently.
  std::vector<int> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  Combine c;
  for (int v : sorted) c << v;
  return c.h;
}

size_t _hashIntList(const std::optional<QList<int>>& values) {
  if (!values) return 0;
  Combine c;
  for (int v : *values) c << v;
  return c.h;
}

size_t _hashBoolList(const std::optional<QList<bool>>& values) {
  if (!values) return 0;
  Combine c;
  for (bool v : *values) c << (v ? 1 : 0);
  return c.h;
}

// Dash [4] hashes as (4, 4) and [4, 2, 1] as (4, 2), while [0, -1] gives 0 just like no dash.
size_t _hashLineDash(const std::optional<QList<double>>& dash) {
  if (!dash || dash->isEmpty()) return 0;
  QList<double> kept;
  for (double v : *dash) {
    if (std::isfinite(v) && v > 0) kept.append(v);
    if (kept.size() == 2) break;
  }
  if (kept.isEmpty()) return 0;
  Combine c;
  c << kept[0] << (kept.size() == 1 ? kept[0] : kept[1]);
  return c.h;
}

// Hashes addresses and lengths, not contents, so the cost does not grow with the data. A change in
// the number of levels also alters the result, which gets the buffer refilled. For null only the
// pointer enters.
size_t _hashLayerDataIdentity(const LayerData* d) {
  Combine c;
  c << quintptr(d);
  if (!d) return c.h;
  // The serial tells apart data objects that follow each other at one address.
  c << d->serial() << d->geometryType << d->featureCount << quintptr(d->xy.constData())
    << d->xy.size() << quintptr(d->ringCounts.constData()) << d->ringCounts.size()
    << quintptr(d->ringHoles.constData()) << d->ringHoles.size()
    << quintptr(d->featureBboxes.constData()) << d->featureBboxes.size() << d->lods.size();
  return c.h;
}

bool GpuRenderLayerSignature::operator==(const GpuRenderLayerSignature& o) const {
  return dataHash == o.dataHash && geometryType == o.geometryType &&
         featureCount == o.featureCount && color == o.color && sameReal(opacity, o.opacity) &&
         borderColor == o.borderColor && sameReal(lineWidth, o.lineWidth) &&
         dashHash == o.dashHash && boundaryOnly == o.boundaryOnly && filterHash == o.filterHash &&
         featureColorHash == o.featureColorHash && hiddenHash == o.hiddenHash;
}

// has_value() goes in beside the value so that a border colour of 0 differs from no border.
size_t qHash(const GpuRenderLayerSignature& s, size_t seed) {
  return qHashMulti(seed, s.dataHash, s.geometryType, s.featureCount, s.color, s.opacity,
                    s.borderColor.value_or(0), s.borderColor.has_value(), s.lineWidth, s.dashHash,
                    s.boundaryOnly, s.filterHash, s.featureColorHash, s.hiddenHash);
}

// The view is not part of the signature, which is why _feedLayers needs viewChanged as well. An
// input of the fill that has no entry here would leave an old buffer in place when it changes.
GpuRenderLayerSignature _gpuLayerSignature(const MapLayer& layer, const QSet<int>& hidden) {
  GpuRenderLayerSignature s;
  const LayerData* d = layer.data.get();
  s.dataHash = _hashLayerDataIdentity(d);
  s.geometryType = d ? d->geometryType : QString();
  s.featureCount = d ? d->featureCount : 0;
  s.color = layer.color.rgba();
  s.opacity = layer.opacity;
  if (layer.borderColor) s.borderColor = layer.borderColor->rgba();
  s.lineWidth = layer.lineWidth;
  s.dashHash = _hashLineDash(layer.lineDash);
  s.boundaryOnly = isBoundaryOnlyLayerMetadata(layer.metadata);
  s.filterHash = _hashBoolList(layer.filterMask);
  s.featureColorHash = _hashIntList(layer.featureColors);
  s.hiddenHash = _hashIntSet(hidden);
  return s;
}

// --- view ---------------------------------------------------------------------------------------

MercatorRect _viewRectMerc(const GpuFeedView& view, double margin) {
  return view.visibleBounds(margin);
}

bool _viewCoversAllVectorLayers(const QList<std::shared_ptr<MapLayer>>& layers,
                                const MercatorRect& rect) {
  bool any = false;
  for (const auto& layer : layers) {
    if (!layer || !layer->visible) continue;
    // A visible layer without data also makes the answer false, since it has no bounds to compare.
    if (!layer->data || layer->data->isPoint()) return false;
    const auto& b = layer->data->bounds;
    if (!(b[0] >= rect.left && b[1] >= rect.top && b[2] <= rect.right && b[3] <= rect.bottom))
      return false;
    any = true;
  }
  return any;
}

std::optional<VectorTileFeatureSelection> _vectorTileFeatureSubset(GpuRenderState& state,
                                                                   const MapLayer& layer,
                                                                   const MercatorRect& rect,
                                                                   const QSet<int>& hidden,
                                                                   bool edited) {
  // These tests come before try_emplace, so small, hidden or edited layers never create a cache
  // entry here.
  if (!layer.visible || edited || !layer.data || layer.data->featureCount < kVectorTileMinFeatures)
    return std::nullopt;
  VectorTileCache& cache = state.tileCaches.try_emplace(layer.id).first->second;
  return collectVectorTileFeatures(cache, *layer.data, layer.filterMask, hidden, rect);
}

// --- feeding ------------------------------------------------------------------------------------

namespace {

// The arrays are held besides the data object because one replaced inside that object would
// otherwise be freed, and its address, which the signature contains, could turn up again.
GpuFedLayer fedLayer(const MapLayer& layer, GpuRenderLayerSignature signature) {
  GpuFedLayer f;
  f.signature = std::move(signature);
  f.data = layer.data;
  if (layer.data) {
    f.xy = layer.data->xy;
    f.ringCounts = layer.data->ringCounts;
    f.ringHoles = layer.data->ringHoles;
    f.featureBboxes = layer.data->featureBboxes;
  }
  return f;
}

}  // namespace

void _feedLayers(RenderEngine& engine, GpuRenderState& state,
                 const QList<std::shared_ptr<MapLayer>>& layers, const GpuFeedView& view,
                 const GpuFeedEdit& edit, bool viewChanged) {
  const MercatorRect r = _viewRectMerc(view, 1.5);
  state.fedRect = r;
  state.fedScale = view.scale;
  state.fedWhileInteracting = view.interacting;
  state.fedRectCoveredAll = _viewCoversAllVectorLayers(layers, r);

  const bool buffers = engine.supportsLayerBuffers();
  const bool skipStyledLines = !buffers && !engine.supportsStyledLines();
  // The signatures go too, so that a later feed with layer buffers finds no match and fills them
  // all.
  if (!buffers) {
    engine.clear();
    state.registry.clear();
    state.fedSignatures.clear();
  }

  QSet<QString> seen;
  QList<quint64> order;
  static const QSet<int> kNoneHidden;
  for (qsizetype k = layers.size() - 1; k >= 0; --k) {
    const std::shared_ptr<MapLayer>& layer = layers[k];
    if (!layer) continue;
    std::optional<quint64> id;
    if (buffers) {
      // Hidden layers are entered as well, so they keep their id, signature and tile cache in the
      // cleanup below.
      seen.insert(layer->id);
      id = state.registry.idFor(layer->id);
    }
    const LayerData* data = layer->data.get();
    const bool skipped = skipStyledLines && data && !data->isPolygon() &&
                         data->geometryType.toLower().contains(QLatin1String("line")) &&
                         layer->hasCustomLineStyle();
    if (!layer->visible || skipped || !data) {
      if (id) engine.setLayerVisible(*id, false);
      continue;
    }
    const bool edited = edit.layer == layer.get();
    const QSet<int>& hidden = edited ? edit.covered : kNoneHidden;
    if (id) {
      order.append(*id);
      engine.setLayerVisible(*id, true);
      GpuRenderLayerSignature signature = _gpuLayerSignature(*layer, hidden);
      const auto fed = state.fedSignatures.constFind(layer->id);
      const bool same = fed != state.fedSignatures.cend() && fed->signature == signature;
      // A changed view alone refills the buffer but keeps the tile cache; a changed signature also
      // empties the cache, which was collected from the earlier data, filter or hidden features.
      if (!viewChanged && same) continue;
      if (!same) {
        if (auto cache = state.tileCaches.find(layer->id); cache != state.tileCaches.end())
          cache->second.clear();
      }
      // _addLayerCulled only adds geometry, so the old content has to be removed first.
      engine.clearLayer(*id);
      state.fedSignatures.insert(layer->id, fedLayer(*layer, std::move(signature)));
    }
    std::optional<VectorTileFeatureSelection> subset;
    if (id) subset = _vectorTileFeatureSubset(state, *layer, r, hidden, edited);
    _addLayerCulled(engine, state.atlas, *layer, r, view.scale, view.interacting,
                    subset ? &subset->indices : nullptr, hidden, id);
  }
  if (!buffers) return;

  for (auto it = state.fedSignatures.begin(); it != state.fedSignatures.end();)
    it = seen.contains(it.key()) ? std::next(it) : state.fedSignatures.erase(it);
  for (auto it = state.tileCaches.begin(); it != state.tileCaches.end();)
    it = seen.contains(it->first) ? std::next(it) : state.tileCaches.erase(it);
  QList<quint64> gone = state.registry.forgetMissing(seen).values();
  // The ids come out of a set in arbitrary order; sorting makes the sequence of removals
  // repeatable.
  std::sort(gone.begin(), gone.end());
  for (quint64 id : gone) engine.removeLayer(id);
  engine.setLayerOrder(order);
}

}  // namespace terrakit
