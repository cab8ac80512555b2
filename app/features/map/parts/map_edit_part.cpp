#include "features/map/parts/map_edit_part.h"

#include "features/editing/edit_session.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"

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
