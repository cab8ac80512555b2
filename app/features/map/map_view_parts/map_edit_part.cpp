#include "features/map/map_view_parts/map_edit_part.h"

#include "features/map/edit/edit_session.h"
#include "features/map/map_view_parts/map_panels_part.h"
#include "features/map/map_view_state.h"

namespace terrakit {

MapEditPart::MapEditPart(MapViewState& map) : _map(map) {}

MapEditPart::~MapEditPart() = default;

bool MapEditPart::_deleteSelectedEditTarget() {
  if (!_editSession) return false;
  // The session's selection arrives with the editor; nothing can be selected yet.
  _map.panels()._toast(QStringLiteral("请先选中要删除的要素或顶点"));
  return true;
}

}  // namespace terrakit
