/*
 * Builds the pieces the attribute dialogs share: stroke icons, literal label and tool tip texts, a
 * one-line label that cuts itself, and the sizing of a scrolling dialog. The label keeps its uncut
 * text apart from what QLabel holds, and a change of text, width, font or style runs refit() on
 * that kept text, so a widened label regains its words.
 */
#include "features/attributes/attribute_dialog_kit.h"

#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <QTextDocument>
#include <algorithm>

namespace terrakit {

AppIconDescription strokedIcon(std::initializer_list<const char*> paths) {
  AppIconDescription icon;
  for (const char* d : paths) {
    icon << appSvgElement("path", {{QStringLiteral("d"), QString::fromLatin1(d)},
                                   {QStringLiteral("stroke"), QStringLiteral("currentColor")},
                                   {QStringLiteral("strokeLinecap"), QStringLiteral("round")},
                                   {QStringLiteral("strokeLinejoin"), QStringLiteral("round")}});
  }
  return icon;
}

QString buttonPlainText(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return out;
}

QString plainToolTip(const QString& text) {
  // Text that Qt would show as plain stays unescaped, or its entities would be visible. In the
  // other case pre-wrap keeps the line breaks and runs of spaces that rich text collapses.
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<span style=\"white-space: pre-wrap\">") + text.toHtmlEscaped() +
         QStringLiteral("</span>");
}

ElidedLine::ElidedLine(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  // Ignored makes the layout disregard the text's width; otherwise the cut text would feed back
  // into the width it was cut for.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFullText(text);
}

void ElidedLine::setFullText(const QString& text) {
  _full = text;
  setToolTip(plainToolTip(text));
  refit();
}

QSize ElidedLine::minimumSizeHint() const { return {1, QLabel::minimumSizeHint().height()}; }

void ElidedLine::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refit();
}

void ElidedLine::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // The cut depends on the font's metrics, so it goes stale without any resize.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) refit();
}

void ElidedLine::refit() {
  // Line breaks would make the line taller; show them as spaces.
  QString flat = _full;
  flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
  QLabel::setText(width() > 1 ? fontMetrics().elidedText(flat, Qt::ElideRight, width()) : flat);
}

void fitScrollingDialog(QDialog* dialog, QScrollArea* scroll, QWidget* content, int minWidth,
                        int maxWidth) {
  const QWidget* parent = dialog->parentWidget();
  const QWidget* window = parent ? parent->window() : nullptr;
  // Without a parent the width comes out as maxWidth. With a window 600 wide and limits 300 and
  // 560 it is 552.
  const QSize screen = window ? window->size() : QSize(maxWidth + 48, 800);
  const int width = std::clamp(screen.width() - 48, minWidth, maxWidth);
  content->setFixedWidth(width);
  const int bar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
  // Leaves room for a vertical bar and both frame edges, so the fixed-width body needs no sideways
  // scrolling.
  scroll->setMinimumWidth(width + bar + 2 * scroll->frameWidth());
  if (QLayout* layout = content->layout()) layout->activate();
  const int contentHeight =
      content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
  // Room for the title and the action row around the scrolling body.
  constexpr int kChrome = 130;
  // A window 800 high allows 800 - 48 - 130 = 622; the floor of 160 keeps the body usable in a
  // very low window.
  const int maxScroll = std::max(160, screen.height() - 48 - kChrome);
  scroll->setMinimumHeight(std::min(contentHeight + 2 * scroll->frameWidth(), maxScroll));
  dialog->adjustSize();
}

}  // namespace terrakit
