#include "features/geometry_ops/layer_data_ops.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <optional>

#include "core/mivo/mivo_progress.h"
#include "features/geometry_ops/geom_ops_frame.h"
#include "features/layers/geojson_writer.h"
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
// result feature), with `extra` set on each (none when its key is empty): what reading the
// GeoJSON of those features gives.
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
      if (!extraKey.isEmpty()) see(extraKey);
    }
    AttrMap row = a ? *a : AttrMap();
    if (!extraKey.isEmpty()) row.insert(extraKey, extraValue);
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

// The listed features copied into arrays of their own, ring by ring from where the layer keeps
// each ring, and the position in the list of each feature copied (indices out of range are
// left out).
struct ListedFeatures {
  Float64Array lngLat;
  Uint32Array ringCounts, ringHoles, featureRingOffsets{0};
  QList<qsizetype> listed;
};

ListedFeatures listedFeatures(const LayerData& data, const Float64Array& all,
                              const QList<int>& indices) {
  ListedFeatures out;
  const Uint32Array holes = holeFlags(data);
  // Every feature in order, of a layer whose rings follow each other: the layer's own arrays,
  // shared, are the listed features (a vertex-by-vertex copy of a large layer costs more than
  // measuring it).
  if (holes.size() == data.ringCounts.size() && listsEveryFeatureInOrder(data, indices) &&
      ringsFollowEachOther(data, all)) {
    out.lngLat = all;
    out.ringCounts = data.ringCounts;
    out.ringHoles = holes;
    out.featureRingOffsets = data.featureRingOffsets;
    out.listed.resize(indices.size());
    std::iota(out.listed.begin(), out.listed.end(), qsizetype(0));
    return out;
  }
  for (qsizetype k = 0; k < indices.size(); ++k) {
    const int i = indices[k];
    if (i < 0 || i >= data.featureCount || i + 1 >= data.featureRingOffsets.size()) continue;
    const quint32 r0 = data.featureRingOffsets[i];
    const quint32 r1 = data.featureRingOffsets[i + 1];
    for (quint32 r = r0; r < r1 && r < quint32(data.ringCounts.size()); ++r) {
      const quint32 v0 = r < quint32(data.ringVertexOffsets.size()) ? data.ringVertexOffsets[r] : 0;
      const quint32 n = data.ringCounts[r];
      quint32 kept = 0;
      for (quint32 v = v0; v < v0 + n && 2 * v + 1 < quint32(all.size()); ++v, ++kept)
        out.lngLat << all[2 * v] << all[2 * v + 1];
      out.ringCounts << kept;
      out.ringHoles << (r < quint32(holes.size()) ? holes[r] : 0u);
    }
    out.featureRingOffsets << quint32(out.ringCounts.size());
    out.listed << k;
  }
  return out;
}

GeoJsonGeometryKind writeKind(const LayerData& data) {
  if (data.isLine()) return GeoJsonGeometryKind::line;
  if (data.isPoint()) return GeoJsonGeometryKind::point;
  return GeoJsonGeometryKind::polygon;
}

// Feature j of the listed ones alone as a collection, as the map writes one feature.
QString oneFeatureText(const ListedFeatures& f, qsizetype j, GeoJsonGeometryKind kind) {
  const quint32 r0 = f.featureRingOffsets[j], r1 = f.featureRingOffsets[j + 1];
  quint64 v0 = 0;
  for (quint32 r = 0; r < r0; ++r) v0 += f.ringCounts[r];
  const Uint32Array counts = f.ringCounts.mid(r0, r1 - r0);
  const Uint32Array holes = f.ringHoles.mid(r0, r1 - r0);
  const Uint32Array offsets{0, quint32(counts.size())};
  FlatFeatureSource s;
  s.lngLat = f.lngLat.constData() + 2 * v0;
  s.lngLatSize = f.lngLat.size() - qsizetype(2 * v0);
  s.ringCounts = &counts;
  s.ringHoles = &holes;
  s.featureRingOffsets = &offsets;
  s.featureCount = 1;
  s.kind = kind;
  return writeFeatureCollection(s);
}

// "length_m" of the measure of one feature's collection; 0 when the measure fails.
double measuredLength(const QString& collection) {
  try {
    const Json r = Json::parse(_measureGeoJson(collection).toStdString());
    const auto it = r.find("length_m");
    return it == r.end() || !it->is_number() ? 0.0 : it->get<double>();
  } catch (const TaskCancelled&) {
    throw;
  } catch (...) {
    return 0.0;
  }
}

// The property keys of an attribute record in the order the GeoJSON writer puts them: field
// names first, then the rest in key order.
QStringList writtenKeys(const AttrMap* attrs, const QStringList& fieldNames) {
  QStringList keys;
  if (!attrs || attrs->isEmpty()) return keys;
  QSet<QString> written;
  for (const QString& name : fieldNames) {
    if (written.contains(name) || !attrs->contains(name)) continue;
    keys << name;
    written.insert(name);
  }
  for (auto it = attrs->cbegin(); it != attrs->cend(); ++it)
    if (!written.contains(it.key())) keys << it.key();
  return keys;
}

const AttrMap* recordOf(const LayerData& data, qsizetype i) {
  return i >= 0 && i < data.attrs.size() ? &data.attrs[i] : nullptr;
}

// The "matched" count at the end of the GeoJSON join's text.
int matchedCountOf(const QString& text) {
  const qsizetype at = text.lastIndexOf(QLatin1String("\"matched\":"));
  if (at < 0) return 0;
  qsizetype end = at + 10;
  while (end < text.size() && text[end].isDigit()) ++end;
  return text.mid(at + 10, end - at - 10).toInt();
}

}  // namespace

LayerData layerDataOfFeatures(const LayerData& data, const QList<int>& indices) {
  // As long as the float32 vertices, so the copies below stay parallel.
  const Float64Array all = data.lngLatXY();
  Float64Array lngLat;
  Float32Array xy;
  Uint32Array ringCounts, ringHoles, featureRingOffsets{0}, ringVertexOffsets{0};
  QList<AttrMap> attrs;
  attrs.reserve(indices.size());
  const TaskFeedbackPtr feedback = currentTaskFeedback();
  int count = 0;
  if (listsEveryFeatureInOrder(data, indices) && ringsFollowEachOther(data, all) &&
      (data.ringHoles.isEmpty() || data.ringHoles.size() == data.ringCounts.size())) {
    // The whole layer shares its arrays rather than copying them: a layer of millions of
    // vertices would otherwise be held twice for as long as the operation runs.
    for (const int i : indices) {
      if (feedback && (count & 0x3FF) == 0) feedback->throwIfCancelled();
      const AttrMap* a = data.attrsAt(i);
      attrs << (a ? *a : AttrMap());
      ++count;
    }
    LayerDataOptions options;
    options.srcXY = all;
    return LayerData(data.epsg, count, data.geometryType, data.fieldNames, data.xy, data.ringCounts,
                     data.ringHoles, data.bounds, std::move(attrs), data.featureRingOffsets,
                     data.ringVertexOffsets, {}, std::move(options));
  }
  for (const int i : indices) {
    if (feedback && (count & 0x3FF) == 0) feedback->throwIfCancelled();
    if (i < 0 || i >= data.featureCount || i + 1 >= data.featureRingOffsets.size()) continue;
    const quint32 r0 = data.featureRingOffsets[i];
    const quint32 r1 = data.featureRingOffsets[i + 1];
    for (quint32 r = r0; r < r1 && r < quint32(data.ringCounts.size()); ++r) {
      const qsizetype v0 =
          r < quint32(data.ringVertexOffsets.size()) ? qsizetype(data.ringVertexOffsets[r]) : 0;
      const qsizetype n =
          std::clamp<qsizetype>(all.size() / 2 - v0, 0, qsizetype(data.ringCounts[r]));
      if (n > 0) {
        lngLat.append(all.sliced(2 * v0, 2 * n));
        xy.append(data.xy.sliced(2 * v0, 2 * n));
      }
      ringCounts << quint32(n);
      ringVertexOffsets << ringVertexOffsets.last() + quint32(n);
      if (r < quint32(data.ringHoles.size())) ringHoles << data.ringHoles[r];
    }
    featureRingOffsets << quint32(ringCounts.size());
    const AttrMap* a = data.attrsAt(i);
    attrs << (a ? *a : AttrMap());
    ++count;
  }
  LayerDataOptions options;
  options.srcXY = std::move(lngLat);
  return LayerData(data.epsg, count, data.geometryType, data.fieldNames, std::move(xy),
                   std::move(ringCounts), std::move(ringHoles), data.bounds, std::move(attrs),
                   std::move(featureRingOffsets), std::move(ringVertexOffsets), {},
                   std::move(options));
}

QFuture<Float64Array> layerFeatureLengthsAsync(const LayerData& data, const QList<int>& indices) {
  return runGeomOp([data, indices]() -> Float64Array {
    const ListedFeatures f = listedFeatures(data, data.lngLatXY(), indices);
    const GeoJsonGeometryKind kind = writeKind(data);
    const qsizetype n = f.listed.size();
    Float64Array lengths;
    MivoNative& engine = MivoNative::instance();
    if (engine.usesArrayEntry("mivo_feature_lengths_f64")) {
      const int code = kind == GeoJsonGeometryKind::point  ? 0
                       : kind == GeoJsonGeometryKind::line ? 1
                                                           : 2;
      try {
        lengths = engine.featureLengthsArrays(
            {&f.lngLat, &f.ringCounts, &f.ringHoles, &f.featureRingOffsets, code});
      } catch (const MivoError&) {
        throwIfCancelled();
        lengths.clear();
      }
    }
    if (lengths.size() != n) lengths = Float64Array(n, std::nan(""));
    // What the engine left: measured one by one as before.
    double* cells = lengths.data();
    forEachIndexChunked(n, [&](qsizetype j, MivoNative&) {
      if (std::isnan(cells[j])) cells[j] = measuredLength(oneFeatureText(f, j, kind));
    });
    Float64Array out(indices.size(), 0.0);
    for (qsizetype j = 0; j < n; ++j) out[f.listed[j]] = lengths[j];
    return out;
  });
}

QFuture<LayerData> bufferLayerDataAsync(const LayerData& data, double distanceM, int capStyle,
                                        int joinStyle) {
  return runGeomOp([data, distanceM, capStyle, joinStyle]() -> LayerData {
    const auto text = [&](const QString& collection) {
      return _bufferGeoJson(collection, false, distanceM, capStyle, joinStyle);
    };
    MivoNative& engine = MivoNative::instance();
    // The engine's share of the work shows as the features it has buffered.
    const MivoProgressScope progress(engine, currentTaskFeedback().get(), data.featureCount,
                                     QStringLiteral("几何计算"), QStringLiteral("个要素"));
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

namespace {

// Clip (or erase) of the targets by the mask's polygons, each result with its target's record.
LayerData maskLayerData(const LayerData& targets, const LayerData& mask, bool erase) {
  const auto viaGeoJson = [&] {
    const QString t = layerDataToGeoJson(targets), m = layerDataToGeoJson(mask);
    MivoNative& engine = MivoNative::instance();
    return geoJsonToLayerDataAny(
               explainingBadPositions({&t, &m},
                                      [&] {
                                        return erase ? engine.eraseByPolygonGeoJson(t, m)
                                                     : engine.clipByPolygonGeoJson(t, m);
                                      }))
        .first;
  };
  MivoNative& engine = MivoNative::instance();
  const char* entry = erase ? "mivo_erase_by_polygon_f64" : "mivo_clip_by_polygon_f64";
  if (!targets.isPolygon() || !mask.isPolygon() || !engine.usesArrayEntry(entry))
    return viaGeoJson();
  std::optional<CompactVector> result;
  {
    const Float64Array tXy = targets.lngLatXY(), mXy = mask.lngLatXY();
    const Uint32Array tHoles = holeFlags(targets), mHoles = holeFlags(mask);
    // The engine's share of the work shows as the targets' vertices processed.
    const MivoProgressScope progress(engine, currentTaskFeedback().get(), tXy.size() / 2,
                                     QStringLiteral("几何计算"), QStringLiteral("个顶点"));
    try {
      result = engine.maskLayerArrays(
          {&tXy, &targets.ringCounts, &tHoles, &targets.featureRingOffsets, 2},
          {&mXy, &mask.ringCounts, &mHoles, &mask.featureRingOffsets, 2}, erase);
    } catch (const MivoError&) {
      throwIfCancelled();
      return viaGeoJson();
    }
  }
  throwIfCancelled();
  if (!result) return viaGeoJson();
  // Nothing left: the layer the empty collection reads as.
  if (result->featureCount == 0)
    return geoJsonToLayerDataAny(QStringLiteral(R"({"type":"FeatureCollection","features":[]})"))
        .first;
  ResultAttributes a = resultAttributes(targets, result->srcFid, QString(), QString());
  return layerDataFromLngLat(QStringLiteral("Polygon"), std::move(result->xy),
                             std::move(result->ringCounts), std::move(result->featureRingOffsets),
                             std::move(a.fieldNames), std::move(a.attrs));
}

}  // namespace

QFuture<ValidatedLayer> makeValidLayerDataAsync(const LayerData& data) {
  return runGeomOp([data]() -> ValidatedLayer {
    const auto viaGeoJson = [&] {
      MakeValidResult r = _makeValidGeoJson(layerDataToGeoJson(data));
      return ValidatedLayer{geoJsonToLayerDataAny(r.geoJson).first,
                            r.inputCount,
                            r.outputCount,
                            r.invalidCount,
                            r.repairedCount,
                            r.failedCount};
    };
    MivoNative& engine = MivoNative::instance();
    if (!data.isPolygon() || data.featureCount <= 0 ||
        !engine.usesArrayEntry("mivo_make_valid_f64"))
      return viaGeoJson();
    std::optional<CompactVector> result;
    std::vector<quint8> outcome;
    {
      const Float64Array lngLat = data.lngLatXY();
      const Uint32Array holes = holeFlags(data);
      // The engine's share of the work shows as the layer's vertices processed.
      const MivoProgressScope progress(engine, currentTaskFeedback().get(), lngLat.size() / 2,
                                       QStringLiteral("几何计算"), QStringLiteral("个顶点"));
      try {
        result = engine.makeValidLayerArrays(
            {&lngLat, &data.ringCounts, &holes, &data.featureRingOffsets, 2}, outcome);
      } catch (const MivoError&) {
        throwIfCancelled();
        return viaGeoJson();
      }
    }
    throwIfCancelled();
    if (!result) return viaGeoJson();
    ValidatedLayer out;
    out.inputCount = out.outputCount = int(outcome.size());
    for (const quint8 o : outcome) {
      out.invalidCount +=
          o == MivoNative::validRepaired || o == MivoNative::validUnrepaired ? 1 : 0;
      out.repairedCount += o == MivoNative::validRepaired ? 1 : 0;
      out.failedCount += o == MivoNative::validUnrepaired || o == MivoNative::validFailed ? 1 : 0;
    }
    ResultAttributes a = resultAttributes(data, result->srcFid, QString(), QString());
    out.data = layerDataFromLngLat(
        QStringLiteral("Polygon"), std::move(result->xy), std::move(result->ringCounts),
        std::move(result->featureRingOffsets), std::move(a.fieldNames), std::move(a.attrs));
    return out;
  });
}

QFuture<LayerData> clipLayerDataAsync(const LayerData& targets, const LayerData& mask) {
  return runGeomOp([targets, mask] { return maskLayerData(targets, mask, false); });
}

QFuture<LayerData> eraseLayerDataAsync(const LayerData& targets, const LayerData& mask) {
  return runGeomOp([targets, mask] { return maskLayerData(targets, mask, true); });
}

namespace {

// The features of a polygon layer as its GeoJSON text reads back: one feature per part (a
// shell and the holes after it), rings closed, features without rings left out; `source` the
// feature each came from.
struct PartLayer {
  Float64Array lngLat;
  Uint32Array ringCounts, featureRingOffsets{0};
  QList<qsizetype> source;
};

PartLayer partsOf(const LayerData& data, const Float64Array& all, const Uint32Array& holes) {
  PartLayer out;
  out.lngLat.reserve(all.size() + 2 * data.ringCounts.size());
  std::vector<quint64> start(size_t(data.ringCounts.size()) + 1, 0);
  for (qsizetype r = 0; r < data.ringCounts.size(); ++r)
    start[size_t(r) + 1] = start[size_t(r)] + data.ringCounts[r];
  for (qsizetype f = 0; f + 1 < data.featureRingOffsets.size(); ++f) {
    const quint32 first = data.featureRingOffsets[f], end = data.featureRingOffsets[f + 1];
    for (quint32 r = first; r < end; ++r) {
      if (r > first && holes[r] == 0) {  // a shell after the first ring starts a part
        out.featureRingOffsets << quint32(out.ringCounts.size());
        out.source << f;
      }
      const quint64 b = start[r], e = start[r + 1];
      for (quint64 v = b; v < e; ++v) out.lngLat << all[2 * v] << all[2 * v + 1];
      quint32 n = quint32(e - b);
      if (n >= 3 && (all[2 * b] != all[2 * (e - 1)] || all[2 * b + 1] != all[2 * (e - 1) + 1])) {
        out.lngLat << all[2 * b] << all[2 * b + 1];
        ++n;
      }
      out.ringCounts << n;
    }
    if (end > first) {
      out.featureRingOffsets << quint32(out.ringCounts.size());
      out.source << f;
    }
  }
  return out;
}

// Sets `key` in a record laid out as `keys`: in place when it is there, else last.
void setKey(AttrMap& row, QStringList& keys, const QString& key, const QString& value) {
  if (!row.contains(key)) keys << key;
  row.insert(key, value);
}

}  // namespace

QFuture<SimplifiedLayer> simplifyLayerDataAsync(const LayerData& data, double toleranceM) {
  return runGeomOp([data, toleranceM]() -> SimplifiedLayer {
    const auto viaGeoJson = [&] {
      VertexOptimizationResult r = _optimizeVerticesGeoJson(layerDataToGeoJson(data), toleranceM);
      return SimplifiedLayer{geoJsonToLayerDataAny(r.geoJson).first, r.inputVertices,
                             r.outputVertices, r.changedFeatures, int(data.featureCount)};
    };
    MivoNative& engine = MivoNative::instance();
    if (!data.isPolygon() || data.featureCount <= 0 ||
        !engine.usesArrayEntry("mivo_make_valid_f64"))
      return viaGeoJson();
    const double tol = std::max(0.0, toleranceM);
    const Float64Array all = data.lngLatXY();
    const Uint32Array holes = holeFlags(data);
    // The rings as the text reads back: closed, one feature per part.
    PartLayer partsHeld = partsOf(data, all, holes);
    const PartLayer& parts = partsHeld;
    if (parts.source.isEmpty()) return viaGeoJson();
    for (const quint32 n : parts.ringCounts)
      if (n < 4) return viaGeoJson();  // rings the engine reads its general way
    for (const double v : parts.lngLat)
      if (!std::isfinite(v)) return viaGeoJson();
    std::vector<quint64> ringStart(size_t(parts.ringCounts.size()) + 1, 0);
    for (qsizetype r = 0; r < parts.ringCounts.size(); ++r)
      ringStart[size_t(r) + 1] = ringStart[size_t(r)] + parts.ringCounts[r];
    // Each source feature's parts, which follow one another.
    struct Feature {
      qsizetype firstPart = 0, endPart = 0;
      std::vector<double> xy;  // its cleaned rings
      std::vector<quint32> ringCounts;
      int before = 0, after = 0;
    };
    std::vector<Feature> features;
    for (qsizetype p = 0; p < parts.source.size(); ++p) {
      if (p == 0 || parts.source[p] != parts.source[p - 1]) features.push_back({p, p, {}, {}});
      features.back().endPart = p + 1;
    }
    const quint32* partRings = parts.featureRingOffsets.constData();
    // The sequential gathering below counts the features it has gathered as a step of its own.
    const TaskFeedbackPtr feedback = TaskShareScope::inside() ? nullptr : currentTaskFeedback();
    const auto gathering = [&feedback](qsizetype total) {
      if (feedback)
        feedback->beginStep(total, QStringLiteral("几何计算"), QStringLiteral("个要素"));
    };
    const auto gathered = [&feedback](qsizetype k) {
      if (feedback && (k & 4095) == 4095) feedback->addProcessed(4096);
    };
    const auto allGathered = [&feedback](qsizetype total) {
      if (feedback) feedback->addProcessed(total & 4095);
    };
    parallelRanges(qsizetype(features.size()), 64, [&](qsizetype begin, qsizetype end) {
      for (qsizetype i = begin; i < end; ++i) {
        Feature& f = features[size_t(i)];
        const quint32 r0 = partRings[f.firstPart], r1 = partRings[f.endPart];
        // Metres around the feature itself, as the GeoJSON clean-up measures it.
        double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
        for (quint64 v = ringStart[r0]; v < ringStart[r1]; ++v) {
          minX = std::min(minX, parts.lngLat[2 * v]);
          minY = std::min(minY, parts.lngLat[2 * v + 1]);
          maxX = std::max(maxX, parts.lngLat[2 * v]);
          maxY = std::max(maxY, parts.lngLat[2 * v + 1]);
        }
        const LocalMetricFrame frame(LngLat{(minX + maxX) / 2, (minY + maxY) / 2});
        std::vector<std::pair<double, double>> metres;
        for (quint32 r = r0; r < r1; ++r) {
          const double* ring = parts.lngLat.constData() + 2 * ringStart[r];
          size_t n = parts.ringCounts[r];
          f.before += int(n);
          // The closing position (always there: the rings are closed) is left out.
          if (ring[0] == ring[2 * (n - 1)] && ring[1] == ring[2 * (n - 1) + 1]) --n;
          metres.clear();
          for (size_t k = 0; k < n; ++k)
            metres.push_back(frame.toMeters(ring[2 * k], ring[2 * k + 1]));
          const std::optional<std::vector<size_t>> kept = _keptPathPositions(metres, true, tol);
          const size_t at = f.xy.size();
          if (!kept) {
            f.xy.insert(f.xy.end(), ring, ring + 2 * parts.ringCounts[r]);
          } else {
            for (const size_t k : *kept) f.xy.insert(f.xy.end(), ring + 2 * k, ring + 2 * k + 2);
            f.xy.insert(f.xy.end(), ring + 2 * kept->front(), ring + 2 * kept->front() + 2);
          }
          f.ringCounts.push_back(quint32((f.xy.size() - at) / 2));
          f.after += int(f.ringCounts.back());
        }
      }
    });
    throwIfCancelled();

    // A polygon whose clean-up made it invalid keeps its vertices when it was valid before: the
    // engine checks the changed ones, cleaned and as they were.
    QList<qsizetype> changed;
    for (qsizetype i = 0; i < qsizetype(features.size()); ++i)
      if (features[size_t(i)].after < features[size_t(i)].before) changed << i;
    const auto validity = [&](const QList<qsizetype>& which,
                              bool cleaned) -> std::optional<std::vector<quint8>> {
      Float64Array xy;
      Uint32Array counts, ringHoles, offsets{0};
      gathering(which.size());
      for (qsizetype k = 0; k < which.size(); gathered(k++)) {
        const Feature& f = features[size_t(which[k])];
        const quint32 r0 = partRings[f.firstPart], r1 = partRings[f.endPart];
        if (cleaned) {
          xy.append(Float64Array(f.xy.begin(), f.xy.end()));
          for (const quint32 n : f.ringCounts) counts << n;
        } else {
          xy.append(parts.lngLat.sliced(qsizetype(2 * ringStart[r0]),
                                        qsizetype(2 * (ringStart[r1] - ringStart[r0]))));
          counts.append(parts.ringCounts.sliced(r0, r1 - r0));
        }
        for (qsizetype p = f.firstPart; p < f.endPart; ++p)
          for (quint32 r = partRings[p]; r < partRings[p + 1]; ++r)
            ringHoles << quint32(r > partRings[p]);
        offsets << quint32(counts.size());
      }
      allGathered(which.size());
      std::vector<quint8> outcome;
      // A check of many changed polygons is a step of its own, counted as the engine reports.
      const MivoProgressScope progress(engine, currentTaskFeedback().get(), xy.size() / 2,
                                       QStringLiteral("几何计算"), QStringLiteral("个顶点"));
      try {
        if (!engine.makeValidLayerArrays({&xy, &counts, &ringHoles, &offsets, 2}, outcome))
          return std::nullopt;
      } catch (const MivoError&) {
        throwIfCancelled();
        return std::nullopt;
      }
      return outcome;
    };
    if (!changed.isEmpty()) {
      const std::optional<std::vector<quint8>> now = validity(changed, true);
      if (!now) return viaGeoJson();
      QList<qsizetype> broken;
      for (qsizetype k = 0; k < changed.size(); ++k)
        if ((*now)[size_t(k)] != MivoNative::validKept) broken << changed[k];
      if (!broken.isEmpty()) {
        const std::optional<std::vector<quint8>> was = validity(broken, false);
        if (!was) return viaGeoJson();
        for (qsizetype k = 0; k < broken.size(); ++k) {
          if ((*was)[size_t(k)] != MivoNative::validKept) continue;
          Feature& f = features[size_t(broken[k])];
          const quint32 r0 = partRings[f.firstPart], r1 = partRings[f.endPart];
          f.xy.assign(parts.lngLat.constData() + 2 * ringStart[r0],
                      parts.lngLat.constData() + 2 * ringStart[r1]);
          f.ringCounts.assign(parts.ringCounts.constData() + r0, parts.ringCounts.constData() + r1);
          f.after = f.before;
        }
      }
    }
    throwIfCancelled();

    SimplifiedLayer out;
    out.outputCount = data.featureCount;
    // The cleaned rings go into the result's arrays, sized once, each feature's let go of as it
    // is taken, and the parts' copy of the layer before: the layer is not held three times over.
    partsHeld.lngLat = Float64Array();
    qsizetype total = 0;
    for (const Feature& f : features) total += qsizetype(f.xy.size());
    Float64Array xy;
    xy.reserve(total);
    Uint32Array ringCounts, featureRingOffsets{0};
    Int64Array sources;
    gathering(qsizetype(features.size()));
    for (qsizetype k = 0; k < qsizetype(features.size()); gathered(k++)) {
      Feature& f = features[size_t(k)];
      out.inputVertices += f.before;
      out.outputVertices += f.after;
      if (f.after < f.before) ++out.changedFeatures;
      xy.append(Float64Array(f.xy.begin(), f.xy.end()));
      std::vector<double>().swap(f.xy);
      qsizetype ring = 0;
      for (qsizetype p = f.firstPart; p < f.endPart; ++p) {
        for (quint32 r = partRings[p]; r < partRings[p + 1]; ++r)
          ringCounts << f.ringCounts[size_t(ring++)];
        featureRingOffsets << quint32(ringCounts.size());
        sources << qint64(parts.source[p]);
      }
    }
    allGathered(qsizetype(features.size()));
    ResultAttributes a = resultAttributes(data, sources, QString(), QString());
    out.data = layerDataFromLngLat(QStringLiteral("Polygon"), std::move(xy), std::move(ringCounts),
                                   std::move(featureRingOffsets), std::move(a.fieldNames),
                                   std::move(a.attrs));
    return out;
  });
}

QFuture<QString> spatialRelateLayerDataAsync(const LayerData& a, const LayerData& b,
                                             const QString& predicate, int maxListed) {
  return runGeomOp([a, b, predicate, maxListed]() -> QString {
    const auto viaGeoJson = [&] {
      return _spatialRelateGeoJson(layerDataToGeoJson(a), layerDataToGeoJson(b), predicate,
                                   maxListed);
    };
    MivoNative& engine = MivoNative::instance();
    if (!a.isPolygon() || !b.isPolygon() || !engine.usesArrayEntry("mivo_relate_layers_f64"))
      return viaGeoJson();
    bool bHasGeometry = false;
    for (qsizetype f = 0; f + 1 < b.featureRingOffsets.size() && !bHasGeometry; ++f)
      bHasGeometry = b.featureRingOffsets[f + 1] > b.featureRingOffsets[f];
    if (!bHasGeometry) {
      Json out = Json::object();
      out["matched"] = 0;
      out["total"] = 0;
      out["predicate"] = predicate.toStdString();
      return QString::fromStdString(out.dump());
    }
    std::optional<QList<bool>> matched;
    {
      const Float64Array aXy = a.lngLatXY(), bXy = b.lngLatXY();
      const Uint32Array aHoles = holeFlags(a), bHoles = holeFlags(b);
      try {
        matched = engine.relateLayersArrays(
            {&aXy, &a.ringCounts, &aHoles, &a.featureRingOffsets, 2},
            {&bXy, &b.ringCounts, &bHoles, &b.featureRingOffsets, 2}, predicate);
      } catch (const MivoError&) {
        throwIfCancelled();
        return viaGeoJson();
      }
    }
    throwIfCancelled();
    if (!matched) return viaGeoJson();
    return _relateRecord(predicate, a.featureCount, *matched, maxListed);
  });
}

QFuture<LayerData> overlayLayerDataAsync(const LayerData& a, const LayerData& b,
                                         const QString& operation) {
  return runGeomOp([a, b, operation]() -> LayerData {
    const auto viaGeoJson = [&] {
      return geoJsonToLayerDataAny(
                 _overlayGeoJson(layerDataToGeoJson(a), layerDataToGeoJson(b), operation))
          .first;
    };
    const QString op =
        operation == QLatin1String("erase") ? QStringLiteral("difference") : operation;
    MivoNative& engine = MivoNative::instance();
    if (!a.isPolygon() || !b.isPolygon() || !engine.usesArrayEntry("mivo_overlay_layers_f64") ||
        !engine.hasFunction("mivo_overlay_layers_geojson"))
      return viaGeoJson();
    std::optional<CompactVector> result;
    {
      const Float64Array aXy = a.lngLatXY(), bXy = b.lngLatXY();
      const Uint32Array aHoles = holeFlags(a), bHoles = holeFlags(b);
      // The engine's share of the work shows as the layers' vertices processed.
      const MivoProgressScope progress(engine, currentTaskFeedback().get(),
                                       (aXy.size() + bXy.size()) / 2, QStringLiteral("几何计算"),
                                       QStringLiteral("个顶点"));
      try {
        result = engine.overlayLayersArrays(
            {&aXy, &a.ringCounts, &aHoles, &a.featureRingOffsets, 2},
            {&bXy, &b.ringCounts, &bHoles, &b.featureRingOffsets, 2}, op);
      } catch (const MivoError&) {
        throwIfCancelled();
        return viaGeoJson();
      }
    }
    throwIfCancelled();
    if (!result) return viaGeoJson();
    const AttrMap row{{QStringLiteral("op"), operation}};
    QList<AttrMap> attrs(result->featureCount, row);
    return layerDataFromLngLat(QStringLiteral("Polygon"), std::move(result->xy),
                               std::move(result->ringCounts), std::move(result->featureRingOffsets),
                               {QStringLiteral("op")}, std::move(attrs));
  });
}

namespace {

// The features `members` of a layer in arrays of their own, ring vertices found as the GeoJSON
// writer finds them (one ring after the other).
struct SubLayer {
  Float64Array lngLat;
  Uint32Array ringCounts, ringHoles, featureRingOffsets{0};
};

SubLayer subLayer(const LayerData& data, const Float64Array& all, const Uint32Array& holes,
                  const std::vector<quint64>& start, const std::vector<qsizetype>& members) {
  SubLayer out;
  for (const qsizetype f : members) {
    for (quint32 r = data.featureRingOffsets[f]; r < data.featureRingOffsets[f + 1]; ++r) {
      out.lngLat.append(
          all.sliced(qsizetype(2 * start[r]), qsizetype(2 * (start[r + 1] - start[r]))));
      out.ringCounts << data.ringCounts[r];
      out.ringHoles << holes[r];
    }
    out.featureRingOffsets << quint32(out.ringCounts.size());
  }
  return out;
}

}  // namespace

QFuture<LayerData> dissolveLayerDataAsync(const LayerData& data,
                                          const std::optional<QString>& field) {
  return runGeomOp([data, field]() -> LayerData {
    const auto viaGeoJson = [&] {
      return geoJsonToLayerDataAny(_dissolveGeoJson(layerDataToGeoJson(data), field)).first;
    };
    MivoNative& engine = MivoNative::instance();
    const bool grouped = field && !field->isEmpty();
    // The union of the whole layer is one long engine call (a minute for a country layer of
    // detailed coastlines): the engine's progress shows as the layer's vertices processed. By
    // field, each group's vertices count as the engine unites them.
    std::optional<MivoProgressScope> progress;
    qint64 vertices = 0;
    for (const quint32 n : data.ringCounts) vertices += n;
    const TaskFeedbackPtr feedback = currentTaskFeedback();
    if (!grouped)
      progress.emplace(engine, feedback.get(), vertices, QStringLiteral("几何计算"),
                       QStringLiteral("个顶点"));
    else if (feedback)
      feedback->beginStep(vertices, QStringLiteral("几何计算"), QStringLiteral("个顶点"));
    if (!data.isPolygon() || !engine.usesArrayEntry("mivo_merge_polygons_f64")) return viaGeoJson();
    const Float64Array all = data.lngLatXY();
    const Uint32Array holes = holeFlags(data);
    // Groups in the order their keys first appear, members in layer order.
    std::vector<QString> keys;
    std::vector<std::vector<qsizetype>> members;
    if (!grouped) {
      keys.emplace_back();
      members.emplace_back(size_t(data.featureCount));
      for (qsizetype f = 0; f < data.featureCount; ++f) members[0][size_t(f)] = f;
    } else {
      QHash<QString, size_t> slot;
      for (qsizetype f = 0; f < data.featureCount; ++f) {
        const AttrMap* rec = recordOf(data, f);
        const QString key = rec ? rec->value(*field) : QString();
        auto it = slot.constFind(key);
        if (it == slot.cend()) {
          it = slot.insert(key, keys.size());
          keys.push_back(key);
          members.emplace_back();
        }
        members[it.value()].push_back(f);
      }
    }
    std::vector<quint64> start(size_t(data.ringCounts.size()) + 1, 0);
    for (qsizetype r = 0; r < data.ringCounts.size(); ++r)
      start[size_t(r) + 1] = start[size_t(r)] + data.ringCounts[r];
    std::vector<std::optional<CompactVector>> merged(keys.size());
    std::atomic<bool> general{false};
    try {
      const auto mergeGroup = [&](qsizetype g, MivoNative& tm) {
        if (general.load()) return;
        if (!grouped && ringsFollowEachOther(data, all)) {
          // The whole layer goes as it is, without a copy of its vertices.
          merged[0] =
              tm.mergePolygonsArrays({&all, &data.ringCounts, &holes, &data.featureRingOffsets, 2});
          if (!merged[0]) general = true;
          return;
        }
        const SubLayer sub = subLayer(data, all, holes, start, members[size_t(g)]);
        MivoShareCount count(tm, feedback.get(), sub.lngLat.size() / 2);
        merged[size_t(g)] = tm.mergePolygonsArrays(
            {&sub.lngLat, &sub.ringCounts, &sub.ringHoles, &sub.featureRingOffsets, 2});
        if (!merged[size_t(g)]) general = true;
        count.finish();
      };
      if (!grouped) {
        // The task counts the layer's vertices as the engine reports them; the record it hands
        // back is taken in within that count.
        const TaskShareScope counted;
        mergeGroup(0, engine);
      } else {
        // The task counts the groups' vertices (MivoShareCount), not the groups.
        const TaskShareScope counted;
        forEachIndexChunked(qsizetype(keys.size()), mergeGroup);
      }
    } catch (const MivoError&) {
      throwIfCancelled();
      return viaGeoJson();
    }
    throwIfCancelled();
    if (general.load()) return viaGeoJson();

    Float64Array lngLat;
    Uint32Array ringCounts, offsets{0};
    QList<AttrMap> attrs;
    for (size_t g = 0; g < keys.size(); ++g) {
      CompactVector& cv = *merged[g];
      const quint32 base = quint32(ringCounts.size());
      // Each group's vertices are let go of once taken; a lone group's are taken as they are.
      if (lngLat.isEmpty())
        lngLat = std::move(cv.xy);
      else
        lngLat.append(cv.xy);
      ringCounts.append(cv.ringCounts);
      for (qsizetype k = 1; k < cv.featureRingOffsets.size(); ++k)
        offsets << base + cv.featureRingOffsets[k];
      const AttrMap row = grouped ? AttrMap{{*field, keys[g]}} : AttrMap();
      for (int k = 0; k < cv.featureCount; ++k) attrs << row;
      merged[g].reset();
    }
    QStringList fieldNames;
    if (grouped && !attrs.isEmpty()) fieldNames << *field;
    // The engine's step has ended at its total; the result's layer is made as a step of its
    // own (layerDataFromLngLat counts it).
    progress.reset();
    return layerDataFromLngLat(QStringLiteral("Polygon"), std::move(lngLat), std::move(ringCounts),
                               std::move(offsets), std::move(fieldNames), std::move(attrs));
  });
}

QFuture<LayerData> outlineLayerDataAsync(const LayerData& data, bool exteriorOnly) {
  return runGeomOp([data, exteriorOnly]() -> LayerData {
    const auto text = [exteriorOnly](const QString& collection) {
      return _outlineLinesGeoJson(collection, exteriorOnly);
    };
    MivoNative& engine = MivoNative::instance();
    if (!data.isPolygon() || !engine.usesArrayEntry("mivo_extract_boundary_f64"))
      return viaGeoJson(data, text);
    std::optional<CompactVector> lines;
    {
      const Float64Array lngLat = data.lngLatXY();
      const Uint32Array holes = holeFlags(data);
      try {
        lines = engine.outlineLayerArrays(
            {&lngLat, &data.ringCounts, &holes, &data.featureRingOffsets, 2}, exteriorOnly);
      } catch (const MivoError&) {
        throwIfCancelled();
        return viaGeoJson(data, text);
      }
    }
    throwIfCancelled();
    if (!lines) return viaGeoJson(data, text);
    // No outline at all: the layer the empty collection reads as.
    if (lines->featureCount == 0) return geoJsonToLayerDataAny(emptyCollectionText()).first;
    ResultAttributes a = resultAttributes(data, lines->srcFid, QString(), QString());
    return layerDataFromLngLat(QStringLiteral("Polyline"), std::move(lines->xy),
                               std::move(lines->ringCounts), std::move(lines->featureRingOffsets),
                               std::move(a.fieldNames), std::move(a.attrs));
  });
}

QFuture<EliminatedLayer> eliminateLayerDataAsync(const LayerData& data, double maxAreaM2) {
  return runGeomOp([data, maxAreaM2]() -> EliminatedLayer {
    const auto viaGeoJson = [&] {
      const QString text = _eliminateGeoJson(layerDataToGeoJson(data), maxAreaM2);
      EliminatedLayer out;
      const Json doc = Json::parse(text.toStdString(), nullptr, false);
      if (doc.is_object()) {
        const auto features = doc.find("features");
        if (features != doc.end() && features->is_array())
          out.collectionCount = int(features->size());
        const auto n = doc.find("eliminated");
        if (n != doc.end() && n->is_number()) out.eliminated = n->get<int>();
      }
      // A result that does not read leaves no layer, as the map's reading of results has it.
      try {
        out.data = geoJsonToLayerDataAny(text).first;
      } catch (const TaskCancelled&) {
        throw;
      } catch (const std::exception&) {
        out.data = LayerData();
      }
      return out;
    };
    MivoNative& engine = MivoNative::instance();
    if (!data.isPolygon() || data.featureCount <= 0 || !engine.usesArrayEntry("mivo_eliminate_f64"))
      return viaGeoJson();
    std::optional<CompactVector> result;
    qint64 merged = 0;
    {
      const Float64Array lngLat = data.lngLatXY();
      const Uint32Array holes = holeFlags(data);
      try {
        result = engine.eliminateLayerArrays(
            {&lngLat, &data.ringCounts, &holes, &data.featureRingOffsets, 2}, maxAreaM2, merged);
      } catch (const MivoError&) {
        throwIfCancelled();
        return viaGeoJson();
      }
    }
    throwIfCancelled();
    if (!result) return viaGeoJson();
    EliminatedLayer out;
    out.eliminated = int(merged);
    // One collection feature per feature kept, its polygons one after the other; features
    // without geometry stay in the collection, as they were.
    qint64 last = -1;
    for (const qint64 s : result->srcFid) {
      if (s != last) ++out.collectionCount;
      last = s;
    }
    for (qsizetype f = 0; f + 1 < data.featureRingOffsets.size() && f < data.featureCount; ++f)
      if (data.featureRingOffsets[f + 1] == data.featureRingOffsets[f]) ++out.collectionCount;
    if (result->featureCount == 0) {
      out.data = geoJsonToLayerDataAny(emptyCollectionText()).first;
      return out;
    }
    ResultAttributes a = resultAttributes(data, result->srcFid, QString(), QString());
    out.data = layerDataFromLngLat(
        QStringLiteral("Polygon"), std::move(result->xy), std::move(result->ringCounts),
        std::move(result->featureRingOffsets), std::move(a.fieldNames), std::move(a.attrs));
    return out;
  });
}

QFuture<JoinedLayer> spatialJoinLayerDataAsync(const LayerData& a, const LayerData& b,
                                               const QString& predicate,
                                               const QStringList& fields) {
  return runGeomOp([a, b, predicate, fields]() -> JoinedLayer {
    const auto viaGeoJson = [&] {
      const QString out =
          _spatialJoinGeoJson(layerDataToGeoJson(a), layerDataToGeoJson(b), predicate, fields);
      return JoinedLayer{geoJsonToLayerDataAny(out).first, matchedCountOf(out)};
    };
    MivoNative& engine = MivoNative::instance();
    if (!a.isPolygon() || !b.isPolygon() || !engine.usesArrayEntry("mivo_join_layers_f64"))
      return viaGeoJson();
    const Float64Array aXy = a.lngLatXY();
    const Uint32Array aHoles = holeFlags(a);
    std::optional<Int64Array> first;
    {
      const Float64Array bXy = b.lngLatXY();
      const Uint32Array bHoles = holeFlags(b);
      try {
        first = engine.joinLayersArrays({&aXy, &a.ringCounts, &aHoles, &a.featureRingOffsets, 2},
                                        {&bXy, &b.ringCounts, &bHoles, &b.featureRingOffsets, 2},
                                        predicate);
      } catch (const MivoError&) {
        throwIfCancelled();
        return viaGeoJson();
      }
    }
    throwIfCancelled();
    if (!first) return viaGeoJson();

    JoinedLayer out;
    for (const qint64 k : *first) out.matched += k >= 0;
    PartLayer parts = partsOf(a, aXy, aHoles);
    // Each feature's record once, shared by its parts.
    QList<AttrMap> attrs;
    attrs.reserve(parts.source.size());
    QStringList fieldNames;
    QSet<QString> seen;
    qsizetype last = -1;
    AttrMap row;
    for (const qsizetype f : parts.source) {
      if (f != last) {
        last = f;
        const AttrMap* own = recordOf(a, f);
        row = own ? *own : AttrMap();
        QStringList keys = writtenKeys(own, a.fieldNames);
        if (const qint64 k = (*first)[f]; k >= 0) {
          const AttrMap* other = recordOf(b, k);
          const QStringList names = fields.isEmpty() ? writtenKeys(other, b.fieldNames) : fields;
          for (const QString& name : names) {
            if (!other || !other->contains(name)) continue;
            setKey(row, keys, QStringLiteral("b_") + name, other->value(name));
          }
        }
        for (const QString& key : keys) {
          if (seen.contains(key)) continue;
          seen.insert(key);
          fieldNames << key;
        }
      }
      attrs << row;
    }
    out.layer = layerDataFromLngLat(
        QStringLiteral("Polygon"), std::move(parts.lngLat), std::move(parts.ringCounts),
        std::move(parts.featureRingOffsets), std::move(fieldNames), std::move(attrs));
    return out;
  });
}

}  // namespace terrakit
