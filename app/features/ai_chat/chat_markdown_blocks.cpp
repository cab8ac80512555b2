#include "features/ai_chat/chat_markdown_blocks.h"

#include <QRegularExpression>

namespace terrakit {

namespace {

// Lines under one list item beyond this many start a block of their own.
constexpr int kMaxItemLines = 200;
// A display formula open over more lines than this is read as ordinary lines.
constexpr int kMaxFormulaLines = 60;

struct Line {
  qsizetype start = 0;
  qsizetype end = 0;   // the line break, or the text's end
  qsizetype next = 0;  // after the line break
  bool whole = false;  // its line break has arrived, or the text is complete
  qsizetype length() const { return end - start; }
};

std::optional<Line> lineAt(const QString& text, qsizetype pos, bool complete) {
  if (pos >= text.size()) return std::nullopt;
  const qsizetype eol = text.indexOf(QLatin1Char('\n'), pos);
  if (eol < 0) return Line{pos, text.size(), text.size(), complete};
  return Line{pos, eol, eol + 1, true};
}

QStringView view(const QString& text, const Line& line) {
  return QStringView(text).mid(line.start, line.length());
}

// Up to three blanks before a block's mark.
QStringView unindented(QStringView line) {
  int i = 0;
  while (i < 3 && i < line.size() && line.at(i) == QLatin1Char(' ')) ++i;
  return line.mid(i);
}

bool isFence(QStringView line, QStringView mark = {}) {
  const QStringView s = unindented(line);
  if (!mark.isEmpty()) return s.startsWith(mark) && s.mid(mark.size()).trimmed().isEmpty();
  return s.startsWith(QLatin1String("```")) || s.startsWith(QLatin1String("~~~"));
}

bool isRow(QStringView line) {
  return !line.trimmed().isEmpty() && line.contains(QLatin1Char('|'));
}

bool isDelimiter(QStringView line) {
  static const QRegularExpression delimiter(
      QStringLiteral(R"(^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$)"));
  return line.contains(QLatin1Char('-')) && delimiter.match(line).hasMatch();
}

bool isListItem(QStringView line) {
  static const QRegularExpression item(QStringLiteral(R"(^ {0,3}([-*+]|\d{1,9}[.)])(\s|$))"));
  return item.match(line).hasMatch();
}

bool isIndented(QStringView line) {
  return line.startsWith(QLatin1String("  ")) || line.startsWith(QLatin1Char('\t'));
}

// Where a display formula opened on this line without closing on it ends: "$$" or "\]".
std::optional<QLatin1String> openDisplayFormula(QStringView line) {
  const QStringView s = line.trimmed();
  if (s.startsWith(QLatin1String("$$")) && s.count(QLatin1String("$$")) == 1)
    return QLatin1String("$$");
  if (s.startsWith(QLatin1String("\\[")) && !s.contains(QLatin1String("\\]")))
    return QLatin1String("\\]");
  return std::nullopt;
}

ChatMarkdownBlock block(ChatMarkdownBlockKind kind, qsizetype start, qsizetype end) {
  ChatMarkdownBlock b;
  b.kind = kind;
  b.start = start;
  b.end = end;
  return b;
}

// Table rows from `from`: at most the rows left for a run, ended by the first line that is not
// a row. None while it cannot be told yet whether the run is over.
std::optional<qsizetype> tableRowsEnd(const QString& text, qsizetype from, bool complete) {
  qsizetype end = from;
  for (int rows = 0; rows < kChatMarkdownTableRows; ++rows) {
    const auto line = lineAt(text, end, complete);
    if (!line) return complete ? std::optional(end) : std::nullopt;
    if (!line->whole) {
      // Too long to be a row, or not a row whatever comes: the run ends before it.
      if (line->length() >= kChatMarkdownLongLine) return end;
      return std::nullopt;
    }
    if (line->length() >= kChatMarkdownLongLine || !isRow(view(text, *line))) return end;
    end = line->next;
  }
  return end;
}

}  // namespace

QStringView chatMarkdownBlockText(const QString& text, const ChatMarkdownBlock& block) {
  QStringView s = QStringView(text).mid(block.start, block.end - block.start);
  if (s.endsWith(QLatin1Char('\n'))) s.chop(1);
  return s;
}

std::optional<ChatMarkdownBlock> nextChatMarkdownBlock(const QString& text, qsizetype from,
                                                       bool complete, ChatMarkdownCursor& cursor) {
  using Kind = ChatMarkdownBlockKind;
  const auto line = lineAt(text, from, complete);
  if (!line) return std::nullopt;
  // A line too long to read as Markdown is shown in pieces as it stands; a piece is finished as
  // soon as it is long enough, so a line that never ends still shows as it arrives.
  if (cursor.midLine || line->length() >= kChatMarkdownLongLine) {
    const Kind kind = cursor.inFence ? Kind::codeLine : Kind::longPiece;
    cursor.inTable = false;
    if (line->length() > kChatMarkdownLongLine) {
      cursor.midLine = true;
      return block(kind, from, from + kChatMarkdownLongLine);
    }
    if (!line->whole) return std::nullopt;
    cursor.midLine = false;
    return block(kind, from, line->next);
  }
  if (!line->whole) return std::nullopt;
  const QStringView current = view(text, *line);

  if (cursor.inFence) {
    if (isFence(current, cursor.fenceMark)) {
      cursor.inFence = false;
      return block(Kind::fenceClose, from, line->next);
    }
    return block(Kind::codeLine, from, line->next);
  }
  if (cursor.inTable) {
    if (isRow(current)) {
      const auto end = tableRowsEnd(text, from, complete);
      if (!end) return std::nullopt;
      cursor.tableRows += 1;
      return block(Kind::table, from, *end);
    }
    cursor.inTable = false;
  }
  if (current.trimmed().isEmpty()) return block(Kind::blank, from, line->next);
  if (isFence(current)) {
    cursor.inFence = true;
    cursor.fenceMark = unindented(current).left(3).toString();
    return block(Kind::fenceOpen, from, line->next);
  }
  if (current.contains(QLatin1Char('|'))) {
    // The head of a table, or a line of text: the next line tells.
    const auto second = lineAt(text, line->next, complete);
    if (!second && !complete) return std::nullopt;
    if (second && !second->whole && second->length() < kChatMarkdownLongLine) return std::nullopt;
    if (second && second->length() < kChatMarkdownLongLine && isDelimiter(view(text, *second))) {
      const auto end = tableRowsEnd(text, second->next, complete);
      if (!end) return std::nullopt;
      cursor.inTable = true;
      cursor.tableHead = QStringView(text).mid(from, second->next - from).toString();
      cursor.tableRows = 1;
      ChatMarkdownBlock b = block(Kind::table, from, *end);
      b.tableStarts = true;
      return b;
    }
  }
  if (const auto close = openDisplayFormula(current)) {
    qsizetype pos = line->next;
    for (int n = 0; n < kMaxFormulaLines; ++n) {
      const auto next = lineAt(text, pos, complete);
      if (!next) {
        if (complete) return block(Kind::formula, from, pos);
        return std::nullopt;
      }
      if (!next->whole) return std::nullopt;
      if (view(text, *next).contains(*close)) return block(Kind::formula, from, next->next);
      pos = next->next;
    }
  }
  if (isListItem(current)) {
    qsizetype end = line->next;
    for (int n = 0; n < kMaxItemLines; ++n) {
      const auto next = lineAt(text, end, complete);
      if (!next) {
        if (complete) break;
        return std::nullopt;
      }
      if (!next->whole) return std::nullopt;
      const QStringView s = view(text, *next);
      if (next->length() >= kChatMarkdownLongLine || s.trimmed().isEmpty() || !isIndented(s) ||
          isFence(s))
        break;
      end = next->next;
    }
    return block(Kind::listItem, from, end);
  }
  return block(Kind::paragraph, from, line->next);
}

}  // namespace terrakit
