// The bridge's attribute side: identities of result layers, a layer's records and fields as the
// assistant reads them, features exported as GeoJSON or CSV, and adding, renaming and deleting
// fields.
#include "features/map_ops/agent_bridge_part.h"

#include "core/agent/agent_tool.h"
#include "core/agent/result_layer_identity.h"
#include "core/async/parallel.h"
#include "core/async/running_tasks.h"
#include "core/async/when_finished.h"
#include "core/error.h"
#include "core/platform/platform_services.h"
#include "features/editing/edit_agent_view.h"
#include "features/editing/edit_session.h"
#include "features/editing/status_metrics.h"
#include "features/export/export_formats.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/export_gate.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_panels_part.h"
#include "features/raster/raster_overlay.h"
#include "screen/editing/map_edit_part.h"
#include "screen/geometry_ops/layer_operations.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent>

#include <numeric>

namespace terrakit {

namespace {

using Answer = std::optional<Json>;

// A finished future holding nullopt. Callers get a refusal in this form as an ordinary result, not
// as an exception, so it can be told apart from a task that failed.
QFuture<Answer> noAnswer() { return QtFuture::makeReadyFuture(Answer()); }

// Quotes a cell only when a comma, a quote or a line break would otherwise be read as structure,
// and doubles the quotes inside. The value 5" pipe, for example, becomes "5"" pipe".
void appendCsvCell(QString& out, const QString& value) {
  const bool quoted = value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) ||
                      value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'));
  if (!quoted) {
    out += value;
    return;
  }
  out += QLatin1Char('"');
  // replace() changes the string it is called on, so it works on a copy and leaves the record's
  // value alone.
  out += QString(value).replace(QLatin1Char('"'), QStringLiteral("\"\""));
  out += QLatin1Char('"');
}

// The value of a finished future; its failure is rethrown, a cancel is TaskCancelled.
template <typename T>
T takeResult(const QFuture<T>& f) {
  // waitForFinished() is not const, hence the copy, which shares the same state. It must run
  // before the cancel test: Qt marks a future that holds an exception as cancelled too, so a real
  // error would otherwise come out as TaskCancelled.
  QFuture<T>(f).waitForFinished();
  if (f.isCanceled() || f.resultCount() < 1) throw TaskCancelled();
  return f.result();
}

// Writes the text as UTF-8 in one replace of the file and answers the file's length then.
qint64 writeUtf8(const QString& path, const QString& text) {
  // QSaveFile writes to a temporary file and puts it in place of the target only in commit(). On
  // any earlier failure the file already at the path stays as it was.
  QSaveFile file(path);
  const QByteArray bytes = text.toUtf8();
  bool ok = file.open(QIODevice::WriteOnly);
  // A short write counts as a failure, and the chained ok then skips commit().
  ok = ok && file.write(bytes) == bytes.size();
  ok = ok && file.commit();
  if (!ok) throw Error(file.errorString(), ErrorKind::io);
  // The length is read back from the disk, not taken from the buffer. A result of 0 lets
  // exportFeatures report an empty output file.
  const QFileInfo info(path);
  return info.exists() ? info.size() : 0;
}

}  // namespace

// ---- Result layers ---------------------------------------------------------------------------

Json AgentBridgePart::_agentRasterLayerIdentity(const RasterOverlay& raster) {
  Json identity = agentLayerIdentity(raster.id, std::nullopt, 0, QStringLiteral("Raster"));
  // Without a path the key is left out altogether, so a reader sees no source instead of an empty
  // one.
  if (!raster.path.isEmpty()) identity["source_path"] = toStd(raster.path);
  return identity;
}

// Counts the entries of a top-level array, or else those of the array under "features". An object
// whose "features" holds three entries gives 3; text that does not parse or has another shape
// gives 0, so 0 does not prove an empty result.
int AgentBridgePart::_countResults(const QString& text) {
  try {
    const Json doc = Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_array()) return int(doc.size());
    const Json* features = jsonField(doc, "features");
    return features && features->is_array() ? int(features->size()) : 0;
  } catch (...) {
    return 0;
  }
}

// ---- Records and fields ----------------------------------------------------------------------

bool AgentBridgePart::hasActiveEditSessionForLayer(const QString& layerId) {
  const std::shared_ptr<EditSession>& session = _map.edit()._editSession;
  return session && session->layer && session->layer->id == layerId;
}

// Row i belongs to feature i. nullopt means there is no such layer, while an empty list means a
// layer without data or without records read yet.
std::optional<QList<AttrMap>> AgentBridgePart::layerAttributes(const QString& layerId) {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer) return std::nullopt;
  // While the layer is being edited the session's records count, since its changes may not have
  // reached the layer yet.
  if (_isLayerInEditSession(*layer)) return editableAttributesForAgent(*_map.edit()._editSession);
  if (!layer->data) return QList<AttrMap>();
  const LayerData& data = *layer->data;
  if (data.attrs.size() >= data.featureCount) return data.attrs;
  // Loaded without its records: the ones read so far, up to the first still missing. No empty
  // stand-in: a reader would take it for the feature's values (an undo would write it back).
  QList<AttrMap> rows = data.attrs;
  rows.reserve(data.featureCount);
  // Stopping at the first gap keeps rows and feature indices aligned. With five features, records
  // 0 to 2 read and 3 missing, the result has three rows even if record 4 is there.
  for (qsizetype i = rows.size(); i < data.featureCount; ++i) {
    const AttrMap* attrs = data.attrsAt(int(i));
    if (!attrs) break;
    rows << *attrs;
  }
  return rows;
}

// Loads what layerAttributes would otherwise leave out, so wait for this future before asking for
// the full list. Where there is nothing to load the future is already finished.
QFuture<void> AgentBridgePart::readLayerAttributes(const QString& layerId) {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  // The edit session holds every record of its layer.
  if (!layer || !layer->data || _isLayerInEditSession(*layer)) return QtFuture::makeReadyFuture();
  const LayerData& data = *layer->data;
  if (data.attrs.size() >= data.featureCount) return QtFuture::makeReadyFuture();
  QList<int> all(data.featureCount);
  // Fills the list with each feature's index, so four features give 0, 1, 2, 3.
  std::iota(all.begin(), all.end(), 0);
  return _map.attributes()._ensureAttrsForIndicesAsync(layer, all);
}

// nullopt stands for an unknown layer, an empty list for one without data.
std::optional<QStringList> AgentBridgePart::layerFields(const QString& layerId) {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer) return std::nullopt;
  if (_isLayerInEditSession(*layer)) return _map.edit()._editSession->_fieldOrder();
  return layer->data ? layer->data->fieldNames : QStringList();
}

// Every refusal comes before the first change, so a refused call leaves the layer untouched. The
// operation word must match exactly, in lower case. The change itself runs within the call, and
// the returned future is already finished.
QFuture<Answer> AgentBridgePart::manageField(const QString& layerId, const QString& op,
                                             const QString& field,
                                             const std::optional<QString>& newName) {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  const QString name = field.trimmed();
  const QString target = newName ? newName->trimmed() : QString();
  if (!layer || !layer->data || name.isEmpty()) return noAnswer();
  // The session's records would overwrite the change when it is applied.
  if (_isLayerInEditSession(*layer)) return noAnswer();
  LayerData& data = *layer->data;
  const bool exists = data.fieldNames.contains(name);
  if (op == u"add") {
    if (exists) return noAnswer();
  } else if (op == u"rename") {
    // The target must be unused, which also refuses renaming a field to its own name.
    if (target.isEmpty() || !exists || data.fieldNames.contains(target)) return noAnswer();
  } else if (op == u"delete") {
    if (!exists) return noAnswer();
  } else {
    return noAnswer();
  }

  _map.setState([&] {
    // A new list each time: whoever holds the old one keeps a consistent copy.
    QStringList names = data.fieldNames;
    if (op == u"add") {
      names << name;
      for (AttrMap* row : AttributeLoader::_allAttrMaps(data))
        row->insert(name, QStringLiteral(""));
    } else if (op == u"rename") {
      // Replacing the entry in place keeps the column's position: a, b, c with b renamed to x
      // becomes a, x, c.
      names[names.indexOf(name)] = target;
      for (AttrMap* row : AttributeLoader::_allAttrMaps(data)) {
        // take() on a missing key would give a null string, and the record would gain a value it
        // never had.
        if (!row->contains(name)) continue;
        const QString value = row->take(name);
        row->insert(target, value.isNull() ? QStringLiteral("") : value);
      }
    } else {
      names.removeAll(name);
      for (AttrMap* row : AttributeLoader::_allAttrMaps(data)) row->remove(name);
    }
    data.fieldNames = names;
    // exportFeatures compares this counter before and after writing. Without the step, a file
    // written from the old records could be adopted as the layer's source.
    ++data.recordRevision;
  });
  // The file no longer holds these records: closing asks about them, as for any field write.
  _map._markLayerChanged(*layer);
  _map.labels()._reselectIfLabeled();

  Json out = Json::object();
  out["layer_id"] = toStd(layerId);
  out["op"] = toStd(op);
  out["field"] = toStd(name);
  if (!target.isEmpty()) out["new_name"] = toStd(target);
  out["field_count"] = int(data.fieldNames.size());
  Json fields = Json::array();
  for (const QString& f : data.fieldNames) fields.push_back(toStd(f));
  out["fields"] = std::move(fields);
  return QtFuture::makeReadyFuture(Answer(std::move(out)));
}

// ---- CSV -------------------------------------------------------------------------------------

QString AgentBridgePart::_featuresToCsv(const MapLayer& layer, const QList<int>& indices) {
  // Static, so the reference stays valid and both branches name an existing object, which avoids
  // copying the layer's data.
  static const LayerData kEmpty;
  return _featuresToCsv(layer.data ? *layer.data : kEmpty, indices);
}

// Writes a header and one line per index in the order given. With the single field name, index 4
// holding Park and index 7 without a record, the lines are "#,name", "4,Park" and "7,".
QString AgentBridgePart::_featuresToCsv(const LayerData& data, const QList<int>& indices) {
  // Taken from the surrounding task scope, which _completeFeaturesCsv sets up on the worker.
  // Without one the text is built with no cancel checks.
  const TaskFeedbackPtr feedback = currentTaskFeedback();
  QString out;
  // The byte order mark lets spreadsheet programs recognise the file as UTF-8.
  out += QChar(0xFEFF);
  appendCsvCell(out, QStringLiteral("#"));
  for (const QString& f : data.fieldNames) {
    out += QLatin1Char(',');
    appendCsvCell(out, f);
  }
  out += QLatin1Char('\n');
  int rows = 0;
  for (int i : indices) {
    // The mask is 1023, so the check runs at rows 0, 1024, 2048 and so on, which keeps its cost
    // low on long exports.
    if (feedback && (rows++ & 0x3FF) == 0) feedback->throwIfCancelled();
    // The feature's index in the layer, not a running number.
    out += QString::number(i);
    const AttrMap* attrs = data.attrsAt(i);
    for (const QString& f : data.fieldNames) {
      out += QLatin1Char(',');
      appendCsvCell(out, attrs ? attrs->value(f) : QString());
    }
    out += QLatin1Char('\n');
  }
  return out;
}

// Loads the missing records first, then builds the text on the worker pool. Failures on either
// side of the thread change end up in the returned future.
QFuture<QString> AgentBridgePart::_completeFeaturesCsv(const std::shared_ptr<MapLayer>& layer,
                                                       const QList<int>& indices,
                                                       const TaskFeedbackPtr& feedback) {
  Completer<QString> done;
  whenFinished(_map.attributes()._ensureAttrsForIndicesAsync(layer, indices), &_map,
               [this, layer, indices, feedback, done](const QFuture<void>&) {
                 // The caller sees only done, so an exception in this callback has to be passed to
                 // it or the future would never finish.
                 try {
                   if (feedback) feedback->throwIfCancelled();
                   // The load's own outcome is not looked at, so this check has to catch gaps:
                   // _featuresToCsv would write a missing record as blank cells.
                   LayerOperations::_throwIfRecordsMissing(*layer, indices);
                   // A copy of the data as it is now; it shares the arrays and records.
                   const LayerData data = layer->data ? *layer->data : LayerData();
                   QFuture<QString> text =
                       QtConcurrent::run(&workPool(), [data, indices, feedback] {
                         if (feedback) {
                           feedback->beginStep(0);
                           feedback->throwIfCancelled();
                         }
                         // Makes the feedback current on this thread for _featuresToCsv, and must
                         // stay alive until that call has returned.
                         TaskFeedbackScope scope(feedback);
                         return _featuresToCsv(data, indices);
                       });
                   whenFinished(text, &_map, [done](const QFuture<QString>& f) {
                     try {
                       done.complete(takeResult(f));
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

// ---- Exports ---------------------------------------------------------------------------------

QFuture<Answer> AgentBridgePart::exportFeatures(const QString& layerId, const QString& format,
                                                const QString& scope) {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer || !layer->data) return noAnswer();
  const QString word = format.toLower();
  if (word != u"geojson" && word != u"csv") return noAnswer();
  const QString ext = word;
  // The scope is resolved once, before any dialog opens, so later changes to the selection do not
  // alter what is exported.
  const QList<int> indices = _selectScope(*layer, scope);
  if (indices.isEmpty()) return noAnswer();

  Completer<Answer> done;
  // Shows the error to the user and still finishes the answer, as an empty one rather than a
  // failed future.
  const auto fail = [this, done](const QString& text) {
    _map.messages().error(text);
    done.complete(Answer());
  };
  whenFinished(ensureExportAllowed(_map.params()), &_map, [=, this](const QFuture<bool>& gate) {
    // The view may have gone away while the gate was waiting, so this is tested before the file
    // dialog.
    if (!futureBool(gate) || !_map.mounted()) {
      done.complete(Answer());
      return;
    }
    // A bare file name: a slash in the layer's name must not point the dialog elsewhere.
    const QString suggested =
        sanitizeExportFileName(layer->name) + QLatin1Char('_') + scope + QLatin1Char('.') + ext;
    const std::optional<QString> chosen =
        _askExportPath(QStringLiteral("导出要素为 ") + ext.toUpper(), suggested, ext);
    if (!chosen) {
      done.complete(Answer());
      return;
    }
    const QString path = *chosen;

    // The layer may have lost features while the dialogs were open: only those still there.
    const int now = layer->data ? layer->data->featureCount : 0;
    QList<int> present;
    for (int i : indices) {
      if (i < now) present << i;
    }
    // What was written, to know afterwards whether the file still holds the layer.
    const std::shared_ptr<LayerData> written = layer->data;
    // Holding the shared pointer keeps the old data alive, so its address cannot be reused by new
    // data and the later pointer comparison stays reliable.
    const quint64 revision = written ? written->recordRevision : 0;

    const TaskFeedbackPtr feedback = makeTaskFeedback();
    Completer<void> ended;
    // The task counts as running until ended completes, so every way out from here on has to
    // complete it.
    trackTask(QStringLiteral("正在导出…"), feedback, ended.future());
    const QFuture<QString> text = ext == u"geojson"
                                      ? _completeFeaturesGeoJson(layer, present, feedback)
                                      : _completeFeaturesCsv(layer, present, feedback);
    whenFinished(text, &_map, [=, this](const QFuture<QString>& f) {
      QString body;
      try {
        body = takeResult(f);
      } catch (const TaskCancelled&) {
        // A cancel is the user's own choice: it gets a short notice instead of an error.
        ended.complete();
        _map.messages().toast(QStringLiteral("已取消导出"));
        done.complete(Answer());
        return;
      } catch (...) {
        ended.complete();
        fail(QStringLiteral("导出失败：") + errorText(std::current_exception()));
        return;
      }
      // The write gets copies of the text and path but no feedback, so a cancel at this stage no
      // longer stops it.
      const QFuture<qint64> writing =
          QtConcurrent::run(&workPool(), [body, path] { return writeUtf8(path, body); });
      whenFinished(writing, &_map, [=, this](const QFuture<qint64>& w) {
        ended.complete();
        qint64 bytes = 0;
        try {
          bytes = takeResult(w);
        } catch (...) {
          fail(QStringLiteral("导出失败：") + errorText(std::current_exception()));
          return;
        }
        if (bytes < 1) {
          fail(QStringLiteral("导出失败：输出文件为空"));
          return;
        }
        const int count = int(present.size());
        _map.messages().success(QStringLiteral("已导出 %1 个要素到 %2").arg(count).arg(path));
        // The whole layer in GeoJSON is the layer itself: the file becomes its source, unless
        // its data or records changed while the file was written.
        if (scope == u"all" && ext == u"geojson" && written && layer->data == written &&
            written->recordRevision == revision) {
          // Two tests guard this step. The pointer shows whether the data was replaced, the
          // revision whether records were changed in place, as manageField does. If either
          // differs, the export still succeeds but the layer keeps its former source.
          layer->sourcePath = path;
          layer->layerIndex = 0;
          layer->loadedDataSerial = written->serial();
          _map.layers().markExported(layer->id);
          _map._scheduleRecentLayersPersist();
          _map._syncUnsavedWork();
        }
        // The count covers the features still present at export time, which can be fewer than the
        // scope first selected.
        done.complete(Json{{"path", toStd(path)},
                           {"feature_count", count},
                           {"bytes", bytes},
                           {"format", toStd(format)},
                           {"scope", toStd(scope)}});
      });
    });
  });
  return done.future();
}

// False means that the layer was not found, the gate refused or the view was gone. True says only
// that the table export has ended, not that a file was written.
QFuture<bool> AgentBridgePart::exportLayerCsv(const QString& layerId) {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer) return QtFuture::makeReadyFuture(false);
  Completer<bool> done;
  whenFinished(ensureExportAllowed(_map.params()), &_map,
               [this, layer, done](const QFuture<bool>& gate) {
                 if (!futureBool(gate) || !_map.mounted()) {
                   done.complete(false);
                   return;
                 }
                 // The table export asks for the file and tells its own outcome.
                 whenFinished(_map.panels()._exportTableCsv(layer), &_map,
                              [done](const QFuture<void>&) { done.complete(true); });
               });
  return done.future();
}

}  // namespace terrakit
