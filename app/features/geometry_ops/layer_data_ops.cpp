#include "features/geometry_ops/layer_data_ops.h"

#include <QSet>

#include "features/geometry_ops/geom_ops_frame.h"
#include "features/layers/layer_from_arrays.h"
#include "features/layers/layer_geojson.h"

namespace terrakit {

using namespace geom_ops;

namespace {

// One hole flag per ring as the GeoJSON writer reads them: the layer's own where it has one,
// else every ring of a feature after its first.
Uint32Array holeFlags(const LayerData& data) {
  if (data.ringHoles.size() == data.ringCounts.size()) return data.ringHoles;
  Uint32Array out(data.ringCounts.size(), 0);
  for (qsizetype f = 0; f + 1 < data.featureRingOffsets.size(); ++f) {
    const qsizetype first = data.featureRingOffsets[f];
    for (qsizetype r = first; r < qsizetype(data.featureRingOffsets[f + 1]); ++r)
      out[r] = r < data.ringHoles.size() ? data.ringHoles[r] : quint32(r > first);
  }
  return out;
}

// Field names and attributes of result features made from source features (`sources`, one per
// result feature), with `extra` set on each: what reading the GeoJSON of those features gives.
// Properties are written field names first, then the rest in key order, and an extra value
// takes its own place unless the key was there; the reader lists keys as they first appear.
struct ResultAttributes {
  QStringList fieldNames;
  QList<AttrMap> attrs;
};

ResultAttributes resultAttributes(const LayerData& data, const Int64Array& sources,
                                  const QString& extraKey, const QString& extraValue) {
  ResultAttributes out;
  out.attrs.reserve(sources.size());
  QSet<QString> seen;
  const auto see = [&](const QString& key) {
    if (seen.contains(key)) return;
    seen.insert(key);
    out.fieldNames << key;
  };
  qint64 lastSource = -1;
  for (const qint64 s : sources) {
    const AttrMap* a = s >= 0 && s < data.attrs.size() ? &data.attrs[s] : nullptr;
    if (s != lastSource) {  // the parts of one feature share its keys
      lastSource = s;
      if (a && !a->isEmpty()) {
        for (const QString& name : data.fieldNames)
          if (a->contains(name)) see(name);
        for (auto it = a->cbegin(); it != a->cend(); ++it) see(it.key());
      }
      see(extraKey);
    }
    AttrMap row = a ? *a : AttrMap();
    row.insert(extraKey, extraValue);
    out.attrs << std::move(row);
  }
  return out;
}

// The GeoJSON path of an operation: the layer's text through `op`, read back.
template <typename Op>
LayerData viaGeoJson(const LayerData& data, Op&& op) {
  return geoJsonToLayerDataAny(op(layerDataToGeoJson(data))).first;
}

void throwIfCancelled() {
  if (const TaskFeedbackPtr feedback = currentTaskFeedback()) feedback->throwIfCancelled();
}

}  // namespace

QFuture<LayerData> bufferLayerDataAsync(const LayerData& data, double distanceM, int capStyle,
                                        int joinStyle) {
  return runGeomOp([data, distanceM, capStyle, joinStyle]() -> LayerData {
    const auto text = [&](const QString& collection) {
      return _bufferGeoJson(collection, false, distanceM, capStyle, joinStyle);
    };
    MivoNative& engine = MivoNative::instance();
    if (!data.isPolygon() || !engine.usesArrayEntry("mivo_buffer_layer_f64"))
      return viaGeoJson(data, text);
    std::optional<CompactVector> buffered;
    {
      const Float64Array lngLat = data.lngLatXY();
      const Uint32Array holes = holeFlags(data);
      try {
        buffered = engine.bufferLayerArrays(
            {&lngLat, &data.ringCounts, &holes, &data.featureRingOffsets, 2}, capStyle, joinStyle,
            distanceM);
      } catch (const MivoError&) {
        // A failure of the engine's own: the GeoJSON path answers as it would have.
        throwIfCancelled();
        return viaGeoJson(data, text);
      }
    }
    throwIfCancelled();
    if (!buffered) return viaGeoJson(data, text);
    ResultAttributes a = resultAttributes(data, buffered->srcFid, QStringLiteral("buffer_m"),
                                          mivoValueText(Json(distanceM)));
    return layerDataFromLngLat(
        QStringLiteral("Polygon"), std::move(buffered->xy), std::move(buffered->ringCounts),
        std::move(buffered->featureRingOffsets), std::move(a.fieldNames), std::move(a.attrs));
  });
}

}  // namespace terrakit
