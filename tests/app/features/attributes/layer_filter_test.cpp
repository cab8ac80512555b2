/*
 * Checks a layer's attribute filter stage by stage: guessing a field's kind from its texts,
 * testing one condition on one feature, combining row masks with the filter in force, and writing
 * conditions as JSON. Rows are attribute maps filled with text, so numeric behaviour comes from
 * how those texts parse. A mask holds one bool per row, in row order, and a preview returns one
 * for a whole group of conditions. The tests share no state; each builds its own rows, conditions
 * or masks.
 */
#include "features/attributes/layer_filter.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

using Op = LayerFilterOp;

// Gives one row per text, in order. An empty text still becomes a present attribute, which is not
// the same input as a row without the field.
LayerFilterRows column(const QString& field, const QStringList& texts) {
  LayerFilterRows rows;
  for (const QString& t : texts) rows << AttrMap{{field, t}};
  return rows;
}

TEST(LayerFilterKinds, InferredFromTheTexts) {
  const QString f = QStringLiteral("f");
  // Padding and blank texts do not stop a field from being a number, but in the next check a
  // single "x" does.
  EXPECT_EQ(inferLayerFilterFieldKind(column(f, {" 1 ", "2", "", "3.5"}), f),
            LayerFilterFieldKind::number);
  EXPECT_EQ(inferLayerFilterFieldKind(column(f, {" 1 ", "2", "", "3.5", "x"}), f),
            LayerFilterFieldKind::category);
  // Blank texts, or rows that lack the field, give no evidence of a number, so the kind falls back
  // to category.
  EXPECT_EQ(inferLayerFilterFieldKind(column(f, {"", "  "}), f), LayerFilterFieldKind::category);
  EXPECT_EQ(inferLayerFilterFieldKind({AttrMap{}}, f), LayerFilterFieldKind::category);
  EXPECT_EQ(inferLayerFilterFieldKind(column(f, {"0x1F", "-7", "+2e3"}), f),
            LayerFilterFieldKind::number);

  // Each value is added twice, so 160 rows hold 80 distinct texts and still make a category. One
  // more distinct value, 81 in 161 rows, turns the field into free text.
  QStringList texts;
  for (int i = 0; i < 80; ++i)
    texts << QStringLiteral("v%1").arg(i) << QStringLiteral("v%1").arg(i);
  EXPECT_EQ(inferLayerFilterFieldKind(column(f, texts), f), LayerFilterFieldKind::category);
  texts << QStringLiteral("v80");
  EXPECT_EQ(inferLayerFilterFieldKind(column(f, texts), f), LayerFilterFieldKind::text);
}

TEST(LayerFilterKinds, NamesLabelsAndOffers) {
  EXPECT_EQ(toString(LayerFilterMode::within), "LayerFilterMode.within");
  // The trailing underscore exists because "or" is a reserved word in C++; the written name drops
  // it.
  EXPECT_EQ(toString(LayerFilterLogic::or_), "LayerFilterLogic.or");
  EXPECT_EQ(toString(Op::isNotEmpty), "LayerFilterOp.isNotEmpty");
  EXPECT_EQ(layerFilterOpLabel(Op::between), "范围内");
  EXPECT_EQ(layerFilterModeLabel(LayerFilterMode::exclude), "从当前结果排除");
  // The order of the offered operators matters here: contains must come first for text. For
  // numbers just the count is pinned, so offering another operator changes the 9.
  EXPECT_EQ(layerFilterOpsForKind(LayerFilterFieldKind::text).first(), Op::contains);
  EXPECT_EQ(layerFilterOpsForKind(LayerFilterFieldKind::number).size(), 9);
}

struct ConditionCase {
  const char* text;  // nullptr: field missing
  Op op;
  const char* value;
  // The second bound, which matters for between; the other cases leave it empty.
  const char* value2;
  bool holds;
};

TEST(LayerFilterConditions, TestOneFeature) {
  // Texts that both parse as numbers compare by value, so "1.0" equals "1" and "0x10" equals "16";
  // other texts compare exactly, with case and trailing spaces kept. The two 19-digit integers
  // differ by one and would become equal as doubles, so they need an exact integer comparison.
  // -1e400 is beyond the range of a double yet must still sort below -5. The bounds of between may
  // come in either order and are inclusive: 10 and 5 accept 5, 7.5 and 10 but not 4.9.
  const ConditionCase cases[] = {
      {"1.0", Op::equals, "1", "", true},
      {" 1 ", Op::equals, "1", "", true},
      {"0x10", Op::equals, "16", "", true},
      {"abc ", Op::equals, "abc", "", false},
      {"ABC", Op::equals, "abc", "", false},
      {"ABC", Op::notEquals, "abc", "", true},
      {"10", Op::greaterThan, "9", "", true},
      {"10", Op::greaterThan, "9a", "", false},  // text order: "1" < "9"
      {"b", Op::greaterOrEqual, "b", "", true},
      {"a", Op::lessThan, "b", "", true},
      {"9223372036854775807", Op::greaterThan, "9223372036854775806", "", true},
      {"-1e400", Op::lessOrEqual, "-5", "", true},
      // A numeric value never orders against an empty or non-numeric text.
      {nullptr, Op::lessThan, "5", "", false},
      {"", Op::lessOrEqual, "5", "", false},
      {"  ", Op::lessThan, "5", "", false},
      {"abc", Op::greaterThan, "5", "", false},
      {"abc", Op::greaterOrEqual, "5", "", false},
      {"12abc", Op::lessThan, "5", "", false},
      {"", Op::equals, "5", "", false},
      {"abc", Op::notEquals, "5", "", true},
      {nullptr, Op::notEquals, "5", "", true},
      {"xabcx", Op::contains, "abc", "", true},
      {"abc", Op::contains, "", "", true},
      {nullptr, Op::startsWith, "", "", true},
      {"ab", Op::startsWith, "abc", "", false},
      {"ab", Op::endsWith, "zab", "", false},
      {"zab", Op::endsWith, "ab", "", true},
      {"5", Op::between, "10", "5", true},
      {"7.5", Op::between, "10", "5", true},
      {"10", Op::between, "10", "5", true},
      {"4.9", Op::between, "10", "5", false},
      {"7", Op::between, "x", "10", false},
      {"x", Op::between, "1", "10", false},
      {nullptr, Op::isEmpty, "", "", true},
      {" \t\u3000", Op::isEmpty, "", "", true},
      {" a ", Op::isNotEmpty, "", "", true},
      {nullptr, Op::isNotEmpty, "", "", false},
  };
  for (const ConditionCase& c : cases) {
    AttrMap attrs;
    // A null text leaves the key out altogether, so those cases exercise a missing attribute and
    // not an empty one.
    if (c.text) attrs.insert(QStringLiteral("f"), QString::fromUtf8(c.text));
    const LayerFilterCondition cond{QStringLiteral("f"), c.op, QString::fromUtf8(c.value),
                                    QString::fromUtf8(c.value2)};
    EXPECT_EQ(_matchesLayerFilterCondition(attrs, cond), c.holds)
        << (c.text ? c.text : "<missing>") << " " << toString(c.op).toStdString() << " " << c.value
        << " " << c.value2;
  }
}

TEST(LayerFilterMasks, CombineWithTheCurrentFilter) {
  // The current mask is one row shorter than the new one; a row past its end counts as not shown.
  const QList<bool> next{true, true, true};
  const LayerFilterMask current = QList<bool>{true, false};
  // Within keeps rows set in both masks. The third row is true in next but absent from current, so
  // it ends false.
  EXPECT_EQ(combineLayerFilterMasks(next, current, LayerFilterMode::within),
            (QList<bool>{true, false, false}));
  // Exclude is current and not next: row 0 is removed, and row 2 stays false because it was never
  // in the current result.
  EXPECT_EQ(combineLayerFilterMasks(next, current, LayerFilterMode::exclude),
            (QList<bool>{false, false, false}));
  // No current mask means that nothing is filtered yet, so adding to it leaves every row shown.
  EXPECT_EQ(combineLayerFilterMasks({false, true}, std::nullopt, LayerFilterMode::add),
            (QList<bool>{true, true}));
  EXPECT_EQ(combineLayerFilterMasks({false, true, false}, current, LayerFilterMode::add),
            (QList<bool>{true, true, false}));
  EXPECT_EQ(combineLayerFilterMasks({false, true}, current, LayerFilterMode::replace),
            (QList<bool>{false, true}));
}

TEST(LayerFilterMasks, PreviewAGroup) {
  LayerFilterRows rows;
  for (int i = 0; i < 6; ++i)
    rows << AttrMap{{"n", QString::number(i)}, {"c", i % 2 ? "odd" : "even"}};
  // The first condition holds for rows 3, 4 and 5, the second for rows 0, 2 and 4. Joined by AND
  // that leaves row 4; joined by OR just row 1 fails.
  const QList<LayerFilterCondition> conds{{"n", Op::greaterOrEqual, "3", ""},
                                          {"c", Op::equals, "even", ""}};
  auto p = previewLayerFilterGroup(rows, conds, std::nullopt, LayerFilterLogic::and_,
                                   LayerFilterMode::replace);
  EXPECT_EQ(p.mask, (QList<bool>{false, false, false, false, true, false}));
  EXPECT_EQ(p.matched(), 1);
  p = previewLayerFilterGroup(rows, conds, std::nullopt, LayerFilterLogic::or_,
                              LayerFilterMode::replace);
  EXPECT_EQ(p.mask, (QList<bool>{true, false, true, true, true, true}));
  // With no conditions every row holds; the current mask still applies.
  p = previewLayerFilterGroup(rows, {}, QList<bool>{true, false, true}, LayerFilterLogic::and_,
                              LayerFilterMode::within);
  EXPECT_EQ(p.mask, (QList<bool>{true, false, true, false, false, false}));
  EXPECT_EQ(p.matched(), 2);
}

TEST(LayerFilterValueOptions, MostFrequentFirstCappedAtOneHundred) {
  LayerFilterRows rows;
  // Zero padding to three digits makes code-unit order agree with numeric order, which the checks
  // on v000 and v095 rely on.
  for (int i = 0; i < 150; ++i)
    rows << AttrMap{{"f", QStringLiteral("v%1").arg(i, 3, 10, QChar('0'))}};
  rows << AttrMap{{"f", "b"}} << AttrMap{{"f", "b"}} << AttrMap{{"f", "a"}} << AttrMap{{"f", "a"}};
  // The empty text and the two missing attributes fall into one option, hence its count of 3.
  rows << AttrMap{{"f", ""}} << AttrMap{} << AttrMap{} << AttrMap{{"f", "Z"}}
       << AttrMap{{"f", "Z"}};
  // A lookup that returns nullopt leaves the value as its own label, as "b" shows below.
  const auto opts = collectLayerFilterValueOptions(rows, "f", [](const QString& v) {
    return v == u"a" ? std::optional<QString>(QStringLiteral("甲")) : std::nullopt;
  });
  // There are 154 distinct values: the 150 numbered ones, "a", "b", "Z" and the empty one. The
  // list is cut after sorting, so the frequent values stay although they were added last.
  ASSERT_EQ(opts.size(), 100u);
  EXPECT_EQ(opts[0].value, "");
  EXPECT_EQ(opts[0].label, "(空)");
  EXPECT_EQ(opts[0].count, 3);
  // Equal counts in code-unit order: "Z" (0x5A) before "a" before "b".
  EXPECT_EQ(opts[1].value, "Z");
  EXPECT_EQ(opts[2].label, "甲");
  EXPECT_EQ(opts[3].label, "b");
  EXPECT_EQ(opts[4].value, "v000");
  // Four options precede v000, so index 99 holds number 95.
  EXPECT_EQ(opts[99].value, "v095");
}

TEST(LayerFilterSpec, WrittenForExpressibleConditions) {
  const LayerFilterCondition a{"A", Op::between, "5", "10"};
  const LayerFilterCondition b{"B", Op::equals, "x", ""};
  // Under AND the list is flat, and between can simply be split into its two bounds.
  EXPECT_EQ(compatibleLayerFilterGroupSpec({a, b}, LayerFilterLogic::and_).dump(),
            R"([{"field":"A","op":">=","value":"5"},{"field":"A","op":"<=","value":"10"},)"
            R"({"field":"B","op":"=","value":"x"}])");
  // Under OR the two bounds must stay together in an AND group; as loose alternatives, A >= 5 or A
  // <= 10 would accept any number. Plain conditions go to "conditions", so B is written before the
  // group although A was given first.
  EXPECT_EQ(compatibleLayerFilterGroupSpec({a, b}, LayerFilterLogic::or_).dump(),
            R"([{"advanced":{"logic":"OR","conditions":[{"field":"B","op":"=","value":"x"}],)"
            R"("groups":[{"logic":"AND","conditions":[{"field":"A","op":">=","value":"5"},)"
            R"({"field":"A","op":"<=","value":"10"}]}]}}])");
  // A part with no entries is left out, not written as an empty array: no "groups" here, no
  // "conditions" in the next check.
  EXPECT_EQ(compatibleLayerFilterGroupSpec({b}, LayerFilterLogic::or_).dump(),
            R"([{"advanced":{"logic":"OR","conditions":[{"field":"B","op":"=","value":"x"}]}}])");
  EXPECT_EQ(compatibleLayerFilterGroupSpec({a}, LayerFilterLogic::or_).dump(),
            R"([{"advanced":{"logic":"OR","groups":[{"logic":"AND","conditions":[)"
            R"({"field":"A","op":">=","value":"5"},{"field":"A","op":"<=","value":"10"}]}]}}])");

  // One condition that cannot be expressed makes the whole result null. Dropping it instead would
  // quietly widen an AND filter.
  EXPECT_TRUE(
      compatibleLayerFilterGroupSpec({a, {"C", Op::startsWith, "q", ""}, b}, LayerFilterLogic::and_)
          .is_null());
  EXPECT_TRUE(compatibleLayerFilterGroupSpec({}, LayerFilterLogic::and_).is_null());
  EXPECT_TRUE(compatibleLayerFilterSpec({"C", Op::endsWith, "q", ""}).is_null());
  // The emptiness operators become comparisons with an empty value, and the operand the condition
  // carries is discarded.
  EXPECT_EQ(compatibleLayerFilterSpec({"面积", Op::isNotEmpty, "ignored", ""}).dump(),
            R"([{"field":"面积","op":"!=","value":""}])");
  EXPECT_EQ(compatibleLayerFilterSpec({"f", Op::isEmpty, "ignored", ""}).dump(),
            R"([{"field":"f","op":"=","value":""}])");
  EXPECT_EQ(compatibleLayerFilterSpec({"f", Op::contains, "林", ""}).dump(),
            R"([{"field":"f","op":"contains","value":"林"}])");
}

}  // namespace
}  // namespace terrakit
