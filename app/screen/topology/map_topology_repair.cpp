// The topology repairs: options, confirmation, the engine's repair of the whole layer, the
// installation of its answer and the check that follows.
#include "screen/topology/map_topology_part.h"

#include "core/async/parallel.h"
#include "core/async/running_tasks.h"
#include "core/async/task_feedback.h"
#include "core/async/when_finished.h"
#include "core/error.h"
#include "core/mivo/topology_ops.h"
#include "core/widgets/app_dialogs.h"
#include "features/editing/edit_session.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/topology/topology_repair_dialogs.h"
#include "screen/editing/map_edit_part.h"

#include <QColor>
#include <QtConcurrent>

namespace terrakit {

namespace {

// The value of a finished future; its failure is rethrown.
template <typename T>
T valueOrThrow(const QFuture<T>& f) {
  QFuture<T>(f).waitForFinished();
  if (f.isCanceled() || f.resultCount() < 1)
    throw Error(QStringLiteral("操作已取消"), ErrorKind::cancelled);
  return f.result();
}

bool isCancellation(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.kind() == ErrorKind::cancelled;
  } catch (...) {
  }
  return false;
}

bool onMap(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  const QList<std::shared_ptr<MapLayer>> layers = map.layers().vectorLayers();
  return std::find(layers.begin(), layers.end(), layer) != layers.end();
}

bool editing(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  const std::shared_ptr<EditSession>& session = map.edit()._editSession;
  return session && (!layer || session->layer == layer);
}

}  // namespace

TopologyRepairers TopologyRepairers::engine() {
  return {&fixGapsAsync, [](const QString& fc, const QString&) { return fixOverlapsAsync(fc); },
          &fixSpikesAsync, &fixKinksAsync};
}

const TopologyRepairers::Repair& TopologyRepairers::of(TopologyIssueKind kind) const {
  switch (kind) {
    case TopologyIssueKind::gap:
      return gaps;
    case TopologyIssueKind::overlap:
      return overlaps;
    case TopologyIssueKind::spike:
      return spikes;
    case TopologyIssueKind::kink:
      break;
  }
  return kinks;
}

// ---- Dialogs ------------------------------------------------------------------------------

QFuture<std::optional<FixGapsParams>> MapTopologyPart::_showFixGapsDialog() {
  if (!_map.mounted()) return QtFuture::makeReadyFuture(std::optional<FixGapsParams>());
  return showFixGapsDialog(_map.host(), _topoGapTolerance);
}

QFuture<std::optional<bool>> MapTopologyPart::_showFixKinksDialog() {
  if (!_map.mounted()) return QtFuture::makeReadyFuture(std::optional<bool>());
  return showFixKinksDialog(_map.host());
}

QString MapTopologyPart::_topologyRepairImpactLabel(TopologyIssueKind kind) const {
  const QString candidates =
      QStringLiteral("候选问题 ") + QString::number(_issueCount(kind)) + QStringLiteral(" 处 · ");
  switch (kind) {
    case TopologyIssueKind::gap:
      return candidates + QStringLiteral("最大宽度 ") +
             topologyFmtCompact(_topoGapTolerance.value_or(0.5)) + QStringLiteral("m");
    case TopologyIssueKind::overlap:
      return candidates + QStringLiteral("最小面积 ") + topologyFmtCompact(_topoOverlapMinArea) +
             QStringLiteral("m²");
    case TopologyIssueKind::spike:
      return candidates + QStringLiteral("角度 ") + topologyFmtCompact(_topoSpikeAngle) +
             QStringLiteral("°");
    case TopologyIssueKind::kink:
      break;
  }
  return candidates + QStringLiteral("自相交面");
}

QFuture<bool> MapTopologyPart::_confirmTopologyRepair(int count, TopologyIssueKind kind,
                                                      const MapLayer& layer) {
  if (!_map.mounted()) return QtFuture::makeReadyFuture(false);
  const QString label = topologyIssueLabel(kind);
  AppConfirmDialogOptions o;
  o.tone = AppFeedbackTone::danger;
  o.confirmLabel = QStringLiteral("开始修复");
  o.cancelLabel = QStringLiteral("取消");
  if (count <= 0) {
    o.title = QStringLiteral("确认修复 ") + label;
    o.message = QStringLiteral("将按当前参数扫描并修复") + label +
                QStringLiteral("，并修改当前图层「") + layer.name + QStringLiteral("」。");
    o.impact = QStringLiteral("建议先保存备份；修复后会自动复检当前问题类型。");
  } else {
    const TopologyRepairConfirmation c =
        topologyRepairConfirmation(count, _topologyRepairImpactLabel(kind), kind, layer.name);
    o.title = c.title;
    o.message = c.message;
    o.impact = c.impact;
    o.confirmLabel = c.confirmLabel;
  }
  return showAppConfirmDialog(_map.host(), o);
}

// ---- Commands -----------------------------------------------------------------------------

QFuture<void> MapTopologyPart::_runGapFix(const std::shared_ptr<MapLayer>& layer) {
  return _runRepairCommand(TopologyIssueKind::gap, layer, [this] {
    return _showFixGapsDialog().then([](const std::optional<FixGapsParams>& p) {
      return p ? std::optional<QString>(fixGapsOptionsJson(*p)) : std::nullopt;
    });
  });
}

QFuture<void> MapTopologyPart::_runOverlapFix(const std::shared_ptr<MapLayer>& layer) {
  return _runRepairCommand(TopologyIssueKind::overlap, layer, [] {
    return QtFuture::makeReadyFuture(std::optional<QString>(QString()));
  });
}

QFuture<void> MapTopologyPart::_runSpikeFix(const std::shared_ptr<MapLayer>& layer) {
  return _runRepairCommand(TopologyIssueKind::spike, layer, [this] {
    return QtFuture::makeReadyFuture(
        std::optional<QString>(fixSpikesOptionsJson(_topoSpikeAngle, _topoSpikeMinLength)));
  });
}

QFuture<void> MapTopologyPart::_runKinkFix(const std::shared_ptr<MapLayer>& layer) {
  return _runRepairCommand(TopologyIssueKind::kink, layer, [this] {
    return _showFixKinksDialog().then([](const std::optional<bool>& keepLargest) {
      return keepLargest ? std::optional<QString>(fixKinksOptionsJson(*keepLargest)) : std::nullopt;
    });
  });
}

QFuture<void> MapTopologyPart::_runFix(TopologyIssueKind kind,
                                       const std::shared_ptr<MapLayer>& layer) {
  switch (kind) {
    case TopologyIssueKind::gap:
      return _runGapFix(layer);
    case TopologyIssueKind::overlap:
      return _runOverlapFix(layer);
    case TopologyIssueKind::spike:
      return _runSpikeFix(layer);
    case TopologyIssueKind::kink:
      break;
  }
  return _runKinkFix(layer);
}

QFuture<void> MapTopologyPart::_runRepairCommand(
    TopologyIssueKind kind, const std::shared_ptr<MapLayer>& layer,
    std::function<QFuture<std::optional<QString>>()> askOptions) {
  if (_topoBusy || !_map.mounted() || !_ensureFixableTopology(layer))
    return QtFuture::makeReadyFuture();
  // The edit session reads the layer's data as it was opened on; replacing it underneath
  // would corrupt what the session writes back.
  if (editing(_map, layer)) {
    _map.messages().warning(QStringLiteral("图层正在编辑，请先结束编辑再修复。"));
    return QtFuture::makeReadyFuture();
  }
  Completer<void> done;
  const auto stillFree = [this, layer] {
    return _map.mounted() && !_topoBusy && !editing(_map, layer);
  };
  whenFinished(askOptions(), &_map, [=, this](const QFuture<std::optional<QString>>& asked) {
    const std::optional<QString> options = resultOf(asked).value_or(std::nullopt);
    if (!options || !stillFree()) return done.complete();
    whenFinished(_confirmTopologyRepair(_issueCount(kind), kind, *layer), &_map,
                 [=, this](const QFuture<bool>& confirmed) {
                   if (!futureBool(confirmed) || !stillFree()) return done.complete();
                   _runRepairTask(kind, layer, *options, [done] { done.complete(); });
                 });
  });
  return done.future();
}

void MapTopologyPart::_runRepairTask(TopologyIssueKind kind, const std::shared_ptr<MapLayer>& layer,
                                     const QString& options, std::function<void()> finished) {
  const QString busy = topologyRepairBusyText(kind);
  const TaskFeedbackPtr task = makeTaskFeedback();
  // The card counts from the click: first the features written out for the engine, then the
  // listed issues of the kind as the engine gets through them (_repairLayerData).
  task->beginStep(layer->data ? layer->data->featureCount : 0, QStringLiteral("准备数据"),
                  QStringLiteral("个要素"));
  Completer<void> ended;
  // The card goes up in this same call, before any of the work: nothing of it runs on this
  // thread before the next event.
  _map.setState([&] {
    _topoTask = task;
    _topoBusy = true;
    _topoBusyMessage = busy;
  });
  trackTask(busy, task, ended.future(), /*inDialog=*/true);
  const auto finish = [this, task, ended, finished] {
    if (_map.mounted()) {
      if (_topoTask == task) _map.setState([&] { _topoTask.reset(); });
      _setBusy(false);
    }
    ended.complete();
    finished();
  };
  QFuture<TopologyRepairCounts> repaired;
  {
    TaskFeedbackScope current(task);
    repaired = _repairLayerData(layer, kind, options);
  }
  whenFinished(repaired, &_map, [=, this](const QFuture<TopologyRepairCounts>& f) {
    TopologyRepairCounts counts;
    try {
      counts = valueOrThrow(f);
    } catch (...) {
      if (_map.mounted()) {
        if (isCancellation(std::current_exception()) || task->isCancelled()) {
          _map.messages().toast(topologyRepairCancelledText(kind));
        } else {
          _map.messages().error(topologyRepairFailurePrefix(kind) +
                                errorText(std::current_exception()));
        }
      }
      return finish();
    }
    if (!_map.mounted()) return finish();
    _recheckAfterRepair(kind, layer, counts, task, finish);
  });
}

void MapTopologyPart::_recheckAfterRepair(TopologyIssueKind kind,
                                          const std::shared_ptr<MapLayer>& layer,
                                          TopologyRepairCounts counts, const TaskFeedbackPtr& task,
                                          std::function<void()> finish) {
  const QString note = topologyFeatureCountNote(counts.before, counts.after);
  const QString failure = topologyRepairFailurePrefix(kind);
  // The layer holds the repaired data whatever happens now; a cancel stops only the check.
  const QString stopped =
      topologyRepairBusyText(kind).chopped(2) + QStringLiteral("完成，已取消复检") + note;
  // Runs a check and hands its count on; a failure ends with the kind's error toast.
  const auto check = [this, failure, finish, task, stopped](
                         const QString& busy, QFuture<int> future, std::function<void(int)> then) {
    _setBusy(true, busy);
    whenFinished(future, &_map,
                 [this, failure, finish, then, task, stopped](const QFuture<int>& f) {
                   int n = 0;
                   try {
                     n = valueOrThrow(f);
                   } catch (...) {
                     if (_map.mounted()) {
                       if (task && task->isCancelled())
                         _map.messages().toast(stopped);
                       else
                         _map.messages().error(failure + errorText(std::current_exception()));
                     }
                     return finish();
                   }
                   if (!_map.mounted()) return finish();
                   then(n);
                 });
  };
  // The checks run under the repair's task: its "取消" reaches them too.
  const auto started = [task](std::function<QFuture<int>()> start) {
    try {
      TaskFeedbackScope current(task);
      // The check is a step of its own, told by the card's title; the repair's last step name
      // would mislabel it.
      if (task) task->beginStep(0, QString());
      return start();
    } catch (...) {
      return QtFuture::makeExceptionalFuture<int>(std::current_exception());
    }
  };
  // After spikes and kinks: did the repair open slivers between the polygons?
  const auto gapsAfter = [this, layer, finish, note, task, stopped, started](
                             const QString& clean, const QString& opened) {
    _setBusy(true, QStringLiteral("检查是否产生细缝…"));
    whenFinished(started([this, layer] { return _scanGapsAfterFix(layer); }), &_map,
                 [this, finish, note, clean, opened, task, stopped](const QFuture<int>& f) {
                   if (_map.mounted() && task && task->isCancelled()) {
                     _map.messages().toast(stopped);
                   } else if (_map.mounted()) {
                     const int g = resultOf(f).value_or(0);
                     if (g == 0) {
                       _map.messages().success(clean + note);
                     } else {
                       _map.messages().warning(opened + QString::number(g) +
                                               QStringLiteral(" 处细缝，可在右侧列表一键修复") +
                                               note);
                     }
                   }
                   finish();
                 });
  };

  switch (kind) {
    case TopologyIssueKind::gap: {
      if (!_topoGapTolerance) {
        _map.messages().success(QStringLiteral("缝隙修复完成（") + QString::number(counts.after) +
                                QStringLiteral(" 个要素）"));
        return finish();
      }
      const double tolerance = *_topoGapTolerance;
      check(QStringLiteral("重新检测缝隙…"), started([&] {
              return _computeGaps(layer, tolerance, _topoGapMinArea, _topoGapMinWidthMm);
            }),
            [this, note, finish](int n) {
              if (n > 0) {
                _map.messages().warning(QStringLiteral("修复完成，仍剩 ") + QString::number(n) +
                                        QStringLiteral(" 处缝隙（可调大\"最大宽度\"再修）") + note);
              } else {
                _map.messages().success(QStringLiteral("缝隙修复完成，已无剩余缝隙") + note);
              }
              finish();
            });
      return;
    }
    case TopologyIssueKind::overlap:
      check(QStringLiteral("重新检测重叠…"),
            started([&] { return _computeOverlaps(layer, _topoOverlapMinArea); }),
            [this, note, finish](int n) {
              if (n > 0) {
                _map.messages().warning(QStringLiteral("修复完成，仍剩 ") + QString::number(n) +
                                        QStringLiteral(" 处重叠") + note);
              } else {
                _map.messages().success(QStringLiteral("重叠修复完成，已无剩余重叠") + note);
              }
              finish();
            });
      return;
    case TopologyIssueKind::spike:
      check(QStringLiteral("重新检测突刺/细长条…"),
            started([&] { return _computeSpikes(layer, _topoSpikeAngle, _topoSpikeMinLength); }),
            [this, note, finish, gapsAfter](int n) {
              if (n > 0) {
                _map.messages().warning(QStringLiteral("修复完成，仍剩 ") + QString::number(n) +
                                        QStringLiteral(" 处突刺/细长条") + note);
                return finish();
              }
              gapsAfter(QStringLiteral("突刺/细长条修复完成，已无剩余，未产生缝隙"),
                        QStringLiteral("突刺/细长条修复完成；修复产生了 "));
            });
      return;
    case TopologyIssueKind::kink:
      check(QStringLiteral("重新检测扭结…"), started([&] { return _computeKinks(layer); }),
            [this, note, finish, gapsAfter](int n) {
              if (n > 0) {
                _map.messages().warning(QStringLiteral("修复完成，仍剩 ") + QString::number(n) +
                                        QStringLiteral(" 处扭结") + note);
                return finish();
              }
              gapsAfter(QStringLiteral("扭结修复完成，已无剩余扭结，未产生缝隙"),
                        QStringLiteral("扭结修复完成；修复产生了 "));
            });
      return;
  }
}

QFuture<int> MapTopologyPart::_scanGapsAfterFix(const std::shared_ptr<MapLayer>& layer) {
  const double tolerance = _topoGapTolerance.value_or(0.5);
  const double minArea = _topoGapTolerance ? _topoGapMinArea : 0.01;
  const double minWidth = _topoGapTolerance ? _topoGapMinWidthMm : 0;
  try {
    // A failed scan counts as no new gaps.
    // The kind just repaired was checked again a moment ago: its list and its check stay.
    return _computeGaps(layer, tolerance, minArea, minWidth, /*clearOtherTypes=*/false)
        .onFailed([] { return 0; });
  } catch (...) {
    return QtFuture::makeReadyFuture(0);
  }
}

// ---- The repair of a whole layer ------------------------------------------------------------

QFuture<TopologyRepairCounts> MapTopologyPart::_repairLayerData(
    const std::shared_ptr<MapLayer>& layer, TopologyIssueKind kind, const QString& optionsJson) {
  Completer<TopologyRepairCounts> done;
  if (!layer || !layer->data) {
    done.fail(std::make_exception_ptr(Error(QStringLiteral("图层没有可修复的数据"))));
    return done.future();
  }
  const TopologyRepairers::Repair repair = _repairers.of(kind);
  const QString options = kind == TopologyIssueKind::overlap ? QString() : optionsJson;
  const TaskFeedbackPtr task = currentTaskFeedback();
  // Records read lazily would be written as empty properties and lost with the old data:
  // every record is read first.
  whenFinished(
      _map.attributes()._prefetchAttrsIfNeeded(layer), &_map,
      [this, layer, kind, repair, options, task, done](const QFuture<void>&) {
        try {
          if (task) task->throwIfCancelled();
          if (!_map.mounted() || !onMap(_map, layer))
            throw Error(QStringLiteral("图层已不在地图上"), ErrorKind::state);
          const std::shared_ptr<LayerData> before = layer->data;
          int missing = 0;
          if (layer->sourcePath) {
            for (int i = 0; i < before->featureCount; ++i)
              if (!before->attrsAt(i)) ++missing;
          }
          if (missing > 0)
            throw Error(QStringLiteral("有 %1 条要素的属性未能读取，修复会丢失这些属性，已中止。")
                            .arg(missing));
          if (!repair) throw Error(QStringLiteral("拓扑修复不可用"), ErrorKind::engine);
          // A large layer is a long text: it is written on a worker, from a copy of the data
          // (its arrays are shared, not copied) that nothing on this thread changes. The
          // features written are counted on the task's step, which stops the writing on a
          // cancel.
          QFuture<QString> written = QtConcurrent::run(
              &workPool(), [copy = LayerData(*before), task, write = _writeRepairInput] {
                MapLayer whole(QString(), QString(), QColor(),
                               std::make_shared<LayerData>(std::move(copy)));
                if (!task) return write(whole, {});
                return write(whole, [task](int count, int) {
                  task->throwIfCancelled();
                  task->addProcessed(count - task->processed());
                });
              });
          whenFinished(written, &_map, [=, this](const QFuture<QString>& text) {
            try {
              const QString collection = valueOrThrow(text);
              if (task) {
                task->throwIfCancelled();
                // The engine's own step, counting the listed issues: no name of its own.
                task->beginStep(_issueCount(kind), QString(), QStringLiteral("处"));
              }
              QFuture<QString> answer;
              {
                // The engine's repair counts its work on the task and stops on its cancel.
                TaskFeedbackScope current(task);
                answer = repair(collection, options);
              }
              // The answer is read on a worker: a large layer is a long text.
              QFuture<LayerData> read =
                  answer.then(&workPool(), [facts = *before, task](const QString& reply) {
                    // The reading is the task's last step: counted, and stopped by its cancel.
                    TaskFeedbackScope current(task);
                    return repairedLayerData(facts, reply);
                  });
              whenFinished(read, &_map, [=, this](const QFuture<LayerData>& f) {
                try {
                  auto data = std::make_shared<LayerData>(valueOrThrow(f));
                  if (task) task->throwIfCancelled();
                  if (!_map.mounted() || !onMap(_map, layer))
                    throw Error(QStringLiteral("图层已不在地图上"), ErrorKind::state);
                  // Another change in the meantime would be lost under the repaired data.
                  if (layer->data != before || editing(_map, layer))
                    throw Error(QStringLiteral("修复期间图层已被修改，未应用修复结果"),
                                ErrorKind::state);
                  const TopologyRepairCounts counts{before->featureCount, data->featureCount};
                  _installRepairedData(layer, std::move(data), kind);
                  done.complete(counts);
                } catch (...) {
                  done.fail(std::current_exception());
                }
              });
            } catch (...) {
              done.fail(std::current_exception());
            }
          });
        } catch (...) {
          done.fail(std::current_exception());
        }
      });
  return done.future();
}

void MapTopologyPart::_installRepairedData(const std::shared_ptr<MapLayer>& layer,
                                           std::shared_ptr<LayerData> data,
                                           std::optional<TopologyIssueKind> kind) {
  if (!layer || !data) return;
  _map.setState([&] {
    layer->data = std::move(data);
    // What was derived from the old features does not fit the new ones; the label settings
    // themselves stay.
    layer->clearFilterAndClassify();
    layer->labelAnchors.reset();
    layer->labelTexts.reset();
    if (kind) _emptyList(*kind);
    ++_topoMarkerRevision;
    _map.layers().markChanged(LayerChange::data);
    // Every layer goes to the engine again, whatever the view.
    _map.render()._renderState.fedRect.reset();
  });
  // The file no longer holds what the map shows: closing asks about it.
  _map._markLayerChanged(*layer);
  _map.render()._scheduleGpu();
  _map.render()._pushStats();
}

}  // namespace terrakit
