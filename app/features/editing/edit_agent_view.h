#pragma once
// What the assistant sees of a layer while it is open in an edit session: the session's current
// features (not the layer's stale packed data) as indices, attributes, GeoJSON and simple
// measurements. These only read the session; reading an index may unpack that feature.
//
// A feature of another kind left in the working list (a line in a polygon layer, say) is not an
// editable feature: it is invisible here, as it is dropped when the edits are applied.
#include <QList>
#include <QString>

#include <optional>

#include "core/json.h"
#include "core/typed_arrays.h"
#include "features/layers/layer_areas.h"

namespace terrakit {

struct EditSession;
struct EditableFeature;

// Working indices the assistant may act on, ascending:
// - "selected": the selected features that are editable;
// - "filtered" with a mask (one flag per packed source feature): the editable features without
//   a source index (new and changed ones always count) and those whose source index is inside
//   the mask and marked true;
// - any other scope, or "filtered" without a mask: every editable feature.
QList<int> agentEditableFeatureIndices(EditSession& session,
                                       const QString& scope = QStringLiteral("all"),
                                       const std::optional<QList<bool>>& filterMask = {});

// The given indices that are editable features, in the given order.
QList<int> _validAgentEditableIndices(EditSession& session, const QList<int>& indices);

// A copy of the attribute map of every editable feature, in working order.
QList<AttrMap> editableAttributesForAgent(EditSession& session);

// {"type":"FeatureCollection","features":[...]} with one feature per valid index, in order.
QString editableFeaturesToAgentGeoJson(EditSession& session, const QList<int>& indices);

// The feature's geometry in longitude/latitude degrees: Point or MultiPoint, LineString or
// MultiLineString, Polygon or MultiPolygon (rings grouped by their hole flags and closed).
Json editableFeatureGeometryForAgent(const EditableFeature& feature);

// {"count", "area_m2", "area_ha", "area_mu", "length_m", "is_polygon"} over the valid indices.
// Areas are those of a polygon layer on `basis` (0 for other layers); the length sums the
// segment lengths on the sphere of radius 6 378 137 m: lines along their parts, polygons round
// every ring (their perimeters), points none.
Json measureEditableFeaturesForAgent(EditSession& session, const QList<int>& indices,
                                     AreaBasis basis = AreaBasis::ellipsoidal());

}  // namespace terrakit
