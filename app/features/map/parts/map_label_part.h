#pragma once
// The map view's side of feature labels: switching labels on and off for a vector layer,
// preparing the anchors and texts placement needs (anchors and source columns on workers),
// deciding when a new placement pass runs and holding the placed labels the map paints.
#include <QFuture>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/json.h"
#include "features/labels/label_selector.h"
#include "features/layers/label_style.h"

namespace terrakit {

class MapViewState;
class MapLayer;
class LayerData;
class LabelPainter;
struct EditSession;

class MapLabelPart {
public:
  explicit MapLabelPart(MapViewState& map);
  MapLabelPart(const MapLabelPart&) = delete;
  MapLabelPart& operator=(const MapLabelPart&) = delete;

  // Labels the vector layer `id` from `tmpl` in the preset `styleId`. Per-line maps (keys
  // "color" ARGB number, "size" number, "bold" bool, each optional) win over per-line colours;
  // an empty list counts as none. False for an unknown id or an entry that is not a vector
  // layer; true once the labels are applied.
  QFuture<bool> setLayerLabel(const QString& id, const QString& tmpl, const QString& styleId,
                              std::optional<QList<LabelColor>> lineColors = std::nullopt,
                              std::optional<QList<Json>> lineMaps = std::nullopt);
  // Switches the labels of vector layer `id` off (anchors and texts stay for a later switch
  // on); false for an unknown or non-vector id.
  bool clearLayerLabel(const QString& id);
  // Stores `config` on the layer (its typed escapes resolved) or removes the layer's
  // configuration; completes once anchors and texts are ready and a pass ran.
  QFuture<void> _applyLabelConfig(const std::shared_ptr<MapLayer>& layer,
                                  std::optional<LabelConfig> config);
  // The label settings dialog for `layer` over the map, as the layer's menus and toolbar open
  // it; its answer is applied, or the labels removed. Completes when the dialog closed and any
  // answer was applied.
  QFuture<void> _showLabelConfigDialog(const std::shared_ptr<MapLayer>& layer);
  // Renders the layer's label texts: from the attributes in memory, or from the template's
  // columns read out of the source file when the attributes are not loaded.
  QFuture<void> _ensureLabelTexts(const std::shared_ptr<MapLayer>& layer);

  // One placement pass for the current view.
  void _reselectLabels();
  // Runs a pass when the view changed enough since the last one (the render loop asks at the
  // start of every repaint request); empties the labels when no layer is labelled any more.
  void _maybeReselectLabels();
  // Runs a pass when any vector layer of the list has labels switched on, visible or not.
  void _reselectIfLabeled();
  // Visible vector layers with labels switched on, top layer first.
  QList<std::shared_ptr<MapLayer>> _labelLayers() const;
  // Whether the layer lacks the anchors or texts of its current features (they were dropped
  // with data it no longer holds).
  static bool _labelDataStale(const MapLayer& layer);
  // Makes the anchors and texts again for every labelled layer that lacks them: at once for a
  // layer of up to kSyncAnchorVertices vertices whose texts are in memory, else in the
  // background with a pass when they are ready. The label configuration stays as it is. True
  // when it found any such layer: the labels placed for its old features must go.
  bool _restoreLabelData();
  static constexpr qint64 kSyncAnchorVertices = 200'000;

  // The painter for the current placed labels and view.
  LabelPainter labelPainter() const;
  bool hasPlacedLabels() const { return _placedLabels && !_placedLabels->isEmpty(); }

  int placements() const { return _placements; }

  // The anchor worker (tests substitute one that fails).
  std::function<QFuture<Float32Array>(const LayerData&)> _computeAnchors;

  LabelSelector _labelSelector;
  std::shared_ptr<const QList<PlacedLabel>> _placedLabels;
  int _labelVersion = 0;
  // The view of the last pass; scale 0 before the first one.
  MapViewport _lastLabelView{QPointF(0, 0), 0, 0, QSizeF(0, 0)};

private:
  void replacePlaced(QList<PlacedLabel> placed);
  // Anchors (when missing or of other data) and texts (when `renderTexts` or missing) for the
  // layer's current data, then a pass; `later` puts the texts' step on a later turn of the
  // event loop, never inside the pass that asked.
  QFuture<void> prepareLabelData(const std::shared_ptr<MapLayer>& layer, bool renderTexts,
                                 bool later);
  // The open edit session and its version; a pass runs again when it changes.
  std::pair<const void*, int> editKey() const;
  // The features of the edited layer that the session changed or added, as a layer of their
  // own with the edited layer's labels; made again when the session changes.
  std::shared_ptr<MapLayer> sessionLabelLayer(EditSession& session);

  MapViewState& _map;
  int _placements = 0;
  std::pair<const void*, int> _lastEditKey{nullptr, 0};
  std::shared_ptr<MapLayer> _sessionLabels;
  // Layers whose anchors and texts are being made.
  QSet<const MapLayer*> _preparing;
  std::pair<const void*, int> _sessionLabelsKey{nullptr, 0};
};

}  // namespace terrakit
