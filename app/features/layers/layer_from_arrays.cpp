#include "features/layers/layer_from_arrays.h"

#include <algorithm>
#include <array>

#include "core/async/task_feedback.h"

namespace terrakit {

LayerData layerDataFromLngLat(const QString& geometryType, Float64Array lngLat,
                              Uint32Array ringCounts, Uint32Array featureRingOffsets,
                              QStringList fieldNames, QList<AttrMap> attrs) {
  const bool polygon = geometryType == u"Polygon";
  const qsizetype n = featureRingOffsets.size() - 1;
  const qsizetype r = ringCounts.size();
  const qsizetype vertices = lngLat.size() / 2;
  Float32Array xy(2 * vertices);
  Uint32Array ringHoles(r), ringVertexOffsets(r + 1);
  Float32Array boxes(4 * n, 0.0f);
  std::array<double, 4> bounds{0, 0, 0, 0};
  bool anyVertex = false;
  const TaskFeedbackPtr feedback = currentTaskFeedback();
  quint32 v = 0;
  for (qsizetype k = 0; k < n; ++k) {
    if (feedback && (k & 0x3FF) == 0) feedback->throwIfCancelled();
    float box[4] = {0, 0, 0, 0};
    bool featureHasVertex = false;
    const qsizetype first = featureRingOffsets[k];
    for (qsizetype j = first; j < qsizetype(featureRingOffsets[k + 1]); ++j) {
      ringVertexOffsets[j] = v;
      ringHoles[j] = (j > first && polygon) ? 1u : 0u;
      for (quint32 end = v + ringCounts[j]; v < end; ++v) {
        const QPointF m = lngLatToMercator(lngLat[2 * v], lngLat[2 * v + 1]);
        const float fx = float(m.x());
        const float fy = float(m.y());
        xy[2 * v] = fx;
        xy[2 * v + 1] = fy;
        if (!featureHasVertex) {
          box[0] = box[2] = fx;
          box[1] = box[3] = fy;
          featureHasVertex = true;
        } else {
          box[0] = std::min(box[0], fx);
          box[1] = std::min(box[1], fy);
          box[2] = std::max(box[2], fx);
          box[3] = std::max(box[3], fy);
        }
        if (!anyVertex) {
          bounds = {m.x(), m.y(), m.x(), m.y()};
          anyVertex = true;
        } else {
          bounds = {std::min(bounds[0], m.x()), std::min(bounds[1], m.y()),
                    std::max(bounds[2], m.x()), std::max(bounds[3], m.y())};
        }
      }
    }
    if (featureHasVertex) std::copy(box, box + 4, boxes.begin() + 4 * k);
  }
  ringVertexOffsets[r] = v;
  LayerDataOptions options;
  options.srcXY = lngLat;
  return LayerData(4326, int(n), geometryType, std::move(fieldNames), std::move(xy),
                   std::move(ringCounts), std::move(ringHoles), bounds, std::move(attrs),
                   std::move(featureRingOffsets), std::move(ringVertexOffsets), std::move(boxes),
                   std::move(options));
}

}  // namespace terrakit
