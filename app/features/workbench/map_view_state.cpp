/*
 * Holds the map's state and drives its life from construction to disposal: it builds the parts,
 * listens to the shell's notifiers and the application's keys, and hands each signal to the part
 * that deals with it. Changes the view must show go through setState, which applies them and emits
 * changed. The expected order is construction, initState, afterFirstFrame once something has been
 * painted, then dispose. The _mounted flag is true only between initState and dispose, and
 * callbacks that may arrive late test it before they act.
 */
#include "features/map/map_view_state.h"

#include "core/async/run_in_order.h"
#include "core/theme/app_ui_metrics.h"
#include "core/widgets/app_dialogs.h"
#include "features/attributes/forestry_dict_store.h"
#include "features/basemaps/base_map_source.h"
#include "features/basemaps/builtin_map_sources.h"
#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/map_tool.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_marker_part.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/map_ops/industry_ops_part.h"
#include "features/map_ops/map_agent_service.h"
#include "features/raster/raster_overlay.h"
#include "features/status/map_background_picker.h"
#include "features/terrain/online_terrain_store.h"
#include "features/workbench/map_viewport_capture.h"
#include "screen/attributes/field_calculator_host.h"
#include "screen/attributes/field_manager_host.h"
#include "screen/attributes/layer_filter_host.h"
#include "screen/editing/map_edit_part.h"
#include "screen/open/map_layer_opener.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "screen/topology/map_topology_part.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace terrakit {

namespace {

// Sees every key event of the application before its receiver does. A key event that the
// focused widget ignores is offered to its parents one by one; only the first delivery is
// handed to the map, so a key is judged once.
class MapKeyFilter : public QObject {
public:
  explicit MapKeyFilter(MapViewState* map) : QObject(map), _map(map) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type t = event->type();
    if (t != QEvent::KeyPress && t != QEvent::KeyRelease) return false;
    if (!watched->isWidgetType()) return false;  // the window's own copy comes first
    auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = static_cast<QWidget*>(watched);
    // The same event counts as passed on when it now reaches the parent of the last receiver. The
    // address alone would not do, since a later event can be created at the same place, so type,
    // key and timestamp must match too.
    const bool propagated = event == _lastEvent && _lastReceiver &&
                            widget == _lastReceiver->parentWidget() && t == _lastType &&
                            key->key() == _lastKey && key->timestamp() == _lastTimestamp;
    _lastEvent = event;
    // Stored for passed-on deliveries as well, so the chain is followed upwards: a key ignored by
    // a line edit goes to its panel, then to the panel's parent, and each step is compared with
    // the one before.
    _lastReceiver = widget;
    _lastType = t;
    _lastKey = key->key();
    _lastTimestamp = key->timestamp();
    if (propagated) return false;
    // True swallows the key before the focused widget sees it; false lets it through.
    return _map->_handleMapKeyEvent(key);
  }

private:
  MapViewState* _map;
  const QEvent* _lastEvent = nullptr;
  // A guarded pointer, because the last receiver may be deleted before the next key arrives; it
  // then reads as null and the next event is judged afresh.
  QPointer<QWidget> _lastReceiver;
  QEvent::Type _lastType = QEvent::None;
  int _lastKey = 0;
  quint64 _lastTimestamp = 0;
};

}  // namespace

MapViewState::MapViewState(MapViewParams params, QWidget* host)
    : QObject(nullptr), _params(std::move(params)), _host(host) {
  // The loader may report before initState or after dispose; the check keeps such a report from
  // starting an update.
  _attributes = std::make_unique<AttributeLoader>([this] {
    if (_mounted) setState();
  });
  _panels = std::make_unique<MapPanelsPart>(*this);
  _render = std::make_unique<MapRenderPart>(*this);
  _labels = std::make_unique<MapLabelPart>(*this);
  _print = std::make_unique<MapPrintPart>(*this);
  _edit = std::make_unique<MapEditPart>(*this);
  _editing = _edit.get();
  _topology = std::make_unique<MapTopologyPart>(*this);
  _topologyView = _topology.get();
  _raster = std::make_unique<MapRasterPart>(*this);
  _markers = std::make_unique<MapMarkerPart>(*this);
  _agentBridge = std::make_unique<AgentBridgePart>(*this);
  _industryOps = std::make_unique<IndustryOpsPart>(*this);
  _terrain3D = std::make_unique<MapTerrain3DPart>(*this);
  _terrain3DView = _terrain3D.get();
  _viewportCapture = std::make_unique<MapViewportCapture>(*this);
  _opener = std::make_unique<MapLayerOpener>(*this);
  wireCamera();
  layers().setBaseMaps(presetBaseMaps());
}

MapViewState::~MapViewState() {
  // dispose calls into the parts without null checks, so it has to run while they still exist. If
  // the view has already called it, this second call returns at once.
  dispose();
  // Parts go first, in reverse order of their making.
  _terrain3D.reset();
  _industryOps.reset();
  _agentBridge.reset();
  _markers.reset();
  _raster.reset();
  _topology.reset();
  // This plain pointer aliases _edit, so it is cleared before the part it points to is destroyed.
  _editing = nullptr;
  _edit.reset();
  _print.reset();
  _labels.reset();
  _render.reset();
  _panels.reset();
}

void MapViewState::setState(const std::function<void()>& fn) {
  // The change is applied even when the state is not mounted; only the status push and the changed
  // signal are held back then.
  if (fn) fn();
  if (!_mounted) return;
  // An edit that changed the session's features or selection shows in the status bar at once.
  if (_render && _edit) _render->_pushStatsIfEditChanged();
  emit changed();
}

// ---- Lifecycle ---------------------------------------------------------------------------

void MapViewState::initState() {
  if (_initialised) return;
  _initialised = true;
  // Set before any handler is connected, since the handlers ignore signals while it is false.
  _mounted = true;

  if (qApp) {
    _connections << connect(qApp, &QGuiApplication::applicationStateChanged, this,
                            &MapViewState::didChangeAppLifecycleState);
    _keyFilter = new MapKeyFilter(this);
    // Installed on the application rather than the host, so modifier keys are noticed wherever the
    // focus is.
    qApp->installEventFilter(_keyFilter);
  }
  // Start-up files are opened through this service, so the map is registered here, ahead of
  // afterFirstFrame.
  MapAgentService::instance().setMap(this);
  // The attribute table's buttons open the field and filter dialogs of its layer.
  _panels->onOpenFieldManager = [this](const std::shared_ptr<MapLayer>& layer) {
    if (_mounted) (void)_runFieldManager(*this, layer);
  };
  _panels->onOpenFieldCalculator = [this](const std::shared_ptr<MapLayer>& layer) {
    if (_mounted) (void)_runFieldCalculator(*this, layer);
  };
  _panels->onOpenFilter = [this](const std::shared_ptr<MapLayer>& layer) {
    if (_mounted) (void)_runFilterLayer(*this, layer);
  };
  attachHandlers();
}

void MapViewState::attachHandlers() {
  // Null notifiers are skipped, as the shell may leave a parameter out. These connections last
  // until detachHandlers; the three kept in members of their own can be replaced one at a time by
  // didUpdateParams.
  auto on = [this](NotifierBase* n, void (MapViewState::*handler)()) {
    if (n) _connections << connect(n, &NotifierBase::changed, this, handler);
  };
  if (_params.showTable) {
    _showTableConnection =
        connect(_params.showTable, &NotifierBase::changed, this, &MapViewState::_onTableToggle);
  }
  on(_params.showBaseMapCard, &MapViewState::_onTableToggle);
  on(_params.gpuOn, &MapViewState::_onGpuToggle);
  on(_params.fitAllSignal, &MapViewState::_onFitAllSignal);
  on(_params.mapBgColor, &MapViewState::_onTableToggle);
  on(_params.pickBgSignal, &MapViewState::_onPickBgSignal);
  on(_params.captureSignal, &MapViewState::_onCaptureSignal);
  on(_params.openLayerPanelSignal, &MapViewState::_onOpenLayerPanelSignal);
  on(_params.closeLayerPanelSignal, &MapViewState::_onCloseLayerPanelSignal);
  if (_params.printLayoutSignal) {
    _printLayoutConnection = connect(_params.printLayoutSignal, &NotifierBase::changed, this,
                                     &MapViewState::_onPrintLayoutSignal);
  }
  on(_params.markerMode, &MapViewState::_onMarkerModeToggle);
  if (_params.rotationLocked) {
    // The notifier only signals later changes, so its present value has to be read here once.
    _camera.gestures().rotationLocked = _params.rotationLocked->value();
    _rotationLockConnection = connect(_params.rotationLocked, &NotifierBase::changed, this,
                                      &MapViewState::_onRotationLockToggle);
  }
  on(&_terrain3D->_onlineTerrainStore, &MapViewState::_onOnlineTerrainChanged);
}

void MapViewState::detachHandlers() {
  for (const auto& c : std::as_const(_connections)) disconnect(c);
  _connections.clear();
  disconnect(_showTableConnection);
  disconnect(_printLayoutConnection);
  disconnect(_rotationLockConnection);
}

void MapViewState::afterFirstFrame() {
  // Needs a mounted state and does its work once; a call that comes too early leaves
  // _firstFrameDone false, so a later one can still succeed.
  if (_firstFrameDone || !_mounted) return;
  _firstFrameDone = true;
  _syncUnsavedWork();
  _terrain3D->_loadOnlineTerrainSources();
  _loadCustomBasemaps();
  ForestryDictStore::instance().warmUp();  // not awaited: lookups decode on demand meanwhile
  _openStartupFiles();
}

void MapViewState::didUpdateParams(MapViewParams params) {
  // A copy is kept because the comparisons below need the former pointers after _params has been
  // overwritten.
  const MapViewParams old = _params;
  _params = std::move(params);
  if (_params.showTable != old.showTable) {
    disconnect(_showTableConnection);
    if (_params.showTable) {
      _showTableConnection =
          connect(_params.showTable, &NotifierBase::changed, this, &MapViewState::_onTableToggle);
    }
  }
  if (_params.printLayoutSignal != old.printLayoutSignal) {
    disconnect(_printLayoutConnection);
    if (_params.printLayoutSignal) {
      _printLayoutConnection = connect(_params.printLayoutSignal, &NotifierBase::changed, this,
                                       &MapViewState::_onPrintLayoutSignal);
    }
  }
  if (_params.unsavedWork != old.unsavedWork) _syncUnsavedWork();
  if (_params.rotationLocked != old.rotationLocked) {
    disconnect(_rotationLockConnection);
    if (_params.rotationLocked) {
      // Connecting to another notifier raises no signal, so its current value is applied by hand.
      // With no notifier the lock stays as it was.
      _camera.applyRotationLock(_params.rotationLocked->value());
      _rotationLockConnection = connect(_params.rotationLocked, &NotifierBase::changed, this,
                                        &MapViewState::_onRotationLockToggle);
    }
  }
}

void MapViewState::didChangeUiMetrics(const AppUiMetrics& metrics) {
  // The view reports its metrics on every show, so an unchanged density must not reset the panel.
  if (_lastUiDensity == metrics.density) return;
  _lastUiDensity = metrics.density;
  // Sizes the user set by hand survive a density change; the others follow the density.
  setState([&] {
    if (!_panelLayout.collapseSetByUser) _panelLayout.collapsed = false;
    if (!_panelLayout.widthSetByUser) _panelLayout.width = metrics.layerPanelWidth;
    // Each size has its own flag. If the user has dragged only the width, a change to compact
    // keeps that width but still sets this height to 200.
    if (!_panelLayout.baseMapGroupHeightSetByUser) {
      switch (metrics.density) {
        case AppUiDensity::compact:
          _panelLayout.baseMapGroupHeight = 200;
          break;
        case AppUiDensity::standard:
          _panelLayout.baseMapGroupHeight = 256;
          break;
        case AppUiDensity::comfortable:
          _panelLayout.baseMapGroupHeight = 264;
          break;
      }
    }
  });
}

void MapViewState::didChangeAppLifecycleState(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) return;
  // A modifier released while another application had the focus never reaches us.
  _camera.releaseGestures();
}

void MapViewState::dispose() {
  if (_disposed) return;
  _disposed = true;
  const bool wasInitialised = _initialised;
  // Cleared before the teardown steps, so a setState they cause emits nothing and late callbacks
  // stop at their check.
  _mounted = false;

  if (_keyFilter) {
    if (qApp) qApp->removeEventFilter(_keyFilter);
    // The filter is a child of this object, but it is deleted here so that no key reaches the map
    // between dispose and destruction.
    delete _keyFilter;
    _keyFilter = nullptr;
  }
  _terrain3D->_disposeImageryDrapeSource();
  // A state that was never initialised leaves the shell's toolbar value alone.
  if (wasInitialised && _params.titleToolbar) _params.titleToolbar->setValue(QPointer<QWidget>());
  MapAgentService::instance().clearMap(this);
  detachHandlers();

  _camera.stopInteractTimer();
  _recentLayersPersistTimer.stop();
  _render->_feedPollTimer.stop();
  _print->dispose();

  _camera.stopAnimation();
  _panels->dispose();
  _print->_disposePrintLayoutMapPreview();
  // Raster entries are released while the raster part and the render part are both still there;
  // the render part is disposed last.
  for (const auto& ref : std::as_const(layers())) {
    if (ref->isRaster()) _raster->_disposeRasterEntry(*ref->overlay());
  }
  _terrain3D->_disposeOnlineTerrainElevation();
  // Forgets the external texture and releases the render engine and the read-back image.
  _render->dispose();
}

// ---- Keyboard ----------------------------------------------------------------------------

bool MapViewState::_handleMapKeyEvent(QKeyEvent* event) {
  try {
    const bool press = event->type() == QEvent::KeyPress;
    const bool release = event->type() == QEvent::KeyRelease;
    // Auto-repeat sends a release before each repeated press; only a real release lets go.
    if (press || (release && !event->isAutoRepeat())) {
      // The modifier flags are updated ahead of the mounted and window checks, so an Alt key let
      // go while a dialog is open does not stay down for the gestures. Recording a modifier does
      // not consume the key.
      if (event->key() == Qt::Key_Alt) _camera.gestures().altDown = press;
      if (event->key() == Qt::Key_Control) _camera.gestures().ctrlDown = press;
    }
    // From here on only the first press counts: releases and repeats go on to the focused widget.
    if (!press || event->isAutoRepeat()) return false;
    if (!_mounted || !_isRouteCurrent()) return false;

    // A text field keeps its own keys (Delete, its own undo).
    if (_activeTool && !_isTextInputFocused() && _activeTool->keyPress(*event)) return true;
    if (event->key() == Qt::Key_Escape) {
      // Escape reaches this point only if the active tool did not take it. It is consumed when
      // there is a selected decoration to clear; otherwise other widgets may use it. Focus in a
      // text field does not prevent the clearing.
      if (!_print->_selectedDecorationId) return false;
      setState([this] { _print->_selectedDecorationId.reset(); });
      return true;
    }
    return false;
  } catch (...) {
    // Whatever went wrong, the key goes on to the focused control.
    return false;
  }
}

bool MapViewState::_isTextInputFocused() const {
  QWidget* w = QApplication::focusWidget();
  if (!w) return false;
  // A read-only field takes no typing, so the active tool may have the keys while it is focused.
  // The same goes for the cases below, and for a combo box that is not editable.
  if (auto* e = qobject_cast<QLineEdit*>(w)) return !e->isReadOnly();
  if (auto* e = qobject_cast<QTextEdit*>(w)) return !e->isReadOnly();
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return !e->isReadOnly();
  if (auto* e = qobject_cast<QAbstractSpinBox*>(w)) return !e->isReadOnly();
  if (auto* e = qobject_cast<QComboBox*>(w)) return e->isEditable();
  return false;
}

bool MapViewState::_isRouteCurrent() const {
  if (!_host || !_host->isVisible()) return false;
  QWidget* window = _host->window();
  // A modal widget blocks the map's keys unless it is the very window that holds the map.
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window) return false;
  if (QApplication::activePopupWidget()) return false;
  // The workbench's own dialogs are windows of their own over a barrier on this window; while
  // one is open the keys are its, even before the system has made it the active window.
  if (appModalBarrierOf(window)) return false;
  QWidget* active = QApplication::activeWindow();
  // With no active window known, the keys are still accepted.
  return !active || active == window;
}

// ---- Notifier handlers -------------------------------------------------------------------

void MapViewState::_onTableToggle() {
  if (!_mounted) return;
  // Also runs for the table and background colour notifiers, where it merely sets the card to its
  // current value again. A missing notifier counts as hidden.
  _panels->_setBaseMapCardShown(_params.showBaseMapCard && _params.showBaseMapCard->value());
  setState();
}

void MapViewState::_onGpuToggle() {
  if (_mounted) setState();
  // Scheduled after the state change; the statistics are pushed whether the switch went on or off.
  if (_gpuOn()) _render->_scheduleGpu();
  _render->_pushStats();
}

void MapViewState::_onFitAllSignal() { _panels->_fitWorkbenchLayers(); }

void MapViewState::_onPickBgSignal() {
  if (_mounted) pickMapBackgroundColor(_host, _params.mapBgColor);
}

void MapViewState::_onCaptureSignal() { _viewportCapture->captureToFileAndClipboard(); }

void MapViewState::_onOpenLayerPanelSignal() {
  if (_mounted) _setPanelDrawerOpen(true);
}

void MapViewState::_onCloseLayerPanelSignal() { _setPanelDrawerOpen(false); }

void MapViewState::_onPrintLayoutSignal() { _print->_onPrintLayoutSignal(); }

void MapViewState::_onMarkerModeToggle() {
  if (!_mounted) return;
  setState();
  if (_params.markerMode && _params.markerMode->value()) {
    messages().toast(QStringLiteral("点击地图放置标记；点已有标记可改样式/删除，拖动可移动。"));
  }
}

void MapViewState::_onRotationLockToggle() {
  if (!_params.rotationLocked) return;
  const bool v = _params.rotationLocked->value();
  const MapGestureState& g = _camera.gestures();
  const bool anyRotation = g.mouseRotating || g.dragRotating || g.pinchRotating;
  // An equal value is normally nothing to do, but a lock that arrives during a rotation must still
  // be applied. With v and rotationLocked both true and dragRotating true, the call goes on; with
  // both false it returns here.
  if (v == g.rotationLocked && (!v || !anyRotation)) return;
  if (!_mounted) {
    _camera.applyRotationLock(v);
  } else {
    setState([this, v] { _camera.applyRotationLock(v); });
  }
}

void MapViewState::_onOnlineTerrainChanged() { _terrain3D->_onOnlineTerrainChanged(); }

void MapViewState::_setPanelDrawerOpen(bool open) {
  // A repeated request ends here, so the shell's callback hears only real changes and a shell that
  // answers with the same value starts no loop.
  if (open == _panelLayout.drawerOpen) return;
  setState([this, open] { _panelLayout.drawerOpen = open; });
  // Called after setState, so the shell already finds the new drawer state if it looks.
  if (_params.onPanelDrawerChanged) _params.onPanelDrawerChanged(open);
}

// ---- Start-up paths ----------------------------------------------------------------------

QFuture<void> MapViewState::_openStartupFiles() { return _openInitialPaths(); }

QFuture<void> MapViewState::_openInitialPaths() {
  // The list is copied and captured by value, because didUpdateParams may replace _params while
  // files are still being opened.
  const QStringList paths = _params.initialPaths;
  if (paths.isEmpty()) return QtFuture::makeReadyFuture();
  Completer<void> done;
  runInOrder(
      this, int(paths.size()),
      [this, paths](int i) {
        // A view that has gone opens nothing more.
        if (!_mounted) return QtFuture::makeReadyFuture(false);
        return MapAgentService::instance().openFile(paths[i]);
      },
      [done](const QList<bool>&) { done.complete(); });
  // The results for the single files are dropped, so this future tells that the run has ended, not
  // which files opened.
  return done.future();
}

}  // namespace terrakit
