/*
 * Holds the table of map symbols and answers lookups by kind and by category. catalogue() builds
 * the table once, for the single library object that instance() hands out; after that it is only
 * read. Each entry ties a kind to its texts, its category, its geometry and the function that
 * draws it, so a caller looks up a kind and then calls the painter with a canvas and a box. The
 * kind names kept beside the table serve the message of the error thrown when a required kind has
 * no entry.
 */
#include "features/layout/symbols/cartographic_symbol_library.h"

#include "core/error.h"
#include "features/layout/symbols/forestry_symbols.h"
#include "features/layout/symbols/topographic_symbols.h"

#include <array>

namespace terrakit {

namespace {

using K = PrintLegendSymbolKind;
using C = CartographicSymbolCategory;
using G = CartographicGeometryKind;

// One entry per kind, grouped by category: topographic, then forestry, then land use. A new kind
// needs an entry here as well as a name in printLegendSymbolKindName; an entry missing here is
// noticed only at run time, when requireByKind throws. The two texts of an entry are not
// interchangeable: for cityBoundary the first is 市地界 and the second 市（地）界. The last value is the
// address of the drawing function, so painting needs no switch over the kinds.
QList<CartographicSymbolDefinition> catalogue() {
  // The order of the entries does not matter for a lookup by kind, but byCategory returns its
  // results in this order.
  return {
      {K::governmentResident, QStringLiteral("TOPO-POINT-GOV"), QStringLiteral("区政府驻地"),
       C::topographic, G::point, QStringLiteral("区政府驻地"), &symbols::paintGovernmentResident},
      {K::townshipResident, QStringLiteral("TOPO-POINT-TOWN"), QStringLiteral("乡镇街道驻地"),
       C::topographic, G::point, QStringLiteral("乡（镇、街办）驻地"),
       &symbols::paintTownshipResident},
      {K::village, QStringLiteral("TOPO-POINT-VILLAGE"), QStringLiteral("村庄"), C::topographic,
       G::point, QStringLiteral("村庄"), &symbols::paintVillage},
      {K::enterprise, QStringLiteral("TOPO-POINT-ENTERPRISE"), QStringLiteral("企事业单位"),
       C::topographic, G::point, QStringLiteral("企事业单位"), &symbols::paintEnterprise},
      {K::railwayStation, QStringLiteral("TOPO-LINE-RAILWAY-STATION"), QStringLiteral("铁路车站"),
       C::topographic, G::line, QStringLiteral("铁路车站"), &symbols::paintRailwayStation},
      {K::expressway, QStringLiteral("TOPO-LINE-EXPRESSWAY"), QStringLiteral("高速公路"),
       C::topographic, G::line, QStringLiteral("高速公路"), &symbols::paintExpressway},
      {K::nationalRoad, QStringLiteral("TOPO-LINE-NATIONAL-ROAD"), QStringLiteral("国道及道号"),
       C::topographic, G::line, QStringLiteral("国道及道号"), &symbols::paintNationalRoad},
      {K::provincialRoad, QStringLiteral("TOPO-LINE-PROVINCIAL-ROAD"), QStringLiteral("省道"),
       C::topographic, G::line, QStringLiteral("省道"), &symbols::paintProvincialRoad},
      {K::countyRoad, QStringLiteral("TOPO-LINE-COUNTY-ROAD"), QStringLiteral("县级路"),
       C::topographic, G::line, QStringLiteral("县级路"), &symbols::paintCountyRoad},
      {K::ruralRoad, QStringLiteral("TOPO-LINE-RURAL-ROAD"), QStringLiteral("乡村路"),
       C::topographic, G::line, QStringLiteral("乡村路"), &symbols::paintRuralRoad},
      {K::provinceBoundary, QStringLiteral("TOPO-LINE-PROVINCE-BOUNDARY"), QStringLiteral("省界"),
       C::topographic, G::line, QStringLiteral("省界"), &symbols::paintProvinceBoundary},
      {K::cityBoundary, QStringLiteral("TOPO-LINE-CITY-BOUNDARY"), QStringLiteral("市地界"),
       C::topographic, G::line, QStringLiteral("市（地）界"), &symbols::paintCityBoundary},
      {K::countyBoundary, QStringLiteral("TOPO-LINE-COUNTY-BOUNDARY"), QStringLiteral("市县区界"),
       C::topographic, G::line, QStringLiteral("市（县、区）界"), &symbols::paintCountyBoundary},
      {K::townshipBoundary, QStringLiteral("TOPO-LINE-TOWNSHIP-BOUNDARY"),
       QStringLiteral("乡镇街办界"), C::topographic, G::line, QStringLiteral("乡（镇、街办）界"),
       &symbols::paintTownshipBoundary},
      {K::riverReservoir, QStringLiteral("TOPO-WATER-RIVER-RESERVOIR"), QStringLiteral("河流水库"),
       C::topographic, G::mixed, QStringLiteral("河流水库"), &symbols::paintRiverReservoir},
      {K::saltField, QStringLiteral("TOPO-POLYGON-SALT-FIELD"), QStringLiteral("盐田"),
       C::topographic, G::polygon, QStringLiteral("盐田"), &symbols::paintSaltField},
      {K::harborRoute, QStringLiteral("TOPO-LINE-HARBOR-ROUTE"), QStringLiteral("港口码头航海线"),
       C::topographic, G::line, QStringLiteral("港口码头航海线"), &symbols::paintHarborRoute},
      {K::mountainPeak, QStringLiteral("TOPO-POINT-MOUNTAIN-PEAK"), QStringLiteral("山峰山名高程"),
       C::topographic, G::point, QStringLiteral("山峰山名高程"), &symbols::paintMountainPeak},
      {K::historicSite, QStringLiteral("TOPO-POINT-HISTORIC-SITE"), QStringLiteral("名胜古迹"),
       C::topographic, G::point, QStringLiteral("名胜古迹"), &symbols::paintHistoricSite},
      {K::scenicSpot, QStringLiteral("TOPO-POINT-SCENIC-SPOT"), QStringLiteral("风景区纪念地"),
       C::topographic, G::point, QStringLiteral("风景区纪念地"), &symbols::paintScenicSpot},
      {K::forestLand, QStringLiteral("FORESTRY-POLYGON-FOREST-LAND"), QStringLiteral("有林地"),
       C::forestry, G::polygon, QStringLiteral("有林地"), &symbols::paintForestLand},
      {K::shrubLand, QStringLiteral("FORESTRY-POLYGON-SHRUB-LAND"), QStringLiteral("灌木林地"),
       C::forestry, G::polygon, QStringLiteral("灌木林地"), &symbols::paintShrubLand},
      {K::youngForest, QStringLiteral("FORESTRY-POLYGON-YOUNG-FOREST"),
       QStringLiteral("未成林造林地"), C::forestry, G::polygon, QStringLiteral("未成林造林地"),
       &symbols::paintYoungForest},
      {K::nursery, QStringLiteral("FORESTRY-POLYGON-NURSERY"), QStringLiteral("苗圃地"),
       C::forestry, G::polygon, QStringLiteral("苗圃地"), &symbols::paintNursery},
      {K::ecologicalForest, QStringLiteral("FORESTRY-POLYGON-ECOLOGICAL-FOREST"),
       QStringLiteral("公益林"), C::forestry, G::polygon, QStringLiteral("公益林"),
       &symbols::paintEcologicalForest},
      {K::cultivatedLand, QStringLiteral("TDLY-POLYGON-CULTIVATED-LAND"), QStringLiteral("耕地"),
       C::landUse, G::polygon, QStringLiteral("耕地"), &symbols::paintCultivatedLand},
      {K::gardenLand, QStringLiteral("TDLY-POLYGON-GARDEN-LAND"), QStringLiteral("园地"),
       C::landUse, G::polygon, QStringLiteral("园地"), &symbols::paintGardenLand},
      {K::grassLand, QStringLiteral("TDLY-POLYGON-GRASS-LAND"), QStringLiteral("草地"), C::landUse,
       G::polygon, QStringLiteral("草地"), &symbols::paintGrassLand},
      {K::constructionLand, QStringLiteral("TDLY-POLYGON-CONSTRUCTION-LAND"),
       QStringLiteral("建设用地"), C::landUse, G::polygon, QStringLiteral("建设用地"),
       &symbols::paintConstructionLand},
  };
}

}  // namespace

// Turns a kind into its identifier by using its numeric value as an index.
QString printLegendSymbolKindName(PrintLegendSymbolKind kind) {
  // The position in this array is the enum value, so the names must stand in the order of the enum
  // and a kind inserted in the middle needs its name at the same place. The array size is fixed by
  // kPrintLegendSymbolKindCount: a surplus name does not compile, but a missing one compiles and
  // leaves an empty string at the end. Being static, the array is built on the first call only.
  static const std::array<QString, kPrintLegendSymbolKindCount> names{
      QStringLiteral("governmentResident"),
      QStringLiteral("townshipResident"),
      QStringLiteral("village"),
      QStringLiteral("enterprise"),
      QStringLiteral("railwayStation"),
      QStringLiteral("expressway"),
      QStringLiteral("nationalRoad"),
      QStringLiteral("provincialRoad"),
      QStringLiteral("countyRoad"),
      QStringLiteral("ruralRoad"),
      QStringLiteral("provinceBoundary"),
      QStringLiteral("cityBoundary"),
      QStringLiteral("countyBoundary"),
      QStringLiteral("townshipBoundary"),
      QStringLiteral("riverReservoir"),
      QStringLiteral("saltField"),
      QStringLiteral("harborRoute"),
      QStringLiteral("mountainPeak"),
      QStringLiteral("historicSite"),
      QStringLiteral("scenicSpot"),
      QStringLiteral("forestLand"),
      QStringLiteral("shrubLand"),
      QStringLiteral("youngForest"),
      QStringLiteral("nursery"),
      QStringLiteral("ecologicalForest"),
      QStringLiteral("cultivatedLand"),
      QStringLiteral("gardenLand"),
      QStringLiteral("grassLand"),
      QStringLiteral("constructionLand"),
  };
  const int i = int(kind);
  // A value outside the enum, for instance one cast from a number, comes back as its digits: -1
  // gives "-1". The test is made on the signed int, because converting a negative value to size_t
  // first would turn it into a huge index.
  if (i < 0 || i >= kPrintLegendSymbolKindCount) return QString::number(i);
  return names[std::size_t(i)];
}

// Puts the type name in front, as in "PrintLegendSymbolKind.village", so that the text is clear on
// its own in a message.
QString printLegendSymbolKindText(PrintLegendSymbolKind kind) {
  return QStringLiteral("PrintLegendSymbolKind.") + printLegendSymbolKindName(kind);
}

const CartographicSymbolLibrary& CartographicSymbolLibrary::instance() {
  // A static local is built on the first call, and the language makes that step thread-safe. It
  // also spares callers any dependence on the order in which global objects are initialised.
  static const CartographicSymbolLibrary library(catalogue());
  return library;
}

CartographicSymbolLibrary::CartographicSymbolLibrary(
    QList<CartographicSymbolDefinition> definitions)
    : _definitions(std::move(definitions)) {}

// Goes through the list from the front and returns the first match, so a second entry of the same
// kind would never be found. Null means the kind has no entry; use requireByKind where that counts
// as an error. The pointer leads into the library's own list and must not be deleted.
const CartographicSymbolDefinition* CartographicSymbolLibrary::byKind(
    PrintLegendSymbolKind kind) const {
  // The loop variable has to be a reference: with a copy, the address returned below would dangle.
  for (const CartographicSymbolDefinition& d : _definitions) {
    if (d.kind == kind) return &d;
  }
  return nullptr;
}

// For callers that cannot go on without the symbol, such as the legend painter: they get a
// reference and need no null check.
const CartographicSymbolDefinition& CartographicSymbolLibrary::requireByKind(
    PrintLegendSymbolKind kind) const {
  if (const CartographicSymbolDefinition* d = byKind(kind)) return *d;
  // The message ends with the kind's text, so it tells which entry is missing, and a value outside
  // the enum shows up as its number.
  throw Error(QStringLiteral("未注册的制图符号：") + printLegendSymbolKindText(kind),
              ErrorKind::state);
}

// Returns copies in catalogue order, so the caller may change the list without touching the
// library. Asking for forestry gives five entries, from forestLand to ecologicalForest; a category
// without entries gives an empty list, not an error.
QList<CartographicSymbolDefinition> CartographicSymbolLibrary::byCategory(
    CartographicSymbolCategory category) const {
  QList<CartographicSymbolDefinition> out;
  for (const CartographicSymbolDefinition& d : _definitions) {
    if (d.category == category) out.append(d);
  }
  return out;
}

}  // namespace terrakit
