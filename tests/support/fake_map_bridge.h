#pragma once
// An in-memory open map for the assistant's tools: a layer list of any kind of entry (vector,
// raster, tile), the feature selection, the active and panel-selected layers, markers, a view
// that lands on its target after a number of reads (or never), and switches that make single
// operations fail or be ignored, so a tool's checks of its own effect can be seen to work.
#include "core/agent/agent_map_bridge.h"

#include <QHash>
#include <QSet>

#include <array>
#include <optional>

namespace terrakit::test {

class FakeMapBridge : public AgentMapBridge {
public:
  // ---- the map's state, set freely by a test ----
  QList<LayerSummary> layers;  // panel order, first = top
  std::optional<ViewportInfo> viewport;
  std::optional<SelectionInfo> selection;
  std::optional<QString> activeLayerId;
  QStringList selectedLayerIds;
  QList<BaseMapInfo> baseMapList;
  std::optional<QString> backgroundColor;
  std::vector<Json> markerList;  // the snapshot's "markers", in list order

  // ---- failure injection ----
  QSet<QString> refuseVisibilityIds;  // setLayerVisible answers false for these, changes nothing
  QSet<QString> ignoreVisibilityIds;  // setLayerVisible answers true but changes nothing
  bool ignoreActiveLayer = false;     // setActiveLayer answers true for a known id, changes nothing
  bool ignoreRemove = false;          // removeLayer answers true for a known id, keeps the layer
  bool ignoreReorder = false;         // reorderLayer answers true for a known id, moves nothing
  // The view reaches the target of zoomToBounds after this many further snapshots; none: never.
  std::optional<int> viewportReadsToLand = 0;

  // ---- files openFile can load: path as given → the entries it adds on top ----
  QHash<QString, QList<LayerSummary>> openableFiles;

  // ---- what was asked ----
  QStringList openedPaths;
  QStringList visibilityCalls;  // "id=true" / "id=false"
  int snapshotCount = 0;
  int fitCalls = 0;
  QString lastLabelStyleId;
  std::optional<QList<quint32>> lastLabelLineColors;
  std::optional<QList<Json>> lastLabelLineMaps;

  // Adds an entry at the bottom of the list. `kind` "vector" (with `geometryType`), "raster" or
  // "tile"; a tile entry's id is its name.
  LayerSummary& addLayer(const QString& id, const QString& name, const QString& kind = "vector",
                         const QString& geometryType = "Polygon");
  // The entry with this id, or nullptr.
  LayerSummary* layer(const QString& id);

  MapSnapshot snapshot() override;
  bool setActiveLayer(const QString& id) override;
  bool setLayerVisible(const QString& id, bool visible) override;
  void zoomToBounds(const QList<double>& bounds) override;
  bool zoomToLayer(const QString& id) override;
  QFuture<bool> openFile(const QString& path) override;
  bool removeLayer(const QString& id) override;
  bool reorderLayer(const QString& id, int index) override;
  bool renameLayer(const QString& id, const QString& newName) override;
  void setMapBackground(quint32 argb) override;
  QList<BaseMapInfo> baseMaps() override { return baseMapList; }
  int selectFeatures(const QString& id, const QList<int>& indices) override;
  int clearSelection() override;
  // The centre of the layer's bounds stands for every feature's centre.
  std::optional<std::array<double, 2>> featureCenter(const QString& layerId, int index) override;
  // The view lands (after the configured reads) on the union of the visible entries' bounds,
  // or of all entries when none is visible; `fitCalls` counts the calls.
  void fitWorkbenchLayers() override;
  Json markers() override { return Json(markerList); }
  QString addMarker(const AgentNewMarker& marker) override;
  bool updateMarker(const QString& id, const AgentMarkerChange& change) override;
  bool removeMarker(const QString& id) override;
  int clearMarkers() override;
  bool zoomToMarker(const QString& id) override;
  // A vector layer's "labelTemplate" becomes the template with its escapes turned into line
  // breaks and tabs, as the label engine stores it; the style is recorded.
  QFuture<bool> setLayerLabel(const QString& id, const QString& tmpl, const QString& styleId,
                              const std::optional<QList<quint32>>& lineColors,
                              const std::optional<QList<Json>>& lineMaps) override;
  bool clearLayerLabel(const QString& id) override;

private:
  std::optional<ViewportInfo> _pendingViewport;
  int _readsLeft = 0;
  int _markerSeq = 0;

public:
  // ---- highlight, layer style and base maps ----
  // Highlights the valid indices (a single one is also selected) and moves the view, as
  // zoomToBounds does, to the layer's bounds; false for a non-vector id or no valid index.
  bool highlightFeatures(const QString& id, const QList<int>& indices) override;
  // Vector layers only; the snapshot shows "#RRGGBB" and the ARGB is kept in `layerArgb`.
  bool setLayerColor(const QString& id, quint32 argb) override;
  bool setLayerOpacity(const QString& id, double opacity) override;
  bool setLayerBorderColor(const QString& id, std::optional<quint32> argb) override;
  // Clamped as the map clamps; a width within 0.01 of 1 is left out of the snapshot.
  bool setLayerLineStyle(const QString& id, const std::optional<QList<double>>& dash,
                         std::optional<double> width) override;
  // The map's name rule: exact, else contains or contained; a blank name names none.
  bool setBaseMapVisible(const QString& name, bool visible) override;
  bool reorderBaseMap(const QString& name, int index) override;

  QString highlightedLayerId;
  QList<int> highlightedIndices;
  QHash<QString, quint32> layerArgb;  // the last ARGB setLayerColor gave each layer
  QSet<QString> ignoreStyleIds;       // the style setters answer true but change nothing
  bool ignoreZoomToLayer = false;     // zoomToLayer answers as usual but leaves the view

  // ---- GeoJSON layers ----
  // A polygon layer ("#3388FF") on top, active and the only selected one, its bounds those of
  // the collection's coordinates; none without features. Text that is no FeatureCollection
  // throws.
  std::optional<QString> addGeoJsonLayer(const QString& name, const QString& geoJson,
                                         const Json& metadata) override;
  QStringList addedGeoJson;  // the text of every added layer, in order

  // ---- capture ----
  // Answers `capturePng` (none: no view); `captureCalls` counts the calls.
  QFuture<std::optional<QByteArray>> captureViewportPng() override {
    ++captureCalls;
    return QtFuture::makeReadyFuture(capturePng);
  }
  std::optional<QByteArray> capturePng;
  int captureCalls = 0;
  // ---- layer export ----
  // Records the call and answers `exportAnswer` (none: not exported); no dialog, no file.
  QFuture<std::optional<Json>> exportLayerToFile(const QString& layerId, const QString& formatId,
                                                 const QString& scope, int targetEpsg,
                                                 TaskFeedbackPtr feedback = {}) override;
  std::optional<Json> exportAnswer;
  QStringList exportCalls;  // "layer|format|scope|epsg" per call
};

}  // namespace terrakit::test
