// Union of all features, clip, erase, the cutter operations and subtract-existing.
#include <vector>

#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"

namespace terrakit {

using namespace geom_ops;

namespace {

// WKTs of the features' non-null geometries, in order; those that do not convert are left out.
QList<QString> convertedWkts(MivoNative& m, const Json& features) {
  QList<QString> out;
  for (const Json& f : features) {
    const Json& g = geometryOf(f);
    if (g.is_null()) continue;
    if (auto wkt = geometryToWkt(m, g)) out.append(*wkt);
  }
  return out;
}

// Takes the properties by value, so the caller can use the same object again for the next piece.
// The key is written even when idx is null, so a target that had no "_idx" comes out with "_idx":
// null.
Json withIdx(Json properties, const Json& idx) {
  properties["_idx"] = idx;
  return properties;
}

// The split operations: the target's pieces, or the target once, whole, when the engine fails
// or finds nothing to cut.
void splitTarget(MivoNative& m, const Json& geometry, const QString& targetWkt,
                 const QString& cutterWkt, const QString& cutters, bool byPolygon,
                 const Json& properties, const Json& idx, Json& out) {
  std::optional<QString> reply;
  // Cutting by polygon works on GeoJSON text: the target is wrapped as a collection of one feature
  // with empty properties, and the engine receives the whole cutters collection. Cutting by line
  // works on WKT and uses the single cutter the caller converted.
  if (byPolygon) {
    const QString one = collectionText(Json::array({featureJson(Json::object(), geometry)}));
    reply = _try([&] { return m.splitByPolygonGeoJson(one, cutters); });
  } else {
    reply = _try([&] { return m.splitPolygonByLine(targetWkt, cutterWkt); });
  }
  // A reply that is not JSON, is not an object or has no "features" leaves pieces null. Control
  // then falls through to the last line, which keeps the target whole, just as it does after an
  // engine failure.
  if (reply) {
    Json pieces;
    try {
      const Json doc = Json::parse(reply->toStdString());
      if (doc.is_object()) pieces = doc.value("features", Json());
    } catch (const Json::exception&) {
    }
    if (pieces.is_array() && !pieces.empty()) {
      for (const Json& piece : pieces) {
        if (!piece.is_object()) continue;
        const auto g = piece.find("geometry");
        if (g == piece.end() || g->is_null()) continue;
        // The pieces share the target's properties and its "_idx": a target with "_idx" 7 cut into
        // three gives three features that all carry 7, which ties them back to their source.
        out.push_back(featureJson(withIdx(properties, idx), *g));
      }
      return;
    }
  }
  out.push_back(featureJson(withIdx(properties, idx), geometry));
}

}  // namespace

QFuture<QString> unionFeaturesAsync(const QString& collection, const Json& properties) {
  return runGeomOp([collection, properties]() -> QString {
    const Json features = featuresOf(decodeCollection(collection));
    MivoNative& m = MivoNative::instance();
    // The inputs' own properties play no part here; the single merged feature carries the
    // properties passed in by the caller. No union, or a union that does not convert back, gives
    // an empty collection.
    const auto merged = unionAll(m, convertedWkts(m, features), true);
    if (!merged) return emptyCollectionText();
    auto geometry = wktToGeometry(m, *merged);
    if (!geometry) return emptyCollectionText();
    return collectionText(Json::array({featureJson(properties, std::move(*geometry))}));
  });
}

QFuture<QString> clipGeoJsonAsync(const QString& targets, const QString& clipPolygons) {
  return runGeomOp([targets, clipPolygons] {
    // The texts go to the engine undecoded. The wrapper gets pointers to the lambda's own copies,
    // which live as long as the operation does.
    return explainingBadPositions({&targets, &clipPolygons}, [&] {
      return MivoNative::instance().clipByPolygonGeoJson(targets, clipPolygons);
    });
  });
}

QFuture<QString> eraseAsync(const QString& targets, const QString& eraserPolygons) {
  return runGeomOp([targets, eraserPolygons] {
    return explainingBadPositions({&targets, &eraserPolygons}, [&] {
      return MivoNative::instance().eraseByPolygonGeoJson(targets, eraserPolygons);
    });
  });
}

QFuture<QString> cutterOpAsync(const QString& targets, const QString& cutters,
                               const QString& operation) {
  return runGeomOp([targets, cutters, operation]() -> QString {
    const Json targetList = featuresOf(decodeCollection(targets));
    const Json cutterList = featuresOf(decodeCollection(cutters));
    if (targetList.empty() || cutterList.empty()) return emptyCollectionText();
    MivoNative& m = MivoNative::instance();
    // Only the first cutter is converted, and line split, difference, intersection and union all
    // work with that one. Its conversion comes before the operation is looked at, so a first
    // cutter that does not convert gives an empty result for any operation.
    const auto cutterWkt = geometryToWkt(m, geometryOf(cutterList[0]));
    if (!cutterWkt) return emptyCollectionText();

    const bool splitPoly = operation == QLatin1String("split_poly");
    const bool splitLine = operation == QLatin1String("split_line");
    using Step = QString (MivoNative::*)(const QString&, const QString&);
    // Stays null for the two splits as well as for an unknown name, so the loop has to test the
    // split flags before it tests step.
    Step step = nullptr;
    if (operation == QLatin1String("difference")) step = &MivoNative::difference;
    if (operation == QLatin1String("intersection")) step = &MivoNative::intersection;
    if (operation == QLatin1String("union")) step = &MivoNative::union_;

    Json out = Json::array();
    for (size_t i = 0; i < targetList.size(); ++i) {
      const Json& feature = targetList[i];
      const Json& geometry = geometryOf(feature);
      if (geometry.is_null()) continue;
      Json properties = propertiesOf(feature);
      // "_idx" is taken out of the properties here and put back by withIdx on each output feature.
      // The value is copied before the erase because erasing invalidates the iterator.
      Json idx;
      if (const auto it = properties.find("_idx"); it != properties.end()) {
        idx = *it;
        properties.erase(it);
      }
      const auto targetWkt = geometryToWkt(m, geometry);
      if (splitPoly || splitLine) {
        // A split skips a target that does not convert, whereas the operations below fail the call
        // for it.
        if (!targetWkt) continue;
        splitTarget(m, geometry, *targetWkt, *cutterWkt, cutters, splitPoly, properties, idx, out);
        continue;
      }
      if (!step) continue;  // an unknown operation keeps nothing
      // A target that the engine cannot cut fails the call: dropping it would look to the
      // editor exactly like a target the cutter consumed.
      const auto fail = [&](const QString& why) {
        // The message counts from 1, so i = 0 is reported as feature 1. This lambda throws on each
        // call, and the code after it relies on that: targetWkt and resultGeometry are
        // dereferenced without another check.
        throw MivoError(QStringLiteral("第 %1 个要素%2").arg(i + 1).arg(why));
      };
      if (!targetWkt) fail(QStringLiteral("的几何无法转换"));
      QString result;
      try {
        result = (m.*step)(*targetWkt, *cutterWkt);
      } catch (const MivoError& e) {
        fail(QStringLiteral("运算失败：") + e.message());
      }
      // An empty string counts as a failed call, not as an empty geometry, so it is caught before
      // the conversion.
      if (result.isEmpty())
        fail(QStringLiteral("运算失败：") + QStringLiteral("原生调用返回空结果"));
      auto resultGeometry = wktToGeometry(m, result);
      if (!resultGeometry) fail(QStringLiteral("的运算结果无法转换"));
      out.push_back(featureJson(withIdx(properties, idx), std::move(*resultGeometry)));
    }
    return collectionText(std::move(out));
  });
}

QFuture<QString> subtractExistingAsync(const QString& newFeatures,
                                       const QString& existingFeatures) {
  return runGeomOp([newFeatures, existingFeatures]() -> QString {
    const Json fresh = featuresOf(decodeCollection(newFeatures));
    if (fresh.empty()) return emptyCollectionText();
    MivoNative& m = MivoNative::instance();
    // Only the first new feature is used. The reference points into fresh, which must therefore
    // live until the result is built.
    const Json& geometry = geometryOf(fresh[0]);
    const auto newWkt = geometryToWkt(m, geometry);
    if (!newWkt) return emptyCollectionText();
    const Json existing = featuresOf(decodeCollection(existingFeatures));
    const auto covered = unionAll(m, convertedWkts(m, existing), true);
    // With nothing to subtract, the new geometry goes back unchanged. Here as in the normal case
    // the output has empty properties, so the caller has to attach its own.
    if (!covered) return collectionText(Json::array({featureJson(Json::object(), geometry)}));
    const auto rest = _try([&] { return m.difference(*newWkt, *covered); });
    if (!rest) return emptyCollectionText();
    auto restGeometry = wktToGeometry(m, *rest);
    if (!restGeometry) return emptyCollectionText();
    return collectionText(Json::array({featureJson(Json::object(), std::move(*restGeometry))}));
  });
}

}  // namespace terrakit
