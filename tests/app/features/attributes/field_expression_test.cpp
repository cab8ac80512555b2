/*
 * Runs the field expression language from text to value: parsing, evaluation against a row, and
 * the text made from the result. Most checks are tables of expressions fed through a helper that
 * parses and evaluates in one go, with a shared sample row as the default input. Failures are
 * split by stage, since bad syntax is reported on parsing, while wrong operands and unknown
 * functions show up only on evaluation. The last tests use random, deeply nested and very long
 * input to check that it ends in a value or an exception.
 */
#include "features/attributes/field_expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>

namespace terrakit {
namespace {

// "A" is text that reads as a number and "B" is text that doesn't. "C" is left out on purpose, so
// that [C] gives null in the tables below.
const ExpressionRow& sampleRow() {
  static const ExpressionRow row{{"A", QStringLiteral("3")}, {"B", QStringLiteral("abc")}};
  return row;
}

// An exception from here can come from either stage. Tests that care which one call parse() on
// their own.
ExpressionValue run(const QString& text, const ExpressionRow& row = sampleRow()) {
  return FieldExpression::parse(text).eval(row);
}

std::string kindOf(const ExpressionValue& v) {
  // Relies on the order of the alternatives in ExpressionValue; reordering them would change the
  // names given here without a compile error.
  switch (v.index()) {
    case 0:
      return "null";
    case 1:
      return "int";
    case 2:
      return "real";
    default:
      return "text";
  }
}

// The kind is compared as well as the text because the text alone can't tell them apart: abs(-3)
// is the integer 3 and ceil(2.1) the real 3, yet both print "3".
struct ValueCase {
  const char* expr;
  const char* kind;
  const char* text;  // _stringify of the result
};

// Plus adds if both sides read as numbers and joins them as text otherwise: [A] + 1 is 4, [B] + 1
// is "abc1", and [C] + 1 is the text "1" because null joins as nothing. The || operator joins
// numbers too, so [A] || 1 is "31".
TEST(FieldExpressionEval, ValuesAndTheirTexts) {
  // In the rounding rows, halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. round(1.005,
  // 2) is 1 because the nearest double lies just below 1.005. A fractional digit count is cut, so
  // 2.9 works as 2.
  const ValueCase cases[] = {
      {"1 + 2 * 3", "int", "7"},
      {"(1 + 2) * 3", "int", "9"},
      {"10 - 4 - 3", "int", "3"},
      {"-2 * -3", "int", "6"},
      {"2 - -3", "int", "5"},
      {"--2", "int", "2"},
      {"7 / 2", "real", "3.5"},
      {"6 / 3", "real", "2"},
      {"[A] + 1", "int", "4"},
      {"[A] || 1", "text", "31"},
      {"[B] + 1", "text", "abc1"},
      {"[C] + 1", "text", "1"},
      {"'1' + 2", "int", "3"},
      {"num([B])", "int", "0"},
      {"num(' 0x10\u3000')", "int", "16"},
      {"coalesce([C], [B])", "text", "abc"},
      {"coalesce('', [C])", "text", ""},
      {"'it''s'", "text", "it's"},
      {"'a' || 'b'", "text", "ab"},
      {"concat()", "text", ""},
      {"concat(1, 'x', 2.5, [C])", "text", "1x2.5"},
      {"ROUND(2.5)", "real", "3"},
      {"round(-2.5)", "real", "-3"},
      {"round(2.345, 2)", "real", "2.35"},
      {"round(1.005, 2)", "real", "1"},
      {"round(1234.5, -2)", "real", "1200"},
      {"round(1234, -2)", "real", "1200"},
      {"round(1.23456, 2.9)", "real", "1.23"},
      // Digits beyond what a double holds keep the value, or round it all away.
      {"round(5, 400)", "real", "5"},
      {"round(5, 308)", "real", "5"},
      {"round(-7.25, 1000)", "real", "-7.25"},
      {"round(5, -308)", "real", "0"},
      {"round(5, -400)", "real", "0"},
      {"floor(2.7)", "real", "2"},
      {"ceil(2.1)", "real", "3"},
      {"abs(-3)", "int", "3"},
      {"abs(-3.5)", "real", "3.5"},
      {"sqrt(16)", "real", "4"},
      {"sqrt(0)", "real", "0"},
      {"sqrt(2)", "real", "1.4142135623730951"},
      {"sqrt(1e22)", "real", "100000000000"},
      {"min(3, 1, 2)", "int", "1"},
      {"max('5', 2)", "int", "5"},
      {"min(1, 1.0)", "real", "1"},  // ties take the later argument
      {"upper('abc')", "text", "ABC"},
      {"lower('ÄB')", "text", "äb"},
      {"trim('\u3000 x \uFEFF')", "text", "x"},
      {"substr('abcdef', 2)", "text", "cdef"},
      {"substr('abcdef', 2, 3)", "text", "cde"},
      {"substr('abc', -5, 2)", "text", "ab"},
      {"substr('abc', 10)", "text", ""},
      {"length('面积')", "int", "2"},
      {"length('𠀀')", "int", "2"},  // UTF-16 code units
      {"str(1.5) || '%'", "text", "1.5%"},
      {"1e15", "real", "1000000000000000.0"},
      {"999999999999999.0", "real", "999999999999999"},
      {"0.1 + 0.2", "real", "0.30000000000000004"},
      {"1e21", "real", "1e+21"},
      {"1.5e-7", "real", "1.5e-7"},
      {"0.000001", "real", "0.000001"},
      {"0 - 0.0", "real", "0"},
      {"1e400", "real", "Infinity"},
      {"99999999999999999999", "real", "100000000000000000000.0"},
      {"9223372036854775807 + 1", "int", "-9223372036854775808"},
      {"-9223372036854775807 - 2", "int", "9223372036854775807"},
      {"4611686018427387904 * 4", "int", "0"},
      {"abs(-9223372036854775807 - 1)", "int", "-9223372036854775808"},
      {"[C]", "null", ""},
      {"  [ B ]\t", "text", "abc"},
      {"面积 || 数量", "text", ""},
  };
  // Integers wrap at 64 bits in the rows above: 4611686018427387904 is 2 to the 62nd, and four
  // times that leaves 0. A literal too large for 64 bits becomes a real instead.
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.expr);
    ExpressionValue v;
    // An ASSERT leaves the test function, so the first expression that throws also skips the rows
    // after it. The mismatches below let the loop go on.
    ASSERT_NO_THROW(v = run(QString::fromUtf8(c.expr)));
    EXPECT_EQ(kindOf(v), c.kind);
    // Whole reals print without a fraction below 1e15, with ".0" from there, and with an exponent
    // at 1e21.
    EXPECT_EQ(_stringify(v), QString::fromUtf8(c.text));
  }
}

TEST(FieldExpressionEval, SqrtIsTheCorrectlyRoundedRoot) {
  // Compared exactly, not within a tolerance, so a root that is off in its last bit fails.
  EXPECT_EQ(std::get<double>(run("sqrt(1e22)")), 1e11);
  EXPECT_EQ(std::get<double>(run("sqrt(2)")), std::sqrt(2.0));
  EXPECT_EQ(std::get<double>(run("sqrt(1e-300)")), 1e-150);
}

TEST(FieldExpressionEval, MeasuredAreaAndLength) {
  EXPECT_EQ(_stringify(run("$area", {{"area", 1500.5}})), "1500.5");
  // A key spelled "$area" in the row takes precedence over the measured "area", hence 7 and not
  // 1500.5.
  EXPECT_EQ(_stringify(run("[$area]", {{"area", 1500.5}, {"$area", qint64(7)}})), "7");
  // A missing measurement gives null and not an error.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(run("$area", {})));
  EXPECT_EQ(_stringify(run("length", {{"length", 12.0}})), "12");
  EXPECT_EQ(_stringify(run("$length * 2", {{"length", 12.5}})), "25");
  // The parenthesis decides: "length" followed by one is the function, even if the row has a value
  // of that name.
  EXPECT_EQ(_stringify(run("length('abc')", {{"length", 12.0}})), "3");
}

TEST(FieldExpressionEval, ReferencedNamesInFirstMentionOrder) {
  const auto e = FieldExpression::parse("[a] + 数量 * 2 + round([a]) + [ $area ] + length");
  // [a] is listed once though used twice, and the spaces inside [ $area ] are dropped. The
  // function name round is left out, while the bare length counts as a field.
  EXPECT_EQ(e.referencedNames(), (QStringList{"a", "数量", "$area", "length"}));
  // One parsed expression serves many rows.
  EXPECT_EQ(_stringify(e.eval({{"a", "1"}, {"数量", "2"}, {"$area", "3"}, {"length", "4"}})), "13");
  // 2 + 1 * 2 + round(2) + 0 + 0 makes 6, and the row before it 1 + 2 * 2 + round(1) + 3 + 4,
  // which is 13.
  EXPECT_EQ(_stringify(e.eval({{"a", "2"}, {"数量", "1"}, {"$area", "0"}, {"length", "0"}})), "6");
}

struct ErrorCase {
  const char* expr;
  const char* message;
};

// Text left over after a complete expression is quoted to its end, as in '== b', while a character
// that can't begin an operand is named alone. Plus has no unary form, so "+1" is of the second
// sort.
TEST(FieldExpressionErrors, ParseErrors) {
  const ErrorCase cases[] = {
      {"", "表达式意外结束"},
      {"  \t\n", "表达式意外结束"},
      {"1 +", "表达式意外结束"},
      {"(1 + 2", "缺少 ')'"},
      {"round(1, 2", "函数 round 缺少 ')'"},
      {"Round(1 2)", "函数 Round 缺少 ')'"},
      {"[面积", "字段引用缺少 ']'"},
      {"'abc", "字符串未闭合"},
      {"'it''", "字符串未闭合"},
      {"1 2", "表达式末尾有多余内容：'2'"},
      {"a == b", "表达式末尾有多余内容：'== b'"},
      {"2 ^ 3", "表达式末尾有多余内容：'^ 3'"},
      {"a | b", "表达式末尾有多余内容：'| b'"},
      {"+1", "无法解析的字符 '+'"},
      {"\"x\"", "无法解析的字符 '\"'"},
      {"1.2.3", "非法数字 1.2.3"},
      {"2e", "非法数字 2e"},
      {"1e+", "非法数字 1e+"},
      {".", "非法数字 ."},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.expr);
    try {
      FieldExpression::parse(QString::fromUtf8(c.expr));
      // Without this, text that parses by mistake would pass unnoticed.
      ADD_FAILURE() << "parsed";
    } catch (const ExpressionError& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
      EXPECT_EQ(e.toString(), QStringLiteral("ExpressionError: ") + QString::fromUtf8(c.message));
    }
  }
}

TEST(FieldExpressionErrors, EvaluationErrors) {
  // A zero divisor is reported before the left side is checked, so 'x' / 0 and 'x' / 2 give
  // different messages. The unknown name is reported in lower case, unlike the parser's messages,
  // which keep "Round" as typed.
  const ErrorCase cases[] = {
      {"1 / 0", "除以零"},
      {"1 / 0.0", "除以零"},
      {"1 / -0.0", "除以零"},
      {"'x' / 0", "除以零"},
      {"'x' / 2", "除法 需要数字，得到 x"},
      {"[B] * 2", "乘法 需要数字，得到 abc"},
      {"[C] * 2", "乘法 需要数字，得到 "},
      {"[B] - 1", "减法 需要数字，得到 abc"},
      {"-[B]", "负号 需要数字，得到 abc"},
      {"sqrt(-1)", "sqrt 负数"},
      {"min('x')", "min 需要数字，得到 x"},
      {"Frob(1, 2)", "未知函数 frob"},
      {"frob(1 / 0)", "除以零"},  // arguments are evaluated before the name is looked up
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.expr);
    try {
      run(QString::fromUtf8(c.expr));
      ADD_FAILURE() << "evaluated";
    } catch (const ExpressionError& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
    }
  }
}

TEST(FieldExpressionErrors, MisusedFunctionsFailWithoutCrashing) {
  for (const char* expr :
       {"round()", "upper()", "substr()", "substr('a')", "min()", "max()", "substr('abc', 2, -1)",
        "round(1, num('NaN'))", "substr('abc', 'Infinity')"}) {
    SCOPED_TRACE(expr);
    // Kept outside the throw check: wrong argument counts must get through parsing and fail only
    // on evaluation.
    const auto e = FieldExpression::parse(QString::fromUtf8(expr));
    // Any standard exception will do, because not all of these failures are an ExpressionError.
    EXPECT_THROW(e.eval(sampleRow()), std::exception);
  }
  // Huge and negative digits saturate instead of looping or overflowing.
  EXPECT_EQ(_stringify(run("round(5, -9223372036854775807 - 1)")), "0");
  EXPECT_EQ(_stringify(run("round(5, 9223372036854775807)")), "5");
  // Start plus length would exceed 64 bits here; the result is simply the rest of the text.
  EXPECT_EQ(_stringify(run("substr('abcdef', 1, 9223372036854775807)")), "bcdef");
}

// Random token soup, as an assistant or a careless user might send: every text either parses or
// fails with an ExpressionError, and every evaluation returns or throws, never crashes.
TEST(FieldExpressionErrors, ArbitraryInputIsSafe) {
  const char* const tokens[] = {"(",
                                ")",
                                "-",
                                "+",
                                "*",
                                "/",
                                "||",
                                "|",
                                ",",
                                "'",
                                "''",
                                "[",
                                "]",
                                " ",
                                "1",
                                "0",
                                "9223372036854775807",
                                "1e308",
                                ".",
                                "e",
                                "2.5",
                                "round",
                                "substr",
                                "min",
                                "max",
                                "sqrt",
                                "num",
                                "abs",
                                "length",
                                "coalesce",
                                "[A]",
                                "[B]",
                                "C",
                                "面积",
                                "\t",
                                "\"",
                                "$area"};
  // A constant seed lets a failing run be repeated.
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<size_t> pick(0, std::size(tokens) - 1);
  std::uniform_int_distribution<int> len(0, 24);
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    QString text;
    for (int k = len(rng); k > 0; --k) text += QString::fromUtf8(tokens[pick(rng)]);
    std::optional<FieldExpression> e;
    try {
      e = FieldExpression::parse(text);
    } catch (const ExpressionError&) {
      continue;
    }
    ++parsed;
    try {
      _stringify(e->eval(sampleRow()));
    } catch (const std::exception&) {
    }
  }
  // Keeps the test from passing emptily: if hardly any text parsed, evaluation would go
  // unexercised.
  EXPECT_GT(parsed, 100);
}

TEST(FieldExpressionErrors, DeepNestingIsAParseError) {
  const int n = 10000;
  // Parentheses, minus signs and calls each nest in their own way, so each needs the depth limit.
  // "f" is unknown, but names are looked up on evaluation, so the error must come from the depth.
  for (const QString& text : {QString(n, '(') + "1" + QString(n, ')'), QString(n, '-') + "1",
                              QString("f(").repeated(n) + "1" + QString(n, ')')}) {
    EXPECT_THROW(FieldExpression::parse(text), ExpressionError);
  }
  // Moderate nesting stays fine.
  EXPECT_EQ(_stringify(run(QString(100, '(') + "1" + QString(100, ')'))), "1");
  // Long flat chains are not nesting: they parse, evaluate and are freed without recursion.
  QString chain = "0";
  for (int i = 0; i < 200000; ++i) chain += " + 1";
  EXPECT_EQ(_stringify(run(chain)), "200000");
}

}  // namespace
}  // namespace terrakit
