/*
 * Pins down the coordinate system catalogue and the rules that choose a system from a longitude, a
 * code or a name. The tests call plain functions and share no state, so they can run in any order.
 * They build up in steps: catalogue order, row contents and search come first, then zone
 * arithmetic and specs by code. Name inference follows, and the last test combines these into the
 * choice for exports and new layers. Many expectations use exact codes in exact order, so a change
 * to the sorting or the fallback rules shows up here.
 */
#include "features/layers/map_crs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace terrakit;

namespace {

// A negative count means up to the end, and a range that runs past the list is cut short instead
// of failing.
QList<int> codes(const QList<CrsCatalogEntry>& rows, int first = 0, int count = -1) {
  QList<int> out;
  for (int i = first; i < rows.size() && (count < 0 || i < first + count); ++i)
    out << rows[i].crs.epsg;
  return out;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

namespace terrakit {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// LayerCrsSpec; in the anonymous namespace above it would not be picked up.
void PrintTo(const LayerCrsSpec& s, std::ostream* os) {
  *os << "{" << s.epsg << ", " << s.projected << ", \"" << s.label.toStdString() << "\", "
      << s.recommendedAreaMode << "}";
}
}  // namespace terrakit

TEST(CrsCatalog, OrderFollowsTheLongitude) {
  const auto rows = commonCrsCatalog(117);
  ASSERT_EQ(rows.size(), 317);
  // After the five fixed rows comes 117 / 3 = zone 39 with six rows, a zone code and a CM code for
  // each of three datums. Index 11 then starts zone 38.
  EXPECT_EQ(codes(rows, 0, 12),
            (QList<int>{4326, 4490, 4610, 4214, 3857, 4527, 4548, 2363, 2384, 2415, 2436, 4526}));
  // Index 17 is zone 40 and index 23 is zone 37, so zones go outward from the centre and the lower
  // one comes first at equal distance.
  EXPECT_EQ(codes(rows, 17, 7), (QList<int>{4528, 4549, 2364, 2385, 2416, 2437, 4525}));
  // The 6° block starts with zone 20, the UTM block with zone 50 then 49.
  const int sixStart = 5 + 21 * 6;
  // Zone 20 is centred on 6 * 20 - 3 = 117, and its six rows are followed by zone 19.
  EXPECT_EQ(codes(rows, sixStart, 7), (QList<int>{4498, 4509, 2334, 2345, 21420, 21460, 4497}));
  const int utmStart = sixStart + 11 * 6;
  // Each UTM zone gives its northern code and then its southern one.
  EXPECT_EQ(codes(rows, utmStart, 4), (QList<int>{32650, 32750, 32649, 32749}));

  std::set<int> unique;
  for (const auto& r : rows) unique.insert(r.crs.epsg);
  // As many distinct codes as rows, so no code is listed twice.
  EXPECT_EQ(unique.size(), 317u);

  // Outside China's zones the Chinese blocks centre on 102° (zone 34); UTM follows the raw value.
  const auto west = commonCrsCatalog(10);
  ASSERT_EQ(west.size(), 317);
  // 102 / 3 = 34, and 4522 is the code of that zone.
  EXPECT_EQ(codes(west, 5, 3), (QList<int>{4522, 4543, 2358}));
  EXPECT_EQ(codes(west, sixStart, 1), (QList<int>{4495}));  // 6° zone 17
  // Longitude 10 lies in UTM zone 32, which spans 6° to 12°.
  EXPECT_EQ(codes(west, utmStart, 2), (QList<int>{32632, 32732}));
  // Only the order changes.
  std::set<int> westCodes;
  for (const auto& r : west) westCodes.insert(r.crs.epsg);
  EXPECT_EQ(westCodes, unique);

  // Edge of the range: zones counted upward.
  EXPECT_EQ(codes(commonCrsCatalog(75), 5, 13).mid(6, 7),
            (QList<int>{4514, 4535, 2350, 2371, 2402, 2423, 4515}));
  // A longitude that is not a number must still give the full list; the order is left open here.
  EXPECT_EQ(commonCrsCatalog(kNaN).size(), 317);
}

TEST(CrsCatalog, RowsCarryLabelsKindsAndHints) {
  const auto rows = commonCrsCatalog(117);
  // A missing code records a failure and returns an empty entry, so the remaining checks still
  // run.
  auto row = [&](int code) {
    for (const auto& r : rows)
      if (r.crs.epsg == code) return r;
    ADD_FAILURE() << code;
    return CrsCatalogEntry{};
  };
  const auto wgs = row(4326);
  EXPECT_EQ(wgs.crs, (LayerCrsSpec{4326, false, "WGS84 经纬度 (EPSG:4326)", 0}));
  EXPECT_EQ(wgs.kind, CrsKind::geographic);
  EXPECT_EQ(wgs.group, "全球通用");
  EXPECT_EQ(wgs.areaHint(), "经纬度 / 椭球面积");
  const auto merc = row(3857);
  // Projected, yet with area mode 0, unlike the Gauss-Krüger and UTM rows below. The area hint
  // warns against formal use.
  EXPECT_EQ(merc.crs, (LayerCrsSpec{3857, true, "WGS84 Web 墨卡托 (EPSG:3857)", 0}));
  EXPECT_EQ(merc.areaHint(), "显示投影 / 不建议正式面积");

  // The two CGCS2000 3° families say which one carries the zone number in the easting.
  const auto zone = row(4527);
  EXPECT_EQ(zone.crs, (LayerCrsSpec{4527, true, "CGCS2000 3°带 39 带（含带号）(EPSG:4527)", 1}));
  EXPECT_EQ(zone.crs, cgcs2000Zone3Crs(39));
  EXPECT_EQ(zone.group, "CGCS2000 3°带");
  EXPECT_EQ(zone.aliases,
            (QStringList{"CGCS2000 国家2000 3度带 3°带", "39 带", "39带", "zone 39"}));
  EXPECT_EQ(zone.areaHint(), "投影 / 平面面积");
  const auto cm = row(4548);
  EXPECT_EQ(cm.crs, (LayerCrsSpec{4548, true, "CGCS2000 3°带 CM 117E（不含带号）(EPSG:4548)", 1}));
  EXPECT_EQ(cm.crs, cgcs2000Zone3WithPrefixCrs(39));
  // The label of a CM row does not name its zone, but the aliases do, so both ways of writing the
  // same zone are attached to the row.
  EXPECT_EQ(cm.aliases, (QStringList{"CGCS2000 国家2000 3度带 3°带 中央经线", "39 带", "39带",
                                     "zone 39", "CM 117E", "117E", "中央经线 117"}));

  EXPECT_EQ(row(2384).crs.label, "西安80 3°带 CM 117E (EPSG:2384)");
  EXPECT_EQ(row(2415).crs.label, "北京54 3°带 39 带 (EPSG:2415)");
  EXPECT_EQ(row(4498).crs.label, "CGCS2000 6°带 20 带 (EPSG:4498)");
  EXPECT_EQ(row(21460).crs.label, "北京54 6°带 CM 117E (EPSG:21460)");
  EXPECT_EQ(row(21460).group, "北京54 6°带");
  const auto utm = row(32750);
  EXPECT_EQ(utm.crs, (LayerCrsSpec{32750, true, "WGS84 / UTM 50S (EPSG:32750)", 1}));
  EXPECT_EQ(utm.aliases, (QStringList{"UTM 50S", "UTM zone 50 S", "WGS84 UTM", "南半球"}));
}

TEST(CrsCatalog, Search) {
  const auto rows = commonCrsCatalog(117);
  // A query of spaces counts as no query and keeps every row.
  EXPECT_EQ(searchCrsCatalog(rows, "  ").size(), 317);
  // Matching ignores case. The meridian finds the CM rows of all three datums, first the 3° ones
  // and then the 6° ones, but no zone rows.
  EXPECT_EQ(codes(searchCrsCatalog(rows, "117e")),
            (QList<int>{4548, 2384, 2436, 4509, 2345, 21460}));
  EXPECT_EQ(codes(searchCrsCatalog(rows, "epsg:4326")), (QList<int>{4326}));
  // Terms separated by spaces may match different parts of a row. Other rows may match too, so
  // only the presence of 4527 is checked.
  EXPECT_TRUE(codes(searchCrsCatalog(rows, "国家2000 39带")).contains(4527));
  EXPECT_TRUE(codes(searchCrsCatalog(rows, "cgcs 39")).contains(4527));
  EXPECT_EQ(codes(searchCrsCatalog(rows, "西安80 3°带 CM 117E")), (QList<int>{2384}));
  EXPECT_EQ(codes(searchCrsCatalog(rows, "utm 50n")), (QList<int>{32650}));
  // The width narrows the six rows for 117 to the three 6° ones.
  EXPECT_EQ(codes(searchCrsCatalog(rows, "中央经线 117 6度")), (QList<int>{4509, 2345, 21460}));
  EXPECT_TRUE(searchCrsCatalog(rows, "no-such-thing").isEmpty());
  // Results keep the catalogue's order.
  const auto geo = searchCrsCatalog(rows, "经纬度");
  EXPECT_EQ(codes(geo), (QList<int>{4326, 4490, 4610, 4214}));
}

TEST(CrsZones, UtmAndGaussZones) {
  // Longitude 180 would compute to zone 61 and is held at 60. Values outside -180 to 180, NaN and
  // infinity all give 48, the zone that starts at 102°.
  const std::pair<double, int> utm[] = {
      {180, 60},    {-180, 1},
      {179.99, 60}, {117, 50},
      {0, 31},      {-0.1, 30},
      {200, 48},    {-181, 48},
      {kNaN, 48},   {std::numeric_limits<double>::infinity(), 48}};
  for (auto [lng, zone] : utm) EXPECT_EQ(utmZoneForLongitude(lng), zone) << lng;

  EXPECT_EQ(crsZone3ForLongitude(117), 39);
  // 115.5 / 3 = 38.5 becomes 39, and -1.5 / 3 = -0.5 becomes -1. The result is not limited to
  // China's zones.
  EXPECT_EQ(crsZone3ForLongitude(115.5), 39);  // halves away from zero
  EXPECT_EQ(crsZone3ForLongitude(-1.5), -1);
  EXPECT_EQ(crsZone3ForLongitude(kNaN), std::nullopt);
  // The quotient is far beyond the range of int, so there is no zone instead of an overflowing
  // conversion.
  EXPECT_EQ(crsZone3ForLongitude(1e300), std::nullopt);

  // A zone number out of range is clamped to 25 or 45, so 10 gives the first code and 99 the last.
  EXPECT_EQ(cgcs2000Zone3Crs(10).epsg, 4513);
  EXPECT_EQ(cgcs2000Zone3Crs(99).epsg, 4533);
  EXPECT_EQ(cgcs2000Zone3WithPrefixCrs(99).epsg, 4554);
  EXPECT_EQ(cgcs2000Zone3WithPrefixCrs(99).label, "CGCS2000 3°带 CM 135E（不含带号）(EPSG:4554)");
  EXPECT_EQ(cgcs2000AutoCrsForLongitude(117).epsg, 4527);
  // A longitude is treated differently from a zone number: 10° falls back to zone 34 and is not
  // clamped to 25. In contrast, 73.5 / 3 = 24.5 rounds up to 25 and still counts as inside.
  EXPECT_EQ(cgcs2000AutoCrsForLongitude(10).epsg, 4522);
  EXPECT_EQ(cgcs2000AutoCrsForLongitude(kNaN).epsg, 4522);
  EXPECT_EQ(cgcs2000AutoCrsForLongitude(73.5).epsg, 4513);
}

TEST(CrsSpecs, ManualAndByCode) {
  // Zero and negative codes are replaced by 4522, here with a bare label instead of the
  // catalogue's.
  EXPECT_EQ(manualEpsgCrs(0), (LayerCrsSpec{4522, true, "EPSG:4522", 1}));
  EXPECT_EQ(manualEpsgCrs(-5).epsg, 4522);
  EXPECT_EQ(manualEpsgCrs(4610), (LayerCrsSpec{4610, false, "西安80 经纬度 (EPSG:4610)", 0}));
  // Manual entry gives this code area mode 1, while the lookup by code below keeps the catalogue's
  // 0.
  EXPECT_EQ(manualEpsgCrs(3857), (LayerCrsSpec{3857, true, "WGS84 Web 墨卡托 (EPSG:3857)", 1}));
  EXPECT_EQ(crsSpecForEpsg(4522), cgcs2000Zone3Crs(34));
  EXPECT_EQ(crsSpecForEpsg(3857).recommendedAreaMode, 0);  // the catalogue row's own mode
  // A code outside the catalogue is taken as projected.
  EXPECT_EQ(crsSpecForEpsg(2000), (LayerCrsSpec{2000, true, "EPSG:2000", 1}));
  EXPECT_EQ(crsSpecForEpsg(0), manualEpsgCrs(4522));
}

TEST(CrsNames, InferEpsgFromName) {
  struct Case {
    const char* name;
    std::optional<double> fallback;
    std::optional<int> epsg;
  };
  // Zone 39 leads to 4488 + 39 = 4527, and CM 117 to 4509 + 117 / 3 = 4548. Zone 50 does not
  // exist, so the fallback longitude decides: 117 gives zone 39, while 10 gives zone 3 and
  // therefore no code. The fallback helps only names that state both CGCS2000 and 3°. An explicit
  // EPSG code needs no such family, but 0000 and codes with three or seven digits are ignored and
  // the rest of the name is read.
  const Case cases[] = {
      {"", 117, std::nullopt},
      {"   ", 117, std::nullopt},
      {"CGCS2000 / 3-degree Gauss-Kruger zone 39", std::nullopt, 4527},
      {"CGCS2000 / 3-degree Gauss-Kruger zone 50", std::nullopt, std::nullopt},
      {"CGCS2000 / 3-degree Gauss-Kruger zone 50", 117, 4527},
      {"CGCS2000 / 3-degree Gauss-Kruger zone 50", 10, std::nullopt},
      {"CGCS2000 / 3-degree Gauss-Kruger zone 50", kNaN, std::nullopt},
      // A central meridian names the family without the zone number in the easting.
      {"CGCS2000 / 3-degree Gauss-Kruger CM 117E", std::nullopt, 4548},
      {"China Geodetic Coordinate System 2000 3 degree central meridian: 120", std::nullopt, 4549},
      {"CGCS2000 3度带 中央经线 114", std::nullopt, 4547},
      {"CGCS2000 3°带 中央子午线：111.0", std::nullopt, 4546},
      {"CGCS2000 3度 108°E", std::nullopt, 4545},
      {"CGCS2000 3度 CM 140", std::nullopt, std::nullopt},  // outside 72..135, no zone
      {"CGCS2000 3度 CM 140 带 39", std::nullopt, 4527},    // falls on to the zone
      {"CGCS2000 3度带 39带", std::nullopt, 4527},
      {"CGCS2000 3度 40带", std::nullopt, 4528},
      {"CGCS2000 3度 zone：41", std::nullopt, 4529},
      {"CGCS2000_3_Degree_GK_Zone_39", std::nullopt, std::nullopt},
      {"CGCS2000_3_Degree_GK_Zone_39", 117, std::nullopt},  // no 3-degree marker
      {"Xian 1980 / 3-degree Gauss-Kruger zone 39", 117, std::nullopt},
      {"CGCS2000 / Gauss-Kruger zone 20", 117, std::nullopt},
      {"EPSG:4326", std::nullopt, 4326},
      {"epsg ： 32650 WGS 84", std::nullopt, 32650},
      {"Projected EPSG4548", std::nullopt, 4548},
      // More digits than an EPSG code can have: no code, not a truncated one.
      {"EPSG:1234567", std::nullopt, std::nullopt},
      {"EPSG:1234567 CGCS2000 3度带 39带", std::nullopt, 4527},
      {"EPSG:0000 CGCS2000 3度带 39带", std::nullopt, 4527},
      {"EPSG:123", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inferEpsgFromCrsName(QString::fromUtf8(c.name), c.fallback), c.epsg);
  }
  // A positive code wins over a name that says something else; zero or a negative code lets the
  // name decide, and 0 is returned if that fails too.
  EXPECT_EQ(effectiveSourceEpsgForCrs(2383, "CGCS2000 3度带 39带", 117), 2383);
  EXPECT_EQ(effectiveSourceEpsgForCrs(0, "CGCS2000 3度带 39带", std::nullopt), 4527);
  EXPECT_EQ(effectiveSourceEpsgForCrs(-1, "", std::nullopt), 0);
}

TEST(CrsResolution, CandidatesExportAndNewLayers) {
  // The fields are code, projected flag, name, area mode and centre longitude.
  const LayerCrsCandidate blank{0, false, "  ", 0, std::nullopt};
  EXPECT_EQ(blank.resolvedSourceEpsg(), 0);
  EXPECT_FALSE(blank.isUsable());
  EXPECT_EQ(blank.toSpec(), (LayerCrsSpec{0, false, "EPSG:0", 0}));
  // An export without a known system falls back to 4326, not to the zone of the map centre.
  EXPECT_EQ(resolveVectorExportCrs(blank, 117), crsSpecForEpsg(4326, 117));

  const LayerCrsCandidate named{0, false, "CGCS2000 / 3-degree Gauss-Kruger CM 117E", 0, 117};
  // The code comes from the name, and it overrides the projected flag and area mode given as false
  // and 0. The candidate's own name stays as the label.
  EXPECT_EQ(resolveVectorExportCrs(named, 117),
            (LayerCrsSpec{4548, true, "CGCS2000 / 3-degree Gauss-Kruger CM 117E", 1}));
  const LayerCrsCandidate geo{4490, true, "", 0, 117};  // geographic whatever the flag says
  EXPECT_EQ(geo.toSpec(), (LayerCrsSpec{4490, false, "CGCS2000 经纬度 (EPSG:4490)", 0}));
  const LayerCrsCandidate planarHint{4326, false, "WGS 84", 1, std::nullopt};
  // For a geographic code an area mode of 1 is kept, although the flag is false.
  EXPECT_EQ(planarHint.toSpec(), (LayerCrsSpec{4326, false, "WGS 84", 1}));
  // The centre longitude only completes a name that says CGCS2000 3°; a blank name stays 0.
  const LayerCrsCandidate byFallback{0, false, "CGCS2000 3度带", 0, 117};
  EXPECT_EQ(byFallback.toSpec(), (LayerCrsSpec{4527, true, "CGCS2000 3度带", 1}));
  EXPECT_FALSE((LayerCrsCandidate{0, false, "", 0, 117}).isUsable());

  // Both share a code but not a label, so the selection agrees by code, and the label of the
  // result shows which candidate was taken. The blank one in front is skipped.
  const LayerCrsCandidate a{4527, true, "A", 1, 117};
  const LayerCrsCandidate b{4527, true, "B", 1, 117};
  const LayerCrsCandidate w{4326, false, "W", 0, 117};
  const LayerCrsCandidate active{2383, true, "Active", 1, 117};
  const auto follow = NewLayerCrsMode::followCurrent;
  // Agreeing selection wins; a mixed one falls to the active layer, then to the map centre.
  EXPECT_EQ(resolveNewLayerCrs(active, 1, follow, {blank, a, b}, 117).label, "A");
  EXPECT_EQ(resolveNewLayerCrs(active, 1, follow, {w}, 117).label, "W");
  EXPECT_EQ(resolveNewLayerCrs(active, 1, follow, {a, b, w}, 117).label, "Active");
  // A blank active layer is passed over like a missing one, so longitude 117 decides and gives
  // zone 39.
  EXPECT_EQ(resolveNewLayerCrs(blank, 1, follow, {a, b, w}, 117), cgcs2000Zone3Crs(39));
  EXPECT_EQ(resolveNewLayerCrs(std::nullopt, 1, follow, {}, 10), cgcs2000Zone3Crs(34));
  // The modes from here on ignore the active layer and the selection: 120 / 3 = 40 gives 4528.
  EXPECT_EQ(resolveNewLayerCrs(active, 1, NewLayerCrsMode::cgcs2000Auto, {a}, 120).epsg, 4528);
  EXPECT_EQ(resolveNewLayerCrs(active, 1, NewLayerCrsMode::wgs84, {a}, 120), crsSpecForEpsg(4326));
  // Only this mode uses the second argument, the manual code. The 1 passed in the other calls has
  // no effect.
  EXPECT_EQ(resolveNewLayerCrs(active, 4548, NewLayerCrsMode::manualEpsg, {a}, 120),
            cgcs2000Zone3WithPrefixCrs(39));
  // A manual code of 0 ends at 4522, the same default as manualEpsgCrs().
  EXPECT_EQ(resolveNewLayerCrs(active, 0, NewLayerCrsMode::manualEpsg, {a}, 120).epsg, 4522);
}
