#pragma once
// An answer's Markdown cut into blocks that can be read one at a time: a line of a paragraph,
// a list item with its indented lines, a run of table rows, a line of code, a display formula.
// A block is only handed out once what follows can no longer change how it reads, so a growing
// answer is read block by block and each block once; the same text gives the same blocks
// whether it arrived at once or in pieces.
#include <QString>

#include <optional>

namespace terrakit {

enum class ChatMarkdownBlockKind {
  blank,       // an empty line
  paragraph,   // one line of text (a heading, a quote, a rule or a paragraph's line)
  longPiece,   // a piece of a line too long to be read as Markdown, shown as it stands
  listItem,    // a list item and the indented lines under it
  table,       // table rows, after the table's head when the table starts here
  fenceOpen,   // the line that opens a code block
  codeLine,    // one line inside a code block (or a piece of a long one)
  fenceClose,  // the line that closes a code block
  formula,     // a display formula over several lines
};

// Where the reading stands between blocks.
struct ChatMarkdownCursor {
  bool inFence = false;
  QString fenceMark;  // "```" or "~~~"
  bool inTable = false;
  QString tableHead;     // the head and delimiter lines of the open table
  int tableRows = 0;     // runs of the open table handed out so far
  bool midLine = false;  // the last block was a piece of a long line that goes on
};

struct ChatMarkdownBlock {
  ChatMarkdownBlockKind kind = ChatMarkdownBlockKind::blank;
  qsizetype start = 0;
  qsizetype end = 0;  // after the block's last line break (the text's end when it ends there)
  bool tableStarts = false;  // a table block that begins with the table's head
};

// Lines longer than this are shown in pieces of this length, as they stand.
inline constexpr qsizetype kChatMarkdownLongLine = 4000;
// A table is handed out in runs of at most this many rows.
inline constexpr int kChatMarkdownTableRows = 24;

// The next finished block of `text` from `from` (the end of the last block handed out), or none
// while the text there is unfinished. `complete`: the text will not grow any more, so its end
// finishes whatever is open. Updates `cursor` for the block handed out.
std::optional<ChatMarkdownBlock> nextChatMarkdownBlock(const QString& text, qsizetype from,
                                                       bool complete, ChatMarkdownCursor& cursor);

// The text of a block without its final line break.
QStringView chatMarkdownBlockText(const QString& text, const ChatMarkdownBlock& block);

}  // namespace terrakit
