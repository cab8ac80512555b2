#pragma once
// The card of built-in base maps that opens above the shell's base-map button: one row per
// base map with its visible tick, name and a grip to drag it to another place in the drawing
// order. It lies in a full-window transparent area; a tap outside the card closes it.
#include <QList>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QScrollArea;
class QVBoxLayout;

namespace terrakit {

class MapViewState;

class BaseMapCard : public QWidget {
  Q_OBJECT
public:
  static constexpr int kWidth = 240;
  static constexpr int kMaxListHeight = 300;

  explicit BaseMapCard(MapViewState& map, QWidget* parent);

  // Rows follow the base-map list (rebuilt only when its entries or their order change).
  void refresh();
  // Row widgets are named "base_" and the entry's name.
  QList<QWidget*> rows() const { return _rows; }
  QCheckBox* checkBoxAt(int row) const;
  QWidget* gripAt(int row) const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  // The gap (0 … row count) a drag at `y` of the list's content would drop into.
  int dropGapAt(int contentY) const;

  MapViewState& _map;
  QScrollArea* _scroll = nullptr;
  QWidget* _listBody = nullptr;
  QVBoxLayout* _list = nullptr;
  QList<QWidget*> _rows;
  QStringList _signature;
  int _dragFrom = -1;
};

class BaseMapPortal : public QWidget {
  Q_OBJECT
public:
  explicit BaseMapPortal(MapViewState& map);

  // Shown over the map view's whole window while the card is asked for.
  void refresh();
  BaseMapCard* card() const { return _card; }

protected:
  void mousePressEvent(QMouseEvent* event) override;

private:
  void place();

  MapViewState& _map;
  BaseMapCard* _card = nullptr;
};

// Creates the portal for `map` and keeps it current; it follows the host into its window.
BaseMapPortal* attachBaseMapPortal(MapViewState& map);

}  // namespace terrakit
