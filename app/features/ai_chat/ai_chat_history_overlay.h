#pragma once
// The conversation history over the whole chat panel: a dimmed backdrop and a sheet along the
// left edge with a title search and the stored conversations, which open, rename and delete from
// here. The state keeps the list and does the store work; this shows it and asks the user.
#include "core/theme/app_ui_metrics.h"
#include "features/ai_chat/models/conversation.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace terrakit {

class AiChatPanelState;
class AppClock;
class AppIcon;

// "今天 09:05" on the day of `now`, else "2024-03-07 09:05".
QString formatConversationTime(const QDateTime& at, const QDateTime& now);
int aiHistorySheetWidthForDensity(AppUiDensity density);
int aiHistoryMenuEntryHeightForDensity(AppUiDensity density);

// The longest title the rename dialog takes.
inline constexpr int kConversationTitleMaxLength = 40;
// "重命名对话": the trimmed new title, nothing when cancelled.
QFuture<std::optional<QString>> showRenameConversationDialog(QWidget* context,
                                                             const QString& title);
// "删除对话": true only when the user chose "删除".
QFuture<bool> showDeleteConversationDialog(QWidget* context, const QString& title);

// One conversation of the list.
class AiChatHistoryRow : public QWidget {
  Q_OBJECT
public:
  AiChatHistoryRow(Conversation conversation, bool current, const QString& time,
                   AppUiDensity density, QWidget* parent = nullptr);

  const Conversation& conversation() const { return _conversation; }
  // The marked row: the conversation shown, or the one being opened.
  bool isCurrent() const { return _current; }
  void setCurrent(bool current);
  QLabel* titleLabel() const { return _title; }
  QLabel* timeLabel() const { return _time; }
  QToolButton* menuButton() const { return _menuButton; }
  QMenu* menu() const { return _menu; }

signals:
  void openRequested();
  void renameRequested();
  void deleteRequested();

protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  Conversation _conversation;
  bool _current;
  AppIcon* _icon;
  QLabel* _title;
  QLabel* _time;
  QToolButton* _menuButton;
  QMenu* _menu;
};

class AiChatHistoryOverlay : public QWidget {
  Q_OBJECT
public:
  AiChatHistoryOverlay(AiChatPanelState& state, AppClock* clock, QWidget* parent = nullptr);

  // Follows the state: shown while its history is open, the rows of its filtered list.
  void refresh();
  void applyDensity(AppUiDensity density);

  QString _formatTime(const QDateTime& at) const;
  void _renameConversation(const Conversation& conversation);
  void _deleteConversation(const Conversation& conversation);

  QWidget* sheet() const { return _sheet; }
  QLineEdit* searchField() const { return _search; }
  QToolButton* closeButton() const { return _close; }
  QLabel* emptyLabel() const { return _empty; }
  QList<AiChatHistoryRow*> rows() const { return _rows; }
  // The line shown while a conversation is being opened, its text and its 取消.
  QWidget* busyLine() const { return _busy; }
  QLabel* busyText() const { return _busyText; }
  QPushButton* busyCancel() const { return _busyCancel; }

protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void rebuildRows();
  void showOpening();

  AiChatPanelState& _state;
  AppClock* _clock;
  AppUiDensity _density = AppUiDensity::standard;
  QWidget* _sheet = nullptr;
  QLineEdit* _search = nullptr;
  QToolButton* _close = nullptr;
  QLabel* _empty = nullptr;
  QWidget* _busy = nullptr;
  QLabel* _busyText = nullptr;
  QPushButton* _busyCancel = nullptr;
  QScrollArea* _scroll = nullptr;
  QList<AiChatHistoryRow*> _rows;
  QString _shownKey;
};

}  // namespace terrakit
