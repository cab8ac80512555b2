#pragma once
// What the map's own code and the rooms below the edit part need of it: the open edit session.
// The edit part answers it; the hub hands it on as editSession().

namespace terrakit {

struct EditSession;

class MapEditing {
public:
  virtual ~MapEditing() = default;

  // The open edit session; null when none is open.
  virtual EditSession* openSession() const = 0;
};

}  // namespace terrakit
