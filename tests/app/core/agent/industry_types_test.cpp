// The area units of the land statistics and the CGCS2000 3-degree zone of a longitude.
#include "core/agent/industry_types.h"

#include <gtest/gtest.h>

using namespace terrakit;

TEST(AreaUnits, DescribeGivesTheThreeUnitsInOrderUnrounded) {
  const Json d = AreaUnits::describe(12345.678);
  ASSERT_EQ(d.size(), 3u);
  auto it = d.begin();
  EXPECT_EQ(it++.key(), "area_m2");
  EXPECT_EQ(it++.key(), "area_mu");
  EXPECT_EQ(it++.key(), "area_ha");
  EXPECT_DOUBLE_EQ(d["area_m2"].get<double>(), 12345.678);
  EXPECT_DOUBLE_EQ(d["area_mu"].get<double>(), 12345.678 / 666.6666666667);
  EXPECT_DOUBLE_EQ(d["area_ha"].get<double>(), 1.2345678);
}

TEST(IdentifyCrsZone, ZoneEpsgAndWhetherTheLongitudeIsClearOfTheEdges) {
  struct Case {
    double longitude;
    int zone;
    int epsg;  // with the zone prefix; the central-meridian code is 21 above it
    bool confident;
  };
  const Case cases[] = {
      {117.0, 39, 4527, true},   // on the central meridian
      {102.0, 34, 4522, true},   // 4522 and 4543 (CM 102E)
      {118.5, 40, 4528, false},  // a half rounds away from zero: on the edge
      {115.5, 39, 4527, false},  // the other edge of zone 39
      {118.2, 39, 4527, true},   // 1.2° off the meridian still counts
      {118.3, 39, 4527, false}, {75.0, 25, 4513, true},  // the first CGCS2000 3-degree zone
      {135.0, 45, 4533, true},                           // the last
  };
  for (const Case& c : cases) {
    const CrsZoneGuess g = identifyCrsZone(c.longitude);
    EXPECT_EQ(g.zoneNumber, c.zone) << c.longitude;
    EXPECT_EQ(g.epsgWithZonePrefix, c.epsg) << c.longitude;
    EXPECT_EQ(g.epsgCmNoPrefix, c.epsg + 21) << c.longitude;
    EXPECT_EQ(g.confident, c.confident) << c.longitude;
  }
}
