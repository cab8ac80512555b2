#pragma once
// The features selected on the map (one layer at a time) and the assistant's highlight. The
// hub owns one; callers change it inside the hub's setState(), which repaints.
//
// The selection is a layer, its ids in the order they were picked (never twice the same) and
// the one feature the attribute panel shows, which is one of the ids or none. A layer may stay
// with no ids (the last one was toggled off, an edit session began). The highlight is a layer
// and the indices the assistant named; it lives beside the selection and neither changes the
// other.
#include <QList>
#include <QObject>

#include <memory>
#include <optional>

namespace terrakit {

class MapLayer;

class FeatureSelection : public QObject {
  Q_OBJECT
public:
  FeatureSelection() = default;

  const std::shared_ptr<MapLayer>& layer() const { return _layer; }
  // The feature the attribute panel shows.
  std::optional<int> index() const { return _index; }
  const QList<int>& ids() const { return _ids; }
  // The ids when the selection is on `layer`, else none.
  const QList<int>& idsOn(const MapLayer& layer) const;

  const std::shared_ptr<MapLayer>& highlightLayer() const { return _highlightLayer; }
  const QList<int>& highlightIndices() const { return _highlightIndices; }

  // A click or a row without Shift: this feature alone, shown.
  void selectFeature(std::shared_ptr<MapLayer> layer, int index);
  // A click or a row with Shift: on the selected layer the id leaves the selection when it is
  // in it (the shown feature moves to the last id left, none when none is left) and else
  // joins it and is shown; on another layer it is a selectFeature().
  void toggleFeature(std::shared_ptr<MapLayer> layer, int index);
  // These ids of `layer` become the selection, repeats dropped (the first one stays). The shown
  // feature is `shown` when it is one of them, else the last id; none without ids.
  void selectFeatures(std::shared_ptr<MapLayer> layer, const QList<int>& ids,
                      std::optional<int> shown = std::nullopt);
  // No layer, no ids, nothing shown.
  void clear();
  // The ids and the shown feature go, the layer stays.
  void clearFeatures();
  // The attribute panel closed: the layer and the shown feature go; the ids stay as they are.
  void clearShownFeature();
  // clear() when the selection is on `layer`.
  void clearOn(const MapLayer& layer);

  void setHighlight(std::shared_ptr<MapLayer> layer, const QList<int>& indices);

  // The selection and the highlight both cleared.
  void clearAll();
  // The layer leaves the map or its features are replaced: the selection and the highlight on
  // it are cleared.
  void forgetLayer(const MapLayer& layer);

signals:
  // The selection or the highlight is different from what it was.
  void changed();

private:
  // Each returns whether anything differs from before; the operations emit changed() once.
  bool assign(std::shared_ptr<MapLayer> layer, std::optional<int> index, QList<int> ids);
  bool assignHighlight(std::shared_ptr<MapLayer> layer, QList<int> indices);
  void emitIf(bool changedNow);

  std::shared_ptr<MapLayer> _layer;
  std::optional<int> _index;
  QList<int> _ids;  // insertion order, no repeats
  std::shared_ptr<MapLayer> _highlightLayer;
  QList<int> _highlightIndices;
};

}  // namespace terrakit
