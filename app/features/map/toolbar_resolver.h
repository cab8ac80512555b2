#pragma once
// The layer actions of the toolbars, their tiers, and the resolver: a pure function from a
// classified selection and the view mode to the actions that apply and whether the 3D
// terrain panel belongs in the toolbar. Nothing here draws or runs anything.
#include "features/map/toolbar_selection_state.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace terrakit {

// The order is what the rules compare: every id from `sendToBack` on is a display action of
// rasters, tiles and online sources.
enum class LayerActionId {
  locate,
  attributeTable,
  opacity,
  styleColor,
  border,
  label,
  classify,
  clearClassify,
  filter,
  clearFilter,
  fieldCalculator,
  fieldManager,
  dissolve,
  extractOutline,
  simplifyVertices,
  makeValid,
  exportLayer,  // "export"
  rename,
  duplicate,
  ai,
  remove,
  edit,
  draw,
  gapDetect,
  gapRepair,
  overlapDetect,
  overlapRepair,
  spikeDetect,
  spikeRepair,
  kinkDetect,
  kinkRepair,
  info,
  // The display actions of rasters, tiles and online sources.
  sendToBack,
  rasterEnhance,
  rebuildOverviews,
  hillshade,
  slope,
  aspect,
  elevationColoring,
  generateContour,
  visibility,
  enterTerrain3D,
};

inline constexpr int kLayerActionCount = 42;

enum class ActionTier { a, b, c };

// The id's own name ("locate", "export", "visibility", …).
QString layerActionName(LayerActionId id);
QString actionTierName(ActionTier tier);

// One resolved action.
struct ToolbarActionEntry {
  LayerActionId id = LayerActionId::locate;
  bool enabled = true;

  bool operator==(const ToolbarActionEntry&) const = default;
  // "ToolbarActionEntry(id: locate, enabled: true)"
  QString toString() const;
};

inline size_t qHash(const ToolbarActionEntry& e, size_t seed = 0) {
  return qHashMulti(seed, int(e.id), e.enabled);
}

// The resolver's answer.
struct ToolbarSpec {
  // True asks the 3D toolbar to show its terrain controls beside (or instead of) the actions.
  bool showTerrainPanel = false;
  QList<ToolbarActionEntry> actions;

  // The two empty answers: no terrain panel and no actions; terrain panel and no actions.
  static const ToolbarSpec& empty();
  static const ToolbarSpec& terrainOnly();

  bool isEmpty() const { return !showTerrainPanel && actions.isEmpty(); }
  QList<LayerActionId> actionIds() const;

  bool operator==(const ToolbarSpec&) const = default;
  // "ToolbarSpec(showTerrainPanel: false, actions: [locate, remove])"
  QString toString() const;
};

size_t qHash(const ToolbarSpec& value, size_t seed = 0);

class ToolbarResolver {
public:
  // `mixedTypes` in order of first appearance; consulted for `multiMixed` only.
  static ToolbarSpec resolve(std::optional<ToolbarLayerType> type, SelectionForm form,
                             const QList<ToolbarLayerType>& mixedTypes, ViewMode mode);
  // The actions that every type of `types` offers in a batch, in the order of the first
  // type's set; the common batch set for no types.
  static QList<LayerActionId> batchIntersection(const QList<ToolbarLayerType>& types);

  // visibility, opacity, locate, remove, styleColor, border, dissolve.
  static const QList<LayerActionId>& vectorBatchSet();
  // visibility, opacity, locate, remove.
  static const QList<LayerActionId>& commonBatchSet();

  // The 30 entries of the tier table in order; `border` and the non-vector actions have none.
  static const QList<QPair<LayerActionId, ActionTier>>& tierTable();
  static std::optional<ActionTier> tierOf(LayerActionId id);
};

}  // namespace terrakit
