#include "features/layers/layer_from_arrays.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>

#include "core/async/parallel.h"
#include "core/async/task_feedback.h"
#include "core/mivo/mivo_progress.h"
#include "features/layers/layer_areas.h"

namespace terrakit {

LayerData layerDataFromLngLat(const QString& geometryType, Float64Array lngLat,
                              Uint32Array ringCounts, Uint32Array featureRingOffsets,
                              QStringList fieldNames, QList<AttrMap> attrs) {
  const bool polygon = geometryType == u"Polygon";
  const qsizetype n = featureRingOffsets.size() - 1;
  const qsizetype r = ringCounts.size();
  const qsizetype vertices = lngLat.size() / 2;
  // Made under a task outside a share of split work, the making is two of the task's steps,
  // the first begun before its arrays are made: the vertices counted as they are placed, then,
  // for a polygon layer, counted again as its areas are measured. Each step counts the layer's
  // vertices from 0 to all of them under its own name.
  const TaskFeedbackPtr feedback = currentTaskFeedback();
  const bool counts = feedback && !TaskShareScope::inside();
  if (counts)
    feedback->beginStep(qint64(vertices), QStringLiteral("生成结果图层"), QStringLiteral("个顶点"));
  Uint32Array ringHoles(r), ringVertexOffsets(r + 1);
  Float32Array boxes(4 * n, 0.0f);
  quint32 v = 0;
  for (qsizetype k = 0; k < n; ++k) {
    const qsizetype first = featureRingOffsets[k];
    for (qsizetype j = first; j < qsizetype(featureRingOffsets[k + 1]); ++j) {
      ringVertexOffsets[j] = v;
      ringHoles[j] = (j > first && polygon) ? 1u : 0u;
      v += ringCounts[j];
    }
  }
  ringVertexOffsets[r] = v;

  // The Mercator array is written whole by the ranges below, so it is not zero-filled first:
  // filling a large layer's array on this thread alone held the step at 0 for most of a second.
  // Where the rings do not account for every position, the unreached ones stay zero as before.
  Float32Array xy;
  if (vertices > 0 && qsizetype(v) == vertices) {
    auto block = QTypedArrayData<float>::allocate(2 * vertices);
    if (!block.first) throw std::bad_alloc();
    xy = Float32Array(QArrayDataPointer<float>(block, 2 * vertices));
  } else {
    xy.resize(2 * vertices);
  }

  // The ranges below count the step's vertices, not features of a step of their own.
  std::optional<TaskShareScope> counted;
  if (counts) counted.emplace();

  // The Mercator vertices and feature boxes over the work pool, feature ranges apart; the
  // bounds of each range are met afterwards (minima and maxima come out the same in any order).
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::mutex boundsMutex;
  std::array<double, 4> bounds{inf, inf, -inf, -inf};
  const double* src = lngLat.constData();
  float* out = xy.data();
  float* boxOut = boxes.data();
  const quint32* fro = featureRingOffsets.constData();
  const quint32* rvo = ringVertexOffsets.constData();
  parallelRanges(n, 4096, [&](qsizetype begin, qsizetype end) {
    std::array<double, 4> b{inf, inf, -inf, -inf};
    for (qsizetype k = begin; k < end; ++k) {
      const quint32 v0 = rvo[fro[k]], v1 = rvo[fro[k + 1]];
      if (v0 == v1) continue;
      constexpr float finf = std::numeric_limits<float>::infinity();
      float box[4] = {finf, finf, -finf, -finf};
      for (quint32 w = v0; w < v1; ++w) {
        const QPointF m = lngLatToMercator(src[2 * w], src[2 * w + 1]);
        const float fx = float(m.x());
        const float fy = float(m.y());
        out[2 * w] = fx;
        out[2 * w + 1] = fy;
        box[0] = std::min(box[0], fx);
        box[1] = std::min(box[1], fy);
        box[2] = std::max(box[2], fx);
        box[3] = std::max(box[3], fy);
        b = {std::min(b[0], m.x()), std::min(b[1], m.y()), std::max(b[2], m.x()),
             std::max(b[3], m.y())};
      }
      std::copy(box, box + 4, boxOut + 4 * k);
    }
    if (counts && end > begin) feedback->addProcessed(qint64(rvo[fro[end]] - rvo[fro[begin]]));
    const std::lock_guard lock(boundsMutex);
    bounds = {std::min(bounds[0], b[0]), std::min(bounds[1], b[1]), std::max(bounds[2], b[2]),
              std::max(bounds[3], b[3])};
  });
  if (v == 0) bounds = {0, 0, 0, 0};
  LayerDataOptions options;
  options.srcXY = lngLat;
  LayerData data(4326, int(n), geometryType, std::move(fieldNames), std::move(xy),
                 std::move(ringCounts), std::move(ringHoles), bounds, std::move(attrs),
                 std::move(featureRingOffsets), std::move(ringVertexOffsets), std::move(boxes),
                 std::move(options));
  // A polygon layer comes with its total area, as a loaded layer does: made on a worker, it is
  // measured there, rather than feature by feature on the UI thread once the status bar shows it.
  if (polygon && n > 0) {
    QList<int> all(n);
    std::iota(all.begin(), all.end(), 0);
    std::optional<MivoShareCount> areasCounted;
    if (counts) {
      feedback->addProcessed(std::max<qint64>(0, feedback->total() - feedback->processed()));
      feedback->beginStep(qint64(vertices), QStringLiteral("计算面积"), QStringLiteral("个顶点"));
      try {
        areasCounted.emplace(MivoNative::instance(), feedback.get(), qint64(vertices));
      } catch (const std::exception&) {  // no engine: the areas are measured without it
      }
    }
    applyExactFeatureAreaMetadata(data, layerFeatureAreasM2(data, all, AreaBasis::ellipsoidal()),
                                  {});
    if (areasCounted) areasCounted->finish();
  }
  if (counts)
    feedback->addProcessed(std::max<qint64>(0, feedback->total() - feedback->processed()));
  return data;
}

}  // namespace terrakit
