/*
 * Arranges a list of layout items in wrapped rows through one routine, place, that either only
 * measures or also moves them. heightForWidth runs it dry and setGeometry runs it for real, so the
 * height reported to the parent and the final rows come from the same arithmetic. The layout owns
 * its items, and takeAt passes that ownership to the caller.
 */
#include "features/attributes/chip_flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace terrakit {

ChipFlowLayout::ChipFlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), _hSpacing(hSpacing), _vSpacing(vSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

ChipFlowLayout::~ChipFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void ChipFlowLayout::addItem(QLayoutItem* item) { _items << item; }

QLayoutItem* ChipFlowLayout::itemAt(int index) const {
  return index >= 0 && index < _items.size() ? _items[index] : nullptr;
}

QLayoutItem* ChipFlowLayout::takeAt(int index) {
  return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int ChipFlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

QSize ChipFlowLayout::minimumSize() const {
  QSize size;
  // The widest item sets the minimum width, not the sum, since each item can stand on a line of
  // its own.
  for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize ChipFlowLayout::sizeHint() const { return minimumSize(); }

void ChipFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

void ChipFlowLayout::clear() {
  while (QLayoutItem* item = takeAt(0)) {
    // Taken out of the tree at once, so child lookups no longer find it.
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
}

int ChipFlowLayout::place(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x();
  int y = area.y();
  int lineHeight = 0;
  for (QLayoutItem* item : _items) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    const int w = std::min(hint.width(), std::max(area.width(), 1));
    // The first item of a line never wraps. QRect::right() is x + width − 1, hence the + 1: in a
    // width of 100 with spacing 6, two items of 47 end at exactly 100 and share a line, two of 48
    // do not.
    if (x > area.x() && x + w > area.right() + 1) {
      x = area.x();
      y += lineHeight + _vSpacing;
      lineHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), QSize(w, hint.height())));
    x += w + _hSpacing;
    lineHeight = std::max(lineHeight, hint.height());
  }
  const QMargins m = contentsMargins();
  return y + lineHeight - rect.y() + m.bottom();
}

}  // namespace terrakit
