#pragma once
// Small GeoJSON fixtures near 116.4°E 39.9°N, built from offsets in metres.
#include <QString>

#include <cmath>
#include <initializer_list>
#include <utility>

#include "core/json.h"
#include "core/mivo/mivo_error.h"

namespace terrakit::test {

constexpr double kLng0 = 116.4;
constexpr double kLat0 = 39.9;
constexpr double kMetresPerDegree = 111319.49079327358;

inline Json lngLatAt(double xM, double yM, double lat0 = kLat0) {
  const double kx = std::cos(lat0 * M_PI / 180.0) * kMetresPerDegree;
  return Json::array({kLng0 + xM / kx, lat0 + yM / kMetresPerDegree});
}

// A rectangle [x0, x1] × [y0, y1] in metres from the origin, as a GeoJSON polygon.
inline Json rectPolygon(double x0, double y0, double x1, double y1, double lat0 = kLat0) {
  Json ring = Json::array({lngLatAt(x0, y0, lat0), lngLatAt(x1, y0, lat0), lngLatAt(x1, y1, lat0),
                           lngLatAt(x0, y1, lat0), lngLatAt(x0, y0, lat0)});
  return Json{{"type", "Polygon"}, {"coordinates", Json::array({ring})}};
}

inline Json featureOf(Json geometry, Json properties = Json::object()) {
  Json f = Json::object();
  f["type"] = "Feature";
  f["properties"] = std::move(properties);
  f["geometry"] = std::move(geometry);
  return f;
}

inline QString fc(std::initializer_list<Json> features) {
  Json out = Json::object();
  out["type"] = "FeatureCollection";
  out["features"] = Json::array();
  for (const Json& f : features) out["features"].push_back(f);
  return QString::fromStdString(out.dump());
}

// The 100 m square with its south-west corner at the origin.
inline QString square100() { return fc({featureOf(rectPolygon(0, 0, 100, 100))}); }

inline Json parsed(const QString& text) { return Json::parse(text.toStdString()); }

// The failure text of a future, or "<no failure>".
template <typename T>
QString failureOf(QFuture<T> f) {
  try {
    f.waitForFinished();
  } catch (const MivoError& e) {
    return e.message();
  } catch (...) {
    return QStringLiteral("<other failure>");
  }
  return QStringLiteral("<no failure>");
}

}  // namespace terrakit::test

namespace terrakit::test {

// A 100 m target shrunk by 5 m, with neighbours sharing 30 m (east, "_idx" 1) and 10 m
// (south, "_idx" 2) of its border next to its south-east corner, and one 3 m off its west side
// sharing nothing ("_idx" 3).
struct ShrinkGapFixture {
  // The target carries the neighbours' corners as vertices, as neighbours in a coverage do.
  QString unshrunk =
      fc({featureOf(Json{{"type", "Polygon"},
                         {"coordinates",
                          {{lngLatAt(0, 0), lngLatAt(90, 0), lngLatAt(100, 0), lngLatAt(100, 30),
                            lngLatAt(100, 100), lngLatAt(0, 100), lngLatAt(0, 0)}}}})});
  QString shrunk = fc({featureOf(rectPolygon(5, 5, 95, 95))});
  QString neighbours = fc({featureOf(rectPolygon(-20, 40, -3, 60), Json{{"_idx", 3}}),
                           featureOf(rectPolygon(90, -10, 100, 0), Json{{"_idx", 2}}),
                           featureOf(rectPolygon(100, 0, 130, 30), Json{{"_idx", 1}})});
  double distance = -5;
};

}  // namespace terrakit::test
