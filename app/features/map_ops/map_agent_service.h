#pragma once
// The process-wide way to the current map: drag-and-drop, start-up files and the assistant
// reach the map view through it. The map view registers itself when it starts and leaves
// only when it is still the registered one. The assistant's core reaches the same map's
// bridge through AgentMapProvider, which this service feeds.
#include <QFuture>
#include <QPointer>
#include <QString>

namespace terrakit {

class MapViewState;

class MapAgentService {
public:
  static MapAgentService& instance();

  // The current map, or null.
  MapViewState* map() const;
  // Registers the map and hands its assistant bridge to the assistant's map provider.
  void setMap(MapViewState* map);
  // Clears the map only when it is `map` (a newer map view keeps its place).
  void clearMap(MapViewState* map);

  // Opens a data set on the current map: false when there is no map or the path is neither
  // an existing file nor an existing folder; otherwise clears the map's error text and answers
  // the map's path loader.
  QFuture<bool> openFile(const QString& path);

private:
  MapAgentService() = default;
  static void publishBridge();
  QPointer<MapViewState> _map;
};

}  // namespace terrakit
