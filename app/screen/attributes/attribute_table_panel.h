#pragma once
// The attribute table docked along the bottom of the map area: a resize strip, a header bar
// (title, status chip, search, layer actions, zoom, close) and the virtualised grid of one
// vector layer's records. It follows the map state on every state change and is shown while
// the shell's attribute-table notifier is true.
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QTableView;
class QToolButton;

namespace terrakit {

class MapViewState;
class MapLayer;
class AttributeTableModel;
class HeaderIconBtn;

class AttributeTablePanel : public QWidget {
  Q_OBJECT
public:
  static constexpr int kStripHeight = 6;
  static constexpr int kHeaderHeight = 56;

  AttributeTablePanel(MapViewState& map, QWidget* mapArea);

  // Reads the state again: shown or hidden, placed, header and rows brought up to date.
  void refresh();

  AttributeTableModel* model() const { return _model; }
  QTableView* grid() const { return _grid; }
  QLabel* titleLabel() const { return _title; }
  QLabel* subtitleLabel() const { return _subtitle; }
  QLabel* chipLabel() const { return _chipText; }
  bool chipHighlighted() const { return _chipHighlighted; }
  QToolButton* chipClearButton() const { return _chipClear; }
  QLineEdit* searchField() const { return _search; }
  QToolButton* searchClearButton() const { return _searchClear; }
  QLabel* zoomLabel() const { return _zoomLabel; }
  QLabel* emptyLabel() const { return _empty; }
  QWidget* resizeStrip() const { return _strip; }
  // In order: field manager, field calculator, filter, CSV export, zoom out, zoom in, close.
  QList<HeaderIconBtn*> headerButtons() const { return _buttons; }
  QWidget* iconBadge() const { return _badge; }
  QWidget* searchBox() const { return _searchBox; }
  QWidget* actionBox() const { return _actionBox; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void place();
  void applyHeaderWidth(int width);
  void applyZoom();
  void clearFilterAndSearch();

  MapViewState& _map;
  QPointer<QWidget> _mapArea;
  std::shared_ptr<MapLayer> _layer;
  AttributeTableModel* _model = nullptr;
  QWidget* _strip = nullptr;
  QWidget* _header = nullptr;
  QWidget* _badge = nullptr;
  QLabel* _title = nullptr;
  QLabel* _subtitle = nullptr;
  QWidget* _chip = nullptr;
  QLabel* _chipText = nullptr;
  QToolButton* _chipClear = nullptr;
  bool _chipHighlighted = false;
  QWidget* _searchBox = nullptr;
  QLineEdit* _search = nullptr;
  QToolButton* _searchClear = nullptr;
  QWidget* _actionBox = nullptr;
  QList<HeaderIconBtn*> _buttons;
  QLabel* _zoomLabel = nullptr;
  QTableView* _grid = nullptr;
  QLabel* _empty = nullptr;
  double _appliedZoom = 0;
  double _dragStartY = 0;
  double _dragStartHeight = 0;
  bool _dragging = false;
};

// Puts the table on `mapArea` (the map widget whose state is `map`) and keeps it current.
AttributeTablePanel* attachAttributeTable(MapViewState& map, QWidget* mapArea);

}  // namespace terrakit
