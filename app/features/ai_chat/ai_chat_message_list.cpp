#include "features/ai_chat/ai_chat_message_list.h"

#include "core/theme/app_theme.h"
#include "core/theme/app_ui_scope.h"
#include "features/ai_chat/ai_chat_cards.h"
#include "features/ai_chat/ai_chat_icons.h"
#include "features/ai_chat/ai_chat_panel.h"
#include "features/ai_chat/ai_chat_panel_state.h"
#include "features/ai_chat/ai_chat_tool_trace.h"
#include "features/ai_chat/chat_formula.h"
#include "features/ai_chat/chat_history.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QEasingCurve>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextList>
#include <QTextTable>
#include <QTouchEvent>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <utility>

namespace terrakit {

namespace {

constexpr int kRowGap = 6;
constexpr int kAvatarGap = 8;
constexpr int kUserRightGap = 8;
constexpr int kBlockGap = 6;
constexpr int kThumbSide = 130;
constexpr int kThumbGap = 6;

int avatarSide(AppUiDensity d) {
  return d == AppUiDensity::compact ? 26 : d == AppUiDensity::comfortable ? 32 : 28;
}

QSize bubbleInset(AppUiDensity d) {
  return d == AppUiDensity::compact       ? QSize(12, 8)
         : d == AppUiDensity::comfortable ? QSize(16, 12)
                                          : QSize(14, 10);
}

QFont scaledFont(double px, double scale) {
  QFont f = QApplication::font();
  f.setPixelSize(std::max(1, int(std::lround(px * scale))));
  return f;
}

QToolButton* actionButton(const QString& text, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(text);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

// ---- text ----

AiChatBubbleText::AiChatBubbleText(QWidget* parent) : QTextBrowser(parent) {
  setObjectName(QStringLiteral("aiChatBubbleText"));
  setFrameShape(QFrame::NoFrame);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextInteractionFlags(Qt::TextBrowserInteraction);
  // Transparent through the palette: a style sheet per bubble would route every paint of the
  // list through the style-sheet style.
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  QPalette clear = palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  setPalette(clear);
  document()->setDocumentMargin(0);
  // Shown, never edited: nothing to undo, and an undo stack would keep every piece read.
  document()->setUndoRedoEnabled(false);
}

void AiChatBubbleText::setFormulaCache(ChatFormulaCache* formulas) {
  if (_formulas == formulas) return;
  if (_formulas) disconnect(_formulas, nullptr, this, nullptr);
  _formulas = formulas;
  if (_formulas) {
    connect(_formulas, &ChatFormulaCache::drawn, this,
            [this](const QString& formula) { onFormulaDrawn(formula); });
  }
}

namespace {

constexpr QTextDocument::MarkdownFeatures kAnswerMarkdown(QTextDocument::MarkdownDialectGitHub |
                                                          QTextDocument::MarkdownNoHTML);
// Characters of an answer read into its document per step; a longer answer is read over
// several turns of the event loop, so that nothing waits long for it.
constexpr qsizetype kStepChars = 6000;
// The unfinished end shown as it stands, at most this long (the rest follows once read).
constexpr qsizetype kTailChars = 2 * kChatMarkdownLongLine;

const QColor kCodeBackground(0xea, 0xec, 0xf0);

QStringList codeFamilies() {
  return QFontDatabase::systemFont(QFontDatabase::FixedFont).families();
}

// Marks the block of a display formula: it keeps the space below it when the next line of its
// paragraph joins it.
constexpr int kDisplayFormulaProperty = QTextFormat::UserProperty + 1;

// A line that is one display formula ("$$…$$" or "\[…\]") and nothing else.
bool displayFormulaLine(QStringView line) {
  const QStringView s = line.trimmed();
  if (!s.startsWith(u"$$") && !s.startsWith(u"\\[")) return false;
  const QList<ChatFormulaSpan> spans = findChatFormulas(s.toString());
  return spans.size() == 1 && spans.first().start == 0 && spans.first().length == s.size();
}

// A line without anything Markdown would read differently from the text itself.
bool plainLine(QStringView line) {
  static const QString marks = QStringLiteral("\\`*_[]<>!|~&$:#");
  for (const QChar c : line) {
    if (marks.contains(c)) return false;
  }
  const QStringView s = line.trimmed();
  if (s.isEmpty()) return true;
  const QChar first = s.front();
  return !(first.isDigit() || first == QLatin1Char('-') || first == QLatin1Char('+') ||
           first == QLatin1Char('=') || first == QLatin1Char('.'));
}

// The share of the row each column of a table takes, from the widest cell of its first rows.
QList<QTextLength> columnShares(QStringView table) {
  QList<int> widths;
  for (QStringView row : table.split(QLatin1Char('\n'))) {
    row = row.trimmed();
    if (row.startsWith(QLatin1Char('|'))) row = row.mid(1);
    if (row.endsWith(QLatin1Char('|'))) row.chop(1);
    const auto cells = row.split(QLatin1Char('|'));
    for (qsizetype c = 0; c < cells.size(); ++c) {
      if (c >= widths.size()) widths.append(3);
      widths[c] = std::clamp(int(cells.at(c).trimmed().size()), widths[c], 30);
    }
  }
  const int sum = std::accumulate(widths.begin(), widths.end(), 0);
  QList<QTextLength> shares;
  for (int w : widths) shares.append(QTextLength(QTextLength::PercentageLength, 100.0 * w / sum));
  return shares;
}

}  // namespace

void AiChatBubbleText::resetDocument() {
  _waiting.clear();
  _formulaImages = 0;
  _laidOutWidth = -1;
  _cursor = ChatMarkdownCursor();
  _pendingBlock.reset();
  _read = 0;
  _stableEnd = 0;
  _shownAny = false;
  _lineGoesOn = false;
  _list = nullptr;
  _listOpen = false;
  _blankInList = false;
  _codeOpens = false;
  _paragraphOpen = false;
  _tableShares.clear();
  document()->setDefaultFont(_font);
  document()->clear();
  // How a paragraph of plain text reads, for the lines that need no reading.
  QTextDocument sample;
  sample.setDefaultFont(_font);
  sample.setMarkdown(QStringLiteral("x"), kAnswerMarkdown);
  _paragraphFormat = sample.firstBlock().blockFormat();
  _paragraphCharFormat = sample.firstBlock().charFormat();
}

void AiChatBubbleText::setMessageText(const QString& text, bool markdown, const QFont& font,
                                      bool streaming) {
  // A text that only adds to the one read so far keeps what was read; an answer that is still
  // growing is compared at the end of what was read only (it can only grow or start again,
  // and starting again goes through a shorter text).
  bool grows = markdown && _markdown && font == _font && text.size() >= _read;
  if (grows && _read > 0) {
    const qsizetype from = streaming ? std::max<qsizetype>(0, _read - 256) : 0;
    grows =
        QStringView(text).mid(from, _read - from) == QStringView(_source).mid(from, _read - from);
  }
  // An answer longer than a bubble shows ends at a line break before that length, with a note.
  qsizetype shown = text.size();
  if (markdown && shown > kShownAnswerChars) {
    const qsizetype lineEnd = text.lastIndexOf(QLatin1Char('\n'), kShownAnswerChars - 1);
    shown = lineEnd > kShownAnswerChars - kTailChars ? lineEnd + 1 : kShownAnswerChars;
  }
  // A text read as complete had its last block closed by its end: a longer one is read anew.
  if (_complete && shown != _source.size()) grows = false;
  _clipped = shown < text.size();
  // A finished answer's last paragraph (how it ended: "已停止", a failure) shows after the note.
  QString ending;
  if (_clipped && !streaming) {
    // Only its last 500 characters are looked at: a flood without blank lines is long.
    const qsizetype from = std::max(shown, text.size() - 502);
    const qsizetype blank = QStringView(text).mid(from).lastIndexOf(QStringLiteral("\n\n"));
    if (blank >= 0) ending = text.mid(from + blank + 2);
  }
  _ending = ending;
  _source = _clipped ? text.left(shown) : text;
  _markdown = markdown;
  _font = font;
  _complete = !streaming || _clipped;
  // The widget's font is the text's, so that nothing from outside sets another one on it.
  if (this->font() != font) setFont(font);
  if (!markdown) {
    _waiting.clear();
    _formulaImages = 0;
    _laidOutWidth = -1;
    _read = -1;
    _pendingBlock.reset();
    document()->setDefaultFont(font);
    document()->setPlainText(text);
    return;
  }
  if (!grows) {
    resetDocument();
  } else {
    removeTail();
  }
  readStep();
}

void AiChatBubbleText::removeTail() {
  // Inside an edit block the cursor does not look up where it stands on screen: outside one,
  // placing it would lay out all of the document up to it first.
  QTextCursor at(document());
  at.beginEditBlock();
  at.setPosition(_stableEnd);
  at.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  if (at.hasSelection()) {
    at.removeSelectedText();
    _laidOutWidth = -1;
  }
  at.endEditBlock();
}

void AiChatBubbleText::readStep() {
  qsizetype budget = kStepChars;
  bool more = false;
  // The document lays out what a step added once, at its end.
  QTextCursor batch(document());
  batch.beginEditBlock();
  while (true) {
    // A block the cursor went past when the last step ended is read first.
    std::optional<ChatMarkdownBlock> block = std::exchange(_pendingBlock, std::nullopt);
    if (!block) block = nextChatMarkdownBlock(_source, _read, _complete, _cursor);
    if (!block) break;
    if (budget <= 0) {
      more = true;
      _pendingBlock = block;
      break;
    }
    appendBlock(*block);
    budget -= block->end - block->start;
    _read = block->end;
    _laidOutWidth = -1;
  }
  batch.endEditBlock();
  QTextCursor at(document());
  at.movePosition(QTextCursor::End);
  _stableEnd = at.position();
  if (more) {
    if (!_stepQueued) {
      _stepQueued = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            _stepQueued = false;
            if (!_pendingBlock) return;
            removeTail();
            readStep();
            emit layoutInvalidated();
          },
          Qt::QueuedConnection);
    }
    return;
  }
  // What is still being written shows as it stands.
  bool any = _shownAny;
  if (_read < _source.size()) {
    const QString tail = _source.mid(_read, kTailChars);
    // The rest of a long line goes on in its block.
    if (any && !_lineGoesOn) at.insertBlock(_paragraphFormat, _paragraphCharFormat);
    at.insertText(tail, _lineGoesOn ? at.charFormat() : _paragraphCharFormat);
    any = true;
    _laidOutWidth = -1;
  }
  if (_clipped) {
    QTextCharFormat note = _paragraphCharFormat;
    note.setFontItalic(true);
    if (any) at.insertBlock(_paragraphFormat, note);
    at.insertText(QStringLiteral("（回复很长，这里只显示前 %1 个字符；“复制”可取得全文。）")
                      .arg(_source.size()),
                  note);
    if (!_ending.isEmpty()) {
      QTextDocument part;
      part.setDefaultFont(_font);
      readMarkdown(&part, _ending);
      at.insertBlock(QTextBlockFormat(), QTextCharFormat());
      at.insertFragment(QTextDocumentFragment(&part));
    }
    _laidOutWidth = -1;
  }
}

void AiChatBubbleText::appendBlock(const ChatMarkdownBlock& block) {
  using Kind = ChatMarkdownBlockKind;
  const QStringView text = chatMarkdownBlockText(_source, block);
  // A piece of a long line that goes on in the next piece: the next one joins its block, so
  // that the line wraps where the text allows, not where a piece ends.
  const bool continues = std::exchange(
      _lineGoesOn, (block.kind == Kind::longPiece || block.kind == Kind::codeLine) &&
                       block.end > block.start && _source.at(block.end - 1) != QLatin1Char('\n'));
  if (continues && (block.kind == Kind::longPiece || block.kind == Kind::codeLine)) {
    QTextCursor at(document());
    at.movePosition(QTextCursor::End);
    at.insertText(text.toString(), at.charFormat());
    return;
  }
  const bool keepsList = block.kind == Kind::listItem || block.kind == Kind::blank;
  if (!keepsList) _listOpen = false;
  if (block.kind == Kind::blank) _blankInList = true;
  if (block.kind != Kind::paragraph && block.kind != Kind::longPiece) _paragraphOpen = false;
  switch (block.kind) {
    case Kind::blank:
      return;
    case Kind::fenceOpen:
      _codeOpens = true;
      return;
    case Kind::fenceClose: {
      // Some room below the block's last line.
      QTextBlock last = document()->lastBlock();
      QTextBlockFormat f = last.blockFormat();
      if (f.background().style() != Qt::NoBrush) {
        f.setBottomMargin(6);
        QTextCursor(last).setBlockFormat(f);
      }
      return;
    }
    case Kind::longPiece:
      appendPlain(text.toString(), _paragraphFormat, _paragraphCharFormat);
      joinParagraph();
      return;
    case Kind::codeLine: {
      QTextBlockFormat format;
      format.setBackground(kCodeBackground);
      format.setNonBreakableLines(false);  // long lines wrap inside the bubble
      format.setLeftMargin(4);
      format.setRightMargin(4);
      if (std::exchange(_codeOpens, false)) format.setTopMargin(6);
      QTextCharFormat chars;
      chars.setFontFamilies(codeFamilies());
      chars.setFontFixedPitch(true);
      appendPlain(text.toString(), format, chars);
      return;
    }
    case Kind::paragraph:
      if (plainLine(text)) {
        appendPlain(text.trimmed().toString(), _paragraphFormat, _paragraphCharFormat);
      } else {
        // An indented line reads as text here, not as code.
        appendMarkdown(text.trimmed().toString(), block);
      }
      joinParagraph();
      if (displayFormulaLine(text)) spaceBelowFormula();
      return;
    case Kind::formula:
      appendMarkdown(text.toString(), block);
      spaceBelowFormula();
      return;
    case Kind::listItem:
    case Kind::table:
      appendMarkdown(text.toString(), block);
      return;
  }
}

// The lines of one paragraph (no blank line between them) stand one under the other without
// the space between paragraphs.
void AiChatBubbleText::joinParagraph() {
  QTextBlock last = document()->lastBlock();
  const auto plainParagraph = [](const QTextBlock& b) {
    const QTextBlockFormat f = b.blockFormat();
    return b.isValid() && !b.textList() && f.headingLevel() == 0 &&
           !f.hasProperty(QTextFormat::BlockQuoteLevel) &&
           !f.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth) && !b.text().isEmpty();
  };
  if (!plainParagraph(last)) {
    _paragraphOpen = false;
    return;
  }
  if (_paragraphOpen && plainParagraph(last.previous())) {
    setMargin(last.previous(), false);
    setMargin(last, true);
  }
  _paragraphOpen = true;
}

void AiChatBubbleText::appendPlain(const QString& text, const QTextBlockFormat& format,
                                   const QTextCharFormat& chars) {
  QTextCursor at(document());
  at.movePosition(QTextCursor::End);
  if (_shownAny) {
    at.insertBlock(format, chars);
  } else {
    at.setBlockFormat(format);
    at.setBlockCharFormat(chars);
  }
  at.insertText(text, chars);
  _shownAny = true;
}

void AiChatBubbleText::appendMarkdown(const QString& markdown, const ChatMarkdownBlock& block) {
  using Kind = ChatMarkdownBlockKind;
  QTextDocument part;
  part.setDefaultFont(_font);
  const bool continuedTable = block.kind == Kind::table && !block.tableStarts;
  readMarkdown(&part, continuedTable ? _cursor.tableHead + markdown : markdown);
  if (block.kind == Kind::table) shapeTable(&part, block, markdown);
  QTextCursor at(document());
  at.movePosition(QTextCursor::End);
  // The piece's first block: a new one after the last shown, or the empty first block.
  const QTextBlock last = document()->lastBlock();
  const bool after = _shownAny;
  insertPart(at, &part);
  if (block.kind == Kind::listItem) joinList(after ? last.next() : document()->firstBlock());
}

// The runs of one table are tables of their own: each takes the same column shares and stands
// against the run before it, so that they read as one table. (One table growing by each run
// would be laid out whole again at every run.)
void AiChatBubbleText::shapeTable(QTextDocument* part, const ChatMarkdownBlock& block,
                                  const QString& markdown) {
  QTextTable* table = nullptr;
  for (QTextFrame* frame : part->rootFrame()->childFrames()) {
    if ((table = qobject_cast<QTextTable*>(frame))) break;
  }
  if (!table) return;
  if (block.tableStarts) _tableShares = columnShares(markdown);
  if (!block.tableStarts && table->rows() > 1) table->removeRows(0, 1);
  QTextTableFormat format = table->format();
  if (_tableShares.size() == table->columns()) format.setColumnWidthConstraints(_tableShares);
  format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  if (!block.tableStarts) format.setTopMargin(0);
  format.setBottomMargin(0);
  format.setBorderCollapse(true);
  table->setFormat(format);
}

void AiChatBubbleText::insertPart(QTextCursor& at, QTextDocument* part) {
  // A piece starts a block of its own; its first block would otherwise join the last one shown.
  // (A piece that starts with a table has an empty block before it, which does that; a piece
  // that shows nothing adds nothing.)
  if (part->isEmpty()) return;
  QTextCursor second(part);
  second.movePosition(QTextCursor::NextBlock);
  const bool tableFirst = part->firstBlock().text().isEmpty() && second.currentTable();
  if (_shownAny && !tableFirst) at.insertBlock(QTextBlockFormat(), QTextCharFormat());
  const int before = at.position();
  at.insertFragment(QTextDocumentFragment(part));
  if (tableFirst && _shownAny) {
    // The line between two tables (or after text) is kept as thin as it goes.
    QTextBlock gap = document()->findBlock(before);
    if (gap.isValid() && gap.text().isEmpty()) {
      QTextCursor thin(gap);
      QTextBlockFormat f = gap.blockFormat();
      f.setLineHeight(1, QTextBlockFormat::FixedHeight);
      f.setTopMargin(0);
      f.setBottomMargin(0);
      thin.setBlockFormat(f);
      QTextCharFormat c;
      c.setProperty(QTextFormat::FontPixelSize, 1);
      thin.setBlockCharFormat(c);
    }
  }
  _shownAny = true;
}

// A list read item by item: an item that follows an item of the same list joins its list, so
// that its number goes on from there.
// (The item's own blocks are looked at only: the last block before it may be a line of an
// item nested in the one before, whose list is another.)
void AiChatBubbleText::joinList(QTextBlock first) {
  while (first.isValid() && (!first.textList() || first.textList() == _list)) first = first.next();
  QTextList* list = first.isValid() ? first.textList() : nullptr;
  if (!list) {
    _listOpen = false;
    return;
  }
  if (_listOpen && _list && _list != list && _list->format().style() == list->format().style() &&
      _list->format().indent() == list->format().indent()) {
    // Items written one under the other stand without the space around a list between them.
    if (!_blankInList) {
      setMargin(first.previous(), false);
      setMargin(first, true);
    }
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
      if (b.textList() == list) _list->add(b);
    }
  } else {
    _list = list;
  }
  _listOpen = true;
  _blankInList = false;
}

// A display formula stands taller than a line of text: the line after it, in its paragraph or
// the next, stands the space between paragraphs below it, not against its image.
void AiChatBubbleText::spaceBelowFormula() {
  const QTextBlock last = document()->lastBlock();
  QTextBlockFormat f = last.blockFormat();
  const double space = _paragraphFormat.bottomMargin() > 0 ? _paragraphFormat.bottomMargin()
                                                           : QFontMetricsF(_font).height() / 2;
  f.setBottomMargin(std::max(f.bottomMargin(), space));
  f.setProperty(kDisplayFormulaProperty, true);
  QTextCursor(last).setBlockFormat(f);
}

// Takes away the space above (`top`) or below a block (a display formula keeps its space below).
void AiChatBubbleText::setMargin(const QTextBlock& block, bool top) {
  if (!block.isValid()) return;
  QTextBlockFormat f = block.blockFormat();
  if (!top && f.boolProperty(kDisplayFormulaProperty)) return;
  if (top ? f.topMargin() == 0 : f.bottomMargin() == 0) return;
  top ? f.setTopMargin(0) : f.setBottomMargin(0);
  QTextCursor(block).setBlockFormat(f);
}

// Reads `markdown` into `into`: formulas as drawn images or their source, code in the code font.
void AiChatBubbleText::readMarkdown(QTextDocument* into, const QString& markdown) {
  ++_parses;
  // Formulas stand in the Markdown as private-use marks, so that the parser leaves their
  // backslashes, stars and underscores alone; each mark then becomes the drawn image, or the
  // formula's source while there is none.
  const QChar open(0xE000), close(0xE001);
  QString marked = markdown;
  marked.remove(open).remove(close);
  const QList<ChatFormulaSpan> spans =
      _formulas ? findChatFormulas(marked) : QList<ChatFormulaSpan>();
  QStringList sources;
  for (qsizetype i = spans.size() - 1; i >= 0; --i) {
    const ChatFormulaSpan& span = spans.at(i);
    sources.prepend(marked.mid(span.start, span.length));
    marked.replace(span.start, span.length, open + QString::number(i) + close);
  }
  // Model output: no raw HTML, GitHub tables and code.
  into->setMarkdown(marked, kAnswerMarkdown);
  // Inline code in the code font on a light ground. Text between underscores is emphasis, as
  // Markdown means it ("_（已停止）_"): the parser's dialect underlines it, which reads as the
  // underscores left standing.
  QTextCharFormat code;
  code.setFontFamilies(codeFamilies());
  code.setBackground(kCodeBackground);
  QTextCharFormat emphasis;
  emphasis.setFontUnderline(false);
  emphasis.setFontItalic(true);
  for (QTextBlock b = into->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.isValid()) continue;
      const QTextCharFormat format = f.charFormat();
      const bool underlined = format.fontUnderline() && !format.isAnchor();
      if (!format.fontFixedPitch() && !underlined) continue;
      QTextCursor c(into);
      c.setPosition(f.position());
      c.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
      c.mergeCharFormat(format.fontFixedPitch() ? code : emphasis);
    }
  }
  applyFormulas(into, marked, spans, sources);
}

void AiChatBubbleText::applyFormulas(QTextDocument* into, const QString&,
                                     const QList<ChatFormulaSpan>& spans,
                                     const QStringList& sources) {
  const QChar open(0xE000), close(0xE001);
  // The formula is drawn in the mimetex size that goes with the text's size on the screen (and
  // the panel's zoom), and shown pixel for pixel: scaled down, its one-pixel strokes would be
  // dropped. Text beyond mimetex's largest size has its image enlarged, smoothly. An inline
  // formula keeps that size, limits and fractions legible, and its line grows to hold it.
  const double ratio = std::max(1.0, devicePixelRatioF());
  const double pixels = QFontInfo(_font).pixelSize() * ratio;
  const int size = mimetexSizeForPixels(pixels);
  const double enlarge = std::max(1.0, pixels / mimetexTextPixels(size));
  for (int i = 0; i < spans.size(); ++i) {
    QTextCursor at = into->find(open + QString::number(i) + close);
    if (at.isNull()) continue;
    const QString& formula = spans.at(i).formula;
    QImage image = _formulas->image(formula, size);
    if (image.isNull()) {
      at.insertText(sources.at(i), at.charFormat());
      if (!_formulas->known(formula, size)) _waiting.insert(formula);
      continue;
    }
    if (enlarge > 1.05) {
      image = image.scaled((QSizeF(image.size()) * enlarge).toSize(), Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
    }
    // The image lives in the shown document, whichever document is read now.
    const QUrl name(QStringLiteral("formula:%1").arg(++_formulaSerial));
    document()->addResource(QTextDocument::ImageResource, name, image);
    QTextImageFormat format;
    format.setName(name.toString());
    format.setWidth(image.width() / ratio);
    format.setHeight(image.height() / ratio);
    format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    at.insertImage(format);
    ++_formulaImages;
  }
}

void AiChatBubbleText::onFormulaDrawn(const QString& formula) {
  if (!_waiting.contains(formula)) return;
  // Read again from the start, now with the image.
  const QString source = _source;
  const bool complete = _complete;
  _markdown = false;
  setMessageText(source, true, _font, !complete);
  updateGeometry();
}

void AiChatBubbleText::changeEvent(QEvent* event) {
  const bool font =
      event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange;
  if (!font || _source.isEmpty()) {
    QTextBrowser::changeEvent(event);
    return;
  }
  // QTextEdit would give the document the widget's font, and lay all of it out again, at every
  // such event: one comes whenever the widget moves to another parent or is polished again
  // (the bubble that shows it is made anew), mostly with the same font. The text keeps its
  // own font; only a document that has another one is laid out again.
  QAbstractScrollArea::changeEvent(event);
  if (document()->defaultFont() == _font) return;
  document()->setDefaultFont(_font);
  _laidOutWidth = -1;
  emit layoutInvalidated();
}

void AiChatBubbleText::resizeEvent(QResizeEvent* event) {
  // QTextEdit lays all of the document out again whenever the widget's width differs from the
  // last one it saw, which includes the first resize after the widget is shown again in a new
  // bubble. The document already stands at the width heightFor() gave it: then nothing is
  // laid out again.
  // (Its scroll range is still brought up to date: a resize at the same width does only that.)
  if (!_source.isEmpty() && document()->textWidth() == viewport()->width() &&
      event->oldSize().width() != event->size().width()) {
    QResizeEvent sameWidth(event->size(), QSize(event->size().width(), event->oldSize().height()));
    QTextBrowser::resizeEvent(&sameWidth);
    return;
  }
  QTextBrowser::resizeEvent(event);
}

QSize AiChatBubbleText::chrome() {
  // The style in force (a style sheet's border and padding included) is known once polished;
  // the text is laid out in what is left of the widget.
  ensurePolished();
  const QMargins viewport = viewportMargins();
  return size() - contentsRect().size() +
         QSize(viewport.left() + viewport.right(), viewport.top() + viewport.bottom());
}

int AiChatBubbleText::heightFor(int width) {
  const QSize around = chrome();
  const int textWidth = std::max(1, width - around.width());
  // A new width lays all of the text out again; at the same width the document has laid out
  // what was added as it came (setting the width again would lay all of it out again).
  if (document()->textWidth() != textWidth) document()->setTextWidth(textWidth);
  _laidOutWidth = textWidth;
  return int(std::ceil(document()->size().height())) + around.height();
}

int AiChatBubbleText::naturalWidth() {
  return int(std::ceil(document()->idealWidth())) + chrome().width();
}

QVariant AiChatBubbleText::loadResource(int, const QUrl&) { return {}; }

// ---- copy button ----

AiChatCopyButton::AiChatCopyButton(QString text, bool reply, AppClock* clock, QWidget* parent)
    : QToolButton(parent), _text(std::move(text)), _reply(reply), _reset(clock) {
  setObjectName(QStringLiteral("aiChatCopy"));
  setAutoRaise(true);
  setText(QStringLiteral("⿻ 复制"));
  connect(this, &QToolButton::clicked, this, [this] { _copy(); });
}

QSize AiChatCopyButton::sizeHint() const {
  QSize size = QToolButton::sizeHint();
  const QFontMetrics fm = fontMetrics();
  const int wider = std::max(fm.horizontalAdvance(QStringLiteral("⿻ 复制")),
                             fm.horizontalAdvance(QStringLiteral("✓ 已复制")));
  size.rwidth() += std::max(0, wider - fm.horizontalAdvance(text()));
  return size;
}

QString AiChatCopyButton::copiedText() const {
  return _reply ? shownAssistantText(_text, false) : _text;
}

void AiChatCopyButton::_copy() {
  QApplication::clipboard()->setText(copiedText());
  _copied = true;
  setText(QStringLiteral("✓ 已复制"));
  // The label goes back 1,500 ms after the last tap; the timer goes with the button (a timer
  // that owned itself outlived the clock it was set on).
  _reset.start(kResetMs, [this] {
    _copied = false;
    setText(QStringLiteral("⿻ 复制"));
  });
}

// ---- typing indicator ----

AiChatTypingIndicator::AiChatTypingIndicator(QWidget* parent)
    : QWidget(parent), _controller(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("aiChatTyping"));
  setFixedSize(40, 16);
  _controller->setStartValue(0.0);
  _controller->setEndValue(1.0);
  _controller->setDuration(kPeriodMs);
  _controller->setLoopCount(-1);
  connect(_controller, &QVariantAnimation::valueChanged, this, [this] { update(); });
  _controller->start();
}

double AiChatTypingIndicator::dotScale(double value, int i) {
  const double phase = std::fmod(value + 0.2 * i, 1.0);
  return 0.6 + 0.4 * (1.0 - 2.0 * std::abs(phase - 0.5));
}

void AiChatTypingIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(AppWorkbenchTheme::of(this).textSecondary);
  const double value = _controller->currentValue().toDouble();
  for (int i = 0; i < 3; ++i) {
    const double r = 4.0 * dotScale(value, i);
    p.drawEllipse(QPointF(width() * (i + 0.5) / 3.0, height() / 2.0), r, r);
  }
}

// ---- bubble ----

namespace {

// How much of a long finished answer's end is kept for the bubble (how it ended shows after
// the note that it was cut).
constexpr qsizetype kShownEndChars = 4096;

// The text a bubble shows: a user's as typed, a reply without the runner's memory lines.
QString shownContent(const ChatMessage& message) {
  if (message.isUser()) return message.content();
  const QString& content = message.content();
  // A bubble shows a long finished answer's start and its last paragraph only: just those are
  // cleaned, so that the UI thread neither searches nor copies all of a long answer.
  if (!message.pending() && content.size() > kShownAnswerChars + kShownEndChars) {
    const QString head = content.left(kShownAnswerChars);
    if (!head.contains(QStringView(kAgentMemoryPrefix).trimmed()))
      return head + shownAssistantText(content.right(kShownEndChars), false);
  }
  return shownAssistantText(content, message.pending());
}

}  // namespace

AiChatBubble::AiChatBubble(const ChatMessage& message, AiChatBubbleActions actions, double scale,
                           AppClock* clock, QWidget* parent)
    : QWidget(parent), _message(message) {
  setObjectName(QStringLiteral("aiChatBubble"));
  const AppUiMetrics metrics = uiMetrics(parent);
  const bool user = message.isUser();
  const QColor fg = user ? QColor(Qt::white) : QColor(0x33, 0x33, 0x33);
  QPalette pal = palette();
  pal.setColor(QPalette::Text, fg);
  pal.setColor(QPalette::WindowText, fg);
  pal.setColor(QPalette::Base, Qt::transparent);
  setPalette(pal);

  if (!message.tools().isEmpty() && (message.pending() || !user)) {
    // A pending bubble offers no retry; a finished one its regenerate, when it has one.
    auto* tools =
        new ToolTraceList(message.tools(), message.pending() ? nullptr : actions.regenerate,
                          actions.authorization, this);
    tools->setFont(scaledFont(metrics.labelFontSize, scale));
    connect(tools, &ToolTraceList::resized, this, [this] {
      invalidateLayout();  // the expanded or collapsed card changes the row's height
      for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* list = qobject_cast<AiChatMessageList*>(w)) {
          list->refresh();
          break;
        }
      }
    });
    _tools = tools;
  }
  if (!message.pending()) {
    const QList<QByteArray> images = message.images();
    for (int i = 0; i < images.size(); ++i) {
      auto* thumb = new QToolButton(this);
      thumb->setObjectName(QStringLiteral("aiChatBubbleImage"));
      QImage image;
      if (image.loadFromData(images.at(i))) {
        thumb->setIcon(QIcon(QPixmap::fromImage(image.scaled(
            kThumbSide, kThumbSide, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation))));
        thumb->setIconSize({kThumbSide, kThumbSide});
      } else {
        thumb->setText(QStringLiteral("▣"));
      }
      connect(thumb, &QToolButton::clicked, this,
              [this, images, i] { showImagePreview(this, images, i); });
      _images << thumb;
    }
  }
  const QString content = shownContent(message);
  if (!content.isEmpty()) {
    _text = actions.text ? actions.text : new AiChatBubbleText(this);
    if (actions.text) {
      _text->setParent(this);
      _text->show();
    }
    _text->setPalette(pal);
    // The application's style sheet colours text widgets; the role makes it the bubble's.
    setAppTextColor(_text, user ? AppColorRole::white : AppColorRole::textPrimary);
    _text->setFormulaCache(actions.formulas);
    _text->setMessageText(content, !user, scaledFont(metrics.bodyFontSize, scale),
                          message.pending());
    connect(_text, &AiChatBubbleText::layoutInvalidated, this, [this] {
      invalidateLayout();
      for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* list = qobject_cast<AiChatMessageList*>(w)) {
          list->textGrew();
          break;
        }
      }
    });
    if (actions.openLink) {
      connect(_text, &QTextBrowser::anchorClicked, this,
              [open = actions.openLink](const QUrl& url) { open(url.toString()); });
    }
  }
  if (message.pending()) {
    if (actions.status && !actions.status->isEmpty()) {
      _status = new QLabel(*actions.status, this);
      _status->setObjectName(QStringLiteral("aiChatStatus"));
      _status->setWordWrap(true);
      QColor muted = fg;
      muted.setAlphaF(0.75);
      _status->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name(QColor::HexArgb)));
      _status->setFont(scaledFont(metrics.labelFontSize, scale));
    }
    _typing = new AiChatTypingIndicator(this);
    return;
  }
  if (user && actions.edit) {
    _edit = actionButton(QStringLiteral("✎ 编辑"), this);
    _edit->setObjectName(QStringLiteral("aiChatEdit"));
    _edit->setStyleSheet(QStringLiteral("color: rgba(255,255,255,217);"));
    connect(_edit, &QToolButton::clicked, this, actions.edit);
  }
  if (!user && actions.regenerate) {
    _regenerate = actionButton(QStringLiteral("↻ 重新生成"), this);
    _regenerate->setObjectName(QStringLiteral("aiChatRegenerate"));
    connect(_regenerate, &QToolButton::clicked, this, actions.regenerate);
  }
  // The whole reply, also where the bubble shows only its start and end.
  if (!user && !content.isEmpty())
    _copy = new AiChatCopyButton(message.content(), true, clock, this);
}

bool AiChatBubble::updatePending(const ChatMessage& message, const AiChatBubbleActions& actions,
                                 double scale) {
  if (!_message.pending() || !message.pending() || message.isUser() != _message.isUser())
    return false;
  const bool status = actions.status && !actions.status->isEmpty();
  if (message.tools().isEmpty() != (_tools == nullptr) ||
      shownContent(message).isEmpty() != (_text == nullptr) || status != (_status != nullptr))
    return false;
  // A new or finished step rebuilds the bubble; only the streamed text is updated in place.
  if (message.tools() != _message.tools()) return false;
  _message = message;
  if (_text) {
    const AppUiMetrics metrics = uiMetrics(parentWidget());
    _text->setMessageText(shownContent(message), !message.isUser(),
                          scaledFont(metrics.bodyFontSize, scale), true);
  }
  if (_status) _status->setText(*actions.status);
  _laidOutWidth = -1;
  return true;
}

int AiChatBubble::layoutFor(int width) {
  // The list asks at every scroll step; only a new width or new content needs the work.
  if (width != _laidOutWidth) {
    _rowHeight = layOut(width);
    _laidOutWidth = width;
  }
  return _rowHeight;
}

int AiChatBubble::layOut(int width) {
  const AppUiMetrics metrics = uiMetrics(parentWidget());
  const bool user = _message.isUser();
  const QSize inset = bubbleInset(metrics.density);
  const int avatar = avatarSide(metrics.density);
  const int left = user ? 0 : avatar + kAvatarGap;
  const int maxBubble = std::max(60, width - left - (user ? kUserRightGap + 40 : 8));
  const int maxInner = maxBubble - 2 * inset.width();

  // Inner width: a user bubble hugs its content; an assistant bubble takes the row.
  int inner = maxInner;
  if (user) {
    int natural = 0;
    if (_text) natural = std::min(maxInner, _text->naturalWidth() + 2);
    if (!_images.isEmpty()) {
      const int n = int(_images.size());
      natural = std::max(natural, std::min(maxInner, n * kThumbSide + (n - 1) * kThumbGap));
    }
    if (_edit) natural = std::max(natural, _edit->sizeHint().width());
    inner = std::clamp(natural, 20, maxInner);
  }

  int y = 0;
  auto gap = [&](int g) {
    if (y > 0) y += g;
  };
  QList<std::pair<QWidget*, QRect>> places;
  if (_tools) {
    const int h = _tools->heightForWidth(inner);
    places.append({_tools, QRect(0, y, inner, h)});
    y += h;
  }
  if (!_images.isEmpty()) {
    gap(kBlockGap);
    const int perRow = std::max(1, (inner + kThumbGap) / (kThumbSide + kThumbGap));
    for (int i = 0; i < _images.size(); ++i) {
      const int r = i / perRow;
      const int c = i % perRow;
      places.append(
          {_images.at(i), QRect(c * (kThumbSide + kThumbGap), y + r * (kThumbSide + kThumbGap),
                                kThumbSide, kThumbSide)});
    }
    const int rows = int((_images.size() + perRow - 1) / perRow);
    y += rows * kThumbSide + (rows - 1) * kThumbGap;
  }
  if (_text) {
    gap(_images.isEmpty() ? kBlockGap : 8);
    const int h = _text->heightFor(inner);
    places.append({_text, QRect(0, y, inner, h)});
    y += h;
  }
  if (_typing) {
    gap(kBlockGap);
    int x = 0;
    int h = _typing->height();
    if (_status) {
      const int w = std::max(20, inner - _typing->width() - 8);
      const int sh = _status->heightForWidth(w);
      places.append({_status, QRect(0, y, w, sh)});
      x = w + 8;
      h = std::max(h, sh);
    }
    places.append({_typing, QRect(x, y, _typing->width(), _typing->height())});
    y += h;
  }
  QList<QToolButton*> actions;
  for (QToolButton* b :
       {static_cast<QToolButton*>(_edit), _regenerate, static_cast<QToolButton*>(_copy)}) {
    if (b) actions << b;
  }
  if (!actions.isEmpty()) {
    y += 4;
    int x = inner;
    int h = 0;
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
      const QSize s = (*it)->sizeHint();
      x -= s.width();
      places.append({*it, QRect(x, y, s.width(), s.height())});
      h = std::max(h, s.height());
    }
    y += h;
  }

  const int bubbleW = inner + 2 * inset.width();
  const int bubbleH = y + 2 * inset.height();
  const int bx = user ? width - kUserRightGap - bubbleW : left;
  _bubbleRect = QRect(bx, kRowGap, bubbleW, bubbleH);
  for (auto& [w, r] : places) {
    w->setGeometry(r.translated(bx + inset.width(), kRowGap + inset.height()));
  }
  const int rowHeight = std::max(bubbleH, user ? 0 : avatar) + 2 * kRowGap;
  resize(width, rowHeight);
  return rowHeight;
}

void AiChatBubble::paintEvent(QPaintEvent*) {
  const auto& theme = AppWorkbenchTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const bool user = _message.isUser();
  if (!user) {
    const int avatar = avatarSide(uiMetrics(parentWidget()).density);
    p.setBrush(theme.primary);
    p.drawEllipse(QRect(0, kRowGap, avatar, avatar));
    p.setPen(Qt::white);
    p.drawText(QRect(0, kRowGap, avatar, avatar), Qt::AlignCenter, QStringLiteral("✦"));
    p.setPen(Qt::NoPen);
  }
  p.setBrush(user ? theme.primary : QColor(0xf6, 0xf7, 0xf9));
  p.drawRoundedRect(_bubbleRect, 10, 10);
}

// ---- zoom badge ----

namespace {

// A pill with a magnifier, the scale as a percentage and a turning-back arrow; its text is the
// percentage alone.
class AiChatZoomBadge : public QToolButton {
public:
  static constexpr int kIcon = 14;
  static constexpr int kPad = 8;
  static constexpr int kGap = 4;

  explicit AiChatZoomBadge(QWidget* parent) : QToolButton(parent) {
    setCursor(Qt::PointingHandCursor);
  }

  QSize sizeHint() const override {
    const QFontMetrics fm = fontMetrics();
    return {2 * kPad + 2 * kIcon + 2 * kGap + fm.horizontalAdvance(text()),
            std::max(kIcon, fm.height()) + 8};
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const auto& theme = AppWorkbenchTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -2.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 24));  // a soft shadow under the pill
    p.drawRoundedRect(pill.translated(0, 1), 8, 8);
    QColor surface = theme.surface;
    surface.setAlpha(underMouse() ? 250 : 225);
    p.setBrush(surface);
    p.setPen(QPen(QColor(0x9c, 0xc7, 0xf2), 1));
    p.drawRoundedRect(pill, 8, 8);
    const QColor ink = theme.textSecondary;
    const double dpr = devicePixelRatioF();
    const int iconY = int(pill.center().y() - kIcon / 2.0 + 0.5);
    int x = kPad;
    p.drawPixmap(x, iconY, renderAppIcon(chatZoomIcon(), kIcon, ink, kAppIconStrokeWidth, dpr));
    x += kIcon + kGap;
    const int textW = fontMetrics().horizontalAdvance(text());
    p.setPen(theme.textPrimary);
    p.drawText(QRect(x, 0, textW, int(pill.bottom()) + 1), Qt::AlignCenter, text());
    x += textW + kGap;
    p.drawPixmap(x, iconY, renderAppIcon(chatResetIcon(), kIcon, ink, kAppIconStrokeWidth, dpr));
  }
};

}  // namespace

// ---- list ----

namespace {

// An answer's text at least this long is kept read when its bubble goes (it scrolls out of
// view, or the list makes it anew): showing it again does not read it again.
constexpr qsizetype kKeptTextChars = 2000;

}  // namespace

// A bubble that leaves the list is hidden at once: until it is deleted it would still be drawn
// where it stood, over the rows that take its place. A long answer's text stays with its row.
void AiChatMessageList::dropBubble(int index, AiChatBubble* bubble) {
  AiChatBubbleText* text = bubble->text();
  if (text && !bubble->message().isUser() && index >= 0 && index < _rows.size() &&
      (text->reading() || text->sourceLength() >= kKeptTextChars)) {
    disconnect(text, nullptr, bubble, nullptr);
    text->hide();
    text->setParent(_keptTexts);
    if (_rows[index].kept && _rows[index].kept != text) delete _rows[index].kept;
    _rows[index].kept = text;
  }
  bubble->hide();
  bubble->deleteLater();
}

void AiChatMessageList::dropKeptTexts(int from) {
  for (int i = std::max(0, from); i < _rows.size(); ++i) {
    delete _rows[i].kept;
    _rows[i].kept = nullptr;
  }
}

AiChatMessageList::AiChatMessageList(AiChatPanelState& state, AppClock* clock, QWidget* parent)
    : QAbstractScrollArea(parent),
      _state(state),
      _clock(clock),
      _authorization(state.toolTraceAuthorization()) {
  setObjectName(QStringLiteral("aiChatMessageList"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAttribute(Qt::WA_AcceptTouchEvents);
  verticalScrollBar()->setSingleStep(40);

  _jump = new QToolButton(this);
  _jump->setObjectName(QStringLiteral("aiChatJumpToBottom"));
  _jump->setText(QStringLiteral("⇊"));
  _jump->setFixedSize(36, 36);
  _jump->hide();
  connect(_jump, &QToolButton::clicked, this, [this] { _scrollToBottom(true); });

  _keptTexts = new QWidget(this);
  _keptTexts->hide();

  _zoom = new AiChatZoomBadge(this);
  _zoom->setObjectName(QStringLiteral("aiChatZoomBadge"));
  _zoom->setToolTip(QStringLiteral("点击恢复 100%"));
  _zoom->hide();
  connect(_zoom, &QToolButton::clicked, this, [this] { emit contentScaleRequested(1.0); });

  _scroller = new QVariantAnimation(this);
  _scroller->setDuration(kScrollAnimationMs);
  _scroller->setEasingCurve(QEasingCurve::OutCubic);
  _scroller->setStartValue(0.0);
  _scroller->setEndValue(1.0);
  // The end is read at every step: rows measured on the way move it.
  connect(_scroller, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    QScrollBar* bar = verticalScrollBar();
    const double t = v.toDouble();
    _scrollerMoving = true;
    bar->setValue(t >= 1.0 ? bar->maximum()
                           : int(std::lround(_scrollFrom + (bar->maximum() - _scrollFrom) * t)));
    _scrollerMoving = false;
  });
  setFormulaCache(&ChatFormulaCache::instance());
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    // Only the user's own scroll decides whether the output is followed (the follow itself
    // moves the bar too, and the list places its rows with the bar's signals blocked): away
    // from the end it is not, and a follow still on its way down stops; back near the end it
    // is again.
    if (!_scrollerMoving) {
      _following = distanceToEnd() <= kFollowDistance;
      if (!_following && _scroller->state() == QAbstractAnimation::Running) _scroller->stop();
    }
    _onScrollChanged();
  });
  refresh();
}

void AiChatMessageList::setContentScale(double scale) {
  if (std::abs(scale - _scale) < 0.0001) return;
  _scale = scale;
  for (Row& r : _rows) r.height = r.estimate = -1;
  for (auto& [i, b] : _bubbles) dropBubble(-1, b);
  _bubbles.clear();
  dropKeptTexts(0);  // read at another size
  _zoom->setVisible(std::abs(_scale - 1.0) > 0.001);
  _zoom->setText(QStringLiteral("%1%").arg(int(std::lround(_scale * 100))));
  _zoom->adjustSize();
  relayout();
}

void AiChatMessageList::setFormulaCache(ChatFormulaCache* formulas) {
  if (_formulas == formulas) return;
  disconnect(_formulaConnection);
  _formulas = formulas;
  if (!_formulas) return;
  // A drawn formula changes the height of every answer showing it; the bubbles in view redraw
  // themselves first, the list measures them again after.
  // Only texts that were read show a formula: those of the bubbles in view and the ones kept
  // for rows out of view (a row read later reads it with its image). No answer is searched.
  _formulaConnection = connect(_formulas, &ChatFormulaCache::drawn, this, [this](const QString& f) {
    bool touched = false;
    for (auto& [i, b] : _bubbles) {
      if (i >= _rows.size() || !b->text() || !b->text()->waitsFor(f)) continue;
      _rows[i].height = -1;
      b->invalidateLayout();
      touched = true;
    }
    for (Row& row : _rows) {
      if (row.kept && row.kept->waitsFor(f)) {
        row.height = -1;
        touched = true;
      }
    }
    if (touched)
      QMetaObject::invokeMethod(
          this, [this] { placeRows(); }, Qt::QueuedConnection);
  });
}

size_t AiChatMessageList::keyOf(int index) {
  const ChatMessage& m = _state.messages().at(index);
  const bool last = index == _state.messages().size() - 1;
  // Every refresh keys every row; only a text that changed is hashed again.
  Row& row = _rows[index];
  if (row.content.constData() != m.content().constData() ||
      row.content.size() != m.content().size()) {
    row.content = m.content();
    // An answer still being written is only compared by its length and its end: hashing all of
    // a long one at every refresh would cost more than showing what came.
    // A finished answer longer than a bubble shows is keyed by its buffer as well: hashing all
    // of it would hold the window, and a new buffer only means its bubble is made again.
    const QStringView view(row.content);
    if (m.pending())
      row.contentHash = qHash(view.right(512)) ^ size_t(row.content.size());
    else if (row.content.size() > kShownAnswerChars)
      row.contentHash = qHash(view.left(512)) ^ qHash(view.right(512)) ^
                        size_t(row.content.size()) ^ qHash(quintptr(row.content.constData()));
    else
      row.contentHash = qHash(row.content);
  }
  size_t h = row.contentHash;
  h = h * 31 + (m.pending() ? 1 : 0) + (m.isUser() ? 2 : 0) + (last ? 4 : 0) +
      (_state.isRunning() ? 8 : 0);
  h = h * 31 + size_t(m.tools().size()) * 7 + size_t(m.images().size());
  for (const ToolTrace& t : m.tools()) h = h * 31 + qHash(t.summary) + (t.ok ? 1 + *t.ok : 0);
  if (m.pending() && _state.status()) h = h * 31 + qHash(*_state.status());
  return h;
}

int AiChatMessageList::estimate(int index) {
  // Kept per row: every layout pass walks all rows, and counting the lines of a thousand
  // answers each time costs more than the rows in view.
  Row& row = _rows[index];
  if (row.estimate >= 0) return row.estimate;
  const ChatMessage& m = _state.messages().at(index);
  const int width = std::max(100, viewport()->width() - 60);
  const double charW = 13 * _scale;
  // A bubble shows at most kShownAnswerChars of an answer.
  const QStringView shown = QStringView(m.content()).left(kShownAnswerChars);
  const int lines = int(shown.size() * charW / width) + int(shown.count(QLatin1Char('\n'))) + 1;
  row.estimate = 60 + int(lines * 20 * _scale) + int(m.tools().size()) * 18 +
                 (m.images().isEmpty() ? 0 : kThumbSide + 8);
  return row.estimate;
}

AiChatBubbleActions AiChatMessageList::actionsFor(int index) const {
  AiChatBubbleActions a;
  const ChatMessage& m = _state.messages().at(index);
  const bool idle = !_state.isRunning();
  if (m.pending()) a.status = _state.status();
  a.openLink = _openLink;
  a.authorization = _authorization;
  a.formulas = _formulas;
  AiChatPanelState* state = &_state;
  if (m.isUser() && idle) a.edit = [state, index] { state->editMessage(index); };
  if (!m.isUser() && !m.pending() && idle && index == _state.messages().size() - 1) {
    a.regenerate = [state] { state->regenerate(); };
  }
  return a;
}

void AiChatMessageList::refresh() {
  const int n = int(_state.messages().size());
  dropKeptTexts(n);
  _rows.resize(n);
  for (int i = 0; i < n; ++i) {
    const size_t contentBefore = _rows[i].contentHash;
    const size_t key = keyOf(i);
    if (_rows[i].key != key || _rows[i].height < 0) {
      // A run that starts or ends changes what every bubble offers, not its text: the text read
      // for it stays, and its last height is the best guess of its new one (a guess from the
      // text's length would move every row below it until the row is measured again).
      const bool sameText = _rows[i].contentHash == contentBefore;
      const int was = _rows[i].height;
      _rows[i].key = key;
      _rows[i].height = -1;
      if (!sameText)
        _rows[i].estimate = -1;
      else if (was >= 0)
        _rows[i].estimate = was;
      // Only the last answer goes on from what was read (it grows, or ends); another row whose
      // text changed shows another message.
      if (!sameText && i != n - 1 && _rows[i].kept) {
        delete _rows[i].kept;
        _rows[i].kept = nullptr;
      }
      auto it = _bubbles.find(i);
      if (it == _bubbles.end()) continue;
      // The answer being written keeps its bubble: only its new end is read and laid out.
      if (it->second->updatePending(_state.messages().at(i), actionsFor(i), _scale)) {
        _rows[i].estimate = was;
      } else {
        dropBubble(i, it->second);
        _bubbles.erase(it);
      }
    }
  }
  for (auto it = _bubbles.begin(); it != _bubbles.end();) {
    if (it->first >= n) {
      dropBubble(-1, it->second);
      it = _bubbles.erase(it);
    } else {
      ++it;
    }
  }
  rebuildCards();
  relayout();
}

// The cards follow the messages as the last items of the list. A card is made anew only for a
// new request, so typing in the question's field survives the state's other changes.
void AiChatMessageList::rebuildCards() {
  AiChatPanelState* state = &_state;
  const auto& approval = _state.pendingApproval();
  if (!approval || approval->serial != _approvalSerial) {
    if (_approval) {
      // Later: the card may be the one whose button led here.
      _approval->hide();
      _approval->deleteLater();
    }
    _approval = nullptr;
    _approvalSerial = 0;
  }
  if (approval && !_approval) {
    _approval = new ApprovalCard(
        approval->request, [state] { state->_resolveApproval(ApprovalDecision::allowOnce); },
        [state] { state->_resolveApproval(ApprovalDecision::deny); }, viewport());
    _approvalSerial = approval->serial;
    _approval->show();
  }
  const auto& question = _state.pendingAsk();
  if (!question || question->serial != _questionSerial) {
    if (_question) {
      // Later: the card may be the one whose button led here.
      _question->hide();
      _question->deleteLater();
    }
    _question = nullptr;
    _questionSerial = 0;
  }
  if (question && !_question) {
    _question = new AskUserCard(
        question->request,
        [state](const std::optional<QString>& answer) { state->_resolveAsk(answer); }, viewport());
    _questionSerial = question->serial;
    _question->show();
  }
}

AiChatBubble* AiChatMessageList::bubbleAt(int index) const {
  auto it = _bubbles.find(index);
  return it == _bubbles.end() ? nullptr : it->second;
}

void AiChatMessageList::relayout() {
  const int width = viewport()->width();
  if (width != _width) {
    _width = width;
    for (Row& r : _rows) r.height = r.estimate = -1;
  }
  placeRows();
}

int AiChatMessageList::distanceToEnd() const {
  return verticalScrollBar()->maximum() - verticalScrollBar()->value();
}

// Lays out the rows in view: each is measured by its bubble (created here), rows above and
// below keep their cached height or an estimate. Measuring can change the total; when the
// view sat at the end it stays there.
void AiChatMessageList::placeRows() {
  if (_placing) return;
  _placing = true;
  const int inset = int(uiMetrics(this).panelPadding);
  const int width = std::max(0, viewport()->width() - 2 * inset);
  const int viewH = viewport()->height();
  QScrollBar* bar = verticalScrollBar();
  // Stacks the rows at their measured heights (estimates where not measured yet), then the
  // cards below them; sets the offsets and the total height.
  const auto stackRows = [&] {
    const int n = int(_rows.size());
    _offsets.resize(n + 1);
    int y = inset;
    for (int i = 0; i < n; ++i) {
      _offsets[i] = y;
      y += _rows[i].height >= 0 ? _rows[i].height : estimate(i);
    }
    _offsets[n] = y;
    int cardsH = 0;
    for (QWidget* card : {static_cast<QWidget*>(_approval), static_cast<QWidget*>(_question)}) {
      if (card) cardsH += card->heightForWidth(width) + kRowGap * 2;
    }
    _total = y + cardsH + inset;
  };
  // A view at the end stays there, whatever moved the end: rows measured anew, or the view
  // itself grown shorter (the input bar taller once an answer has ended).
  const bool atEnd = bar->value() >= bar->maximum();
  bool placed = false;
  for (int pass = 0; pass < 4 && !placed; ++pass) {
    const int n = int(_rows.size());
    stackRows();
    const int maximum = std::max(0, _total - viewH);
    const QSignalBlocker block(bar);
    bar->setRange(0, maximum);
    bar->setPageStep(viewH);
    if (atEnd) bar->setValue(maximum);
    const int top = bar->value();
    const int bottom = top + viewH;

    bool measured = false;
    std::map<int, AiChatBubble*> keep;
    const auto first = std::upper_bound(_offsets.begin(), _offsets.begin() + n, top);
    for (int i = std::max(0, int(first - _offsets.begin()) - 1); i < n && _offsets[i] < bottom;
         ++i) {
      AiChatBubble* bubble = bubbleAt(i);
      if (!bubble) {
        AiChatBubbleActions actions = actionsFor(i);
        actions.text = std::exchange(_rows[i].kept, nullptr);
        bubble = new AiChatBubble(_state.messages().at(i), actions, _scale, _clock, viewport());
        bubble->show();
      }
      keep[i] = bubble;
      _bubbles.erase(i);
      const int h = bubble->layoutFor(width);
      if (h != _rows[i].height) {
        _rows[i].height = h;
        measured = true;
      }
    }
    for (auto& [i, b] : _bubbles) dropBubble(i, b);
    _bubbles = std::move(keep);
    placed = !measured;
  }
  // The rows stand where the last measures put them, also when the passes ran out while rows
  // were still being measured: a row left where an estimate had put it would overlap another.
  {
    const int n = int(_rows.size());
    stackRows();
    const QSignalBlocker block(bar);
    bar->setRange(0, std::max(0, _total - viewH));
    if (atEnd) bar->setValue(bar->maximum());
    const int top = bar->value();
    for (auto& [i, b] : _bubbles) b->move(inset, _offsets[i] - top);
    int cy = _offsets[n] - top;
    for (QWidget* card : {static_cast<QWidget*>(_approval), static_cast<QWidget*>(_question)}) {
      if (!card) continue;
      const int h = card->heightForWidth(width);
      card->setGeometry(inset, cy + kRowGap, width, h);
      cy += h + 2 * kRowGap;
    }
  }
  _jump->move((width + 2 * inset - _jump->width()) / 2, height() - 10 - _jump->height());
  _zoom->move(this->width() - 10 - _zoom->width(), height() - 10 - _zoom->height());
  _jump->raise();
  _zoom->raise();
  _placing = false;
  _onScrollChanged();
}

void AiChatMessageList::_scrollToBottom(bool force) {
  // After the next turn, so that content added now is laid out.
  QMetaObject::invokeMethod(
      this,
      [this, force] {
        placeRows();
        // The output is followed while the user has not scrolled away from the end, also
        // when it grew by more than the follow distance since the last turn (a table's rows,
        // an answer read on over several turns).
        if (!force && !_following) return;
        _following = true;
        if (distanceToEnd() == 0) return;
        _scroller->stop();
        // From far above (a conversation just opened) the view jumps to the end: gliding over
        // every answer in between would lay each of them out on the way.
        if (distanceToEnd() > 2 * viewport()->height()) {
          verticalScrollBar()->setValue(verticalScrollBar()->maximum());
          placeRows();
          if (distanceToEnd() > 0) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
          return;
        }
        _scrollFrom = verticalScrollBar()->value();
        _scroller->start();
      },
      Qt::QueuedConnection);
}

void AiChatMessageList::textGrew() {
  refresh();
  if (_following) _scrollToBottom(false);
}

void AiChatMessageList::_onScrollChanged() {
  const bool show = distanceToEnd() > kJumpDistance;
  if (show == _jumpShown) return;
  _jumpShown = show;
  _jump->setVisible(show);
}

void AiChatMessageList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

void AiChatMessageList::scrollContentsBy(int, int) { placeRows(); }

void AiChatMessageList::wheelEvent(QWheelEvent* event) {
  if (_controlPressed || event->modifiers().testFlag(Qt::ControlModifier)) {
    const int dy = event->angleDelta().y();
    // The wheel turned towards the user shrinks; away from the user (or no turn) enlarges.
    emit contentScaleRequested(dy < 0 ? _scale * 0.9 : _scale * 1.1);
    event->accept();
    return;
  }
  if (_pointers.size() >= 2) return;
  QAbstractScrollArea::wheelEvent(event);
}

bool AiChatMessageList::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      auto* touch = static_cast<QTouchEvent*>(event);
      for (const QEventPoint& point : touch->points()) {
        const int id = point.id();
        if (point.state() == QEventPoint::Pressed) {
          _pointers[id] = point.position();
          _pointerOrder.push_back(id);
          if (_pointers.size() == 2) {
            const QPointF d = _pointers[_pointerOrder[0]] - _pointers[_pointerOrder[1]];
            _pinchStartDistance = std::hypot(d.x(), d.y());
            _pinchStartScale = _scale;
          }
        } else if (point.state() == QEventPoint::Released || event->type() == QEvent::TouchCancel) {
          if (_pointers.erase(id)) {
            std::erase(_pointerOrder, id);
            if (_pointers.size() < 2) _pinchStartDistance.reset();
          }
        } else if (_pointers.count(id)) {
          _pointers[id] = point.position();
          if (_pointers.size() >= 2 && _pinchStartDistance && *_pinchStartDistance > 0) {
            const QPointF d = _pointers[_pointerOrder[0]] - _pointers[_pointerOrder[1]];
            emit contentScaleRequested(_pinchStartScale * std::hypot(d.x(), d.y()) /
                                       *_pinchStartDistance);
          }
        }
      }
      event->accept();
      return true;
    }
    default:
      break;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace terrakit
