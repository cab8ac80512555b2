#pragma once
// The hub of the map screen. It owns the models (the layer list, the camera, the feature
// selection, the loads, the layer panel's layout, the readout) and one part object per concern
// of the workbench (rendering, labels, panels, editing, raster/3D, topology, print layout);
// parts reach the models and each other through its accessors.
//
// Everything runs on the UI thread. A "state change" is setState(): the change is made, then
// changed() tells the map widget to repaint.
#include "core/app_clock.h"
#include "core/json.h"
#include "core/user_messages.h"
#include "features/map/active_selection.h"
#include "features/map/feature_selection.h"
#include "features/map/layer_list.h"
#include "features/map/layer_panel_layout.h"
#include "features/map/layer_ref.h"
#include "features/map/map_camera.h"
#include "features/map/map_readout.h"
#include "features/map/map_view_params.h"
#include "features/open/data_set_opening.h"
#include "features/open/load_queue.h"
#include "features/viewport/map_view_transform.h"

#include <QColor>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <span>

class QKeyEvent;
class QWidget;

namespace terrakit {

class MapLayer;
struct BaseMapSource;
struct RecentLayerEntry;
struct AppUiMetrics;
enum class AppUiDensity;
class MapRenderPart;
class MapLabelPart;
class MapPanelsPart;
class MapEditPart;
class MapRasterPart;
class MapTopologyPart;
class MapTopology;
class MapPrintPart;
class MapMarkerPart;
class AgentBridgePart;
class IndustryOpsPart;
class MapTerrain3DPart;
class MapTerrain3D;
class MapTool;
class MapEditing;
class LayerOpener;
class ViewportCapture;
struct EditSession;
class AttributeLoader;

class MapViewState : public QObject {
  Q_OBJECT
public:
  // `host` is the map widget; it decides whether the state is still on screen.
  MapViewState(MapViewParams params, QWidget* host);
  ~MapViewState() override;

  // ---- Lifecycle -------------------------------------------------------------------------
  // Registers the key handler and the map service and attaches the notifier handlers.
  void initState();
  // The start-up work after the first frame; runs once.
  void afterFirstFrame();
  // The shell handed new values: rebinds the few notifiers that may be replaced.
  void didUpdateParams(MapViewParams params);
  // The UI metrics around the map changed: resets the panel sizes the user has not set.
  void didChangeUiMetrics(const AppUiMetrics& metrics);
  void didChangeAppLifecycleState(Qt::ApplicationState state);
  // Releases everything and leaves the map service; idempotent.
  void dispose();

  bool mounted() const { return _mounted; }
  // dispose() ran: work that finishes afterwards drops its results.
  bool disposed() const { return _disposed; }
  // One state change: `fn` (when given), then a repaint request.
  void setState(const std::function<void()>& fn = {});
  // The layer list: entries, active and selected ids, base maps and their counters.
  LayerList& layers() { return _layerList; }
  const LayerList& layers() const { return _layerList; }
  // The error panel's text; none hides it.
  const std::optional<QString>& errorText() const { return _errorText; }
  void setErrorText(std::optional<QString> text) { _errorText = std::move(text); }
  // A picture of the map is being taken: overlays meant for the screen only stay away.
  bool capturing() const { return _capturing; }
  void setCapturing(bool on) { _capturing = on; }
  // The keyboard modifiers held now (tests substitute the reading).
  Qt::KeyboardModifiers keyboardModifiers() const;

  const MapViewParams& params() const { return _params; }
  QWidget* host() const { return _host; }
  AppClock* clock() const { return AppClock::current(); }

  MapRenderPart& render() { return *_render; }
  MapLabelPart& labels() { return *_labels; }
  MapPanelsPart& panels() { return *_panels; }
  // Where features tell the user how their work went.
  UserMessages& messages();
  // Pictures of the map screen as the user sees it.
  ViewportCapture& viewportCapture() const { return *_viewportCapture; }
  MapEditPart& edit() { return *_edit; }
  // The open edit session; null when none is open.
  EditSession* editSession() const;
  MapRasterPart& raster() { return *_raster; }
  MapTopologyPart& topology() { return *_topology; }
  // The topology check as the map's own code and the rooms below its part see it.
  MapTopology& topologyView() const { return *_topologyView; }
  MapPrintPart& print() { return *_print; }
  MapMarkerPart& markers() { return *_markers; }
  AgentBridgePart& agentBridge() { return *_agentBridge; }
  IndustryOpsPart& industryOps() { return *_industryOps; }
  MapTerrain3DPart& terrain3D() { return *_terrain3D; }
  const MapTerrain3DPart& terrain3D() const { return *_terrain3D; }
  // The 3D mode as the map's own code sees it (the 3D part's room ranks above the hub's).
  MapTerrain3D& terrain3DView() const { return *_terrain3DView; }
  // Opening data sets, as the map's own code asks for it.
  LayerOpener& opener() const { return *_opener; }
  // The records of layers loaded without them, read from their files when needed.
  AttributeLoader& attributes() { return *_attributes; }

  // The interaction the gestures and the render part hand their events to; null: none, the map
  // only pans, zooms and picks. The tool stays owned by whoever set it, who clears it before it
  // goes.
  MapTool* activeTool() const { return _activeTool; }
  void setActiveTool(MapTool* tool);

  // ---- Keyboard --------------------------------------------------------------------------
  // The window-wide key handler: true when the map used the key (it goes no further).
  bool _handleMapKeyEvent(QKeyEvent* event);
  // The focused widget is an editable text field.
  bool _isTextInputFocused() const;
  // The map's window is the active one, with no modal dialog or popup over it.
  bool _isRouteCurrent() const;
  bool _gpuOn() const;

  // ---- Notifier handlers -----------------------------------------------------------------
  void _onTableToggle();
  void _onGpuToggle();
  void _onFitAllSignal();
  void _onPickBgSignal();
  void _onCaptureSignal();
  void _onOpenLayerPanelSignal();
  void _onCloseLayerPanelSignal();
  void _onPrintLayoutSignal();
  void _onMarkerModeToggle();
  void _onRotationLockToggle();
  void _onOnlineTerrainChanged();
  void _setPanelDrawerOpen(bool open);

  // ---- View and camera -------------------------------------------------------------------
  // The camera: the view, its moves and the gestures' bookkeeping.
  MapCamera& camera() { return _camera; }
  const MapCamera& camera() const { return _camera; }
  // The view as it stands: focus, scale, bearing and the viewport's size.
  MapViewport viewport() const { return _camera.viewport(); }
  // As MapCamera::fitBounds (the view moves to the Mercator box; false before the layout).
  bool _fitBounds(std::span<const double> box) { return _camera.fitBounds(box); }
  // [longitude, latitude] of the centre of the feature's box; none for an unknown layer, a
  // non-vector entry or an index out of range.
  std::optional<QPointF> featureCenter(const QString& layerId, int index) const;
  // Fits the view to the layer's bounds; false without data (or as _fitBounds).
  bool _fitLayer(const MapLayer& layer);
  // The fit of a data set just opened: made at the first layout when asked before it, and made
  // again for a new view size until it has been shown (see MapCamera::fitBoundsWhenShown).
  bool _fitOpened(std::span<const double> box) { return _camera.fitBoundsWhenShown(box); }
  // Fits the view to the joint extent of the entries (tile entries by their MBTiles bounds);
  // a toast says so when none has a known extent.
  void _fitEntries(const QList<LRefPtr>& entries);

  // ---- Layer list and selection ----------------------------------------------------------
  // The frame rate and the pointer's position, as the status bar shows them.
  MapReadout& readout() { return _readout; }
  const MapReadout& readout() const { return _readout; }
  // Where the layer panel stands and how large its parts are.
  LayerPanelLayout& panelLayout() { return _panelLayout; }
  const LayerPanelLayout& panelLayout() const { return _panelLayout; }
  // The features selected on the map and the assistant's highlight.
  FeatureSelection& selection() { return _selection; }
  const FeatureSelection& selection() const { return _selection; }
  // Shift alone adds to a selection; `modifiers` are those of the click being handled, else
  // the keyboard is asked now.
  bool _multiSelectModifier(std::optional<Qt::KeyboardModifiers> modifiers = std::nullopt) const;

  // Selects the entry as a click with `modifiers` does (Shift toggles it in the selection); a
  // click handled after a delay passes its own modifiers, since the keys may be up by then.
  void _selectItem(const LRefPtr& item,
                   std::optional<Qt::KeyboardModifiers> modifiers = std::nullopt);
  void _activateItemForContextMenu(const LRefPtr& item);
  void _selectNonLayerActive(const ActiveSelection& selection);
  // Drops a non-layer active item that no longer exists; callers run it inside a state change.
  void _reconcileActiveSelection();
  void _setLayerItemVisible(const LRefPtr& item, bool visible);

  // The assistant sets the active layer; false for an unknown id.
  bool _activateLayerById(const QString& id);
  void _syncUnsavedWork();
  // Copies the files of the layers that live only in the run's temporary folder into `folder`
  // (never over an existing file) and points those layers at the copies; the unsaved-work
  // summary is published again.
  QFuture<KeptTemporaryFiles> _keepTemporaryLayers(const QString& folder);
  // The layer's records or fields changed in memory (a calculated field, a renamed field):
  // its file no longer holds what the map shows, so closing asks about it.
  void _markLayerChanged(const MapLayer& layer);
  // Records the layers on the map 300 ms after the last change of the list.
  void _scheduleRecentLayersPersist();
  void _persistRecentLayers();
  // The record of an entry read from a file; none for new layers and online sources.
  static std::optional<RecentLayerEntry> _recentEntryForRef(const LRef& ref, int position);

  // ---- Opening data sets (the dialogs and loaders are the open room's) ---------------------
  // An MBTiles file as a tile entry of the layer list; success shows as a longer list.
  QFuture<void> _loadMbtilesPath(const QString& path);

  // ---- Base maps -------------------------------------------------------------------------
  // Appends the user-defined base maps kept in the preferences (once, after the first frame).
  QFuture<void> _loadCustomBasemaps();
  // Writes the user-defined base maps to the preferences, with the stored elements that could
  // not be read kept unchanged.
  void _persistCustomBasemaps();
  // The metadata of a source's MBTiles file; none for an online source or on any failure.
  static std::optional<Json> _tileMeta(const BaseMapSource& source);
  // The loads under way; the overlay shows the newest running load and stays while any runs.
  const LoadQueue& loads() const { return _loadQueue; }
  // Every load holds its own ticket, begun and finished here inside a state change.
  FileLoadTicketPtr _beginFileLoading(const QString& path, bool cancelable = true);
  void _finishFileLoading(const FileLoadTicketPtr& ticket);
  // The overlay's cancel button: cancels the load the overlay shows.
  void _cancelCurrentLoad();
  // Cancels the given load while it runs and can be cancelled; false otherwise.
  bool _cancelLoad(quint64 ticketId);
  // What the loading overlay renders.
  FileLoadingState _fileLoadingState() const;
  static QString _fileNameFromPath(const QString& path) { return fileNameFromPath(path); }
  // Opens the start-up paths once, after the first frame.
  QFuture<void> _openStartupFiles();
  QFuture<void> _openInitialPaths();
  // A new layer id: microseconds since the epoch, unique within the layer list.
  QString _newLayerId() const;

  // ---- Layer colours -----------------------------------------------------------------------
  // A colour text of the layer styles: trimmed, one leading "#" dropped, six hexadecimal digits
  // made opaque, eight read as AARRGGBB; anything else (or no text) gives none.
  static std::optional<QColor> _hexToColor(const QString& text);
  // The layer areas were measured anew for a measurement CRS (tests count it).
  void _countMeasurementCrsMeasure() { ++_measurementCrsMeasureCount; }

signals:
  // A state change happened; the map widget repaints.
  void changed();

private:
  friend struct MapViewStateTestAccess;
  void attachHandlers();
  void detachHandlers();
  void clearTopologyIfChanged(bool changed);
  // Hands the camera what its moves mean for the map screen.
  void wireCamera();
  LayerList _layerList;
  LoadQueue _loadQueue;
  FeatureSelection _selection;
  LayerPanelLayout _panelLayout;
  MapReadout _readout;
  MapTool* _activeTool = nullptr;

  // The error panel.
  std::optional<QString> _errorText;
  bool _capturing = false;
  std::optional<AppUiDensity> _lastUiDensity;
  // Records the layers on the map 300 ms after the last change of the list.
  AppTimer _recentLayersPersistTimer;
  // How many times the layer areas were measured for a measurement CRS (tests read it).
  int _measurementCrsMeasureCount = 0;
  // Reads the keyboard modifiers (tests substitute it).
  std::function<Qt::KeyboardModifiers()> _keyboardModifiers;

  MapViewParams _params;
  QPointer<QWidget> _host;
  bool _mounted = false;
  bool _initialised = false;
  bool _disposed = false;
  bool _firstFrameDone = false;
  QObject* _keyFilter = nullptr;
  QList<QMetaObject::Connection> _connections;
  QMetaObject::Connection _showTableConnection;
  QMetaObject::Connection _printLayoutConnection;
  QMetaObject::Connection _rotationLockConnection;

  std::unique_ptr<AttributeLoader> _attributes;
  MapCamera _camera;

  // Built in this order, after the hub's own fields, and torn down in reverse.
  std::unique_ptr<MapPanelsPart> _panels;
  std::unique_ptr<MapRenderPart> _render;
  std::unique_ptr<MapLabelPart> _labels;
  std::unique_ptr<MapPrintPart> _print;
  std::unique_ptr<MapEditPart> _edit;
  std::unique_ptr<MapTopologyPart> _topology;
  MapEditing* _editing = nullptr;  // the edit part
  std::unique_ptr<LayerOpener> _opener;
  MapTopology* _topologyView = nullptr;  // the same part
  std::unique_ptr<ViewportCapture> _viewportCapture;
  std::unique_ptr<MapRasterPart> _raster;
  std::unique_ptr<MapMarkerPart> _markers;
  std::unique_ptr<AgentBridgePart> _agentBridge;
  std::unique_ptr<IndustryOpsPart> _industryOps;
  std::unique_ptr<MapTerrain3DPart> _terrain3D;
  MapTerrain3D* _terrain3DView = nullptr;  // the same part
};

}  // namespace terrakit
