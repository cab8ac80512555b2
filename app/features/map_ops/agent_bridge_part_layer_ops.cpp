// The bridge's whole-layer operations, field values, filter and classification: the assistant's
// calls handed to the layer operations that the user's toolbars and dialogs call as well.
#include "features/map_ops/agent_bridge_part.h"

#include "core/mivo/mivo_native.h"
#include "features/layers/map_layer.h"
#include "screen/export/layer_export.h"
#include "screen/geometry_ops/layer_operations.h"

namespace terrakit {

namespace {

using Answer = std::optional<Json>;

}  // namespace

// ---- Identities and lookups -------------------------------------------------------------------

QString AgentBridgePart::_layerContentSignature(const MapLayer& layer,
                                                const EditSession* editSession) {
  // LayerOperations answers this without an instance, so no map is handed over; the caller
  // supplies the layer and the edit session to consider.
  return LayerOperations::_layerContentSignature(layer, editSession);
}

// The operation's name and its arguments are combined into the metadata of a result layer. The
// duplicate, hillshade and slope or aspect calls all build theirs here before their work starts,
// then pass it along until the result is added.
Json AgentBridgePart::_agentResultLayerMetadata(const QString& operation, const Json& args) {
  return LayerOperations::_agentResultLayerMetadata(operation, args);
}

Json AgentBridgePart::_agentLayerIdentity(const MapLayer& layer, const EditSession* editSession) {
  // The session pointer is only lent for this call. duplicateLayer passes the raw pointer of the
  // map's edit session while the map keeps ownership.
  return LayerOperations::_agentLayerIdentity(layer, editSession);
}

std::shared_ptr<MapLayer> AgentBridgePart::_vectorById(const QString& id) const {
  // A LayerOperations is built around the map for this one call and dropped at the end of the
  // statement. Nothing may therefore be kept in it between calls; lasting state belongs to the map
  // or its layers. Callers such as duplicateLayer treat a null answer as no such vector layer.
  return LayerOperations(_map)._vectorById(id);
}

bool AgentBridgePart::_isLayerInEditSession(const MapLayer& layer) const {
  return LayerOperations(_map)._isLayerInEditSession(layer);
}

QList<int> AgentBridgePart::_selectScope(const MapLayer& layer, const QString& scope) const {
  // The scope is a word that LayerOperations turns into feature indices; duplicateLayer asks for
  // "all". The resulting list is what the GeoJSON and export helpers below take, so the indices
  // must be used with the same layer they were selected from.
  return LayerOperations(_map)._selectScope(layer, scope);
}

int AgentBridgePart::_missingRecordCount(const MapLayer& layer, const QList<int>& indices) {
  return LayerOperations::_missingRecordCount(layer, indices);
}

// ---- Result layers and features -----------------------------------------------------------------

std::optional<QString> AgentBridgePart::_addResultLayer(const QString& name, const QString& geoJson,
                                                        const Json& metadata,
                                                        const MapLayer* crsSource) {
  // An empty answer means that no layer was added, and callers must test it before using the id.
  // duplicateLayer names its original as crsSource, while addGeoJsonLayer leaves that argument to
  // its default.
  return LayerOperations(_map)._addResultLayer(name, geoJson, metadata, crsSource);
}

int AgentBridgePart::_resultCount(const std::optional<QString>& id, int geoJsonFeatures) const {
  return LayerOperations(_map)._resultCount(id, geoJsonFeatures);
}

QFuture<QString> AgentBridgePart::_completeFeaturesGeoJson(const std::shared_ptr<MapLayer>& layer,
                                                           const QList<int>& indices,
                                                           const TaskFeedbackPtr& feedback) {
  // The future can finish after the temporary LayerOperations is gone, so work behind it must not
  // depend on that object. The layer comes as a shared pointer, which lets the work hold on to it
  // even if it leaves the list meanwhile.
  return LayerOperations(_map)._completeFeaturesGeoJson(layer, indices, feedback);
}

std::optional<QString> AgentBridgePart::_askExportPath(const QString& title,
                                                       const QString& suggested,
                                                       const QString& ext) const {
  // The optional lets the caller tell having no path from having one, so it must be tested before
  // anything is written.
  return LayerOperations(_map)._askExportPath(title, suggested, ext);
}

QString AgentBridgePart::_featuresToGeoJson(const MapLayer& layer, const QList<int>& indices) {
  return LayerOperations::_featuresToGeoJson(layer, indices);
}

QString AgentBridgePart::_featuresToGeoJson(const LayerData& data, const QList<int>& indices) {
  // This overload serves callers that hold only the data and no layer around it. The argument's
  // type picks the matching overload in LayerOperations, so the two forwards must stay paired.
  return LayerOperations::_featuresToGeoJson(data, indices);
}

VectorExportLayer AgentBridgePart::_featuresForExport(const MapLayer& layer,
                                                      const QList<int>& indices) {
  return LayerOperations::_featuresForExport(layer, indices);
}

// ---- Geometry operations and the export of one layer --------------------------------------------

QFuture<Answer> AgentBridgePart::makeValidLayer(const QString& layerId,
                                                const TaskFeedbackPtr& feedback) {
  // The feedback pointer is passed through as it came, here and in the operations that follow, so
  // progress is reported to the caller's own object. The Answer is an optional, so a finished
  // future may still hold no JSON.
  return LayerOperations(_map).makeValidLayer(layerId, feedback);
}

QFuture<Answer> AgentBridgePart::simplifyLayer(const QString& layerId, double toleranceM,
                                               const TaskFeedbackPtr& feedback) {
  return LayerOperations(_map).simplifyLayer(layerId, toleranceM, feedback);
}

QFuture<Answer> AgentBridgePart::dissolveLayer(const QString& layerId,
                                               const std::optional<QString>& field,
                                               const QString& scope,
                                               const TaskFeedbackPtr& feedback) {
  // An absent field and an empty field name are different inputs, and the optional keeps them
  // apart on the way through.
  return LayerOperations(_map).dissolveLayer(layerId, field, scope, feedback);
}

QFuture<Answer> AgentBridgePart::clipLayer(const QString& layerA, const QString& layerB,
                                           const TaskFeedbackPtr& feedback) {
  // The order of the two layers must be kept: clipping A by B is not the same as clipping B by A.
  return LayerOperations(_map).clipLayer(layerA, layerB, feedback);
}

QFuture<Answer> AgentBridgePart::overlayLayers(const QString& layerA, const QString& layerB,
                                               const QString& op, const TaskFeedbackPtr& feedback) {
  return LayerOperations(_map).overlayLayers(layerA, layerB, op, feedback);
}

QFuture<Answer> AgentBridgePart::exportLayerToFile(const QString& layerId, const QString& formatId,
                                                   const QString& scope, int targetEpsg,
                                                   TaskFeedbackPtr feedback) {
  // The namespace prefix is required. Inside this method the bare name finds the member itself and
  // hides the free function, so the call would not compile. The feedback was taken by value and
  // can be moved on, which saves a reference count change.
  return terrakit::exportLayerToFile(_map, layerId, formatId, scope, targetEpsg,
                                     std::move(feedback));
}

// ---- Field values, filter and classification
// ------------------------------------------------------

QFuture<std::optional<int>> AgentBridgePart::setFeatureFieldValues(
    const QString& layerId, const QString& field, const QHash<int, QString>& values) {
  // The values come as a hash, so a caller can name just some keys instead of giving a full list.
  // The optional count keeps no result apart from a count of zero.
  return LayerOperations(_map).setFeatureFieldValues(layerId, field, values);
}

QFuture<Answer> AgentBridgePart::calculateField(const QString& layerId, const QString& field,
                                                const QString& expression, const QString& scope) {
  return LayerOperations(_map).calculateField(layerId, field, expression, scope);
}

bool AgentBridgePart::applyFilter(const QString& layerId, const QList<bool>& mask,
                                  const Json& conditions) {
  // The mask decides what is shown and the conditions describe how it came about. They go over in
  // one call so that the two can be stored together.
  return LayerOperations(_map).applyFilter(layerId, mask, conditions);
}

bool AgentBridgePart::clearFilter(const QString& layerId) {
  return LayerOperations(_map).clearFilter(layerId);
}

bool AgentBridgePart::applyClassification(const QString& layerId, const QList<int>& colors,
                                          const QString& field, const Json& classes) {
  // Colours, field and classes describe one classification and are handed over together, for the
  // same reason as the filter's mask and conditions. clearClassification is its counterpart and
  // needs only the layer's id.
  return LayerOperations(_map).applyClassification(layerId, colors, field, classes);
}

bool AgentBridgePart::clearClassification(const QString& layerId) {
  return LayerOperations(_map).clearClassification(layerId);
}

}  // namespace terrakit
