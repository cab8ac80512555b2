// The print page model: the default page of every sheet, the stored JSON and how tolerantly it
// is read back, and the editor's item operations.
#include "features/layout/print_layout_model.h"

#include "core/app_prefs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace terrakit {
namespace {

using T = MapDecorationType;
using H = DecorationResizeHandle;

// Builds a page spec from the three values that decide where default items sit; the other fields
// keep their defaults. The margin of 10 mm is the spec's own default, which is why the default
// page and the tables below agree.
PrintLayoutSpec settings(PrintPageSize size, PrintPageOrientation orientation, double margin = 10) {
  return PrintLayoutSpec({.pageSize = size, .orientation = orientation, .marginMm = margin});
}

// Returns a pointer into the list that was passed in, or null when the id is absent. Callers that
// pass the result of a call must read through the pointer, or copy the rectangle out, within the
// same expression, because the list may be a temporary.
const PrintLayoutItem* find(const QList<PrintLayoutItem>& items, const QString& id) {
  for (const PrintLayoutItem& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// Compares edge by edge with a tolerance of 0.01 mm, since the expected values in the tables are
// written to two decimals. The trace names the item, which the four separate edge failures would
// not do by themselves.
void expectRect(const PrintRect& actual, const PrintRect& expected, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(actual.left, expected.left, 0.01);
  EXPECT_NEAR(actual.top, expected.top, 0.01);
  EXPECT_NEAR(actual.right, expected.right, 0.01);
  EXPECT_NEAR(actual.bottom, expected.bottom, 0.01);
}

// Malformed text throws here, so a typing error in a test's own JSON ends that test instead of
// passing for a refused input.
Json parse(const char* text) { return Json::parse(text); }

// One pixel per millimetre: screen movements read as millimetres.
const PrintLayoutViewportTransform kOnePxPerMm({210, 297}, 1, {0, 0});

// ---- Default page ------------------------------------------------------------------------

struct DefaultSheetCase {
  // Goes into the failure trace, so a wrong edge can be tied to its sheet.
  const char* name;
  PrintPageSize size;
  PrintPageOrientation orientation;
  // neatline, map frame (and grid), title, legend, scale bar, north arrow, remark, metadata
  std::vector<PrintRect> rects;
};

// The tables pin results that follow from the sheet and the margin. On A4 portrait the neatline is
// the 210 x 297 sheet less 10 mm per side; the frame lies 2 mm inside it at the sides, 27 mm below
// its top and 30 mm above its bottom, giving 12, 37, 198, 257. On A3 those last two distances grow
// to 32 and 36. Title and scale bar are centred on the sheet: 61.3 and 148.7 average to 105, half
// of 210.
TEST(PrintLayoutDefaultPage, EveryItemOfEverySheetSitsWhereTheTableSays) {
  using S = PrintPageSize;
  using O = PrintPageOrientation;
  const std::vector<DefaultSheetCase> cases = {
      {"A4 portrait",
       S::a4,
       O::portrait,
       {{10, 10, 200, 287},
        {12, 37, 198, 257},
        {61.3, 14, 148.7, 29},
        {137.2, 183.69, 193, 252},
        {75, 264, 135, 282},
        {177, 44, 193, 68},
        {12, 263, 66, 283},
        {144, 263, 198, 283}}},
      {"A4 landscape",
       S::a4,
       O::landscape,
       {{10, 10, 287, 200},
        {12, 37, 285, 170},
        {102.5, 14, 194.5, 29},
        {214.48, 109, 280, 165},
        {107.5, 177, 189.5, 195},
        {264, 44, 280, 68},
        {12, 176, 78.48, 196},
        {218.52, 176, 285, 196}}},
      {"A3 portrait",
       S::a3,
       O::portrait,
       {{10, 10, 287, 410},
        {12, 42, 285, 374},
        {84.79, 14, 212.21, 32},
        {196.1, 270.4, 278, 367},
        {102.09, 382, 194.91, 404},
        {256, 52, 278, 84},
        {12, 381, 82, 405},
        {215, 381, 285, 405}}},
      {"A3 landscape",
       S::a3,
       O::landscape,
       {{10, 10, 410, 287},
        {12, 42, 408, 251},
        {145, 14, 275, 32},
        {305.96, 174, 401, 244},
        {151, 259, 269, 281},
        {379, 52, 401, 84},
        {12, 258, 108, 282},
        {312, 258, 408, 282}}},
  };
  // This order must match the order of the rectangles in each case, since one index reads both
  // lists. The grid is left out because it has no rectangle of its own in the table.
  const QStringList ids = {"print_neatline",        "print_map_frame", "print_title",
                           "standard_print_legend", "print_scale_bar", "print_north_arrow",
                           "print_remark",          "print_metadata"};
  for (const DefaultSheetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QList<PrintLayoutItem> items =
        PrintLayoutPage::defaultItemsForSpec(settings(c.size, c.orientation));
    // Nine items against eight ids: the ninth is the grid, checked after the loop.
    ASSERT_EQ(items.size(), 9);
    for (int i = 0; i < ids.size(); ++i) {
      const PrintLayoutItem* item = find(items, ids[i]);
      // A fatal check, because the next line dereferences the pointer.
      ASSERT_NE(item, nullptr) << ids[i].toStdString();
      expectRect(item->rectMm, c.rects[std::size_t(i)], ids[i].toStdString());
    }
    // Compared exactly, not within the tolerance: the grid has to cover the same rectangle as the
    // frame or its lines would not fit the map.
    EXPECT_EQ(find(items, "print_grid")->rectMm, find(items, "print_map_frame")->rectMm);
  }
}

// Checks the list by position, so a reordering of the default items fails even if each item is
// otherwise unchanged. The three items that form the map's base, neatline, frame and grid, start
// locked and lowest, with the grid one step above the frame; the title at 80 lies under the items
// at 90.
TEST(PrintLayoutDefaultPage, ItemsComeInOrderWithTheirTypesLocksAndStacking) {
  struct Expected {
    const char* id;
    T type;
    bool locked;
    int zIndex;
  };
  const Expected expected[] = {
      {"print_neatline", T::neatline, true, 5},
      {"print_map_frame", T::mapFrame, true, 10},
      {"print_grid", T::grid, true, 11},
      {"print_title", T::title, false, 80},
      {"standard_print_legend", T::legend, false, 90},
      {"print_scale_bar", T::scaleBar, false, 90},
      {"print_north_arrow", T::northArrow, false, 90},
      {"print_remark", T::remark, false, 90},
      {"print_metadata", T::metadata, false, 90},
  };
  const QList<PrintLayoutItem> items = PrintLayoutPage::defaultItemsForSpec(PrintLayoutSpec());
  // Stops the test on a wrong count, as the loop below indexes nine entries without looking at the
  // size.
  ASSERT_EQ(items.size(), 9);
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(items[i].id, QString::fromLatin1(expected[i].id));
    EXPECT_EQ(items[i].type, expected[i].type);
    EXPECT_EQ(items[i].locked, expected[i].locked);
    EXPECT_EQ(items[i].zIndex, expected[i].zIndex);
    EXPECT_TRUE(items[i].visible);
  }
}

// Uses the two ends of the permitted margin range, 0 and 40, to show that the distances between
// neatline and frame do not depend on the margin.
TEST(PrintLayoutDefaultPage, MarginsMoveTheNeatlineAndTheFrame) {
  const auto a4 = [](double margin) {
    return PrintLayoutPage::defaultItemsForSpec(
        settings(PrintPageSize::a4, PrintPageOrientation::portrait, margin));
  };
  const auto wide = a4(40);
  // At 40 mm the neatline runs from 40 to 210 - 40 = 170 and to 297 - 40 = 257. The frame keeps
  // its distances from it: 40 + 2, 40 + 27, 170 - 2 and 257 - 30.
  expectRect(find(wide, "print_neatline")->rectMm, {40, 40, 170, 257}, "neatline at 40");
  expectRect(find(wide, "print_map_frame")->rectMm, {42, 67, 168, 227}, "frame at 40");
  const auto none = a4(0);
  // With no margin the neatline coincides with the edge of the sheet.
  expectRect(find(none, "print_neatline")->rectMm, {0, 0, 210, 297}, "neatline at 0");
  const PrintRect frame = find(none, "print_map_frame")->rectMm;
  // The 2 mm gap at the sides comes from the neatline and not from the margin, so it remains at
  // margin zero: 0 + 2 and 210 - 2.
  EXPECT_DOUBLE_EQ(frame.left, 2);
  EXPECT_DOUBLE_EQ(frame.right, 208);
}

// Covers what a page gets when the caller gives just a spec: the legend as selection, a
// placeholder extent of 1000 by 1000 and an empty coordinate system label.
TEST(PrintLayoutDefaultPage, DefaultLayoutSelectsTheLegendWithTheDefaultFrameContext) {
  const PrintLayoutPage page = PrintLayoutPage::defaultLayout(PrintLayoutSpec());
  EXPECT_EQ(page.selectedItemId(), QStringLiteral("standard_print_legend"));
  EXPECT_EQ(page.mapFrameContext().mapExtent, (PrintRect{0, 0, 1000, 1000}));
  EXPECT_TRUE(page.mapFrameContext().crsLabel.isEmpty());
  ASSERT_TRUE(page.mapFrameItem());
  EXPECT_EQ(page.mapFrameItem()->id, QStringLiteral("print_map_frame"));
  EXPECT_EQ(page.pageSizeMm(), QSizeF(210, 297));
  // The frame is looked up among the page's current items, so callers must expect none once it has
  // been removed.
  EXPECT_FALSE(page.removeItem("print_map_frame").mapFrameItem());
}

// ---- Page settings -------------------------------------------------------------------------

TEST(PrintLayoutSpec, ClampsOnConstructionAndOnEveryCopy) {
  // Each value lies under its lower limit, so this line yields the three minimums: 50 becomes 100,
  // -5 becomes 0 and 10 becomes 96.
  const PrintLayoutSpec low({.scaleDenominator = 50, .marginMm = -5, .dpi = 10});
  EXPECT_EQ(low.scaleDenominator(), 100);
  EXPECT_EQ(low.marginMm(), 0);
  EXPECT_EQ(low.dpi(), 96);
  // The same three fields above their upper limits, this time through a copy: 5000000 becomes
  // 1000000, 99 becomes 40 and 1200 becomes 600. A copy that skipped the limits would let an
  // edited value through that the constructor refuses.
  const PrintLayoutSpec high =
      low.copyWith({.scaleDenominator = 5000000, .marginMm = 99, .dpi = 1200});
  EXPECT_EQ(high.scaleDenominator(), 1000000);
  EXPECT_EQ(high.marginMm(), 40);
  EXPECT_EQ(high.dpi(), 600);
  // NaN compares false with both limits, so it needs care in a clamp. A NaN margin would spread
  // into each rectangle computed from it; the result has to be the finite lower limit.
  EXPECT_EQ(low.copyWith({.marginMm = std::nan("")}).marginMm(), 0);
  // Omitted fields are carried over.
  const PrintLayoutSpec titled = high.copyWith({.title = QStringLiteral("林地现状图")});
  EXPECT_EQ(titled.title(), QStringLiteral("林地现状图"));
  EXPECT_EQ(titled.dpi(), 600);
}

// Landscape swaps the two sides of the portrait sheet. The long side of A4, 297 mm, is also the
// short side of A3, so that number alone does not tell the sheets apart.
TEST(PrintLayoutSpec, SheetSizeFollowsPaperAndOrientation) {
  using S = PrintPageSize;
  using O = PrintPageOrientation;
  EXPECT_EQ(settings(S::a4, O::portrait).pageSizeMm(), QSizeF(210, 297));
  EXPECT_EQ(settings(S::a4, O::landscape).pageSizeMm(), QSizeF(297, 210));
  EXPECT_EQ(settings(S::a3, O::portrait).pageSizeMm(), QSizeF(297, 420));
  EXPECT_EQ(settings(S::a3, O::landscape).widthMm(), 420);
  EXPECT_EQ(settings(S::a3, O::landscape).heightMm(), 297);
}

// One unusable field costs that field and not the whole spec. A value of the wrong type gives the
// field's default, while a number outside the range is moved to the nearest limit.
TEST(PrintLayoutSpec, ReadingFallsBackFieldByField) {
  EXPECT_EQ(PrintLayoutSpec::fromJson(Json::object()), PrintLayoutSpec());
  // Even a document that is not an object reads as the default spec here. Reading from stored text
  // is stricter and gives none for it.
  EXPECT_EQ(PrintLayoutSpec::fromJson(Json::array()), PrintLayoutSpec());

  // Pairs a JSON text with a condition on the spec read from it, so each case can look at just the
  // fields it is about.
  struct Case {
    const char* json;
    std::function<bool(const PrintLayoutSpec&)> holds;
  };
  // Enum texts are case sensitive, so "A3" falls back to a4. Fractions are cut off, 2500.9 giving
  // 2500, and the limits apply to the number read: 50 gives 100, and 1e300, far outside the range
  // of an int, gives 1000000. Numbers in quotes are not converted: "5000" gives the default 10000.
  // For dpi the text "150" is the telling case, since "300" would match the default either way. An
  // empty title is a valid text and is kept, whereas a title of 5 gives the default.
  const Case cases[] = {
      {R"({"pageSize":"A4"})", [](auto& s) { return s.pageSize() == PrintPageSize::a4; }},
      {R"({"pageSize":"a3"})", [](auto& s) { return s.pageSize() == PrintPageSize::a3; }},
      {R"({"pageSize":"A3"})", [](auto& s) { return s.pageSize() == PrintPageSize::a4; }},
      {R"({"orientation":"landscape","rangeMode":"selectedLayers","scaleMode":"fixedScale",
           "exportFormat":"pdf"})",
       [](auto& s) {
         // The four fields are read from one object, which also shows that they do not disturb
         // each other.
         return s.orientation() == PrintPageOrientation::landscape &&
                s.rangeMode() == PrintLayoutRangeMode::selectedLayers &&
                s.scaleMode() == PrintScaleMode::fixedScale &&
                s.exportFormat() == PrintExportFormat::pdf;
       }},
      {R"({"exportFormat":1})", [](auto& s) { return s.exportFormat() == PrintExportFormat::png; }},
      {R"({"scaleDenominator":2500.9})", [](auto& s) { return s.scaleDenominator() == 2500; }},
      {R"({"scaleDenominator":50})", [](auto& s) { return s.scaleDenominator() == 100; }},
      {R"({"scaleDenominator":1e300})", [](auto& s) { return s.scaleDenominator() == 1000000; }},
      {R"({"scaleDenominator":"5000"})", [](auto& s) { return s.scaleDenominator() == 10000; }},
      {R"({"dpi":"300"})", [](auto& s) { return s.dpi() == 300; }},
      {R"({"dpi":"150"})", [](auto& s) { return s.dpi() == 300; }},
      {R"({"dpi":1200})", [](auto& s) { return s.dpi() == 600; }},
      {R"({"dpi":150.7})", [](auto& s) { return s.dpi() == 150; }},
      {R"({"marginMm":-5})", [](auto& s) { return s.marginMm() == 0; }},
      {R"({"marginMm":12.5})", [](auto& s) { return s.marginMm() == 12.5; }},
      {R"({"marginMm":true})", [](auto& s) { return s.marginMm() == 10; }},
      {R"({"title":5})", [](auto& s) { return s.title() == QStringLiteral("制图成果"); }},
      {R"({"title":""})", [](auto& s) { return s.title().isEmpty(); }},
      {R"({"organization":null,"remark":["x"]})",
       [](auto& s) {
         // Null and an array both count as the wrong type for a text, so the default texts appear
         // instead of empty ones.
         return s.organization() == QStringLiteral("制图单位") &&
                s.remark() == QStringLiteral("备注");
       }},
      {R"({"dateText":"2024年","crsDescription":"CGCS2000"})",
       [](auto& s) {
         return s.dateText() == QStringLiteral("2024年") &&
                s.crsDescription() == QStringLiteral("CGCS2000");
       }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.holds(PrintLayoutSpec::fromJson(parse(c.json)))) << c.json;
  }
}

// The dump is compared as text, which fixes the key order, the enum spellings and the number
// forms: the margin is written as a floating point 10.0, the scale and dpi as integers. Fields
// left at their defaults are written too, so a later change of a default does not alter specs
// already stored.
TEST(PrintLayoutSpec, WritesItsKeysInOrderAndReadsThemBack) {
  const PrintLayoutSpec s({.pageSize = PrintPageSize::a3,
                           .orientation = PrintPageOrientation::landscape,
                           .scaleMode = PrintScaleMode::fixedScale,
                           .scaleDenominator = 25000,
                           .exportFormat = PrintExportFormat::jpeg,
                           .title = QStringLiteral("林地现状图")});
  EXPECT_EQ(s.toJson().dump(),
            R"({"pageSize":"a3","orientation":"landscape","rangeMode":"currentView",)"
            R"("scaleMode":"fixedScale","scaleDenominator":25000,"marginMm":10.0,"dpi":300,)"
            R"("exportFormat":"jpeg","title":"林地现状图","organization":"制图单位",)"
            R"("dateText":"制图日期","crsDescription":"坐标系说明","remark":"备注"})");
  // Reading back must give an equal spec; a field that is written but not read would show up here
  // because several of them differ from the defaults.
  EXPECT_EQ(PrintLayoutSpec::fromJson(s.toJson()), s);
}

// Separates having no stored spec from having one with bad fields: the caller gets none for
// missing, cut off or non-object text, and a spec with defaults filled in for an object.
TEST(PrintLayoutSpec, StoredTextThatCannotBeReadIsNone) {
  EXPECT_FALSE(PrintLayoutSpec::fromStoredText(std::nullopt));
  EXPECT_FALSE(PrintLayoutSpec::fromStoredText(QString()));
  EXPECT_FALSE(PrintLayoutSpec::fromStoredText(QStringLiteral("{\"pageSize\":")));
  // Valid JSON, but not an object. Passing the same array to fromJson would yield the default
  // spec, so the stored text reader has to check the outer type itself.
  EXPECT_FALSE(PrintLayoutSpec::fromStoredText(QStringLiteral("[1,2]")));
  EXPECT_FALSE(PrintLayoutSpec::fromStoredText(QStringLiteral("\"a3\"")));
  // Nested deeper than stored layouts ever are: refused before it is built.
  EXPECT_FALSE(PrintLayoutSpec::fromStoredText(QStringLiteral("{\"a\":") + QString(200, '[') +
                                               QString(200, ']') + QStringLiteral("}")));
  // One field is enough for a readable spec.
  const auto read = PrintLayoutSpec::fromStoredText(QStringLiteral(R"({"pageSize":"a3"})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->pageSize(), PrintPageSize::a3);
}

// ---- Items and the stored page -------------------------------------------------------------

TEST(PrintLayoutItem, ReadsRectanglesOfAtLeastFourFiniteNumbersAsGiven) {
  // The rectangle is kept as JSON text; an empty expectation means that the whole item is refused,
  // not just its rectangle.
  struct Case {
    const char* rect;
    std::optional<PrintRect> expected;
  };
  // Numbers after the fourth are ignored. In the first case right 5 is less than left 10 and
  // bottom 8 less than top 20, and the edges are still returned as stored: reading neither sorts
  // nor clamps them. A quoted number or a null among the first four refuses the item.
  const Case cases[] = {
      {"[10, 20, 5, 8, 99]", PrintRect{10, 20, 5, 8}},
      {"[1, 2, 3, 4]", PrintRect{1, 2, 3, 4}},
      {"[1, 2, 3]", std::nullopt},
      {"[1, \"2\", 3, 4]", std::nullopt},
      {"[1, 2, 3, null]", std::nullopt},
      {"{\"left\": 1}", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rect);
    Json item = parse(R"({"id":"a","type":"title"})");
    item["rectMm"] = parse(c.rect);
    const auto read = PrintLayoutItem::fromJson(item);
    // Fatal, so that the expected value below is read only when both sides hold one.
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (read) {
      EXPECT_EQ(read->rectMm, *c.expected);
    }
  }
  // Stored text cannot hold one, but a value built in memory can.
  const Json infinite = {{"id", "a"},
                         {"type", "title"},
                         {"rectMm", {1, 2, 3, std::numeric_limits<double>::infinity()}}};
  EXPECT_FALSE(PrintLayoutItem::fromJson(infinite));
}

// An item can fail in two ways. A missing or empty id, or a type that is unknown, in the wrong
// case or not a text, gives none, and a page reader can skip it; an id of the wrong type throws.
TEST(PrintLayoutItem, DropsItemsWithoutIdOrKnownTypeAndDefaultsItsFlags) {
  EXPECT_FALSE(PrintLayoutItem::fromJson(parse(R"({"type":"title","rectMm":[0,0,1,1]})")));
  EXPECT_FALSE(PrintLayoutItem::fromJson(parse(R"({"id":"","type":"title","rectMm":[0,0,1,1]})")));
  EXPECT_FALSE(PrintLayoutItem::fromJson(parse(R"({"id":"a","type":"Title","rectMm":[0,0,1,1]})")));
  EXPECT_FALSE(PrintLayoutItem::fromJson(parse(R"({"id":"a","type":3,"rectMm":[0,0,1,1]})")));
  // Null counts as absent for the visible flag, so it gets its default of true, as the missing
  // lock gets false. The stacking value is cut toward zero: -7.9 gives -7, where rounding down
  // would give -8.
  const auto item = PrintLayoutItem::fromJson(
      parse(R"({"id":"a","type":"northArrow","rectMm":[0,0,1,1],"visible":null,"zIndex":-7.9})"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->type, T::northArrow);
  EXPECT_TRUE(item->visible);
  EXPECT_FALSE(item->locked);
  EXPECT_EQ(item->zIndex, -7);
  // Throws instead of returning none. For a page this is the difference between losing one item
  // and losing the page, as the refused pages further down show.
  EXPECT_THROW(PrintLayoutItem::fromJson(parse(R"({"id":4,"type":"title","rectMm":[0,0,1,1]})")),
               PrintLayoutReadError);
}

TEST(PrintLayoutPage, WritesItsKeysInOrderAndReadsItselfBack) {
  // The two items differ in all their flags and one has a negative stacking value, so the round
  // trip at the end would reveal swapped or dropped fields.
  const PrintLayoutPage page =
      PrintLayoutPage::defaultLayout(PrintLayoutSpec(), std::nullopt,
                                     {{0.1, 0.2, 0.3, 0.4}, QStringLiteral("CGCS2000")})
          .copyWith({.items = QList<PrintLayoutItem>{
                         {"print_title", T::title, {61.5, 14, 148.25, 29}, true, true, 80},
                         {"print_remark", T::remark, {12, 263, 66, 283}, false, false, -2}}});
  const Json json = page.toJson();
  // The keys are collected by iteration because their order in the stored text is part of what is
  // checked.
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"settings", "items", "selectedItemId", "mapFrameContext"}));
  // A page without a selection still writes the key, with null as its value.
  EXPECT_TRUE(json["selectedItemId"].is_null());
  // A rectangle is written as a plain array in the order left, top, right, bottom, and whole
  // numbers keep their decimal point because the edges are doubles.
  EXPECT_EQ(json["items"][0].dump(),
            R"({"id":"print_title","type":"title","rectMm":[61.5,14.0,148.25,29.0],)"
            R"("visible":true,"locked":true,"zIndex":80})");
  EXPECT_EQ(json["mapFrameContext"].dump(),
            R"({"mapExtent":[0.1,0.2,0.3,0.4],"crsLabel":"CGCS2000"})");
  const auto back = PrintLayoutPage::fromJson(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, page);
  // An empty optional never equals a page, so this single comparison covers both that the text was
  // read and that the result matches.
  EXPECT_EQ(PrintLayoutPage::fromStoredText(QString::fromStdString(json.dump())), page);
}

// Of the five entries three are dropped: one has an unknown type, one is a text and one has three
// numbers for a rectangle. The other two keep their relative order, so "print_remark" moves from
// index 4 to index 1.
TEST(PrintLayoutPage, KeepsTheReadableItemsOfAStoredPage) {
  const char* stored = R"({
    "settings": {"pageSize": "a3", "dpi": "high"},
    "items": [
      {"id": "print_title", "type": "title", "rectMm": [1, 2, 3, 4]},
      {"id": "odd", "type": "compass", "rectMm": [1, 2, 3, 4]},
      "not an item",
      {"id": "short", "type": "remark", "rectMm": [1, 2, 3]},
      {"id": "print_remark", "type": "remark", "rectMm": [5, 6, 7, 8], "zIndex": 3}
    ],
    "selectedItemId": "gone"
  })";
  const auto page = PrintLayoutPage::fromStoredText(QString::fromUtf8(stored));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->settings().pageSize(), PrintPageSize::a3);
  // The unusable dpi falls back by itself; the a3 beside it is still taken.
  EXPECT_EQ(page->settings().dpi(), 300);
  ASSERT_EQ(page->items().size(), 2);
  EXPECT_EQ(page->items()[0].id, QStringLiteral("print_title"));
  EXPECT_EQ(page->items()[1].zIndex, 3);
  // The stored selection is not checked against the items, so code that uses it must cope with an
  // id that no item has.
  EXPECT_EQ(page->selectedItemId(), QStringLiteral("gone"));
  // No frame context: the default one.
  EXPECT_EQ(page->mapFrameContext(), PrintMapFrameContext{});
}

// Lists the damage that refuses a whole page instead of one field or item: wrong types in flags,
// ids, selection or label, a wrong container type, and no readable item left.
TEST(PrintLayoutPage, StoredPagesThatGiveNoPage) {
  const Json good = PrintLayoutPage::defaultLayout(PrintLayoutSpec()).toJson();
  // Changes one key of the first item in a fresh copy. The rest of the page stays valid, so a
  // refusal can be put down to that key.
  const auto withItem = [&](const char* key, Json value) {
    Json j = good;
    j["items"][0][key] = std::move(value);
    return j;
  };
  struct Case {
    const char* name;
    Json json;
  };
  Json noItems = good;
  noItems["items"] = Json::array();
  // Each of the two entries would merely be skipped, but a page left without items counts as
  // unreadable.
  Json onlyBadItems = good;
  onlyBadItems["items"] = parse(R"([{"id":"a","type":"x","rectMm":[0,0,1,1]}, 7])");
  Json settingsNotObject = good;
  settingsNotObject["settings"] = "a4";
  Json itemsNotArray = good;
  itemsNotArray["items"] = Json::object();
  Json selectedNumber = good;
  selectedNumber["selectedItemId"] = 3;
  Json crsLabelNumber = good;
  crsLabelNumber["mapFrameContext"]["crsLabel"] = 3;
  // The flag cases mark the limit of the tolerance: a visible flag of null takes the default,
  // while one of another type refuses the page, even though the remaining items are good.
  const Case cases[] = {
      {"visible as text", withItem("visible", "yes")},
      {"locked as number", withItem("locked", 1)},
      {"zIndex as text", withItem("zIndex", "5")},
      {"id as number", withItem("id", 9)},
      {"no items", noItems},
      {"only unreadable items", onlyBadItems},
      {"settings not an object", settingsNotObject},
      {"items not an array", itemsNotArray},
      {"selection as number", selectedNumber},
      {"crs label as number", crsLabelNumber},
      {"not an object", Json::array({good})},
  };
  // Both entry points are tried, because errors thrown while reading must end as none through
  // either of them and not reach the caller.
  for (const Case& c : cases) {
    EXPECT_FALSE(PrintLayoutPage::fromJson(c.json)) << c.name;
    EXPECT_FALSE(PrintLayoutPage::fromStoredText(QString::fromStdString(c.json.dump()))) << c.name;
  }
  EXPECT_FALSE(PrintLayoutPage::fromStoredText(std::nullopt));
  EXPECT_FALSE(PrintLayoutPage::fromStoredText(QString()));
  EXPECT_FALSE(PrintLayoutPage::fromStoredText(QStringLiteral("{\"settings\":{}, \"items\":[")));
}

// The frame context is treated more leniently than the settings: an extent with three numbers, or
// a text in place of the object, gives the default context and keeps the page. A label that is a
// number is the exception and refuses the page.
TEST(PrintLayoutPage, AnUnreadableFrameContextFallsBackToTheDefault) {
  Json j = PrintLayoutPage::defaultLayout(PrintLayoutSpec()).toJson();
  j["mapFrameContext"] = parse(R"({"mapExtent":[1,2,3],"crsLabel":null})");
  auto page = PrintLayoutPage::fromJson(j);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mapFrameContext(), PrintMapFrameContext{});
  j["mapFrameContext"] = "none";
  page = PrintLayoutPage::fromJson(j);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mapFrameContext(), PrintMapFrameContext{});
}

// Goes through a real preference store in a temporary directory, so the test neither reads nor
// changes a user's own preferences.
TEST(PrintLayoutPage, ReadsWhatTheStoreKeepsAndNothingElse) {
  test::TempDir dir;
  AppPrefs prefs(nullptr, dir.path());
  // Nothing has been written yet, so both readers must report none and not a default the user
  // never saved.
  EXPECT_FALSE(PrintLayoutSpec::readStored(prefs));
  EXPECT_FALSE(PrintLayoutPage::readStored(prefs));

  const PrintLayoutPage page = PrintLayoutPage::defaultLayout(
      PrintLayoutSpec({.pageSize = PrintPageSize::a3, .title = QStringLiteral("林地现状图")}));
  // The value is a JSON string that holds dumped JSON, not a nested object. Writers have to call
  // dump first, or the reader will not accept the value.
  prefs.set(QString::fromLatin1(PrefKeys::printLayoutSpec), Json(page.settings().toJson().dump()));
  prefs.set(QString::fromLatin1(PrefKeys::printLayoutPage), Json(page.toJson().dump()));
  // Spec and page lie under separate keys and are read independently; nothing here derives one
  // from the other.
  EXPECT_EQ(PrintLayoutSpec::readStored(prefs), page.settings());
  EXPECT_EQ(PrintLayoutPage::readStored(prefs), page);

  // The keys hold texts; an object stored there is not read.
  prefs.set(QString::fromLatin1(PrefKeys::printLayoutSpec), page.settings().toJson());
  // An empty text is still a text, yet it holds no JSON and so counts as nothing stored.
  prefs.set(QString::fromLatin1(PrefKeys::printLayoutPage), Json(""));
  EXPECT_FALSE(PrintLayoutSpec::readStored(prefs));
  EXPECT_FALSE(PrintLayoutPage::readStored(prefs));
}

// ---- Item operations -----------------------------------------------------------------------

TEST(PrintLayoutPage, RestackingGoesBelowZeroAndAboveEveryItem) {
  const PrintLayoutPage page = PrintLayoutPage::defaultLayout(PrintLayoutSpec());
  const QString legend = QStringLiteral("standard_print_legend");
  // The lowest default item is at 5, yet the result is -1 and not 4: sending to the back goes
  // below zero even when no item lies there.
  EXPECT_EQ(find(page.sendItemToBack(legend).items(), legend)->zIndex, -1);
  const PrintLayoutPage front = page.bringItemToFront(legend);
  // One above the highest item: the default page tops out at 90.
  EXPECT_EQ(find(front.items(), legend)->zIndex, 91);
  // The item's own value counts too. It is already the highest at 91 and still rises to 92, so
  // repeated calls keep increasing the number.
  EXPECT_EQ(find(front.bringItemToFront(legend).items(), legend)->zIndex, 92);
  // Locked items restack too.
  EXPECT_EQ(find(page.bringItemToFront("print_map_frame").items(), "print_map_frame")->zIndex, 91);
  // An unknown id gives back an equal page instead of an error, so callers need not check first.
  EXPECT_EQ(page.bringItemToFront("absent"), page);
  // Stored stacking at the ends of the range stays there instead of wrapping around.
  const PrintLayoutPage extreme(PrintLayoutSpec(),
                                {{"top", T::title, {0, 0, 9, 9}, true, false, INT_MAX},
                                 {"low", T::remark, {0, 0, 9, 9}, true, false, INT_MIN}});
  // One step past INT_MAX or below INT_MIN would overflow a signed int, which is undefined
  // behaviour in C++. The value stops at the limit, so here the raised item ends level with the
  // top one.
  EXPECT_EQ(extreme.bringItemToFront("low").items()[1].zIndex, INT_MAX);
  EXPECT_EQ(extreme.sendItemToBack("top").items()[0].zIndex, INT_MIN);
}

TEST(PrintLayoutPage, ResizingKeepsEightMillimetresFromTheFixedEdge) {
  // A box of 20 x 20 mm, well away from the sheet's edges, so that in most cases below just the
  // minimum size limits the movement.
  const PrintLayoutPage page(PrintLayoutSpec(),
                             {{"box", T::title, {50, 50, 70, 70}, true, false, 0}});
  // Operations return a new page and leave this one as it is, so each call starts from the same
  // box and the movements do not add up.
  const auto rectAfter = [&](H handle, QPointF delta) {
    return page.resizeItem("box", handle, delta, kOnePxPerMm).items()[0].rectMm;
  };
  // Only the dragged edge gives way. The right edge would land at 70 - 30 = 40, left of the fixed
  // edge at 50, and stops at 50 + 8 = 58.
  EXPECT_EQ(rectAfter(H::right, {-30, 0}), (PrintRect{50, 50, 58, 70}));
  // The same limit from the other side: 50 + 30 = 80 would pass the fixed right edge, so the left
  // one stops at 70 - 8 = 62.
  EXPECT_EQ(rectAfter(H::left, {30, 0}), (PrintRect{62, 50, 70, 70}));
  EXPECT_EQ(rectAfter(H::top, {0, 30}), (PrintRect{50, 62, 70, 70}));
  EXPECT_EQ(rectAfter(H::bottom, {0, -30}), (PrintRect{50, 50, 70, 58}));
  EXPECT_EQ(rectAfter(H::topLeft, {-5, -5}), (PrintRect{45, 45, 70, 70}));
  EXPECT_EQ(rectAfter(H::bottomRight, {5, 6}), (PrintRect{50, 50, 75, 76}));
  // A corner treats its two edges separately: the right one moves freely to 100, while the top
  // would reach 80 and is held at 70 - 8 = 62.
  EXPECT_EQ(rectAfter(H::topRight, {30, 30}), (PrintRect{50, 62, 100, 70}));
  EXPECT_EQ(rectAfter(H::bottomLeft, {30, -30}), (PrintRect{62, 50, 70, 58}));
  // An edge dragged past the sheet shifts the item back at its size.
  EXPECT_EQ(rectAfter(H::right, {500, 0}), (PrintRect{0, 50, 210, 70}));
  // Movements are screen pixels: at 2 px per mm they count half.
  const PrintLayoutViewportTransform twoPxPerMm({210, 297}, 2, {100, 100});
  // A movement of 20 px at 2 px per mm is 10 mm, so the right edge goes from 70 to 80. The
  // transform's offset of 100 must not enter, since a movement is a difference and not a position.
  EXPECT_EQ(page.resizeItem("box", H::right, {20, 0}, twoPxPerMm).items()[0].rectMm,
            (PrintRect{50, 50, 80, 70}));
}

TEST(PrintLayoutPage, MovingKeepsTheItemOnTheSheetAndLockedItemsInPlace) {
  const PrintLayoutPage page = PrintLayoutPage::defaultLayout(PrintLayoutSpec());
  const QString title = QStringLiteral("print_title");
  const PrintRect before = find(page.items(), title)->rectMm;
  // Pushed far beyond the right edge, the title stops with its right side on the sheet's. Clamping
  // the edges one by one would squeeze it, hence the check on the width.
  const PrintRect after = find(page.moveItem(title, {1000, 0}, kOnePxPerMm).items(), title)->rectMm;
  EXPECT_DOUBLE_EQ(after.right, 210);
  // Width and height get a tiny tolerance because they are differences of shifted doubles.
  EXPECT_NEAR(after.width(), before.width(), 1e-9);
  EXPECT_EQ(after.top, before.top);
  const PrintRect up = find(page.moveItem(title, {0, -1000}, kOnePxPerMm).items(), title)->rectMm;
  EXPECT_EQ(up.top, 0);
  EXPECT_NEAR(up.height(), before.height(), 1e-9);

  // Moving or resizing a locked item is ignored without an error and gives back an equal page.
  EXPECT_EQ(page.moveItem("print_map_frame", {30, 40}, kOnePxPerMm), page);
  EXPECT_EQ(page.resizeItem("print_map_frame", H::right, {30, 0}, kOnePxPerMm), page);
  const PrintLayoutPage unlocked = page.toggleItemLock("print_map_frame");
  EXPECT_FALSE(find(unlocked.items(), "print_map_frame")->locked);
  // The same kind of call takes effect once the lock is off. Just the items are compared, as they
  // are what a move changes.
  EXPECT_NE(unlocked.moveItem("print_map_frame", {3, 0}, kOnePxPerMm).items(), unlocked.items());
}

TEST(PrintLayoutPage, ClampRectLimitsSizeThenShiftsInside) {
  const PrintLayoutPage page = PrintLayoutPage::defaultLayout(PrintLayoutSpec());
  // The size is taken before the shift: 410 x 30 becomes 210 x 30 and then moves to the corner.
  // Cutting each edge at the sheet instead would give a bottom of 20 and lose 10 mm of height.
  EXPECT_EQ(page._clampRect({-10, -10, 400, 20}), (PrintRect{0, 0, 210, 30}));
  // Reversed edges have no size: they become 1 mm.
  EXPECT_EQ(page._clampRect({10, 20, 5, 8}), (PrintRect{10, 20, 11, 21}));
}

TEST(PrintLayoutPage, ShowingHidingAndRemovingItems) {
  const PrintLayoutPage page = PrintLayoutPage::defaultLayout(PrintLayoutSpec());
  const QString legend = QStringLiteral("standard_print_legend");
  // Hiding keeps the item in the list, so its place and stacking are still there when it is shown
  // again.
  EXPECT_FALSE(find(page.setItemVisible(legend, false).items(), legend)->visible);

  const PrintLayoutPage removed = page.removeItem(legend);
  EXPECT_EQ(removed.items().size(), 8);
  EXPECT_EQ(find(removed.items(), legend), nullptr);
  // Removing the selected item clears the selection, so it does not point at an item that is gone.
  EXPECT_FALSE(removed.selectedItemId());
  // Removing a different item leaves the selection alone.
  EXPECT_EQ(page.removeItem("print_title").selectedItemId(), legend);
  EXPECT_EQ(page.removeItem("absent"), page);
  EXPECT_EQ(page.selectItem(std::nullopt).selectedItemId(), std::nullopt);
  EXPECT_EQ(page.selectItem(QStringLiteral("print_title")).items(), page.items());
}

TEST(PrintLayoutPage, RestoringAnItemAppendsOrRevealsIt) {
  const PrintLayoutPage page =
      PrintLayoutPage::defaultLayout(PrintLayoutSpec(), QStringLiteral("print_title"));
  const QString legend = QStringLiteral("standard_print_legend");
  // A removed item returns with its default rectangle and stacking, but at the end of the list and
  // not at its former index 4.
  const PrintLayoutPage restored = page.removeItem(legend).restoreDefaultItem(T::legend);
  ASSERT_EQ(restored.items().size(), 9);
  EXPECT_EQ(restored.items().last().id, legend);
  EXPECT_EQ(restored.items().last().zIndex, 90);
  EXPECT_EQ(restored.items().last().rectMm, find(page.items(), legend)->rectMm);
  EXPECT_EQ(restored.selectedItemId(), legend);

  const QString arrow = QStringLiteral("print_north_arrow");
  // The arrow is moved before it is hidden, which makes it possible to tell revealing an item from
  // replacing it with the default one.
  const PrintLayoutPage moved =
      page.moveItem(arrow, {-20, 10}, kOnePxPerMm).setItemVisible(arrow, false);
  const PrintLayoutPage shown = moved.restoreDefaultItem(T::northArrow);
  EXPECT_TRUE(find(shown.items(), arrow)->visible);
  // An item that still exists keeps the user's placement; just its visibility changes. Resetting
  // it to the default would discard the move.
  EXPECT_EQ(find(shown.items(), arrow)->rectMm, find(moved.items(), arrow)->rectMm);
  // Index 6 is the arrow's place on the default page, so it was changed in place and not appended.
  EXPECT_EQ(shown.items().indexOf(*find(shown.items(), arrow)), 6);
  EXPECT_EQ(shown.selectedItemId(), arrow);
}

TEST(PrintLayoutPage, CopyingToAnotherSheetScalesEveryItem) {
  const PrintLayoutPage a4 = PrintLayoutPage::defaultLayout(PrintLayoutSpec());
  // Giving only settings with another sheet size rescales the present items; the default layout of
  // the new sheet is not used.
  const PrintLayoutPage a3 =
      a4.copyWith({.settings = settings(PrintPageSize::a3, PrintPageOrientation::portrait)});
  ASSERT_EQ(a3.items().size(), a4.items().size());
  for (int i = 0; i < a4.items().size(); ++i) {
    const PrintRect& r = a4.items()[i].rectMm;
    SCOPED_TRACE(a4.items()[i].id.toStdString());
    // Each axis has its own factor, 297 / 210 across and 420 / 297 down. The neatline's right edge
    // goes from 200 to about 282.86, whereas a fresh A3 page would have it at 287.
    const PrintRect& scaled = a3.items()[i].rectMm;
    EXPECT_NEAR(scaled.left, r.left * 297 / 210, 1e-9);
    EXPECT_NEAR(scaled.top, r.top * 420 / 297, 1e-9);
    EXPECT_NEAR(scaled.right, r.right * 297 / 210, 1e-9);
    EXPECT_NEAR(scaled.bottom, r.bottom * 420 / 297, 1e-9);
    EXPECT_EQ(a3.items()[i].zIndex, a4.items()[i].zIndex);
  }
  EXPECT_EQ(a3.selectedItemId(), a4.selectedItemId());
  // The same sheet keeps the items; given items replace them.
  const PrintLayoutSpec retitled = a4.settings().copyWith({.title = QStringLiteral("新标题")});
  // The spec differs in its title but not in its sheet size, so no scaling may take place, not
  // even one that adds rounding errors.
  EXPECT_EQ(a4.copyWith({.settings = retitled}).items(), a4.items());
  // An empty list that is given differs from a list that is left out: the first clears the page,
  // the second keeps its items.
  EXPECT_TRUE(a4.copyWith({.items = QList<PrintLayoutItem>{}}).items().isEmpty());
  const PrintMapFrameContext context{{1, 2, 3, 4}, QStringLiteral("EPSG:4490")};
  EXPECT_EQ(a4.copyWith({.mapFrameContext = context}).mapFrameContext(), context);
}

TEST(PrintLayoutPage, ScreenDecorationsFollowTheTransform) {
  const PrintLayoutPage page = PrintLayoutPage::defaultLayout(PrintLayoutSpec());
  // Two pixels per millimetre with the sheet's corner at (10, 20), so that scale and offset both
  // show in the result.
  const PrintLayoutViewportTransform t({210, 297}, 2, {10, 20});
  const QList<MapDecorationItem> decorations = page.toScreenDecorations(t);
  ASSERT_EQ(decorations.size(), 9);
  EXPECT_EQ(decorations[0].id, QStringLiteral("print_neatline"));
  // Each edge is millimetres times 2 plus the offset: 10 gives 30 across and 40 down, 200 gives
  // 410 and 287 gives 594.
  EXPECT_EQ(decorations[0].rect, QRectF(QPointF(30, 40), QPointF(410, 594)));
  EXPECT_TRUE(decorations[0].locked);
  // The decorations keep the order of the items, with the legend at index 4. The stacking value is
  // passed on as it is, so the order of the list does not reflect which item is drawn on top.
  EXPECT_EQ(decorations[4].type, T::legend);
  EXPECT_EQ(decorations[4].zIndex, 90);
}

}  // namespace
}  // namespace terrakit
