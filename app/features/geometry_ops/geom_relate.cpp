// Spatial relate of one layer's features against the union of another, and the overlay of two
// layers' unions.
#include <algorithm>
#include <vector>

#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"

namespace terrakit {

using namespace geom_ops;

namespace {

bool isKnownPredicate(const QString& name) {
  static const QStringList names{QStringLiteral("intersects"), QStringLiteral("contains"),
                                 QStringLiteral("within"),     QStringLiteral("touches"),
                                 QStringLiteral("crosses"),    QStringLiteral("overlaps"),
                                 QStringLiteral("equals"),     QStringLiteral("disjoint"),
                                 QStringLiteral("covers"),     QStringLiteral("covered_by")};
  return names.contains(name);
}

// Predicates whose answer for a feature depends only on the other side's geometry near that
// feature: B features whose boxes miss the feature's box lie at a positive distance from it and
// change neither its intersection with the union nor the union's interior around it.
bool isLocalPredicate(const QString& name) {
  return name == QLatin1String("intersects") || name == QLatin1String("disjoint") ||
         name == QLatin1String("within") || name == QLatin1String("covered_by") ||
         name == QLatin1String("touches");
}

// The WKTs and boxes of a layer's non-null geometries, converted over the pool; a failed
// conversion leaves the feature out.
struct LayerWkts {
  std::vector<QString> wkts;
  std::vector<std::optional<Box>> boxes;
};

LayerWkts convertLayer(const Json& features) {
  for (const Json& f : features) geometryOf(f);  // malformed features fail the call up front
  std::vector<std::optional<QString>> wkts(features.size());
  std::vector<std::optional<Box>> boxes(features.size());
  forEachIndexChunked(qsizetype(features.size()), [&](qsizetype i, MivoNative& tm) {
    const Json& g = geometryOf(features[size_t(i)]);
    if (g.is_null()) return;
    wkts[size_t(i)] = geometryToWkt(tm, g);
    if (wkts[size_t(i)]) boxes[size_t(i)] = boxOfGeometry(g);
  });
  LayerWkts out;
  for (size_t i = 0; i < wkts.size(); ++i) {
    if (!wkts[i]) continue;
    out.wkts.push_back(std::move(*wkts[i]));
    out.boxes.push_back(boxes[i]);
  }
  return out;
}

std::optional<QString> unionOfLayer(MivoNative& m, const std::vector<QString>& wkts) {
  return unionAll(m, QList<QString>(wkts.begin(), wkts.end()), false);
}

// Whether a GeoJSON coordinates value holds no position at all ([[]] of an empty polygon).
bool holdsNoPosition(const Json& coordinates) {
  if (!coordinates.is_array()) return !coordinates.is_number();
  for (const Json& member : coordinates)
    if (!holdsNoPosition(member)) return false;
  return true;
}

// The engine writes an outcome without area as an empty geometry: no feature comes of it.
bool isEmptyGeometryText(const QString& geometry) {
  if (geometry.size() > 256) return false;
  const Json g = Json::parse(geometry.toStdString(), nullptr, false);
  if (!g.is_object()) return false;
  if (const Json* c = jsonField(g, "coordinates")) return holdsNoPosition(*c);
  if (const Json* members = jsonField(g, "geometries"))
    return members->is_array() && members->empty();
  return false;
}

}  // namespace

namespace geom_ops {

QString _spatialRelateGeoJson(const QString& a, const QString& b, const QString& predicate,
                              int maxListed) {
  {
    const Json bFeatures = featuresOf(decodeCollection(b));
    MivoNative& m = MivoNative::instance();
    const LayerWkts bLayer = convertLayer(bFeatures);
    Json out = Json::object();
    if (bLayer.wkts.empty()) {
      out["matched"] = 0;
      out["total"] = 0;
      out["predicate"] = predicate.toStdString();
      return QString::fromStdString(out.dump());
    }
    const bool known = isKnownPredicate(predicate);
    const bool local = isLocalPredicate(predicate);
    const bool disjoint = predicate == QLatin1String("disjoint");
    // The whole union is needed only where far features can change the answer.
    std::optional<QString> whole;
    if (known && !local) whole = unionOfLayer(m, bLayer.wkts);
    const BoxIndex index(bLayer.boxes);

    const Json aFeatures = featuresOf(decodeCollection(a));
    for (const Json& f : aFeatures) geometryOf(f);
    std::vector<char> matched(aFeatures.size(), 0);
    if (known) {
      forEachIndexChunked(qsizetype(aFeatures.size()), [&](qsizetype i, MivoNative& tm) {
        const Json& g = geometryOf(aFeatures[size_t(i)]);
        if (g.is_null()) return;
        const auto wkt = geometryToWkt(tm, g);
        if (!wkt) return;
        const auto box = boxOfGeometry(g);
        std::vector<qsizetype> near;
        if (box) {
          near = index.query(*box);
          // Boxes apart: nothing in common with the union.
          if (near.empty()) {
            matched[size_t(i)] = disjoint;
            return;
          }
        }
        std::optional<QString> other = whole;
        if (!other) {
          if (!box) {
            other = unionOfLayer(tm, bLayer.wkts);
          } else if (near.size() == 1) {
            other = bLayer.wkts[size_t(near.front())];
          } else {
            std::vector<QString> nearWkts;
            for (qsizetype k : near) nearWkts.push_back(bLayer.wkts[size_t(k)]);
            other = unionOfLayer(tm, nearWkts);
          }
        }
        matched[size_t(i)] = tm.relate(predicate, *wkt, *other) == 1;
      });
    }
    Json indices = Json::array();
    int count = 0;
    for (size_t i = 0; i < matched.size(); ++i) {
      if (!matched[i]) continue;
      if (maxListed < 0 || count < maxListed) indices.push_back(i);
      ++count;
    }
    out["matched"] = count;
    out["total"] = aFeatures.size();
    out["predicate"] = predicate.toStdString();
    out["matched_indices"] = std::move(indices);
    return QString::fromStdString(out.dump());
  }
}

QString _relateRecord(const QString& predicate, qsizetype total, const QList<bool>& matched,
                      int maxListed) {
  Json out = Json::object();
  Json indices = Json::array();
  int count = 0;
  for (qsizetype i = 0; i < matched.size(); ++i) {
    if (!matched[i]) continue;
    if (maxListed < 0 || count < maxListed) indices.push_back(size_t(i));
    ++count;
  }
  out["matched"] = count;
  out["total"] = size_t(total);
  out["predicate"] = predicate.toStdString();
  out["matched_indices"] = std::move(indices);
  return QString::fromStdString(out.dump());
}

}  // namespace geom_ops

QFuture<QString> spatialRelateAsync(const QString& a, const QString& b, const QString& predicate,
                                    int maxListed) {
  return runGeomOp(
      [a, b, predicate, maxListed] { return _spatialRelateGeoJson(a, b, predicate, maxListed); });
}

namespace geom_ops {

QString _overlayGeoJson(const QString& a, const QString& b, const QString& operation) {
  {
    QString op = operation;
    if (op == QLatin1String("erase")) op = QStringLiteral("difference");
    const bool known = op == QLatin1String("intersection") || op == QLatin1String("union") ||
                       op == QLatin1String("difference") || op == QLatin1String("sym_difference");
    MivoNative& m = MivoNative::instance();
    const auto oneFeature = [&operation](Json geometry) {
      return collectionText(
          Json::array({featureJson(Json{{"op", operation.toStdString()}}, std::move(geometry))}));
    };
    if (m.hasFunction("mivo_overlay_layers_geojson")) {
      // The engine reads both layers, melts each into one geometry and overlays them, in
      // spatial blocks on its own threads, without the layers passing through WKT.
      if (!known) {
        featuresOf(decodeCollection(a));
        featuresOf(decodeCollection(b));
        return emptyCollectionText();
      }
      QString geometry;
      try {
        geometry = m.overlayLayersGeoJson(a, b, op);
      } catch (const MivoError&) {
        // A cancel stopped the engine: nothing is left to check.
        if (const TaskFeedbackPtr f = currentTaskFeedback(); f && f->isCancelled())
          throw TaskCancelled();
        // Malformed input fails the call, a position the engine refuses too (an empty answer
        // would pass for a result); an engine failure gives the empty collection.
        featuresOf(decodeCollection(a));
        featuresOf(decodeCollection(b));
        throwIfBadPositions(a);
        throwIfBadPositions(b);
        return emptyCollectionText();
      }
      if (geometry.isEmpty() || isEmptyGeometryText(geometry)) return emptyCollectionText();
      // The engine's geometry text goes in as it is: a layer-sized geometry is not worth
      // parsing only to write it out again the same.
      const QString properties =
          QString::fromStdString(Json{{"op", operation.toStdString()}}.dump());
      QString out;
      out.reserve(geometry.size() + properties.size() + 96);
      out += QLatin1String(
          R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":)");
      out += properties;
      out += QLatin1String(R"(,"geometry":)");
      out += geometry;
      out += QLatin1String("}]}");
      return out;
    }

    const Json aFeatures = featuresOf(decodeCollection(a));
    const Json bFeatures = featuresOf(decodeCollection(b));
    std::optional<QString> ua, ub;
    {
      // The two unions side by side.
      const LayerWkts bLayer = convertLayer(bFeatures);
      SideTask other([&] { ub = unionOfLayer(MivoNative::instance(), bLayer.wkts); });
      ua = unionOfLayer(m, convertLayer(aFeatures).wkts);
      other.join();
    }
    if (!ua || !ub || !known) return emptyCollectionText();
    using Step = QString (MivoNative::*)(const QString&, const QString&);
    Step step = &MivoNative::symDifference;
    if (op == QLatin1String("intersection")) step = &MivoNative::intersection;
    if (op == QLatin1String("union")) step = &MivoNative::union_;
    if (op == QLatin1String("difference")) step = &MivoNative::difference;
    const auto result = _try([&] { return (m.*step)(*ua, *ub); });
    if (!result) return emptyCollectionText();
    auto geometry = wktToGeometry(m, *result);
    if (!geometry) return emptyCollectionText();
    return oneFeature(std::move(*geometry));
  }
}

}  // namespace geom_ops

QFuture<QString> overlayGeoJsonAsync(const QString& a, const QString& b, const QString& operation) {
  return runGeomOp([a, b, operation] { return _overlayGeoJson(a, b, operation); });
}

}  // namespace terrakit
