#pragma once
// What the screen tests look at: a window shown on the X display as the user sees it, every
// visible widget checked for text that does not fit or parts that lie outside what shows of
// their parents, and grabs of the screen saved for a person to look at.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace terrakit::test {

struct ScreenFitOptions {
  // Widgets that cut their text on purpose (with an ellipsis and the whole text in a tooltip).
  QSet<const QWidget*> elides;
  // Widgets, with all they hold, that the check leaves alone (drawn surfaces such as a map).
  QSet<const QWidget*> skipped;
};

// One line per fault found under `root` (root included): a text wider or taller than the room
// its widget has (labels, buttons, a field lower than its line, a group box narrower than its
// title), a text browser whose document overflows its viewport, a widget reaching out of what
// shows of its parents, a scroll area too low to show anything or scrolling sideways.
QStringList screenFaults(const QWidget* root, const ScreenFitOptions& options = {});

// Runs `body` once in the fallback font and once more, where set-up installed it, in the
// interface font, each under a trace naming the font ("fallback", "interface"). Screens built
// inside `body` are drawn in that font; the interface font is unregistered again afterwards.
void inEachFont(const std::function<void(const QString& font)>& body);

// Shows `window` at `size` on the display and returns once it is exposed and its layouts
// have settled (no layout request left pending).
bool showOnScreen(QWidget* window, QSize size, QPoint at = QPoint(0, 0));
// Lets posted events and layout requests run until none is left.
void settleLayouts();

// The screen's pixels under `widget` (its whole rect unless `rect`, in its coordinates).
QImage grabFromScreen(const QWidget* widget, QRect rect = {});
// Whether `image` holds pixels other than `background` (a text drawn on it).
bool holdsMoreThan(const QImage& image, QColor background);

// Saves the whole screen as `name`.png in the screen-shot folder and answers the file's path:
// build/screen-shots beside the test programs unless TERRAKIT_SCREEN_SHOTS names another.
QString saveScreenShot(const QString& name);

}  // namespace terrakit::test
