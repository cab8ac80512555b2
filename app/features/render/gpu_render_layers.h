#pragma once
// Feeding the map's vector layers to the render engine: which layers reach it and in which
// order, the engine layer buffer of each map layer, and the signature of a buffer's content
// that lets an unchanged layer cost nothing but a visibility call.
#include <QColor>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>
#include <unordered_map>

#include "core/typed_arrays.h"
#include "features/render/point_render_lod.h"
#include "features/render/vector_render_tiles.h"
#include "features/viewport/map_view_transform.h"

namespace terrakit {

class LayerData;
class MapLayer;
class RenderEngine;

// Engine layer ids of map layers. Ids are never reused while the registry lives: a layer that
// comes back gets a new one. Only clear() starts again at 1.
class GpuRenderLayerRegistry {
public:
  // The layer's engine id; a new one when it has none.
  quint64 idFor(const QString& layerId);
  // Forgets every layer not in `keep` and returns their engine ids.
  QSet<quint64> forgetMissing(const QSet<QString>& keep);
  void clear();

  const QHash<QString, quint64>& ids() const { return _ids; }
  quint64 nextId() const { return _nextId; }

private:
  QHash<QString, quint64> _ids;
  quint64 _nextId = 1;
};

// Ordered combining hashes of a buffer's inputs; see each for what counts.
size_t _hashIntSet(const QSet<int>& values);                   // 0 when empty; sorted
size_t _hashIntList(const std::optional<QList<int>>& values);  // 0 when none
size_t _hashBoolList(const std::optional<QList<bool>>& values);
// Only the first two finite positive values count; one value v counts as (v, v).
size_t _hashLineDash(const std::optional<QList<double>>& dash);
// The identity of a layer's data: its object, type, feature count, and the identity and
// length of its coordinates, ring counts, hole flags and boxes, and its number of levels.
size_t _hashLayerDataIdentity(const LayerData* data);

// What a layer buffer was filled from. Identities stand for content: replacing the data or
// one of its arrays is a change even with equal content.
struct GpuRenderLayerSignature {
  size_t dataHash = 0;
  QString geometryType;
  int featureCount = 0;
  quint32 color = 0;  // ARGB
  double opacity = 1;
  std::optional<quint32> borderColor;  // ARGB
  double lineWidth = 1;
  size_t dashHash = 0;
  bool boundaryOnly = false;
  size_t filterHash = 0;
  size_t featureColorHash = 0;
  size_t hiddenHash = 0;

  bool operator==(const GpuRenderLayerSignature& o) const;
};
size_t qHash(const GpuRenderLayerSignature& s, size_t seed = 0);

GpuRenderLayerSignature _gpuLayerSignature(const MapLayer& layer, const QSet<int>& hidden);

// A fed buffer: its signature, and shared references to the data it was filled from. Holding
// them keeps the identities in the signature from being reused by new allocations, and makes
// any write into those arrays copy them first, so such a write shows as a new identity.
struct GpuFedLayer {
  GpuRenderLayerSignature signature;
  std::shared_ptr<const LayerData> data;
  Float32Array xy;
  Uint32Array ringCounts;
  Uint32Array ringHoles;
  Float32Array featureBboxes;
};

// The feeding state of one map view's engine.
struct GpuRenderState {
  GpuRenderLayerRegistry registry;
  QHash<QString, GpuFedLayer> fedSignatures;
  std::unordered_map<QString, VectorTileCache> tileCaches;
  std::optional<MercatorRect> fedRect;
  double fedScale = 0;
  bool fedWhileInteracting = false;
  bool fedRectCoveredAll = false;
  PointSymbolAtlasState atlas;
};

// The view a feed is made for, and whether a gesture is under way.
struct GpuFeedView : MapViewport {
  bool interacting = false;
};

// The layer an edit session is open on, and the features its overlay draws itself.
struct GpuFeedEdit {
  const MapLayer* layer = nullptr;
  QSet<int> covered;
};

// The viewport rectangle enlarged by `margin` about its centre (±1e9 for an empty viewport,
// a scale or margin that is not positive).
MercatorRect _viewRectMerc(const GpuFeedView& view, double margin);
// True when a vector layer is visible, none of the visible ones is a point layer and the
// bounds of each lie inside `rect`, edges included.
bool _viewCoversAllVectorLayers(const QList<std::shared_ptr<MapLayer>>& layers,
                                const MercatorRect& rect);
// The features of the view's tiles for a large layer; none when the layer is hidden, is being
// edited or has fewer than 50,000 features.
std::optional<VectorTileFeatureSelection> _vectorTileFeatureSubset(GpuRenderState& state,
                                                                   const MapLayer& layer,
                                                                   const MercatorRect& rect,
                                                                   const QSet<int>& hidden,
                                                                   bool edited);

// Brings the engine's geometry up to date for the view. `layers` is the map's vector layer
// list, top first. `viewChanged` refills every visible layer buffer even when unchanged.
void _feedLayers(RenderEngine& engine, GpuRenderState& state,
                 const QList<std::shared_ptr<MapLayer>>& layers, const GpuFeedView& view,
                 const GpuFeedEdit& edit, bool viewChanged);

}  // namespace terrakit
