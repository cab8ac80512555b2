// Attribute writes for the assistant: one value into a scope, and running numbers in reading
// order. Both end in the bridge's in-place field write.
#include "features/layers/layer_data.h"
#include "features/layers/layer_loading.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/map_ops/industry_ops_part.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace terrakit {

namespace {

using JsonAnswer = std::optional<Json>;

// Writes text into one field of a vector layer's features. Both methods build a map from feature
// index to value and pass it to the bridge, whose optional count of written features becomes the
// JSON answer. Input that can't be used gives a ready future without a value.
QFuture<JsonAnswer> noAnswer() { return QtFuture::makeReadyFuture(JsonAnswer()); }

}  // namespace

QFuture<JsonAnswer> IndustryOpsPart::batchAssignField(const QString& layerId, const QString& field,
                                                      const QString& value, const QString& scope) {
  AgentBridgePart& bridge = _map.agentBridge();
  const std::shared_ptr<MapLayer> layer = bridge._vectorById(layerId);
  if (!layer || !layer->data || field.isEmpty()) return noAnswer();
  const QList<int> indices = bridge._selectScope(*layer, scope);
  if (indices.isEmpty()) return noAnswer();
  QHash<int, QString> values;
  for (int i : indices) values.insert(i, value);
  // The continuation runs after this method has returned, so it holds copies of scope and field,
  // not the references.
  return bridge.setFeatureFieldValues(layerId, field, values)
      .then([scope, field](std::optional<int> written) -> JsonAnswer {
        if (!written) return std::nullopt;
        return Json{{"updated", *written}, {"scope", toStd(scope)}, {"field", toStd(field)}};
      });
}

// Numbers all polygons of the layer, with no regard to a scope or filter.
QFuture<JsonAnswer> IndustryOpsPart::renumberFeatures(const QString& layerId, const QString& field,
                                                      int startFrom, double rowToleranceM) {
  AgentBridgePart& bridge = _map.agentBridge();
  const std::shared_ptr<MapLayer> layer = bridge._vectorById(layerId);
  if (!layer || !layer->data || !layer->data->isPolygon()) return noAnswer();
  const LayerData& data = *layer->data;
  // Starting at 10 with 5 features, end_at is 14. The 64-bit sum keeps a start near the int limit
  // from overflowing.
  const auto answer = [layerId, field, startFrom](int written, int count) {
    return Json{{"layer_id", toStd(layerId)},
                {"field", toStd(field)},
                {"written", written},
                {"start_from", startFrom},
                {"end_at", qint64(startFrom) + count - 1}};
  };
  const int n = data.featureCount;
  // An empty layer is a success: start 1 gives written 0 and end_at 0.
  if (n == 0) return QtFuture::makeReadyFuture(JsonAnswer(answer(0, 0)));
  // Four box values per feature are read below, up to index 4n - 1.
  if (data.featureBboxes.size() < 4 * qsizetype(n)) return noAnswer();

  double lowY = std::numeric_limits<double>::infinity();
  double highY = -lowY;
  for (int i = 0; i < n; ++i) {
    // A NaN centre loses both comparisons, so it leaves the range unchanged.
    const double cy = (double(data.featureBboxes[4 * i + 1]) + data.featureBboxes[4 * i + 3]) / 2;
    lowY = std::min(lowY, cy);
    highY = std::max(highY, cy);
  }
  double tolerance = 0;
  if (rowToleranceM > 0 && std::isfinite(lowY) && std::isfinite(highY)) {
    // Mercator y back to latitude: y = 0 gives cos 1, while at 60 degrees cos is 0.5 and the
    // tolerance doubles. The 1e-9 floor avoids dividing by almost zero near the poles.
    const double lat = std::atan(std::sinh((lowY + highY) / 2));
    tolerance = rowToleranceM / (std::max(std::abs(std::cos(lat)), 1e-9) * 6378137.0);
  } else {
    // One hundredth of the height: a span of 0.5 gives 0.005. A zero or unusable span falls back
    // to a tiny positive value.
    const double span = highY - lowY;
    tolerance = span > 0 ? span * 0.01 : 1e-12;
  }
  const QList<int> order =
      spatialOrderByBounds(data.featureBboxes.mid(0, 4 * qsizetype(n)), tolerance);
  QHash<int, QString> values;
  // Order {2, 0, 1} from 10 gives feature 2 "10", feature 0 "11" and feature 1 "12".
  for (qsizetype j = 0; j < order.size(); ++j)
    values.insert(order[j], QString::number(qint64(startFrom) + j));
  return bridge.setFeatureFieldValues(layerId, field, values)
      .then([answer, n](std::optional<int> written) -> JsonAnswer {
        if (!written) return std::nullopt;
        return answer(*written, n);
      });
}

}  // namespace terrakit
