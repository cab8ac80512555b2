// The whole-layer operations: repair, vertex optimisation, dissolve, clip, overlay, the result
// layers they add, the filter and classification of a layer, and the identities the results
// carry.
#include "screen/geometry_ops/layer_operations.h"

#include "core/agent/agent_tool.h"
#include "core/agent/result_layer_identity.h"
#include "core/async/parallel.h"
#include "core/async/running_tasks.h"
#include "core/async/when_finished.h"
#include "core/error.h"
#include "core/mivo/mivo_error.h"
#include "core/mivo/mivo_native.h"
#include "core/platform/platform_services.h"
#include "features/attributes/field_calculator.h"
#include "features/editing/edit_agent_view.h"
#include "features/editing/edit_session.h"
#include "features/editing/status_metrics.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/layer_data_ops.h"
#include "features/layers/geojson_writer.h"
#include "features/layers/layer_areas.h"
#include "features/layers/layer_geojson.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/map_stats.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/geometry_ops/layer_operation_runner.h"
#include "screen/terrain/map_terrain_3d_part.h"

#include <QFileInfo>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace terrakit {

namespace {

using Answer = std::optional<Json>;

// Tries the listed scopes and compares the word with the name fieldCalculationScopeName gives, so
// the accepted words follow that function. The match is exact, case included. An unknown word
// gives none, which _selectScope turns into an empty selection rather than an error.
std::optional<FieldCalculationScope> scopeFromWord(const QString& word) {
  for (FieldCalculationScope s : {FieldCalculationScope::all, FieldCalculationScope::filtered,
                                  FieldCalculationScope::selected}) {
    if (fieldCalculationScopeName(s) == word) return s;
  }
  return std::nullopt;
}

// The numbers 0 to n-1 in order, whatever filter is set, so whole-layer operations also take the
// features a filter hides. A layer without data, or with a negative count, gives an empty list.
QList<int> allIndices(const MapLayer& layer) {
  QList<int> out(layer.data ? std::max(layer.data->featureCount, 0) : 0);
  std::iota(out.begin(), out.end(), 0);
  return out;
}

// Counts the members of a collection's top-level "features" list as the text is read, without
// building the document; looks at the current task's cancel flag as it goes.
class FeatureCounter : public nlohmann::json_sax<Json> {
public:
  // The pointer is borrowed, so the feedback must outlive the parse. A null one turns the cancel
  // checks off.
  explicit FeatureCounter(const TaskFeedback* feedback) : _feedback(feedback) {}
  // As the document would have it: the members of the last "features" value when that is a list.
  int count() const { return _isObject && _listed ? _count : 0; }

  // The scalar callbacks share scalar() and answer true, because a false from any callback would
  // make sax_parse stop reading.
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  // Keys count at depth 1 alone, directly in the outermost object. A property called "features"
  // deeper down leaves the flag as it is, and the next top-level key clears it again.
  bool key(string_t& k) override {
    if (_depth == 1) _atFeatures = k == "features";
    return true;
  }
  // member() runs before the depth rises, so the object is judged at the depth of what contains
  // it. For {"features":[{},{}]} the list opens at depth 1 and resets the count, then both {}
  // begin at depth 2 and bring it to 2.
  bool start_object(std::size_t) override {
    if (_depth == 0) _isObject = true;
    member(false);
    ++_depth;
    return true;
  }
  bool end_object() override {
    // The mask lets the cancel flag be read once per 1024 closed objects, which keeps the check
    // cheap on large texts. A cancel throws from here and leaves the parse by that exception.
    if (_feedback && (++_objects & 0x3FF) == 0) _feedback->throwIfCancelled();
    --_depth;
    return true;
  }
  bool start_array(std::size_t) override {
    member(true);
    ++_depth;
    return true;
  }
  bool end_array() override {
    --_depth;
    // The depth has already been lowered, so 1 means that the "features" list itself has closed.
    // Arrays nested in a feature, such as coordinates, close at depth 2 or deeper and leave the
    // list open.
    if (_inList && _depth == 1) _inList = false;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Clearing the flag makes count() answer 0 even when features were counted before the broken
    // spot, so a truncated text gives no partial count.
    _isObject = false;
    return false;
  }

private:
  bool scalar() {
    // Scalars in the list are counted too: "features": [null, 1] gives 2, the size the parsed
    // array would have.
    member(false);
    return true;
  }
  // A value begins at the current depth: a member of the list, or the "features" value itself.
  void member(bool isList) {
    // Depth 2 with the list open means directly inside it; what lies within a feature is deeper
    // and is not counted.
    if (_inList && _depth == 2) ++_count;
    if (_depth == 1 && _atFeatures) {
      _listed = isList;
      _inList = isList;
      // Starting over at each top-level "features" value lets the last one win, as with duplicate
      // keys in a parsed document: {"features":[1,2],"features":[3]} counts 1.
      _count = 0;
    }
  }

  const TaskFeedback* _feedback;
  // The number of containers open at the moment: 0 before the root, 1 inside it, 2 inside a
  // top-level value such as the feature list.
  int _depth = 0;
  int _count = 0;
  size_t _objects = 0;
  bool _isObject = false;
  bool _atFeatures = false;
  // True while the "features" list is being read, whereas _listed remembers after its end that the
  // last such value was a list.
  bool _inList = false;
  bool _listed = false;
};

// The number of features of a FeatureCollection text; 0 for anything else.
int featureCountOf(const QString& collection) {
  // This local holds the feedback for the whole parse, since the counter keeps just a raw pointer
  // to it.
  const TaskFeedbackPtr feedback = currentTaskFeedback();
  FeatureCounter counter(feedback.get());
  if (!Json::sax_parse(collection.toStdString(), &counter)) return 0;
  return counter.count();
}

// The source's CRS for a result computed from it. Its areas are not known in that CRS yet, so a
// projected one measures with the local planar approximation, as any layer without them does.
void inheritCrs(LayerData& result, const LayerData& source) {
  result.epsg = source.epsg;
  result.sourceIsProjected = source.sourceIsProjected;
  result.crsName = source.crsName;
  result.originalSourceEpsg = source.originalSourceEpsg;
  result.originalSourceIsProjected = source.originalSourceIsProjected;
  result.originalCrsName = source.originalCrsName;
  // The flag is only ever switched on here; for a source that is not projected, the value the
  // result already has stays.
  if (source.sourceIsProjected) result.allowLocalPlanarFallback = true;
}

// The JSON form of an optional layer id. In the answers a null "new_layer_id" says that figures
// are available but no layer was added.
Json idOrNull(const std::optional<QString>& id) {
  return id ? Json(id->toStdString()) : Json(nullptr);
}

// Runs `fn` with the finished future on the map's thread; whatever it throws fails `done`.
template <typename T, typename R, typename Fn>
void step(const QFuture<T>& future, QObject* context, const Completer<R>& done, Fn fn) {
  // Success is not completed here: `fn` has to complete `done` itself or start a further step that
  // will, otherwise the caller's future stays open. Because exceptions are caught here, the
  // callbacks below can simply throw or call valueOf, and the first failure in a chain ends it.
  whenFinished(future, context, [done, fn = std::move(fn)](const QFuture<T>& f) mutable {
    try {
      fn(f);
    } catch (...) {
      done.fail(std::current_exception());
    }
  });
}

// The value of a finished future; its failure is rethrown.
template <typename T>
T valueOf(const QFuture<T>& f) {
  // Waiting comes first because Qt also reports a future that holds an exception as cancelled;
  // testing isCanceled first would replace the real failure with the cancel message. The copy
  // shares the same state and is needed because waitForFinished is not const.
  QFuture<T>(f).waitForFinished();
  // A cancelled future may hold no result, and result() must not be called then, so this case
  // becomes an error of its own.
  if (f.isCanceled() || f.resultCount() < 1) throw ToolStateError(QStringLiteral("操作已取消"));
  return f.result();
}

// Tolerates a null feedback, so an operation started without a task runs on and simply cannot be
// cancelled this way.
void throwIfCancelled(const TaskFeedbackPtr& feedback) {
  if (feedback) feedback->throwIfCancelled();
}

// A source layer's identity for a result's metadata, taken as the operation starts: the result
// is made of the features as they were then, whatever is edited while the worker runs.
Json sourceIdentity(MapViewState& map, const MapLayer& layer) {
  // The edit session goes along so that the count and the signature reflect unsaved edits when
  // this layer is the one being edited.
  return LayerOperations::_agentLayerIdentity(layer, map.editSession());
}

}  // namespace

// ---- Layers, scopes and identities ----------------------------------------------------------

std::shared_ptr<MapLayer> LayerOperations::_vectorById(const QString& id) const {
  // Gives none for an unknown id as well as for a layer that is not a vector layer. The returned
  // pointer shares ownership, so an operation that captures it keeps the layer object alive even
  // if it is removed from the list meanwhile.
  const LRefPtr ref = _map.layers().byId(id);
  return ref && ref->isVector() ? ref->layer() : nullptr;
}

// Compares the object and not the id: a different MapLayer with the same id does not count as
// being edited.
bool LayerOperations::_isLayerInEditSession(const MapLayer& layer) const {
  const EditSession* session = _map.editSession();
  return session && session->layer.get() == &layer;
}

QString LayerOperations::_colorToHex(const QColor& color) {
  // Rounds to the nearest step, so 0.5 becomes 127.5, then 128, written as 80. The clamp keeps
  // colours whose channels lie outside 0 to 1 at two hex digits. Alpha is not part of the text.
  const auto channel = [](float v) {
    return std::clamp(int(std::lround(double(v) * 255.0)), 0, 255);
  };
  return QStringLiteral("#%1%2%3")
      .arg(channel(color.redF()), 2, 16, QLatin1Char('0'))
      .arg(channel(color.greenF()), 2, 16, QLatin1Char('0'))
      .arg(channel(color.blueF()), 2, 16, QLatin1Char('0'))
      .toUpper();
}

// The fingerprint is made from the operation and `args`, so a caller has to put in whatever shapes
// the result: the source identities and parameters such as the tolerance, the field or the scope.
Json LayerOperations::_agentResultLayerMetadata(const QString& operation, const Json& args) {
  return agentResultMetadata(operation, agentResultFingerprint(operation, args));
}

Json LayerOperations::_agentLayerIdentity(const MapLayer& layer, const EditSession* editSession) {
  // During an edit session on this layer the count comes from the session, as shown in the status
  // figures, because the layer's own data may not contain the edits yet. A layer without data
  // counts 0.
  const bool edited = editSession && editSession->layer.get() == &layer;
  const int count = edited       ? statusLayerFeatureCount(layer, editSession)
                    : layer.data ? layer.data->featureCount
                                 : 0;
  return agentLayerIdentity(layer.id, _layerContentSignature(layer, editSession), count,
                            layer.data ? layer.data->geometryType : QString());
}

// Builds a text that changes when the layer's content does. With 12 features and serial 7 it is
// "12:7"; after field writes at record revision 3 it is "12:7:a3"; in an edit session at version 4
// that still counts 12 it is "12:7:edit:4:a3".
QString LayerOperations::_layerContentSignature(const MapLayer& layer,
                                                const EditSession* editSession) {
  const quint64 serial = layer.data ? layer.data->serial() : 0;
  // Field writes change the records of the same data object: their revision tells them apart.
  const quint64 records = layer.data ? layer.data->recordRevision : 0;
  // Left out at revision 0, so a layer whose records were never rewritten keeps the short form.
  const QString recordsPart = records > 0 ? QStringLiteral(":a%1").arg(records) : QString();
  if (editSession && editSession->layer.get() == &layer) {
    // The session's version is what tells two edits apart that leave the feature count the same,
    // such as moving a vertex.
    return QStringLiteral("%1:%2:edit:%3")
               .arg(statusLayerFeatureCount(layer, editSession))
               .arg(serial)
               .arg(editSession->version) +
           recordsPart;
  }
  return QStringLiteral("%1:%2").arg(layer.data ? layer.data->featureCount : 0).arg(serial) +
         recordsPart;
}

// Resolves the scope against the layer's current filter mask and the selection on this layer. An
// unknown word and a layer without data look the same as a scope that matches nothing: an empty
// list, for which dissolveLayer and bufferLayer give an empty answer.
QList<int> LayerOperations::_selectScope(const MapLayer& layer, const QString& scopeWord) const {
  const std::optional<FieldCalculationScope> scope = scopeFromWord(scopeWord);
  if (!scope || !layer.data) return {};
  return selectFieldCalculationIndices(layer.data->featureCount, layer.filterMask, *scope,
                                       _map.selection().idsOn(layer));
}

LayerOperations::ParsedResult LayerOperations::_parseResult(const QString& geoJson, bool withData,
                                                            bool withCount) {
  ParsedResult r;
  // Counted from the text because the layer data may hold more features than the collection. One
  // MultiPolygon of three polygons is 1 here and 3 in data->featureCount.
  if (withCount) r.collectionFeatureCount = featureCountOf(geoJson);
  if (!withData) return r;
  try {
    auto [parsed, lngLat] = geoJsonToLayerDataAny(geoJson);
    // An empty collection leaves `data` null, so a non-null `data` has at least one feature.
    if (parsed.featureCount <= 0) return r;
    r.data = std::make_shared<LayerData>(std::move(parsed));
    // The parser hands back the coordinates separately; they fill srcXY when the data did not
    // bring source coordinates of its own.
    if (r.data->srcXY.isEmpty() && !lngLat.isEmpty()) r.data->srcXY = std::move(lngLat);
  } catch (const TaskCancelled&) {
    // This handler stands before the general one so that a cancel ends the task and is not
    // mistaken for an unreadable text.
    throw;
  } catch (const std::exception&) {
    // An unreadable text is no failure here: `data` is null, while a count taken above is still
    // returned.
    r.data.reset();
  }
  return r;
}

std::optional<QString> LayerOperations::_addResultLayer(const QString& name, const QString& geoJson,
                                                        const Json& metadata,
                                                        const MapLayer* crsSource) const {
  // Unlike the operations' worker reads, a text that cannot be read fails to the caller.
  auto [parsed, lngLat] = geoJsonToLayerDataAny(geoJson);
  ParsedResult result;
  // With no features `data` stays null, and _addParsedResultLayer answers that with none.
  if (parsed.featureCount > 0) {
    result.data = std::make_shared<LayerData>(std::move(parsed));
    if (result.data->srcXY.isEmpty() && !lngLat.isEmpty()) result.data->srcXY = std::move(lngLat);
  }
  return _addParsedResultLayer(name, result, metadata, crsSource);
}

// Puts a finished result on the map as a new top layer and returns its id. It changes the layer
// list, the view and the preferences directly, so it belongs on the map's thread; the operations
// reach it through step() with the map as context.
std::optional<QString> LayerOperations::_addParsedResultLayer(const QString& name,
                                                              const ParsedResult& result,
                                                              const Json& metadata,
                                                              const MapLayer* crsSource) const {
  // The new layer takes over this very object, without a copy, and its CRS is written in place
  // below. A result must therefore not be added twice or shared with another layer.
  const std::shared_ptr<LayerData> data = result.data;
  // Tested before the palette sequence and the layer id are taken, so an empty result uses up
  // neither.
  if (!data || data->featureCount <= 0) return std::nullopt;
  // A source without a positive EPSG code passes nothing on, and the result keeps the CRS its data
  // already has.
  if (crsSource && crsSource->data && crsSource->data->epsg > 0)
    inheritCrs(*data, *crsSource->data);
  // Results take the next colour of the palette the loaded layers take.
  const QColor color = vectorLayerPaletteColor(_map.layers().takeLayerSeq());
  // The id is made once and returned at the end; callers use it to look the layer up again, as
  // _resultCount does.
  const QString id = _map._newLayerId();
  auto layer = std::make_shared<MapLayer>(id, name, color, data,
                                          metadata.is_object() ? metadata : Json(nullptr));
  // The insertion comes first, because the change mark, the unsaved-work state, the figures and
  // the redraw that follow have to find the layer in the list.
  _map.setState([&] { _map.layers().insertOnTop(LRef::vector(layer)); });
  _map.layers().markChanged(LayerChange::added);
  _map._syncUnsavedWork();
  // Line and point results leave the user's area mode alone, since a recommendation makes sense
  // for polygons only.
  if (data->isPolygon()) {
    MapPreferences::instance().applyRecommendedAreaMode(data->recommendedAreaMode);
  }
  _map.render()._pushStats();
  _map._fitLayer(*layer);
  _map.render()._scheduleGpu();
  _map.terrain3D()._bumpDrapeEpoch();
  return id;
}

int LayerOperations::_resultCount(const std::optional<QString>& id, int geoJsonFeatures) const {
  // The result layer holds a MultiPolygon as one feature per polygon; its own count is the one
  // the user sees in the layer list.
  const std::shared_ptr<MapLayer> layer = id ? _vectorById(*id) : nullptr;
  // Falls back to the operation's own count when no layer was added or the id is no longer found.
  // With a layer of 3 polygons made from a single MultiPolygon, it answers 3 and not 1.
  return layer && layer->data ? layer->data->featureCount : geoJsonFeatures;
}

int LayerOperations::_missingRecordCount(const MapLayer& layer, const QList<int>& indices) {
  // Layers made in memory hold every record they have; only a file can leave some unread.
  if (!layer.sourcePath || !layer.data) return 0;
  int missing = 0;
  for (int i : indices) {
    // Indices outside the layer are skipped and not reported as missing. A null record marks a
    // feature whose attributes have not been read.
    if (i >= 0 && i < layer.data->featureCount && !layer.data->attrsAt(i)) ++missing;
  }
  return missing;
}

// Called once loading has ended and before features are copied or written, so that a result never
// silently carries blank attributes in place of unread ones.
void LayerOperations::_throwIfRecordsMissing(const MapLayer& layer, const QList<int>& indices) {
  const int missing = _missingRecordCount(layer, indices);
  if (missing > 0) {
    throw ToolStateError(QStringLiteral("图层「%1」有 %2 条要素的属性未能读取，请稍后重试")
                             .arg(layer.name)
                             .arg(missing));
  }
}

// Runs in three stages: the records are loaded, the text is written on a worker, and the answer is
// completed back on the map's thread. A failure or a cancel in any stage fails the returned
// future.
QFuture<QString> LayerOperations::_completeFeaturesGeoJson(const std::shared_ptr<MapLayer>& layer,
                                                           const QList<int>& indices,
                                                           const TaskFeedbackPtr& feedback) const {
  const LayerOperations ops = *this;  // callbacks outlive this handle
  Completer<QString> done;
  // The callback does not read the finished load for errors; whether all the needed records are
  // there is decided by _throwIfRecordsMissing.
  step(_map.attributes()._ensureAttrsForIndicesAsync(layer, indices), &_map, done,
       [ops, layer, indices, feedback, done](const QFuture<void>&) {
         // Loading the records may take a while, so a cancel that arrived meanwhile stops the work
         // before the copy is made.
         throwIfCancelled(feedback);
         LayerOperations::_throwIfRecordsMissing(*layer, indices);
         // Written on a worker from a copy of the data as it is now: the copy shares the
         // arrays and records, and whatever the map changes on the layer meanwhile detaches
         // from it.
         const LayerData data = layer->data ? *layer->data : LayerData();
         QFuture<QString> text = QtConcurrent::run(&workPool(), [data, indices, feedback] {
           if (feedback) feedback->beginStep(0, QStringLiteral("准备要素"));
           throwIfCancelled(feedback);
           // Makes the task current on the worker thread for the duration of the writing, so code
           // called there can find it through currentTaskFeedback.
           TaskFeedbackScope scope(feedback);
           QString out = _featuresToGeoJson(data, indices);
           // Checked again after writing, so that a text finished after a cancel is not handed on.
           throwIfCancelled(feedback);
           return out;
         });
         step(text, &ops._map, done,
              [done](const QFuture<QString>& f) { done.complete(valueOf(f)); });
       });
  return done.future();
}

// Unlike the GeoJSON path, this builds the export on the map's thread straight from the live
// layer. It therefore needs no copy, but a large selection occupies that thread while it is built,
// and there is no feedback to cancel it.
QFuture<VectorExportLayer> LayerOperations::_completeFeaturesForExport(
    const std::shared_ptr<MapLayer>& layer, const QList<int>& indices) const {
  Completer<VectorExportLayer> done;
  step(_map.attributes()._ensureAttrsForIndicesAsync(layer, indices), &_map, done,
       [layer, indices, done](const QFuture<void>&) {
         LayerOperations::_throwIfRecordsMissing(*layer, indices);
         done.complete(_featuresForExport(*layer, indices));
       });
  return done.future();
}

namespace {

// The listed features of a layer as a layer of their own (layerDataOfFeatures) once all their
// records are at hand, made on a worker from a copy of the data as it is now: the input of the
// operations that hand the engine a layer's arrays.
QFuture<LayerData> completeFeaturesLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer,
                                         const QList<int>& indices,
                                         const TaskFeedbackPtr& feedback) {
  Completer<LayerData> done;
  // Both steps use the map as their context and the callback holds it by reference, so the map
  // must still exist when they run. The layer is held by shared pointer and needs no such care.
  step(map.attributes()._ensureAttrsForIndicesAsync(layer, indices), &map, done,
       [&map, layer, indices, feedback, done](const QFuture<void>&) {
         throwIfCancelled(feedback);
         LayerOperations::_throwIfRecordsMissing(*layer, indices);
         // The layer's data is read again here, after the loading, so the copy has the records
         // just loaded. Should the layer have no data by now, an empty LayerData takes its place.
         const LayerData data = layer->data ? *layer->data : LayerData();
         QFuture<LayerData> copied = QtConcurrent::run(&workPool(), [data, indices, feedback] {
           if (feedback) feedback->beginStep(0, QStringLiteral("准备要素"));
           throwIfCancelled(feedback);
           TaskFeedbackScope scope(feedback);
           LayerData out = layerDataOfFeatures(data, indices);
           throwIfCancelled(feedback);
           return out;
         });
         step(copied, &map, done,
              [done](const QFuture<LayerData>& f) { done.complete(valueOf(f)); });
       });
  return done.future();
}

}  // namespace

// The member form of the free function above, for callers that hold a LayerOperations. The
// operations below call the free one, which takes the map as a parameter.
QFuture<LayerData> LayerOperations::_completeFeaturesLayer(const std::shared_ptr<MapLayer>& layer,
                                                           const QList<int>& indices,
                                                           const TaskFeedbackPtr& feedback) const {
  return completeFeaturesLayer(_map, layer, indices, feedback);
}

namespace {

// A result layer made by an operation, as _parseResult gives one read from its text.
LayerOperations::ParsedResult parsedLayer(LayerData result) {
  LayerOperations::ParsedResult r;
  // The count is read before the data is moved away on the next line. Here it equals the layer's
  // own feature count, whereas _parseResult counts the members of the collection. An empty result
  // keeps `data` null.
  r.collectionFeatureCount = result.featureCount;
  if (result.featureCount > 0) r.data = std::make_shared<LayerData>(std::move(result));
  return r;
}

// Starts a geometry operation as part of the task behind `feedback`.
template <typename Start>
auto underTask(const TaskFeedbackPtr& feedback, Start start) {
  // The scope covers just the call that starts the operation, so the operation has to pick up the
  // current task while starting. The future it returns goes on after the scope has ended.
  TaskFeedbackScope scope(feedback);
  return start();
}

}  // namespace

// ---- Geometry operations -------------------------------------------------------------------

QFuture<Answer> LayerOperations::makeValidLayer(const QString& layerId,
                                                const TaskFeedbackPtr& feedback) const {
  const LayerOperations ops = *this;  // callbacks outlive this handle
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  // An unknown layer, or one without data, is an empty answer and not a failure; the other
  // geometry operations do the same.
  if (!layer || !layer->data) return QtFuture::makeReadyFuture(Answer());
  const Json metadata = _agentResultLayerMetadata(QStringLiteral("make_valid"),
                                                  Json{{"layer", sourceIdentity(_map, *layer)}});
  Completer<Answer> done;
  // The features cross to the engine as their arrays and the checked layer comes back the same
  // way (the GeoJSON path where the engine asks for it, with the same result).
  step(completeFeaturesLayer(_map, layer, allIndices(*layer), feedback), &_map, done,
       [ops, layer, metadata, feedback, done](const QFuture<LayerData>& input) {
         // Rethrows a failed load or copy, which step() then passes to `done`, so the engine is
         // not started without its input.
         const LayerData in = valueOf(input);
         step(underTask(feedback, [&] { return makeValidLayerDataAsync(in); }), &ops._map, done,
              [ops, layer, metadata, feedback, done](const QFuture<ValidatedLayer>& f) {
                ValidatedLayer r = valueOf(f);
                throwIfCancelled(feedback);
                // A map that left the screen while the engine worked gets no new layer, and the
                // whole answer is empty.
                if (!ops._map.mounted() || r.outputCount <= 0) {
                  done.complete(Answer());
                  return;
                }
                // The figures are copied out before r.data is moved into the result layer. The id
                // starts as null and is filled in once a layer exists.
                Json counts{{"new_layer_id", nullptr},
                            {"result_feature_count", r.outputCount},
                            {"input_feature_count", r.inputCount},
                            {"invalid_feature_count", r.invalidCount},
                            {"repaired_feature_count", r.repairedCount},
                            {"failed_feature_count", r.failedCount}};
                // When nothing was repaired, no layer is added but the figures are still returned.
                // For 10 features with 2 invalid and both failed, the caller sees invalid 2,
                // repaired 0, failed 2 and a null id.
                if (r.repairedCount <= 0) {
                  done.complete(counts);
                  return;
                }
                const ParsedResult parsed = parsedLayer(std::move(r.data));
                const std::optional<QString> id = ops._addParsedResultLayer(
                    layer->name + QStringLiteral("_修复无效几何"), parsed, metadata, layer.get());
                counts["new_layer_id"] = idOrNull(id);
                // Replaces the engine's count by that of the layer just added, so the answer
                // agrees with the layer list. Without a layer the engine's number stays.
                counts["result_feature_count"] =
                    ops._resultCount(id, counts["result_feature_count"].get<int>());
                done.complete(counts);
              });
       });
  return done.future();
}

QFuture<Answer> LayerOperations::simplifyLayer(const QString& layerId, double toleranceM,
                                               const TaskFeedbackPtr& feedback) const {
  const LayerOperations ops = *this;  // callbacks outlive this handle
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer || !layer->data) return QtFuture::makeReadyFuture(Answer());
  const Json metadata = _agentResultLayerMetadata(
      QStringLiteral("simplify"),
      Json{{"layer", sourceIdentity(_map, *layer)}, {"tolerance_m", toleranceM}});
  Completer<Answer> done;
  // The features cross as their arrays and the cleaned layer comes back the same way (the
  // GeoJSON path where the engine asks for it, with the same result).
  step(completeFeaturesLayer(_map, layer, allIndices(*layer), feedback), &_map, done,
       [ops, layer, metadata, toleranceM, feedback, done](const QFuture<LayerData>& input) {
         // A local copy, captured by reference in the start function below; that is fine because
         // underTask calls it at once, before this callback returns.
         const LayerData in = valueOf(input);
         step(
             underTask(feedback, [&] { return simplifyLayerDataAsync(in, toleranceM); }), &ops._map,
             done,
             [ops, layer, metadata, toleranceM, feedback, done](const QFuture<SimplifiedLayer>& f) {
               SimplifiedLayer r = valueOf(f);
               throwIfCancelled(feedback);
               // Vertices saved by the cleaning: 1000 going in and 940 coming out give 60. Zero or
               // less means there is no gain worth a new layer.
               const int removed = r.inputVertices - r.outputVertices;
               const int count = r.outputCount;
               if (!ops._map.mounted() || count <= 0) {
                 done.complete(Answer());
                 return;
               }
               std::optional<QString> id;
               // Without removed vertices the id stays empty, so the source is not duplicated. The
               // answer still reports the vertex counts and, as the result count, what the engine
               // returned.
               if (removed > 0) {
                 ParsedResult parsed = parsedLayer(std::move(r.data));
                 parsed.collectionFeatureCount = count;
                 id = ops._addParsedResultLayer(layer->name + QStringLiteral("_优化顶点"), parsed,
                                                metadata, layer.get());
               }
               done.complete(Json{{"new_layer_id", idOrNull(id)},
                                  {"result_feature_count", ops._resultCount(id, count)},
                                  {"tolerance_m", toleranceM},
                                  {"source_vertex_count", r.inputVertices},
                                  {"result_vertex_count", r.outputVertices},
                                  {"removed_vertex_count", removed},
                                  {"changed_feature_count", r.changedFeatures}});
             });
       });
  return done.future();
}

QFuture<Answer> LayerOperations::dissolveLayer(const QString& layerId,
                                               const std::optional<QString>& field,
                                               const QString& scope,
                                               const TaskFeedbackPtr& feedback) const {
  const LayerOperations ops = *this;  // callbacks outlive this handle
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer || !layer->data) return QtFuture::makeReadyFuture(Answer());
  Completer<Answer> done;
  const QStringList fields = layer->data->fieldNames;
  // A missing or blank field means merging without a key. A non-blank one is kept as typed,
  // without trimming, so " name " does not match a field called "name".
  const std::optional<QString> key =
      field && !field->trimmed().isEmpty() ? std::optional<QString>(*field) : std::nullopt;
  // An unknown field is a failure that lists the available names, in contrast to the empty answer
  // for an unknown layer. It is checked before any records are loaded.
  if (key && !fields.contains(*key)) {
    done.fail(std::make_exception_ptr(
        ToolStateError(QStringLiteral("字段不存在：") + *key + QStringLiteral("（可用：") +
                       fields.join(QStringLiteral(", ")) + QStringLiteral("）"))));
    return done.future();
  }
  // The scope is resolved once at the start; changing the filter or the selection while the task
  // runs does not alter which features are merged.
  const QList<int> indices = _selectScope(*layer, scope);
  if (indices.isEmpty()) return QtFuture::makeReadyFuture(Answer());
  // The number of features that went in, kept for the answer because the merged result no longer
  // shows it.
  const int sourceCount = int(indices.size());
  Json args{{"layer", sourceIdentity(_map, *layer)}, {"scope", scope.toStdString()}};
  // The key is left out of the arguments when no field is used, while the answer below gives an
  // explicit null for it.
  if (key) args["field"] = key->toStdString();
  const Json metadata = _agentResultLayerMetadata(QStringLiteral("dissolve"), args);
  // The features cross to the engine as their arrays and the merged polygons come back the
  // same way (the GeoJSON path where the engine asks for it, with the same result).
  step(completeFeaturesLayer(_map, layer, indices, feedback), &_map, done,
       [ops, layer, metadata, key, scope, sourceCount, feedback,
        done](const QFuture<LayerData>& input) {
         const LayerData in = valueOf(input);
         step(underTask(feedback, [&] { return dissolveLayerDataAsync(in, key); }), &ops._map, done,
              [ops, layer, metadata, key, scope, sourceCount, feedback,
               done](const QFuture<LayerData>& f) {
                const ParsedResult parsed = parsedLayer(valueOf(f));
                throwIfCancelled(feedback);
                // Taken before the layer is added; _resultCount replaces it by the layer's own
                // count wherever the layer is found.
                const int count = parsed.collectionFeatureCount;
                if (!ops._map.mounted() || count <= 0) {
                  done.complete(Answer());
                  return;
                }
                const QString name = key ? layer->name + QStringLiteral("_融合_") + *key
                                         : layer->name + QStringLiteral("_融合");
                const std::optional<QString> id =
                    ops._addParsedResultLayer(name, parsed, metadata, layer.get());
                // The answer has no form without a layer here: if none was added, it is empty.
                if (!id) {
                  done.complete(Answer());
                  return;
                }
                done.complete(Json{{"new_layer_id", id->toStdString()},
                                   {"result_feature_count", ops._resultCount(id, count)},
                                   {"source_feature_count", sourceCount},
                                   {"field", key ? Json(key->toStdString()) : Json(nullptr)},
                                   {"scope", scope.toStdString()}});
              });
       });
  return done.future();
}

QFuture<Answer> LayerOperations::clipLayer(const QString& layerA, const QString& layerB,
                                           const TaskFeedbackPtr& feedback) const {
  const LayerOperations ops = *this;  // callbacks outlive this handle
  const std::shared_ptr<MapLayer> a = _vectorById(layerA);
  const std::shared_ptr<MapLayer> b = _vectorById(layerB);
  if (!a || !b || !a->data || !b->data) return QtFuture::makeReadyFuture(Answer());
  // Both identities are taken before any loading, under separate keys, so the metadata records
  // which layer was cut and which one did the cutting.
  const Json metadata = _agentResultLayerMetadata(
      QStringLiteral("clip"),
      Json{{"a_layer", sourceIdentity(_map, *a)}, {"b_layer", sourceIdentity(_map, *b)}});
  Completer<Answer> done;
  // Both layers cross to the engine as their arrays and the pieces come back the same way (the
  // GeoJSON path where the engine asks for it, with the same result).
  step(completeFeaturesLayer(_map, a, allIndices(*a), feedback), &_map, done,
       [ops, a, b, metadata, feedback, done](const QFuture<LayerData>& first) {
         // The first layer's features are held by value and travel through the next callback until
         // the second layer is ready. The loads run one after the other, and a failure of the
         // first leaves the second unstarted.
         const LayerData targets = valueOf(first);
         step(completeFeaturesLayer(ops._map, b, allIndices(*b), feedback), &ops._map, done,
              [ops, a, metadata, feedback, done, targets](const QFuture<LayerData>& second) {
                const LayerData mask = valueOf(second);
                step(underTask(feedback, [&] { return clipLayerDataAsync(targets, mask); }),
                     &ops._map, done,
                     [ops, a, metadata, feedback, done](const QFuture<LayerData>& f) {
                       const ParsedResult parsed = parsedLayer(valueOf(f));
                       throwIfCancelled(feedback);
                       const int count = parsed.collectionFeatureCount;
                       // One condition covers both reasons to add nothing, an off-screen map and
                       // an empty result, and both end in the empty answer. The new layer takes
                       // its name and CRS from `a`.
                       const std::optional<QString> id =
                           ops._map.mounted() && count > 0
                               ? ops._addParsedResultLayer(a->name + QStringLiteral("_裁剪"),
                                                           parsed, metadata, a.get())
                               : std::nullopt;
                       if (!id) {
                         done.complete(Answer());
                         return;
                       }
                       done.complete(Json{{"new_layer_id", id->toStdString()},
                                          {"result_feature_count", ops._resultCount(id, count)}});
                     });
              });
       });
  return done.future();
}

QFuture<Answer> LayerOperations::overlayLayers(const QString& layerA, const QString& layerB,
                                               const QString& op,
                                               const TaskFeedbackPtr& feedback) const {
  const LayerOperations ops = *this;  // callbacks outlive this handle
  const std::shared_ptr<MapLayer> a = _vectorById(layerA);
  const std::shared_ptr<MapLayer> b = _vectorById(layerB);
  if (!a || !b || !a->data || !b->data) return QtFuture::makeReadyFuture(Answer());
  // The two layers have keys of their own, so swapping them gives different arguments. `op` is not
  // checked here; it goes unchanged into the metadata, the engine call and the layer name.
  const Json metadata = _agentResultLayerMetadata(QStringLiteral("overlay"),
                                                  Json{{"a_layer", sourceIdentity(_map, *a)},
                                                       {"b_layer", sourceIdentity(_map, *b)},
                                                       {"op", op.toStdString()}});
  Completer<Answer> done;
  // Both layers cross to the engine as their arrays and the result comes back the same way
  // (the GeoJSON path where the engine asks for it, with the same result).
  step(completeFeaturesLayer(_map, a, allIndices(*a), feedback), &_map, done,
       [ops, a, b, op, metadata, feedback, done](const QFuture<LayerData>& first) {
         const LayerData inA = valueOf(first);
         step(completeFeaturesLayer(ops._map, b, allIndices(*b), feedback), &ops._map, done,
              [ops, a, b, op, metadata, feedback, done, inA](const QFuture<LayerData>& second) {
                // Both inputs are now copies of their own, so edits to either layer from here on
                // do not reach the running engine.
                const LayerData inB = valueOf(second);
                step(underTask(feedback, [&] { return overlayLayerDataAsync(inA, inB, op); }),
                     &ops._map, done,
                     [ops, a, b, op, metadata, feedback, done](const QFuture<LayerData>& f) {
                       const ParsedResult parsed = parsedLayer(valueOf(f));
                       throwIfCancelled(feedback);
                       const int count = parsed.collectionFeatureCount;
                       // Layers "A" and "B" with the op "union" give "A_union_B". The CRS passed
                       // below is that of `a` alone.
                       const QString name =
                           a->name + QLatin1Char('_') + op + QLatin1Char('_') + b->name;
                       const std::optional<QString> id =
                           ops._map.mounted() && count > 0
                               ? ops._addParsedResultLayer(name, parsed, metadata, a.get())
                               : std::nullopt;
                       if (!id) {
                         done.complete(Answer());
                         return;
                       }
                       done.complete(Json{{"new_layer_id", id->toStdString()},
                                          {"result_feature_count", ops._resultCount(id, count)},
                                          {"op", op.toStdString()}});
                     });
              });
       });
  return done.future();
}

// Gives none when the platform has no file picker, when the user cancels or leaves the path blank,
// and when the map left the screen while the dialog was open. `ext` is expected without its dot.
std::optional<QString> LayerOperations::_askExportPath(const QString& title,
                                                       const QString& suggested, const QString& ext,
                                                       bool callerAsks) const {
  FilePickerService* picker = PlatformServices::instance().filePicker();
  if (!picker) return std::nullopt;
  const QList<FileDialogFilter> filters = {FileDialogFilter{ext.toUpper(), {ext}}};
  const std::optional<QString> chosen =
      callerAsks ? picker->saveFileAskedByCaller(title, suggested, filters)
                 : picker->saveFile(title, suggested, filters);
  if (!chosen || chosen->trimmed().isEmpty() || !_map.mounted()) return std::nullopt;
  QString path = *chosen;
  // The comparison ignores case and looks at the end of the path only. With "shp", "roads" becomes
  // "roads.shp", "roads.SHP" stays as it is, and "roads.txt" becomes "roads.txt.shp".
  if (!path.toLower().endsWith(QLatin1Char('.') + ext.toLower())) path += QLatin1Char('.') + ext;
  return path;
}

// ---- Buffer ----------------------------------------------------------------------------------

QString LayerOperations::_bufferLayerName(const QString& source, double distanceM) {
  // The distance is written by the GeoJSON number writer, so the layer name shows it the way an
  // exported file would.
  std::string number;
  appendGeoJsonNumber(number, distanceM);
  return source + QStringLiteral("_缓冲") + QString::fromStdString(number) + QLatin1Char('m');
}

// Measures the polygons in parallel and writes their areas into `data` on the thread of `context`.
// The data must not be on the map or changed by others until the returned future has finished, as
// the workers read it without a copy.
QFuture<void> LayerOperations::_totalResultAreaAsync(std::shared_ptr<LayerData> data,
                                                     QObject* context) {
  // Nothing to do for missing data, for lines and points, or when an area total is already known;
  // the caller then goes on with a future that is ready.
  if (!data || !data->isPolygon() || data->geodesicAreaM2 > 0) return QtFuture::makeReadyFuture();
  const int n = data->featureCount;
  // At least one range even if the pool reports no threads, and at most 16.
  const int parts = std::clamp(workPool().maxThreadCount(), 1, 16);
  QList<QFuture<Float64Array>> measuring;
  for (int p = 0; p < parts; ++p) {
    // Cuts 0 to n into adjoining ranges without gaps: 10 features in 4 parts have the bounds 0, 2,
    // 5, 7, 10. With fewer features than parts some ranges are empty, which does no harm. The
    // 64-bit product keeps n * p from overflowing.
    const int begin = int(qint64(n) * p / parts), end = int(qint64(n) * (p + 1) / parts);
    measuring << QtConcurrent::run(&workPool(), [data, begin, end] {
      QList<int> indices(end - begin);
      std::iota(indices.begin(), indices.end(), begin);
      return layerFeatureAreasM2(*data, indices, AreaBasis::ellipsoidal());
    });
  }
  Completer<void> done;
  step(QtFuture::whenAll(measuring.begin(), measuring.end()), context, done,
       [data, n, measuring, done](const QFuture<QList<QFuture<Float64Array>>>&) {
         Float64Array areas;
         areas.reserve(n);
         // Joined in the order the ranges were started and not in which they finished, so that
         // areas[i] belongs to feature i. A range that failed rethrows here and fails the whole
         // measure.
         for (const QFuture<Float64Array>& part : measuring) areas.append(valueOf(part));
         // Not on the map yet: nothing else holds the data.
         applyExactFeatureAreaMetadata(*data, areas, {});
         done.complete();
       });
  return done.future();
}

QFuture<Answer> LayerOperations::bufferLayer(const QString& layerId, bool dissolve,
                                             const QString& scope, double distanceM,
                                             TaskFeedbackPtr feedback) const {
  const LayerOperations ops = *this;  // callbacks outlive this handle
  // The steps below start in later turns of the event loop, where the caller's task is no
  // longer current: each takes it along.
  if (!feedback) feedback = currentTaskFeedback();
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer || !layer->data) return QtFuture::makeReadyFuture(Answer());
  // Resolved here, before anything asynchronous begins, so the buffered features are those in
  // scope when the operation was called.
  const QList<int> indices = _selectScope(*layer, scope);
  if (indices.isEmpty()) return QtFuture::makeReadyFuture(Answer());
  const QString name = _bufferLayerName(layer->name, distanceM);
  Json args = Json::object();
  args["layer"] = sourceIdentity(_map, *layer);
  args["distance_m"] = distanceM;
  args["dissolve"] = dissolve;
  args["scope"] = scope.toStdString();
  const Json metadata = _agentResultLayerMetadata(QStringLiteral("buffer"), args);
  Completer<Answer> done;
  // The result, its area totalled, becomes the new layer while the map is on screen.
  const auto finish = [ops, layer, name, metadata, distanceM, dissolve,
                       done](const ParsedResult& result) {
    // The measure comes before the layer is added, because it writes into the result's data, which
    // is still unshared at this point. Both branches below end in this function.
    step(_totalResultAreaAsync(result.data, &ops._map), &ops._map, done,
         [ops, layer, name, metadata, distanceM, dissolve, done,
          result](const QFuture<void>& totalled) {
           QFuture<void>(totalled).waitForFinished();  // rethrows a failed measure
           const int count = result.collectionFeatureCount;
           if (count <= 0) {
             done.complete(Answer());
             return;
           }
           // Unlike the operations above, a counted result for which no layer was added, for
           // instance because the map left the screen, is still answered: with a null id and the
           // count from the operation.
           const std::optional<QString> id =
               ops._map.mounted() ? ops._addParsedResultLayer(name, result, metadata, layer.get())
                                  : std::nullopt;
           Json out = Json::object();
           out["new_layer_id"] = idOrNull(id);
           out["result_feature_count"] = ops._resultCount(id, count);
           out["distance_m"] = distanceM;
           out["dissolved"] = dissolve;
           done.complete(Answer(std::move(out)));
         });
  };
  if (dissolve) {
    // The merged buffer is the GeoJSON operation's alone.
    step(_completeFeaturesGeoJson(layer, indices, feedback), &_map, done,
         [ops, distanceM, finish, feedback, done](const QFuture<QString>& text) {
           // Rethrows a failed or cancelled preparation, so the buffer is not started on a missing
           // text.
           const QString in = valueOf(text);
           step(underTask(feedback, [&] { return bufferGeoJsonAsync(in, true, distanceM); }),
                &ops._map, done, [ops, finish, feedback, done](const QFuture<QString>& buffered) {
                  const QString collection = valueOf(buffered);
                  throwIfCancelled(feedback);
                  // Reading the collection back can be long for a large buffer, so it runs on a
                  // worker and only the finished data returns to the map's thread.
                  step(QtConcurrent::run(&workPool(),
                                         [collection] { return _parseResult(collection); }),
                       &ops._map, done,
                       [finish](const QFuture<ParsedResult>& read) { finish(valueOf(read)); });
                });
         });
  } else {
    // The features cross to the engine as their arrays and come back the same way.
    step(completeFeaturesLayer(_map, layer, indices, feedback), &_map, done,
         [ops, distanceM, finish, feedback, done](const QFuture<LayerData>& input) {
           const LayerData in = valueOf(input);
           step(underTask(feedback, [&] { return bufferLayerDataAsync(in, distanceM); }), &ops._map,
                done, [finish, feedback](const QFuture<LayerData>& f) {
                  // The arrays come back ready to use, so this branch has nothing to parse and its
                  // count is the layer's own.
                  ParsedResult parsed = parsedLayer(valueOf(f));
                  throwIfCancelled(feedback);
                  finish(parsed);
                });
         });
  }
  return done.future();
}

// ---- Filter and classification ---------------------------------------------------------------

namespace {

// Everything that shows which features pass: every layer fed again (the mask is per
// feature), the status figures, labels and the 3D drape.
void redrawFiltered(MapViewState& map) {
  map.render()._requestFullRefeed();
  map.render()._scheduleGpu();
  map.render()._pushStats();
  map.labels()._reselectIfLabeled();
  map.terrain3D()._bumpDrapeEpoch();
}

// A legend text: a text as it is, any other value as JSON, nothing as the empty text.
QString legendText(const Json& entry, const char* key) {
  // Strings are taken out directly because dump() would put quotes around them. A number such as 3
  // becomes "3", and a missing key or a null becomes the empty text.
  const auto it = entry.find(key);
  if (it == entry.end() || it->is_null()) return {};
  return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
}

}  // namespace

// Stores a mask that the caller has already worked out; `conditions` is kept beside it as its
// description and is not evaluated here. False, with nothing changed, when the layer is unknown or
// has no data.
bool LayerOperations::applyFilter(const QString& layerId, const QList<bool>& mask,
                                  const Json& conditions) const {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer || !layer->data) return false;
  // Features beyond the given flags stay hidden; extra flags are ignored.
  QList<bool> flags(layer->data->featureCount, false);
  // With 5 features and the mask [true, false, true] the flags become true, false, true, false,
  // false.
  for (int i = 0; i < flags.size() && i < mask.size(); ++i) flags[i] = mask[i];
  _map.setState([&] {
    layer->filterMask = std::move(flags);
    layer->filterSpec = conditions;
    _map.layers().markChanged(LayerChange::filter);
    _map.layers().bumpStyleRevision();
  });
  // Comes after the state change, so that the redraw reads the new mask.
  redrawFiltered(_map);
  return true;
}

bool LayerOperations::clearFilter(const QString& layerId) const {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer) return false;
  _map.setState([&] {
    // No mask at all means unfiltered, which differs from a mask of false flags that hides the
    // layer's features. Mask and description go together, so no stale conditions remain. The
    // layer's data is not needed here.
    layer->filterMask.reset();
    layer->filterSpec = nullptr;
    _map.layers().markChanged(LayerChange::filter);
    _map.layers().bumpStyleRevision();
  });
  redrawFiltered(_map);
  return true;
}

bool LayerOperations::applyClassification(const QString& layerId, const QList<int>& colors,
                                          const QString& field, const Json& classes) const {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  // Takes exactly one colour per feature. Where applyFilter adjusts a mask of the wrong length, a
  // list of the wrong size is refused and the layer stays unchanged.
  if (!layer || !layer->data || colors.size() != layer->data->featureCount) return false;
  // The legend is built completely before the layer is touched, so an invalid class throws while
  // the old colours and legend are still in place.
  LayerClassification c;
  c.field = field;
  // Anything but an array gives an empty legend, and the colours are applied all the same. Entries
  // that are not objects are passed over.
  if (classes.is_array()) {
    for (const Json& e : classes) {
      if (!e.is_object()) continue;
      // The count is not kept, but a class that gives one must give a number.
      const auto count = e.find("count");
      if (count != e.end() && !count->is_null() && !count->is_number()) {
        throw Error(QStringLiteral("分类的 count 必须是数字"), ErrorKind::invalidInput);
      }
      c.classes << ClassEntry{legendText(e, "label"), legendText(e, "color"),
                              legendText(e, "code")};
    }
  }
  // Colours and legend are replaced together, so the legend does not describe an earlier
  // colouring.
  _map.setState([&] {
    layer->featureColors = colors;
    layer->classification = std::move(c);
    _map.layers().markChanged(LayerChange::style);
    _map.layers().bumpStyleRevision();
  });
  // The colours belong to single features, so the layers have to be fed again before the scheduled
  // drawing can show them.
  _map.render()._requestFullRefeed();
  _map.render()._scheduleGpu();
  return true;
}

// Removes the per-feature colours and the legend in one change. It succeeds on a layer that has no
// classification or no data; only an unknown layer gives false.
bool LayerOperations::clearClassification(const QString& layerId) const {
  const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
  if (!layer) return false;
  _map.setState([&] {
    layer->featureColors.reset();
    layer->classification.reset();
    _map.layers().markChanged(LayerChange::style);
    _map.layers().bumpStyleRevision();
  });
  _map.render()._requestFullRefeed();
  _map.render()._scheduleGpu();
  return true;
}

}  // namespace terrakit
