/*
 * Checks widgets as they stand on the display and describes, one sentence per fault, what is cut
 * off, squeezed or drawn as a box. screenFaults walks the root and its visible descendants, passes
 * scroll areas and text through their own checks, then compares each child's geometry with its
 * parent's; an empty list means nothing was found. The sizes are read live, so the window must be
 * shown and its layouts settled first: showOnScreen does both, and settleLayouts is called again
 * after a change. The grabbing helpers read the screen itself, so a picture shows whatever lies
 * over the widget too.
 */
#include "screens/screen_fit.h"

#include "support/wait.h"

#include "core/theme/app_fonts.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QToolButton>

#include <cmath>
#include <iostream>

#include <gtest/gtest.h>

namespace terrakit::test {

namespace {

// A label named info_value with the text 1：11000 reads QLabel#info_value «1：11000»; text is cut to
// 24 characters to keep a fault on one line.
QString describe(const QWidget* w) {
  QString name = QString::fromLatin1(w->metaObject()->className());
  if (!w->objectName().isEmpty()) name += QLatin1Char('#') + w->objectName();
  QString text;
  if (auto* label = qobject_cast<const QLabel*>(w)) text = label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
  if (auto* browser = qobject_cast<const QTextEdit*>(w)) text = browser->toPlainText();
  if (auto* edit = qobject_cast<const QLineEdit*>(w)) text = edit->text();
  if (auto* box = qobject_cast<const QGroupBox*>(w)) text = box->title();
  if (!text.isEmpty()) name += QStringLiteral(" «%1»").arg(text.left(24));
  return name;
}

QString size(QSize s) { return QStringLiteral("%1×%2").arg(s.width()).arg(s.height()); }

// The widget itself counts as well as its ancestors, so putting a container in the set leaves out
// its whole subtree.
bool inside(const QWidget* w, const QSet<const QWidget*>& set) {
  for (const QWidget* p = w; p; p = p->parentWidget()) {
    if (set.contains(p)) return true;
  }
  return false;
}

// The scroll area whose viewport `w` is, if any.
const QAbstractScrollArea* scrollAreaOfViewport(const QWidget* w) {
  // Being a child of the area is not enough, since its scroll bars live under it too; only the
  // viewport holds the scrolled content. A null widget gives null.
  auto* area = qobject_cast<const QAbstractScrollArea*>(w ? w->parentWidget() : nullptr);
  return area && area->viewport() == w ? area : nullptr;
}

// The part of `w` that lies inside its parent (each parent is checked against its own the
// same way). Content scrolled out of a scroll area's view up or down is not hidden: the user
// scrolls to it.
QRect shownRect(const QWidget* w) {
  // Geometry is in the parent's coordinates, the same as p->rect(), so the two can be intersected
  // directly. The widget must have a parent; screenFaults passes no windows here.
  QRect r = w->geometry();
  const QWidget* p = w->parentWidget();
  const QAbstractScrollArea* area = scrollAreaOfViewport(p);
  // With a vertical range only the sides are clipped. Content 320 px wide at x 0 in a viewport of
  // 300 gets the right edge 299, so it comes back 300 wide and is reported, while a y of -200 is
  // left alone.
  if (area && area->verticalScrollBar()->maximum() > 0) {
    r.setLeft(std::max(r.left(), 0));
    r.setRight(std::min(r.right(), p->width() - 1));
    return r;
  }
  return r & p->rect();
}

// The characters of `text` that no installed font draws in `font` (they show as boxes): each
// character is laid out alone, with the font's fallbacks, and a glyph of index 0 is the box.
QString missingGlyphs(const QString& text, const QFont& font) {
  QString missing;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A character outside the basic plane takes two UTF-16 units and must be laid out as a pair,
    // as half of it has no glyph. For "A📁" the loop takes one unit at 0, then two at 1, and ends
    // at 3.
    qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString one = text.mid(i, n);
    i += n - 1;
    // Spaces, joiners and variation selectors have no picture of their own to miss. The last test
    // names a repeated character once.
    if (one.at(0).isSpace() || one.at(0).category() == QChar::Other_Format ||
        one.at(0).category() == QChar::Mark_NonSpacing || missing.contains(one))
      continue;
    QTextLayout layout(one, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
      if (run.glyphIndexes().contains(0u)) missing += one;
    }
  }
  return missing;
}

void checkGlyphs(const QString& where, const QString& text, const QFont& font,
                 QStringList& faults) {
  const QString missing = missingGlyphs(text, font);
  if (!missing.isEmpty())
    faults << QStringLiteral("%1: no font draws «%2» (a box shows)").arg(where, missing);
}

void checkText(const QWidget* w, const ScreenFitOptions& options, QStringList& faults) {
  const QString where = describe(w);
  // Glyphs are checked before the elides set is consulted, so a widget allowed to shorten its text
  // is still reported for characters that no font draws.
  if (auto* label = qobject_cast<const QLabel*>(w)) {
    // Going through a text fragment drops the tags of rich text, which are not drawn and should
    // not be checked.
    checkGlyphs(where, QTextDocumentFragment::fromHtml(label->text()).toPlainText(), label->font(),
                faults);
  } else if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
    checkGlyphs(where, button->text(), button->font(), faults);
  } else if (auto* edit = qobject_cast<const QTextEdit*>(w)) {
    checkGlyphs(where, edit->toPlainText(), edit->document()->defaultFont(), faults);
  }
  if (auto* label = qobject_cast<const QLabel*>(w)) {
    if (label->text().isEmpty() || options.elides.contains(w)) return;
    const QRect room = label->contentsRect();
    // A wrapped label has its width given and can only run short of height; an unwrapped one runs
    // short of width. One pixel is allowed for rounding: 41 needed in 40 passes, 42 is reported.
    if (label->wordWrap()) {
      const int needed = label->heightForWidth(label->width());
      if (needed > label->height() + 1) {
        faults << QStringLiteral("%1: wrapped text needs %2 px height, has %3")
                      .arg(where)
                      .arg(needed)
                      .arg(label->height());
      }
    } else if (label->sizeHint().width() > label->width() + 1) {
      faults << QStringLiteral("%1: text needs %2 px width, has %3")
                    .arg(where)
                    .arg(label->sizeHint().width())
                    .arg(label->width());
    }
    // Measured against the contents rectangle, because margins and frame take height away from the
    // line.
    if (label->fontMetrics().height() > room.height() + 1) {
      faults << QStringLiteral("%1: a line is %2 px high, the label shows %3")
                    .arg(where)
                    .arg(label->fontMetrics().height())
                    .arg(room.height());
    }
    return;
  }
  if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
    if (button->text().isEmpty() || options.elides.contains(w)) return;
    if (auto* tool = qobject_cast<const QToolButton*>(w);
        tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
      return;
    const QSize hint = button->sizeHint();
    if (hint.width() > button->width() + 1) {
      faults << QStringLiteral("%1: needs %2 px width, has %3")
                    .arg(where)
                    .arg(hint.width())
                    .arg(button->width());
    }
    if (button->fontMetrics().height() > button->height()) {
      faults << QStringLiteral("%1: a line is %2 px high, the button %3")
                    .arg(where)
                    .arg(button->fontMetrics().height())
                    .arg(button->height());
    }
    return;
  }
  if (auto* edit = qobject_cast<const QLineEdit*>(w)) {
    checkGlyphs(where, edit->text(), edit->font(), faults);
    // The field draws its line centred in the room its style leaves inside the frame and clips
    // it there: lower than a line, it shows the top of its text only.
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.rect = edit->rect();
    opt.lineWidth =
        edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
    opt.state |= QStyle::State_Sunken;
    const QMargins margins = edit->textMargins();
    const int room =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit).height() -
        margins.top() - margins.bottom();
    if (room < edit->fontMetrics().height()) {
      faults << QStringLiteral("%1: a line is %2 px high, the field shows %3")
                    .arg(where)
                    .arg(edit->fontMetrics().height())
                    .arg(room);
    }
    return;
  }
  if (auto* box = qobject_cast<const QGroupBox*>(w)) {
    const int needed = box->minimumSizeHint().width();
    if (!box->title().isEmpty() && !options.elides.contains(w) && needed > box->width() + 1) {
      faults << QStringLiteral("%1: title and content need %2 px width, has %3")
                    .arg(where)
                    .arg(needed)
                    .arg(box->width());
    }
    return;
  }
  if (auto* text = qobject_cast<const QTextEdit*>(w)) {
    // Only read-only text is measured; an editable field may hold more than it shows while the
    // user types.
    if (!text->isReadOnly() || text->document()->isEmpty()) return;
    const QSizeF doc = text->document()->size();
    const QSize view = text->viewport()->size();
    // Overflow counts only where the scroll bar is switched off, since otherwise the user can
    // scroll to the rest. Document sizes are fractional, hence the half pixel: 100.4 in a view of
    // 100 passes.
    if (text->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
        doc.height() > view.height() + 0.5) {
      faults << QStringLiteral("%1: text %2 px high in a view of %3")
                    .arg(where)
                    .arg(std::ceil(doc.height()))
                    .arg(view.height());
    }
    if (text->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
        doc.width() > view.width() + 0.5) {
      faults << QStringLiteral("%1: text %2 px wide in a view of %3")
                    .arg(where)
                    .arg(std::ceil(doc.width()))
                    .arg(view.width());
    }
  }
}

void checkScrollArea(const QAbstractScrollArea* area, QStringList& faults) {
  const QString where = describe(area);
  // A bar that is set to show at all times has a maximum of 0 when everything fits, so visibility
  // alone is no fault.
  if (area->horizontalScrollBar()->isVisible() && area->horizontalScrollBar()->maximum() > 0) {
    faults << QStringLiteral("%1: scrolls sideways, %2 px out of view")
                  .arg(where)
                  .arg(area->horizontalScrollBar()->maximum());
  }
  // The scroll range plus one view is the whole content: a maximum of 500 with a viewport of 300
  // makes 800. A QScrollArea's widget is asked for its size hint instead, which does not depend on
  // how it is squeezed now.
  int content = area->verticalScrollBar()->maximum() + area->viewport()->height();
  if (auto* scroll = qobject_cast<const QScrollArea*>(area); scroll && scroll->widget())
    content = scroll->widget()->sizeHint().height();
  // Content 900 px high must have at least 40 px in view, content 25 px high only its 25. A widget
  // without a layout may hint -1, which the test for content above 0 leaves out.
  const int low = std::min(40, content);
  if (content > 0 && area->viewport()->height() < low) {
    faults << QStringLiteral("%1: shows %2 px of content %3 px high")
                  .arg(where)
                  .arg(area->viewport()->height())
                  .arg(content);
  }
}

// Hidden widgets keep their place in the list as null rectangles, so showing or hiding one counts
// as a change just as moving it does.
QList<QRect> geometries(const QWidget* root) {
  QList<QRect> out{root->geometry()};
  for (const QWidget* w : root->findChildren<QWidget*>()) {
    out << (w->isVisible() ? QRect(w->mapTo(root, QPoint(0, 0)), w->size()) : QRect());
  }
  return out;
}

}  // namespace

QStringList screenFaults(const QWidget* root, const ScreenFitOptions& options) {
  QStringList faults;
  QList<const QWidget*> widgets{root};
  for (const QWidget* w : root->findChildren<QWidget*>()) widgets << w;
  for (const QWidget* w : widgets) {
    if (!w->isVisible() || inside(w, options.skipped)) continue;
    // The scroll bars and their corners belong to their areas.
    if (qobject_cast<const QScrollBar*>(w) ||
        w->objectName().startsWith(QLatin1String("qt_scrollarea")))
      continue;
    // No early exit after this: a text view is both a scroll area and text, and needs both checks.
    if (auto* area = qobject_cast<const QAbstractScrollArea*>(w)) checkScrollArea(area, faults);
    checkText(w, options, faults);
    // A window is placed on the screen, not within its parent, and a widget without area has
    // nothing to be cut off.
    if (w->isWindow() || w->width() <= 0 || w->height() <= 0) continue;
    const QRect shown = shownRect(w);
    if (shown != w->geometry()) {
      faults << QStringLiteral("%1: %2 at (%3,%4) in %5 of %6, %7 of it inside")
                    .arg(describe(w), size(w->size()))
                    .arg(w->x())
                    .arg(w->y())
                    .arg(size(w->parentWidget()->size()), describe(w->parentWidget()),
                         size(shown.size()));
    }
  }
  return faults;
}

// Runs the body without the interface font, then again with it if it is installed, so the body
// must build anew whatever it destroys. The order matters: registration holds for the whole
// process, so the fallback can only be tried before it.
void inEachFont(const std::function<void(const QString& font)>& body) {
  {
    SCOPED_TRACE("fallback font");
    body(QStringLiteral("fallback"));
  }
  const QList<int> ids = registerAppFonts();
  if (ids.isEmpty()) {
    std::cout << "The interface font is not installed (bash scripts/install-interface-font.sh); "
                 "the fallback was checked.\n";
    return;
  }
  {
    SCOPED_TRACE("interface font");
    body(QStringLiteral("interface"));
  }
  // Unregistering lets a later test in the same process start from the fallback again. A failed
  // ASSERT in the body leaves only the body, so this still runs.
  for (int id : ids) QFontDatabase::removeApplicationFont(id);
}

void settleLayouts() {
  // Settled: three rounds of events in a row that move nothing.
  QList<QList<QRect>> last;
  int still = 0;
  // Something that keeps moving, such as an animation, must not hang the test: after the deadline
  // the function returns without a failure.
  const QDeadlineTimer deadline(kHangGuardMs);
  while (still < 3 && !deadline.hasExpired()) {
    QCoreApplication::sendPostedEvents();
    // Objects given to deleteLater are not deleted by processEvents when called from the same loop
    // level, so a closed dialog would linger without this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QList<QList<QRect>> now;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible()) now << geometries(w);
    }
    // The first round has only an empty list to compare with, so a visible window takes at least
    // four rounds: 0, 1, 2, 3. A move in any round starts the count again.
    still = now == last ? still + 1 : 0;
    last = now;
  }
}

bool showOnScreen(QWidget* window, QSize size, QPoint at) {
  // Size and place are set before showing, so the window is first laid out at the size under test.
  // On false it was not exposed in time and nothing has been settled.
  window->setGeometry(QRect(at, size));
  window->show();
  if (!QTest::qWaitForWindowExposed(window, kHangGuardMs)) return false;
  settleLayouts();
  return true;
}

QImage grabFromScreen(const QWidget* widget, QRect rect) {
  // The rectangle is in the widget's own coordinates; a null one stands for the whole widget.
  if (rect.isNull()) rect = widget->rect();
  const QPoint at = widget->mapToGlobal(rect.topLeft());
  QScreen* screen = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
  // The grab counts from the screen's corner, global positions from the desktop's. On a second
  // screen starting at x 1600, a widget at 1700 is grabbed from 100.
  const QPoint origin = screen->geometry().topLeft();
  return screen
      ->grabWindow(0, at.x() - origin.x(), at.y() - origin.y(), rect.width(), rect.height())
      .toImage();
}

bool holdsMoreThan(const QImage& image, QColor background) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  int differing = 0;
  for (int y = 0; y < rgb.height(); ++y) {
    for (int x = 0; x < rgb.width(); ++x) {
      const QColor c = QColor::fromRgb(rgb.pixel(x, y));
      const int d = std::abs(c.red() - background.red()) +
                    std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue());
      // The difference is summed over three channels: on white, a grey of 223 gives 96 and is not
      // counted, one of 222 gives 99 and is. An empty image counts nothing and returns false.
      if (d > 96) ++differing;
    }
  }
  // A drawn glyph marks dozens of pixels; a stray anti-aliased edge a few.
  return differing >= 12;
}

QString saveScreenShot(const QString& name) {
  QString folder = qEnvironmentVariable("TERRAKIT_SCREEN_SHOTS");
  if (folder.isEmpty())
    folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screen-shots");
  // Saving an image does not create folders, so the path is made first.
  QDir().mkpath(folder);
  const QString path = QDir(folder).absoluteFilePath(name + QStringLiteral(".png"));
  // The whole primary screen is taken, which shows a dialog in its surroundings. A picture of the
  // same name is replaced, so a test that loops over cases has to put the case in the name.
  QGuiApplication::primaryScreen()->grabWindow(0).save(path);
  return path;
}

}  // namespace terrakit::test
