/*
 * Cuts a statement into words and accepts or refuses it by them alone. _sqlTokens drops comments
 * and quoted text, so a name such as "update" in quotes does not count; isSafeSpatialReadQuery
 * then checks the first word, the forbidden words and what follows a semicolon.
 */
#include "core/agent/sql_read_guard.h"

#include <QSet>

namespace terrakit {

namespace {

bool isWordChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_';
}

}  // namespace

QStringList _sqlTokens(const QString& sql) {
  QStringList out;
  const qsizetype n = sql.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = sql[i];
    if (c.isSpace()) {
      ++i;
    } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
      const qsizetype end = sql.indexOf(u'\n', i + 2);
      i = end < 0 ? n : end + 1;
    } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
      const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
      // The lone word replaces the tokens read so far, and as it is neither select nor with, the
      // query is refused.
      if (end < 0) return {QStringLiteral("invalid-comment")};
      i = end + 2;
    } else if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
      const QChar close = c == u'[' ? QChar(u']') : c;
      ++i;
      while (i < n) {
        if (sql[i] == close) {
          // A doubled closing character is an escaped one, except in brackets.
          if (c != u'[' && i + 1 < n && sql[i + 1] == close) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
    } else if (c == u';') {
      out << QStringLiteral(";");
      ++i;
    } else if (isWordChar(c)) {
      const qsizetype start = i;
      while (i < n && isWordChar(sql[i])) ++i;
      out << sql.mid(start, i - start).toLower();
    } else {
      ++i;
    }
  }
  return out;
}

bool isSafeSpatialReadQuery(const QString& sql) {
  static const QSet<QString> forbidden = {"insert", "update",  "delete",        "drop",   "create",
                                          "alter",  "attach",  "detach",        "pragma", "replace",
                                          "vacuum", "reindex", "load_extension"};
  const QStringList tokens = _sqlTokens(sql);
  // Text with nothing but comments gives no tokens, so the empty test must come before tokens[0].
  if (tokens.isEmpty() || (tokens[0] != u"select" && tokens[0] != u"with")) return false;
  bool afterSemicolon = false;
  // Whole words are compared, so a column created_at passes while a call of replace() is refused.
  // "select 1;;" passes; "select 1; select 2" is refused at the second select.
  for (const QString& t : tokens) {
    if (forbidden.contains(t)) return false;
    if (t == u";") {
      afterSemicolon = true;
    } else if (afterSemicolon) {
      return false;
    }
  }
  return true;
}

}  // namespace terrakit
