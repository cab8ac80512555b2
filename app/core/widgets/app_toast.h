#pragma once
// Short self-dismissing messages. AppToast::show is the one entry point: it trims the text,
// picks the surface by window size (a snack bar along the bottom of small windows, else a
// floating card in the top-right corner), keeps one toast visible at a time and closes it
// after the kind's time. AppToastScope wraps the application and hosts both surfaces.
#include "core/app_clock.h"
#include "core/theme/app_workbench_theme.h"

#include <QColor>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

class QLabel;
class QToolButton;

namespace terrakit {

enum class AppToastKind { info, success, warning, error, processing };
enum class AppToastSurface { mobileSnackBar, floatingNotification };

// Snack bar when the shorter side is under 600 logical pixels.
AppToastSurface appToastSurfaceForSize(QSizeF windowSize);
// info and success 2 s, warning 4 s, error 5 s, processing 30 s.
qint64 appToastDurationMs(AppToastKind kind);
// The accent of the floating card (processing uses the information look).
QColor appToastKindColor(AppToastKind kind);

class AppToastCard;
class AppSnackBar;

class AppToastScope : public QWidget {
  Q_OBJECT
public:
  explicit AppToastScope(QWidget* parent = nullptr);
  ~AppToastScope() override;

  // The application inside the scope (owned by it).
  void setChild(QWidget* child);
  QWidget* child() const { return _child; }

  // The clock that times the toasts (the app clock when not set).
  void setClock(AppClock* clock) { _clock = clock; }
  AppClock* clock() const { return _clock ? _clock : AppClock::current(); }

  // The theme of the UI scope inside (toasts float above it); theme A without one.
  const AppWorkbenchTheme& theme() const;

  // The toast currently shown on each surface, or null.
  AppToastCard* floatingToast() const { return _card; }
  AppSnackBar* snackBar() const { return _snack; }

  // The scope around `widget`, else the application's scope (the last one made); null when
  // there is none.
  static AppToastScope* of(const QWidget* widget);

  void showToast(const QString& trimmedText, AppToastKind kind, AppToastSurface surface);
  void dismissAll();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void place();

  QPointer<QWidget> _child;
  QPointer<AppToastCard> _card;
  QPointer<AppSnackBar> _snack;
  AppClock* _clock = nullptr;
};

class AppToast {
public:
  // Shows `text` (trimmed; blank shows nothing) near `context`. Never fails.
  static void show(const QWidget* context, const QString& text, AppToastKind kind);
  static void info(const QWidget* context, const QString& text);
  static void success(const QWidget* context, const QString& text);
  static void warning(const QWidget* context, const QString& text);
  static void error(const QWidget* context, const QString& text);
};

// The floating card: kind icon, up to three lines of text, a close button. Closes itself after
// the kind's time; the pointer resting on it pauses that time; a click or a sideways swipe
// closes it at once.
class AppToastCard : public QWidget {
  Q_OBJECT
public:
  static constexpr int kMinWidth = 240;
  static constexpr int kMaxWidth = 380;
  static constexpr int kMaxLines = 3;

  AppToastCard(const QString& text, AppToastKind kind, AppClock* clock, QWidget* parent);

  QString text() const { return _text; }
  // What the card shows: at most three lines, the last cut with an ellipsis.
  QString displayedText() const;
  AppToastKind kind() const { return _kind; }
  bool isPaused() const { return _paused; }
  qint64 remainingMs() const;
  QToolButton* closeButton() const { return _close; }

  // Lays the card out for a window `available` wide.
  void layoutFor(int availableWidth);
  void applyColours();

signals:
  void closed();

public slots:
  void dismiss();

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void startTimer(qint64 ms);

  QString _text;
  AppToastKind _kind;
  AppClock* _clock;
  AppTimer _timer;
  qint64 _deadline = 0;
  qint64 _remaining = 0;
  bool _paused = false;
  QLabel* _label = nullptr;
  QToolButton* _close = nullptr;
  QWidget* _icon = nullptr;
  QPoint _pressPos;
  int _restX = 0;
  bool _pressed = false;
  std::optional<AppWorkbenchThemeId> _appliedTheme;
};

// The snack bar along the bottom of the page; it closes itself after the kind's time.
class AppSnackBar : public QWidget {
  Q_OBJECT
public:
  AppSnackBar(const QString& text, AppToastKind kind, AppClock* clock, QWidget* parent);
  QString text() const { return _text; }
  AppToastKind kind() const { return _kind; }
  void layoutFor(int availableWidth);
  void applyColours();

signals:
  void closed();

public slots:
  void dismiss();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString _text;
  AppToastKind _kind;
  AppTimer _timer;
  QLabel* _label = nullptr;
  std::optional<AppWorkbenchThemeId> _appliedTheme;
};

}  // namespace terrakit
