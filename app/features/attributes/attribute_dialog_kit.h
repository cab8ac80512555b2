#pragma once
// Small helpers shared by the attribute dialogs. Names, values and expressions from the data are
// shown exactly as they are: buttons take '&' as a shortcut mark and tool tips read tags as
// markup, so both get escaped forms.
#include <QLabel>
#include <QString>

#include <initializer_list>

#include "core/widgets/app_icon.h"

class QDialog;
class QScrollArea;

namespace terrakit {

// The text for a QAbstractButton label, '&' doubled.
QString buttonPlainText(const QString& text);
// A tool tip that shows `text` literally even when it looks like markup.
QString plainToolTip(const QString& text);

// One line of plain text, cut with an ellipsis to the width the layout gives it.
class ElidedLine : public QLabel {
  Q_OBJECT
public:
  explicit ElidedLine(const QString& text, QWidget* parent = nullptr);
  QString fullText() const { return _full; }
  void setFullText(const QString& text);
  QSize minimumSizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void refit();
  QString _full;
};

// A line icon of round-capped strokes in the current colour, one per path.
AppIconDescription strokedIcon(std::initializer_list<const char*> paths);

// Sizes a dialog whose body scrolls: the body is the screen's width minus 48 within
// [minWidth, maxWidth] (the screen being the window the dialog belongs to), and the dialog as
// tall as its content up to the window's height minus 48.
void fitScrollingDialog(QDialog* dialog, QScrollArea* scroll, QWidget* content, int minWidth,
                        int maxWidth);

}  // namespace terrakit
