// Validity check and repair of every feature of a collection.
#include <vector>

#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"

namespace terrakit {

using namespace geom_ops;

namespace {

// untouched means there was no geometry object to test, and failed means no usable answer was
// obtained about one. Only repaired and invalidUnrepaired say that the engine found the geometry
// invalid.
enum class Outcome { untouched, valid, repaired, invalidUnrepaired, failed };

struct Checked {
  Outcome outcome = Outcome::untouched;
  Json feature;
};

Json propertiesOrEmpty(const Json& feature) {
  const auto p = feature.find("properties");
  return p == feature.end() || p->is_null() ? Json::object() : *p;
}

Checked checkFeature(MivoNative& m, const Json& feature) {
  const Json& geometry = geometryOf(feature);
  if (!geometry.is_object()) return {Outcome::untouched, feature};
  const auto wkt = geometryToWkt(m, geometry);
  if (!wkt) return {Outcome::failed, feature};
  const auto test = _tryInt([&] { return m.isValid(*wkt); });
  if (test == 1) return {Outcome::valid, featureJson(propertiesOrEmpty(feature), geometry)};
  // Repair is tried only on a clear answer of 0. Any other outcome of the test, including an
  // engine error, hands the feature back as it was.
  if (test != 0) return {Outcome::failed, feature};
  const auto repaired = _try([&] { return m.makeValid(*wkt); });
  // The engine's repair is not taken at its word: it has to pass the validity test itself and
  // convert back to a geometry. Otherwise the original feature is kept and reported as unrepaired.
  if (repaired && _tryInt([&] { return m.isValid(*repaired); }) == 1) {
    if (auto g = wktToGeometry(m, *repaired))
      return {Outcome::repaired, featureJson(propertiesOrEmpty(feature), std::move(*g))};
  }
  return {Outcome::invalidUnrepaired, feature};
}

}  // namespace

namespace geom_ops {

MakeValidResult _makeValidGeoJson(const QString& collection) {
  {
    const Json features = featuresOf(decodeCollection(collection));
    for (const Json& f : features) geometryOf(f);  // a feature that is not an object fails
    if (!features.empty()) MivoNative::instance();

    std::vector<Checked> checked(features.size());
    forEachIndexChunked(qsizetype(features.size()), [&](qsizetype i, MivoNative& m) {
      checked[size_t(i)] = checkFeature(m, features[size_t(i)]);
    });
    MakeValidResult r;
    r.inputCount = int(features.size());
    Json out = Json::array();
    for (Checked& c : checked) {
      // failedCount covers both the invalid features that could not be repaired and those that
      // could not be tested. Two valid, one repaired, one unrepaired and one untestable feature
      // give invalidCount 2, repairedCount 1 and failedCount 2.
      switch (c.outcome) {
        case Outcome::repaired:
          ++r.invalidCount;
          ++r.repairedCount;
          break;
        case Outcome::invalidUnrepaired:
          ++r.invalidCount;
          ++r.failedCount;
          break;
        case Outcome::failed:
          ++r.failedCount;
          break;
        default:
          break;
      }
      // Runs for each outcome, so no feature is dropped and outputCount equals inputCount.
      out.push_back(std::move(c.feature));
    }
    r.outputCount = int(out.size());
    r.geoJson = collectionText(std::move(out));
    return r;
  }
}

}  // namespace geom_ops

QFuture<MakeValidResult> makeValidGeoJsonAsync(const QString& collection) {
  return runGeomOp([collection] { return _makeValidGeoJson(collection); });
}

}  // namespace terrakit
