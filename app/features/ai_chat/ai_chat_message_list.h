#pragma once
// The conversation in the chat panel: one bubble per message, then the approval and question
// cards of the run in progress. The list is virtual: row heights are cached per message and
// width (rows never shown carry an estimate), and bubble widgets exist only for the rows in
// view. It follows new output unless the user has scrolled up, offers a jump back to the end,
// and scales its text with Control+wheel or a pinch.
#include "core/app_clock.h"
#include "features/ai_chat/chat_markdown_blocks.h"
#include "features/ai_chat/models/chat_message.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextFormat>
#include <QTextList>
#include <QToolButton>
#include <QVector>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QLabel;
class QVariantAnimation;

namespace terrakit {

class AiChatPanelState;
class ApprovalCard;
class AskUserCard;
struct ToolTraceAuthorization;
class ChatFormulaCache;
struct ChatFormulaSpan;

// Bubble text: Markdown without raw HTML, links handed to the list, nothing loaded from
// anywhere (images in answers stay unloaded). Formulas in Markdown show as drawn by the
// formula cache once they are, as their source until then.
class AiChatBubbleText : public QTextBrowser {
  Q_OBJECT
public:
  explicit AiChatBubbleText(QWidget* parent = nullptr);
  // Set before the text; null: formulas stay source text.
  void setFormulaCache(ChatFormulaCache* formulas);
  // `streaming`: the answer is still growing. Markdown is read block by block, each block
  // once: a text that only adds to the last one reads only its new blocks (its unfinished end
  // shows as it stands). A long text is read over several turns of the event loop.
  void setMessageText(const QString& text, bool markdown, const QFont& font,
                      bool streaming = false);
  // True while part of the text is still to be read on a later turn.
  bool reading() const { return _pendingBlock.has_value(); }
  qsizetype sourceLength() const { return _source.size(); }
  // How many times Markdown was read into a document so far.
  int markdownReads() const { return _parses; }
  // The widget's height at `width`, and the width its longest line needs, frame included.
  int heightFor(int width);
  int naturalWidth();
  // The formulas shown as images now.
  int formulaImageCount() const { return _formulaImages; }
  // `formula` shows as its source until it is drawn.
  bool waitsFor(const QString& formula) const { return _waiting.contains(formula); }
  QVariant loadResource(int type, const QUrl& name) override;

signals:
  // The text's height at the last measured width may have changed: measure again.
  void layoutInvalidated();

protected:
  // A font set on the widget from outside (a style, a parent's font) would replace the text's
  // font behind the measured height: the text keeps its own font and asks to be measured again.
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  // What the widget's frame, padding and margins take around the text.
  QSize chrome();
  void onFormulaDrawn(const QString& formula);
  void resetDocument();
  void removeTail();
  // Reads the next finished blocks, as many as one step takes; queues the next step.
  void readStep();
  void appendBlock(const ChatMarkdownBlock& block);
  void appendPlain(const QString& text, const QTextBlockFormat& format,
                   const QTextCharFormat& chars);
  void appendMarkdown(const QString& markdown, const ChatMarkdownBlock& block);
  void shapeTable(QTextDocument* part, const ChatMarkdownBlock& block, const QString& markdown);
  void insertPart(QTextCursor& at, QTextDocument* part);
  // `first`: the first block of the item just shown.
  void joinList(QTextBlock first);
  void joinParagraph();
  void spaceBelowFormula();
  static void setMargin(const QTextBlock& block, bool top);
  void readMarkdown(QTextDocument* into, const QString& markdown);
  void applyFormulas(QTextDocument* into, const QString& marked,
                     const QList<ChatFormulaSpan>& spans, const QStringList& sources);

  ChatFormulaCache* _formulas = nullptr;
  QString _source;
  bool _markdown = false;
  QFont _font;
  QSet<QString> _waiting;  // formulas shown as source until drawn
  int _formulaImages = 0;
  int _formulaSerial = 0;
  int _laidOutWidth = -1;
  // The source up to the last block read, and where that part ends in the document.
  ChatMarkdownCursor _cursor;
  std::optional<ChatMarkdownBlock> _pendingBlock;
  qsizetype _read = -1;
  int _stableEnd = 0;
  bool _complete = true;
  bool _clipped = false;  // the text goes on past what a bubble shows
  QString _ending;        // then the finished answer's last paragraph, shown after the note
  bool _stepQueued = false;
  bool _shownAny = false;
  bool _lineGoesOn = false;   // the last block read is a piece of a line that goes on
  QPointer<QTextList> _list;  // the list the last item read belongs to
  bool _listOpen = false;
  bool _paragraphOpen = false;  // the last block read is a line of a paragraph
  bool _blankInList = false;    // a blank line since the last list item
  bool _codeOpens = false;      // the next code line is the block's first
  QList<QTextLength> _tableShares;
  QTextBlockFormat _paragraphFormat;
  QTextCharFormat _paragraphCharFormat;
  int _parses = 0;
};

// "复制": puts the text on the clipboard, then shows "已复制" for 1,500 ms. A reply's text is
// copied whole, as stored (however much of it its bubble shows), without the runner's memory
// lines; it is cleaned when copied, not when the bubble is made.
class AiChatCopyButton : public QToolButton {
  Q_OBJECT
public:
  static constexpr qint64 kResetMs = 1500;
  AiChatCopyButton(QString text, bool reply, AppClock* clock, QWidget* parent = nullptr);
  // What a click puts on the clipboard.
  QString copiedText() const;
  bool copied() const { return _copied; }
  void _copy();
  // As wide as the wider of its two labels: the bubble lays it out once.
  QSize sizeHint() const override;

private:
  QString _text;
  bool _reply = false;
  AppTimer _reset;
  bool _copied = false;
};

// Three dots that grow and shrink in turn while the answer is produced.
class AiChatTypingIndicator : public QWidget {
  Q_OBJECT
public:
  static constexpr int kPeriodMs = 1200;
  explicit AiChatTypingIndicator(QWidget* parent = nullptr);
  // The scale of dot `i` at animation value `value` (0..1).
  static double dotScale(double value, int i);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QVariantAnimation* _controller;
};

// What one bubble offers; empty actions are not shown.
struct AiChatBubbleActions {
  std::optional<QString> status;
  std::function<void()> edit;
  std::function<void()> regenerate;
  std::function<void(const QString& target)> openLink;
  // Granting a folder from a refused step (no button without it).
  std::shared_ptr<const ToolTraceAuthorization> authorization;
  ChatFormulaCache* formulas = nullptr;
  // The message's text as read before, taken over by the bubble (null: read anew).
  AiChatBubbleText* text = nullptr;
};

class AiChatBubble : public QWidget {
  Q_OBJECT
public:
  AiChatBubble(const ChatMessage& message, AiChatBubbleActions actions, double scale,
               AppClock* clock, QWidget* parent = nullptr);
  // Lays the bubble out for the row width and returns the row's height; at the width of the
  // last layout, unless something inside changed since, the height found then.
  int layoutFor(int width);
  // Something inside changed its size (a formula was drawn): lay out again.
  void invalidateLayout() { _laidOutWidth = -1; }
  // Shows the next state of a pending answer in place; false when the bubble must be made
  // again (other parts to show).
  bool updatePending(const ChatMessage& message, const AiChatBubbleActions& actions, double scale);
  const ChatMessage& message() const { return _message; }
  AiChatBubbleText* text() const { return _text; }
  // The painted bubble, in the row's coordinates.
  QRect bubbleRect() const { return _bubbleRect; }
  AiChatCopyButton* copyButton() const { return _copy; }
  QToolButton* editButton() const { return _edit; }
  QToolButton* regenerateButton() const { return _regenerate; }
  AiChatTypingIndicator* typingIndicator() const { return _typing; }
  QLabel* statusLabel() const { return _status; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  ChatMessage _message;
  QRect _bubbleRect;
  int _laidOutWidth = -1;
  int _rowHeight = 0;
  int layOut(int width);

  QWidget* _tools = nullptr;
  QList<QToolButton*> _images;
  AiChatBubbleText* _text = nullptr;
  QLabel* _status = nullptr;
  AiChatTypingIndicator* _typing = nullptr;
  QToolButton* _edit = nullptr;
  QToolButton* _regenerate = nullptr;
  AiChatCopyButton* _copy = nullptr;
};

class AiChatMessageList : public QAbstractScrollArea {
  Q_OBJECT
public:
  static constexpr int kFollowDistance = 120;
  static constexpr int kJumpDistance = 200;
  static constexpr int kScrollAnimationMs = 250;

  AiChatMessageList(AiChatPanelState& state, AppClock* clock, QWidget* parent = nullptr);

  void setLinkHandler(std::function<void(const QString&)> handler) { _openLink = handler; }
  // Where answers' formulas are drawn; the process-wide mimetex cache unless set.
  void setFormulaCache(ChatFormulaCache* formulas);
  void setContentScale(double scale);
  double contentScale() const { return _scale; }
  void setControlPressed(bool pressed) { _controlPressed = pressed; }

  // The conversation changed (rows whose message changed are measured again).
  void refresh();
  // A text in view read on by itself (a long answer is read over several turns): measured
  // again, and followed while the user is at the end.
  void textGrew();
  // After the next turn: to the end when `force`d or while the user has not scrolled away
  // from the end (a scroll that leaves it by more than kFollowDistance).
  void _scrollToBottom(bool force = false);
  bool following() const { return _following; }
  int distanceToEnd() const;
  bool jumpButtonShown() const { return _jumpShown; }
  QToolButton* jumpButton() const { return _jump; }
  QToolButton* zoomBadge() const { return _zoom; }
  int rowCount() const { return int(_rows.size()); }
  // The bubble of message `index` while its row is in view.
  AiChatBubble* bubbleAt(int index) const;
  int bubbleCount() const { return int(_bubbles.size()); }
  // The cards of the run in progress, after the last message; null when nothing is asked.
  ApprovalCard* approvalCard() const { return _approval; }
  AskUserCard* askUserCard() const { return _question; }

signals:
  // Control+wheel, pinch or the zoom badge asks for a new scale.
  void contentScaleRequested(double scale);

protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  bool viewportEvent(QEvent* event) override;

private:
  struct Row {
    size_t key = 0;
    int height = -1;    // -1: not measured at this width
    int estimate = -1;  // -1: not estimated at this width and scale
    // The content last hashed, held so that its text cannot go away and another take its
    // place: the same text data means the same hash.
    QString content;
    size_t contentHash = 0;
    // The answer's text read while its bubble was shown, kept while the bubble is not.
    QPointer<AiChatBubbleText> kept;
  };

  size_t keyOf(int index);
  int estimate(int index);
  void relayout();
  void placeRows();
  void _onScrollChanged();
  void rebuildCards();
  AiChatBubbleActions actionsFor(int index) const;
  // `index`: the bubble's row, whose text it leaves behind to be shown again; -1: none.
  void dropBubble(int index, AiChatBubble* bubble);
  void dropKeptTexts(int from);

  AiChatPanelState& _state;
  AppClock* _clock;
  std::function<void(const QString&)> _openLink;
  std::shared_ptr<const ToolTraceAuthorization> _authorization;
  ChatFormulaCache* _formulas = nullptr;
  QMetaObject::Connection _formulaConnection;
  QVector<Row> _rows;
  QVector<int> _offsets;
  int _total = 0;
  int _width = -1;
  double _scale = 1.0;
  std::map<int, AiChatBubble*> _bubbles;
  ApprovalCard* _approval = nullptr;
  AskUserCard* _question = nullptr;
  quint64 _approvalSerial = 0;
  quint64 _questionSerial = 0;
  QToolButton* _jump = nullptr;
  QToolButton* _zoom = nullptr;
  QWidget* _keptTexts = nullptr;  // holds the texts of rows not in view
  QVariantAnimation* _scroller = nullptr;
  int _scrollFrom = 0;
  bool _scrollerMoving = false;  // the follow animation itself is setting the scroll bar
  bool _jumpShown = false;
  bool _following = true;  // the user has not scrolled away from the end
  bool _controlPressed = false;
  bool _placing = false;
  std::map<int, QPointF> _pointers;
  std::vector<int> _pointerOrder;
  std::optional<double> _pinchStartDistance;
  double _pinchStartScale = 1.0;
};

}  // namespace terrakit
