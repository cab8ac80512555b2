#pragma once
// The figures of the status bar: layer and feature counts, the ellipsoidal and planar area of
// the polygon layers (or of their selected features) and the CRS of the counted vector layers.
// The map view builds one input per layer with the functions here and reduces the inputs with
// the three selection reducers; an empty set of selected layer ids counts every input.
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace terrakit {

class LayerData;
class MapLayer;
struct EditSession;

struct StatusLayerMetricInput {
  QString layerId;       // layer id, raster id or base-map name of a layer-list entry
  int featureCount = 0;  // 0 for raster and tile entries
};

struct StatusLayerMetricResult {
  int layerCount = 0;
  int totalFeatures = 0;

  bool operator==(const StatusLayerMetricResult&) const = default;
};

struct StatusCrsLabelInput {
  QString layerId;
  std::optional<QString> crsLabel;
};

struct StatusVectorAreaInput {
  QString layerId;
  bool isPolygon = false;
  double areaM2 = 0;    // whole layer, ellipsoidal
  double planarM2 = 0;  // whole layer, planar
  bool sourceProjected = false;
  bool planarIsApproximate = false;
  int selectedCount = 0;
  std::optional<double> selectedAreaM2;
  std::optional<double> selectedPlanarM2;
  bool selectedPlanarIsApproximate = false;

  bool operator==(const StatusVectorAreaInput&) const = default;
};

struct StatusVectorAreaResult {
  std::optional<double> vectorAreaM2;
  std::optional<double> planarAreaM2;
  bool planarApproximate = false;
  int selectedFeatureCount = 0;

  bool operator==(const StatusVectorAreaResult&) const = default;
};

// The features a session counts: the working-list slots not unpacked yet (none) or holding a
// feature of the session's base kind (a polygon type takes polygons, a line type lines, a point
// type points, any other type everything). `slotGeometryTypes` has one entry per slot.
QList<int> statusEditableFeatureIndices(const QString& baseGeometryType,
                                        const QList<std::optional<QString>>& slotGeometryTypes);
// The session's working list as the editor keeps it.
QList<int> statusEditableFeatureIndices(const EditSession& session);

// The layer's feature count, or the editable count while `session` edits this layer.
int statusLayerFeatureCount(const MapLayer& layer, const EditSession* session);

// The data's CRS name, else "EPSG:<n>" for a code ≥ 1, else none.
std::optional<QString> statusCrsLabelOf(const LayerData& data);

StatusLayerMetricResult statusLayerMetricsForSelection(const QList<StatusLayerMetricInput>& inputs,
                                                       const QSet<QString>& selectedLayerIds);
// Trimmed labels of the counted inputs: none, the one label, or "多坐标系" when they differ.
std::optional<QString> statusCrsLabelForSelection(const QList<StatusCrsLabelInput>& inputs,
                                                  const QSet<QString>& selectedLayerIds);
StatusVectorAreaResult statusVectorAreaForSelection(const QList<StatusVectorAreaInput>& inputs,
                                                    const QSet<QString>& selectedLayerIds);

// The edited layer's area totals as the session's working list has them: the stored totals
// without the source features the session deleted, replaced or is dragging, plus the working
// features in their place. Only the changed features are measured, so a session on a large
// layer costs what it changed. Without a stored total every working feature is measured.
struct StatusEditWorkingTotals {
  double areaM2 = 0;    // ellipsoidal
  double planarM2 = 0;  // planar, with the fallbacks the layer's data allows
};
StatusEditWorkingTotals statusEditWorkingTotals(const MapLayer& layer, const EditSession& session);

// The area input of one vector layer; `selected` are its selected feature indices. For the
// layer `session` edits, `totals` are its working totals when the caller has them at hand
// (else they are computed).
StatusVectorAreaInput statusVectorAreaInputForLayer(
    const EditSession* session, const MapLayer& layer, const QList<int>& selected,
    const StatusEditWorkingTotals* totals = nullptr);
StatusVectorAreaInput statusVectorAreaInputForEditSession(
    const MapLayer& layer, const QList<int>& selected, const EditSession& session,
    const StatusEditWorkingTotals* totals = nullptr);

// Ellipsoidal area of a selection: the layer total when every feature is selected, else the
// selection's local area when positive; none without a selection.
std::optional<double> statusSelectedGeodesicAreaM2(int featureCount, int selectedCount,
                                                   std::optional<double> selectedLocalAreaM2,
                                                   double layerAreaM2);
// Planar area of a selection: the layer planar total when every feature is selected, else the
// selected area scaled by the layer's planar/ellipsoidal ratio.
std::optional<double> statusSelectedPlanarAreaM2(int featureCount, int selectedCount,
                                                 std::optional<double> selectedAreaM2,
                                                 double layerAreaM2, double layerPlanarAreaM2);

}  // namespace terrakit
