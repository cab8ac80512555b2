#include "support/fake_map_bridge.h"

#include <algorithm>

namespace terrakit::test {

LayerSummary& FakeMapBridge::addLayer(const QString& id, const QString& name, const QString& kind,
                                      const QString& geometryType) {
  LayerSummary s;
  s.id = kind == QLatin1String("tile") ? name : id;
  s.name = name;
  if (kind == QLatin1String("vector")) {
    s.geometryType = geometryType;
    s.featureCount = 3;
    s.epsg = 4326;
    s.color = QStringLiteral("#3388FF");
    s.fieldNames = {QStringLiteral("name")};
    s.boundsWgs84 = BoundsWgs84{116, 39, 116.1, 39.1};
  } else if (kind == QLatin1String("raster")) {
    s.geometryType = QStringLiteral("Raster");
  } else {
    s.geometryType = QStringLiteral("Tile");
  }
  s.metadata = Json::object();
  layers.append(s);
  return layers.last();
}

LayerSummary* FakeMapBridge::layer(const QString& id) {
  for (LayerSummary& l : layers)
    if (l.id == id) return &l;
  return nullptr;
}

MapSnapshot FakeMapBridge::snapshot() {
  ++snapshotCount;
  if (_pendingViewport && viewportReadsToLand) {
    if (_readsLeft <= 0) {
      viewport = _pendingViewport;
      _pendingViewport.reset();
    } else {
      --_readsLeft;
    }
  }
  MapSnapshot s;
  s.layers = layers;
  for (LayerSummary& l : s.layers) {
    l.active = activeLayerId && l.id == *activeLayerId;
    l.selected = selectedLayerIds.contains(l.id);
  }
  s.viewport = viewport;
  s.selection = selection;
  s.baseMaps = baseMapList;
  s.backgroundColor = backgroundColor;
  s.activeLayerId = activeLayerId;
  s.selectedLayerIds = selectedLayerIds;
  s.markers = markers;
  return s;
}

bool FakeMapBridge::setActiveLayer(const QString& id) {
  if (!layer(id)) return false;
  if (ignoreActiveLayer) return true;
  activeLayerId = id;
  selectedLayerIds = {id};
  return true;
}

bool FakeMapBridge::setLayerVisible(const QString& id, bool visible) {
  visibilityCalls << id + (visible ? QStringLiteral("=true") : QStringLiteral("=false"));
  LayerSummary* l = layer(id);
  if (!l || refuseVisibilityIds.contains(id)) return false;
  if (!ignoreVisibilityIds.contains(id)) l->visible = visible;
  return true;
}

void FakeMapBridge::zoomToBounds(const QList<double>& bounds) {
  if (bounds.size() < 4) return;
  ViewportInfo v;
  v.boundsWgs84 = {bounds[0], bounds[1], bounds[2], bounds[3]};
  v.centerLng = (bounds[0] + bounds[2]) / 2;
  v.centerLat = (bounds[1] + bounds[3]) / 2;
  _pendingViewport = v;
  _readsLeft = viewportReadsToLand.value_or(0);
}

bool FakeMapBridge::zoomToLayer(const QString& id) {
  const LayerSummary* l = layer(id);
  if (!l || !l->boundsWgs84 || !viewport) return false;
  const BoundsWgs84& b = *l->boundsWgs84;
  zoomToBounds({b[0], b[1], b[2], b[3]});
  return true;
}

QFuture<bool> FakeMapBridge::openFile(const QString& path) {
  openedPaths << path;
  const auto it = openableFiles.constFind(path);
  if (it == openableFiles.constEnd()) return QtFuture::makeReadyFuture(false);
  // Opened entries go on top in the order the file lists them, the first one active.
  for (auto l = it->crbegin(); l != it->crend(); ++l) layers.prepend(*l);
  if (!it->isEmpty()) {
    activeLayerId = it->first().id;
    selectedLayerIds = {it->first().id};
  }
  return QtFuture::makeReadyFuture(true);
}

bool FakeMapBridge::removeLayer(const QString& id) {
  if (!layer(id)) return false;
  if (ignoreRemove) return true;
  layers.removeIf([&](const LayerSummary& l) { return l.id == id; });
  if (activeLayerId == id) activeLayerId.reset();
  selectedLayerIds.removeAll(id);
  if (selection && selection->layerId == id) selection.reset();
  return true;
}

bool FakeMapBridge::reorderLayer(const QString& id, int index) {
  qsizetype from = -1;
  for (qsizetype i = 0; i < layers.size(); ++i)
    if (layers[i].id == id) from = i;
  if (from < 0) return false;
  if (ignoreReorder) return true;
  const int to = std::clamp(index, 0, int(layers.size()) - 1);
  layers.move(from, to);
  return true;
}

bool FakeMapBridge::renameLayer(const QString& id, const QString& newName) {
  LayerSummary* l = layer(id);
  if (!l || newName.trimmed().isEmpty()) return false;
  l->name = newName.trimmed();
  return true;
}

void FakeMapBridge::setMapBackground(quint32 argb) {
  backgroundColor =
      u'#' + QStringLiteral("%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

int FakeMapBridge::selectFeatures(const QString& id, const QList<int>& indices) {
  const LayerSummary* l = layer(id);
  if (!l) return 0;
  QList<int> kept;
  for (int i : indices)
    if (i >= 0 && i < l->featureCount && !kept.contains(i)) kept << i;
  std::sort(kept.begin(), kept.end());
  if (kept.isEmpty()) return 0;
  selection = SelectionInfo{id, kept, std::nullopt, std::nullopt};
  selectedLayerIds = {id};
  return int(kept.size());
}

int FakeMapBridge::clearSelection() {
  const int n = selection ? int(selection->featureIndices.size()) : 0;
  selection.reset();
  return n;
}

}  // namespace terrakit::test
