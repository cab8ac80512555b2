/*
 * Builds the chat panel out of its header, map bar, message list, input bar and history overlay,
 * and keeps them in step with the AiChatPanelState it owns. User actions go into the state; its
 * changed signal then brings rebuild(), which reads the state again and sets texts, visibility and
 * enabled flags from it. Typed text goes the same way, with a flag that stops text written by the
 * panel from being sent back. Key presses, header drags and grip drags come in through one event
 * filter. What belongs to the host, such as docking, moving, resizing and closing, goes out
 * through the callbacks in _args.
 */
#include "features/ai_chat/ai_chat_panel.h"

#include "core/app_prefs.h"
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_toast.h"
#include "features/ai_chat/ai_chat_density.h"
#include "features/ai_chat/ai_chat_empty_state.h"
#include "features/ai_chat/ai_chat_header.h"
#include "features/ai_chat/ai_chat_history_overlay.h"
#include "features/ai_chat/ai_chat_map_context_bar.h"
#include "features/ai_chat/ai_chat_message_list.h"
#include "features/ai_chat/external_url.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStyle>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

// Bounds for the visible lines of the input: a document of 1 line is given room for 3, one of 12
// lines gets 8 and scrolls.
constexpr int kMinInputLines = 3;
constexpr int kMaxInputLines = 8;

// Scales the image until it covers the square, then cuts the square from the top left corner, not
// the middle. A 200x100 image with side 50 becomes 100x50 and loses its right half. Bytes that do
// not decode give a null pixmap, for which rebuildStrip() shows a symbol.
QPixmap coverPixmap(const QByteArray& bytes, int side) {
  QImage image;
  if (!image.loadFromData(bytes)) return {};
  return QPixmap::fromImage(
      image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
          .copy(0, 0, side, side));
}

}  // namespace

// ---- sizes ----

int aiInputActionIconSizeForDensity(AppUiDensity density) {
  // Metrics are cut to whole pixels before the extra is added: an icon size of 18 gives 21 at
  // comfortable density and 20 at the others.
  const int icon = int(AppUiMetrics::preset(density).iconSize);
  return icon + (density == AppUiDensity::comfortable ? 3 : 2);
}

// Room kept for an action button: a control height of 32 gives 44 at comfortable density and 40
// otherwise. applyDensity() uses it as the least size of the image and send buttons.
int aiInputActionReserveSizeForDensity(AppUiDensity density) {
  const int control = int(AppUiMetrics::preset(density).controlHeight);
  return control + (density == AppUiDensity::comfortable ? 12 : 8);
}

// Four pixels more than aiInputActionReserveSizeForDensity() gives at the same density: 16 against
// 12, or 12 against 8.
int aiInputTrailingPaddingForDensity(AppUiDensity density) {
  const int control = int(AppUiMetrics::preset(density).controlHeight);
  return control + (density == AppUiDensity::comfortable ? 16 : 12);
}

// Each value is 8 above the thumbnail side of the same density (64 against 56, 72 against 64, 80
// against 72), which leaves room for the row's top margin of 4. Change the two functions together.
int aiPendingImageStripHeightForDensity(AppUiDensity density) {
  return byDensity(density, 64, 72, 80);
}

int aiPendingThumbnailSideForDensity(AppUiDensity density) {
  return byDensity(density, 56, 64, 72);
}

// With vision the image button stands at the left edge and brings its own space, so the inset is
// small; without it the text itself needs the wider inset.
int aiInputLeadingInsetForDensity(AppUiDensity density, bool vision) {
  return vision ? byDensity(density, 4, 4, 8) : byDensity(density, 12, 14, 16);
}

int aiModelMenuWidthForDensity(AppUiDensity density) { return byDensity(density, 220, 240, 280); }

// ---- the panel ----

AiChatPanel::AiChatPanel(AiChatPanelArgs args, QWidget* parent, AiChatPanelDeps deps,
                         AiChatPanelSeams seams)
    : QWidget(parent), _args(std::move(args)), _seams(std::move(seams)) {
  setObjectName(QStringLiteral("aiChatPanel"));
  // Gaps in the dependencies are filled from the arguments here, because deps is moved into the
  // state below. The preferences and the clock are read out before that move for the same reason.
  if (!deps.auth) deps.auth = _args.auth;
  if (!deps.pendingPrompt) deps.pendingPrompt = _args.aiPrompt;
  if (!deps.requireExportPermission) deps.requireExportPermission = _args.requireExportPermission;
  _prefs = deps.prefs ? deps.prefs : &AppPrefs::instance();
  AppClock* clock = deps.clock;
  _state = std::make_unique<AiChatPanelState>(std::move(deps));

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  buildHeader();
  col->addWidget(_header);
  _contextBar = new AiChatMapContextBar(this);
  col->addWidget(_contextBar);
  auto* topDivider = new QWidget(this);
  topDivider->setFixedHeight(1);
  topDivider->setProperty("appRole", QStringLiteral("divider"));
  col->addWidget(topDivider);
  _list = new AiChatMessageList(*_state, clock, this);
  _list->setLinkHandler([this](const QString& target) { _handleMarkdownLinkTap(target); });
  connect(_list, &AiChatMessageList::contentScaleRequested, this,
          [this](double scale) { _setContentScale(scale); });
  // The list and the empty state have the same stretch, and rebuild() shows exactly one of them,
  // so whichever is shown fills the space between the dividers.
  col->addWidget(_list, 1);
  const AiFillInput fill = [this](const QString& text) { _fillInput(text); };
  _emptyState = new AiChatEmptyState(fill, clock, this);
  col->addWidget(_emptyState, 1);
  auto* bottomDivider = new QWidget(this);
  bottomDivider->setFixedHeight(1);
  bottomDivider->setProperty("appRole", QStringLiteral("divider"));
  col->addWidget(bottomDivider);
  _buildInputBar();
  col->addWidget(_inputBar);
  _quickPrompts = new AiChatQuickPromptRow(fill, clock, _inputBar);
  // The prompts go directly above the text field. This has to follow _buildInputBar(), which
  // creates the bar's QVBoxLayout that the cast relies on and puts _field into it.
  auto* bar = static_cast<QVBoxLayout*>(_inputBar->layout());
  bar->insertWidget(bar->indexOf(_field), _quickPrompts);
  // The overlay is in no layout: resizeEvent() stretches it over the whole panel.
  _historyOverlay = new AiChatHistoryOverlay(*_state, clock, this);

  // Floating cards are resized from their bottom-right corner.
  _grip = new QWidget(this);
  _grip->setObjectName(QStringLiteral("aiChatResizeGrip"));
  _grip->setFixedSize(15, 15);
  _grip->setCursor(Qt::SizeFDiagCursor);
  // The grip is a plain widget without behaviour of its own; eventFilter() turns drags on it into
  // onResize calls.
  _grip->installEventFilter(this);

  // The list takes the new messages before rebuild() decides whether to show it.
  connect(_state.get(), &AiChatPanelState::changed, this, [this] {
    _list->refresh();
    rebuild();
  });
  // An update inside a bubble refreshes the list alone, leaving the header, the input bar and the
  // model menu as they are.
  connect(_state.get(), &AiChatPanelState::bubbleUpdated, this, [this] { _list->refresh(); });
  connect(_state.get(), &AiChatPanelState::scrollToBottomRequested, this,
          [this](bool force) { _list->_scrollToBottom(force); });
  connect(_state.get(), &AiChatPanelState::toastRequested, this,
          [this](const QString& text) { toast(text); });
  connect(_state.get(), &AiChatPanelState::inputFocusRequested, this,
          [this] { _input->setFocus(Qt::OtherFocusReason); });
  connect(&appUiPreferences(), &AppUiPreferences::resetRevisionChanged, this,
          [this] { _onUiPreferencesReset(); });
  onAppUiChanged(this, [this] { applyDensity(); });
  // Watching the whole application lets the panel notice Control while another widget has the
  // focus. The input and the header also carry this filter themselves; application filters run
  // first, and an event they answer with true goes no further, so Enter or a drag step is handled
  // once.
  qApp->installEventFilter(this);

  // The widgets exist and the signals are connected by now, so changes the state emits from here
  // on find everything rebuild() touches.
  _state->initState();
  _state->_onExternalPrompt();  // a prompt pushed before the panel existed
  applyDensity();
  // The parameter is taken by value, so passing _args copies it before it is moved back. The call
  // is made for its other work: showing and placing the grip.
  setArgs(_args);
  rebuild();
}

// The filter goes first, so that no application event reaches the panel while the state is being
// disposed of.
AiChatPanel::~AiChatPanel() {
  qApp->removeEventFilter(this);
  _state->dispose();
}

// Replaces the callbacks and the docked flag together. The grip appears when the host can resize
// the panel, and is raised because it overlaps the input bar. The repaint is needed since
// paintEvent() draws the grip's arrow.
void AiChatPanel::setArgs(AiChatPanelArgs args) {
  _args = std::move(args);
  rebuild();
  _grip->setVisible(_args.onResize != nullptr);
  _grip->raise();
  _grip->move(width() - _grip->width() - 3, height() - _grip->height() - 3);
  update();
}

void AiChatPanel::buildHeader() {
  AiChatHeader::Actions actions;
  actions.openHistory = [this] { _state->openHistory(); };
  actions.newConversation = [this] { _state->newConversation(); };
  actions.close = [this] { _closePanel(); };
  _header = new AiChatHeader(std::move(actions), this);
  // Lets eventFilter() drag the floating panel by its header.
  _header->installEventFilter(this);
}

QWidget* AiChatPanel::header() const { return _header; }

QAction* AiChatPanel::dockToggle() const { return _header->moreMenu()->dockAction(); }

QToolButton* AiChatPanel::closeButton() const { return _header->closeButton(); }

// Sessions are closed before the host is told, and nothing in the panel is used after onClose.
void AiChatPanel::_closePanel() {
  _state->closeSessions();
  if (_args.onClose) _args.onClose();
}

// Replaces whatever was typed; used by the suggestions of the empty state and by the quick
// prompts.
void AiChatPanel::_fillInput(const QString& text) {
  _input->setPlainText(text);  // the state takes it through textChanged
  QTextCursor cursor = _input->textCursor();
  // setPlainText leaves the caret at the start, so it is moved behind the text for the user to
  // type on.
  cursor.movePosition(QTextCursor::End);
  _input->setTextCursor(cursor);
  _input->setFocus(Qt::OtherFocusReason);
  if (_state->isMounted()) rebuild();
}

void AiChatPanel::_buildInputBar() {
  _inputBar = new QWidget(this);
  _inputBar->setObjectName(QStringLiteral("aiChatInputBar"));
  auto* col = new QVBoxLayout(_inputBar);
  col->setSpacing(8);

  _continueChip = new QToolButton(_inputBar);
  _continueChip->setObjectName(QStringLiteral("aiChatContinue"));
  _continueChip->setText(QStringLiteral("▶ 继续执行"));
  _continueChip->setProperty("appButton", QStringLiteral("tonal"));
  connect(_continueChip, &QToolButton::clicked, this, [this] { _sendText(); });
  col->addWidget(_continueChip, 0, Qt::AlignLeft);

  _strip = new QScrollArea(_inputBar);
  _strip->setObjectName(QStringLiteral("aiChatImageStrip"));
  _strip->setFrameShape(QFrame::NoFrame);
  _strip->setWidgetResizable(true);
  _strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  col->addWidget(_strip);

  _field = new QWidget(_inputBar);
  _field->setObjectName(QStringLiteral("aiChatField"));
  _field->setProperty("appRole", QStringLiteral("field"));
  auto* row = new QHBoxLayout(_field);
  row->setSpacing(0);
  _imageButton = new QToolButton(_field);
  _imageButton->setObjectName(QStringLiteral("aiChatAddImage"));
  _imageButton->setText(QStringLiteral("🖼"));
  _imageButton->setToolTip(QStringLiteral("添加图片"));
  _imageButton->setProperty("appButton", QStringLiteral("icon"));
  connect(_imageButton, &QToolButton::clicked, this, [this] { _pickImages(); });
  row->addWidget(_imageButton, 0, Qt::AlignTop);
  _input = new QPlainTextEdit(_field);
  _input->setObjectName(QStringLiteral("aiChatInput"));
  _input->setFrameShape(QFrame::NoFrame);
  _input->setTabChangesFocus(true);
  _input->installEventFilter(this);
  connect(_input, &QPlainTextEdit::textChanged, this, [this] {
    // Set while syncInputFromState() writes the field. Without this check that write would go back
    // into the state and call rebuild() from inside rebuild().
    if (_syncingInput) return;
    _state->setInputText(_input->toPlainText());
    updateInputHeight();
    rebuild();
  });
  row->addWidget(_input, 1);
  _sendButton = new QToolButton(_field);
  _sendButton->setObjectName(QStringLiteral("aiChatSend"));
  connect(_sendButton, &QToolButton::clicked, this, [this] {
    // One button sends and stops. The state is asked at the moment of the click, not when the
    // button was last drawn.
    if (_state->isRunning()) {
      _state->stop();
    } else {
      _state->send();
    }
  });
  row->addWidget(_sendButton, 0, Qt::AlignBottom);
  col->addWidget(_field);

  _modelButton = new QToolButton(_inputBar);
  _modelButton->setObjectName(QStringLiteral("aiChatModelSelector"));
  _modelButton->setPopupMode(QToolButton::InstantPopup);
  _modelButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
  _modelMenu = new QMenu(_modelButton);
  _modelMenu->setObjectName(QStringLiteral("aiChatModelMenu"));
  _modelButton->setMenu(_modelMenu);
  col->addWidget(_modelButton, 0, Qt::AlignLeft);
}

// A QPlainTextEdit document reports its height in lines, wrapped ones included, not in pixels;
// rounding turns that into a count before it is clamped.
int AiChatPanel::inputLines() const {
  const int lines = int(std::lround(_input->document()->size().height()));
  return std::clamp(lines, kMinInputLines, kMaxInputLines);
}

void AiChatPanel::updateInputHeight() {
  const int lineHeight = _input->fontMetrics().lineSpacing();
  const int inset = int(AppUiMetrics::preset(_density).panelPadding);
  // With a line spacing of 16, 3 lines, a document margin of 6 and an inset of 12 this is 48 + 12
  // + 12 = 72 pixels. The margin is the one rebuild() sets, half of the panel padding.
  _input->setFixedHeight(lineHeight * inputLines() + 2 * int(_input->document()->documentMargin()) +
                         inset);
}

// Stores the density before anything else, because the closing rebuild() derives the field's
// insets from _density.
void AiChatPanel::applyDensity() {
  const AppUiMetrics metrics = uiMetrics(this);
  _density = metrics.density;
  const int inset = int(AppUiMetrics::preset(_density).panelPadding);
  _inputBar->layout()->setContentsMargins(inset, inset, inset, inset);
  const int reserve = aiInputActionReserveSizeForDensity(_density);
  const int icon = aiInputActionIconSizeForDensity(_density);
  _imageButton->setMinimumSize(reserve, reserve);
  _imageButton->setIconSize({icon, icon});
  const int sendSide = int(metrics.controlHeight);
  _sendButton->setMinimumSize(std::max(sendSide, reserve), std::max(sendSide, reserve));
  _strip->setFixedHeight(aiPendingImageStripHeightForDensity(_density));
  _modelMenu->setFixedWidth(aiModelMenuWidthForDensity(_density));
  _header->applyDensity(_density);
  _contextBar->applyDensity(_density);
  _historyOverlay->applyDensity(_density);
  rebuild();
}

void AiChatPanel::syncInputFromState() {
  // After normal typing both sides already agree. Returning here keeps the user's caret, selection
  // and undo history, which setPlainText would reset.
  if (_input->toPlainText() == _state->inputText()) return;
  _syncingInput = true;
  _input->setPlainText(_state->inputText());
  QTextCursor cursor = _input->textCursor();
  // The state's caret may lie outside the text: position 10 in a text of 4 characters becomes 4.
  cursor.setPosition(std::clamp(_state->inputCursor(), 0, int(_state->inputText().size())));
  _input->setTextCursor(cursor);
  _syncingInput = false;
  // The textChanged handler was held off by the flag, so the height is brought up to date here.
  updateInputHeight();
}

// Writes the whole visible state into the widgets again. It runs after each keystroke as well as
// on state changes, so it has to give the same result when repeated, and costly parts need their
// own check.
void AiChatPanel::rebuild() {
  if (!_state) return;
  // The stored scale is taken once. A scale chosen by the user before it arrives also sets
  // _scaleTaken, so the stored one cannot undo that choice.
  if (!_scaleTaken && _state->contentScale()) {
    // The stored scale, once the preferences have loaded.
    _scaleTaken = true;
    _contentScale = *_state->contentScale();
  }
  syncInputFromState();
  _list->setContentScale(_contentScale);
  _list->setControlPressed(_controlPressed);
  const bool running = _state->isRunning();
  const bool vision = _visionEnabled();
  const bool empty = _state->messages().isEmpty();
  _header->refresh(_args.docked, !empty);
  // Without onToggleDock the menu gets no dock label; otherwise the label names the state that a
  // click leads to. The handler looks at _args when clicked, so it uses the callbacks set last.
  _header->moreMenu()->setup(
      _contentScale, [this](double scale) { _setContentScale(scale); },
      _args.onToggleDock ? std::optional<QString>(_args.docked ? QStringLiteral("浮动窗口")
                                                               : QStringLiteral("停靠到右侧"))
                         : std::nullopt,
      !_args.docked,
      [this] {
        if (_args.onToggleDock) _args.onToggleDock();
      });
  _contextBar->setSnapshot(_state->mapSnapshot());
  _list->setVisible(!empty);
  _emptyState->setVisible(empty);
  // Quick prompts are offered in an idle conversation while the input is blank. With no messages
  // the empty state stands in their place.
  _quickPrompts->setVisible(!running && !empty && _state->inputText().trimmed().isEmpty());
  _historyOverlay->refresh();
  const int leading = aiInputLeadingInsetForDensity(_density, vision);
  const int inset = int(AppUiMetrics::preset(_density).panelPadding);
  _field->layout()->setContentsMargins(leading, 0, 4, 0);
  _input->document()->setDocumentMargin(inset / 2.0);
  _input->setPlaceholderText(vision ? QStringLiteral("输入指令或粘贴图片，Enter 发送")
                                    : QStringLiteral("输入指令，Enter 发送，Shift+Enter 换行"));
  _imageButton->setVisible(vision);
  _imageButton->setEnabled(!running);
  _continueChip->setVisible(_state->continueOffered() && !running);

  if (running) {
    _sendButton->setToolTip(QStringLiteral("停止"));
    _sendButton->setText(QStringLiteral("■"));
    _sendButton->setProperty("appButton", QStringLiteral("danger"));
    _sendButton->setEnabled(true);
  } else {
    _sendButton->setToolTip(QStringLiteral("发送"));
    _sendButton->setText(QStringLiteral("➤"));
    _sendButton->setProperty("appButton", QStringLiteral("filled"));
    // Spaces alone do not enable sending, but a pending image without text does.
    _sendButton->setEnabled(!_state->inputText().trimmed().isEmpty() ||
                            !_state->pendingImages().isEmpty());
  }

  // Decoding and scaling images on each keystroke would be wasteful, so the strip is made again
  // when the list of images differs from the one shown.
  if (_shownImages != _state->pendingImages()) rebuildStrip();
  _strip->setVisible(!_state->pendingImages().isEmpty());

  // A notice (no AI service, or a model list that failed) is shown on the chip too.
  const bool selector =
      _state->models().size() >= 2 || !_state->modelNotice().isEmpty() || _waitingForModels();
  // A single model without a notice leaves nothing to choose or report, so the chip is hidden; two
  // models, a notice or a pending load show it.
  _modelButton->setVisible(selector);
  _modelButton->setEnabled(!running);
  if (selector) rebuildModelMenu();
  update();
}

void AiChatPanel::rebuildStrip() {
  _shownImages = _state->pendingImages();
  // The row has no parent until setWidget() below hands it to the scroll area.
  auto* row = new QWidget;
  auto* lay = new QHBoxLayout(row);
  lay->setContentsMargins(0, 4, 4, 0);
  lay->setSpacing(10);
  const int side = aiPendingThumbnailSideForDensity(_density);
  // An icon size of 18 gives 15 and a button of 19 pixels; 14 would give 11 and is raised to 12,
  // 22 would give 19 and is held at 16.
  const int removeIcon = std::clamp(int(uiMetrics(this).iconSize) - 3, 12, 16);
  for (int i = 0; i < _shownImages.size(); ++i) {
    auto* thumb = new QToolButton(row);
    thumb->setObjectName(QStringLiteral("aiChatThumbnail"));
    thumb->setFixedSize(side, side);
    const QPixmap pixmap = coverPixmap(_shownImages.at(i), side);
    if (pixmap.isNull()) {
      thumb->setText(QStringLiteral("🖼"));
    } else {
      thumb->setIcon(QIcon(pixmap));
      thumb->setIconSize({side, side});
    }
    // The handlers keep the position in the list, not the image. Positions stay right because a
    // changed list makes new thumbnails.
    connect(thumb, &QToolButton::clicked, this,
            [this, i] { showImagePreview(this, _state->pendingImages(), i); });
    auto* remove = new QToolButton(thumb);
    remove->setObjectName(QStringLiteral("aiChatRemoveImage"));
    remove->setText(QStringLiteral("×"));
    remove->setFixedSize(removeIcon + 4, removeIcon + 4);
    // The button is a child of the thumbnail, placed in its top right corner: with side 64 and
    // width 19 it starts at x = 45.
    remove->move(side - remove->width(), 0);
    connect(remove, &QToolButton::clicked, this, [this, i] { _removeImage(i); });
    lay->addWidget(thumb);
  }
  lay->addStretch(1);
  _strip->setWidget(row);
}

// Fills the menu for one of three cases: still waiting for models, a notice with a way to the
// settings, or the plain list. A notice other than kNoAiServiceModel is followed by whatever
// models there are.
void AiChatPanel::rebuildModelMenu() {
  const LlmModel& selected = _state->selectedModel();
  auto badges = [](const LlmModel& m) {
    QString text;
    if (m.supportsVision) text += QStringLiteral("  [图片]");
    if (m.webSearch) text += QStringLiteral("  [联网]");
    return text;
  };
  _modelMenu->clear();
  if (_waitingForModels()) {
    // Nothing to choose yet: the chip says so, and the menu holds only that.
    _modelButton->setText(QStringLiteral("✦ ") + kModelsWaiting + QStringLiteral(" ▾"));
    _modelButton->setToolTip(kModelsWaitingTip);
    _modelMenu->addAction(kModelsWaitingTip)->setEnabled(false);
    return;
  }
  const QString& notice = _state->modelNotice();
  // The condition is the whole "or". With no service or no selected model the chip shows the
  // notice up to its first full-width colon, so "A：B" gives "A", and a notice without a colon is
  // shown whole. With a model selected it keeps the model's name, and the notice is left to the
  // tooltip and the menu.
  const QString shown = notice == kNoAiServiceModel || selected.id.isEmpty()
                            ? (notice.isEmpty() ? selected.label : notice.section(u'：', 0, 0))
                            : selected.label + badges(selected);
  _modelButton->setText(QStringLiteral("✦ ") + shown + QStringLiteral(" ▾"));
  _modelButton->setToolTip(notice);
  if (!notice.isEmpty()) {
    // What went wrong, and the way to the settings that mend it. The reason is wrapped in the
    // menu's width: a menu line would cut it at the screen's edge.
    auto* why = new QWidgetAction(_modelMenu);
    auto* reason = new QLabel(notice);
    reason->setObjectName(QStringLiteral("aiChatModelNotice"));
    reason->setWordWrap(true);
    reason->setContentsMargins(12, 6, 12, 6);
    why->setDefaultWidget(reason);
    why->setText(notice);
    why->setEnabled(false);
    // Added, the label stands in the menu: it takes the menu's style and font, and is measured
    // with them for the width inside the menu's frame (the menu's width is fixed).
    _modelMenu->addAction(why);
    QStyle* style = _modelMenu->style();
    // The frame and margin count on both sides: a menu of 240 with a frame of 1 and a margin of 4
    // leaves 230.
    const int inside = _modelMenu->width() -
                       2 * (style->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, _modelMenu) +
                            style->pixelMetric(QStyle::PM_MenuHMargin, nullptr, _modelMenu));
    // Applies the menu's style and font now; measured earlier, the height could belong to another
    // font.
    reason->ensurePolished();
    reason->setFixedSize(inside, reason->heightForWidth(inside));
    QAction* settings = _modelMenu->addAction(QStringLiteral("前往设置"));
    settings->setObjectName(QStringLiteral("aiChatModelSettings"));
    connect(settings, &QAction::triggered, this,
            [this] { _handleMarkdownLinkTap(kServiceSettingsLink); });
    // Without any AI service there is no model to choose.
    if (notice == kNoAiServiceModel) return;
    if (!_state->models().isEmpty()) _modelMenu->addSeparator();
  }
  for (const LlmModel& m : _state->models()) {
    QAction* action = _modelMenu->addAction(m.label + badges(m));
    action->setCheckable(true);
    action->setChecked(m.id == selected.id);
    QFont font = action->font();
    font.setWeight(m.id == selected.id ? QFont::DemiBold : QFont::Normal);
    action->setFont(font);
    action->setData(m.id);
    // The model is copied into the handler, as a reference into the state's list could outlive
    // that list.
    connect(action, &QAction::triggered, this, [this, m] { _onModelChanged(m); });
  }
}

// A model that is already selected keeps its name on the chip during a load, and a notice takes
// precedence over the waiting text.
bool AiChatPanel::_waitingForModels() const {
  return _state->modelsLoading() && _state->selectedModel().id.isEmpty() &&
         _state->modelNotice().isEmpty();
}

bool AiChatPanel::_visionEnabled() const { return _state->selectedModel().supportsVision; }

// Sends this fixed word, which asks the assistant to continue, rather than what is in the input
// field.
void AiChatPanel::_sendText() { _state->sendText(QStringLiteral("继续")); }

void AiChatPanel::_onModelChanged(const LlmModel& model) { _state->onModelChanged(model); }

// New images go behind those already pending. An empty list, such as from a cancelled file dialog,
// changes nothing.
void AiChatPanel::appendPendingImages(const QList<QByteArray>& images) {
  if (images.isEmpty() || !_state->isMounted()) return;
  _state->setPendingImages(_state->pendingImages() + images);
}

// An image on the clipboard wins over text when the model can see images. It is stored as PNG
// because pending images are held as encoded bytes. Without vision, without an image or when
// encoding fails, the text is pasted instead.
void AiChatPanel::_handlePaste() {
  if (_visionEnabled()) {
    const QImage image = QApplication::clipboard()->image();
    if (!image.isNull()) {
      QByteArray png;
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      if (image.save(&buffer, "PNG") && !png.isEmpty()) {
        appendPendingImages({png});
        return;
      }
    }
  }
  _pasteText();
}

void AiChatPanel::_pasteText() {
  const QString text = QApplication::clipboard()->text();
  if (text.isEmpty()) return;
  // The text replaces the selection, else goes in at the caret; a field that has no caret
  // (not focused, nothing selected) takes it at the end.
  QTextCursor cursor = _input->textCursor();
  if (!cursor.hasSelection() && !_input->hasFocus()) cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  // textCursor() returned a copy; handing it back puts the visible caret behind the inserted text.
  _input->setTextCursor(cursor);
}

void AiChatPanel::_pickImages() {
  QStringList paths;
  if (_seams.pickImageFiles) {
    paths = _seams.pickImageFiles(this);
  } else {
    paths = QFileDialog::getOpenFileNames(this, QStringLiteral("添加图片"), QString(),
                                          QStringLiteral("图片 (*.bmp *.gif *.jpeg *.jpg *.png)"));
  }
  QList<QByteArray> images;
  for (const QString& path : paths) {
    QFile file(path);
    // Files that cannot be opened or are empty are passed over without a message, and the others
    // are still added.
    if (!file.open(QIODevice::ReadOnly)) continue;
    QByteArray bytes = file.readAll();
    if (!bytes.isEmpty()) images.append(std::move(bytes));
  }
  appendPendingImages(images);
}

void AiChatPanel::_removeImage(int index) {
  QList<QByteArray> images = _state->pendingImages();
  // The index was fixed when the thumbnail was made, so it is checked against the present list.
  if (index < 0 || index >= images.size()) return;
  images.removeAt(index);
  _state->setPendingImages(std::move(images));
}

void AiChatPanel::_setContentScale(double value) {
  const double next =
      std::clamp(value, AiChatPanelState::kMinContentScale, AiChatPanelState::kMaxContentScale);
  // At a limit a further zoom step clamps to the present scale and ends here, without writing the
  // preference or rebuilding.
  if (std::abs(next - _contentScale) < 0.0001) return;
  _contentScale = next;
  _scaleTaken = true;
  _prefs->set(QStringLiteral("contentScale"), _contentScale);
  rebuild();
}

void AiChatPanel::_onUiPreferencesReset() {
  if (std::abs(_contentScale - 1.0) < 0.0001) return;
  _contentScale = 1.0;  // the settings dialog has stored it already
  rebuild();
}

// The settings link is handled inside the application and ignored if the host gave no callback.
// Other targets go to openExternalUrl(), and a failure there is shown as a warning.
void AiChatPanel::_handleMarkdownLinkTap(const QString& target) {
  if (target == kServiceSettingsLink) {
    if (_args.onOpenServiceSettings) _args.onOpenServiceSettings();
    return;
  }
  if (openExternalUrl(target, _seams.startDetached)) return;
  toast(QStringLiteral("无法打开链接：") + target, true);
}

void AiChatPanel::toast(const QString& text, bool warning) {
  if (_seams.toast) {
    _seams.toast(text, warning);
    return;
  }
  if (warning) {
    AppToast::warning(this, text);
  } else {
    AppToast::info(this, text);
  }
}

// Tracks whether Control is held. Platforms differ on whether the modifiers of Control's own press
// and release include it, so the key itself decides: its press counts as down, its release as up.
// Other key events correct a missed change through their modifiers. The result is false, so the
// key goes on to its widget.
bool AiChatPanel::_onKeyEvent(QKeyEvent* event) {
  const bool control = event->modifiers().testFlag(Qt::ControlModifier) ||
                       (event->type() == QEvent::KeyPress && event->key() == Qt::Key_Control);
  const bool released = event->type() == QEvent::KeyRelease && event->key() == Qt::Key_Control;
  const bool down = control && !released;
  if (down != _controlPressed && isVisible()) {
    _controlPressed = down;
    rebuild();
  }
  return false;
}

bool AiChatPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (!key->isAutoRepeat()) _onKeyEvent(key);
  }
  if (watched == _input && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Enter on the number pad carries the keypad modifier; without removing it, that key would
    // match neither case below.
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    if (enter && mods == Qt::NoModifier) {
      if (!_state->isRunning()) _state->send();
      // Enter is consumed during a run too, so it does not add a line to the text.
      return true;
    }
    if (enter && mods == Qt::ShiftModifier) {
      // A newline starts a new paragraph, where the widget's own Shift+Enter would insert a line
      // separator character.
      _input->textCursor().insertText(QStringLiteral("\n"));
      return true;
    }
    if (key->matches(QKeySequence::Paste) ||
        (key->key() == Qt::Key_V && mods == Qt::ControlModifier)) {
      _handlePaste();
      return true;
    }
    return false;
  }
  // The header drags the panel while it floats and the host can move it; docked, its events pass
  // through.
  const bool header = watched == _header && !_args.docked && _args.onMove;
  const bool grip = watched == _grip && _args.onResize;
  if (!header && !grip) return QWidget::eventFilter(watched, event);
  // The cast is used in the mouse cases below, where the event's type is known.
  auto* me = static_cast<QMouseEvent*>(event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (me->button() != Qt::LeftButton) break;
      _dragLast = me->globalPosition();
      (header ? _dragging : _resizing) = true;
      return true;
    case QEvent::MouseMove: {
      if (!(header ? _dragging : _resizing)) break;
      // Global positions are needed because the panel moves under the pointer. From (100, 100) to
      // (108, 97) the host gets (8, -3), and the next step is measured from the new point.
      const QPointF delta = me->globalPosition() - _dragLast;
      _dragLast = me->globalPosition();
      if (header) {
        _args.onMove(delta);
      } else {
        _args.onResize(delta);
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      _dragging = _resizing = false;
      return true;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void AiChatPanel::paintEvent(QPaintEvent*) {
  const auto& theme = AppWorkbenchTheme::of(this);
  QPainter p(this);
  p.fillRect(rect(), theme.surface);
  if (_grip->isVisible()) {
    // A diagonal arrow marks the resize corner.
    p.setRenderHint(QPainter::Antialiasing);
    QColor grey = theme.textMuted;
    grey.setAlphaF(0.62);
    p.setPen(QPen(grey, 1.4));
    // Both strokes run towards the corner, 3 pixels inside it. In a 300x400 panel that point is
    // (297, 397), so the long stroke goes from (285, 397) to (297, 385) and the short one from
    // (291, 397) to (297, 391).
    const QPointF c = QPointF(width() - 3, height() - 3);
    p.drawLine(c + QPointF(-12, 0), c + QPointF(0, -12));
    p.drawLine(c + QPointF(-6, 0), c + QPointF(0, -6));
  }
}

void AiChatPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The grip and the overlay are outside the layout and have to be placed by hand: a width of 300
  // puts the 15 pixel grip at x = 282.
  _grip->move(width() - _grip->width() - 3, height() - _grip->height() - 3);
  _historyOverlay->setGeometry(rect());
}

}  // namespace terrakit
