#pragma once
// The assistant's chat panel: the header, the conversation and the input bar (text field with
// its keys, pending images, model selector, send and stop) over the headless AiChatPanelState.
// The home shell creates it in each of its three layouts and hands new inputs with setArgs.
#include "core/theme/app_ui_metrics.h"
#include "core/value_notifier.h"
#include "features/ai_chat/ai_chat_panel_state.h"
#include "features/ai_chat/image_preview_dialog.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;

namespace terrakit {

class AiChatEmptyState;
class AiChatHeader;
class AiChatHistoryOverlay;
class AiChatMapContextBar;
class AiChatMessageList;
class AiChatQuickPromptRow;
class AppPrefs;
class AuthController;

struct AiChatPanelArgs {
  std::function<void()> onClose;
  std::function<void(QPointF)> onMove;    // floating only
  std::function<void(QPointF)> onResize;  // floating only
  std::function<void()> onToggleDock;
  bool docked = true;  // docked and overlay: true; floating: false
  ValueNotifier<std::optional<QString>>* aiPrompt = nullptr;
  std::function<QFuture<bool>()> requireExportPermission;
  AuthController* auth = nullptr;
  // Opens the settings at the service addresses (the link of the missing-address answer).
  std::function<void()> onOpenServiceSettings;
};

// The panel's ways out to the platform; tests replace them.
struct AiChatPanelSeams {
  // The file-open dialog for images (several allowed); the chosen paths, empty when cancelled.
  std::function<QStringList(QWidget* parent)> pickImageFiles;
  // Starts `program` with `arguments` detached; false when it could not be started.
  std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
  // An information or warning toast; empty: AppToast over the panel.
  std::function<void(const QString& text, bool warning)> toast;
};

// The sizes of the input bar per density preset.
int aiInputActionIconSizeForDensity(AppUiDensity density);
int aiInputActionReserveSizeForDensity(AppUiDensity density);
int aiInputTrailingPaddingForDensity(AppUiDensity density);
int aiPendingImageStripHeightForDensity(AppUiDensity density);
int aiPendingThumbnailSideForDensity(AppUiDensity density);
int aiInputLeadingInsetForDensity(AppUiDensity density, bool vision);
int aiModelMenuWidthForDensity(AppUiDensity density);

class AiChatPanel : public QWidget {
  Q_OBJECT
public:
  static constexpr double kDefaultContentScale = 1.0;

  // `deps` are the state's; its account, pushed prompt and export check come from `args` when
  // not set.
  explicit AiChatPanel(AiChatPanelArgs args, QWidget* parent = nullptr, AiChatPanelDeps deps = {},
                       AiChatPanelSeams seams = {});
  ~AiChatPanel() override;

  // The shell hands new inputs when the layout changes (the prompt and account stay).
  void setArgs(AiChatPanelArgs args);
  const AiChatPanelArgs& args() const { return _args; }
  AiChatPanelState& state() { return *_state; }

  QWidget* header() const;
  AiChatHeader* chatHeader() const { return _header; }
  // The "更多" menu's dock entry.
  QAction* dockToggle() const;
  QToolButton* closeButton() const;
  AiChatHistoryOverlay* historyOverlay() const { return _historyOverlay; }
  AiChatMapContextBar* mapContextBar() const { return _contextBar; }
  AiChatEmptyState* emptyState() const { return _emptyState; }
  AiChatQuickPromptRow* quickPromptRow() const { return _quickPrompts; }
  QWidget* resizeGrip() const { return _grip; }
  QPlainTextEdit* input() const { return _input; }
  QToolButton* sendButton() const { return _sendButton; }
  QToolButton* imageButton() const { return _imageButton; }
  QToolButton* modelSelector() const { return _modelButton; }
  QMenu* modelMenu() const { return _modelMenu; }
  QToolButton* continueChip() const { return _continueChip; }
  QScrollArea* imageStrip() const { return _strip; }
  AiChatMessageList* messageList() const { return _list; }
  bool controlPressed() const { return _controlPressed; }

  // The number of text lines the field is high (3 to 8).
  int inputLines() const;
  bool _visionEnabled() const;
  // The service's model list is still on its way and there is no model to show.
  bool _waitingForModels() const;
  void _sendText();
  void _handlePaste();
  void _pasteText();
  void _pickImages();
  void _removeImage(int index);
  void _onModelChanged(const LlmModel& model);
  void _onUiPreferencesReset();
  // The sessions go and the host hides the panel.
  void _closePanel();
  // Puts `text` into the input with the caret at its end and the focus there; sends nothing.
  void _fillInput(const QString& text);

  double contentScale() const { return _contentScale; }
  // Clamped to 0.6..3.0; a change of 0.0001 or more is taken and stored as "contentScale".
  void _setContentScale(double value);
  // Opens `target` when it is a web link; else the warning toast.
  void _handleMarkdownLinkTap(const QString& target);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void buildHeader();
  void _buildInputBar();
  void rebuild();
  void rebuildStrip();
  void rebuildModelMenu();
  void applyDensity();
  void syncInputFromState();
  void updateInputHeight();
  void toast(const QString& text, bool warning = false);
  bool _onKeyEvent(QKeyEvent* event);
  void appendPendingImages(const QList<QByteArray>& images);

  AiChatPanelArgs _args;
  AiChatPanelSeams _seams;
  std::unique_ptr<AiChatPanelState> _state;
  AiChatHeader* _header = nullptr;
  AiChatMapContextBar* _contextBar = nullptr;
  AiChatEmptyState* _emptyState = nullptr;
  AiChatQuickPromptRow* _quickPrompts = nullptr;
  AiChatHistoryOverlay* _historyOverlay = nullptr;
  QWidget* _grip = nullptr;
  AiChatMessageList* _list = nullptr;
  QWidget* _inputBar = nullptr;
  QToolButton* _continueChip = nullptr;
  QScrollArea* _strip = nullptr;
  QWidget* _field = nullptr;
  QPlainTextEdit* _input = nullptr;
  QToolButton* _imageButton = nullptr;
  QToolButton* _sendButton = nullptr;
  QToolButton* _modelButton = nullptr;
  QMenu* _modelMenu = nullptr;
  QList<QByteArray> _shownImages;
  AppUiDensity _density = AppUiDensity::standard;
  bool _controlPressed = false;
  bool _syncingInput = false;
  double _contentScale = kDefaultContentScale;
  bool _scaleTaken = false;
  AppPrefs* _prefs = nullptr;
  QPointF _dragLast;
  bool _dragging = false;
  bool _resizing = false;
};

}  // namespace terrakit
