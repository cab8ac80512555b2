#pragma once
// An open edit session on one vector layer. The editor fills in its working list, mode and
// selection; the map core needs only to know that one is open, on which layer, and how many
// features it is working on.
#include <QString>

#include <memory>

namespace terrakit {

class MapLayer;

struct EditSession {
  EditSession() = default;
  explicit EditSession(std::shared_ptr<MapLayer> editedLayer) : layer(std::move(editedLayer)) {}

  std::shared_ptr<MapLayer> layer;
  // The layer's geometry type text when the session opened ("Polygon", "LineString", ...).
  QString baseGeometryType;
  // Length of the working list: the features being edited (the editor keeps it current).
  int workingFeatureCount = 0;
};

// The word for the session's features: "点", "线", "面" or "要素".
inline QString editFeatureUnit(const EditSession& session) {
  const QString type = session.baseGeometryType.toLower();
  if (type.contains(QLatin1String("polygon"))) return QStringLiteral("面");
  if (type.contains(QLatin1String("line"))) return QStringLiteral("线");
  if (type.contains(QLatin1String("point"))) return QStringLiteral("点");
  return QStringLiteral("要素");
}

}  // namespace terrakit
