/*
 * Decides which layer actions the toolbar offers, and whether the terrain panel shows, from the
 * selected layer type, the form of the selection and the view mode. ToolbarResolver::resolve()
 * hands over to one rule set for 3D and one for the other mode; both build their answer from fixed
 * id lists, the tier table for a single vector layer and the batch sets for several layers.
 * Nothing here depends on changing state, so equal inputs give equal answers. The order of ids in
 * a list is the order of the actions in the answer.
 */
#include "features/map/toolbar_resolver.h"

#include <QStringList>

#include <array>

namespace terrakit {

namespace {

using I = LayerActionId;
using T = ToolbarLayerType;

// Every listed action goes in enabled; an action that does not apply is left out by the caller's
// list rather than added as disabled.
ToolbarSpec specOf(bool terrain, const QList<LayerActionId>& ids) {
  ToolbarSpec answer;
  answer.showTerrainPanel = terrain;
  answer.actions.reserve(ids.size());
  for (LayerActionId id : ids) answer.actions.append({id, true});
  return answer;
}

// Ids come in table order. Without a tier the whole table is taken; with ActionTier::a only its
// first six rows pass.
QList<LayerActionId> vectorTierKeys(std::optional<ActionTier> only = std::nullopt) {
  QList<LayerActionId> ids;
  for (const auto& [id, tier] : ToolbarResolver::tierTable()) {
    if (!only || tier == *only) ids.append(id);
  }
  return ids;
}

// The form is settled first, and only a single selection reaches the choice by type below. A mixed
// selection ignores `type` and looks at `mixedTypes` alone.
ToolbarSpec resolve2D(std::optional<ToolbarLayerType> type, SelectionForm form,
                      const QList<ToolbarLayerType>& mixedTypes) {
  switch (form) {
    case SelectionForm::none:
      return ToolbarSpec::empty();
    case SelectionForm::single:
      break;
    case SelectionForm::multiSame:
      // Layers of one kind can't be judged without knowing the kind, so a missing type offers
      // nothing.
      if (!type) return ToolbarSpec::empty();
      return specOf(false, *type == T::vector ? ToolbarResolver::vectorBatchSet()
                                              : ToolbarResolver::commonBatchSet());
    case SelectionForm::multiMixed:
      return specOf(false, ToolbarResolver::batchIntersection(mixedTypes));
  }
  if (!type) return ToolbarSpec::empty();
  switch (*type) {
    case T::vector:
      return specOf(false, vectorTierKeys());
    case T::rasterImagery:
    // Imagery and elevation share one list here; resolve3D() treats them differently.
    case T::rasterElevation:
      return specOf(false, {I::opacity, I::locate, I::rename, I::info, I::rasterEnhance,
                            I::rebuildOverviews, I::hillshade, I::slope, I::aspect,
                            I::elevationColoring, I::generateContour, I::remove});
    case T::tile:
      return specOf(false, {I::opacity, I::locate, I::info, I::sendToBack, I::rename, I::remove});
    case T::onlineSatellite:
      return specOf(false, {I::visibility, I::locate, I::info, I::sendToBack});
    case T::onlineTerrain:
      return specOf(false, {I::visibility, I::locate, I::generateContour, I::enterTerrain3D});
  }
  // Reached only by a value outside the enumerators. As the switch has no default, a compiler can
  // warn when a new type is left unhandled.
  return ToolbarSpec::empty();
}

// Any form but a single selection, including none, leaves just the terrain panel. A single
// selection without a type gives the empty answer, without the panel.
ToolbarSpec resolve3D(std::optional<ToolbarLayerType> type, SelectionForm form) {
  if (form != SelectionForm::single) return ToolbarSpec::terrainOnly();
  if (!type) return ToolbarSpec::empty();
  switch (*type) {
    case T::vector:
      // Only tier a remains for vector layers in 3D; the detection, repair and editing actions of
      // the other tiers drop out.
      return specOf(false, vectorTierKeys(ActionTier::a));
    case T::rasterImagery:
      return specOf(false, {I::opacity, I::locate, I::rename, I::info, I::remove});
    case T::rasterElevation:
      // The one case that combines the terrain panel with layer actions.
      return specOf(true, {I::locate, I::rename, I::remove});
    case T::tile:
      return specOf(false, {I::opacity, I::locate, I::info, I::rename, I::remove});
    case T::onlineSatellite:
      return specOf(false, {I::visibility, I::locate});
    case T::onlineTerrain:
      return ToolbarSpec::terrainOnly();
  }
  return ToolbarSpec::empty();
}

}  // namespace

QString layerActionName(LayerActionId id) {
  // Indexed by the enumerator's value, so the names must stay in the order of LayerActionId: value
  // 0 reads "locate", value 2 "opacity". A surplus name does not compile, but a missing one does
  // and leaves a null pointer at the end, which reads as an empty string.
  static const std::array<const char*, kLayerActionCount> names = {"locate",
                                                                   "attributeTable",
                                                                   "opacity",
                                                                   "styleColor",
                                                                   "border",
                                                                   "label",
                                                                   "classify",
                                                                   "clearClassify",
                                                                   "filter",
                                                                   "clearFilter",
                                                                   "fieldCalculator",
                                                                   "fieldManager",
                                                                   "dissolve",
                                                                   "extractOutline",
                                                                   "simplifyVertices",
                                                                   "makeValid",
                                                                   "export",
                                                                   "rename",
                                                                   "duplicate",
                                                                   "ai",
                                                                   "remove",
                                                                   "edit",
                                                                   "draw",
                                                                   "gapDetect",
                                                                   "gapRepair",
                                                                   "overlapDetect",
                                                                   "overlapRepair",
                                                                   "spikeDetect",
                                                                   "spikeRepair",
                                                                   "kinkDetect",
                                                                   "kinkRepair",
                                                                   "info",
                                                                   "sendToBack",
                                                                   "rasterEnhance",
                                                                   "rebuildOverviews",
                                                                   "hillshade",
                                                                   "slope",
                                                                   "aspect",
                                                                   "elevationColoring",
                                                                   "generateContour",
                                                                   "visibility",
                                                                   "enterTerrain3D"};
  const int i = int(id);
  // A value cast from outside the enumeration gives an empty string instead of reading past the
  // array.
  return i >= 0 && i < kLayerActionCount ? QString::fromLatin1(names[size_t(i)]) : QString();
}

QString actionTierName(ActionTier tier) {
  switch (tier) {
    case ActionTier::a:
      return QStringLiteral("a");
    case ActionTier::b:
      return QStringLiteral("b");
    case ActionTier::c:
      return QStringLiteral("c");
  }
  return {};
}

QString ToolbarActionEntry::toString() const {
  return QStringLiteral("ToolbarActionEntry(id: ") + layerActionName(id) +
         QStringLiteral(", enabled: ") +
         (enabled ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(")");
}

const ToolbarSpec& ToolbarSpec::empty() {
  // Built once on first use and kept until the program ends, so the returned reference stays valid
  // for callers.
  static const ToolbarSpec answer;
  return answer;
}

const ToolbarSpec& ToolbarSpec::terrainOnly() {
  static const ToolbarSpec answer{true, {}};
  return answer;
}

// Disabled entries are included too; a caller that needs only usable actions must look at
// `enabled` itself.
QList<LayerActionId> ToolbarSpec::actionIds() const {
  QList<LayerActionId> ids;
  ids.reserve(actions.size());
  for (const ToolbarActionEntry& e : actions) ids.append(e.id);
  return ids;
}

// Disabled actions carry "(off)". A single online satellite layer in 3D reads
// "ToolbarSpec(showTerrainPanel: false, actions: [visibility, locate])".
QString ToolbarSpec::toString() const {
  QStringList names;
  for (const ToolbarActionEntry& e : actions) {
    names.append(e.enabled ? layerActionName(e.id)
                           : layerActionName(e.id) + QStringLiteral("(off)"));
  }
  return QStringLiteral("ToolbarSpec(showTerrainPanel: ") +
         (showTerrainPanel ? QStringLiteral("true") : QStringLiteral("false")) +
         QStringLiteral(", actions: [") + names.join(QStringLiteral(", ")) + QStringLiteral("])");
}

// Covers the panel flag and the entries in their order, so the same actions in another order
// normally hash differently. Specs that compare equal must hash equal, so a field that equality
// ignores must not be added here.
size_t qHash(const ToolbarSpec& answer, size_t seed) {
  return qHashMulti(seed, answer.showTerrainPanel,
                    qHashRange(answer.actions.begin(), answer.actions.end()));
}

ToolbarSpec ToolbarResolver::resolve(std::optional<ToolbarLayerType> type, SelectionForm form,
                                     const QList<ToolbarLayerType>& mixedTypes, ViewMode mode) {
  // `mixedTypes` has no effect in 3D, where every multiple selection gets the same answer.
  return mode == ViewMode::d3 ? resolve3D(type, form) : resolve2D(type, form, mixedTypes);
}

// Keeps what all given types allow, in the order of the first type's set. Vector and tile start
// with seven ids, lose styleColor, border and dissolve, and end with the four common ones; vector
// alone keeps all seven. Without types the common set is the answer.
QList<LayerActionId> ToolbarResolver::batchIntersection(const QList<ToolbarLayerType>& types) {
  if (types.isEmpty()) return commonBatchSet();
  const auto setOf = [](ToolbarLayerType t) -> const QList<LayerActionId>& {
    return t == T::vector ? vectorBatchSet() : commonBatchSet();
  };
  // A copy, because the sets are shared constants and the loop removes ids from it.
  QList<LayerActionId> result = setOf(types.first());
  for (qsizetype i = 1; i < types.size(); ++i) {
    const QList<LayerActionId>& next = setOf(types[i]);
    result.removeIf([&](LayerActionId id) { return !next.contains(id); });
  }
  return result;
}

const QList<LayerActionId>& ToolbarResolver::vectorBatchSet() {
  // Contains the whole common set, so an intersection can't fall below those four. Keep it that
  // way when changing either list.
  static const QList<LayerActionId> ids = {I::visibility, I::opacity, I::locate,  I::remove,
                                           I::styleColor, I::border,  I::dissolve};
  return ids;
}

const QList<LayerActionId>& ToolbarResolver::commonBatchSet() {
  static const QList<LayerActionId> ids = {I::visibility, I::opacity, I::locate, I::remove};
  return ids;
}

const QList<QPair<LayerActionId, ActionTier>>& ToolbarResolver::tierTable() {
  using A = ActionTier;
  // The row order is the toolbar order of a single vector layer in 2D. Each id belongs here once:
  // a second row would show the action twice, while tierOf() would answer with the first row's
  // tier.
  static const QList<QPair<LayerActionId, ActionTier>> table = {
      {I::attributeTable, A::a},
      {I::rename, A::a},
      {I::remove, A::a},
      {I::opacity, A::a},
      {I::styleColor, A::a},
      {I::locate, A::a},
      {I::gapDetect, A::b},
      {I::gapRepair, A::b},
      {I::overlapDetect, A::b},
      {I::overlapRepair, A::b},
      {I::spikeDetect, A::b},
      {I::spikeRepair, A::b},
      {I::kinkDetect, A::b},
      {I::kinkRepair, A::b},
      {I::label, A::b},
      {I::classify, A::b},
      {I::clearClassify, A::b},
      {I::edit, A::c},
      {I::draw, A::c},
      {I::exportLayer, A::c},
      {I::duplicate, A::c},
      {I::ai, A::c},
      {I::filter, A::c},
      {I::clearFilter, A::c},
      {I::fieldCalculator, A::c},
      {I::fieldManager, A::c},
      {I::dissolve, A::c},
      {I::extractOutline, A::c},
      {I::simplifyVertices, A::c},
      {I::makeValid, A::c},
  };
  return table;
}

// Actions outside the table, such as visibility, border or hillshade, have no tier and give
// nullopt.
std::optional<ActionTier> ToolbarResolver::tierOf(LayerActionId id) {
  for (const auto& [action, tier] : tierTable()) {
    if (action == id) return tier;
  }
  return std::nullopt;
}

}  // namespace terrakit
