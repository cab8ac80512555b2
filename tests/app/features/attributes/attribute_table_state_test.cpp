#include "features/attributes/attribute_table_state.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// Features whose attributes are "not at hand" are given as none.
struct Table {
  QList<std::optional<AttrMap>> attrs;
  AttributeRowLookup lookup() const {
    return [this](int i) -> const AttrMap* { return attrs[i] ? &*attrs[i] : nullptr; };
  }
};

TEST(AttributeTableRows, NoFilterNoSearchListsEverything) {
  Table t;
  for (int i = 0; i < 250; ++i) t.attrs << AttrMap{{"name", QString::number(i)}};
  for (const QString& search : {QString(), QStringLiteral(" \t ")}) {
    const auto rows = buildAttributeTableRows(t.lookup(), 250, {"name"}, std::nullopt, search);
    EXPECT_FALSE(rows.visibleRows.has_value());
    EXPECT_FALSE(rows.hasSearch());
    EXPECT_EQ(rows.filteredCount, 250);
    EXPECT_EQ(rows.statusText(), "250 条");
    EXPECT_EQ(rows.searchText, search);
  }
}

TEST(AttributeTableRows, SearchWithinTheFilter) {
  Table t;
  t.attrs << AttrMap{{"名称", "xabcx"}} << AttrMap{{"名称", "other"}} << std::nullopt << AttrMap{}
          << AttrMap{{"名称", "ABC"}} << AttrMap{{"名称", "abc"}};
  const QStringList fields{"名称", "Code"};

  auto rows = buildAttributeTableRows(t.lookup(), 6, fields, std::nullopt, " ABC ");
  EXPECT_EQ(rows.visibleRows, (QList<int>{0, 4, 5}));
  EXPECT_EQ(rows.statusText(), "搜索 3");

  // A mask shorter than the layer hides the features past its end and does not count them.
  const QList<bool> mask{true, true, true, true, true};
  rows = buildAttributeTableRows(t.lookup(), 6, fields, mask, "abc");
  EXPECT_EQ(rows.visibleRows, (QList<int>{0, 4}));
  EXPECT_EQ(rows.filteredCount, 5);
  EXPECT_EQ(rows.statusText(), "筛选 5/6 · 搜索 2");

  // A query found in a field name lists every feature that passes, loaded or not.
  rows =
      buildAttributeTableRows(t.lookup(), 6, fields, QList<bool>{true, false, true, true}, "cOd");
  EXPECT_EQ(rows.visibleRows, (QList<int>{0, 2, 3}));

  // A filter without a search lists what passes.
  rows = buildAttributeTableRows(t.lookup(), 6, fields, QList<bool>{false, true}, "");
  EXPECT_EQ(rows.visibleRows, (QList<int>{1}));
  EXPECT_EQ(rows.statusText(), "筛选 1/6");
}

TEST(AttributeTableRows, StatusOfFilterAndSearch) {
  Table t;
  QList<bool> mask;
  for (int i = 0; i < 100; ++i) {
    t.attrs << AttrMap{{"v", i < 7 ? "hit" : "miss"}};
    mask << (i < 40);
  }
  const auto rows = buildAttributeTableRows(t.lookup(), 100, {"v"}, mask, "HIT");
  EXPECT_EQ(rows.filteredCount, 40);
  EXPECT_EQ(rows.visibleRows->size(), 7);
  EXPECT_EQ(rows.statusText(), "筛选 40/100 · 搜索 7");
}

TEST(AttributeTableRows, RowNumbers) {
  EXPECT_EQ(formatAttributeTableRowNumber(0, 50), "001");
  EXPECT_EQ(formatAttributeTableRowNumber(41, 12345), "00042");
  EXPECT_EQ(formatAttributeTableRowNumber(999, 999), "1000");
  EXPECT_EQ(formatAttributeTableRowNumber(999, 1000), "1000");
  EXPECT_EQ(formatAttributeTableRowNumber(2147483646, 5), "2147483647");
}

}  // namespace
}  // namespace terrakit
