// Field values of whole layers: field calculation, writing field values, the measures field
// expressions read, and the features of a layer written as GeoJSON or for the layer export.
#include "screen/geometry_ops/layer_operations.h"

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
#include "features/map/attribute_loader.h"
#include "features/map/map_stats.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"

#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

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

// Each listed feature's area and length as the engine gives them, aligned with the list; the
// lengths only when asked for. Read through areaOf and lengthOf.
struct FeatureMeasureArrays {
  Float64Array area, length;

  // 0 where a feature could not be measured.
  double areaOf(qsizetype k) const {
    const double a = k < area.size() ? area[k] : 0.0;
    return std::isfinite(a) && a > 0 ? a : 0.0;
  }
  double lengthOf(qsizetype k) const { return k < length.size() ? length[k] : 0.0; }
};

QFuture<FeatureMeasureArrays> featureMeasureArraysAsync(const MapLayer& layer,
                                                        const QList<int>& indices, bool length,
                                                        QObject* context) {
  static const LayerData kEmpty;
  const LayerData& data = layer.data ? *layer.data : kEmpty;
  const AreaBasis basis = layerAreaBasis(data, MapPreferences::instance().areaMode().value() == 1);
  const QFuture<Float64Array> areas =
      data.isPolygon() ? computeLayerFeatureAreasM2Async(data, indices, basis)
                       : QtFuture::makeReadyFuture(Float64Array(indices.size(), 0.0));
  // Every feature's length as measuring it alone gives it, in one task; a failure measures 0.
  const QFuture<Float64Array> lengths =
      length ? layerFeatureLengthsAsync(data, indices) : QtFuture::makeReadyFuture(Float64Array());
  Completer<FeatureMeasureArrays> done;
  // Handed on as they are: a million of them are read where they are used, on the pool.
  whenFinished(areas, context, [lengths, context, done](const QFuture<Float64Array>& f) {
    const Float64Array a = resultOf(f).value_or(Float64Array());
    whenFinished(lengths, context, [a, done](const QFuture<Float64Array>& l) {
      done.complete(FeatureMeasureArrays{a, resultOf(l).value_or(Float64Array())});
    });
  });
  return done.future();
}

// Evaluates a field expression over records and makes the records with the field written, for
// one range of rows at a time (one per thread). The expression row is refilled from each record
// rather than built anew while the records have the same keys, and the keys that the row and the
// written records take are the range's own copies: records share their key texts, and counting
// references to one text from every core at once would make the cores wait on each other.
class RangeWriter {
public:
  RangeWriter(const FieldExpression& expression, const QString& field, bool measured)
      : _expression(expression), _field(field.constData(), field.size()), _measured(measured) {}

  // What the expression gives for record `a` (none: an empty record) with the feature's
  // measures, as its text; throws as the expression does.
  QString evaluate(const AttrMap* a, double area, double length) {
    if (!_built || !sameKeys(a)) {
      rebuild(a);
    } else if (a) {
      qsizetype j = 0;
      for (auto it = a->cbegin(); it != a->cend(); ++it, ++j) *_slots[j] = it.value();
    }
    // After the record's values: a record's own "area" gives way to the measure.
    if (_measured) {
      *_area = area;
      *_length = length;
    }
    return _stringify(_expression.eval(_row));
  }

  // Record `a`, last evaluated, with the field set to `value`.
  AttrMap written(const AttrMap* a, const QString& value) const {
    AttrMap out;
    if (a) {
      qsizetype j = 0;
      for (auto it = a->cbegin(); it != a->cend(); ++it, ++j)
        out.insert(out.cend(), _keys[j], it.value());
    }
    out.insert(_field, value);
    return out;
  }

  const QString& field() const { return _field; }

private:
  bool sameKeys(const AttrMap* a) const {
    if ((a ? a->size() : 0) != _keys.size()) return false;
    if (!a) return true;
    qsizetype j = 0;
    for (auto it = a->cbegin(); it != a->cend(); ++it, ++j)
      if (it.key() != _keys[j]) return false;
    return true;
  }

  void rebuild(const AttrMap* a) {
    _row.clear();
    _keys.clear();
    _slots.clear();
    if (a) {
      for (auto it = a->cbegin(); it != a->cend(); ++it)
        _keys << QString(it.key().constData(), it.key().size());
      _row.reserve(_keys.size() + 2);
      qsizetype j = 0;
      for (auto it = a->cbegin(); it != a->cend(); ++it, ++j) _row.insert(_keys[j], it.value());
    }
    if (_measured) {
      _row.insert(QStringLiteral("area"), 0.0);
      _row.insert(QStringLiteral("length"), 0.0);
    }
    // Slots are taken once every key is in: later assignments never move them.
    for (const QString& k : std::as_const(_keys)) _slots << _row.find(k);
    if (_measured) {
      _area = _row.find(QStringLiteral("area"));
      _length = _row.find(QStringLiteral("length"));
    }
    _built = true;
  }

  const FieldExpression& _expression;
  const QString _field;
  const bool _measured;
  bool _built = false;
  ExpressionRow _row;
  QStringList _keys;
  QList<ExpressionRow::iterator> _slots;
  ExpressionRow::iterator _area, _length;
};

// The records with the field calculated: each listed feature (`targets` ascending) gets the text
// of the expression over its record and measures (those it fails on keep their value, and count
// as errors), the field added, empty, to every other record when the layer lacks it. Made from
// the records given, in parallel ranges of rows, so it may run on a worker over copies of a
// layer's records.
struct Evaluated {
  FieldWrite write;
  int errors = 0;
};

Evaluated evaluateField(const QList<AttrMap>& attrs, QHash<int, AttrMap> fetched,
                        QStringList fieldNames, int featureCount, const QString& field,
                        const QList<int>& targets, const FieldExpression& expression,
                        const std::optional<FeatureMeasureArrays>& measures) {
  Evaluated e;
  FieldWrite& w = e.write;
  const bool added = !fieldNames.contains(field);
  if (added) fieldNames << field;
  QList<AttrMap> records = attrs;
  const qsizetype rowCount = records.size();
  AttrMap* rows = records.data();  // the list detached once, here; each range its own rows
  const qsizetype n = targets.size();
  const int* target = targets.constData();
  const qsizetype inRows = std::lower_bound(target, target + n, int(rowCount)) - target;
  std::atomic<int> errors{0}, written{0};
  const auto areaAt = [&](qsizetype k) { return measures ? measures->areaOf(k) : 0.0; };
  const auto lengthAt = [&](qsizetype k) { return measures ? measures->lengthOf(k) : 0.0; };
  parallelRanges(rowCount, 4096, [&](qsizetype b, qsizetype end) {
    RangeWriter writer(expression, field, measures.has_value());
    int failed = 0, wrote = 0;
    qsizetype k = std::lower_bound(target, target + inRows, int(b)) - target;
    for (qsizetype i = b; i < end; ++i) {
      if (k < inRows && target[k] == i) {
        const AttrMap* a = &attrs[i];
        try {
          const QString value = writer.evaluate(a, areaAt(k), lengthAt(k));
          if (i < featureCount) {
            rows[i] = writer.written(a, value);
            ++wrote;
          } else if (added) {
            rows[i].insert(writer.field(), QString());
          }
        } catch (...) {
          ++failed;
          if (added) rows[i].insert(writer.field(), QString());
        }
        ++k;
      } else if (added) {
        rows[i].insert(writer.field(), QString());
      }
    }
    errors += failed;
    written += wrote;
  });
  // Records read since loading, apart from the list.
  if (added)
    for (AttrMap& row : fetched) row.insert(field, QString());
  const qsizetype tail = n - inRows;
  QList<QString> values(tail);
  std::vector<char> ok(size_t(tail), 0);
  QString* value = values.data();
  parallelRanges(tail, 4096, [&](qsizetype b, qsizetype end) {
    RangeWriter writer(expression, field, measures.has_value());
    int failed = 0;
    for (qsizetype t = b; t < end; ++t) {
      const qsizetype k = inRows + t;
      const auto f = fetched.constFind(target[k]);
      try {
        value[t] =
            writer.evaluate(f == fetched.cend() ? nullptr : &f.value(), areaAt(k), lengthAt(k));
        ok[size_t(t)] = 1;
      } catch (...) {
        ++failed;
      }
    }
    errors += failed;
  });
  for (qsizetype t = 0; t < tail; ++t) {
    const int i = target[inRows + t];
    if (!ok[size_t(t)] || i >= featureCount) continue;
    fetched[i].insert(field, values[t]);
    ++written;
  }
  e.errors = errors;
  w.written = written;
  w.attrs = std::move(records);
  w.fetched = std::move(fetched);
  w.fieldNames = std::move(fieldNames);
  return e;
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

QFuture<QHash<int, QMap<QString, double>>> LayerOperations::_featureMeasuresAsync(
    const MapLayer& layer, QList<int> indices, bool length, QObject* context) {
  using Measures = QHash<int, QMap<QString, double>>;
  Completer<Measures> done;
  whenFinished(featureMeasureArraysAsync(layer, indices, length, context), context,
               [indices, context, done](const QFuture<FeatureMeasureArrays>& f) {
                 const FeatureMeasureArrays m = resultOf(f).value_or(FeatureMeasureArrays());
                 // A million entries take a while: they are put together on the pool.
                 const QFuture<Measures> gathering = QtConcurrent::run(&workPool(), [indices, m] {
                   Measures out;
                   out.reserve(indices.size());
                   for (qsizetype k = 0; k < indices.size(); ++k) {
                     out.insert(indices[k],
                                QMap<QString, double>{{QStringLiteral("area_m2"), m.areaOf(k)},
                                                      {QStringLiteral("length_m"), m.lengthOf(k)}});
                   }
                   return out;
                 });
                 whenFinished(gathering, context, [done](const QFuture<Measures>& r) {
                   done.complete(resultOf(r).value_or(Measures()));
                 });
               });
  return done.future();
}

QString LayerOperations::_featuresToGeoJson(const MapLayer& layer, const QList<int>& indices) {
  static const LayerData kEmpty;
  return _featuresToGeoJson(layer.data ? *layer.data : kEmpty, indices);
}

QString LayerOperations::_featuresToGeoJson(const LayerData& data, const QList<int>& indices) {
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
  return writeFeatureCollection(
      s,
      [&feedback](int written, int) {
        feedback->throwIfCancelled();
        feedback->addProcessed(written - feedback->processed());
      },
      kGeoJsonCountStep);
}

VectorExportLayer LayerOperations::_featuresForExport(const MapLayer& layer,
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

std::optional<int> LayerOperations::_writeFeatureFieldValues(
    const std::shared_ptr<MapLayer>& layer, const QString& field,
    const QHash<int, QString>& values) const {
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

QFuture<std::optional<int>> LayerOperations::setFeatureFieldValues(
    const QString& layerId, const QString& field, const QHash<int, QString>& values) const {
  const LayerOperations ops = *this;  // callbacks outlive this handle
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
  whenFinished(
      _map.attributes()._ensureAttrsForIndicesAsync(layer, indices), &_map,
      [ops, layer, layerId, field, values, indices, data, serial, revision,
       done](const QFuture<void>&) {
        if (!ops._map.mounted() || ops._vectorById(layerId) != layer || layer->data != data ||
            data->serial() != serial || data->recordRevision != revision) {
          done.complete(Count());
          return;
        }
        const int missing = layer->sourcePath ? _missingRecordCount(*layer, indices) : 0;
        if (missing > 0) {
          done.fail(std::make_exception_ptr(
              ToolStateError(QStringLiteral("图层「%1」有 %2 条要素的属性未能读取，请稍后重试")
                                 .arg(layer->name)
                                 .arg(missing))));
          return;
        }
        done.complete(ops._writeFeatureFieldValues(layer, field, values));
      });
  return done.future();
}

QFuture<std::optional<Json>> LayerOperations::calculateField(const QString& layerId,
                                                             const QString& field,
                                                             const QString& expression,
                                                             const QString& scopeWord) const {
  const LayerOperations ops = *this;  // callbacks outlive this handle
  using Answer = std::optional<Json>;
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  const std::optional<FieldCalculationScope> scope = scopeFromWord(scopeWord);
  if (!layer || !layer->data || field.isEmpty() || !scope) {
    return QtFuture::makeReadyFuture(Answer());
  }
  const QList<int> targets = selectFieldCalculationIndices(
      layer->data->featureCount, layer->filterMask, *scope, _map.selection().idsOn(*layer));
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
  // `measures`: the targets' areas and lengths, where the expression reads them.
  auto evaluate = [ops, layer, layerId, field, scopeWord, targets, parsed, base, serial, revision,
                   done](const std::optional<FeatureMeasureArrays>& measures) {
    if (!ops._map.mounted() || ops._vectorById(layerId) != layer || layer->data != base ||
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
    // thread meanwhile detaches from them, and the checks below then drop these values. The
    // records as they will be are made there too: putting them in place here is then a swap.
    QFuture<Evaluated> evaluating = QtConcurrent::run(
        &workPool(), [attrs = data.attrs, fetched = data.fetchedAttrs, fieldNames = data.fieldNames,
                      featureCount = data.featureCount, field, targets, parsed, measures] {
          return evaluateField(attrs, fetched, fieldNames, featureCount, field, targets, *parsed,
                               measures);
        });
    whenFinished(
        evaluating, &ops._map,
        [ops, layer, layerId, field, scopeWord, base, serial, revision,
         done](const QFuture<Evaluated>& f) {
          std::optional<Evaluated> e = resultOf(f);
          // Written only over the very records the values were computed from.
          if (!e || !ops._map.mounted() || ops._vectorById(layerId) != layer ||
              layer->data != base || base->serial() != serial || base->recordRevision != revision ||
              ops._isLayerInEditSession(*layer)) {
            done.complete(Answer());
            return;
          }
          const int updated = commitFieldWrite(ops._map, *layer, std::move(e->write));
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
  whenFinished(ops._map.attributes()._ensureAttrsForIndicesAsync(layer, targets), &ops._map,
               [ops, layer, targets, measure, length, evaluate, done](const QFuture<void>&) {
                 if (!ops._map.mounted()) {
                   done.complete(Answer());
                   return;
                 }
                 if (!measure) {
                   evaluate(std::nullopt);
                   return;
                 }
                 whenFinished(
                     featureMeasureArraysAsync(*layer, targets, length, &ops._map), &ops._map,
                     [evaluate](const QFuture<FeatureMeasureArrays>& f) { evaluate(resultOf(f)); });
               });
  return done.future();
}

}  // namespace terrakit
