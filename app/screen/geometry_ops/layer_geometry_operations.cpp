/*
 * Takes a toolbar action on vector layers from its parameters to a closing message. Repair,
 * simplification, dissolve and overlay start a LayerOperations call with a TaskFeedback and share
 * one ending, onAnswer, which turns the Json answer, a cancel or an error into a message. Outline
 * extraction builds its own chain of futures, because it ends in parsed layer data instead of
 * Json. The map can leave the screen during a dialog or a run, so the callbacks that open or
 * report something test mounted() first, and the returned future still completes on those early
 * exits. The assistant hand-off and the label settings run no layer operation.
 */
#include "screen/geometry_ops/layer_geometry_operations.h"

#include "core/async/parallel.h"
#include "core/async/when_finished.h"
#include "features/geometry_ops/dissolve_layer_dialog.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/layer_data_ops.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/geometry_ops/layer_operation_runner.h"
#include "screen/geometry_ops/layer_operations.h"

#include <QCoreApplication>
#include <QtConcurrent>

#include <numeric>

namespace terrakit {

namespace {

using Answer = std::optional<Json>;

// Reads a count leniently: a missing key or a value that is not a number gives 0 and no exception.
// The callers choose their wording by these counts, so a misspelt key would show up as a "nothing
// found" message, not as an error.
int countOf(const Json& result, const char* key) {
  const auto it = result.find(key);
  return it != result.end() && it->is_number() ? it->get<int>() : 0;
}

// Runs `fn` with the operation's answer while the map is shown; a failure becomes the error toast
// `failurePrefix` + its message, a cancel the information toast "已取消" + the operation's name
// (the prefix without "失败："). `done` completes in every case.
template <typename Fn>
void onAnswer(MapViewState& map, const QFuture<Answer>& future, const QString& failurePrefix,
              const Completer<void>& done, Fn fn) {
  // Both `fn` and `done` are copied into the callback, since onAnswer returns long before the
  // future finishes.
  whenFinished(future, &map, [&map, failurePrefix, done, fn](const QFuture<Answer>& f) {
    // Tested before the future is read: with the map off screen neither result nor error is shown,
    // yet `done` completes so that a caller waiting on it can go on.
    if (!map.mounted()) {
      done.complete();
      return;
    }
    Answer answer;
    try {
      // The future has already finished, so this does not block; it is called to rethrow an
      // exception stored by the task. waitForFinished() is not const, hence the copy, which shares
      // its state with `f`.
      QFuture<Answer>(f).waitForFinished();
      // An answer stays empty when the future holds no result. Unless the future was cancelled,
      // that empty answer still goes to `fn`, which words the "no result" toast itself.
      if (!f.isCanceled() && f.resultCount() > 0) answer = f.result();
    } catch (const TaskCancelled&) {
      // Drops exactly three characters, so a prefix must end in "失败：". For example "融合失败：" becomes
      // "融合" and the toast reads "已取消融合".
      map.messages().toast(QStringLiteral("已取消") + failurePrefix.chopped(3));
      done.complete();
      return;
    } catch (const std::exception& e) {
      map.messages().error(failurePrefix + _errorText(e));
      done.complete();
      return;
    } catch (...) {
      map.messages().error(failurePrefix + QStringLiteral("未知错误"));
      done.complete();
      return;
    }
    if (f.isCanceled()) {  // the runner stopped because the map left the screen
      done.complete();
      return;
    }
    // Runs outside the try block above, so `fn` must not throw: an exception here would skip the
    // completion of `done`.
    fn(answer);
    done.complete();
  });
}

// The layer's data was replaced in memory since it was read (or it never had a file).
bool changedSinceLoading(const MapLayer& layer) {
  // The order of the tests matters: the data and the remembered serial are checked for presence
  // before either is dereferenced. Equal serials mean that the layer still holds the data object
  // it was loaded with.
  return !layer.data || !layer.loadedDataSerial || *layer.loadedDataSerial != layer.data->serial();
}

}  // namespace

// Hands the operation the layer's id, not its pointer, and needs no dialog before the run. The
// five counts in the answer then decide which of four toasts is shown.
QFuture<void> _runMakeValidLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !map.mounted()) return QtFuture::makeReadyFuture();
  Completer<void> done;
  const QString id = layer->id;
  const QFuture<Answer> run = _runWithLoading<Answer>(
      map, QStringLiteral("正在修复无效几何…"), [&map, id](const TaskFeedbackPtr& feedback) {
        return LayerOperations(map).makeValidLayer(id, feedback);
      });
  onAnswer(map, run, QStringLiteral("修复无效几何失败："), done, [&map](const Answer& r) {
    if (!r) {
      map.messages().toast(QStringLiteral("修复无效几何无结果"));
      return;
    }
    const int inspected = countOf(*r, "input_feature_count");
    const int output = countOf(*r, "result_feature_count");
    const int invalid = countOf(*r, "invalid_feature_count");
    const int repaired = countOf(*r, "repaired_feature_count");
    const int failed = countOf(*r, "failed_feature_count");
    QString text;
    // The branches split on whether something was repaired and whether something failed. With 5
    // invalid, 3 repaired and 2 failed the second branch says "修复 3/5"; with 0 repaired and 0
    // failed the third reports that nothing needed repair; with 0 repaired and 2 failed the last
    // one applies.
    if (repaired > 0 && failed == 0) {
      text = QStringLiteral("已生成修复无效几何图层，修复 %1 个无效要素（检查 %2 个，输出 %3 个）")
                 .arg(repaired)
                 .arg(inspected)
                 .arg(output);
    } else if (repaired > 0) {
      text = QStringLiteral(
                 "已生成修复无效几何图层，修复 %1/%2 个无效要素，%3 个失败（输出 %4 个要素）")
                 .arg(repaired)
                 .arg(invalid)
                 .arg(failed)
                 .arg(output);
    } else if (failed == 0) {
      text = QStringLiteral("已检查 %1 个要素，未发现需要修复的无效几何").arg(inspected);
    } else {
      text = QStringLiteral("已检查 %1 个要素，发现 %2 个无效几何，%3 个修复失败")
                 .arg(inspected)
                 .arg(invalid)
                 .arg(failed);
    }
    map.messages().toast(text);
  });
  return done.future();
}

// Two waits in a row: the tolerance prompt, then the run. `done` is passed through both callbacks
// and is completed by whichever step ends the chain.
QFuture<void> _runSimplifyLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !map.mounted()) return QtFuture::makeReadyFuture();
  Completer<void> done;
  const QString id = layer->id;
  whenFinished(_promptNumber(map), &map, [&map, id, done](const QFuture<std::optional<double>>& f) {
    // Folds two kinds of "no answer" into one: a prompt future without a result, and a prompt that
    // finished but answered none.
    const std::optional<double> tolerance = resultOf(f).value_or(std::nullopt);
    if (!tolerance || !map.mounted()) {
      done.complete();
      return;
    }
    // Zero and negative tolerances end here with a warning. Written as a negated "greater than",
    // the test would refuse NaN as well, which "<= 0" would let through.
    if (!(*tolerance > 0)) {
      map.messages().warning(QStringLiteral("清理容差必须大于 0 米"));
      done.complete();
      return;
    }
    const double tol = *tolerance;
    const QFuture<Answer> run = _runWithLoading<Answer>(
        map, QStringLiteral("正在优化顶点…"), [&map, id, tol](const TaskFeedbackPtr& feedback) {
          return LayerOperations(map).simplifyLayer(id, tol, feedback);
        });
    onAnswer(map, run, QStringLiteral("优化顶点失败："), done, [&map](const Answer& r) {
      if (!r) {
        map.messages().toast(QStringLiteral("优化顶点无结果"));
        return;
      }
      // The count of removed vertices decides the wording: 1200 vertices reduced to 1150 give 50
      // and the detailed toast, while 0 gives the "nothing to optimise" toast.
      const int removed = countOf(*r, "removed_vertex_count");
      if (removed > 0) {
        map.messages().toast(
            QStringLiteral("已生成优化顶点图层，去除 %1 个顶点（%2 → %3，影响 %4 个要素）")
                .arg(removed)
                .arg(countOf(*r, "source_vertex_count"))
                .arg(countOf(*r, "result_vertex_count"))
                .arg(countOf(*r, "changed_feature_count")));
      } else {
        map.messages().toast(QStringLiteral("未发现可优化的多余顶点（0 个）"));
      }
    });
  });
  return done.future();
}

// Runs one of two routes to the same Parsed result: the engine reads the source file and its
// GeoJSON text is parsed on a worker, or the features in memory go to the engine as LayerData and
// return as LayerData. Both end in `parsed`, so the last callback need not know which route was
// taken.
QFuture<void> _runExtractOutlineLineLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer,
                                          bool exteriorOnly) {
  if (!layer || !map.mounted()) return QtFuture::makeReadyFuture();
  if (!layer->sourcePath) {
    map.messages().warning(
        QStringLiteral("当前图层没有源文件，请先导出为单图层文件后再提取轮廓线"));
    return QtFuture::makeReadyFuture();
  }
  // The file route hands the engine a path and no layer index, so a sublayer further into the file
  // could not be named; such layers are refused before any work starts.
  if (layer->layerIndex != 0) {
    map.messages().warning(
        QStringLiteral("当前子图层暂不支持直接提取轮廓线，请先导出为单图层文件后再试"));
    return QtFuture::makeReadyFuture();
  }
  const QString kind =
      exteriorOnly ? QStringLiteral("外部轮廓线") : QStringLiteral("轮廓线_保留洞");
  Completer<void> done;
  using Parsed = LayerOperations::ParsedResult;
  const QString path = *layer->sourcePath;
  // Decided once, before the task starts, together with the copy of the path, so the route stays
  // the same even if the layer is edited while the task waits.
  const bool fromFile = !changedSinceLoading(*layer);
  // The lines, read into layer data on a worker: all of it one task that the map lists.
  const QFuture<Parsed> run = _runInBackground<Parsed>(
      QStringLiteral("正在提取轮廓线…"),
      [&map, layer, path, fromFile, exteriorOnly](const TaskFeedbackPtr& feedback) {
        // Bridges the nested callbacks to the single future that the background task needs. Every
        // way out of the steps below has to complete or fail it, or the task would stay listed as
        // running.
        Completer<Parsed> parsed;
        const auto parse = [parsed, feedback](const QFuture<QString>& f) {
          QString lines;
          try {
            QFuture<QString>(f).waitForFinished();
            lines = f.resultCount() > 0 ? f.result() : QString();
          } catch (...) {
            // Carries the exception over unchanged, so the last callback can still tell a cancel
            // from a real error by its type.
            parsed.fail(std::current_exception());
            return;
          }
          // Parsing a large result could hold up the interface, so it goes to the work pool. The
          // text and the feedback are captured by value, because this callback has returned by the
          // time the worker uses them.
          const QFuture<Parsed> reading = QtConcurrent::run(&workPool(), [lines, feedback] {
            feedback->beginStep(0, QStringLiteral("读取结果"));
            feedback->throwIfCancelled();
            Parsed r = LayerOperations::_parseResult(lines, true, false);
            // _parseResult is not given the feedback and so cannot stop halfway. This second check
            // makes a cancel pressed during the parsing count before the result is handed on.
            feedback->throwIfCancelled();
            return r;
          });
          // The context is the application object, not the map, as this step touches nothing but
          // `parsed`.
          whenFinished(reading, QCoreApplication::instance(),
                       [parsed](const QFuture<Parsed>& p) { detail::passOn(p, parsed); });
        };
        if (fromFile) {
          // The engine call takes no feedback argument; the scope object is in place around the
          // call that starts it.
          TaskFeedbackScope scope(feedback);
          whenFinished(extractOutlineLineGeoJsonAsync(path, exteriorOnly), &map, parse);
          return parsed.future();
        }
        // The file no longer shows the layer: the outlines come from the features in memory,
        // which cross to the engine as their arrays and come back as a line layer.
        QList<int> all(layer->data->featureCount);
        // Fills in the positions 0 to featureCount - 1, so 4 features give 0, 1, 2, 3. The whole
        // layer is outlined, whatever is filtered or selected.
        std::iota(all.begin(), all.end(), 0);
        whenFinished(LayerOperations(map)._completeFeaturesLayer(layer, all, feedback), &map,
                     [&map, exteriorOnly, feedback, parsed](const QFuture<LayerData>& f) {
                       LayerData in;
                       try {
                         QFuture<LayerData>(f).waitForFinished();
                         // A finished future without layer data is treated as a cancel. The throw
                         // lands in the catch just below, which forwards it like any other
                         // exception.
                         if (f.resultCount() < 1) throw TaskCancelled();
                         in = f.result();
                       } catch (...) {
                         parsed.fail(std::current_exception());
                         return;
                       }
                       // Opened here and not earlier, because the engine call starts in this later
                       // callback, after the enclosing function has returned.
                       TaskFeedbackScope scope(feedback);
                       whenFinished(
                           outlineLayerDataAsync(in, exteriorOnly), &map,
                           [parsed](const QFuture<LayerData>& lines) {
                             try {
                               QFuture<LayerData>(lines).waitForFinished();
                               Parsed r;
                               // No lines is not an error: `r.data` stays null and the result is
                               // still completed.
                               if (lines.resultCount() > 0 && lines.result().featureCount > 0)
                                 r.data = std::make_shared<LayerData>(lines.result());
                               parsed.complete(std::move(r));
                             } catch (...) {
                               parsed.fail(std::current_exception());
                             }
                           });
                     });
        return parsed.future();
      });
  whenFinished(run, &map, [&map, layer, kind, done](const QFuture<Parsed>& f) {
    if (!map.mounted()) {
      done.complete();
      return;
    }
    try {
      QFuture<Parsed>(f).waitForFinished();
      const Parsed parsed = f.resultCount() > 0 ? f.result() : Parsed();
      // The new layer is named after its source and the kind, such as "地块_外部轮廓线". An empty id in
      // return means that no layer was added, which picks the "no result" toast.
      const std::optional<QString> id = LayerOperations(map)._addParsedResultLayer(
          layer->name + QLatin1Char('_') + kind, parsed, nullptr, layer.get());
      map.messages().toast(id ? QStringLiteral("已生成") + kind + QStringLiteral("图层")
                              : QStringLiteral("轮廓线无结果"));
    } catch (const TaskCancelled&) {
      map.messages().toast(QStringLiteral("已取消提取轮廓线"));
    } catch (const std::exception& e) {
      map.messages().error(QStringLiteral("提取轮廓线失败：") + _errorText(e));
    }
    done.complete();
  });
  return done.future();
}

QFuture<void> _runDissolveLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !layer->data || !map.mounted()) return QtFuture::makeReadyFuture();
  int selected = 0;
  // Counts just the selected ids that are valid positions in the current data. With 10 features
  // and ids 3, 9 and 12 the count is 2. The dialog is told merely whether there is at least one.
  for (int i : map.selection().idsOn(*layer))
    if (i >= 0 && i < layer->data->featureCount) ++selected;
  Completer<void> done;
  const QString id = layer->id;
  whenFinished(
      showDissolveLayerDialog(map.host(), layer->name, layer->data->fieldNames,
                              layer->filterMask.has_value(), selected >= 1),
      &map, [&map, id, done](const QFuture<std::optional<DissolveLayerOptions>>& f) {
        const std::optional<DissolveLayerOptions> options = resultOf(f).value_or(std::nullopt);
        if (!options || !map.mounted()) {
          done.complete();
          return;
        }
        const std::optional<QString> field = options->field;
        // Describes the choice for the final toast: with a field the dissolve is by its value,
        // without one it joins adjacent polygons.
        const QString mode = field ? QStringLiteral("按 ") + *field + QStringLiteral(" 融合")
                                   : QStringLiteral("相邻面融合");
        const QString scope = dissolveLayerScopeName(options->scope);
        const QFuture<Answer> run = _runInBackground<Answer>(
            QStringLiteral("正在融合…"), [&map, id, field, scope](const TaskFeedbackPtr& feedback) {
              return LayerOperations(map).dissolveLayer(id, field, scope, feedback);
            });
        onAnswer(map, run, QStringLiteral("融合失败："), done, [&map, mode](const Answer& r) {
          if (!r) {
            map.messages().toast(QStringLiteral("融合无结果"));
            return;
          }
          map.messages().toast(QStringLiteral("已生成融合图层（%1 → %2 要素，%3）")
                                   .arg(countOf(*r, "source_feature_count"))
                                   .arg(countOf(*r, "result_feature_count"))
                                   .arg(mode));
        });
      });
  return done.future();
}

QFuture<void> _runOverlaySelection(MapViewState& map, const QList<LRefPtr>& entries) {
  if (!map.mounted()) return QtFuture::makeReadyFuture();
  QList<std::shared_ptr<MapLayer>> vectors;
  // Entries that are not vector layers are dropped before the count, so two vector layers selected
  // along with a raster still pass, while one or three vector layers do not.
  for (const LRefPtr& e : entries)
    if (e && e->isVector() && e->layer()) vectors << e->layer();
  if (vectors.size() != 2) {
    map.messages().toast(QStringLiteral("叠加分析需恰好选择 2 个矢量图层"));
    return QtFuture::makeReadyFuture();
  }
  // The order of the selection fixes the roles: `a` is the layer subtracted from or clipped, `b`
  // the one that subtracts or clips. The labels below and the argument order of the calls must
  // agree with this.
  const std::shared_ptr<MapLayer> a = vectors[0];
  const std::shared_ptr<MapLayer> b = vectors[1];
  // The second value of a choice is the key that comes back from the prompt. All but "clip" are
  // passed on unchanged as the operation name for overlayLayers.
  const QList<LayerOpChoice> choices = {
      {QStringLiteral("相交（交集）"), QStringLiteral("intersection")},
      {QStringLiteral("联合（并集）"), QStringLiteral("union")},
      {QStringLiteral("差集（") + a->name + QStringLiteral(" − ") + b->name + QStringLiteral("）"),
       QStringLiteral("difference")},
      {QStringLiteral("裁剪（用 ") + b->name + QStringLiteral(" 裁 ") + a->name +
           QStringLiteral("）"),
       QStringLiteral("clip")},
  };
  Completer<void> done;
  const QString title = QStringLiteral("叠加分析（") + a->name + QStringLiteral(" ↔ ") + b->name +
                        QStringLiteral("）");
  whenFinished(
      _promptChoice(map, title, choices), &map,
      [&map, a, b, done](const QFuture<std::optional<QString>>& f) {
        const std::optional<QString> key = resultOf(f).value_or(std::nullopt);
        if (!key || !map.mounted()) {
          done.complete();
          return;
        }
        const QString op = *key;
        const QFuture<Answer> run = _runInBackground<Answer>(
            QStringLiteral("正在叠加分析…"), [&map, a, b, op](const TaskFeedbackPtr& feedback) {
              const LayerOperations ops(map);
              // Clip has a method of its own; the other three keys share overlayLayers.
              return op == QStringLiteral("clip") ? ops.clipLayer(a->id, b->id, feedback)
                                                  : ops.overlayLayers(a->id, b->id, op, feedback);
            });
        onAnswer(map, run, QStringLiteral("叠加分析失败："), done, [&map](const Answer& r) {
          map.messages().toast(r ? QStringLiteral("已生成叠加结果（%1 要素）")
                                       .arg(countOf(*r, "result_feature_count"))
                                 : QStringLiteral("叠加无结果"));
        });
      });
  return done.future();
}

void _runAiOnLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !map.mounted()) return;
  // The prompt notifier is optional. Without it nothing is written, but the toast below is shown
  // all the same.
  if (ValueNotifier<std::optional<QString>>* prompt = map.params().aiPrompt) {
    // Cleared first, so the same text handed twice in a row still reaches the listeners.
    prompt->setValue(std::nullopt);
    prompt->setValue(QStringLiteral("针对图层「") + layer->name + QStringLiteral("」："));
  }
  map.messages().toast(QStringLiteral("已在 AI 对话中引用「") + layer->name + QStringLiteral("」"));
}

QFuture<void> _openLabelConfig(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !map.mounted()) return QtFuture::makeReadyFuture();
  return map.labels()._showLabelConfigDialog(layer);
}

}  // namespace terrakit
