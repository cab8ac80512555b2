#include "features/editing/status_metrics.h"

#include "features/editing/edit_session.h"
#include "features/editing/editable_feature.h"
#include "features/layers/layer_areas.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"

#include <cmath>

namespace terrakit {

namespace {

enum class GeomClass { polygon, line, point, other };

GeomClass geomClass(const QString& type) {
  const QString t = type.toLower();
  if (t.contains(QLatin1String("polygon"))) return GeomClass::polygon;
  if (t.contains(QLatin1String("line"))) return GeomClass::line;
  if (t.contains(QLatin1String("point"))) return GeomClass::point;
  return GeomClass::other;
}

bool counted(const QString& id, const QSet<QString>& selected) {
  return selected.isEmpty() || selected.contains(id);
}

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

bool editsLayer(const EditSession* session, const MapLayer& layer) {
  return session && session->layer.get() == &layer;
}

// Exact planar area of the selected features of a projected layer, from its per-feature
// planar areas; none when they are missing or add up to nothing.
std::optional<double> _selectedFeaturePlanarAreaM2(const MapLayer& layer,
                                                   const QList<int>& selected) {
  const LayerData& d = *layer.data;
  if (!d.isPolygon() || !d.sourceIsProjected || selected.isEmpty()) return std::nullopt;
  if (qsizetype(d.featurePlanarAreaM2.size()) != d.featureCount) return std::nullopt;
  double sum = 0;
  for (int i : selected) {
    if (i < 0 || i >= d.featureCount) continue;
    const double a = d.featurePlanarAreaM2[size_t(i)];
    if (positiveFinite(a)) sum += a;
  }
  return sum > 0 ? std::optional<double>(sum) : std::nullopt;
}

bool _statusLayerPlanarAreaApproximate(const MapLayer& layer) {
  const LayerData& d = *layer.data;
  if (!d.isPolygon()) return false;
  if (d.sourceIsProjected && d.planarAreaM2 > 0) return false;
  if (d.allowLocalPlanarFallback) return true;
  if (!d.sourceIsProjected) return d.recommendedAreaMode == 1;
  return true;
}

bool _statusEditPlanarAreaApproximate(const MapLayer& layer) {
  const LayerData& d = *layer.data;
  if (!d.isPolygon()) return false;
  if (d.allowLocalPlanarFallback) return true;
  if (d.sourceIsProjected) return d.planarAreaM2 <= 0;
  return d.recommendedAreaMode == 1;
}

// Area of working features on `basis`. Reading a slot unpacks it, which changes no figure of
// the session, so a session read for the status bar may do it.
double workingAreaM2(const EditSession& session, const QList<int>& indices, AreaBasis basis) {
  return editableFeaturesAreaM2(const_cast<EditWorkingList&>(session.working), indices, basis);
}

// What the session changed against the layer's packed features: the source features no longer
// drawn as stored (deleted, replaced, reshaped or being dragged) and the working features that
// take their place (new, reshaped or being dragged, of the session's kind). One pass over the
// source-to-working map; nothing is unpacked but the changed features.
struct WorkingChanges {
  QList<int> goneSources;
  QList<int> changedWorking;
};

WorkingChanges workingChanges(const EditSession& constSession) {
  // The caches and the unpacking of the changed features alter no figure of the session.
  auto& session = const_cast<EditSession&>(constSession);
  WorkingChanges out;
  const std::vector<int>& toWorking = session._sourceToWorking();
  QList<int> candidates = session._unindexedWorking();
  for (size_t s = 0; s < toWorking.size(); ++s)
    if (toWorking[s] < 0) out.goneSources << int(s);
  // A covered source that still has its working feature is being dragged (or was replaced in
  // place): it counts as that feature is now.
  for (int s : session.coveredSourceIndices()) {
    if (s < 0 || size_t(s) >= toWorking.size() || toWorking[size_t(s)] < 0) continue;
    out.goneSources << s;
    candidates << toWorking[size_t(s)];
  }
  for (int w : std::as_const(candidates)) {
    if (w < 0 || w >= session.working.length()) continue;
    if (editableFeatureMatchesBaseGeometry(session.working[w], session.geometryType))
      out.changedWorking << w;
  }
  return out;
}

// The stored `total` on `basis` with the session's changes: the gone source features' areas
// taken out (`goneM2`), the changed working features' added.
double withChanges(const EditSession& session, double total, double goneM2,
                   const WorkingChanges& changes, AreaBasis basis) {
  const double changed = workingAreaM2(session, changes.changedWorking, basis);
  const double v = total - goneM2 + changed;
  return std::isfinite(v) ? std::max(0.0, v) : total;
}

}  // namespace

StatusEditWorkingTotals statusEditWorkingTotals(const MapLayer& layer, const EditSession& session) {
  StatusEditWorkingTotals t;
  if (!layer.data || !layer.data->isPolygon()) return t;
  const LayerData& d = *layer.data;
  const double stored = layer.polygonAreaM2();
  const WorkingChanges changes = workingChanges(session);
  if (stored > 0) {
    const AreaBasis basis = AreaBasis::ellipsoidal();
    t.areaM2 = withChanges(session, stored, layer.featuresAreaM2(changes.goneSources, basis),
                           changes, basis);
  } else {
    // No stored total: the working features themselves are measured.
    t.areaM2 =
        workingAreaM2(session, statusEditableFeatureIndices(session), AreaBasis::ellipsoidal());
  }
  if (d.allowLocalPlanarFallback) {
    t.planarM2 = t.areaM2;
  } else if (!d.sourceIsProjected) {
    t.planarM2 = d.recommendedAreaMode == 1 ? t.areaM2 : 0;
  } else if (!(d.planarAreaM2 > 0)) {
    t.planarM2 = t.areaM2;
  } else if (const AreaBasis planar = layerAreaBasis(d, true); planar.isPlanar()) {
    // The stored per-feature planar areas when there is one per feature: the figures the
    // stored total was summed from.
    double gone = 0;
    if (qsizetype(d.featurePlanarAreaM2.size()) == d.featureCount) {
      for (int s : changes.goneSources) {
        const double a = d.featurePlanarAreaM2[s];
        if (positiveFinite(a)) gone += a;
      }
    } else {
      gone = layer.featuresAreaM2(changes.goneSources, planar);
    }
    t.planarM2 = withChanges(session, d.planarAreaM2, gone, changes, planar);
  } else {
    // No planar system to measure in: the stored figure follows the ellipsoidal one.
    t.planarM2 = stored > 0 ? d.planarAreaM2 * t.areaM2 / stored : d.planarAreaM2;
  }
  return t;
}

QList<int> statusEditableFeatureIndices(const QString& baseGeometryType,
                                        const QList<std::optional<QString>>& slotGeometryTypes) {
  const GeomClass base = geomClass(baseGeometryType);
  QList<int> out;
  for (int i = 0; i < slotGeometryTypes.size(); ++i) {
    const std::optional<QString>& slot = slotGeometryTypes[i];
    if (!slot || base == GeomClass::other || geomClass(*slot) == base) out << i;
  }
  return out;
}

QList<int> statusEditableFeatureIndices(const EditSession& session) {
  const int n = session.working.length();
  QList<std::optional<QString>> slotTypes(n);
  for (int i = 0; i < n; ++i) {
    if (const EditableFeature* f = session.working.peek(i)) slotTypes[i] = f->geometryType;
  }
  return statusEditableFeatureIndices(session.geometryType, slotTypes);
}

int statusLayerFeatureCount(const MapLayer& layer, const EditSession* session) {
  if (editsLayer(session, layer)) return int(statusEditableFeatureIndices(*session).size());
  return layer.data ? layer.data->featureCount : 0;
}

std::optional<QString> statusCrsLabelOf(const LayerData& data) {
  if (!data.crsName.isEmpty()) return data.crsName;
  if (data.epsg >= 1) return QStringLiteral("EPSG:%1").arg(data.epsg);
  return std::nullopt;
}

StatusLayerMetricResult statusLayerMetricsForSelection(const QList<StatusLayerMetricInput>& inputs,
                                                       const QSet<QString>& selectedLayerIds) {
  StatusLayerMetricResult r;
  for (const auto& in : inputs) {
    if (!counted(in.layerId, selectedLayerIds)) continue;
    ++r.layerCount;
    r.totalFeatures += in.featureCount;
  }
  return r;
}

std::optional<QString> statusCrsLabelForSelection(const QList<StatusCrsLabelInput>& inputs,
                                                  const QSet<QString>& selectedLayerIds) {
  QStringList labels;
  for (const auto& in : inputs) {
    if (!counted(in.layerId, selectedLayerIds) || !in.crsLabel) continue;
    const QString label = in.crsLabel->trimmed();
    if (!label.isEmpty() && !labels.contains(label)) labels << label;
  }
  if (labels.isEmpty()) return std::nullopt;
  if (labels.size() == 1) return labels.first();
  return QStringLiteral("多坐标系");
}

StatusVectorAreaResult statusVectorAreaForSelection(const QList<StatusVectorAreaInput>& inputs,
                                                    const QSet<QString>& selectedLayerIds) {
  int selectedTotal = 0;
  double selectedArea = 0;
  double selectedPlanar = 0;
  bool selectedPlanarAvailable = true;
  bool selectedApprox = false;
  int layersCounted = 0;
  double layerArea = 0;
  double layerPlanar = 0;
  bool layerApprox = false;
  bool allProjected = true;
  for (const auto& in : inputs) {
    if (!counted(in.layerId, selectedLayerIds) || !in.isPolygon) continue;
    if (in.selectedCount >= 1 && in.selectedAreaM2) {
      selectedTotal += in.selectedCount;
      selectedArea += *in.selectedAreaM2;
      if (!in.selectedPlanarM2) {
        selectedPlanarAvailable = false;
      } else {
        selectedPlanar += *in.selectedPlanarM2;
        if (in.selectedPlanarIsApproximate) selectedApprox = true;
      }
      continue;
    }
    ++layersCounted;
    layerArea += in.areaM2;
    layerPlanar += in.planarM2;
    if (in.planarIsApproximate) layerApprox = true;
    if (!in.sourceProjected) allProjected = false;
  }
  StatusVectorAreaResult r;
  if (selectedTotal >= 1) {
    if (selectedArea > 0) r.vectorAreaM2 = selectedArea;
    if (selectedPlanarAvailable && selectedPlanar > 0) r.planarAreaM2 = selectedPlanar;
    r.planarApproximate = r.planarAreaM2 && selectedApprox;
    r.selectedFeatureCount = selectedTotal;
    return r;
  }
  if (layerArea > 0) r.vectorAreaM2 = layerArea;
  if (layersCounted > 0 && allProjected && layerPlanar > 0) r.planarAreaM2 = layerPlanar;
  r.planarApproximate = r.planarAreaM2 && layerApprox;
  return r;
}

std::optional<double> statusSelectedGeodesicAreaM2(int featureCount, int selectedCount,
                                                   std::optional<double> selectedLocalAreaM2,
                                                   double layerAreaM2) {
  if (selectedCount < 1) return std::nullopt;
  if (featureCount > 0 && selectedCount >= featureCount && layerAreaM2 > 0) return layerAreaM2;
  if (selectedLocalAreaM2 && positiveFinite(*selectedLocalAreaM2)) return selectedLocalAreaM2;
  return std::nullopt;
}

std::optional<double> statusSelectedPlanarAreaM2(int featureCount, int selectedCount,
                                                 std::optional<double> selectedAreaM2,
                                                 double layerAreaM2, double layerPlanarAreaM2) {
  if (!selectedAreaM2 || !(*selectedAreaM2 > 0) || !(layerPlanarAreaM2 > 0)) return std::nullopt;
  if (selectedCount > 0 && featureCount > 0 && selectedCount >= featureCount) {
    return layerPlanarAreaM2;
  }
  if (layerAreaM2 <= 0) return selectedAreaM2;
  const double scaled = *selectedAreaM2 * layerPlanarAreaM2 / layerAreaM2;
  return positiveFinite(scaled) ? std::optional<double>(scaled) : std::nullopt;
}

StatusVectorAreaInput statusVectorAreaInputForLayer(const EditSession* session,
                                                    const MapLayer& layer,
                                                    const QList<int>& selectedIndices,
                                                    const StatusEditWorkingTotals* totals) {
  if (editsLayer(session, layer)) {
    return statusVectorAreaInputForEditSession(layer, selectedIndices, *session, totals);
  }
  StatusVectorAreaInput in;
  in.layerId = layer.id;
  if (!layer.data) return in;
  const LayerData& d = *layer.data;
  QList<int> selected;
  for (int i : selectedIndices) {
    if (i >= 0 && i < d.featureCount) selected << i;
  }
  // The selected features' own areas, on the float64 coordinates through the engine: the same
  // figures the field calculator and the edit overlay show for them.
  std::optional<double> local;
  if (!selected.isEmpty() && d.isPolygon()) {
    local = layer.featuresAreaM2(selected, AreaBasis::ellipsoidal());
  }
  const double area = layer.polygonAreaM2();
  const double planar = layer.polygonPlanarAreaM2();
  const bool approx = _statusLayerPlanarAreaApproximate(layer);
  const int n = int(selected.size());

  in.isPolygon = d.isPolygon();
  in.areaM2 = area;
  in.planarM2 = planar;
  in.sourceProjected = d.sourceIsProjected;
  in.planarIsApproximate = approx;
  in.selectedCount = n;
  in.selectedAreaM2 = statusSelectedGeodesicAreaM2(d.featureCount, n, local, area);
  in.selectedPlanarM2 = _selectedFeaturePlanarAreaM2(layer, selected);
  bool exactPlanar = false;
  if (!in.selectedPlanarM2 && n > 0) {
    // A projected layer without stored per-feature planar areas (another measurement CRS was
    // chosen, say) measures the selection in that CRS rather than scaling another figure.
    const AreaBasis planarBasis = layerAreaBasis(d, true);
    if (planarBasis.isPlanar()) {
      const double planarSum = layer.featuresAreaM2(selected, planarBasis);
      if (positiveFinite(planarSum)) {
        in.selectedPlanarM2 = planarSum;
        exactPlanar = true;
      }
    }
  }
  if (!in.selectedPlanarM2) {
    in.selectedPlanarM2 = statusSelectedPlanarAreaM2(d.featureCount, n, local, area, planar);
  }
  in.selectedPlanarIsApproximate = n > 0 && approx && !exactPlanar;
  return in;
}

StatusVectorAreaInput statusVectorAreaInputForEditSession(const MapLayer& layer,
                                                          const QList<int>& selectedIndices,
                                                          const EditSession& session,
                                                          const StatusEditWorkingTotals* given) {
  StatusVectorAreaInput in;
  in.layerId = layer.id;
  if (!layer.data) return in;
  const LayerData& d = *layer.data;
  const QList<int> editable = statusEditableFeatureIndices(session);
  QList<int> selected;
  for (int i : selectedIndices) {
    if (editable.contains(i)) selected << i;
  }
  // The layer's figures follow the working list: a deleted feature's area is gone, a reshaped
  // one counts as it is now.
  const StatusEditWorkingTotals totals = given ? *given : statusEditWorkingTotals(layer, session);
  const double area = totals.areaM2;
  const double planar = totals.planarM2;
  const bool approx = _statusEditPlanarAreaApproximate(layer);
  // The selected working features measured as they are now, on both bases, through the same
  // function as everywhere else: a feature shows the figure it will have once applied.
  std::optional<double> local;
  if (!selected.isEmpty() && d.isPolygon())
    local = workingAreaM2(session, selected, AreaBasis::ellipsoidal());
  const int n = int(selected.size());
  const int editableCount = int(editable.size());

  in.isPolygon = d.isPolygon();
  in.areaM2 = area;
  in.planarM2 = planar;
  in.sourceProjected = d.sourceIsProjected;
  in.planarIsApproximate = approx;
  in.selectedCount = n;
  in.selectedAreaM2 = statusSelectedGeodesicAreaM2(editableCount, n, local, area);
  in.selectedPlanarIsApproximate = approx;
  const AreaBasis planarBasis = layerAreaBasis(d, true);
  if (n > 0 && planarBasis.isPlanar() && !(editableCount > 0 && n >= editableCount)) {
    const double planarSum = workingAreaM2(session, selected, planarBasis);
    if (positiveFinite(planarSum)) {
      in.selectedPlanarM2 = planarSum;
      in.selectedPlanarIsApproximate = false;
      return in;
    }
  }
  in.selectedPlanarM2 =
      statusSelectedPlanarAreaM2(editableCount, n, in.selectedAreaM2, area, planar);
  return in;
}

}  // namespace terrakit
