// The shared attribute condition rule: numeric reading of texts, the seven operators and the
// lenient reading of conditions from the model's arguments.
#include "features/agent_tools/attribute_condition.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

TEST(AttributeCondition, MatchesByTheSharedRule) {
  struct Case {
    const char* op;
    const char* value;
    const char* rowValue;
    bool expected;
  };
  // The value belongs to the condition and rowValue to the row, so the first case asks whether
  // 12.5 > 10. If either side is no number, = and != compare the exact texts and the ordering
  // operators give false, even for "a" < "b". The pair ending in 993 and 992 would be equal as
  // doubles, so whole numbers have to be compared as integers.
  const Case cases[] = {
      {">", "10", " 12.5 ", true},
      {">", "10", "abc", false},
      {"!=", "10", "abc", true},
      {"=", "010", "10", true},
      {"=", "10", "10.0", true},
      {"=", "A", "a", false},
      {"=", " a", "a", false},
      {">=", "0x10", "16", true},
      {"<", "1e3", "999", true},
      {"<=", "-Infinity", "-1", false},
      {">", "Infinity", "1e308", false},
      {"=", "NaN", "NaN", false},
      {"!=", "NaN", "NaN", true},
      {"<", "b", "a", false},
      {"contains", "Ab", "xAbx", true},
      {"contains", "ab", "xAbx", false},
      {"contains", "", "", true},
      {"contains", "0", "10.0", true},
      {"like", "a", "a", false},
      {"=", "", "", true},
      {"=", ".5", "0.5", true},
      {"=", "1.", "1", true},
      {"=", "9007199254740993", "9007199254740992", false},
      {"=", "1 0", "1 0", true},
      {">", "1 0", "2 0", false},
  };
  for (const Case& c : cases) {
    const AttributeCondition cond{"面积", c.op, c.value};
    EXPECT_EQ(cond.test(AttrMap{{"面积", c.rowValue}}), c.expected)
        << c.rowValue << ' ' << c.op << ' ' << c.value;
  }
  // A field the row lacks reads as the empty text.
  EXPECT_TRUE((AttributeCondition{"x", "=", ""}.test(AttrMap{})));
  // The empty text is no number, so an ordering operator has nothing to compare and gives false.
  EXPECT_FALSE((AttributeCondition{"x", ">", "0"}.test(AttrMap{})));
}

TEST(AttributeCondition, ReadsConditionsLeniently) {
  // Three of the six elements survive: a, b and d. An empty field name, a missing value and a bare
  // string are each passed over without spoiling the rest. The operator is not checked here, so
  // "like" is kept and simply matches nothing later.
  const Json list = Json::array({
      Json{{"field", "a"}, {"op", "="}, {"value", 10}},
      Json{{"field", "b"}, {"op", "like"}, {"value", true}},
      Json{{"field", ""}, {"op", "="}, {"value", "x"}},
      Json{{"field", "c"}, {"op", "="}},
      Json("a = 1"),
      Json{{"field", "d"}, {"op", ">"}, {"value", 2.5}},
  });
  const QList<AttributeCondition> conds = parseAttributeConditions(list);
  ASSERT_EQ(conds.size(), 3);
  EXPECT_EQ(conds[0].value, QStringLiteral("10"));
  EXPECT_EQ(conds[1].op, QStringLiteral("like"));
  EXPECT_EQ(conds[1].value, QStringLiteral("true"));
  EXPECT_EQ(conds[2].value, QStringLiteral("2.5"));
  // A single condition that is not wrapped in an array gives an empty list and no error.
  EXPECT_TRUE(parseAttributeConditions(Json{{"field", "a"}}).isEmpty());
}

TEST(AttributeCondition, ReadsTheDecimalFormsOnly) {
  struct Case {
    const char* text;
    bool number;
  };
  // At least one digit is needed beside the point and after the e. Outer spaces are allowed, inner
  // ones are not.
  const Case cases[] = {{"5.", true},     {".5", true},    {"-.5e-3", true}, {"+7", true},
                        {" 1E+5 ", true}, {".", false},    {"+", false},     {"1e", false},
                        {"1e+", false},   {"e5", false},   {"1.2.3", false}, {"1 2", false},
                        {"--1", false},   {"１２", false}, {"1_000", false}, {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(parseConditionNumber(QString::fromUtf8(c.text)).has_value(), c.number) << c.text;
  }
  // std::get throws when the variant holds the other type, so these lines check the type as well
  // as the value: a fraction is a double, a whole number a qint64.
  EXPECT_EQ(std::get<double>(*parseConditionNumber(QStringLiteral("-.5e-3"))), -0.0005);
  EXPECT_EQ(std::get<qint64>(*parseConditionNumber(QStringLiteral(" +7 "))), 7);
}

}  // namespace
