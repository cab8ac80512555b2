/*
 * Runs SQL texts through analyzeSqlTables and compares the table references it reports with a
 * hand-written list for each text. One table of cases feeds one loop, which checks the name, the
 * spanned text, the CTE flag and the order of each reference. Texts that name no table, or that
 * cannot be read to their end, must give an empty list. A second test looks one step lower, at the
 * tokens _lexSql cuts from a text.
 */
#include "core/agent/sql_table_analysis.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

struct Expected {
  // The name without its quotes and with doubled quotes undone, in the spelling of the statement.
  QString name;
  QString slice;  // the text the reference spans
  // True only for an undotted name that matches a WITH name, whatever its case: roads matches
  // Roads, main.roads does not.
  bool isCte = false;
};

struct Case {
  const char* label;
  QString sql;
  // In the order of the text, since the loop compares by position.
  QList<Expected> references;
};

}  // namespace

TEST(SqlTableAnalysis, FindsTheTablesWhereTheyStand) {
  const QList<Case> cases = {
      {"cte, join and alias",
       QStringLiteral("WITH x AS (SELECT * FROM roads) SELECT * FROM x JOIN parcels p ON p.id = "
                      "x.id"),
       {{"roads", "roads"}, {"x", "x", true}, {"parcels", "parcels"}}},
      {"quoted name spans its quotes; t.from is no FROM",
       QStringLiteral("SELECT t.from FROM a, \"B c\" AS q"),
       {{"a", "a"}, {"B c", "\"B c\""}}},
      {"table function", QStringLiteral("SELECT * FROM generate_series(1, 3)"), {}},
      {"dotted name", QStringLiteral("SELECT * FROM main.roads"), {{"main.roads", "main.roads"}}},
      {"subquery and union",
       QStringLiteral("SELECT * FROM a WHERE id IN (SELECT id FROM b) UNION SELECT * FROM c"),
       {{"a", "a"}, {"b", "b"}, {"c", "c"}}},
      {"lateral subquery",
       QStringLiteral("SELECT * FROM a LEFT JOIN LATERAL (SELECT * FROM b) s ON true"),
       {{"a", "a"}, {"b", "b"}}},
      {"literal", QStringLiteral("SELECT 'FROM roads' AS t"), {}},
      {"line comment", QStringLiteral("SELECT 1 -- FROM roads\n"), {}},
      {"block comment", QStringLiteral("SELECT 1 /* FROM roads */"), {}},
      {"unterminated comment", QStringLiteral("SELECT 1 /* FROM roads"), {}},
      {"unbalanced", QStringLiteral("SELECT * FROM (SELECT * FROM a"), {}},
      {"doubled closing quote and other quotes",
       QStringLiteral("SELECT * FROM \"a\"\"b\", `c`, [d e]"),
       {{"a\"b", "\"a\"\"b\""}, {"c", "`c`"}, {"d e", "[d e]"}}},
      {"recursive cte visible in its own body and later ones",
       QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 1 UNION SELECT n FROM r), s AS NOT "
                      "MATERIALIZED (SELECT * FROM R) SELECT * FROM s, t"),
       {{"r", "r", true}, {"R", "R", true}, {"s", "s", true}, {"t", "t"}}},
      {"cte name differs from a later table",
       QStringLiteral("with Roads as (select 1) select * from roads, main.roads"),
       {{"roads", "roads", true}, {"main.roads", "main.roads"}}},
      {"chinese names",
       QStringLiteral("SELECT * FROM 林班 JOIN 小班 ON 1"),
       {{"林班", "林班"}, {"小班", "小班"}}},
      {"clause keyword ends the list",
       QStringLiteral("SELECT * FROM a WHERE b ORDER BY c"),
       {{"a", "a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const SqlTableAnalysis analysis = analyzeSqlTables(c.sql);
    // Must stop the test on a mismatch, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(analysis.references.size(), c.references.size());
    for (qsizetype i = 0; i < c.references.size(); ++i) {
      const SqlTableReference& r = analysis.references[i];
      EXPECT_EQ(r.name, c.references[i].name);
      // The end is exclusive and the quotes lie inside the span: "B c" covers five characters
      // while its name has three.
      EXPECT_EQ(c.sql.mid(r.start, r.end - r.start), c.references[i].slice);
      EXPECT_EQ(r.isCte, c.references[i].isCte);
      if (i > 0) {
        EXPECT_LT(analysis.references[i - 1].start, r.start);
      }
    }
  }
}

TEST(SqlTableAnalysis, LexerSplitsLiteralsNumbersAndQuotedNames) {
  using namespace sql_tables_detail;
  // Blanks make no token, so the five are the quoted text, 1, 2, the quoted name and From.
  const QList<SqlToken> tokens = _lexSql(QStringLiteral("'it''s' 12 \"x\"\"y\" From"));
  ASSERT_EQ(tokens.size(), 5);
  EXPECT_EQ(tokens[0].kind, SqlTokenKind::literal);
  EXPECT_EQ(tokens[0].text, QStringLiteral("'it''s'"));
  // A text literal keeps its source in text but has an empty value, while a digit does fill its
  // value.
  EXPECT_TRUE(tokens[0].value.isEmpty());
  EXPECT_EQ(tokens[1].kind, SqlTokenKind::literal);  // one token per digit
  EXPECT_EQ(tokens[1].value, QStringLiteral("1"));
  EXPECT_TRUE(tokens[3].quoted);
  EXPECT_EQ(tokens[3].value, QStringLiteral("x\"y"));
  EXPECT_FALSE(tokens[3].keyword(u"x\"y"));  // quoted names are never keywords
  EXPECT_TRUE(tokens[4].keyword(u"from"));
}
