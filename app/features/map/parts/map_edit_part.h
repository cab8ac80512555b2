#pragma once
// Feature editing: the open edit session and the edit actions the map core calls.
#include <QFuture>

#include <memory>

namespace terrakit {

class MapViewState;
class MapLayer;
struct EditSession;
enum class EditMode;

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
  // Opens an edit session on the layer (refused while one is open or being prepared).
  QFuture<void> _enterEdit(const std::shared_ptr<MapLayer>& layer);
  // Switches the open session's tool; nothing without a session.
  void _setEditMode(EditMode mode);

  std::shared_ptr<EditSession> _editSession;
  bool _editPreparing = false;

private:
  MapViewState& _map;
  int _enterGeneration = 0;
};

}  // namespace terrakit
