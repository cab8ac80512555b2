#pragma once
// The five feedback tones (colours and icon, light and dark) and the inline message banner
// that wears them.
#include "core/widgets/app_icon.h"

#include <QFrame>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;

namespace terrakit {

enum class AppFeedbackTone { info, success, warning, danger, processing };

struct AppFeedbackToneStyle {
  QColor background;
  QColor foreground;
  AppIconDescription icon;
};

// The tone's look in the theme around `context` (dark only in theme D).
AppFeedbackToneStyle appFeedbackToneStyle(const QWidget* context, AppFeedbackTone tone);
AppFeedbackToneStyle appFeedbackToneStyle(bool dark, AppFeedbackTone tone);

class AppIndeterminateBar;

class AppMessageBanner : public QFrame {
  Q_OBJECT
public:
  // A blank title shows none; the action button shows only with both a label and a callback.
  AppMessageBanner(AppFeedbackTone tone, const QString& title, const QString& message,
                   const QString& actionLabel = QString(), std::function<void()> onAction = nullptr,
                   QWidget* parent = nullptr);

  AppFeedbackTone tone() const { return _tone; }
  AppFeedbackToneStyle toneStyle() const { return appFeedbackToneStyle(this, _tone); }
  QLabel* titleLabel() const { return _title; }  // null without a title
  QLabel* messageLabel() const { return _message; }
  QPushButton* actionButton() const { return _action; }           // null without an action
  AppIndeterminateBar* progressBar() const { return _progress; }  // processing only
  AppIcon* iconWidget() const { return _icon; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

private:
  void applyColours();

  AppFeedbackTone _tone;
  AppIcon* _icon = nullptr;
  QLabel* _title = nullptr;
  QLabel* _message = nullptr;
  QPushButton* _action = nullptr;
  AppIndeterminateBar* _progress = nullptr;
  std::function<void()> _onAction;
  QColor _appliedForeground;
};

}  // namespace terrakit
