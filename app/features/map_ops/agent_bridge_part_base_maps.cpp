// The bridge's base maps: listed, shown or hidden and reordered by name.
#include "features/map_ops/agent_bridge_part.h"

#include "features/basemaps/base_map_source.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"

#include <algorithm>

namespace terrakit {

QList<BaseMapInfo> AgentBridgePart::baseMaps() {
  QList<BaseMapInfo> out;
  for (const std::shared_ptr<BaseMapSource>& source : _map.layers().baseMaps()) {
    if (source) out << BaseMapInfo{source->name, source->visible};
  }
  return out;
}

std::shared_ptr<BaseMapSource> AgentBridgePart::_baseByName(const QString& name) const {
  // A blank text names nothing: it would otherwise be contained in every name and pick
  // whichever base map comes first. For the same reason a base map without a name is never
  // found by containment.
  const QString text = name.trimmed();
  if (text.isEmpty()) return nullptr;
  for (const std::shared_ptr<BaseMapSource>& source : _map.layers().baseMaps()) {
    if (source && source->name == text) return source;
  }
  for (const std::shared_ptr<BaseMapSource>& source : _map.layers().baseMaps()) {
    if (!source || source->name.trimmed().isEmpty()) continue;
    if (source->name.contains(text) || text.contains(source->name)) return source;
  }
  return nullptr;
}

bool AgentBridgePart::setBaseMapVisible(const QString& name, bool visible) {
  const std::shared_ptr<BaseMapSource> source = _baseByName(name);
  if (!source) return false;
  _map.setState([&] { source->visible = visible; });
  _map.render()._scheduleGpu();
  return true;
}

bool AgentBridgePart::reorderBaseMap(const QString& name, int index) {
  const LayerList::BaseMaps& list = _map.layers().baseMaps();
  const auto exact = std::find_if(list.cbegin(), list.cend(), [&](const auto& source) {
    return source && source->name == name;
  });
  qsizetype from = exact != list.cend() ? exact - list.cbegin() : -1;
  if (from < 0) {
    const std::shared_ptr<BaseMapSource> found = _baseByName(name);
    if (found) from = list.indexOf(found);
  }
  if (from < 0) return false;
  _map.setState([&] { _map.layers().moveBaseMap(int(from), index); });
  _map.render()._scheduleGpu();
  return true;
}

}  // namespace terrakit
