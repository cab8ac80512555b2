#pragma once
// The attribute table's grid model: column 0 is the row number, then one column per field.
// Only the rows a view asks for are read, so the record provider sees just what is on screen.
#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/typed_arrays.h"

namespace terrakit {

class AttributeTableModel : public QAbstractTableModel {
  Q_OBJECT
public:
  struct Content {
    QStringList fieldNames;
    int total = 0;
    // Feature index of each row, ascending; none: every index 0 … total − 1.
    std::optional<QList<int>> rows;
    std::function<AttrMap(int)> record;
    std::function<bool(int)> isSelected;  // the row's feature is selected
    std::function<bool(int)> isDelta;     // new or reshaped in the edit session
  };

  // Selected rows: the accent blue at 12 %; new or reshaped features: light amber at 56 %.
  static QColor selectedRowColor();
  static QColor deltaRowColor();

  explicit AttributeTableModel(QObject* parent = nullptr);

  // Takes new content. Rows and columns are reset only when their shape changed; otherwise
  // every cell is marked changed, so the view reads again what it shows.
  void setContent(Content content);
  const Content& content() const { return _content; }

  // The feature index shown in `row`; -1 outside.
  int featureIndexAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
  Content _content;
};

}  // namespace terrakit
