#pragma once
// The layer panel's group "在线地形": its header with the add button and one row per online
// terrain service (icon, name, status, kind, edit and delete buttons, the visibility switch).
// It rebuilds itself when what it shows changes.
#include <QString>
#include <QWidget>

namespace terrakit {

class MapViewState;
struct OnlineTerrainSource;

class OnlineTerrainGroup : public QWidget {
  Q_OBJECT
public:
  static constexpr QRgb kOnColor = 0xFF10B981;
  static constexpr QRgb kOffColor = 0xFF98A2B3;
  static constexpr QRgb kFailedColor = 0xFFE05243;

  explicit OnlineTerrainGroup(MapViewState& map, QWidget* parent = nullptr);

  // Applies the state now (otherwise after each state change).
  void refresh();
  // The status text of a service's row.
  static QString _statusText(const MapViewState& map, const OnlineTerrainSource& source);
  // The height of the list: clamp(54 × services + 4, 56, 136).
  static int listHeight(int services);

private:
  QWidget* _buildOnlineTerrainPanelItem(const OnlineTerrainSource& source, QWidget* parent);

  MapViewState& _map;
  QWidget* _list = nullptr;
  QString _signature;
};

// The group as the layer panel places it.
QWidget* _buildOnlineTerrainGroup(MapViewState& map, QWidget* parent);

}  // namespace terrakit
