/*
 * Finds the tables named in the from clauses of a statement, with their places in the text.
 * _lexSql turns the text into tokens without comments; SqlTableParser walks them, _parseQuery
 * going through a query and its subqueries and _parseFromClause through the tables of one from
 * clause. References collect in _references and come out sorted by position. Incomplete input
 * raises no error: the part being read ends early and what was found so far is returned.
 */
#include "core/agent/sql_table_analysis.h"

#include <QSet>

#include <algorithm>

namespace terrakit {

namespace sql_tables_detail {

// A quoted word is a name even when it spells a keyword, so "from" in quotes starts no clause.
bool SqlToken::keyword(QStringView word) const {
  return kind == SqlTokenKind::identifier && !quoted &&
         value.compare(word, Qt::CaseInsensitive) == 0;
}

namespace {

bool isSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// U+0080 and above counts as a letter, which lets names such as 道路 go unquoted.
bool startsIdentifier(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u'_' || u >= 0x80;
}

bool continuesIdentifier(QChar c) {
  const char16_t u = c.unicode();
  return startsIdentifier(c) || (u >= u'0' && u <= u'9') || u == u'$';
}

}  // namespace

QList<SqlToken> _lexSql(const QString& sql) {
  QList<SqlToken> tokens;
  const int n = int(sql.size());
  int i = 0;
  while (i < n) {
    const QChar c = sql[i];
    if (isSpace(c)) {
      ++i;
      continue;
    }
    if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
      const int nl = int(sql.indexOf(u'\n', i + 2));
      i = nl < 0 ? n : nl;
      continue;
    }
    if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
      const int close = int(sql.indexOf(QStringLiteral("*/"), i + 2));
      i = close < 0 ? n : close + 2;
      continue;
    }
    const int start = i;
    if (c == u'\'') {
      ++i;
      while (i < n) {
        if (sql[i] == u'\'') {
          if (i + 1 < n && sql[i + 1] == u'\'') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      tokens.append({SqlTokenKind::literal, sql.mid(start, i - start), QString(), start, i, false});
      continue;
    }
    if (c == u'"' || c == u'`' || c == u'[') {
      const QChar close = c == u'[' ? QChar(u']') : c;
      QString value;
      ++i;
      while (i < n) {
        if (sql[i] == close) {
          // A doubled closing character stands for one, in brackets too: "a""b" has the value a"b.
          if (i + 1 < n && sql[i + 1] == close) {
            value += close;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += sql[i];
        ++i;
      }
      tokens.append(
          {SqlTokenKind::identifier, sql.mid(start, i - start), value, start, i, /*quoted=*/true});
      continue;
    }
    if (startsIdentifier(c)) {
      ++i;
      while (i < n && continuesIdentifier(sql[i])) ++i;
      const QString slice = sql.mid(start, i - start);
      tokens.append({SqlTokenKind::identifier, slice, slice, start, i, false});
      continue;
    }
    // Anything else below U+0080 stands alone: digits as literals, the rest as symbols.
    ++i;
    // Digits come singly: 12 gives two literals, and 1.5 a literal, a dot symbol and a literal.
    // The parser never needs a number's value.
    const QString slice(c);
    const bool digit = c.unicode() >= u'0' && c.unicode() <= u'9';
    tokens.append(
        {digit ? SqlTokenKind::literal : SqlTokenKind::symbol, slice, slice, start, i, false});
  }
  return tokens;
}

namespace {

bool isSymbol(const SqlToken& t, char16_t symbol) {
  return t.kind == SqlTokenKind::symbol && t.text.size() == 1 && t.text[0] == QChar(symbol);
}

class SqlTableParser {
public:
  explicit SqlTableParser(QList<SqlToken> tokens) : _tokens(std::move(tokens)) {}

  QList<SqlTableReference> run() {
    _parseQuery(0, int(_tokens.size()), {});
    // A from clause records its own tables before the subqueries in it are read: in "from (select
    // * from a) x join b", b is recorded before a.
    std::sort(
        _references.begin(), _references.end(),
        [](const SqlTableReference& a, const SqlTableReference& b) { return a.start < b.start; });
    return _references;
  }

private:
  // The index of the ")" that closes the "(" at `open`, within [open, end); -1 when none does.
  int _matchingParen(int open, int end) const {
    int depth = 0;
    for (int i = open; i < end; ++i) {
      if (isSymbol(_tokens[i], u'(')) {
        ++depth;
      } else if (isSymbol(_tokens[i], u')')) {
        if (--depth == 0) return i;
      }
    }
    return -1;
  }

  bool _keywordAt(int i, int end, QStringView word) const {
    return i < end && _tokens[i].keyword(word);
  }

  // Reads the tokens in [begin, end). `visible` is a copy, so the with names added here reach this
  // query and what is nested in it, but not the caller.
  void _parseQuery(int begin, int end, QSet<QString> visible) {
    struct Body {
      int begin, end;
    };
    // Bodies are read only once the list has been walked, so each one sees its own name, as a
    // recursive query needs, and those before and after it.
    QList<Body> bodies;
    int scan = begin;
    if (_keywordAt(begin, end, u"with")) {
      int i = begin + 1;
      if (_keywordAt(i, end, u"recursive")) ++i;
      for (;;) {
        if (i >= end || _tokens[i].kind != SqlTokenKind::identifier) break;
        const QString name = _tokens[i].value.toLower();
        ++i;
        if (i < end && isSymbol(_tokens[i], u'(')) {
          const int close = _matchingParen(i, end);
          if (close < 0) break;
          i = close + 1;
        }
        if (!_keywordAt(i, end, u"as")) break;
        ++i;
        if (_keywordAt(i, end, u"not")) ++i;
        if (_keywordAt(i, end, u"materialized")) ++i;
        if (i >= end || !isSymbol(_tokens[i], u'(')) break;
        const int close = _matchingParen(i, end);
        if (close < 0) break;
        visible.insert(name);
        bodies.append({i + 1, close});
        i = close + 1;
        if (i < end && isSymbol(_tokens[i], u',')) {
          ++i;
          continue;
        }
        // The list is over: the main query starts right after this body.
        scan = i;
        break;
      }
    }
    for (const Body& body : bodies) _parseQuery(body.begin, body.end, visible);

    int i = scan;
    while (i < end) {
      const SqlToken& t = _tokens[i];
      // A parenthesis is entered only if select or with comes first in it; others are jumped over
      // whole, so the from in extract(year from d) starts no clause.
      if (isSymbol(t, u'(')) {
        const int close = _matchingParen(i, end);
        if (close < 0) return;
        if (_keywordAt(i + 1, close, u"select") || _keywordAt(i + 1, close, u"with"))
          _parseQuery(i + 1, close, visible);
        i = close + 1;
        continue;
      }
      if (t.keyword(u"from") && !(i > begin && isSymbol(_tokens[i - 1], u'.'))) {
        _parseFromClause(i + 1, end, visible);
      }
      // Moves on by one token, not past the clause: _parseFromClause jumps over parentheses, and
      // this loop must still reach the subqueries in them.
      ++i;
    }
  }

  void _parseFromClause(int begin, int end, const QSet<QString>& visible) {
    static const QStringView kClauseEnds[] = {u"where",  u"group",    u"having",    u"order",
                                              u"limit",  u"union",    u"intersect", u"except",
                                              u"window", u"returning"};
    bool expectingTable = true;
    int i = begin;
    while (i < end) {
      const SqlToken& t = _tokens[i];
      // A clause word ends the list only after a table; where a table is expected it is read as a
      // name.
      if (!expectingTable && std::any_of(std::begin(kClauseEnds), std::end(kClauseEnds),
                                         [&](QStringView w) { return t.keyword(w); }))
        return;
      if (expectingTable) {
        if (t.keyword(u"lateral")) {
          ++i;
          continue;
        }
        if (isSymbol(t, u'(')) {
          const int close = _matchingParen(i, end);
          if (close < 0) return;
          i = close + 1;
          expectingTable = false;
          continue;
        }
        if (t.kind != SqlTokenKind::identifier) return;
        QString name = t.value;
        // Dotted parts are joined: main.roads gives one reference from the start of main to the
        // end of roads.
        int last = i;
        while (last + 2 < end && isSymbol(_tokens[last + 1], u'.') &&
               _tokens[last + 2].kind == SqlTokenKind::identifier) {
          name += u'.' + _tokens[last + 2].value;
          last += 2;
        }
        if (last + 1 < end && isSymbol(_tokens[last + 1], u'(')) {
          const int close = _matchingParen(last + 1, end);
          if (close < 0) return;
          i = close + 1;
        } else {
          // Only an undotted name can mean a with query; main.a is a table even when a is visible.
          _record({name, t.start, _tokens[last].end,
                   !name.contains(u'.') && visible.contains(name.toLower())});
          i = last + 1;
        }
        expectingTable = false;
        continue;
      }
      // Commas in on (…) or using (x, y) must not announce another table, so the whole group is
      // skipped.
      if (isSymbol(t, u'(')) {
        const int close = _matchingParen(i, end);
        if (close < 0) return;
        i = close + 1;
        continue;
      }
      if (isSymbol(t, u',') || t.keyword(u"join")) expectingTable = true;
      ++i;
    }
  }

  void _record(SqlTableReference reference) {
    // The same place can be read twice: after a with list that broke off, `scan` is still at its
    // start and bodies already read are walked again.
    if (_recordedStarts.contains(reference.start)) return;
    _recordedStarts.insert(reference.start);
    _references.append(std::move(reference));
  }

  QList<SqlToken> _tokens;
  QList<SqlTableReference> _references;
  QSet<int> _recordedStarts;
};

}  // namespace

}  // namespace sql_tables_detail

// "with a as (select * from t) select * from a, b" gives t, a and b in this order, with just a
// marked as a with name.
SqlTableAnalysis analyzeSqlTables(const QString& sql) {
  return {sql_tables_detail::SqlTableParser(sql_tables_detail::_lexSql(sql)).run()};
}

}  // namespace terrakit
