/*
 * Turns a layer's label configuration into anchors and texts, and those into the placed labels
 * that the map paints. A new configuration goes through prepareLabelData, which fills in missing
 * anchors, renders the texts and ends in a placement pass; the repaint check starts a pass when
 * the view, the edit session or the label data changed enough. Each pass first restores missing
 * label data, then selects labels for the visible layers and swaps in the new list. Slow work
 * finishes in callbacks, so results are stored only if the layer still holds the data they were
 * made from.
 */
#include "features/map/parts/map_label_part.h"

#include <algorithm>
#include <cmath>

#include "core/async/when_finished.h"
#include "features/editing/edit_session.h"
#include "features/editing/editable_feature.h"
#include "features/labels/label_config_dialog.h"
#include "features/labels/label_engine.h"
#include "features/labels/label_painter.h"
#include "features/layers/layer_source_reads.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/viewport/map_view_transform.h"

namespace terrakit {

namespace {

QFuture<void> finishedVoid() {
  Completer<void> done;
  done.complete();
  return done.future();
}

// Gives exactly one entry per feature, an empty one where the template renders to nothing, because
// _labelDataStale compares the number of texts with the feature count.
QStringList textsFromMemory(const LayerData& data, const QString& tmpl) {
  QStringList texts;
  texts.reserve(data.featureCount);
  for (int i = 0; i < data.featureCount; ++i) {
    texts << renderLabelText(tmpl, data.attrsAt(i)).value_or(QString());
  }
  return texts;
}

// Whether working feature `i` of an edit session is labelled from the session rather than from
// its source feature: an added or reshaped one, or one whose attributes the session holds (read
// for an edit); a source feature only read for drawing keeps the source's label.
bool labelledFromSession(EditSession& session, int i) {
  const EditableFeature* f = session.working.peek(i);
  if (!f) return false;
  return session.working.isDeltaAt(i) || !f->attrs.isEmpty();
}

std::optional<double> jsonNumber(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A key that is absent or of the wrong type leaves that part of the line at its LabelLineStyle
// default, and a value that is no object gives a wholly default line.
LabelLineStyle lineStyleOfMap(const Json& map) {
  LabelLineStyle l;
  if (!map.is_object()) return l;
  // The colour arrives as a double, which holds 32-bit ARGB values exactly; 0xFF000000 is
  // 4278190080, beyond a signed 32-bit integer, hence the 64-bit conversion.
  if (const std::optional<double> c = jsonNumber(map, "color")) l.color = LabelColor(qint64(*c));
  if (const std::optional<double> size = jsonNumber(map, "size")) l.fontSize = *size;
  const auto bold = map.find("bold");
  if (bold != map.end() && bold->is_boolean()) l.weight = bold->get<bool>() ? 800 : 400;
  return l;
}

}  // namespace

MapLabelPart::MapLabelPart(MapViewState& map)
    : _computeAnchors(&computeLabelAnchorsAsync), _map(map) {}

// ---- Operations ---------------------------------------------------------------------------

QFuture<bool> MapLabelPart::setLayerLabel(const QString& id, const QString& tmpl,
                                          const QString& styleId,
                                          std::optional<QList<LabelColor>> lineColors,
                                          std::optional<QList<Json>> lineMaps) {
  Completer<bool> answer;
  // A list entry whose layer object is absent is refused like an unknown id.
  const LRefPtr ref = _map.layers().byId(id);
  if (!ref || !ref->isVector() || !ref->layer()) {
    answer.complete(false);
    return answer.future();
  }
  LabelStyle style = labelStyleById(styleId);
  if (lineMaps && !lineMaps->isEmpty()) {
    QList<LabelLineStyle> lines;
    for (const Json& m : std::as_const(*lineMaps)) lines << lineStyleOfMap(m);
    style = style.copyWith({.lineStyles = std::optional(lines)});
  } else if (lineColors && !lineColors->isEmpty()) {
    QList<LabelLineStyle> lines;
    for (LabelColor c : std::as_const(*lineColors)) lines << LabelLineStyle{c, {}, {}};
    style = style.copyWith({.lineStyles = std::optional(lines)});
  }
  whenFinished(_applyLabelConfig(ref->layer(), LabelConfig{true, tmpl, style}), &_map,
               [answer](const QFuture<void>&) { answer.complete(true); });
  return answer.future();
}

bool MapLabelPart::clearLayerLabel(const QString& id) {
  const LRefPtr ref = _map.layers().byId(id);
  if (!ref || !ref->isVector() || !ref->layer()) return false;
  ref->layer()->labelConfig.reset();
  _reselectLabels();
  return true;
}

QFuture<void> MapLabelPart::_applyLabelConfig(const std::shared_ptr<MapLayer>& layer,
                                              std::optional<LabelConfig> config) {
  if (!layer) return finishedVoid();
  if (!config) {
    layer->labelConfig.reset();
    _reselectLabels();
    return finishedVoid();
  }
  // The configuration has to be on the layer before the texts are prepared, since
  // _ensureLabelTexts takes the template from there and not from an argument.
  config->template_ = unescapeTemplate(config->template_);
  layer->labelConfig = *config;
  // A new template always renders the texts again.
  return prepareLabelData(layer, true, false);
}

// Anchors are stored as two numbers per feature and texts as one, so 3 features need 6 and 3. Only
// these counts are compared: when a layer gets other data with the same feature count, its old
// anchors and texts must be dropped for this to notice. A layer without data is never stale.
bool MapLabelPart::_labelDataStale(const MapLayer& layer) {
  if (!layer.data) return false;
  const qsizetype n = std::max(0, layer.data->featureCount);
  return !layer.labelAnchors || layer.labelAnchors->size() != 2 * n || !layer.labelTexts ||
         layer.labelTexts->size() != n;
}

bool MapLabelPart::_restoreLabelData() {
  bool restored = false;
  for (const std::shared_ptr<MapLayer>& layer : _labelLayers()) {
    // Layers already being prepared are skipped and do not count as restored; otherwise every
    // repaint would start the same work again and force another pass until it was done.
    if (!_labelDataStale(*layer) || _preparing.contains(layer.get())) continue;
    const LayerData& data = *layer->data;
    restored = true;
    // A layer of exactly 200000 vertices is still handled at once. Above that, the work is queued,
    // so its completion cannot start a pass inside the one that is running.
    if (data.vertexCount() > kSyncAnchorVertices) {
      prepareLabelData(layer, false, true);
      continue;
    }
    // A layer of ordinary size gets its anchors at once, so that its labels stay on the map
    // through the pass that found them missing.
    const qsizetype n = std::max(0, data.featureCount);
    if (!layer->labelAnchors || layer->labelAnchors->size() != 2 * n) {
      layer->labelAnchors =
          computeLabelAnchors(data.xy, data.featureRingOffsets, data.ringVertexOffsets,
                              data.featureCount, data.isPoint());
    }
    // When only the anchors were missing, the layer is complete now and its existing texts are
    // kept.
    if (!_labelDataStale(*layer)) continue;
    // Texts made from memory are already on the layer when this returns, with a finished future;
    // only a read of the source file leaves something to wait for.
    const QFuture<void> texts = _ensureLabelTexts(layer);
    if (texts.isFinished()) continue;
    // Texts read from the source file: the labels come with them.
    _preparing.insert(layer.get());
    whenFinished(
        texts, &_map,
        [this, layer](const QFuture<void>&) {
          _preparing.remove(layer.get());
          if (!_map.disposed()) _reselectLabels();
        },
        Delivery::queued);
  }
  return restored;
}

QFuture<void> MapLabelPart::prepareLabelData(const std::shared_ptr<MapLayer>& layer,
                                             bool renderTexts, bool later) {
  Completer<void> done;
  const std::shared_ptr<LayerData> data = layer->data;
  // The mark is set before any work starts, so that a pass running in the meantime does not begin
  // a second preparation of this layer.
  _preparing.insert(layer.get());
  const auto finish = [this, layer, done] {
    // The mark goes before the pass, because _restoreLabelData skips marked layers. If the layer's
    // data was replaced meanwhile, this pass finds the results missing and starts again for the
    // new data.
    _preparing.remove(layer.get());
    if (!_map.disposed()) _reselectLabels();
    done.complete();
  };
  const Delivery delivery = later ? Delivery::queued : Delivery::direct;
  const auto afterAnchors = [this, layer, data, renderTexts, delivery, finish] {
    // Judged only after the anchors' step, so texts that were made while the worker ran are not
    // rendered a second time unless the caller asked for it.
    const bool textsMissing =
        !layer->labelTexts || !data || layer->labelTexts->size() != qsizetype(data->featureCount);
    whenFinished(
        renderTexts || textsMissing ? _ensureLabelTexts(layer) : finishedVoid(), &_map,
        [finish](const QFuture<void>&) { finish(); }, delivery);
  };
  // Without data nothing is wanted, and the anchors' step is passed over; for 3 features the
  // worker has to return 6 numbers.
  const qsizetype want = data ? qsizetype(2) * data->featureCount : 0;
  if (data && (!layer->labelAnchors || layer->labelAnchors->size() != want)) {
    whenFinished(
        _computeAnchors(*data), &_map,
        [this, layer, data, want, done, afterAnchors](const QFuture<Float32Array>& f) {
          // With the map gone there is no pass to run, but the mark is removed and the future
          // completed so that nobody waits on it for good.
          if (_map.disposed()) {
            _preparing.remove(layer.get());
            done.complete();
            return;
          }
          std::optional<Float32Array> anchors = resultOf(f);
          // Without the worker's anchors the box centres stand in: zeros would put every
          // label at the Mercator origin.
          if (!anchors || anchors->size() != want) anchors = labelAnchorsFromBoxes(*data);
          // Anchors belong to the data they were computed from.
          if (layer->data == data) layer->labelAnchors = std::move(*anchors);
          afterAnchors();
        },
        Delivery::queued);
  } else {
    afterAnchors();
  }
  return done.future();
}

QFuture<void> MapLabelPart::_showLabelConfigDialog(const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !_map.mounted()) return finishedVoid();
  const QStringList fields = layer->data ? layer->data->fieldNames : QStringList();
  Completer<void> done;
  whenFinished(showLabelConfigDialog(_map.host(), fields, layer->labelConfig), &_map,
               [this, layer, done](const QFuture<std::optional<LabelConfigResult>>& f) {
                 // A dialog that failed is treated like one closed without an answer: the labels
                 // stay as they were.
                 const std::optional<LabelConfigResult> answer = resultOf(f).value_or(std::nullopt);
                 if (!answer || _map.disposed()) {
                   done.complete();
                   return;
                 }
                 // Left empty when the user chose to remove the labels, which _applyLabelConfig
                 // takes as the order to reset the layer's configuration.
                 std::optional<LabelConfig> config;
                 if (!answer->clear) {
                   config = answer->config;
                   // Texts read from the source file take a moment.
                   if (layer->data && layer->data->attrs.isEmpty() && layer->sourcePath)
                     _map.messages().toast(QStringLiteral("正在准备标注…"));
                 }
                 whenFinished(_applyLabelConfig(layer, config), &_map,
                              [done](const QFuture<void>&) { done.complete(); });
               });
  return done.future();
}

QFuture<void> MapLabelPart::_ensureLabelTexts(const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !layer->labelConfig || !layer->data) return finishedVoid();
  const std::shared_ptr<LayerData> data = layer->data;
  const QString tmpl = layer->labelConfig->template_;
  const QStringList fields = labelTemplateFields(tmpl);
  // The file is read only when the attributes are not in memory, the layer has a source path and
  // the template names at least one field; a template of plain text needs no columns.
  if (!data->attrs.isEmpty() || !layer->sourcePath || fields.isEmpty()) {
    layer->labelTexts = textsFromMemory(*data, tmpl);
    return finishedVoid();
  }
  Completer<void> done;
  whenFinished(
      loadFieldColumnsAsync(*layer->sourcePath, fields, layer->layerIndex), &_map,
      [this, layer, data, tmpl, fields, done](const QFuture<QMap<QString, QStringList>>& f) {
        // Texts belong to the data they were read for.
        if (_map.disposed() || layer->data != data) {
          done.complete();
          return;
        }
        const std::optional<QMap<QString, QStringList>> columns = resultOf(f);
        // A failed read still leaves one text per feature, rendered from what is in memory, so the
        // layer does not count as stale and the read is not repeated at every pass.
        if (!columns) {
          layer->labelTexts = textsFromMemory(*data, tmpl);
          done.complete();
          return;
        }
        QStringList texts;
        texts.reserve(data->featureCount);
        // One map serves all features. Each field is written anew for each of them, with an empty
        // string when its column is absent or too short, so no value is carried over from the
        // feature before: a column of 2 values gives the third feature an empty one.
        AttrMap attrs;
        for (int i = 0; i < data->featureCount; ++i) {
          for (const QString& field : fields) {
            const auto col = columns->constFind(field);
            attrs[field] = col != columns->constEnd() && i < col->size() ? col->at(i) : QString();
          }
          texts << renderLabelText(tmpl, &attrs).value_or(QString());
        }
        layer->labelTexts = std::move(texts);
        done.complete();
      },
      Delivery::queued);
  return done.future();
}

// ---- Passes -------------------------------------------------------------------------------

QList<std::shared_ptr<MapLayer>> MapLabelPart::_labelLayers() const {
  QList<std::shared_ptr<MapLayer>> out;
  for (const LRefPtr& ref : std::as_const(_map.layers())) {
    if (!ref->isVector() || !ref->visible() || !ref->layer()) continue;
    const std::shared_ptr<MapLayer>& layer = ref->layer();
    if (layer->labelConfig && layer->labelConfig->enabled) out << layer;
  }
  return out;
}

// The shared list is const, so a pass replaces it whole instead of altering it, and the raised
// version, which labelPainter passes on, marks the change.
void MapLabelPart::replacePlaced(QList<PlacedLabel> placed) {
  auto list = std::make_shared<const QList<PlacedLabel>>(std::move(placed));
  _map.setState([&] {
    _placedLabels = std::move(list);
    ++_labelVersion;
  });
}

// The order matters: data is restored before the layers are selected, and the edit key and view
// are recorded for _maybeReselectLabels to compare with. A pass always replaces the placed labels,
// with an empty list if no layer is labelled.
void MapLabelPart::_reselectLabels() {
  ++_placements;
  // A labelled layer whose features were replaced (edits applied, a repair) has lost its
  // anchors and texts: they are made again for its labels, which stay switched on.
  _restoreLabelData();
  QList<std::shared_ptr<MapLayer>> layers = _labelLayers();
  const MapViewport view = _map.viewport();
  QList<PlacedLabel> placed;
  EditSession* session = _map.editSession();
  _lastEditKey = editKey();
  if (!(session && session->begun)) _sessionLabels.reset();
  if (!layers.isEmpty()) {
    // While a layer is edited its labels follow the session's working list: a feature deleted
    // there is off the map, and so is its label; one changed or added there is labelled where
    // and as the session has it, until the session is applied or dropped.
    std::function<bool(const MapLayer&, int)> shown;
    if (session && session->begun && session->layer) {
      const MapLayer* edited = session->layer.get();
      const std::vector<int>& toWorking = session->_sourceToWorking();
      // Takes an index into the layer's source features. With toWorking {0, -1, 1}, source feature
      // 1 gets no label and source feature 2 is judged by working feature 1. Layers other than the
      // edited one pass untouched, among them the session's own label layer, which is a separate
      // object.
      shown = [session, edited, &toWorking](const MapLayer& layer, int j) {
        if (&layer != edited) return true;
        if (j < 0 || size_t(j) >= toWorking.size() || toWorking[size_t(j)] < 0) return false;
        return !labelledFromSession(*session, toWorking[size_t(j)]);
      };
      // The session's features are added only if the edited layer is itself visible and labelled,
      // directly after it in the list. Both sides ask labelledFromSession, so a feature is
      // labelled from the source or from the session, not from both.
      const qsizetype at = layers.indexOf(session->layer);
      if (at >= 0) layers.insert(at + 1, sessionLabelLayer(*session));
    }
    placed = _labelSelector.select(view, layers, shown);
  }
  _lastLabelView = view;
  replacePlaced(std::move(placed));
}

std::shared_ptr<MapLayer> MapLabelPart::sessionLabelLayer(EditSession& session) {
  // The cached layer is good for one session at one version; any new version builds it again from
  // the working list.
  if (_sessionLabels && _sessionLabelsKey == editKey()) return _sessionLabels;
  const MapLayer& edited = *session.layer;
  const std::shared_ptr<LayerData>& source = edited.data;
  // Only features the session has read can differ from their source.
  QList<std::pair<int, EditableFeature*>> read = session.working.materializedEntries();
  // Sorted by working index, so the order of the packed features does not depend on the order in
  // which the entries were listed.
  std::sort(read.begin(), read.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  QList<EditableFeature> features;
  for (const auto& [i, f] : std::as_const(read)) {
    if (labelledFromSession(session, i)) features << *f;
  }
  auto data = std::make_shared<LayerData>(
      packEditableFeatures(features, source ? source->fieldNames : QStringList(),
                           source ? source->geometryType : QString(), source ? source->epsg : 0));
  auto layer = std::make_shared<MapLayer>(edited.id, edited.name, edited.color, data);
  layer->labelConfig = edited.labelConfig;
  if (edited.labelConfig) layer->labelTexts = textsFromMemory(*data, edited.labelConfig->template_);
  // Anchored as the layer's own labels are, here and at once: the session holds few features.
  layer->labelAnchors =
      computeLabelAnchors(data->xy, data->featureRingOffsets, data->ringVertexOffsets,
                          data->featureCount, data->isPoint());
  _sessionLabels = std::move(layer);
  _sessionLabelsKey = editKey();
  return _sessionLabels;
}

// A session that has not begun counts as none. The pointer tells sessions apart and the version
// tells the edits within one.
std::pair<const void*, int> MapLabelPart::editKey() const {
  const EditSession* session = _map.editSession();
  if (!session || !session->begun) return {nullptr, 0};
  return {session, session->version};
}

void MapLabelPart::_maybeReselectLabels() {
  if (_labelLayers().isEmpty()) {
    // Old labels are cleared once; after that the list is empty and further repaints change
    // nothing.
    if (hasPlacedLabels() && _map.mounted()) replacePlaced({});
    return;
  }
  // Restoring alone is reason for a pass. The call inside that pass finds this work done or marked
  // as being prepared and does not repeat it.
  const bool restored = _restoreLabelData();
  const QSizeF size = _map.camera().viewSize();
  const double s = _map.camera().scale();
  const MapViewport& last = _lastLabelView;
  // A last scale of 0 means that no pass has run yet; catching it here also keeps it out of the
  // division below.
  bool pass = restored || size != last.size || last.scale <= 0 || editKey() != _lastEditKey ||
              std::abs(normalizeMapBearing(_map.camera().bearing() - last.bearing)) > 0.05;
  if (!pass) {
    // Zooming by less than about a quarter keeps the labels: after a pass at scale 100, the next
    // one comes below 80 or above 125.
    const double ratio = s / last.scale;
    pass = ratio < 0.8 || ratio > 1.25;
  }
  if (!pass) {
    // The shift of the focus is scaled to screen size and compared with a quarter of the shorter
    // side: in a view of 800 by 600 a pass needs more than 150 along either axis, so at scale 2 a
    // shift of 80 is enough.
    const double limit = std::min(size.width(), size.height()) / 4;
    const QPointF d = _map.camera().focus() - last.focus;
    pass = std::abs(d.x()) * s > limit || std::abs(d.y()) * s > limit;
  }
  if (pass) _reselectLabels();
}

void MapLabelPart::_reselectIfLabeled() {
  for (const std::shared_ptr<MapLayer>& layer : _map.layers().vectorLayers()) {
    if (layer->labelConfig && layer->labelConfig->enabled) {
      // One pass covers all layers, so the first labelled one ends the search.
      _reselectLabels();
      return;
    }
  }
}

LabelPainter MapLabelPart::labelPainter() const {
  // The current viewport is handed over, not that of the last pass, so labels placed earlier are
  // painted for the present view until a new pass runs.
  return LabelPainter(_placedLabels, _map.viewport(), _labelVersion);
}

}  // namespace terrakit
