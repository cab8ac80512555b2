#include "screen/export/layer_export.h"

#include "core/agent/agent_fs_config.h"
#include "core/agent/agent_tool.h"
#include "core/async/parallel.h"
#include "core/async/running_tasks.h"
#include "core/async/when_finished.h"
#include "core/mivo/mivo_native.h"
#include "core/platform/platform_services.h"
#include "core/widgets/app_dialogs.h"
#include "features/export/export_formats.h"
#include "features/export/layer_export_dialog.h"
#include "features/layers/map_crs.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/export_gate.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/geometry_ops/layer_operation_runner.h"
#include "screen/geometry_ops/layer_operations.h"
#include "screen/layers/layer_measurement_crs.h"
#include "screen/layers/new_layer.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent>

#include <numeric>

namespace terrakit {

namespace {

using Answer = std::optional<Json>;

// The engine's status of an export stopped through its feedback.
constexpr int kExportCancelled = -4;

// The value of a finished future; its failure is rethrown.
template <typename T>
T valueOf(const QFuture<T>& f) {
  QFuture<T>(f).waitForFinished();
  if (f.isCanceled() || f.resultCount() < 1) throw ToolStateError(QStringLiteral("操作已取消"));
  return f.result();
}

QList<std::shared_ptr<MapLayer>> vectorsOf(const QList<LRefPtr>& entries) {
  QList<std::shared_ptr<MapLayer>> out;
  for (const LRefPtr& e : entries)
    if (e && e->isVector() && e->layer()) out << e->layer();
  return out;
}

QList<int> allIndices(const MapLayer& layer) {
  QList<int> out(layer.data ? std::max(layer.data->featureCount, 0) : 0);
  std::iota(out.begin(), out.end(), 0);
  return out;
}

// Reads the missing records of every layer, then answers the first layer whose records stay
// incomplete with its count of missing ones (none when all are at hand).
QFuture<std::optional<std::pair<QString, int>>> loadAllRecords(
    MapViewState& map, const QList<std::shared_ptr<MapLayer>>& layers) {
  using Gap = std::optional<std::pair<QString, int>>;
  QList<QFuture<void>> reads;
  for (const auto& layer : layers)
    reads << map.attributes()._ensureAttrsForIndicesAsync(layer, allIndices(*layer));
  Completer<Gap> done;
  whenFinished(QtFuture::whenAll(reads.begin(), reads.end()), &map, [layers, done](const auto&) {
    for (const auto& layer : layers) {
      const int missing = LayerOperations::_missingRecordCount(*layer, allIndices(*layer));
      if (missing > 0) {
        done.complete(Gap(std::make_pair(layer->name, missing)));
        return;
      }
    }
    done.complete(Gap());
  });
  return done.future();
}

// The engine's status of an export it refused because a file it would write or remove belongs
// to another data set.
constexpr int kExportClash = -5;

// A name beside `path` that an export with `driver` writes without replacing or taking anything:
// "<stem>_1.<ext>", "<stem>_2.<ext>", ...
// `taken`: paths other files of the same export are written to.
QString freeExportPath(const QString& path, const QString& driver, const QStringList& taken = {}) {
  const QFileInfo info(path);
  const auto named = [&](int n) {
    return info.dir().filePath(
        QStringLiteral("%1_%2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
  };
  for (int n = 1; n < 1000; ++n) {
    if (taken.contains(named(n))) continue;
    const std::optional<ExportPlan> plan = MivoNative::instance().exportPlan(named(n), driver);
    if (!plan) break;
    if (plan->clashes.isEmpty() && plan->replaces.isEmpty()) return named(n);
  }
  return named(1);
}

// What the user is told when the engine refused to write `path` for another data set's files.
QString refusedText(const QString& path, const QString& driver) {
  const std::optional<ExportPlan> plan = MivoNative::instance().exportPlan(path, driver);
  if (plan && !plan->clashes.isEmpty())
    return exportClashText(QFileInfo(path).fileName(), plan->clashes);
  return QStringLiteral(
             "导出「%1」未进行：它会改写同一文件夹中其他数据集的文件，没有写入任何文件。"
             "请换一个文件名。")
      .arg(QFileInfo(path).fileName());
}

// The overwrite question's impact: every existing file of the data set that goes.
QString overwriteImpact(const QStringList& replaced) {
  return QStringLiteral("将覆盖以下 %1 个已有文件：%2。覆盖后无法从应用内恢复。")
      .arg(replaced.size())
      .arg(replacedFilesText(replaced));
}

// Asks for the output file until it names one the export may write. A name whose export would
// write or remove a file of another data set is refused, saying which, with another name
// offered; replacing the target's own existing files is asked, naming all of them. The path, or
// none when the user stops.
void askExportTarget(MapViewState& map, const QString& title, const QString& suggested,
                     const VectorExportFormat& format,
                     const Completer<std::optional<QString>>& done) {
  const std::optional<QString> chosen =
      LayerOperations(map)._askExportPath(title, suggested, format.extension, true);
  if (!chosen) {
    done.complete(std::nullopt);
    return;
  }
  const QString path = *chosen;
  const std::optional<ExportPlan> plan = MivoNative::instance().exportPlan(path, format.driver);
  if (plan && !plan->clashes.isEmpty()) {
    const QString other = freeExportPath(path, format.driver);
    AppConfirmDialogOptions o;
    o.title = QStringLiteral("文件名已被其他数据集使用");
    o.message = exportClashText(QFileInfo(path).fileName(), plan->clashes);
    o.impact = QStringLiteral("可改用：") + QFileInfo(other).fileName();
    o.confirmLabel = QStringLiteral("换个名称");
    o.cancelLabel = QStringLiteral("取消");
    o.tone = AppFeedbackTone::warning;
    whenFinished(showAppConfirmDialog(map.host(), o), &map,
                 [&map, title, other, format, done](const QFuture<bool>& answer) {
                   if (!futureBool(answer) || !map.mounted()) {
                     done.complete(std::nullopt);
                     return;
                   }
                   askExportTarget(map, title, other, format, done);
                 });
    return;
  }
  if (!plan || plan->replaces.isEmpty()) {
    done.complete(path);
    return;
  }
  whenFinished(
      _confirmToolbarWrite(map, QStringLiteral("覆盖导出"), overwriteImpact(plan->replaces),
                           QStringLiteral("覆盖已有文件？")),
      &map, [&map, path, done](const QFuture<bool>& confirmed) {
        done.complete(futureBool(confirmed) && map.mounted() ? std::optional(path) : std::nullopt);
      });
}

// An export's engine status with the engine's reason for it (empty when it gave none). The
// reason is the writing thread's own, so it is taken on that thread right after the write.
struct Written {
  int status = 0;
  QString reason;
};

Written writeLayer(const VectorExportLayer& input, const QString& path, const QString& driver,
                   const QString& crs, TaskFeedback* feedback) {
  MivoNative& engine = MivoNative::instance();
  Written w;
  w.status = engine.exportVectorLayer(input, path, driver, crs, feedback);
  if (w.status != 0) w.reason = engine.exportLastError();
  return w;
}

// What a failed write tells the user: the engine's reason where it has one, else its status.
QString failedWriteText(const Written& w) {
  return w.reason.isEmpty() ? QStringLiteral("导出失败（引擎返回 %1）").arg(w.status)
                            : QStringLiteral("导出失败：") + w.reason;
}

// Every renamed field, one a line, each whole.
QString renamedFieldLines(const QList<ExportPlan::RenamedField>& renamed) {
  QStringList lines;
  for (const ExportPlan::RenamedField& r : renamed)
    lines << QStringLiteral("%1 → %2").arg(r.name, r.written);
  return lines.join(QLatin1Char('\n'));
}

// The field names a written file holds in a shorter form, every one of them, in a message
// that stays until the user closes it: a toast would be gone before a long list is read, and
// the names are what the user must look for in the file.
void showRenamedFields(MapViewState& map, const QString& listing) {
  if (listing.isEmpty() || !map.host() || !map.mounted()) return;
  AppConfirmDialogOptions o;
  o.title = QStringLiteral("部分字段名已缩短");
  o.message =
      QStringLiteral("以下字段名超出该格式能保存的长度，文件中改用较短的名称：\n") + listing;
  o.confirmLabel = QStringLiteral("知道了");
  o.cancelLabel = QString();
  o.tone = AppFeedbackTone::info;
  showAppConfirmDialog(map.host(), o);
}

QString missingRecordsText(const std::pair<QString, int>& gap) {
  return QStringLiteral("图层「%1」有 %2 条要素的属性未能读取，请稍后重试")
      .arg(gap.first)
      .arg(gap.second);
}

}  // namespace

// ---- One layer ------------------------------------------------------------------------------

QFuture<std::optional<Json>> exportLayerToFile(MapViewState& map, const QString& layerId,
                                               const QString& formatId, const QString& scope,
                                               int targetEpsg, TaskFeedbackPtr feedback) {
  const LayerOperations ops(map);
  if (!feedback) feedback = makeTaskFeedback();
  const std::shared_ptr<MapLayer> layer = ops._vectorById(layerId);
  if (!layer || !layer->data) {
    map.messages().warning(QStringLiteral("未找到可导出的图层"));
    return QtFuture::makeReadyFuture(Answer());
  }
  const QList<int> indices = ops._selectScope(*layer, scope);
  if (indices.isEmpty()) {
    map.messages().warning(QStringLiteral("没有可导出的要素"));
    return QtFuture::makeReadyFuture(Answer());
  }
  // Only a format of the catalogue is written: an unknown id would otherwise write GeoJSON while
  // the answer names the id asked for.
  const std::optional<VectorExportFormat> known = vectorExportFormatById(formatId);
  if (!known) return QtFuture::makeReadyFuture(Answer());
  const VectorExportFormat format = *known;
  Completer<Answer> done;
  const auto fail = [&map, done](const QString& text) {
    map.messages().error(text);
    done.complete(Answer());
  };
  whenFinished(ensureExportAllowed(map.params()), &map, [=, &map](const QFuture<bool>& gate) {
    if (!futureBool(gate) || !map.mounted()) {
      done.complete(Answer());
      return;
    }
    const QString ext = format.extension;
    // The cleaned name is a bare file name, so the dialog proposes it in its own folder; a
    // layer name with a slash could otherwise point the dialog somewhere else.
    // The whole layer is proposed under its own name; a part of it says which part.
    const QString suggested = sanitizeExportFileName(layer->name) +
                              (scope == u"all" ? QString() : QLatin1Char('_') + scope) +
                              QLatin1Char('.') + ext;
    Completer<std::optional<QString>> target;
    askExportTarget(map, QStringLiteral("导出图层为 ") + ext.toUpper(), suggested, format, target);
    whenFinished(target.future(), &map, [=, &map](const QFuture<std::optional<QString>>& asked) {
      const std::optional<QString> chosen = resultOf(asked).value_or(std::nullopt);
      if (!chosen || !map.mounted()) {
        done.complete(Answer());
        return;
      }
      const QString path = *chosen;

      whenFinished(
          ops._completeFeaturesForExport(layer, indices), &map,
          [=, &map](const QFuture<VectorExportLayer>& features) {
            VectorExportLayer input;
            try {
              input = valueOf(features);
            } catch (const std::exception& e) {
              fail(QStringLiteral("导出失败：") + _errorText(e));
              return;
            }
            // The field names the format cannot hold whole, as the engine will write them.
            const std::optional<ExportPlan> plan =
                MivoNative::instance().exportPlan(path, format.driver, input.fieldNames);
            const QList<ExportPlan::RenamedField> renamed =
                plan ? plan->renamedFields : QList<ExportPlan::RenamedField>();
            const QString crs = QStringLiteral("EPSG:%1").arg(targetEpsg);
            // The engine writes from the float64 coordinates and reprojects only what is not in
            // the chosen CRS already; the feedback follows it and can stop it.
            // Listed over the map with its progress and "取消" from before the write starts until
            // it ends, and stopped when the window closes.
            Completer<void> writeEnded;
            trackTask(QStringLiteral("正在导出…"), feedback, writeEnded.future());
            QFuture<Written> writing = QtConcurrent::run(
                &workPool(),
                [input = std::move(input), path, driver = format.driver, crs, feedback] {
                  return writeLayer(input, path, driver, crs, feedback.get());
                });
            whenFinished(writing, &RunningTasks::instance(),
                         [writeEnded](const QFuture<Written>&) { writeEnded.complete(); });
            whenFinished(writing, &map, [=, &map](const QFuture<Written>& f) {
              Written written;
              try {
                written = valueOf(f);
              } catch (const std::exception& e) {
                fail(QStringLiteral("导出失败：") + _errorText(e));
                return;
              }
              if (!map.mounted()) {
                done.complete(Answer());
                return;
              }
              const int status = written.status;
              if (status == kExportCancelled) {
                map.messages().toast(QStringLiteral("已取消导出"));
                done.complete(Answer());
                return;
              }
              if (status == kExportClash) {
                fail(refusedText(path, format.driver));
                return;
              }
              if (status != 0) {
                // The engine replaces the target only after a complete write: the old file stays.
                fail(failedWriteText(written));
                return;
              }
              const QFileInfo info(path);
              if (!info.exists() || info.size() <= 0) {
                fail(QStringLiteral("导出失败：输出文件为空"));
                return;
              }
              const int count = int(indices.size());
              if (scope == QStringLiteral("all")) {
                // The whole layer is in the file now; a layer made here takes it as its source,
                // so it is no longer new, unsaved work.
                if (!layer->sourcePath) layer->sourcePath = path;
                map.layers().markExported(layer->id);
                map._syncUnsavedWork();
              }
              map.messages().success(QStringLiteral("已导出 %1 个要素到 %2").arg(count).arg(path));
              showRenamedFields(map, renamedFieldLines(renamed));
              Json answer{{"path", path.toStdString()},   {"feature_count", count},
                          {"bytes", qint64(info.size())}, {"format", format.id.toStdString()},
                          {"scope", scope.toStdString()}, {"target_epsg", targetEpsg}};
              if (!renamed.isEmpty()) {
                Json fields = Json::array();
                for (const ExportPlan::RenamedField& r : renamed)
                  fields.push_back(
                      Json{{"name", r.name.toStdString()}, {"written", r.written.toStdString()}});
                answer["renamed_fields"] = std::move(fields);
              }
              done.complete(std::move(answer));
            });
          });
    });
  });
  return done.future();
}

QFuture<void> _exportLayerDialog(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !layer->data || !map.mounted()) return QtFuture::makeReadyFuture();
  Completer<void> done;
  whenFinished(
      ensureExportAllowed(map.params()), &map, [&map, layer, done](const QFuture<bool>& gate) {
        if (!futureBool(gate) || !map.mounted()) {
          done.complete();
          return;
        }
        const double centerLng =
            layerCenterLng(*layer).value_or(mercatorToLngLat(map.camera().focus()).x());
        const LayerCrsSpec proposed =
            resolveVectorExportCrs(layerCrsCandidate(map, *layer), centerLng);
        whenFinished(
            showLayerExportDialog(map.host(), layer->filterMask.has_value(), proposed, centerLng),
            &map, [&map, layer, done](const QFuture<std::optional<LayerExportChoice>>& f) {
              const std::optional<LayerExportChoice> choice = resultOf(f).value_or(std::nullopt);
              if (!choice || !map.mounted()) {
                done.complete();
                return;
              }
              whenFinished(exportLayerToFile(map, layer->id, choice->formatId, choice->scope,
                                             choice->crs.epsg),
                           &map, [done](const auto&) { done.complete(); });
            });
      });
  return done.future();
}

// ---- Batch export ---------------------------------------------------------------------------

namespace {

struct BatchRun {
  QList<std::shared_ptr<MapLayer>> layers;
  QList<BatchExportTarget> targets;
  QString driver;
  QString folder;
  int next = 0;
  int exported = 0;
  QStringList failures;
  QStringList renamedNotes;  // per layer whose field names were shortened: its name, its renames
};

// Writes the layers one after the other, each on a worker of its own, then reports.
void exportNext(MapViewState& map, const std::shared_ptr<BatchRun>& run,
                const Completer<void>& done) {
  if (!map.mounted()) {
    done.complete();
    return;
  }
  if (run->next >= run->layers.size()) {
    const int total = int(run->layers.size());
    if (!run->failures.isEmpty()) {
      map.messages().warning(QStringLiteral("已导出 %1/%2 个图层；").arg(run->exported).arg(total) +
                             run->failures.first());
    } else {
      map.messages().success(
          QStringLiteral("已导出 %1/%2 个图层到 ").arg(run->exported).arg(total) + run->folder);
    }
    showRenamedFields(map, run->renamedNotes.join(QLatin1Char('\n')));
    done.complete();
    return;
  }
  const int i = run->next++;
  const std::shared_ptr<MapLayer> layer = run->layers[i];
  const QList<int> indices = allIndices(*layer);  // the filter does not narrow a batch
  if (indices.isEmpty()) {
    run->failures << layer->name + QStringLiteral("：无可导出要素");
    exportNext(map, run, done);
    return;
  }
  VectorExportLayer input = LayerOperations::_featuresForExport(*layer, indices);
  const QString path = run->targets[i].path;
  const std::optional<ExportPlan> plan =
      MivoNative::instance().exportPlan(path, run->driver, input.fieldNames);
  const QString renamed = plan ? renamedFieldLines(plan->renamedFields) : QString();
  // A batch is one set of files for other tools to take up together: every file is in WGS 84,
  // whatever CRS each layer was loaded in. The engine writes from the float64 coordinates.
  QFuture<Written> writing =
      QtConcurrent::run(&workPool(), [input = std::move(input), path, driver = run->driver] {
        return writeLayer(input, path, driver, QStringLiteral("EPSG:4326"), nullptr);
      });
  whenFinished(writing, &map, [&map, run, layer, done, path, renamed](const QFuture<Written>& f) {
    try {
      QFuture<Written>(f).waitForFinished();
      const Written written = f.resultCount() > 0 ? f.result() : Written{-1, QString()};
      const int status = written.status;
      if (status == kExportClash) {
        run->failures << layer->name + QStringLiteral("：") + refusedText(path, run->driver);
      } else if (status != 0) {
        run->failures << layer->name + QStringLiteral("：") +
                             (written.reason.isEmpty()
                                  ? QStringLiteral("导出失败（%1）").arg(status)
                                  : QStringLiteral("导出失败：") + written.reason);
      } else {
        ++run->exported;
        if (!renamed.isEmpty())
          run->renamedNotes << QStringLiteral("图层「%1」：\n").arg(layer->name) + renamed;
        // The file now holds every feature as it is in memory (a layer made here takes it as
        // its source).
        if (!layer->sourcePath) layer->sourcePath = path;
        map.layers().markExported(layer->id);
        map._syncUnsavedWork();
        // The user chose this folder for the files: the assistant may read and rework them.
        AgentFsConfig::instance().authorizeDir(QFileInfo(path).absolutePath());
      }
    } catch (const std::exception& e) {
      run->failures << layer->name + QStringLiteral("：") + _errorText(e);
    }
    exportNext(map, run, done);
  });
}

// Every record is read before the first file is written, so a batch never leaves some files
// complete and others with empty attributes; then the layers are written.
void startBatch(MapViewState& map, const std::shared_ptr<BatchRun>& run,
                const Completer<void>& done) {
  whenFinished(loadAllRecords(map, run->layers), &map, [&map, run, done](const auto& f) {
    const auto gap = resultOf(f).value_or(std::nullopt);
    if (!map.mounted()) {
      done.complete();
      return;
    }
    if (gap) {
      map.messages().error(QStringLiteral("导出失败：") + missingRecordsText(*gap));
      done.complete();
      return;
    }
    exportNext(map, run, done);
  });
}

// Asks once before the batch replaces existing files, naming every one of them (sidecars too),
// then starts it.
void askBatchOverwrite(MapViewState& map, const std::shared_ptr<BatchRun>& run,
                       const Completer<void>& done) {
  QStringList replaced;
  for (const BatchExportTarget& t : run->targets) {
    if (const std::optional<ExportPlan> plan =
            MivoNative::instance().exportPlan(t.path, run->driver))
      replaced << plan->replaces;
    else if (QFileInfo::exists(t.path))
      replaced << QFileInfo(t.path).fileName();
  }
  if (replaced.isEmpty()) {
    startBatch(map, run, done);
    return;
  }
  whenFinished(
      _confirmToolbarWrite(map, QStringLiteral("覆盖导出"),
                           QStringLiteral("目标目录中已有 %1 个同名文件。继续导出会覆盖这些文件，"
                                          "覆盖后无法从应用内恢复。将覆盖：%2。")
                               .arg(replaced.size())
                               .arg(replacedFilesText(replaced)),
                           QStringLiteral("覆盖已有文件？")),
      &map, [&map, run, done](const QFuture<bool>& confirmed) {
        if (!futureBool(confirmed) || !map.mounted()) {
          done.complete();
          return;
        }
        startBatch(map, run, done);
      });
}

// Before anything is written: a layer whose file would write or remove a file of another data
// set of the folder is listed with the reason and another name; the batch goes on, under those
// names, only when the user agrees.
void checkBatchClashes(MapViewState& map, const std::shared_ptr<BatchRun>& run,
                       const Completer<void>& done) {
  QStringList taken;
  for (const BatchExportTarget& t : run->targets) taken << t.path;
  QStringList reasons, moves;
  QList<std::pair<int, QString>> renamed;
  for (int i = 0; i < run->targets.size(); ++i) {
    const BatchExportTarget& t = run->targets[i];
    const std::optional<ExportPlan> plan = MivoNative::instance().exportPlan(t.path, run->driver);
    if (!plan || plan->clashes.isEmpty()) continue;
    const QString other = freeExportPath(t.path, run->driver, taken);
    taken << other;
    renamed.append({i, other});
    reasons << QStringLiteral("图层「%1」：%2").arg(t.layerName, exportClashItems(plan->clashes));
    moves << QStringLiteral("图层「%1」→ %2").arg(t.layerName, QFileInfo(other).fileName());
  }
  if (renamed.isEmpty()) {
    askBatchOverwrite(map, run, done);
    return;
  }
  AppConfirmDialogOptions o;
  o.title = QStringLiteral("部分图层不能按原名导出");
  o.message = QStringLiteral(
                  "以下图层的文件会改写同一文件夹中其他数据集的文件，为保护这些数据，"
                  "不能按原名导出：\n") +
              reasons.join(QLatin1Char('\n'));
  o.impact = QStringLiteral("改用新名称导出：") + moves.join(QStringLiteral("、"));
  o.confirmLabel = QStringLiteral("改名导出");
  o.cancelLabel = QStringLiteral("取消");
  o.tone = AppFeedbackTone::warning;
  whenFinished(showAppConfirmDialog(map.host(), o), &map,
               [&map, run, renamed, done](const QFuture<bool>& answer) {
                 if (!futureBool(answer) || !map.mounted()) {
                   done.complete();
                   return;
                 }
                 for (const auto& [i, path] : renamed) run->targets[i].path = path;
                 askBatchOverwrite(map, run, done);
               });
}

}  // namespace

QFuture<void> _batchExportSelection(MapViewState& map, const QList<LRefPtr>& entries) {
  if (!map.mounted()) return QtFuture::makeReadyFuture();
  Completer<void> done;
  whenFinished(
      ensureExportAllowed(map.params()), &map, [&map, entries, done](const QFuture<bool>& gate) {
        if (!futureBool(gate) || !map.mounted()) {
          done.complete();
          return;
        }
        const QList<std::shared_ptr<MapLayer>> layers = vectorsOf(entries);
        if (layers.isEmpty()) {
          map.messages().toast(QStringLiteral("无可导出的矢量图层"));
          done.complete();
          return;
        }
        QList<LayerOpChoice> formats;
        for (const VectorExportFormat& f : vectorExportFormats())
          formats << LayerOpChoice{f.label, f.id};
        whenFinished(_promptChoice(map, QStringLiteral("批量导出 · 选择格式"), formats), &map,
                     [&map, layers, done](const QFuture<std::optional<QString>>& picked) {
                       const std::optional<QString> formatId =
                           resultOf(picked).value_or(std::nullopt);
                       if (!formatId || !map.mounted()) {
                         done.complete();
                         return;
                       }
                       std::optional<QString> folder;
                       if (FilePickerService* picker = PlatformServices::instance().filePicker())
                         folder = picker->pickDirectory(QStringLiteral("选择导出文件夹"));
                       if (!folder || folder->isEmpty() || !map.mounted()) {
                         done.complete();
                         return;
                       }
                       const VectorExportFormat format = vectorExportFormatById(*formatId).value_or(
                           *vectorExportFormatById(QStringLiteral("geojson")));
                       QStringList names;
                       for (const auto& l : layers) names << l->name;
                       auto run = std::make_shared<BatchRun>();
                       run->layers = layers;
                       run->driver = format.driver;
                       run->folder = *folder;
                       run->targets = planBatchExportTargets(
                           *folder, [](const QString& p) { return QFileInfo::exists(p); },
                           format.extension, names);

                       QStringList clashing;
                       for (const BatchExportTarget& t : run->targets)
                         if (t.duplicate && clashing.size() < 3) clashing << t.layerName;
                       if (!clashing.isEmpty()) {
                         map.messages().warning(QStringLiteral("导出文件名重复，请先重命名：") +
                                                clashing.join(QStringLiteral("、")));
                         done.complete();
                         return;
                       }
                       checkBatchClashes(map, run, done);
                     });
      });
  return done.future();
}

// ---- Merge ----------------------------------------------------------------------------------

QFuture<void> _mergeSelectedVectors(MapViewState& map, const QList<LRefPtr>& entries) {
  if (!map.mounted()) return QtFuture::makeReadyFuture();
  const QList<std::shared_ptr<MapLayer>> layers = vectorsOf(entries);
  if (layers.size() < 2) {
    map.messages().toast(QStringLiteral("合并需至少 2 个矢量图层"));
    return QtFuture::makeReadyFuture();
  }
  Completer<void> done;
  whenFinished(loadAllRecords(map, layers), &map, [&map, layers, done](const auto& f) {
    const auto gap = resultOf(f).value_or(std::nullopt);
    if (!map.mounted()) {
      done.complete();
      return;
    }
    if (gap) {
      map.messages().error(QStringLiteral("合并失败：") + missingRecordsText(*gap));
      done.complete();
      return;
    }
    Json features = Json::array();
    for (const auto& layer : layers) {
      const Json fc = Json::parse(
          LayerOperations::_featuresToGeoJson(*layer, allIndices(*layer)).toStdString(), nullptr,
          /*allow_exceptions=*/false);
      if (!fc.is_object() || !fc.contains("features") || !fc["features"].is_array()) continue;
      for (const Json& feature : fc["features"]) features.push_back(feature);
    }
    const int count = int(features.size());
    const Json collection{{"type", "FeatureCollection"}, {"features", std::move(features)}};
    // The merged layer keeps the CRS its sources share.
    const MapLayer* crsSource = layers.first().get();
    for (const auto& l : layers) {
      if (!l->data || !crsSource->data || l->data->epsg != crsSource->data->epsg) {
        crsSource = nullptr;
        break;
      }
    }
    const std::optional<QString> id = LayerOperations(map)._addResultLayer(
        QStringLiteral("合并图层"), QString::fromStdString(collection.dump()), nullptr, crsSource);
    map.messages().toast(
        id ? QStringLiteral("已合并 %1 个图层（%2 要素）").arg(layers.size()).arg(count)
           : QStringLiteral("合并无结果"));
    done.complete();
  });
  return done.future();
}

}  // namespace terrakit
