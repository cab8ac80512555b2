#pragma once
// Feature editing: the open edit session and the edit actions the map core calls.
#include <memory>

namespace terrakit {

class MapViewState;
struct EditSession;

class MapEditPart {
public:
  explicit MapEditPart(MapViewState& map);
  ~MapEditPart();
  MapEditPart(const MapEditPart&) = delete;
  MapEditPart& operator=(const MapEditPart&) = delete;

  bool hasSession() const { return _editSession != nullptr; }
  // Delete key: false without a session; otherwise true after deleting the selection or
  // explaining that nothing is selected.
  bool _deleteSelectedEditTarget();

  std::shared_ptr<EditSession> _editSession;
  bool _editPreparing = false;

private:
  MapViewState& _map;
};

}  // namespace terrakit
