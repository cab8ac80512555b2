#pragma once
// A layout that places its widgets left to right and wraps them onto new lines, for rows of
// chips whose number and widths vary.
#include <QLayout>
#include <QList>

namespace terrakit {

class ChipFlowLayout : public QLayout {
public:
  explicit ChipFlowLayout(QWidget* parent = nullptr, int hSpacing = 6, int vSpacing = 6);
  ~ChipFlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(_items.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

  // Deletes every item and its widget.
  void clear();

private:
  int place(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> _items;
  int _hSpacing;
  int _vSpacing;
};

}  // namespace terrakit
