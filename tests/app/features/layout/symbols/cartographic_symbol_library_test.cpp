// The symbol catalogue: its order, its categories, its lookups and the failure for a kind it
// does not hold.
#include "features/layout/symbols/cartographic_symbol_library.h"

#include "core/error.h"
#include "symbol_test_image.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

using K = PrintLegendSymbolKind;
using C = CartographicSymbolCategory;
using G = CartographicGeometryKind;

// The shared catalogue, returned by reference so that the addresses of its entries can be
// compared.
const CartographicSymbolLibrary& library() { return CartographicSymbolLibrary::instance(); }

// A kind's numeric value is its position in the catalogue. Other tests here count on that when
// they turn an index into a kind or a kind into an index.
TEST(CartographicSymbolLibrary, HoldsEveryKindOnceInKindOrder) {
  const auto& defs = library().definitions();
  ASSERT_EQ(defs.size(), kPrintLegendSymbolKindCount);
  for (int i = 0; i < kPrintLegendSymbolKindCount; ++i) {
    const K kind = K(i);
    EXPECT_EQ(defs[i].kind, kind) << i;
    const CartographicSymbolDefinition* found = library().byKind(kind);
    ASSERT_NE(found, nullptr) << i;
    // The lookup must return the entry inside the catalogue, not a copy. As it is this very entry,
    // no other entry is found for the same kind.
    EXPECT_EQ(found, &defs[i]);
    EXPECT_EQ(&library().requireByKind(kind), found);
    EXPECT_NE(found->painter, nullptr) << i;
  }
}

// The runs hold 20, 5 and 4 entries, without gaps between them. A kind inserted in the middle
// shifts the bounds of its own run and of the later ones.
TEST(CartographicSymbolLibrary, CategoriesAreContiguousRunsOfTheCatalogue) {
  struct Case {
    C category;
    int first;
    int last;
  };
  for (const Case& c :
       {Case{C::topographic, 0, 19}, Case{C::forestry, 20, 24}, Case{C::landUse, 25, 28}}) {
    const QList<CartographicSymbolDefinition> defs = library().byCategory(c.category);
    ASSERT_EQ(defs.size(), c.last - c.first + 1);
    // The position in the category list is added to the first kind of the run: forestry entry 2
    // must be kind 20 + 2 = 22.
    for (int i = 0; i < defs.size(); ++i) EXPECT_EQ(defs[i].kind, K(c.first + i));
  }
}

TEST(CartographicSymbolLibrary, EntriesCarryTheirCodesNamesAndLabels) {
  struct Case {
    K kind;
    const char* code;
    const char* name;
    const char* label;
    C category;
    G geometry;
  };
  // The sample includes entries whose name and legend label differ, such as the three boundaries,
  // so swapping the two fields would be noticed. It also covers each category and the point, line,
  // polygon and mixed geometries.
  const Case cases[] = {
      {K::governmentResident, "TOPO-POINT-GOV", "区政府驻地", "区政府驻地", C::topographic,
       G::point},
      {K::townshipResident, "TOPO-POINT-TOWN", "乡镇街道驻地", "乡（镇、街办）驻地", C::topographic,
       G::point},
      {K::railwayStation, "TOPO-LINE-RAILWAY-STATION", "铁路车站", "铁路车站", C::topographic,
       G::line},
      {K::cityBoundary, "TOPO-LINE-CITY-BOUNDARY", "市地界", "市（地）界", C::topographic, G::line},
      {K::countyBoundary, "TOPO-LINE-COUNTY-BOUNDARY", "市县区界", "市（县、区）界", C::topographic,
       G::line},
      {K::townshipBoundary, "TOPO-LINE-TOWNSHIP-BOUNDARY", "乡镇街办界", "乡（镇、街办）界",
       C::topographic, G::line},
      {K::riverReservoir, "TOPO-WATER-RIVER-RESERVOIR", "河流水库", "河流水库", C::topographic,
       G::mixed},
      {K::saltField, "TOPO-POLYGON-SALT-FIELD", "盐田", "盐田", C::topographic, G::polygon},
      {K::scenicSpot, "TOPO-POINT-SCENIC-SPOT", "风景区纪念地", "风景区纪念地", C::topographic,
       G::point},
      {K::ecologicalForest, "FORESTRY-POLYGON-ECOLOGICAL-FOREST", "公益林", "公益林", C::forestry,
       G::polygon},
      {K::constructionLand, "TDLY-POLYGON-CONSTRUCTION-LAND", "建设用地", "建设用地", C::landUse,
       G::polygon},
  };
  for (const Case& c : cases) {
    const CartographicSymbolDefinition& d = library().requireByKind(c.kind);
    EXPECT_EQ(d.code, QString::fromUtf8(c.code));
    EXPECT_EQ(d.name, QString::fromUtf8(c.name)) << c.code;
    EXPECT_EQ(d.legendLabel, QString::fromUtf8(c.label)) << c.code;
    EXPECT_EQ(d.category, c.category) << c.code;
    EXPECT_EQ(d.geometryKind, c.geometry) << c.code;
  }
}

TEST(CartographicSymbolLibrary, AMissingKindFailsWithItsTextForm) {
  QList<CartographicSymbolDefinition> defs = library().definitions();
  // Works on its own list, so the shared catalogue keeps the entry. The kind value serves as the
  // index because the catalogue is in kind order; after the removal, the later entries sit one
  // place before their kind value.
  defs.removeAt(int(K::village));
  const CartographicSymbolLibrary partial(defs);
  // The two lookups differ for a missing kind: byKind returns null for the caller to test, while
  // requireByKind throws.
  EXPECT_EQ(partial.byKind(K::village), nullptr);
  EXPECT_NE(partial.byKind(K::enterprise), nullptr);
  try {
    partial.requireByKind(K::village);
    // Reached when nothing was thrown; without it the test would pass with the catch block never
    // entered.
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), QStringLiteral("未注册的制图符号：PrintLegendSymbolKind.village"));
    EXPECT_EQ(e.kind(), ErrorKind::state);
  }
}

// The text form is the type name, a dot and the bare name. The error for a missing kind uses the
// text form.
TEST(CartographicSymbolLibrary, KindTextForms) {
  EXPECT_EQ(printLegendSymbolKindText(K::governmentResident),
            QStringLiteral("PrintLegendSymbolKind.governmentResident"));
  EXPECT_EQ(printLegendSymbolKindText(K::constructionLand),
            QStringLiteral("PrintLegendSymbolKind.constructionLand"));
  EXPECT_EQ(printLegendSymbolKindName(K::harborRoute), QStringLiteral("harborRoute"));
}

// Checks two promises for each catalogue entry: the painter state is put back, and the ink stays
// within 4 pixels of the box on the left, top and right and 8 below it.
TEST(CartographicSymbolLibrary, EveryRoutineDrawsNearItsBoxAndLeavesThePainterAsItWas) {
  for (const CartographicSymbolDefinition& d : library().definitions()) {
    // A conspicuous pen and brush, so that a routine which sets its own and does not restore them
    // is caught by the comparison afterwards.
    const QPen pen(Qt::red, 7);
    const QBrush brush(Qt::blue);
    const QImage image = test::drawSymbol([&](QPainter& p, const QRectF& box) {
      p.setPen(pen);
      p.setBrush(brush);
      // Switched off beforehand, so that a routine which turns smoothing on for its own drawing
      // must also turn it off again.
      p.setRenderHint(QPainter::Antialiasing, false);
      d.painter(p, box);
      EXPECT_EQ(p.pen(), pen) << d.code.toStdString();
      EXPECT_EQ(p.brush(), brush) << d.code.toStdString();
      EXPECT_FALSE(p.testRenderHint(QPainter::Antialiasing)) << d.code.toStdString();
    });
    // Ink is any pixel more than 24 away from the sheet colour, so very faint edge pixels do not
    // widen the bounds.
    const QRect ink =
        test::inkBounds(image, [](QRgb p) { return test::colourDistance(p, test::kSheet) > 24; });
    // A routine that draws nothing visible fails here, before its empty bounds are measured
    // against the box.
    ASSERT_FALSE(ink.isNull()) << d.code.toStdString();
    // Fixed offsets may reach a little beyond the box, never far.
    EXPECT_TRUE(test::symbolBox().adjusted(-4, -4, 4, 8).contains(QRectF(ink)))
        << d.code.toStdString() << " ink " << ink.x() << "," << ink.y() << " " << ink.width() << "x"
        << ink.height();
  }
}

}  // namespace
}  // namespace terrakit
