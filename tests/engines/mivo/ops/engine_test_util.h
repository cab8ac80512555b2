#pragma once
// Shared helpers of the engine operation tests: the thread's binding over the built engine and
// JSON decoding of its answers.
#include <QString>

#include "core/json.h"
#include "core/mivo/mivo_native.h"

namespace terrakit::test {

// The calling thread's binding of the libmivo built beside the test program.
inline MivoNative& engine() { return MivoNative::instance(); }

inline Json json(const QString& text) { return Json::parse(text.toStdString()); }

inline QString text(const Json& j) { return QString::fromStdString(j.dump()); }

// A FeatureCollection of the given features.
inline QString collection(const Json& features) {
  return text(Json{{"type", "FeatureCollection"}, {"features", features}});
}

inline Json feature(const Json& properties, const Json& geometry) {
  return Json{{"type", "Feature"}, {"properties", properties}, {"geometry", geometry}};
}

// GeoJSON geometry of a WKT text, converted by the engine.
inline Json geometry(const char* wkt) {
  return json(engine().wktToGeoJson(QString::fromUtf8(wkt)));
}

}  // namespace terrakit::test
