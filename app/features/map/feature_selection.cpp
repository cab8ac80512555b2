/*
 * Keeps the selection and the highlight as two separate states and emits changed() at most once
 * per operation. The operations work out the complete new state and pass it to assign() or
 * assignHighlight(), which store it only when it differs, and emitIf() then signals. Layers are
 * compared by pointer, not by content.
 */
#include "features/map/feature_selection.h"

#include <QSet>

namespace terrakit {

const QList<int>& FeatureSelection::idsOn(const MapLayer& layer) const {
  // Static because the method returns a reference, which must outlive the call.
  static const QList<int> none;
  return _layer.get() == &layer ? _ids : none;
}

void FeatureSelection::selectFeature(std::shared_ptr<MapLayer> layer, int index) {
  emitIf(assign(std::move(layer), index, {index}));
}

void FeatureSelection::toggleFeature(std::shared_ptr<MapLayer> layer, int index) {
  if (!layer || layer != _layer) {
    selectFeature(std::move(layer), index);
    return;
  }
  QList<int> ids = _ids;
  std::optional<int> shown = _index;
  // With ids 3, 5, 8 and 8 shown, toggling 8 leaves 3, 5 and shows 5; toggling 3 instead leaves 5,
  // 8 and keeps 8 shown.
  if (ids.removeOne(index)) {
    if (ids.isEmpty()) {
      shown.reset();
    } else if (shown == index) {
      shown = ids.last();
    }
  } else {
    ids << index;
    shown = index;
  }
  emitIf(assign(std::move(layer), shown, std::move(ids)));
}

void FeatureSelection::selectFeatures(std::shared_ptr<MapLayer> layer, const QList<int>& ids,
                                      std::optional<int> shown) {
  QList<int> unique;
  QSet<int> seen;
  for (int id : ids) {
    if (!seen.contains(id)) {
      seen.insert(id);
      unique << id;
    }
  }
  if (unique.isEmpty()) {
    shown.reset();
  } else if (!shown || !seen.contains(*shown)) {
    shown = unique.last();
  }
  emitIf(assign(std::move(layer), shown, std::move(unique)));
}

void FeatureSelection::clear() { emitIf(assign(nullptr, std::nullopt, {})); }

void FeatureSelection::clearFeatures() { emitIf(assign(_layer, std::nullopt, {})); }

// With the layer gone, idsOn() answers none for every layer although ids() still holds them, and
// the next toggleFeature() starts a new selection.
void FeatureSelection::clearShownFeature() { emitIf(assign(nullptr, std::nullopt, _ids)); }

void FeatureSelection::clearOn(const MapLayer& layer) {
  if (_layer.get() == &layer) clear();
}

void FeatureSelection::setHighlight(std::shared_ptr<MapLayer> layer, const QList<int>& indices) {
  emitIf(assignHighlight(std::move(layer), indices));
}

void FeatureSelection::clearAll() {
  // Both resets run before the two results are combined; written inside the || expression, a
  // changed selection would skip the highlight reset.
  const bool selection = assign(nullptr, std::nullopt, {});
  const bool highlight = assignHighlight(nullptr, {});
  emitIf(selection || highlight);
}

void FeatureSelection::forgetLayer(const MapLayer& layer) {
  const bool selection = _layer.get() == &layer && assign(nullptr, std::nullopt, {});
  const bool highlight = _highlightLayer.get() == &layer && assignHighlight(nullptr, {});
  emitIf(selection || highlight);
}

bool FeatureSelection::assign(std::shared_ptr<MapLayer> layer, std::optional<int> index,
                              QList<int> ids) {
  if (layer == _layer && index == _index && ids == _ids) return false;
  _layer = std::move(layer);
  _index = index;
  _ids = std::move(ids);
  return true;
}

bool FeatureSelection::assignHighlight(std::shared_ptr<MapLayer> layer, QList<int> indices) {
  if (layer == _highlightLayer && indices == _highlightIndices) return false;
  _highlightLayer = std::move(layer);
  _highlightIndices = std::move(indices);
  return true;
}

void FeatureSelection::emitIf(bool changedNow) {
  if (changedNow) emit changed();
}

}  // namespace terrakit
