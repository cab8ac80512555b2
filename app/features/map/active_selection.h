#pragma once
// The active item of the layer panel: a layer-list entry, an online terrain source or a base
// map of the base-map list.
#include <QString>

#include <QHashFunctions>

namespace terrakit {

enum class ActiveSelectionGroup { layer, onlineTerrain, onlineSatellite };

QString activeSelectionGroupName(ActiveSelectionGroup group);

struct ActiveSelection {
  ActiveSelectionGroup group = ActiveSelectionGroup::layer;
  // layer: the entry's id; onlineTerrain: the terrain source's id; onlineSatellite: the base
  // map's id (BaseMapSource::id).
  QString id;

  bool operator==(const ActiveSelection&) const = default;
  // "ActiveSelection(<group>, <id>)"
  QString toString() const;
};

inline size_t qHash(const ActiveSelection& s, size_t seed = 0) {
  return qHashMulti(seed, int(s.group), s.id);
}

}  // namespace terrakit
