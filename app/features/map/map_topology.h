#pragma once
// What the map's own code and the editing tools need of the topology check: whether a check or
// a repair is running (editing waits for it), and its result lists going when the layers they
// were found on are no longer the ones selected. The map's topology part answers it.
namespace terrakit {

class MapTopology {
public:
  virtual ~MapTopology() = default;

  // A topology command runs; no edit may start meanwhile.
  virtual bool topologyBusy() const = 0;
  // Empties the gap, overlap, spike and kink lists and their markers.
  virtual void _emptyTopologyLists() = 0;
};

}  // namespace terrakit
