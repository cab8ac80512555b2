// The field manager's list operations.
#include "features/attributes/field_manager.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

TEST(FieldManagerLists, Filter) {
  const QStringList names{QStringLiteral("MJ"), QStringLiteral("Area"), QStringLiteral("面积mj")};
  // The query is trimmed and matched without regard to case, anywhere in the name: " mj " becomes
  // "mj", which finds "MJ" and the tail of "面积mj". Matches keep the order of the input list.
  EXPECT_EQ(filterFieldNames(names, QStringLiteral(" mj ")),
            (QStringList{QStringLiteral("MJ"), QStringLiteral("面积mj")}));
  // A blank query means no filter, so the whole list comes back, unlike a query that matches
  // nothing.
  EXPECT_EQ(filterFieldNames(names, QStringLiteral("  ")), names);
  EXPECT_TRUE(filterFieldNames(names, QStringLiteral("xyz")).isEmpty());
}

TEST(FieldManagerLists, Reorder) {
  const QStringList abcd{"a", "b", "c", "d"};
  struct Case {
    int from, to;
    QStringList expected;
  };
  // The target is the index after removal: for {0, 2}, taking out "a" leaves b, c, d, and
  // inserting at 2 gives b, c, a, d. A target outside the list is clamped to its ends, while a
  // source outside it changes nothing.
  const Case cases[] = {
      {0, 2, {"b", "c", "a", "d"}},
      {3, 0, {"d", "a", "b", "c"}},
      {1, 10, {"a", "c", "d", "b"}},
      {1, -3, {"b", "a", "c", "d"}},
      {4, 0, abcd},
      {-1, 2, abcd},
      {2, 2, abcd},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reorderFieldNames(abcd, c.from, c.to), c.expected) << c.from << "->" << c.to;
  EXPECT_EQ(abcd, (QStringList{"a", "b", "c", "d"}));
  EXPECT_TRUE(reorderFieldNames({}, 0, 0).isEmpty());
}

TEST(FieldManagerLists, Remove) {
  const QStringList abc{"a", "b", "c"};
  // Names to remove that the list does not hold, such as "x", are ignored.
  EXPECT_EQ(removeFieldNames(abc, {"b", "x"}), (QStringList{"a", "c"}));
  EXPECT_EQ(removeFieldNames(abc, {}), abc);
  EXPECT_TRUE(removeFieldNames(abc, {"a", "b", "c"}).isEmpty());
  EXPECT_EQ(abc, (QStringList{"a", "b", "c"}));
}

}  // namespace
}  // namespace terrakit
