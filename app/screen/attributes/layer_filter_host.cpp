/*
 * Runs two jobs on one map layer: narrowing its features through a filter dialog, and colouring
 * them by the values of one field. Both load the layer's records, give up while some are still
 * missing, work out a result per feature and store it through LayerOperations by layer id.
 * Filtering reads the records first, then gathers field labels and kinds one field at a time, and
 * only then opens the dialog; classification asks for the field before it reads. The steps are
 * asynchronous, so later ones check map.mounted() again, and each early exit inside them still has
 * to complete the Completer behind the returned future.
 */
#include "screen/attributes/layer_filter_host.h"

#include "core/async/when_finished.h"
#include "features/attributes/forestry_dict_store.h"
#include "features/attributes/layer_filter.h"
#include "features/attributes/layer_filter_dialog.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/attributes/field_manager_host.h"
#include "screen/geometry_ops/layer_operation_runner.h"
#include "screen/geometry_ops/layer_operations.h"

namespace terrakit {

namespace {

// Stops with an error when records of a lazily read layer are still missing after the read:
// filtering or colouring empty records would give a wrong result.
bool refuseMissingRecords(MapViewState& map, const MapLayer& layer) {
  const int missing = _missingRecordCount(layer);
  if (missing == 0) return false;
  map.messages().error(QStringLiteral("有 %1 条要素的属性未能读取，请稍后重试").arg(missing));
  return true;
}

// Passed along the lookup chain by shared pointer, because the steps finish at different times.
// The rows must be filled before describeFields() starts, as it infers field kinds from them.
struct FilterPrep {
  QStringList fields;
  QHash<QString, QString> labels;
  QHash<QString, LayerFilterFieldKind> kinds;
  LayerFilterRows rows;
};

// Looks the fields up one after another (the store caches its answers), then `done`.
void describeFields(MapViewState& map, std::shared_ptr<FilterPrep> prep, int at,
                    std::function<void()> done) {
  // With three fields the calls run at 0, 1 and 2, and the call at 3 ends the chain.
  if (at >= prep->fields.size()) {
    done();
    return;
  }
  const QString field = prep->fields[at];
  whenFinished(ForestryDictStore::instance().lookupField(field), &map,
               [&map, prep, at, field, done](const QFuture<std::optional<Json>>& f) {
                 // A lookup without a result counts as "no entry": the field gets no label, but
                 // its kind is still set below and the chain goes on.
                 const std::optional<Json> entry = resultOf(f).value_or(std::nullopt);
                 if (entry && entry->is_object()) {
                   const auto name = entry->find("name");
                   if (name != entry->end() && name->is_string()) {
                     const QString label =
                         QString::fromStdString(name->get<std::string>()).trimmed();
                     if (!label.isEmpty()) prep->labels.insert(field, label);
                   }
                 }
                 // A field with a code table is a category whatever its values look like; only the
                 // others are judged from the rows.
                 prep->kinds.insert(field, ForestryDictStore::instance().resolve(field)
                                               ? LayerFilterFieldKind::category
                                               : inferLayerFilterFieldKind(prep->rows, field));
                 describeFields(map, prep, at + 1, done);
               });
}

// The dialog's value labels: each non-blank value's name in the field's code table.
QFuture<QHash<QString, QString>> loadValueLabels(QObject* context, const QString& field,
                                                 const QStringList& values) {
  const std::optional<DictMeta> table = ForestryDictStore::instance().resolve(field);
  if (!table) return QtFuture::makeReadyFuture(QHash<QString, QString>());
  QList<QFuture<std::optional<DictEntry>>> runs;
  // Grows in step with the runs, so that index k names the same value in both. Values "1", "" and
  // "3" give two runs, and the second result belongs to "3", not to the blank.
  QStringList asked;
  for (const QString& v : values) {
    if (v.trimmed().isEmpty()) continue;
    asked << v;
    runs << ForestryDictStore::instance().lookupCode(table->key, v);
  }
  if (runs.isEmpty()) return QtFuture::makeReadyFuture(QHash<QString, QString>());
  Completer<QHash<QString, QString>> done;
  whenFinished(QtFuture::whenAll(runs.begin(), runs.end()), context, [asked, done](const auto& f) {
    QHash<QString, QString> out;
    const auto finished = resultOf(f).value_or(QList<QFuture<std::optional<DictEntry>>>());
    for (qsizetype k = 0; k < finished.size() && k < asked.size(); ++k) {
      // A code without an entry is left out of the answer and does not spoil the other labels.
      if (const auto e = resultOf(finished[k]).value_or(std::nullopt))
        out.insert(asked[k], e->name);
    }
    done.complete(out);
  });
  return done.future();
}

void openFilterDialog(MapViewState& map, const std::shared_ptr<MapLayer>& layer,
                      std::shared_ptr<FilterPrep> prep, Completer<void> done) {
  LayerFilterDialogInputs in;
  in.fieldNames = prep->fields;
  in.rows = prep->rows;
  in.currentMask = layer->filterMask;
  in.fieldLabels = prep->labels;
  in.fieldKinds = prep->kinds;
  // Labels are loaded through this callback and not gathered in advance. It refers to the map
  // directly, so the map must still exist when the dialog calls it.
  in.loadValueLabels = [&map](const QString& field, const QStringList& values) {
    return loadValueLabels(&map, field, values);
  };
  in.clock = map.clock();
  whenFinished(showLayerFilterDialog(map.host(), in), &map, [&map, layer, done](const auto& f) {
    const auto answer = resultOf(f).value_or(std::nullopt);
    // No answer leaves the present filter as it was.
    if (!answer || !map.mounted()) {
      done.complete();
      return;
    }
    // An empty match is refused here, before anything is stored, so a filter cannot blank the
    // whole layer.
    if (answer->matchedCount <= 0) {
      map.messages().toast(QStringLiteral("没有符合条件的要素，未改变显示"));
      done.complete();
      return;
    }
    // Only a replacing filter is described by its conditions; a combined mask has no
    // description of its own.
    const Json filterDescription =
        answer->mode == LayerFilterMode::replace
            ? compatibleLayerFilterGroupSpec(answer->conditions, answer->logic)
            : Json(nullptr);
    if (LayerOperations(map).applyFilter(layer->id, answer->mask, filterDescription)) {
      map.messages().toast(QStringLiteral("筛选结果：%1 / %2 个要素")
                               .arg(answer->matchedCount)
                               .arg(answer->totalCount));
    } else {
      map.messages().warning(QStringLiteral("图层已不在地图中，筛选未应用"));
    }
    done.complete();
  });
}

}  // namespace

QFuture<void> _runFilterLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  // Nothing to work on gives a finished future, so a caller can wait on it as usual.
  if (!layer || !layer->data || !map.host()) return QtFuture::makeReadyFuture();
  if (layer->data->fieldNames.isEmpty()) {
    map.messages().toast(QStringLiteral("该图层无字段可筛选"));
    return QtFuture::makeReadyFuture();
  }
  const LayerData& data = *layer->data;
  // The notice appears only when a read from the source is to be expected: no attributes held, a
  // source path, at least one feature and a source id for each of them.
  if (data.attrs.isEmpty() && layer->sourcePath && data.featureCount > 0 &&
      data.srcFid.size() >= data.featureCount) {
    map.messages().toast(QStringLiteral("正在读取属性用于筛选…"));
  }
  Completer<void> done;
  whenFinished(map.attributes()._prefetchAttrsIfNeeded(layer), &map,
               [&map, layer, done](const QFuture<void>&) {
                 // The layer's data may have gone during the read, so it is tested again before
                 // use; the mounted test comes first so that no message is sent to a closed map.
                 if (!map.mounted() || !layer->data || refuseMissingRecords(map, *layer)) {
                   done.complete();
                   return;
                 }
                 auto prep = std::make_shared<FilterPrep>();
                 const LayerData& d = *layer->data;
                 prep->fields = d.fieldNames;
                 prep->rows.reserve(d.featureCount);
                 for (int i = 0; i < d.featureCount; ++i) {
                   const AttrMap* a = d.attrsAt(i);
                   // A feature without a record gets an empty row and is not skipped, so row i
                   // stays feature i.
                   prep->rows << (a ? *a : AttrMap());
                 }
                 describeFields(map, prep, 0, [&map, layer, prep, done] {
                   if (!map.mounted()) {
                     done.complete();
                     return;
                   }
                   openFilterDialog(map, layer, prep, done);
                 });
               });
  return done.future();
}

QFuture<void> _runClassifyLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !layer->data || !map.host()) return QtFuture::makeReadyFuture();
  if (layer->data->fieldNames.isEmpty()) {
    map.messages().toast(QStringLiteral("该图层无字段可分类"));
    return QtFuture::makeReadyFuture();
  }
  QList<LayerOpChoice> choices;
  // The field name fills both parts of the choice, so the answer is the field name itself.
  for (const QString& f : layer->data->fieldNames) choices << LayerOpChoice{f, f};
  Completer<void> done;
  whenFinished(
      _promptChoice(map, QStringLiteral("分类着色 · 选择字段"), choices), &map,
      [&map, layer, done](const QFuture<std::optional<QString>>& f) {
        const std::optional<QString> field = resultOf(f).value_or(std::nullopt);
        if (!field || !map.mounted()) {
          done.complete();
          return;
        }
        whenFinished(
            map.attributes()._prefetchAttrsIfNeeded(layer), &map,
            [&map, layer, field = *field, done](const QFuture<void>&) {
              if (!map.mounted() || !layer->data || refuseMissingRecords(map, *layer)) {
                done.complete();
                return;
              }
              const LayerData& d = *layer->data;
              // Maps each value to its class number in order of first appearance. Values A, B, A
              // give classes 0, 1, 0, counts 2 and 1, and three colours, one per feature.
              QHash<QString, int> classOf;
              QStringList values;
              QList<int> counts;
              QList<int> colors;
              colors.reserve(d.featureCount);
              for (int i = 0; i < d.featureCount; ++i) {
                const AttrMap* a = d.attrsAt(i);
                // A feature without a record falls into the same class as one with an empty value.
                const QString v = a ? a->value(field) : QString();
                auto it = classOf.constFind(v);
                if (it == classOf.cend()) {
                  it = classOf.insert(v, int(values.size()));
                  values << v;
                  counts << 0;
                }
                ++counts[*it];
                // The palette repeats after eight classes, so class 8 takes colour 0 again. The
                // mask drops the palette's own alpha before 0xD9 goes in: 0xFF2E7D32 becomes
                // 0xD92E7D32.
                const unsigned rgb = kClassifyPalette[*it % 8] & 0x00FFFFFFu;
                colors << int((kClassifyAlpha << 24) | rgb);
              }
              Json classes = Json::array();
              for (qsizetype k = 0; k < values.size(); ++k) {
                // Must follow the same rule as the feature colours above, or the stored class list
                // would not match the map.
                const QRgb argb = (kClassifyAlpha << 24) | (kClassifyPalette[k % 8] & 0x00FFFFFFu);
                classes.push_back(
                    Json{{"label", toStd(values[k].isEmpty() ? QStringLiteral("(空)") : values[k])},
                         {"color", toStd(LayerOperations::_colorToHex(QColor::fromRgba(argb)))},
                         {"count", counts[k]}});
              }
              if (LayerOperations(map).applyClassification(layer->id, colors, field, classes)) {
                map.messages().toast(
                    QStringLiteral("已按「%1」分类着色（%2 类）").arg(field).arg(values.size()));
              } else {
                map.messages().warning(QStringLiteral("图层已不在地图中，分类着色未应用"));
              }
              done.complete();
            });
      });
  return done.future();
}

}  // namespace terrakit
