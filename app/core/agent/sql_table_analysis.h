#pragma once
// Where a SQL text names its tables, without a SQL grammar: a small lexer and a scan that knows
// only what decides where table names stand (WITH lists, FROM lists with joins, subqueries,
// table functions). Never fails: confusing input gives the references found before it.
#include <QList>
#include <QString>

namespace terrakit {

struct SqlTableReference {
  QString name;        // without quotes; a dotted name has its parts joined with "."
  int start = 0;       // UTF-16 offset of the name's first character (an opening quote included)
  int end = 0;         // one past its last character (a closing quote included)
  bool isCte = false;  // names a common table expression visible at that point

  bool operator==(const SqlTableReference&) const = default;
};

struct SqlTableAnalysis {
  QList<SqlTableReference> references;  // by start, ascending
};

SqlTableAnalysis analyzeSqlTables(const QString& sql);

namespace sql_tables_detail {

enum class SqlTokenKind { identifier, literal, symbol };

struct SqlToken {
  SqlTokenKind kind = SqlTokenKind::symbol;
  QString text;   // the source slice
  QString value;  // identifiers: the name (quoted: doubled closing characters collapsed);
                  // symbols and digits: the slice; string literals: empty
  int start = 0;
  int end = 0;
  bool quoted = false;

  // An unquoted identifier whose lower-cased value is `word`.
  bool keyword(QStringView word) const;
};

QList<SqlToken> _lexSql(const QString& sql);

}  // namespace sql_tables_detail

}  // namespace terrakit
