#pragma once
// What helps the user start: the empty state shown instead of the message list of an empty
// conversation (capability pills and two suggestions) and the quick-prompt chips above the input
// during a conversation. Suggestions and chips only fill the input; nothing is sent.
#include "core/app_clock.h"
#include "core/widgets/app_icon.h"

#include <QColor>
#include <QList>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace terrakit {

class AppIcon;

struct AiQuickPrompt {
  AppIconDescription icon;
  QString label;  // shown on the chip
  QString text;   // put into the input
};

struct AiCapabilityPill {
  QColor color;
  AppIconDescription icon;
  QString label;
};

// The three quick prompts and the four capability pills, in their order.
const QList<AiQuickPrompt>& aiQuickPrompts();
const QList<AiCapabilityPill>& aiCapabilityPills();
// The two suggestions of the empty state (text and colour, in order).
struct AiSuggestion {
  AppIconDescription icon;
  QColor color;
  QString text;
};
const QList<AiSuggestion>& aiEmptySuggestions();

// Fills the input with a prompt.
using AiFillInput = std::function<void(const QString& text)>;

// A control that follows the pointer: hovering blends its look in over 120 ms and shows the
// tooltip "填入输入框，可继续修改后发送" after 450 ms; a press fills the input with its text.
class AiPromptControl : public QWidget {
  Q_OBJECT
public:
  static constexpr qint64 kHoverMs = 120;
  static constexpr qint64 kTooltipMs = 450;
  static inline const QString kTooltip = QStringLiteral("填入输入框，可继续修改后发送");

  AiPromptControl(QString text, AiFillInput fill, AppClock* clock, QWidget* parent = nullptr);

  const QString& promptText() const { return _text; }
  bool hovered() const { return _hovered; }
  // 0 plain to 1 fully hovered.
  double hoverAmount() const { return _amount; }
  bool tooltipShown() const { return _tooltipShown; }
  void setHovered(bool hovered);
  void press();

protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  virtual void hoverChanged() {}

private:
  void step();

  QString _text;
  AiFillInput _fill;
  AppClock* _clock;
  bool _hovered = false;
  double _amount = 0;
  qint64 _stepFrom = 0;
  double _amountFrom = 0;
  bool _tooltipShown = false;
  AppTimer _animation;
  AppTimer _tooltip;
};

class AiEmptySuggestionButton : public AiPromptControl {
  Q_OBJECT
public:
  AiEmptySuggestionButton(const AiSuggestion& suggestion, AiFillInput fill, AppClock* clock,
                          QWidget* parent = nullptr);
  QLabel* textLabel() const { return _label; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hoverChanged() override;

private:
  QColor _color;
  QLabel* _label;
  AppIcon* _pen;
};

class AiQuickPromptChip : public AiPromptControl {
  Q_OBJECT
public:
  AiQuickPromptChip(const AiQuickPrompt& prompt, AiFillInput fill, AppClock* clock,
                    QWidget* parent = nullptr);
  const QString& label() const { return _labelText; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void hoverChanged() override;

private:
  QString _labelText;
  AppIcon* _icon;
  QLabel* _label;
};

// The empty conversation's content.
class AiChatEmptyState : public QScrollArea {
  Q_OBJECT
public:
  AiChatEmptyState(AiFillInput fill, AppClock* clock, QWidget* parent = nullptr);
  QList<AiEmptySuggestionButton*> suggestions() const { return _suggestions; }
  QList<QWidget*> pills() const { return _pills; }

private:
  QWidget* _buildCapabilityStrip(QWidget* parent);

  QList<AiEmptySuggestionButton*> _suggestions;
  QList<QWidget*> _pills;
};

// The quick-prompt chips in a row that scrolls sideways.
class AiChatQuickPromptRow : public QScrollArea {
  Q_OBJECT
public:
  AiChatQuickPromptRow(AiFillInput fill, AppClock* clock, QWidget* parent = nullptr);
  QList<AiQuickPromptChip*> chips() const { return _chips; }

protected:
  // The row is as high as its chips (and the scroll bar when they scroll), measured again
  // whenever they lay out anew: their style and font come after the first measure.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void fitHeight();
  QList<AiQuickPromptChip*> _chips;
};

}  // namespace terrakit
