/*
 * Runs the field calculator for one layer, from the dialog's inputs through a live preview to the
 * write by LayerOperations. The flow is a chain of futures sharing one Completer, and every branch
 * of a continuation must either complete it or hand it on, or the caller's future would never
 * finish. The preview evaluates a small sample of records, while the write is given the whole
 * scope. What uses the field is worked out before the write and then decides both the wording of
 * the confirmation and which display state is reset afterwards.
 */
#include "screen/attributes/field_calculator_host.h"

#include "core/async/when_finished.h"
#include "features/attributes/field_calculator_dialog.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/geometry_ops/layer_operation_runner.h"
#include "screen/geometry_ops/layer_operations.h"

namespace terrakit {

namespace {

// Decides whether the preview needs the extra asynchronous step of measuring geometry. Only names
// are compared, with or without the dollar sign: an expression referring to $area says true, one
// referring only to population says false.
bool measuresFeatures(const FieldExpression& e) {
  for (const QString& n : e.referencedNames()) {
    if (n == u"area" || n == u"length" || n == u"$area" || n == u"$length") return true;
  }
  return false;
}

// Gives an empty row when no record is held, so a sampled feature whose attributes are absent
// still takes part in the preview.
AttrMap rowOf(const LayerData& data, int i) {
  const AttrMap* a = data.attrsAt(i);
  return a ? *a : AttrMap();
}

}  // namespace

// An absent classification or label configuration is passed on as nullopt. Mind the argument order
// below: the classification's field comes first, the field asked about second.
FieldDependencyInfo _fieldDependencies(const MapLayer& layer, const QString& field) {
  std::optional<QString> classField;
  if (layer.classification) classField = layer.classification->field;
  std::optional<QString> tmpl;
  if (layer.labelConfig) tmpl = layer.labelConfig->template_;
  return collectFieldDependencies(classField, field, layer.filterSpec, tmpl);
}

QList<int> _validSelectionOf(const MapViewState& map, const MapLayer& layer) {
  QList<int> out;
  if (!layer.data) return out;
  for (int i : map.selection().idsOn(layer)) {
    // Indices outside the data would break later lookups by feature. With 10 features, 9 is kept
    // while 10 and -1 are dropped.
    if (i >= 0 && i < layer.data->featureCount) out << i;
  }
  return out;
}

QFuture<FieldCalculationPreview> _buildFieldCalculationPreview(
    MapViewState& map, const std::shared_ptr<MapLayer>& layer, const QString& field,
    const QString& expression, FieldCalculationScope scope) {
  if (!layer || !layer->data) return QtFuture::makeReadyFuture(FieldCalculationPreview());
  // The targets are chosen before parsing so that a malformed expression can still be reported
  // together with the number of matching features.
  const QList<int> targets = selectFieldCalculationIndices(
      layer->data->featureCount, layer->filterMask, scope, _validSelectionOf(map, *layer));
  std::shared_ptr<FieldExpression> parsed;
  try {
    parsed = std::make_shared<FieldExpression>(FieldExpression::parse(expression));
  } catch (const std::exception& e) {
    FieldCalculationPreview p;
    p.matchedCount = int(targets.size());
    const auto* ee = dynamic_cast<const ExpressionError*>(&e);
    p.error = QStringLiteral("表达式错误：") + (ee ? ee->message() : QString::fromUtf8(e.what()));
    return QtFuture::makeReadyFuture(p);
  }
  // Only this front part is loaded and evaluated; the full target list still goes to the preview.
  // With 200 targets, five records are read.
  const QList<int> sample = targets.mid(0, kFieldCalculationSampleLimit);
  Completer<FieldCalculationPreview> done;
  // Both paths, measured and unmeasured, end here. The rows are read when this runs, not when it
  // is created, because the records are loaded in between.
  auto finish = [layer, parsed, field, targets, sample,
                 done](const QHash<int, ExpressionRow>& extra) {
    QHash<int, AttrMap> rows;
    for (int i : sample) rows.insert(i, rowOf(*layer->data, i));
    done.complete(previewParsedFieldCalculation(rows, *parsed, extra, field, targets));
  };
  whenFinished(
      map.attributes()._ensureAttrsForIndicesAsync(layer, sample), &map,
      [&map, layer, parsed, sample, finish](const QFuture<void>&) {
        if (!measuresFeatures(*parsed)) {
          finish({});
          return;
        }
        // Length is requested only when the expression names it; an expression using area alone
        // passes false.
        bool length = false;
        for (const QString& n : parsed->referencedNames())
          length = length || n == u"length" || n == u"$length";
        whenFinished(
            LayerOperations::_featureMeasuresAsync(*layer, sample, length, &map), &map,
            [sample, finish](const QFuture<QHash<int, QMap<QString, double>>>& f) {
              const auto measures = resultOf(f).value_or(QHash<int, QMap<QString, double>>());
              QHash<int, ExpressionRow> extra;
              for (int i : sample) {
                // Measures arrive as area_m2 and length_m and are offered to the expression as
                // area and length. A missing measure, or a measuring step without a result, counts
                // as 0.
                const QMap<QString, double> m = measures.value(i);
                extra.insert(i,
                             ExpressionRow{{QStringLiteral("area"), m.value("area_m2", 0.0)},
                                           {QStringLiteral("length"), m.value("length_m", 0.0)}});
              }
              finish(extra);
            });
      });
  return done.future();
}

void _clearFieldDerivedStateAfterValueChange(MapViewState& map,
                                             const std::shared_ptr<MapLayer>& layer,
                                             const FieldDependencyInfo& info) {
  if (!layer) return;
  // Labels are left out on purpose: dropping cached texts needs no new styling, whereas losing
  // classes or a filter changes how features are drawn and counted.
  const bool restyle = info.usedByClassification || info.usedByFilter;
  map.setState([&] {
    // The label configuration itself stays, so texts can be made again from the same template with
    // the new values.
    if (info.usedByLabels) layer->labelTexts.reset();
    if (info.usedByClassification) {
      layer->featureColors.reset();
      layer->classification.reset();
    }
    if (info.usedByFilter) {
      layer->filterMask.reset();
      layer->filterSpec = nullptr;
    }
    if (restyle) {
      map.layers().markChanged(LayerChange::style);
      map.layers().bumpStyleRevision();
    }
  });
  if (restyle) {
    map.render()._scheduleGpu();
    map.render()._pushStats();
  }
  map.labels()._reselectIfLabeled();
}

QString _fieldOverwriteImpact(const QString& field, const FieldDependencyInfo& info) {
  QString impact =
      QStringLiteral("字段「") + field +
      QStringLiteral("」已存在。继续计算会覆盖当前范围内该字段的值，覆盖后无法从应用内恢复。");
  if (info.any()) {
    impact += QStringLiteral("\n\n该字段正在用于") +
              info.effectLabels().join(QStringLiteral("、")) +
              QStringLiteral("，计算后会刷新或清除相关显示状态。");
  }
  return impact;
}

QFuture<void> _runFieldCalculator(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !layer->data || !map.host()) return QtFuture::makeReadyFuture();
  const QList<int> selection = _validSelectionOf(map, *layer);
  const bool hasFilter = layer->filterMask.has_value();
  FieldCalculatorDialogInputs in;
  in.fieldNames = layer->data->fieldNames;
  in.history = map.panels()._fieldCalcHistory;
  // The narrowest scope available is preselected. Three selected features in a filtered layer
  // start as selected; without a selection the same layer starts as filtered.
  in.initialScope = !selection.isEmpty() ? FieldCalculationScope::selected
                    : hasFilter          ? FieldCalculationScope::filtered
                                         : FieldCalculationScope::all;
  in.hasFilter = hasFilter;
  in.hasSelection = !selection.isEmpty();
  // The selection and filter are read again at each call, and the captured pointer keeps the layer
  // alive as long as the dialog can ask for a preview.
  in.preview = [&map, layer](const QString& f, const QString& e, FieldCalculationScope s) {
    return _buildFieldCalculationPreview(map, layer, f, e, s);
  };
  in.clock = map.clock();

  Completer<void> done;
  whenFinished(showFieldCalculatorDialog(map.host(), in), &map, [&map, layer, done](const auto& f) {
    const auto answer = resultOf(f).value_or(std::nullopt);
    const QString field = answer ? answer->field.trimmed() : QString();
    const QString expression = answer ? answer->expression.trimmed() : QString();
    // A cancelled dialog arrives here with both strings empty, just like blank input. The data is
    // checked again because time has passed since the dialog opened.
    if (!map.mounted() || field.isEmpty() || expression.isEmpty() || !layer->data) {
      done.complete();
      return;
    }
    const FieldCalculationScope scope = answer->scope;
    const FieldDependencyInfo info = _fieldDependencies(*layer, field);
    // Must be read before the calculation, which may add the field to the list and make a new
    // field look like an overwritten one.
    const bool existed = layer->data->fieldNames.contains(field);

    auto calculate = [&map, layer, field, expression, scope, info, existed, done] {
      whenFinished(
          LayerOperations(map).calculateField(layer->id, field, expression,
                                              fieldCalculationScopeName(scope)),
          &map, [&map, layer, field, expression, info, existed, done](const auto& r) {
            const std::optional<Json> result = resultOf(r).value_or(std::nullopt);
            if (!map.mounted()) {
              done.complete();
              return;
            }
            if (!result) {
              map.messages().toast(QStringLiteral("字段计算失败"));
            } else if (result->contains("error")) {
              map.messages().error(QString::fromStdString((*result)["error"].get<std::string>()));
            } else if ((*result)["updated"].is_null()) {
              // The write was refused (the layer is open in an edit session).
              map.messages().toast(QStringLiteral("字段计算失败"));
            } else {
              // Display state is reset only after a successful overwrite; a newly created field
              // leaves it alone. The expression likewise enters the history only on success.
              if (existed && info.any()) _clearFieldDerivedStateAfterValueChange(map, layer, info);
              map.panels()._fieldCalcHistory = normalizeExpressionHistory(
                  map.panels()._fieldCalcHistory, expression, kFieldCalcHistoryLimit);
              map.messages().toast(QStringLiteral("已计算字段「%1」（更新 %2 个要素）")
                                       .arg(field)
                                       .arg((*result)["updated"].get<int>()));
            }
            done.complete();
          });
    };

    // A new field overwrites nothing, so the confirmation is skipped.
    if (!existed) {
      calculate();
      return;
    }
    whenFinished(
        _confirmToolbarWrite(map, QStringLiteral("覆盖计算"), _fieldOverwriteImpact(field, info),
                             QStringLiteral("覆盖字段值？")),
        &map, [&map, calculate, done](const QFuture<bool>& ok) {
          if (futureBool(ok) && map.mounted()) {
            calculate();
          } else {
            done.complete();
          }
        });
  });
  return done.future();
}

}  // namespace terrakit
