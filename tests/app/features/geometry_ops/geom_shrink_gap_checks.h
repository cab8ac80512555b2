#pragma once
// What a correct sharing of the shrink fixture's gap looks like, with or without projection data.
#include <gtest/gtest.h>

#include "core/mivo/mivo_native.h"
#include "geom_ops_test_data.h"

namespace terrakit::test {

inline bool geometryContains(const Json& geometry, double xM, double yM) {
  MivoNative& m = MivoNative::instance();
  const QString wkt = m.geoJsonToWkt(QString::fromStdString(geometry.dump()));
  const Json p = lngLatAt(xM, yM);
  const QString point = QStringLiteral("POINT (%1 %2)")
                            .arg(p[0].get<double>(), 0, 'g', 17)
                            .arg(p[1].get<double>(), 0, 'g', 17);
  return m.contains(wkt, point) == 1;
}

inline void expectGapShared(const QString& result) {
  const Json r = parsed(result);
  ASSERT_EQ(r["features"].size(), 3u) << result.toStdString();
  const Json& east = r["features"][0];
  const Json& south = r["features"][1];
  const Json& west = r["features"][2];
  EXPECT_EQ(east["properties"], Json({{"_idx", 1}}));
  EXPECT_EQ(south["properties"], Json({{"_idx", 2}}));
  EXPECT_EQ(west["properties"], Json({{"_idx", 3}}));
  // Back in WGS 84, grown into the gap.
  const Json first = east["geometry"]["coordinates"][0][0];
  EXPECT_NEAR(first[0].get<double>(), kLng0, 0.01);
  EXPECT_NEAR(first[1].get<double>(), kLat0, 0.01);
  EXPECT_TRUE(geometryContains(east["geometry"], 115, 15));    // its own
  EXPECT_TRUE(geometryContains(east["geometry"], 97.5, 2.5));  // the contested corner
  EXPECT_TRUE(geometryContains(east["geometry"], 97.5, 30));
  EXPECT_FALSE(geometryContains(south["geometry"], 97.5, 2.5));
  EXPECT_TRUE(geometryContains(south["geometry"], 90, 2.5));
  EXPECT_FALSE(geometryContains(south["geometry"], 80, 2.5));  // out of its reach
  EXPECT_TRUE(geometryContains(west["geometry"], 1, 50));
  EXPECT_FALSE(geometryContains(west["geometry"], 1, 20));
}

}  // namespace terrakit::test
