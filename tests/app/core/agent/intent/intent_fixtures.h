/*
 * Builds map snapshots for tests and turns parsed intents into short strings, so an expected
 * result can be written as one literal and a failed comparison reads plainly. An intent's text
 * joins its kind, its target and its confidence; the target part calls itself again for a batch's
 * selector.
 */
#pragma once
// Small maps and readable forms of intents and targets for the command-reader tests.
#include "core/agent/intent/agent_intent.h"
#include "core/agent/map_snapshot.h"

#include <QStringList>

namespace terrakit::test {

// One vector layer per name, ids L1, L2, … in the given order (first = top).
inline MapSnapshot mapWithLayers(const QStringList& names) {
  MapSnapshot map;
  for (int i = 0; i < names.size(); ++i) {
    LayerSummary layer;
    // Ids count from 1, so the n-th name gets the id "Ln". Only id and name are set here; a test
    // that needs an active layer, base maps or metadata adds them to the returned map.
    layer.id = QStringLiteral("L%1").arg(i + 1);
    layer.name = names[i];
    map.layers.append(layer);
  }
  return map;
}

inline QString kindName(AgentIntentKind kind) {
  // Indexed by the kind's integer value, so the order must follow the enum: value 3 reads
  // "hideLayer". A new kind needs its name at the matching place.
  static const char* const names[] = {"scanFiles",       "setActiveLayer", "showOnlyLayer",
                                      "hideLayer",       "showLayer",      "setLayersVisibility",
                                      "hideOtherLayers", "removeLayer",    "zoomToLayer",
                                      "countLayers",     "countFeatures",  "toggleBasemap"};
  return QString::fromLatin1(names[int(kind)]);
}

// "name:道路", "ordinal:2", "active", "basemap:影像:on", "batch:off:range:1+3", "notType:.tif", …
inline QString describeTarget(const AgentTargetRef* target) {
  // Tested first because a cast of null also yields null, and a missing target would end as "?".
  if (!target) return QStringLiteral("none");
  if (dynamic_cast<const ActiveLayerTargetRef*>(target)) return QStringLiteral("active");
  if (auto t = dynamic_cast<const LayerNameTargetRef*>(target)) return "name:" + t->name;
  if (auto t = dynamic_cast<const LayerOrdinalTargetRef*>(target))
    return QStringLiteral("ordinal:%1").arg(t->ordinal);
  if (auto t = dynamic_cast<const BaseMapTargetRef*>(target))
    return "basemap:" + t->name + (t->visible ? ":on" : ":off");
  if (auto t = dynamic_cast<const FileTypeTargetRef*>(target)) return "fileType:" + t->extension;
  // A batch with visible true and no selector gives "batch:on:none".
  if (auto t = dynamic_cast<const SetLayersVisibilityTargetRef*>(target))
    return QStringLiteral("batch:") + (t->visible ? "on:" : "off:") +
           describeTarget(t->selector.get());
  if (auto t = dynamic_cast<const LayerRangeTargetRef*>(target))
    return QStringLiteral("range:%1+%2").arg(t->start).arg(t->count);
  if (auto t = dynamic_cast<const LayerNotFileTypeTargetRef*>(target))
    return "notType:" + t->extension;
  if (auto t = dynamic_cast<const LayerNotCategoryTargetRef*>(target))
    return "notCategory:" + t->category;
  return QStringLiteral("?");
}

// "hideLayer name:道路 0.9"; "none" for no intent.
inline QString describeIntent(const std::optional<ParsedAgentIntent>& intent) {
  if (!intent) return QStringLiteral("none");
  // QString::number keeps six significant digits by default, so 0.9 prints as "0.9".
  return kindName(intent->kind) + u' ' + describeTarget(intent->target.get()) + u' ' +
         QString::number(intent->confidence);
}

}  // namespace terrakit::test
