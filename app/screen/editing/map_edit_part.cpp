/*
 * Runs an edit session on a layer from entering to applying or discarding, with undo, redo and
 * tool switching in between. Entering reads the missing attribute records, prepares a session and
 * only then publishes it as `_editSession`; applying packs the working features into new layer
 * data, checks it, swaps it in and clears the session, after which areas are measured in the
 * background. Callbacks may run after the state they began in is gone, so they compare a captured
 * session, enter generation or data pointer with the current one. `_editBusy` keeps asynchronous
 * edits from overlapping, and `_syncActiveTool` has to follow a change of session or mode.
 */
#include "screen/editing/map_edit_part.h"
#include "features/map/attribute_loader.h"

#include <QException>

#include <exception>

#include "core/async/when_finished.h"
#include "core/error.h"
#include "features/editing/edit_exit_dialog.h"
#include "features/editing/edit_mode_groups.h"
#include "features/editing/edit_session.h"
#include "features/editing/edit_workbench_state.h"
#include "features/editing/status_metrics.h"
#include "features/layers/layer_areas.h"
#include "features/layers/layer_source_reads.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/tools/edit_tool.h"
#include "screen/editing/tools/select_tools.h"
#include "screen/editing/tools/sketch_tools.h"
#include "screen/editing/tools/target_tools.h"
#include "screen/geometry_ops/layer_operation_runner.h"

namespace terrakit {

namespace {

// Above this many features the user is told that the working set is being prepared.
constexpr int kWorkingSetNoticeFeatures = 2000;
// Applied data up to these sizes gets exact area totals from the engine, feature by feature.
constexpr int kExactAreaMaxFeatures = 2000;
// Counted in vertices, while `xy` holds two numbers for each, so its size is halved before the
// comparison.
constexpr qsizetype kExactAreaMaxPoints = 50000;

// Shared by the refusals that go through `_busyRefusal`.
const QString kBusyText = QStringLiteral("正在处理几何编辑，请稍候");

// A failure of our own steps, carried through futures like the engine's.
class EditStepError : public ErrorOf<EditStepError> {
public:
  explicit EditStepError(QString message) : ErrorOf(std::move(message), ErrorKind::state) {}
};

// The failure of a finished future, or null when it ended with its result.
template <typename T>
std::exception_ptr failureOf(const QFuture<T>& future) {
  // `waitForFinished` isn't const, so a copy sharing the same state is asked. A stored exception
  // is rethrown before cancellation is tested, because a failed future also reads as cancelled and
  // its real error would otherwise be lost.
  try {
    QFuture<T>(future).waitForFinished();  // rethrows a failure
    if (future.isCanceled())
      return std::make_exception_ptr(EditStepError(QStringLiteral("已取消")));
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Indices of the features whose attribute record is neither packed nor loaded.
QList<int> missingRecords(const LayerData& data) {
  QList<int> missing;
  for (int i = 0; i < data.featureCount; ++i)
    if (!data.attrsAt(i)) missing << i;
  return missing;
}

// Records that exist only in the layer's source: a layer made in memory has nothing to read,
// its features simply have no attributes.
bool recordsLiveInSource(const MapLayer& layer) { return layer.sourcePath.has_value(); }

// Whether packed data can replace a layer's: one record and one box per feature, offset tables
// that close, and the float64 coordinates of every vertex.
void checkPacked(const LayerData& d) {
  // With 3 features in 5 rings this asks for 3 records, 12 box numbers, 4 feature offsets and 6
  // ring offsets; an offset table has one entry more than the items it divides, to close the last
  // one. The 64-bit `n` also keeps `4 * n` from overflowing an int.
  const qsizetype n = d.featureCount;
  const bool ok = d.featureCount >= 0 && d.attrs.size() == n && d.featureBboxes.size() == 4 * n &&
                  d.featureRingOffsets.size() == n + 1 &&
                  d.ringVertexOffsets.size() == d.ringCounts.size() + 1 &&
                  d.srcXY.size() == d.xy.size();
  if (!ok) throw EditStepError(QStringLiteral("打包后的图层数据不完整"));
}

}  // namespace

MapEditPart::MapEditPart(MapViewState& map) : _map(map) {
  // The slot comes from the tool's own mode, so the order of the calls below doesn't matter, but
  // two tools reporting the same mode would replace one another.
  const auto put = [this](std::unique_ptr<EditTool> tool) {
    const EditMode mode = tool->mode();
    _tools[std::size_t(mode)] = std::move(tool);
  };
  put(std::make_unique<BrowseTool>(*this));
  put(std::make_unique<SelectTool>(*this));
  put(std::make_unique<CreatePointTool>(*this));
  put(std::make_unique<CreateLineTool>(*this));
  put(std::make_unique<CreatePolygonTool>(*this));
  put(std::make_unique<MoveTool>(*this));
  put(std::make_unique<VertexTool>(*this));
  for (EditMode kind :
       {EditMode::cutHole, EditMode::cutShrink, EditMode::cutClip, EditMode::cutLayerClip,
        EditMode::cutExpand, EditMode::cutSplitPoly, EditMode::cutSplitLine})
    put(std::make_unique<CutTool>(*this, kind));
  put(std::make_unique<FillHolesTool>(*this));
  put(std::make_unique<ReshapeTool>(*this));
  put(std::make_unique<BufferAssistTool>(*this));
  put(std::make_unique<BufferLineTool>(*this));
  // Has to come after the tools are stored, as it hands the map a reference to one of them.
  _syncActiveTool();
  // In a session the attribute table lists the working features: its rows follow the working
  // list, each with the working feature's record, or its source feature's while unread.
  _map.panels().tableSourceHook =
      [this](const std::shared_ptr<MapLayer>& layer) -> std::optional<AttributeTableSource> {
    const std::shared_ptr<EditSession> session = _editSession;
    // None for a layer that isn't the one being edited, and outside a session.
    if (!session || !layer || session->layer != layer) return std::nullopt;
    AttributeTableSource source;
    source.rowCount = session->working.length();
    // The source holds the session by shared pointer, so the working list outlives the session's
    // closing. Each lookup tests its index again because the list may have shrunk since `rowCount`
    // was read.
    source.record = [this, session, layer](int i) -> AttrMap {
      if (i < 0 || i >= session->working.length()) return {};
      // A working feature already in memory wins, since it carries the edited attributes.
      // Otherwise the source feature's record is used, and a row with neither gets an empty
      // record.
      if (const EditableFeature* f = session->working.peek(i)) return f->attrs;
      const std::optional<int> src = session->working.sourceIndexAt(i);
      return src ? _map.attributes()._attrsOf(layer, *src) : AttrMap{};
    };
    // Looks a record up without asking for a read; null means it isn't in memory. The pointer
    // leads into the working feature or the layer data, so it must not be kept across a change to
    // either.
    source.recordIfLoaded = [session, layer](int i) -> const AttrMap* {
      if (i < 0 || i >= session->working.length()) return nullptr;
      if (const EditableFeature* f = session->working.peek(i)) return &f->attrs;
      const std::optional<int> src = session->working.sourceIndexAt(i);
      return src && layer->data ? layer->data->attrsAt(*src) : nullptr;
    };
    return source;
  };
}

// The map refers to the active tool without owning it. The reference is withdrawn here because
// `_tools` is destroyed right after this body.
MapEditPart::~MapEditPart() {
  for (const std::unique_ptr<EditTool>& tool : _tools)
    if (_map.activeTool() == tool.get()) _map.setActiveTool(nullptr);
}

// A mode beyond the table falls back to slot 0, which keeps the lookup in bounds.
EditTool& MapEditPart::_toolFor(EditMode mode) const {
  const std::size_t i = std::size_t(mode);
  return *_tools[i < _tools.size() ? i : 0];
}

void MapEditPart::_syncActiveTool() {
  _map.setActiveTool(&_toolFor(_editSession ? _editSession->mode : EditMode::none));
}

// Compares the session object itself, not its layer: a second session on the same layer doesn't
// pass for the one a callback captured.
bool MapEditPart::_isOpen(const std::shared_ptr<EditSession>& session) const {
  return _map.mounted() && session && _editSession == session;
}

void MapEditPart::_busyRefusal() { _map.messages().toast(kBusyText); }

// Drops the session without asking or saving, so callers settle that first. The session is reset
// before `_syncActiveTool` runs, which then finds none and selects the tool of `EditMode::none`.
void MapEditPart::_clearSessionState() {
  _editSession.reset();
  _editDrag = {};
  _featureBox = _vertexBox = {};
  _editBusy = false;
  _editAttrPanelShown = false;
  _geometryPanelExpanded = false;
  _sketchPoints.clear();
  _editClipboard.clear();
  _map.render()._hoverSnap.reset();
  _syncActiveTool();
}

// ---- Entering ------------------------------------------------------------------------------

QFuture<void> MapEditPart::_prefetchEditAttrs(const std::shared_ptr<MapLayer>& layer) {
  // Holding the data itself, not just the layer, makes the records land in the object they were
  // read for, even if the layer gets other data meanwhile.
  const std::shared_ptr<LayerData> data = layer->data;
  if (!data || !recordsLiveInSource(*layer)) return QtFuture::makeReadyFuture();
  const QList<int> missing = missingRecords(*data);
  if (missing.isEmpty()) return QtFuture::makeReadyFuture();
  Completer<void> done;
  // Records are requested by source id, which takes one `srcFid` for each feature; without them
  // nothing can be matched.
  if (data->srcFid.size() != data->featureCount) {
    done.fail(std::make_exception_ptr(EditStepError(
        QStringLiteral("图层缺少要素编号，无法读取 %1 个要素的属性").arg(missing.size()))));
    return done.future();
  }
  Int64Array fids;
  fids.reserve(missing.size());
  // `fids` runs parallel to `missing`: with missing features {4, 9} and ids {104, 230}, the first
  // record returned belongs to feature 4.
  for (int i : missing) fids << data->srcFid[i];
  whenFinished(loadAttrsByFidAsync(*layer->sourcePath, fids, layer->layerIndex), &_map,
               [data, missing, done](const QFuture<QList<AttrMap>>& f) {
                 if (const std::exception_ptr error = failureOf(f)) {
                   done.fail(error);
                   return;
                 }
                 const QList<AttrMap> maps = f.result();
                 // A short answer is stored as far as it goes and doesn't fail here; `_enterEdit`
                 // counts what is still missing afterwards.
                 const qsizetype n = std::min(maps.size(), missing.size());
                 for (qsizetype k = 0; k < n; ++k) data->fetchedAttrs.insert(missing[k], maps[k]);
                 done.complete();
               });
  return done.future();
}

QFuture<void> MapEditPart::_enterEdit(const std::shared_ptr<MapLayer>& layer) {
  if (!layer) return QtFuture::makeReadyFuture();
  // `_editSession` stays empty until preparation ends, so this flag is what stops a second press
  // from starting another session meanwhile.
  if (_editPreparing) {
    _map.messages().toast(QStringLiteral("正在准备编辑，请稍候"));
    return QtFuture::makeReadyFuture();
  }
  if (_editSession) {
    _map.messages().toast(QStringLiteral("请先应用或放弃当前编辑"));
    return QtFuture::makeReadyFuture();
  }
  // Callbacks keep `g` and compare it with the counter: one started as 3 does nothing but finish
  // once the counter stands at 4.
  const int g = ++_enterGeneration;
  _map.render()._clearEditAreaCache();
  _map.setState([this] { _editPreparing = true; });

  Completer<void> done;
  // Clears the preparing flag just for the current generation, so a late callback can't end the
  // preparation of a newer one. `done` is completed either way.
  const auto finish = [this, g, done] {
    if (_map.mounted() && g == _enterGeneration && _editPreparing) {
      _map.setState([this] { _editPreparing = false; });
    }
    done.complete();
  };
  if (const LayerData* data = layer->data.get();
      data && recordsLiveInSource(*layer) && data->featureCount > 0 &&
      data->srcFid.size() == data->featureCount && !missingRecords(*data).isEmpty()) {
    _map.messages().toast(QStringLiteral("正在准备属性…"));
  }
  // Always on a later turn, even when the records were already read: a second press meanwhile
  // must meet the preparing state, not a session opened inside the first press.
  whenFinished(
      _prefetchEditAttrs(layer), &_map,
      [this, g, layer, finish](const QFuture<void>& f) {
        // Read once for the whole callback: an outdated entry neither reports its error nor opens
        // a session.
        const bool current = _map.mounted() && g == _enterGeneration;
        std::exception_ptr error = failureOf(f);
        // Every record must be in memory now: applying writes each feature with the
        // record it holds, and a missing one would empty that feature's attributes.
        if (!error && current && layer->data && recordsLiveInSource(*layer)) {
          if (const qsizetype n = missingRecords(*layer->data).size(); n > 0) {
            error = std::make_exception_ptr(
                EditStepError(QStringLiteral("%1 个要素的属性未能读取").arg(n)));
          }
        }
        // Both a failed read and records still missing afterwards stop here, before a session
        // exists.
        if (error) {
          if (current) {
            _map.messages().error(QStringLiteral("进入编辑失败：") + _errorText(error));
          }
          finish();
          return;
        }
        if (!current) {
          finish();
          return;
        }
        _openSession(layer, g, finish);
      },
      Delivery::queued);
  return done.future();
}

// The session stays local until `beginAsync` has finished, so a failure up to then leaves
// `_editSession` empty with nothing to roll back. Each way out calls `finish`, directly or through
// `fail`.
void MapEditPart::_openSession(const std::shared_ptr<MapLayer>& layer, int g,
                               const std::function<void()>& finish) {
  const auto fail = [this, g, finish](const std::exception_ptr& error) {
    if (_map.mounted() && g == _enterGeneration) {
      _map.messages().error(QStringLiteral("进入编辑失败：") + _errorText(error));
    }
    finish();
  };
  std::shared_ptr<EditSession> session;
  QFuture<void> begun;
  try {
    session = std::make_shared<EditSession>(layer);
    if (layer->data && layer->data->featureCount > kWorkingSetNoticeFeatures) {
      _map.messages().toast(QStringLiteral("正在准备编辑工作集…"));
    }
    begun = session->beginAsync();
  } catch (...) {
    fail(std::current_exception());
    return;
  }
  whenFinished(begun, &_map, [this, g, session, layer, finish, fail](const QFuture<void>& f) {
    // The map may have been unmounted, or another entry begun, while the working set was built;
    // the new session is then simply released.
    if (!_map.mounted() || g != _enterGeneration) {
      finish();
      return;
    }
    if (const std::exception_ptr error = failureOf(f)) {
      fail(error);
      return;
    }
    try {
      // The mode is set before `_syncActiveTool`, which reads it from the published session to
      // pick the tool. Selection, sketch and clipboard are emptied so nothing from before carries
      // into the new working list.
      _map.setState([&] {
        _editPreparing = false;
        session->mode = EditMode::select;
        _editSession = session;
        _editBusy = false;
        _editDrag = {};
        _editAttrPanelShown = false;
        // Lower-casing lets both "Polygon" and "MultiPolygon" open the geometry panel.
        _geometryPanelExpanded = session->geometryType.toLower().contains(u"polygon");
        _map.selection().clearFeatures();
        _sketchPoints.clear();
        _editClipboard.clear();
        _map.render()._hoverSnap.reset();
        _syncActiveTool();
      });
      _map.layers().markChanged(LayerChange::editSession);
      _map._syncUnsavedWork();
      _map.render()._scheduleGpu();
      _map.messages().toast(QStringLiteral("已进入编辑：") + layer->name);
    } catch (...) {
      fail(std::current_exception());
      return;
    }
    finish();
  });
}

// ---- Applying ------------------------------------------------------------------------------

QFuture<bool> MapEditPart::_confirmEditTopologyBeforeApply() {
  return QtFuture::makeReadyFuture(true);
}

QFuture<void> MapEditPart::_commitEdit() {
  const std::shared_ptr<EditSession> session = _editSession;
  if (!session) return QtFuture::makeReadyFuture();
  if (_editBusy) {
    _busyRefusal();
    return QtFuture::makeReadyFuture();
  }
  const bool changed = session->dirty();
  Completer<void> done;
  const QFuture<bool> confirmed =
      changed ? _confirmEditTopologyBeforeApply() : QtFuture::makeReadyFuture(true);
  whenFinished(confirmed, &_map, [this, session, changed, done](const QFuture<bool>& c) {
    // A refusal leaves the session open with its edits; a session closed while the question was
    // pending needs no further work.
    if (!futureBool(c) || !_isOpen(session)) {
      done.complete();
      return;
    }
    // The confirmation may have waited: another operation may hold the session by now.
    if (_editBusy) {
      _busyRefusal();
      done.complete();
      return;
    }
    _map.setState([this] { _editBusy = true; });
    // Ends the commit on success and failure alike. After success `_finishCommit` has already
    // cleared the session and the flag, so both tests on `_isOpen` fail. After an error the
    // session is still open with its edits, and releasing the flag lets the user try again.
    const auto settle = [this, session, done](const std::exception_ptr& error) {
      if (error && _isOpen(session)) {
        _map.messages().error(QStringLiteral("应用编辑失败：") + _errorText(error));
      }
      if (_isOpen(session) && _editBusy) _map.setState([this] { _editBusy = false; });
      done.complete();
    };
    // Nothing to pack: null data makes `_finishCommit` close the session and leave the layer's
    // data in place.
    if (!changed) {
      try {
        _finishCommit(session, nullptr);
        settle(nullptr);
      } catch (...) {
        settle(std::current_exception());
      }
      return;
    }
    _map.messages().toast(QStringLiteral("正在应用编辑…"));
    QFuture<LayerData> packing;
    try {
      // `_packSession`, when set, supplies the packed data instead of the session.
      packing = _packSession ? _packSession(*session) : session->buildLayerDataAsync();
    } catch (...) {
      settle(std::current_exception());
      return;
    }
    whenFinished(packing, &_map, [this, session, settle](const QFuture<LayerData>& f) {
      if (!_isOpen(session)) {
        settle(nullptr);
        return;
      }
      try {
        if (const std::exception_ptr error = failureOf(f)) std::rethrow_exception(error);
        // Everything that can fail happens before the layer or the session changes.
        auto data = std::make_shared<LayerData>(f.result());
        // Throws into the catch below, so incomplete data never reaches the layer and the session
        // stays open.
        checkPacked(*data);
        _finishCommit(session, data);
        settle(nullptr);
      } catch (...) {
        settle(std::current_exception());
      }
    });
  });
  return done.future();
}

// Closes the session, with `data` replacing the layer's data when it isn't null. The missing-layer
// error is thrown before any state changes, which lets `_commitEdit` report it with the session
// intact.
void MapEditPart::_finishCommit(const std::shared_ptr<EditSession>& session,
                                const std::shared_ptr<LayerData>& data) {
  const std::shared_ptr<MapLayer> layer = session->layer;
  if (data && !layer) throw EditStepError(QStringLiteral("编辑的图层已不存在"));
  if (data && layer->data && layer->data->isPolygon()) {
    // Until they are measured again, the new data's totals are those the status bar showed for
    // the session, not the replaced data's.
    const StatusEditWorkingTotals totals = statusEditWorkingTotals(*layer, *session);
    // A total is carried over just where the old data had a positive one; otherwise the packed
    // value stands.
    if (layer->data->geodesicAreaM2 > 0) data->geodesicAreaM2 = totals.areaM2;
    if (layer->data->planarAreaM2 > 0) data->planarAreaM2 = totals.planarM2;
  }
  _map.render()._clearEditAreaCache();
  _map.setState([&] {
    if (data) {
      // A new object is put in place instead of the old one being altered, and
      // `_backfillCommittedArea` relies on that to recognise results measured for replaced data.
      layer->data = data;
      // What was derived from the old features no longer matches the new ones; the label
      // configuration itself stays.
      layer->clearFilterAndClassify();
      layer->labelAnchors.reset();
      layer->labelTexts.reset();
      _map.layers().markEditedNotExported(layer->id);
    }
    _clearSessionState();
  });
  _map.layers().markChanged(LayerChange::editSession);
  _map._syncUnsavedWork();
  _map.render()._pushStats();
  _map.render()._scheduleGpu();
  _map.messages().success(QStringLiteral("已应用到当前图层，可通过导出保存文件"));
  // Not waited for: the commit is finished before the areas are known. The arguments keep the
  // session and data alive although `_editSession` has been reset.
  if (data) _backfillCommittedArea(session, layer, data);
}

QFuture<void> MapEditPart::_backfillCommittedArea(const std::shared_ptr<EditSession>& session,
                                                  const std::shared_ptr<MapLayer>& layer,
                                                  const std::shared_ptr<LayerData>& data) {
  if (!session || !layer || !data) return QtFuture::makeReadyFuture();
  struct Areas {
    std::optional<EditableLayerAreaMetadata> meta;
    Float64Array geodesic, planar;
  };
  // Shared by the chained callbacks below, which run after this method has returned.
  auto areas = std::make_shared<Areas>();
  Completer<void> done;
  // Another commit gives the layer a different `LayerData`, so late results for this one are
  // dropped.
  const auto stale = [this, layer, data] { return !_map.mounted() || layer->data != data; };
  const auto end = [this, done](bool publish) {
    if (publish && _map.mounted()) _map.render()._pushStats();
    done.complete();
  };
  // Both limits have to hold: 1500 features with 60000 vertices fail on the vertices and take the
  // path without engine totals.
  const bool exact =
      data->featureCount <= kExactAreaMaxFeatures && data->xy.size() / 2 <= kExactAreaMaxPoints;

  // The approximate layer total, when the per-feature areas give none: an exact ellipsoidal
  // total taken from them is never replaced by an approximation.
  const auto approximate = [this, data, areas, stale, end] {
    if (data->planarAreaM2 > 0 && !data->featurePlanarAreaM2.isEmpty()) {
      end(true);
      return;
    }
    // The sum counts just when there is an area for each feature; a shorter array would give a
    // partial total.
    if (areas->geodesic.size() == data->featureCount && sumPositiveFinite(areas->geodesic) > 0) {
      end(true);
      return;
    }
    whenFinished(computeLayerPolygonAreaM2Async(*data), &_map,
                 [data, stale, end](const QFuture<double>& f) {
                   if (failureOf(f) || stale()) return end(false);
                   applyApproximateLayerAreaMetadata(*data, f.result());
                   end(true);
                 });
  };
  // Per-feature areas, then the totals.
  const auto perFeature = [this, data, areas, stale, end, exact, approximate] {
    // Geodesic areas are measured first, then planar ones, and nothing is written to `data` until
    // both have arrived. A failure in either leaves the totals set by `_finishCommit`.
    whenFinished(computeLayerFeatureGeodesicAreaM2Async(*data), &_map,
                 [=, this](const QFuture<Float64Array>& g) {
                   if (failureOf(g) || stale()) return end(false);
                   areas->geodesic = g.result();
                   whenFinished(computeLayerFeaturePlanarAreaM2Async(*data), &_map,
                                [=](const QFuture<Float64Array>& p) {
                                  if (failureOf(p) || stale()) return end(false);
                                  areas->planar = p.result();
                                  // The engine's totals are written here, not on arrival, so they
                                  // don't go in without the per-feature areas that belong with
                                  // them.
                                  if (exact && areas->meta) {
                                    data->geodesicAreaM2 = areas->meta->geodesicAreaM2;
                                    data->planarAreaM2 = areas->meta->planarAreaM2;
                                  }
                                  applyExactFeatureAreaMetadata(*data, areas->geodesic,
                                                                areas->planar);
                                  if (exact) {
                                    if (data->planarAreaM2 > 0)
                                      data->allowLocalPlanarFallback = false;
                                    end(true);
                                  } else {
                                    approximate();
                                  }
                                });
                 });
  };
  // Larger layers skip the engine's totals, and `approximate` steps in when the per-feature areas
  // yield none.
  if (!exact) {
    perFeature();
    return done.future();
  }
  QFuture<EditableLayerAreaMetadata> meta;
  try {
    // The session is no longer the open one by now, but the caller's shared pointer keeps its
    // working features readable.
    meta = session->computeCommittedAreaMetadataAsync();
  } catch (...) {
    end(false);
    return done.future();
  }
  whenFinished(meta, &_map,
               [areas, stale, end, perFeature](const QFuture<EditableLayerAreaMetadata>& m) {
                 if (failureOf(m) || stale()) return end(false);
                 areas->meta = m.result();
                 perFeature();
               });
  return done.future();
}

// ---- Leaving -------------------------------------------------------------------------------

QFuture<void> MapEditPart::_confirmDiscardEdit() {
  const std::shared_ptr<EditSession> session = _editSession;
  if (!session) return QtFuture::makeReadyFuture();
  if (_editBusy) {
    _busyRefusal();
    return QtFuture::makeReadyFuture();
  }
  // Without unsaved changes there is nothing to ask about, so the session closes at once.
  if (!session->dirty()) {
    _discardEdit();
    return QtFuture::makeReadyFuture();
  }
  const QFuture<EditExitChoiceKind> asked =
      _askEditExit ? _askEditExit() : showEditExitDialog(_map.host());
  Completer<void> done;
  whenFinished(asked, &_map, [this, session, done](const QFuture<EditExitChoiceKind>& f) {
    // A dialog that ends without an answer counts as cancel, which keeps the session and its
    // edits.
    const EditExitChoiceKind choice = resultOf(f).value_or(EditExitChoiceKind::cancel);
    if (!_isOpen(session)) {
      done.complete();
      return;
    }
    switch (choice) {
      case EditExitChoiceKind::apply:
        // Returns instead of breaking, because `done` must wait for the commit and not be
        // completed below while it still runs.
        whenFinished(_commitEdit(), &_map, [done](const QFuture<void>&) { done.complete(); });
        return;
      case EditExitChoiceKind::discard:
        _discardEdit();
        break;
      case EditExitChoiceKind::cancel:
        break;
    }
    done.complete();
  });
  return done.future();
}

// Asks nothing; the question about unsaved edits belongs to `_confirmDiscardEdit`. The layer's
// data needs no restoring, since edits stay in the session's working list until a commit.
void MapEditPart::_discardEdit() {
  if (!_editSession) return;
  if (_editBusy) {
    _busyRefusal();
    return;
  }
  _map.render()._clearEditAreaCache();
  _map.setState([this] { _clearSessionState(); });
  _map.layers().markChanged(LayerChange::editSession);
  _map._syncUnsavedWork();
  _map.render()._scheduleGpu();
  _map.messages().toast(QStringLiteral("已放弃编辑"));
}

// ---- History and tools ---------------------------------------------------------------------

void MapEditPart::_editUndo() {
  if (!_editSession) return;
  if (_editBusy) {
    _busyRefusal();
    return;
  }
  // While a sketch is in progress, undo takes back its points before it touches the history. With
  // 3 points placed, the first three calls remove them and the fourth undoes the last applied
  // step.
  if (_isSketchMode(_editSession->mode) && !_sketchPoints.isEmpty()) {
    _undoVertex();
    return;
  }
  if (!_editSession->undo()) return;
  _map.setState([this] {
    ++_editAttrFormRevision;
    _map.layers().markChanged(LayerChange::editSession);
  });
  _map.render()._scheduleGpu();
}

// Has no counterpart to the sketch branch of `_editUndo`: removed sketch points aren't kept, so
// redo can't bring them back.
void MapEditPart::_editRedo() {
  if (!_editSession) return;
  if (_editBusy) {
    _busyRefusal();
    return;
  }
  if (!_editSession->redo()) return;
  _map.setState([this] {
    ++_editAttrFormRevision;
    _map.layers().markChanged(LayerChange::editSession);
  });
  _map.render()._scheduleGpu();
}

void MapEditPart::_undoVertex() {
  if (_sketchPoints.isEmpty()) return;
  _map.setState([this] { _sketchPoints.removeLast(); });
}

void MapEditPart::_setEditMode(EditMode mode) {
  if (!_editSession) return;
  if (_editBusy) {
    _busyRefusal();
    return;
  }
  // The drag belongs to the tool being left, so it is cancelled while that tool's mode is still
  // set.
  _cancelEditDrag();
  _map.setState([&] {
    _editSession->mode = mode;
    _editSession->clearVertexSelection();
    _editAttrPanelShown = false;
    _sketchPoints.clear();
    _editDrag = {};
    // Comes after the mode is assigned, because the active tool is looked up from it. A sketch
    // begun in the former mode has been dropped by then.
    _syncActiveTool();
  });
}

// ---- The busy guard ------------------------------------------------------------------------

bool MapEditPart::_beginEditAsyncOp() {
  // A caller that gets true owes a call to `_endEditAsyncOp` on each outcome, failures included,
  // or later edits would go on being refused. On false the user has already been told, and the
  // caller just stops.
  if (_editBusy) {
    _busyRefusal();
    return false;
  }
  _map.setState([this] { _editBusy = true; });
  return true;
}

void MapEditPart::_endEditAsyncOp(const std::shared_ptr<EditSession>& session) {
  // An operation that outlives its session must not clear the flag: a newer session may have set
  // it for an operation of its own.
  if (_isOpen(session)) _map.setState([this] { _editBusy = false; });
}

// ---- Mode groups, words and the summary ----------------------------------------------------

bool MapEditPart::_isCutMode(EditMode mode) { return editModeGroups(mode).cut; }

bool MapEditPart::_isSketchMode(EditMode mode) { return editModeGroups(mode).sketch; }

bool MapEditPart::_isGeometryEditGroupMode(EditMode mode) {
  return editModeGroups(mode).geometryPanel;
}

QString MapEditPart::_editFeatureUnit(const EditSession& session) {
  return editFeatureUnit(session);
}

EditWorkbenchSummary MapEditPart::_editWorkbenchSummary(const EditSession& session) const {
  EditWorkbenchSummary s;
  s.layerName = session.layer ? session.layer->name : QString();
  // Counts entries on the undo stack, not changed features, so a step that alters five features
  // adds one, and undoing it takes one off.
  s.unsavedCount = int(session.undoStack.size());
  s.selectedCount = int(session.selected.size());
  s.snapEnabled = _snapConfig.enabled;
  s.snapTolerancePx = _snapConfig.tolerance;
  s.mode = session.mode;
  return s;
}

}  // namespace terrakit
