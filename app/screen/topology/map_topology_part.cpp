/*
 * Runs the gap, overlap, spike and kink checks on a polygon layer, keeps their findings and shows
 * them over the map. A command asks for parameters where the check has any, then hands one step,
 * or the workbench's four, to _runCheckTask, which makes the run cancellable. Each step flattens
 * the layer, calls a detector, has the text answer parsed on a worker and puts the records in
 * place through _store on the UI thread. _topoBusy admits one run at a time. The summary and the
 * overlays read the same lists, and the overlays follow the map's changed signal.
 */
#include "screen/topology/map_topology_part.h"
#include "screen/terrain/map_terrain_3d_part.h"

#include "core/async/parallel.h"
#include "core/async/running_tasks.h"
#include "core/async/task_feedback.h"
#include "core/async/when_finished.h"
#include "core/error.h"
#include "core/mivo/topology_ops.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/topology/topology_answers.h"
#include "features/topology/topology_busy_layer.h"
#include "features/topology/topology_input.h"
#include "features/topology/topology_kind_style.h"
#include "features/topology/topology_marker_layer.h"
#include "screen/topology/topology_panels.h"

#include <QtConcurrent>

#include <exception>

namespace terrakit {

namespace {

// What a detection command says, by kind.
struct KindTexts {
  QString busy;
  QString found;  // after "检测到 " and the count
  QString none;
  QString failure;
  QString cancelled;  // after "已取消"
};

// The texts are pieces to be joined, so their spaces and colons count: three gaps read "检测到 " +
// "3" + " 处缝隙（见右侧列表）", followed by the notes.
KindTexts textsOf(TopologyIssueKind kind) {
  switch (kind) {
    case TopologyIssueKind::gap:
      return {QStringLiteral("缝隙检测中…"), QStringLiteral(" 处缝隙（见右侧列表）"),
              QStringLiteral("未检测到缝隙"), QStringLiteral("缝隙检测失败: "),
              QStringLiteral("缝隙检测")};
    case TopologyIssueKind::overlap:
      return {QStringLiteral("重叠检测中…"), QStringLiteral(" 处重叠（见右侧列表）"),
              QStringLiteral("未检测到重叠"), QStringLiteral("重叠检测失败: "),
              QStringLiteral("重叠检测")};
    case TopologyIssueKind::spike:
      return {QStringLiteral("突刺/细长条检测中…"), QStringLiteral(" 处突刺/细长条（见右侧列表）"),
              QStringLiteral("未检测到突刺/细长条"), QStringLiteral("突刺/细长条检测失败: "),
              QStringLiteral("突刺/细长条检测")};
    case TopologyIssueKind::kink:
      return {QStringLiteral("扭结检测中…"), QStringLiteral(" 处扭结（见右侧列表）"),
              QStringLiteral("未检测到扭结（自相交）"), QStringLiteral("扭结检测失败: "),
              QStringLiteral("扭结检测")};
  }
  // Reached only by a value outside the four kinds, which gets empty texts.
  return {};
}

// Said after a result when the layer's data stops short of its source.
QString partialNote(const std::shared_ptr<MapLayer>& layer) {
  // Empty for fully loaded data and for a missing layer, so callers can append it without a check.
  return layer && layer->data && layer->data->truncated
             ? QStringLiteral("（注意：数据未全部加载，仅检查了已加载要素）")
             : QString();
}

// Said after a gap check's result: the tolerance is also the widest gap looked for.
QString gapNote(double toleranceM) {
  return QStringLiteral("（") + topologyGapScopeNote(toleranceM) + QStringLiteral("）");
}

// A missing layer or missing data counts as no polygon layer. Code behind this check may therefore
// use layer->data without testing it again.
bool isPolygonLayer(const std::shared_ptr<MapLayer>& layer) {
  return layer && layer->data && layer->data->isPolygon();
}

// The value of a finished future; its failure is rethrown. A cancelled one (its map went)
// gives none.
template <typename T>
std::optional<T> valueOf(const QFuture<T>& f) {
  // The copy shares the state of `f` and is needed because waitForFinished is not const. On a
  // finished future it does not block; it is called because it rethrows a stored exception.
  QFuture<T>(f).waitForFinished();
  // Tested before result(), which must not be called on a future that holds no result.
  if (f.isCanceled() || f.resultCount() < 1) return std::nullopt;
  return f.result();
}

// Runs `steps` one after another; `finish` gets the first failure (null when all ran). Nothing
// more happens once `context` is gone.
using Step = std::function<QFuture<int>()>;
// The list is shared because it must outlive this call: each callback carries it on to the next
// step. The recursion goes through whenFinished, so a step starts only after the one before it has
// ended and stored its records.
void runInTurn(QObject* context, std::shared_ptr<const QList<Step>> steps, qsizetype index,
               std::function<void(std::exception_ptr)> finish) {
  if (index >= steps->size()) {
    finish(nullptr);
    return;
  }
  QFuture<int> step;
  // A step may throw before it returns a future, as the wrapped ones do when the task was
  // cancelled. That ends the run just as a failed future does.
  try {
    step = (*steps)[index]();
  } catch (...) {
    finish(std::current_exception());
    return;
  }
  whenFinished(step, context, [context, steps, index, finish](const QFuture<int>& f) {
    try {
      if (!valueOf(f)) return;  // the map went meanwhile
    } catch (...) {
      finish(std::current_exception());
      return;
    }
    // The step's count is not passed on; whoever needs it reads it elsewhere, as _runDetection
    // does through a shared counter.
    runInTurn(context, steps, index + 1, finish);
  });
}

bool wasCancelled(std::exception_ptr error) {
  // Rethrowing a null pointer is not allowed, so success is answered first. Rethrowing is the way
  // to learn the type of a stored exception.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const TaskCancelled&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Reads the engine's answer on a worker, then hands the records to `store` on the UI thread
// (while `context` lives). The future fails with the engine's or the reader's error, or with
// TaskCancelled when the task current at the call was cancelled meanwhile.
template <typename T, typename Parse, typename Store>
QFuture<int> readAndStore(QObject* context, QFuture<QString> answer, Parse parse, Store store) {
  // The parser takes the text, not the future, so it is skipped when the engine failed; the error
  // passes through to `records` and is caught below.
  QFuture<QList<T>> records = answer.then(&workPool(), std::move(parse));
  Completer<int> done;
  // A check cancelled meanwhile stores nothing, whatever it still answered.
  const TaskFeedbackPtr task = currentTaskFeedback();
  whenFinished(records, context, [done, store, task](const QFuture<QList<T>>& f) {
    try {
      std::optional<QList<T>> list = valueOf(f);
      if (!list) return;
      // Checked before `store`, so a cancelled check leaves the lists as they were.
      if (task) task->throwIfCancelled();
      // Counted before the list is moved away.
      const int count = int(list->size());
      store(std::move(*list));
      done.complete(count);
    } catch (...) {
      done.fail(std::current_exception());
    }
  });
  return done.future();
}

TopologyInput inputOf(const std::shared_ptr<MapLayer>& layer) {
  // Called inside startCheck, which turns this into a failed future, so the text reaches the user
  // as the check's failure message.
  if (!layer || !layer->data) throw Error(QStringLiteral("图层没有可检查的数据"));
  return topologyInputOf(*layer->data);
}

// Starts an engine call; a call that throws at once fails its future like a late failure.
template <typename Call>
QFuture<QString> startCheck(Call call) {
  try {
    return call();
  } catch (...) {
    return QtFuture::makeExceptionalFuture<QString>(std::current_exception());
  }
}

}  // namespace

TopologyDetectors TopologyDetectors::engine() {
  // Filled by position, so the order here must match the order of the struct's members.
  return {&detectGapsAsync, &detectOverlapsAsync, &detectSpikesAsync, &detectKinksAsync};
}

// The checks reach the engine only through _detectors, which starts out with the engine's own
// functions.
MapTopologyPart::MapTopologyPart(MapViewState& map)
    : _detectors(TopologyDetectors::engine()),
      _repairers(TopologyRepairers::engine()),
      _writeRepairInput(&AttributeLoader::_analysisGeoJson),
      _map(map) {}

MapTopologyPart::~MapTopologyPart() = default;

// ---- Target layer and guards --------------------------------------------------------------

bool MapTopologyPart::_topologyHasResults() const {
  return !_topoGaps.isEmpty() || !_topoOverlaps.isEmpty() || !_topoSpikes.isEmpty() ||
         !_topoKinks.isEmpty();
}

std::shared_ptr<MapLayer> MapTopologyPart::_topoFixTarget() const {
  // The layer is held weakly, and a successful lock is not enough: something else, such as a
  // callback, may keep a layer alive after it left the map. It counts only while the map still
  // lists it.
  const std::shared_ptr<MapLayer> layer = _topoFixLayer.lock();
  if (!layer) return nullptr;
  for (const std::shared_ptr<MapLayer>& l : _map.layers().vectorLayers())
    if (l == layer) return layer;
  return nullptr;
}

std::shared_ptr<MapLayer> MapTopologyPart::_topologyTargetLayer() const {
  // The layer that the findings belong to comes first, so lists and target stay together. After it
  // come the active layer, the layer of the selection and the first visible polygon layer. An
  // active line layer is passed over, not taken as the target.
  if (std::shared_ptr<MapLayer> fix = _topoFixTarget()) return fix;
  if (_map.layers().active() && _map.layers().active()->isVector() &&
      isPolygonLayer(_map.layers().active()->layer()))
    return _map.layers().active()->layer();
  if (_map.selection().index() && isPolygonLayer(_map.selection().layer()))
    return _map.selection().layer();
  for (const std::shared_ptr<MapLayer>& layer : _map.layers().vectorLayers())
    if (layer->visible && isPolygonLayer(layer)) return layer;
  return nullptr;
}

bool MapTopologyPart::_ensurePolygonTopology(const std::shared_ptr<MapLayer>& layer) {
  if (isPolygonLayer(layer)) return true;
  _map.messages().warning(QStringLiteral("拓扑质检仅支持面图层。"));
  return false;
}

// The polygon check runs first and proves that layer and data exist, which the line reading
// `truncated` relies on.
bool MapTopologyPart::_ensureFixableTopology(const std::shared_ptr<MapLayer>& layer) {
  if (!_ensurePolygonTopology(layer)) return false;
  if (layer->data->truncated) {
    _map.messages().error(QStringLiteral("图层数据未全部加载，修复会丢失未加载要素，已中止。"));
    return false;
  }
  return true;
}

void MapTopologyPart::_emptyList(TopologyIssueKind kind) {
  // Without this an emptied list would read as "checked, nothing found" instead of "not checked".
  // The kind's value is the index into the array.
  _topoCheckedOn[size_t(kind)].reset();
  switch (kind) {
    case TopologyIssueKind::gap:
      _topoGaps.clear();
      // The selection refers to an entry of the list, so it cannot outlive the list's contents.
      // The same holds for the other three kinds.
      _topoSelectedGap.reset();
      break;
    case TopologyIssueKind::overlap:
      _topoOverlaps.clear();
      _topoSelectedOverlap.reset();
      break;
    case TopologyIssueKind::spike:
      _topoSpikes.clear();
      _topoSelectedSpike.reset();
      break;
    case TopologyIssueKind::kink:
      _topoKinks.clear();
      _topoSelectedKink.reset();
      break;
  }
}

// Compares the data object, not just the layer. If the check ran on D1 and the layer now holds D2,
// the kind counts as unchecked although its list may still be filled. It does so as well when D1
// no longer exists or the layer has left the map.
bool MapTopologyPart::_topologyKindChecked(TopologyIssueKind kind) const {
  const std::shared_ptr<MapLayer> layer = _topoFixTarget();
  const std::shared_ptr<const LayerData> on = _topoCheckedOn[size_t(kind)].lock();
  return layer && on && layer->data == on;
}

void MapTopologyPart::_emptyTopologyLists() {
  for (TopologyIssueKind kind : {TopologyIssueKind::gap, TopologyIssueKind::overlap,
                                 TopologyIssueKind::spike, TopologyIssueKind::kink})
    _emptyList(kind);
  // _emptyList leaves the revision alone, so it is raised here once for all four lists.
  ++_topoMarkerRevision;
}

// ---- Dialogs ------------------------------------------------------------------------------

QFuture<std::optional<GapDetectParams>> MapTopologyPart::_showDetectGapsDialog() {
  // An unmounted map gives the same answer as a dismissed dialog, so callers need only one test.
  // Otherwise the dialog opens with the values stored by the last run.
  if (!_map.mounted()) return QtFuture::makeReadyFuture(std::optional<GapDetectParams>());
  return showDetectGapsDialog(_map.host(), _topoGapTolerance, _topoGapMinArea, _topoGapMinWidthMm);
}

QFuture<std::optional<double>> MapTopologyPart::_showDetectOverlapsDialog() {
  if (!_map.mounted()) return QtFuture::makeReadyFuture(std::optional<double>());
  return showDetectOverlapsDialog(_map.host(), _topoOverlapMinArea);
}

QFuture<std::optional<SpikeDetectParams>> MapTopologyPart::_showDetectSpikesDialog() {
  if (!_map.mounted()) return QtFuture::makeReadyFuture(std::optional<SpikeDetectParams>());
  return showDetectSpikesDialog(_map.host(), _topoSpikeAngle, _topoSpikeMinLength);
}

// ---- Commands -----------------------------------------------------------------------------

void MapTopologyPart::_setBusy(bool busy, const QString& message) {
  // Flag and message change together, and the message goes with the flag, so no text of an earlier
  // check is left behind.
  _map.setState([&] {
    _topoBusy = busy;
    _topoBusyMessage = busy ? message : QString();
  });
}

// Wraps each step in the task's feedback and runs them in turn. `finish` gets null, the first
// failure or TaskCancelled, and the tracked task ends only after `finish` has run. If the map goes
// away meanwhile, `finish` is not called.
void MapTopologyPart::_runCheckTask(const QString& title, QList<CheckStep> steps,
                                    std::function<void(std::exception_ptr)> finish) {
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  auto scoped = std::make_shared<QList<Step>>();
  for (CheckStep& step : steps) {
    *scoped << [feedback, step = std::move(step)] {
      // A cancel between two steps stops the run here: the throw is caught by runInTurn and goes
      // to `finish`, and the steps left are not started.
      feedback->throwIfCancelled();
      // Makes the feedback current while the step starts, which is when readAndStore picks it up.
      TaskFeedbackScope current(feedback);
      return step();
    };
  }
  Completer<void> ended;
  // Set before the first step starts, so the cancel button has a task to act on from the
  // beginning.
  _map.setState([&] { _topoTask = feedback; });
  trackTask(title, feedback, ended.future(), /*inDialog=*/true);
  runInTurn(&_map, std::move(scoped), 0, [this, feedback, ended, finish](std::exception_ptr error) {
    // Cleared only if it is still this run's task, so the end of one run cannot take the cancel
    // handle from another.
    if (_topoTask == feedback) _topoTask.reset();
    // Ended after its cancel (the last answer came in meanwhile): still cancelled.
    if (!error && feedback->isCancelled()) error = std::make_exception_ptr(TaskCancelled());
    finish(error);
    ended.complete();
  });
}

void MapTopologyPart::_cancelTopologyCheck() {
  // This only marks the task. The run ends when the next step is about to start or the pending
  // answer comes in, and the busy card stays up until then.
  if (_topoTask) _topoTask->cancel();
}

void MapTopologyPart::_runDetection(TopologyIssueKind kind, const std::shared_ptr<MapLayer>& layer,
                                    std::function<QFuture<int>()> compute,
                                    std::function<void()> done) {
  // A copy, since the gap note is added to it below.
  KindTexts texts = textsOf(kind);
  if (kind == TopologyIssueKind::gap) {
    // The tolerance bounds what was looked for: say so, so no finding reads as "no gaps at all".
    const QString note = gapNote(_topoGapTolerance.value_or(0.5));
    texts.found += note;
    texts.none += note;
  }
  _setBusy(true, texts.busy);
  // Shared between the step, which writes it, and the end handler, which reads it, because
  // runInTurn reports only failures. It stays 0 when the step fails.
  const auto count = std::make_shared<int>(0);
  _runCheckTask(texts.busy, {[compute, count] {
                  return compute().then([count](int n) { return *count = n; });
                }},
                [this, layer, texts, count, done](std::exception_ptr error) {
                  // On an unmounted map nothing is shown, but `done` is still called so that the
                  // command's future completes.
                  if (!_map.mounted()) return done();
                  if (wasCancelled(error)) {
                    _map.messages().toast(QStringLiteral("已取消") + texts.cancelled);
                  } else if (error) {
                    _map.messages().error(texts.failure + errorText(error));
                  } else if (*count > 0) {
                    _map.messages().warning(QStringLiteral("检测到 ") + QString::number(*count) +
                                            texts.found + partialNote(layer));
                  } else {
                    _map.messages().success(texts.none + partialNote(layer));
                  }
                  // A finished check of one kind stands alone: the other lists were emptied with
                  // it.
                  if (!error) _map.setState([&] { _topoCheckIncomplete = false; });
                  _setBusy(false);
                  done();
                });
}

QFuture<void> MapTopologyPart::_runGapDetect(const std::shared_ptr<MapLayer>& layer) {
  // Also tells the user when the layer is of the wrong kind. The busy test stands first, so a
  // click during a check gives no message.
  if (_topoBusy || !_map.mounted() || !_ensurePolygonTopology(layer))
    return QtFuture::makeReadyFuture();
  Completer<void> done;
  whenFinished(_showDetectGapsDialog(), &_map,
               [this, layer, done](const QFuture<std::optional<GapDetectParams>>& f) {
                 const std::optional<GapDetectParams> p = resultOf(f).value_or(std::nullopt);
                 // Busy is tested again because another check may have started while the dialog
                 // was open.
                 if (!p || _topoBusy || !_map.mounted()) return done.complete();
                 // Stored before the run starts: _runDetection reads the tolerance for its note,
                 // and the next dialog opens with these values.
                 _map.setState([&] {
                   _topoGapTolerance = p->toleranceM;
                   _topoGapMinArea = p->minAreaM2;
                   _topoGapMinWidthMm = p->minWidthMm;
                 });
                 _runDetection(
                     TopologyIssueKind::gap, layer,
                     [this, layer, p] {
                       return _computeGaps(layer, p->toleranceM, p->minAreaM2, p->minWidthMm);
                     },
                     [done] { done.complete(); });
               });
  return done.future();
}

QFuture<void> MapTopologyPart::_runOverlapDetect(const std::shared_ptr<MapLayer>& layer) {
  if (_topoBusy || !_map.mounted() || !_ensurePolygonTopology(layer))
    return QtFuture::makeReadyFuture();
  Completer<void> done;
  whenFinished(_showDetectOverlapsDialog(), &_map,
               [this, layer, done](const QFuture<std::optional<double>>& f) {
                 const std::optional<double> minArea = resultOf(f).value_or(std::nullopt);
                 // `!minArea` asks whether there is an answer, not whether it is zero: a minimum
                 // area of 0 still runs the check.
                 if (!minArea || _topoBusy || !_map.mounted()) return done.complete();
                 _map.setState([&] { _topoOverlapMinArea = *minArea; });
                 _runDetection(
                     TopologyIssueKind::overlap, layer,
                     [this, layer, minArea] { return _computeOverlaps(layer, *minArea); },
                     [done] { done.complete(); });
               });
  return done.future();
}

QFuture<void> MapTopologyPart::_runSpikeDetect(const std::shared_ptr<MapLayer>& layer) {
  if (_topoBusy || !_map.mounted() || !_ensurePolygonTopology(layer))
    return QtFuture::makeReadyFuture();
  Completer<void> done;
  whenFinished(_showDetectSpikesDialog(), &_map,
               [this, layer, done](const QFuture<std::optional<SpikeDetectParams>>& f) {
                 const std::optional<SpikeDetectParams> p = resultOf(f).value_or(std::nullopt);
                 if (!p || _topoBusy || !_map.mounted()) return done.complete();
                 // Kept for the next dialog and for the workbench, which runs its spike step with
                 // the stored values.
                 _map.setState([&] {
                   _topoSpikeAngle = p->angleDeg;
                   _topoSpikeMinLength = p->minLengthM;
                 });
                 _runDetection(
                     TopologyIssueKind::spike, layer,
                     [this, layer, p] { return _computeSpikes(layer, p->angleDeg, p->minLengthM); },
                     [done] { done.complete(); });
               });
  return done.future();
}

// This check has no parameters, so it starts without a dialog and needs no second busy test.
QFuture<void> MapTopologyPart::_runKinkDetect(const std::shared_ptr<MapLayer>& layer) {
  if (_topoBusy || !_map.mounted() || !_ensurePolygonTopology(layer))
    return QtFuture::makeReadyFuture();
  Completer<void> done;
  _runDetection(
      TopologyIssueKind::kink, layer, [this, layer] { return _computeKinks(layer); },
      [done] { done.complete(); });
  return done.future();
}

QFuture<void> MapTopologyPart::_runTopologyWorkbench(const std::shared_ptr<MapLayer>& layer) {
  if (_topoBusy || !_map.mounted() || !_ensurePolygonTopology(layer))
    return QtFuture::makeReadyFuture();
  // Fixed once for the whole run, so the gap step and the note in the closing message name the
  // same tolerance.
  const double tolerance = _topoGapTolerance.value_or(0.5);
  // All lists are emptied up front because the steps below store with clearOtherTypes off; old
  // findings would otherwise be counted among the new ones. Setting the busy flag here keeps a
  // second command out from the start.
  _map.setState([&] {
    _topologyWorkbenchActive = true;
    _topoBusy = true;
    _topoBusyMessage = QStringLiteral("拓扑质检中…");
    _emptyTopologyLists();
  });

  // Stays set after a cancel or a failure, so the lists filled by then are known to be partial.
  // Only a run that gets through all its steps clears it.
  _map.setState([&] { _topoCheckIncomplete = true; });
  // Each step reads its parameters when it starts and names itself on the busy card.
  const auto step = [this](const QString& message, std::function<QFuture<int>()> compute) {
    return [this, message, compute] {
      _setBusy(true, message);
      return compute();
    };
  };
  Completer<void> done;
  _runCheckTask(
      QStringLiteral("拓扑质检中…"),
      {step(QStringLiteral("检查缝隙…"),
            [this, layer, tolerance] {
              // The closing false keeps what the earlier steps stored. With the default the lists
              // would not add up to one result.
              return _computeGaps(layer, tolerance, _topoGapMinArea, _topoGapMinWidthMm, false);
            }),
       step(QStringLiteral("检查重叠…"),
            [this, layer] { return _computeOverlaps(layer, _topoOverlapMinArea, false); }),
       step(QStringLiteral("检查突刺/细长条…"),
            [this, layer] {
              return _computeSpikes(layer, _topoSpikeAngle, _topoSpikeMinLength, false);
            }),
       step(QStringLiteral("检查扭结…"), [this, layer] { return _computeKinks(layer, false); })},
      [this, layer, tolerance, done](std::exception_ptr error) {
        if (!_map.mounted()) return done.complete();
        if (wasCancelled(error)) {
          _map.messages().toast(QStringLiteral("已取消拓扑质检"));
        } else if (error) {
          _map.messages().error(QStringLiteral("拓扑质检失败: ") + errorText(error));
        } else {
          _map.setState([&] { _topoCheckIncomplete = false; });
          // Added up from the stored lists, not from the steps' counts: 2 gaps, no overlaps, no
          // spikes and 1 kink give 3.
          const qsizetype n =
              _topoGaps.size() + _topoOverlaps.size() + _topoSpikes.size() + _topoKinks.size();
          const QString scope = gapNote(tolerance);
          if (n > 0) {
            _map.messages().warning(QStringLiteral("拓扑质检完成，发现 ") + QString::number(n) +
                                    QStringLiteral(" 处问题") + scope + partialNote(layer));
          } else {
            _map.messages().success(QStringLiteral("拓扑质检通过，未发现问题") + scope +
                                    partialNote(layer));
          }
        }
        // Comes after the message on each path of a mounted map, so a failed or cancelled run also
        // frees the commands for the next one.
        _setBusy(false);
        done.complete();
      });
  return done.future();
}

// ---- Compute ------------------------------------------------------------------------------

template <typename T>
void MapTopologyPart::_store(TopologyIssueKind kind, QList<T> items,
                             const std::shared_ptr<MapLayer>& layer,
                             const std::shared_ptr<const LayerData>& checkedOn,
                             bool clearOtherTypes) {
  // Records that arrive after the map was unmounted are dropped.
  if (!_map.mounted()) return;
  _map.setState([&] {
    // A single check stands alone and empties the other kinds. The workbench turns this off so
    // that its four results stay side by side.
    if (clearOtherTypes) {
      for (TopologyIssueKind other : {TopologyIssueKind::gap, TopologyIssueKind::overlap,
                                      TopologyIssueKind::spike, TopologyIssueKind::kink})
        if (other != kind) _emptyList(other);
    }
    // Gaps and overlaps have record types of their own, so the type picks the list. Spikes and
    // kinks share PointIssueInfo and are told apart by `kind`. The type tests must be constexpr,
    // as the assignments for other types would not compile.
    if constexpr (std::is_same_v<T, GapInfo>) {
      _topoGaps = std::move(items);
      _topoSelectedGap.reset();
    } else if constexpr (std::is_same_v<T, OverlapInfo>) {
      _topoOverlaps = std::move(items);
      _topoSelectedOverlap.reset();
    } else if (kind == TopologyIssueKind::spike) {
      _topoSpikes = std::move(items);
      _topoSelectedSpike.reset();
    } else {
      _topoKinks = std::move(items);
      _topoSelectedKink.reset();
    }
    // This is the data the check started on, not what the layer holds now. If the data was
    // replaced during the check, _topologyKindChecked reports the kind as unchecked.
    _topoCheckedOn[size_t(kind)] = checkedOn;
    _topoFixLayer = layer;
    _topologyWorkbenchActive = true;
    // The lists were replaced in place: the markers paint them anew.
    ++_topoMarkerRevision;
  });
}

QFuture<int> MapTopologyPart::_computeGaps(const std::shared_ptr<MapLayer>& layer,
                                           double toleranceM, double minAreaM2, double minWidthMm,
                                           bool clearOtherTypes) {
  // Taken before the engine starts, so the findings stay tied to the data they were computed from.
  const std::shared_ptr<const LayerData> checkedOn = layer ? layer->data : nullptr;
  // startCheck runs the lambda before it returns, so capturing by reference is fine here. A layer
  // without data throws inside it and becomes a failed future.
  const QFuture<QString> answer = startCheck([&] {
    const TopologyInput in = inputOf(layer);
    // The tolerance comes in metres and is divided by the metres per degree, so the detector gets
    // it in degrees. Minimum area and width are not passed on: the parser applies them to the
    // answer.
    return _detectors.gaps(in.xy, in.ringCounts, in.featureRingOffsets,
                           toleranceM / kTopologyMetresPerDegree);
  });
  return readAndStore<GapInfo>(
      &_map, answer,
      [minAreaM2, minWidthMm](const QString& text) {
        return parseGapAnswer(text, minAreaM2, minWidthMm);
      },
      [this, layer, checkedOn, clearOtherTypes](QList<GapInfo> gaps) {
        _store(TopologyIssueKind::gap, std::move(gaps), layer, checkedOn, clearOtherTypes);
      });
}

QFuture<int> MapTopologyPart::_computeOverlaps(const std::shared_ptr<MapLayer>& layer,
                                               double minAreaM2, bool clearOtherTypes) {
  const std::shared_ptr<const LayerData> checkedOn = layer ? layer->data : nullptr;
  const QFuture<QString> answer = startCheck([&] {
    const TopologyInput in = inputOf(layer);
    // The detector takes no threshold and looks for all overlaps; the minimum area comes into play
    // in the parser on the worker.
    return _detectors.overlaps(in.xy, in.ringCounts, in.featureRingOffsets);
  });
  return readAndStore<OverlapInfo>(
      &_map, answer,
      [minAreaM2](const QString& text) { return parseOverlapAnswer(text, minAreaM2); },
      [this, layer, checkedOn, clearOtherTypes](QList<OverlapInfo> overlaps) {
        _store(TopologyIssueKind::overlap, std::move(overlaps), layer, checkedOn, clearOtherTypes);
      });
}

QFuture<int> MapTopologyPart::_computeSpikes(const std::shared_ptr<MapLayer>& layer,
                                             double angleDeg, double minLengthM,
                                             bool clearOtherTypes) {
  const std::shared_ptr<const LayerData> checkedOn = layer ? layer->data : nullptr;
  const QFuture<QString> answer = startCheck([&] {
    const TopologyInput in = inputOf(layer);
    // Unlike the gap and overlap limits, angle and length go to the detector itself, and the
    // parser gets only the text.
    return _detectors.spikes(in.xy, in.ringCounts, in.featureRingOffsets, angleDeg, minLengthM);
  });
  return readAndStore<PointIssueInfo>(
      &_map, answer, [](const QString& text) { return parseSpikeAnswer(text); },
      [this, layer, checkedOn, clearOtherTypes](QList<PointIssueInfo> spikes) {
        _store(TopologyIssueKind::spike, std::move(spikes), layer, checkedOn, clearOtherTypes);
      });
}

QFuture<int> MapTopologyPart::_computeKinks(const std::shared_ptr<MapLayer>& layer,
                                            bool clearOtherTypes) {
  const std::shared_ptr<const LayerData> checkedOn = layer ? layer->data : nullptr;
  const QFuture<QString> answer = startCheck([&] {
    const TopologyInput in = inputOf(layer);
    return _detectors.kinks(in.xy, in.ringCounts, in.featureRingOffsets);
  });
  // Kinks come back as the same record type as spikes, so the kind given to _store decides which
  // list they fill.
  return readAndStore<PointIssueInfo>(
      &_map, answer, [](const QString& text) { return parsePointIssues(text); },
      [this, layer, checkedOn, clearOtherTypes](QList<PointIssueInfo> kinks) {
        _store(TopologyIssueKind::kink, std::move(kinks), layer, checkedOn, clearOtherTypes);
      });
}

QList<PointIssueInfo> MapTopologyPart::_parsePointIssues(const QString& answer) {
  return parsePointIssues(answer);
}

// ---- Summary ------------------------------------------------------------------------------

TopologyWorkbenchSummary MapTopologyPart::_topologySummary(
    const std::shared_ptr<MapLayer>& /*target*/) const {
  TopologyWorkbenchSummary s;
  s.gapCount = int(_topoGaps.size());
  s.overlapCount = int(_topoOverlaps.size());
  s.spikeCount = int(_topoSpikes.size());
  s.kinkCount = int(_topoKinks.size());
  // The same fallback as in the checks, so the panel shows the tolerance a run would really use.
  s.tolerance = _topoGapTolerance.value_or(0.5);
  s.minArea = _topoGapMinArea;
  // The label is set only while a check runs, so an empty one means idle. A busy state without a
  // message gets a general text to keep the two apart.
  if (_topoBusy)
    s.runningLabel = _topoBusyMessage.isEmpty() ? QStringLiteral("处理中…") : _topoBusyMessage;
  s.incomplete = _topoCheckIncomplete;
  // Lets the panel tell a count of 0 that was checked from one that was not: after a lone gap
  // check only the gap entry can be true.
  for (TopologyIssueKind kind : kTopologyIssueKinds)
    s.checked[size_t(kind)] = _topologyKindChecked(kind);
  return s;
}

// ---- Over the map -------------------------------------------------------------------------

void MapTopologyPart::_attachTopologyOverlays(QWidget* canvas, QWidget* crosshair) {
  _canvas = canvas;
  _crosshair = crosshair;
  _markerLayer = new TopologyMarkerLayer(canvas);
  // The workbench panel and the floating lists lie over the markers, the busy layer over all.
  attachTopologyPanels(_map, canvas);
  _busyLayer = new TopologyBusyLayer(canvas);
  QPointer<MapViewState> map(&_map);
  // The button's handler holds the map through a QPointer, since the busy layer belongs to the
  // canvas and might outlast the map.
  _busyLayer->onCancel = [map] {
    if (map) map->topology()._cancelTopologyCheck();
  };
  // The marker layer is the connection's context, so the updates stop when it is destroyed. The
  // direct call afterwards sets the first state without waiting for a change.
  QObject::connect(&_map, &MapViewState::changed, _markerLayer, [this] { _syncOverlays(); });
  _syncOverlays();
}

TopologyMarkerLayer* MapTopologyPart::markerLayer() const { return _markerLayer; }
TopologyBusyLayer* MapTopologyPart::busyLayer() const { return _busyLayer; }

void MapTopologyPart::_syncOverlays() {
  // Until the overlays are attached there is nothing to update.
  if (!_canvas || !_markerLayer || !_busyLayer) return;
  // Markers are placed by the flat map's viewport, so they are taken off while 3D is on. The lists
  // stay, and the markers return with the next change after 3D is turned off.
  if (_topologyHasResults() && !_map.terrain3D()._terrain3DOn) {
    TopoMarkerPainter painter;
    painter.gaps = _topoGaps;
    painter.selectedGap = _topoSelectedGap;
    painter.overlaps = _topoOverlaps;
    painter.selectedOverlap = _topoSelectedOverlap;
    painter.spikes = _topoSpikes;
    painter.selectedSpike = _topoSelectedSpike;
    painter.kinks = _topoKinks;
    painter.selectedKink = _topoSelectedKink;
    painter.view = _map.viewport();
    // Tells the layer that the findings changed even where a new list has the same length as the
    // old one.
    painter.revision = _topoMarkerRevision;
    _markerLayer->setPainter(std::move(painter));
  } else {
    _markerLayer->setPainter(std::nullopt);
  }
  // Over the map picture and its labels, right under the crosshair, so the panels and controls
  // that raise themselves over the map stay over the markers too.
  if (_crosshair) _markerLayer->stackUnder(_crosshair);
  _busyLayer->setBusy(_topoBusy, _topoBusyMessage, _topoTask);
  // Raised on each change while busy, because panels may have raised themselves in between and
  // would cover the card.
  if (_topoBusy) _busyLayer->raise();
}

}  // namespace terrakit
