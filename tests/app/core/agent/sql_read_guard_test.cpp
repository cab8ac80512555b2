// The read-only guard of the assistant's spatial SQL: one read statement passes, anything that
// writes, attaches, loads or chains statements is refused; comments and quoted text give no
// words.
#include "core/agent/sql_read_guard.h"

#include <gtest/gtest.h>

using namespace terrakit;

TEST(SqlReadGuard, PassesOnlyASingleReadStatement) {
  const struct {
    const char* sql;
    bool safe;
  } cases[] = {
      {"SELECT * FROM roads", true},
      {"  with t AS (SELECT 1) SELECT * FROM t;;", true},
      {"SELECT 'drop table x' AS s FROM roads", true},
      {"SELECT \"update\" FROM roads -- delete everything", true},
      {"SELECT 1 /* attach */ FROM 小班", true},
      {"SELECT 'it''s; drop' FROM roads", true},
      // A closing bracket cannot be escaped: the word after it counts.
      {"SELECT [a]]drop] FROM roads", false},
      {"", false},
      {"-- only a comment", false},
      {"EXPLAIN SELECT 1", false},
      {"SELECT 1; DROP TABLE roads", false},
      {"SELECT 1; SELECT 2", false},
      {"SELECT replace(name, 'a', 'b') FROM roads", false},
      {"SELECT load_extension('x')", false},
      {"SELECT 1 /* unterminated", false},
      {"INSERT INTO roads VALUES (1)", false},
      {"PRAGMA table_info(roads)", false},
      {"WITH x AS (DELETE FROM roads) SELECT 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(isSafeSpatialReadQuery(QString::fromUtf8(c.sql)), c.safe);
  }
}

TEST(SqlReadGuard, TokensSkipCommentsAndQuotedText) {
  EXPECT_EQ(_sqlTokens("Select a_1, 'x' FROM `t` -- c\n/* d */;"),
            QStringList({"select", "a_1", "from", ";"}));
  EXPECT_EQ(_sqlTokens("SELECT /* open"), QStringList{"invalid-comment"});
  EXPECT_EQ(_sqlTokens("SELECT 'unterminated"), QStringList{"select"});
}
