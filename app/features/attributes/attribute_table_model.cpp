/*
 * Serves the attribute table to a Qt view. setContent() takes names, row mapping and callbacks as
 * one bundle; data() turns a row into a feature index through featureIndexAt() and passes that
 * index, not the row, to the callbacks. Records are not cached, so the callbacks must stay
 * callable as long as the content is held.
 */
#include "features/attributes/attribute_table_model.h"

#include "features/attributes/attribute_table_state.h"

#include <QColor>

namespace terrakit {

QColor AttributeTableModel::selectedRowColor() {
  QColor c = QColor::fromRgba(0xFF0B61F4);
  c.setAlphaF(0.12f);
  return c;
}

QColor AttributeTableModel::deltaRowColor() {
  QColor c = QColor::fromRgba(0xFFFFF4DE);
  c.setAlphaF(0.56f);
  return c;
}

AttributeTableModel::AttributeTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void AttributeTableModel::setContent(Content content) {
  // Compared before the move empties the argument. The row lists are compared by content, so
  // swapping feature 3 for 5 at an equal count still resets.
  const bool sameShape = content.fieldNames == _content.fieldNames &&
                         content.total == _content.total && content.rows == _content.rows;
  if (!sameShape) {
    beginResetModel();
    _content = std::move(content);
    endResetModel();
    return;
  }
  _content = std::move(content);
  // Callbacks cannot be compared, so the whole grid is announced as changed. With no rows the
  // corner indexes would be invalid.
  if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int AttributeTableModel::featureIndexAt(int row) const {
  if (row < 0 || row >= rowCount()) return -1;
  // With rows {2, 5, 9}, row 1 gives feature 5.
  return _content.rows ? _content.rows->at(row) : row;
}

int AttributeTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // An empty list means no rows, whereas an absent list means all of them.
  return _content.rows ? int(_content.rows->size()) : _content.total;
}

int AttributeTableModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return 1 + int(_content.fieldNames.size());
}

QVariant AttributeTableModel::data(const QModelIndex& index, int role) const {
  const int feature = featureIndexAt(index.row());
  if (feature < 0 || index.column() < 0 || index.column() >= columnCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      // Numbered by feature, not by row, so a feature keeps its number when a filter or search
      // hides others.
      if (index.column() == 0) return formatAttributeTableRowNumber(feature, _content.total);
      if (!_content.record) return QString();
      return formatAttributeTableValue(
          _content.record(feature).value(_content.fieldNames[index.column() - 1]));
    case Qt::BackgroundRole:
      // Selection is tested first, so a selected feature that is also new or reshaped shows the
      // selection colour.
      if (_content.isSelected && _content.isSelected(feature)) return selectedRowColor();
      if (_content.isDelta && _content.isDelta(feature)) return deltaRowColor();
      return {};
    default:
      return {};
  }
}

QVariant AttributeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == 0) return QStringLiteral("序号");
  if (section - 1 < _content.fieldNames.size()) return _content.fieldNames[section - 1];
  return {};
}

}  // namespace terrakit
