// The field calculator's logic: scopes, previews, history and the texts it offers.
#include "features/attributes/field_calculator.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

using Mask = std::optional<QList<bool>>;

// Each row runs against five features, indices 0 to 4. The row's name is streamed into the
// assertion, so a failure tells which case broke.
TEST(FieldCalculationScope, IndicesPerScope) {
  struct Case {
    const char* name;
    FieldCalculationScope scope;
    // No mask and a short mask mean different things under the filtered scope. Without a mask all
    // five indices pass, while {true, false, true} yields {0, 2} because indices 3 and 4 lie past
    // its end and count as not matched. A longer mask is cut at the feature count: true at 4, 5
    // and 6 leaves only 4.
    Mask mask;
    // The selection may come unsorted, with repeats and stale indices. {4, 2, 2, 9, -1} has to
    // come out as {2, 4}: ascending, without duplicates and within 0 to 4. An empty selection
    // stays empty and isn't widened to all features.
    QList<int> selected;
    QList<int> expected;
  };
  const Case cases[] = {
      {"all", FieldCalculationScope::all, std::nullopt, {}, {0, 1, 2, 3, 4}},
      {"all ignores the mask",
       FieldCalculationScope::all,
       QList<bool>{false},
       {3},
       {0, 1, 2, 3, 4}},
      {"filtered, past the mask left out",
       FieldCalculationScope::filtered,
       QList<bool>{true, false, true},
       {},
       {0, 2}},
      {"filtered without a mask",
       FieldCalculationScope::filtered,
       std::nullopt,
       {},
       {0, 1, 2, 3, 4}},
      {"filtered, longer mask",
       FieldCalculationScope::filtered,
       QList<bool>{false, false, false, false, true, true, true},
       {},
       {4}},
      {"selected", FieldCalculationScope::selected, std::nullopt, {4, 2, 2, 9, -1}, {2, 4}},
      {"selected, none", FieldCalculationScope::selected, QList<bool>{true}, {}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(selectFieldCalculationIndices(5, c.mask, c.scope, c.selected), c.expected) << c.name;
  // A count of zero or below gives an empty list, so callers need no check of their own before
  // asking.
  EXPECT_TRUE(
      selectFieldCalculationIndices(0, std::nullopt, FieldCalculationScope::all, {}).isEmpty());
  EXPECT_TRUE(
      selectFieldCalculationIndices(-3, std::nullopt, FieldCalculationScope::all, {}).isEmpty());
}

TEST(FieldCalculationScope, NamesAndInitialScope) {
  EXPECT_EQ(fieldCalculationScopeName(FieldCalculationScope::filtered), QStringLiteral("filtered"));
  EXPECT_EQ(toString(FieldCalculationScope::selected),
            QStringLiteral("FieldCalculationScope.selected"));
  EXPECT_EQ(fieldCalculationScopeLabel(FieldCalculationScope::all), QStringLiteral("全部要素"));
  using S = FieldCalculationScope;
  // The first flag is what lets the filtered scope stand, the second does the same for the
  // selected scope. A selected scope without its flag falls back to filtered if the first flag is
  // set, and otherwise to all.
  EXPECT_EQ(normalizeFieldCalculationScope(S::selected, false, false), S::all);
  EXPECT_EQ(normalizeFieldCalculationScope(S::selected, true, false), S::filtered);
  EXPECT_EQ(normalizeFieldCalculationScope(S::selected, false, true), S::selected);
  // The fallback goes only towards the wider scope: filtered without its flag becomes all, even
  // though the second flag would permit selected.
  EXPECT_EQ(normalizeFieldCalculationScope(S::filtered, false, true), S::all);
  EXPECT_EQ(normalizeFieldCalculationScope(S::filtered, true, false), S::filtered);
  // The widest scope is kept although both flags are set, so available narrower scopes don't
  // override it.
  EXPECT_EQ(normalizeFieldCalculationScope(S::all, true, true), S::all);
}

TEST(FieldCalculationPreview, SamplesTheFirstFiveAndCountsAll) {
  QHash<int, AttrMap> rows;
  for (int i = 0; i < 12; ++i)
    rows.insert(i, AttrMap{{QStringLiteral("A"), QString::number(i)},
                           {QStringLiteral("T"), QStringLiteral("old%1").arg(i)}});
  // [A] is stored as text, so this also relies on the multiplication reading "11" as a number to
  // reach 110.
  const FieldExpression expr = FieldExpression::parse(QStringLiteral("[A] * 10"));
  QList<int> indices;
  // The indices run downwards so that the order shows: the sample has to follow the list, 11, 10,
  // 9, 8, 7, and neither sort it nor walk the hash.
  for (int i = 11; i >= 0; --i) indices << i;
  const FieldCalculationPreview p =
      previewParsedFieldCalculation(rows, expr, {}, QStringLiteral("T"), indices);
  // The count covers all the indices passed in, while only five of them are evaluated into rows.
  EXPECT_EQ(p.matchedCount, 12);
  ASSERT_EQ(p.rows.size(), 5);
  EXPECT_EQ(p.rows[0], (FieldCalculationPreviewRow{11, QStringLiteral("old11"),
                                                   QStringLiteral("110"), std::nullopt}));
  EXPECT_EQ(p.rows[4].index, 7);
  EXPECT_FALSE(p.error.has_value());
  EXPECT_EQ(p.sampleErrors(), 0);

  const FieldCalculationPreview none =
      previewParsedFieldCalculation(rows, expr, {}, QStringLiteral("T"), {});
  EXPECT_EQ(none.matchedCount, 0);
  EXPECT_TRUE(none.rows.isEmpty());
}

TEST(FieldCalculationPreview, ExtraValuesMissingRowsAndFailures) {
  QHash<int, AttrMap> rows;
  // The row has its own "area" text, which the extra value must override. If "stale" won, the
  // division would fail for want of a number.
  rows.insert(0, AttrMap{{QStringLiteral("B"), QStringLiteral("0")},
                         {QStringLiteral("area"), QStringLiteral("stale")}});
  rows.insert(1, AttrMap{{QStringLiteral("B"), QStringLiteral("2")}});
  QHash<int, ExpressionRow> extra;
  // 10 000 000 m² is exactly 15 000 亩.
  extra.insert(0, ExpressionRow{{QStringLiteral("area"), 10'000'000.0}});
  extra.insert(1, ExpressionRow{{QStringLiteral("area"), 4.0}});
  // Taken by position, so this test depends on the area template staying first in the list. The
  // expression divides by 666.6666666667, which gives about 14999.9999999993 for ten million;
  // rounding to two digits makes it the 15000 expected below.
  const QString areaMu = fieldExpressionTemplates()[0].expression;
  const FieldCalculationPreview mu = previewParsedFieldCalculation(
      rows, FieldExpression::parse(areaMu), extra, QStringLiteral("面积亩"), {0});
  ASSERT_EQ(mu.rows.size(), 1);
  EXPECT_EQ(mu.rows[0].newValue, QStringLiteral("15000"));
  // Row 0 has no such field yet, so the old value is empty, which is no error.
  EXPECT_EQ(mu.rows[0].oldValue, QString());

  // Row 0 divides by zero, row 1 works.
  const FieldCalculationPreview p =
      previewParsedFieldCalculation(rows, FieldExpression::parse(QStringLiteral("area / [B]")),
                                    extra, QStringLiteral("B"), {0, 1});
  ASSERT_EQ(p.rows.size(), 2);
  EXPECT_EQ(p.rows[0].oldValue, QStringLiteral("0"));
  // A failed row keeps its old value but gets no new one. Its error holds the prefixed form of the
  // message, as toString() gives it.
  EXPECT_EQ(p.rows[0].newValue, QString());
  EXPECT_EQ(p.rows[0].error, QStringLiteral("ExpressionError: 除以零"));
  EXPECT_EQ(p.rows[1].newValue, QStringLiteral("2"));
  EXPECT_FALSE(p.rows[1].error.has_value());
  // Only failed rows of the sample are counted here, whereas matchedCount includes them along with
  // the good ones.
  EXPECT_EQ(p.sampleErrors(), 1);
  EXPECT_EQ(p.matchedCount, 2);

  // A feature without attributes evaluates on an empty row; a failure that is not the
  // language's own still leaves a row with its text.
  const FieldCalculationPreview missing = previewParsedFieldCalculation(
      rows, FieldExpression::parse(QStringLiteral("coalesce([B], 'none')")), {},
      QStringLiteral("B"), {7});
  ASSERT_EQ(missing.rows.size(), 1);
  // Index 7 has no entry in rows, so [B] reads as missing and coalesce moves on to 'none'.
  EXPECT_EQ(missing.rows[0],
            (FieldCalculationPreviewRow{7, QString(), QStringLiteral("none"), std::nullopt}));
  const FieldCalculationPreview other = previewParsedFieldCalculation(
      rows, FieldExpression::parse(QStringLiteral("substr('abc', 2, -1)")), {}, QStringLiteral("B"),
      {1});
  ASSERT_EQ(other.rows.size(), 1);
  EXPECT_EQ(other.rows[0].newValue, QString());
  // The wording of such a failure isn't pinned, only that there is some text to show.
  EXPECT_FALSE(other.rows[0].error.value_or(QString()).isEmpty());
  EXPECT_EQ(other.sampleErrors(), 1);
}

TEST(FieldCalculatorHistory, Normalised) {
  const QStringList history{QStringLiteral("a"), QStringLiteral(" b "), QStringLiteral("a"),
                            QStringLiteral("  ")};
  const QString b = QStringLiteral(" b ");
  // The newest expression is trimmed and put first, then the history follows in its order. " b "
  // is dropped as a repeat of "b" once trimmed, as is the second "a", and the blank entry goes
  // too.
  EXPECT_EQ(normalizeExpressionHistory(history, b), (QStringList{"b", "a"}));
  // The limit counts the newest expression as well, so 1 leaves just "b". Zero and negative limits
  // give an empty list.
  EXPECT_EQ(normalizeExpressionHistory(history, b, 1), QStringList{"b"});
  EXPECT_EQ(normalizeExpressionHistory(history, b, 0), QStringList{});
  EXPECT_EQ(normalizeExpressionHistory(history, b, -2), QStringList{});
  // A blank newest expression adds nothing, but the history is still cleaned.
  EXPECT_EQ(normalizeExpressionHistory(history, QStringLiteral("   ")), (QStringList{"a", "b"}));
  QStringList many;
  for (int i = 0; i < 12; ++i) many << QString::number(i);
  // Thirteen candidates meet the default limit of 8. The cut falls on the old end, so "x" remains.
  EXPECT_EQ(normalizeExpressionHistory(many, QStringLiteral("x")).size(), 8);
  EXPECT_EQ(normalizeExpressionHistory(many, QStringLiteral("x")).first(), QStringLiteral("x"));
}

TEST(FieldCalculatorFields, VisibleAndSearched) {
  QStringList thirty;
  for (int i = 0; i < 30; ++i) thirty << QStringLiteral("f%1").arg(i);
  // A query of spaces counts as no query and returns the first 18 names in their given order.
  // Thirty names are used so that the cut is visible.
  const QStringList first = visibleFieldCalculatorFields(thirty, QStringLiteral("  "));
  EXPECT_EQ(first, thirty.mid(0, 18));
  const QStringList names{QStringLiteral("mj_mu"), QStringLiteral("Area"),
                          QStringLiteral("面积MJ")};
  // The query is trimmed and compared without regard to case, anywhere in the name. Hits keep
  // their own spelling and order.
  EXPECT_EQ(visibleFieldCalculatorFields(names, QStringLiteral(" MJ ")),
            (QStringList{QStringLiteral("mj_mu"), QStringLiteral("面积MJ")}));
  EXPECT_TRUE(visibleFieldCalculatorFields(names, QStringLiteral("xyz")).isEmpty());
}

TEST(FieldCalculatorSnippets, InsertedOverTheClampedSelection) {
  struct Case {
    // The ends may come reversed or out of range: {3, 1} is read as 1 to 3 and replaces "bc", {-4,
    // 99} is clamped to 0 to 3 and replaces the whole text. Equal ends insert without removing
    // anything.
    int start, end;
    const char* expected;
  };
  const Case cases[] = {
      {3, 1, "aXY"}, {-4, 99, "XY"}, {1, 1, "aXYbc"}, {3, 3, "abcXY"}, {0, 0, "XYabc"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(insertExpressionSnippet(QStringLiteral("abc"), QStringLiteral("XY"), c.start, c.end),
              QString::fromUtf8(c.expected))
        << c.start << "," << c.end;
}

TEST(FieldCalculatorTexts, HintsTemplatesAndLabels) {
  QStringList names;
  for (const FieldFunctionHint& h : fieldFunctionHints()) names << h.name;
  EXPECT_EQ(names, (QStringList{"round", "coalesce", "trim", "concat", "upper", "lower", "num",
                                "substr"}));
  QStringList ids;
  for (const FieldExpressionTemplate& t : fieldExpressionTemplates()) {
    ids << t.id;
    // A template that didn't parse would offer the user an expression that can't run, so new ones
    // are covered here automatically.
    EXPECT_NO_THROW(FieldExpression::parse(t.expression)) << t.id.toStdString();
  }
  // The order is part of the check because other assertions pick templates by position.
  EXPECT_EQ(ids,
            (QStringList{"area_mu", "area_hectare", "length_meter", "trim_text", "join_fields"}));
  EXPECT_EQ(fieldExpressionTemplates()[0].expression,
            QStringLiteral("round(area / 666.6666666667, 2)"));
  EXPECT_FALSE(fieldExpressionTemplates()[3].suggestedField.has_value());

  const QString nineteen = QStringLiteral("abcdefghijklmnopqrs");
  // Up to 18 characters are shown whole. Longer text is cut to 17 plus three dots, so nineteen
  // letters end at "q".
  EXPECT_EQ(fieldCalculatorHistoryLabel(nineteen), QStringLiteral("abcdefghijklmnopq..."));
  EXPECT_EQ(fieldCalculatorHistoryLabel(nineteen.left(18)), nineteen.left(18));
  EXPECT_EQ(fieldCalculatorHistoryLabel(QStringLiteral("  x  ")), QStringLiteral("x"));

  const QStringList taken{QStringLiteral("面积亩"), QStringLiteral("面积亩_1")};
  // The suffix counts up from _1 until a name is free; here the base and _1 are taken, which gives
  // _2.
  EXPECT_EQ(firstFreeFieldName(QStringLiteral("面积亩"), taken), QStringLiteral("面积亩_2"));
  EXPECT_EQ(firstFreeFieldName(QStringLiteral("长度米"), taken), QStringLiteral("长度米"));
  QStringList full{QStringLiteral("x")};
  // Suffixes stop at _99. With all of them taken the base name comes back, so the result alone
  // doesn't prove that a name is free.
  for (int i = 1; i <= 99; ++i) full << QStringLiteral("x_%1").arg(i);
  EXPECT_EQ(firstFreeFieldName(QStringLiteral("x"), full), QStringLiteral("x"));
}

}  // namespace
}  // namespace terrakit
