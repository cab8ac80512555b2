// The bridge's attribute-value operations: field calculation and writing field values.
#include "features/map/parts/agent_bridge_part.h"

#include "core/agent/agent_tool.h"
#include "core/async/parallel.h"
#include "core/async/task_feedback.h"
#include "core/async/when_finished.h"
#include "core/mivo/mivo_native.h"
#include "features/attributes/field_calculator.h"
#include "features/attributes/field_expression.h"
#include "features/editing/edit_session.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/layer_data_ops.h"
#include "features/layers/geojson_writer.h"
#include "features/layers/layer_areas.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/map_stats.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_edit_part.h"
#include "features/map/parts/map_panels_part.h"

#include <QtConcurrent>

#include <utility>

namespace terrakit {

namespace {

GeoJsonGeometryKind kindOf(const LayerData& data) {
  if (data.isLine()) return GeoJsonGeometryKind::line;
  if (data.isPoint()) return GeoJsonGeometryKind::point;
  return GeoJsonGeometryKind::polygon;
}

std::optional<FieldCalculationScope> scopeFromWord(const QString& word) {
  for (FieldCalculationScope s : {FieldCalculationScope::all, FieldCalculationScope::filtered,
                                  FieldCalculationScope::selected}) {
    if (fieldCalculationScopeName(s) == word) return s;
  }
  return std::nullopt;
}

bool usesMeasurement(const FieldExpression& e) {
  for (const QString& n : e.referencedNames()) {
    if (n == u"area" || n == u"length" || n == u"$area" || n == u"$length") return true;
  }
  return false;
}

bool usesLength(const FieldExpression& e) {
  for (const QString& n : e.referencedNames()) {
    if (n == u"length" || n == u"$length") return true;
  }
  return false;
}

// A layer's records with `field` set to each of `values` (feature index -> text), the field
// added, empty, to every other record when the layer does not have it yet. Made from the
// records given, so it may run on a worker over copies of a layer's records.
struct FieldWrite {
  QList<AttrMap> attrs;
  QHash<int, AttrMap> fetched;
  QStringList fieldNames;
  int written = 0;
};

FieldWrite writeField(QList<AttrMap> attrs, QHash<int, AttrMap> fetched, QStringList fieldNames,
                      int featureCount, const QString& field, const QHash<int, QString>& values) {
  FieldWrite w;
  if (!fieldNames.contains(field)) {
    fieldNames << field;
    for (AttrMap& row : attrs) row.insert(field, QString());
    for (AttrMap& row : fetched) row.insert(field, QString());
  }
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    const int i = it.key();
    if (i < 0 || i >= featureCount) continue;
    if (i < attrs.size()) {
      attrs[i].insert(field, it.value());
    } else {
      fetched[i].insert(field, it.value());
    }
    ++w.written;
  }
  w.attrs = std::move(attrs);
  w.fetched = std::move(fetched);
  w.fieldNames = std::move(fieldNames);
  return w;
}

// Puts the written records into the layer's data. The records they replace are freed on the
// pool: a million of them take a while.
int commitFieldWrite(MapViewState& map, MapLayer& layer, FieldWrite w) {
  QList<AttrMap> replaced;
  QHash<int, AttrMap> replacedFetched;
  map.setState([&] {
    LayerData& data = *layer.data;
    replaced = std::exchange(data.attrs, std::move(w.attrs));
    replacedFetched = std::exchange(data.fetchedAttrs, std::move(w.fetched));
    data.fieldNames = std::move(w.fieldNames);
    ++data.recordRevision;
  });
  map._markLayerChanged(layer);
  if (replaced.size() > 10000)
    workPool().start([old = std::move(replaced), oldFetched = std::move(replacedFetched)] {});
  return w.written;
}

}  // namespace

QFuture<QHash<int, QMap<QString, double>>> AgentBridgePart::_featureMeasuresAsync(
    const MapLayer& layer, QList<int> indices, bool length, QObject* context) {
  using Measures = QHash<int, QMap<QString, double>>;
  static const LayerData kEmpty;
  const LayerData& data = layer.data ? *layer.data : kEmpty;
  const AreaBasis basis = layerAreaBasis(data, MapPreferences::instance().areaMode().value() == 1);
  const QFuture<Float64Array> areas =
      data.isPolygon() ? computeLayerFeatureAreasM2Async(data, indices, basis)
                       : QtFuture::makeReadyFuture(Float64Array(indices.size(), 0.0));
  // Every feature's length as measuring it alone gives it, in one task; a failure measures 0.
  const QFuture<Float64Array> lengths =
      length ? layerFeatureLengthsAsync(data, indices) : QtFuture::makeReadyFuture(Float64Array());
  Completer<Measures> done;
  whenFinished(areas, context, [indices, lengths, context, done](const QFuture<Float64Array>& f) {
    const Float64Array a = resultOf(f).value_or(Float64Array());
    whenFinished(lengths, context, [indices, a, context, done](const QFuture<Float64Array>& l) {
      const Float64Array finished = resultOf(l).value_or(Float64Array());
      // A million entries take a while: they are put together on the pool.
      whenFinished(
          QtConcurrent::run(
              &workPool(),
              [indices, a, finished] {
                Measures out;
                out.reserve(indices.size());
                for (qsizetype k = 0; k < indices.size(); ++k) {
                  const double len = k < finished.size() ? finished[k] : 0.0;
                  const double area = k < a.size() && std::isfinite(a[k]) && a[k] > 0 ? a[k] : 0.0;
                  out.insert(indices[k], QMap<QString, double>{{QStringLiteral("area_m2"), area},
                                                               {QStringLiteral("length_m"), len}});
                }
                return out;
              }),
          context,
          [done](const QFuture<Measures>& m) { done.complete(resultOf(m).value_or(Measures())); });
    });
  });
  return done.future();
}

QString AgentBridgePart::_featuresToGeoJson(const MapLayer& layer, const QList<int>& indices) {
  static const LayerData kEmpty;
  return _featuresToGeoJson(layer.data ? *layer.data : kEmpty, indices);
}

QString AgentBridgePart::_featuresToGeoJson(const LayerData& data, const QList<int>& indices) {
  const Float64Array all = data.lngLatXY();
  // The chosen features copied into arrays of their own, so the writer sees a small layer.
  Float64Array lngLat;
  Uint32Array ringCounts, ringHoles, featureRingOffsets{0};
  QList<AttrMap> attrs;
  int count = 0;
  // As part of a task: its cancel is looked at as the features are copied and written.
  const TaskFeedbackPtr feedback = currentTaskFeedback();
  for (int i : indices) {
    if (feedback && (count & 0x3FF) == 0) feedback->throwIfCancelled();
    if (i < 0 || i >= data.featureCount || i + 1 >= data.featureRingOffsets.size()) continue;
    const quint32 r0 = data.featureRingOffsets[i];
    const quint32 r1 = data.featureRingOffsets[i + 1];
    for (quint32 r = r0; r < r1 && r < quint32(data.ringCounts.size()); ++r) {
      const quint32 v0 = r < quint32(data.ringVertexOffsets.size()) ? data.ringVertexOffsets[r] : 0;
      const quint32 n = data.ringCounts[r];
      for (quint32 v = v0; v < v0 + n && 2 * v + 1 < quint32(all.size()); ++v) {
        lngLat << all[2 * v] << all[2 * v + 1];
      }
      ringCounts << n;
      if (r < quint32(data.ringHoles.size())) ringHoles << data.ringHoles[r];
    }
    featureRingOffsets << quint32(ringCounts.size());
    const AttrMap* a = data.attrsAt(i);
    attrs << (a ? *a : AttrMap());
    ++count;
  }
  FlatFeatureSource s;
  s.lngLat = lngLat.constData();
  s.lngLatSize = lngLat.size();
  s.ringCounts = &ringCounts;
  s.ringHoles = ringHoles.size() == ringCounts.size() ? &ringHoles : nullptr;
  s.featureRingOffsets = &featureRingOffsets;
  s.featureCount = count;
  s.kind = kindOf(data);
  s.attrs = &attrs;
  s.fieldNames = &data.fieldNames;
  if (!feedback) return writeFeatureCollection(s);
  feedback->beginStep(count);
  return writeFeatureCollection(s, [&feedback](int written, int) {
    feedback->throwIfCancelled();
    feedback->addProcessed(written - feedback->processed());
  });
}

VectorExportLayer AgentBridgePart::_featuresForExport(const MapLayer& layer,
                                                      const QList<int>& indices) {
  VectorExportLayer out;
  out.featureRingOffsets = {0};
  if (!layer.data) return out;
  const LayerData& data = *layer.data;
  out.geometryKind = data.isPoint() ? 0 : data.isLine() ? 1 : 2;
  out.fieldNames = data.fieldNames;
  out.sourcePath = layer.sourcePath;
  out.sourceLayer = layer.layerIndex;
  const bool fids = layer.sourcePath && data.srcFid.size() == data.featureCount;
  const Float64Array all = data.lngLatXY();

  // A polygon ring without a hole flag is a hole after the first ring of its feature, as the
  // hit test and the GeoJSON writer read such layers.
  const bool polygons = out.geometryKind == 2;
  bool whole =
      indices.size() == data.featureCount &&
      data.featureRingOffsets.size() == data.featureCount + 1 &&
      data.ringVertexOffsets.size() == data.ringCounts.size() + 1 &&
      (data.ringHoles.size() == data.ringCounts.size() || (data.ringHoles.isEmpty() && !polygons));
  for (qsizetype k = 0; whole && k < indices.size(); ++k) whole = indices[k] == k;
  if (whole) {
    // Every feature in order: the layer's own arrays, shared rather than copied.
    out.lngLat = all;
    out.ringCounts = data.ringCounts;
    out.ringHoles = data.ringHoles;
    out.featureRingOffsets = data.featureRingOffsets;
  }
  for (int i : indices) {
    if (i < 0 || i >= data.featureCount || i + 1 >= data.featureRingOffsets.size()) continue;
    if (!whole) {
      const quint32 r0 = data.featureRingOffsets[i];
      const quint32 r1 = data.featureRingOffsets[i + 1];
      for (quint32 r = r0; r < r1 && r < quint32(data.ringCounts.size()); ++r) {
        const quint32 v0 =
            r < quint32(data.ringVertexOffsets.size()) ? data.ringVertexOffsets[r] : 0;
        const quint32 n = data.ringCounts[r];
        quint32 kept = 0;
        for (quint32 v = v0; v < v0 + n && 2 * v + 1 < quint32(all.size()); ++v, ++kept)
          out.lngLat << all[2 * v] << all[2 * v + 1];
        out.ringCounts << kept;
        out.ringHoles << (r < quint32(data.ringHoles.size()) ? data.ringHoles[r]
                          : polygons && r > r0               ? 1u
                                                             : 0u);
      }
      out.featureRingOffsets << quint32(out.ringCounts.size());
    }
    const AttrMap* a = data.attrsAt(i);
    out.attrs << (a ? *a : AttrMap());
    if (fids) out.sourceFids << data.srcFid[i];
  }
  return out;
}

std::optional<int> AgentBridgePart::_writeFeatureFieldValues(const std::shared_ptr<MapLayer>& layer,
                                                             const QString& field,
                                                             const QHash<int, QString>& values) {
  if (!layer || !layer->data) return std::nullopt;
  if (_isLayerInEditSession(*layer)) return std::nullopt;
  if (field.isEmpty()) return 0;
  // A record of a file layer that was never read: writing it would make a stub that hides its
  // values for good.
  if (layer->sourcePath) {
    const LayerData& data = *layer->data;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
      const int i = it.key();
      if (i >= 0 && i < data.featureCount && !data.attrsAt(i)) return std::nullopt;
    }
  }
  // The records are handed over rather than shared, so the write happens in place.
  LayerData& data = *layer->data;
  FieldWrite w = writeField(std::move(data.attrs), std::move(data.fetchedAttrs), data.fieldNames,
                            data.featureCount, field, values);
  return commitFieldWrite(_map, *layer, std::move(w));
}

QFuture<std::optional<int>> AgentBridgePart::setFeatureFieldValues(
    const QString& layerId, const QString& field, const QHash<int, QString>& values) {
  using Count = std::optional<int>;
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer || !layer->data || _isLayerInEditSession(*layer))
    return QtFuture::makeReadyFuture(Count());
  if (field.isEmpty()) return QtFuture::makeReadyFuture(Count(0));
  // The records to be written are read first; the write then goes into the data and records
  // it was decided on, or nowhere.
  QList<int> indices;
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    if (it.key() >= 0 && it.key() < layer->data->featureCount) indices << it.key();
  }
  const std::shared_ptr<LayerData> data = layer->data;
  const quint64 serial = data->serial();
  const quint64 revision = data->recordRevision;
  Completer<Count> done;
  whenFinished(_map.panels()._ensureAttrsForIndicesAsync(layer, indices), &_map,
               [this, layer, layerId, field, values, indices, data, serial, revision,
                done](const QFuture<void>&) {
                 if (!_map.mounted() || _vectorById(layerId) != layer || layer->data != data ||
                     data->serial() != serial || data->recordRevision != revision) {
                   done.complete(Count());
                   return;
                 }
                 const int missing = layer->sourcePath ? _missingRecordCount(*layer, indices) : 0;
                 if (missing > 0) {
                   done.fail(std::make_exception_ptr(ToolStateError(
                       QStringLiteral("图层「%1」有 %2 条要素的属性未能读取，请稍后重试")
                           .arg(layer->name)
                           .arg(missing))));
                   return;
                 }
                 done.complete(_writeFeatureFieldValues(layer, field, values));
               });
  return done.future();
}

QFuture<std::optional<Json>> AgentBridgePart::calculateField(const QString& layerId,
                                                             const QString& field,
                                                             const QString& expression,
                                                             const QString& scopeWord) {
  using Answer = std::optional<Json>;
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  const std::optional<FieldCalculationScope> scope = scopeFromWord(scopeWord);
  if (!layer || !layer->data || field.isEmpty() || !scope) {
    return QtFuture::makeReadyFuture(Answer());
  }
  QList<int> selected;
  if (_map._selectedFeatureLayer == layer) selected = _map._selectedFeatureIds;
  const QList<int> targets =
      selectFieldCalculationIndices(layer->data->featureCount, layer->filterMask, *scope, selected);
  if (targets.isEmpty()) return QtFuture::makeReadyFuture(Answer());
  std::shared_ptr<FieldExpression> parsed;
  try {
    parsed = std::make_shared<FieldExpression>(FieldExpression::parse(expression));
  } catch (const ExpressionError& e) {
    return QtFuture::makeReadyFuture(
        Answer(Json{{"error", toStd(QStringLiteral("表达式错误：") + e.message())}}));
  } catch (const std::exception& e) {
    return QtFuture::makeReadyFuture(Answer(
        Json{{"error", toStd(QStringLiteral("表达式错误：") + QString::fromUtf8(e.what()))}}));
  }

  Completer<Answer> done;
  // The data and records the values are computed from; a change while records are read or
  // features measured would be overwritten by values computed from the old ones.
  const std::shared_ptr<LayerData> base = layer->data;
  const quint64 serial = base->serial();
  const quint64 revision = base->recordRevision;
  auto evaluate = [this, layer, layerId, field, scopeWord, targets, parsed, base, serial, revision,
                   done](const QHash<int, QMap<QString, double>>& measures) {
    if (!_map.mounted() || _vectorById(layerId) != layer || layer->data != base ||
        base->serial() != serial || base->recordRevision != revision) {
      done.complete(Answer());
      return;
    }
    const LayerData& data = *layer->data;
    // A record that could not be read would be evaluated as empty and overwritten with a
    // wrong value: stop before writing anything.
    int missing = 0;
    for (int i : targets) {
      if (!data.attrsAt(i)) ++missing;
    }
    if (missing > 0 && layer->sourcePath) {
      done.complete(Answer(
          Json{{"error",
                toStd(QStringLiteral("有 %1 条要素的属性未能读取，请稍后重试").arg(missing))}}));
      return;
    }
    // The rows are evaluated on the pool, from shallow copies of the records: a write on this
    // thread meanwhile detaches from them, and the checks below then drop these values.
    struct Evaluated {
      FieldWrite write;
      int errors = 0;
    };
    const QList<AttrMap> attrs = data.attrs;
    const QHash<int, AttrMap> fetched = data.fetchedAttrs;
    const QStringList fieldNames = data.fieldNames;
    const int featureCount = data.featureCount;
    QFuture<Evaluated> evaluating = QtConcurrent::run(
        &workPool(), [attrs, fetched, fieldNames, featureCount, field, targets, parsed, measures] {
          Evaluated e;
          QHash<int, QString> values;
          values.reserve(targets.size());
          for (int i : targets) {
            const AttrMap* a = nullptr;
            if (i >= 0 && i < attrs.size()) {
              a = &attrs[i];
            } else if (auto f = fetched.constFind(i); f != fetched.cend()) {
              a = &f.value();
            }
            ExpressionRow row;
            if (a) {
              for (auto it = a->cbegin(); it != a->cend(); ++it) row.insert(it.key(), it.value());
            }
            if (const auto m = measures.constFind(i); m != measures.cend()) {
              row.insert(QStringLiteral("area"), m->value(QStringLiteral("area_m2"), 0.0));
              row.insert(QStringLiteral("length"), m->value(QStringLiteral("length_m"), 0.0));
            }
            try {
              values.insert(i, _stringify(parsed->eval(row)));
            } catch (...) {
              ++e.errors;
            }
          }
          // The records as they will be, made here from the copies: putting them in place on
          // the UI thread is then a swap.
          e.write = writeField(attrs, fetched, fieldNames, featureCount, field, values);
          return e;
        });
    whenFinished(
        evaluating, &_map,
        [this, layer, layerId, field, scopeWord, base, serial, revision,
         done](const QFuture<Evaluated>& f) {
          std::optional<Evaluated> e = resultOf(f);
          // Written only over the very records the values were computed from.
          if (!e || !_map.mounted() || _vectorById(layerId) != layer || layer->data != base ||
              base->serial() != serial || base->recordRevision != revision ||
              _isLayerInEditSession(*layer)) {
            done.complete(Answer());
            return;
          }
          const int updated = commitFieldWrite(_map, *layer, std::move(e->write));
          Json out = Json::object();
          out["updated"] = updated;
          out["scope"] = toStd(scopeWord);
          out["field"] = toStd(field);
          out["errors"] = e->errors;
          done.complete(Answer(std::move(out)));
        },
        Delivery::queued);
  };

  const bool measure = usesMeasurement(*parsed);
  const bool length = usesLength(*parsed);
  whenFinished(_map.panels()._ensureAttrsForIndicesAsync(layer, targets), &_map,
               [this, layer, targets, measure, length, evaluate, done](const QFuture<void>&) {
                 if (!_map.mounted()) {
                   done.complete(Answer());
                   return;
                 }
                 if (!measure) {
                   evaluate({});
                   return;
                 }
                 whenFinished(_featureMeasuresAsync(*layer, targets, length, &_map), &_map,
                              [evaluate](const QFuture<QHash<int, QMap<QString, double>>>& f) {
                                evaluate(resultOf(f).value_or(QHash<int, QMap<QString, double>>()));
                              });
               });
  return done.future();
}

}  // namespace terrakit
