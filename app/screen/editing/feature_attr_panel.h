#pragma once
// The floating "选中小班" panel over the map: the attributes of the map's selected feature, one
// row per field. It is dragged by its header, resized from its lower right corner and closed
// by its cross, which clears the feature selection. Its place and size are kept by the map's
// panels part for the life of the map view.
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace terrakit {

class MapViewState;
class MapLayer;

// ---- Placement shared by the attribute panels ----------------------------------------------
// Right-hand side of the map area, 16 from its right edge and 96 below its top.
QPointF attrPanelDefaultPos(QSizeF area, double panelWidth);
// x into [0, max(0, width − 120)], y into [0, max(0, height − 80)].
QPointF clampAttrPanelPos(QPointF pos, QSizeF area);
// Width into [240, 560], height into [200, 720].
QSizeF clampAttrPanelSize(QSizeF size);
// A value shown in a row: "—" when it is empty after trimming, else the value as it is.
QString attrPanelValueText(const QString& value);
// The record's fields in the layer's field order, then any others in key order.
QStringList attrPanelFieldOrder(const QStringList& layerFields, const QStringList& recordKeys);

// A 30 × 30 cross with the tooltip "关闭"; a light blue background fades in over 160 ms while
// the pointer is on it.
class AttrCloseBtn : public QWidget {
  Q_OBJECT
public:
  explicit AttrCloseBtn(std::function<void()> onTap, QWidget* parent = nullptr);
  bool hovered() const { return _hovered; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void setHovered(bool hovered);

  std::function<void()> _onTap;
  bool _hovered = false;
  double _hover = 0;  // 0 … 1, animated
  QVariantAnimation* _anim = nullptr;
};

// The grip in a panel's lower right corner: every movement of a drag on it goes to the action.
class PanelResizeHandle : public QWidget {
  Q_OBJECT
public:
  explicit PanelResizeHandle(std::function<void(QPointF)> onDrag, QWidget* parent = nullptr);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

private:
  std::function<void(QPointF)> _onDrag;
  QPointF _last;
};

// One attribute: the field name in a bold column 92 wide, then the value, selectable.
class AttrRow : public QWidget {
  Q_OBJECT
public:
  AttrRow(const QString& field, const QString& value, QWidget* parent = nullptr);
  QLabel* nameLabel() const { return _name; }
  QLabel* valueLabel() const { return _value; }

private:
  QLabel* _name = nullptr;
  QLabel* _value = nullptr;
};

class FeatureAttrPanel : public QWidget {
  Q_OBJECT
public:
  static constexpr double kDefaultWidth = 300;
  static constexpr double kDefaultHeight = 380;

  FeatureAttrPanel(MapViewState& map, QWidget* mapArea);

  // Shown while the feature selection has a layer and a primary feature; rows and place follow
  // the state.
  void refresh();

  QLabel* titleLabel() const { return _title; }
  QLabel* badgeLabel() const { return _badge; }
  AttrCloseBtn* closeButton() const { return _close; }
  QWidget* header() const { return _header; }
  PanelResizeHandle* resizeHandle() const { return _grip; }
  QWidget* emptyBody() const { return _empty; }
  QList<AttrRow*> rows() const { return _rows; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void setRecord(const QStringList& fields, const QList<QString>& values);
  void dragBy(QPointF delta);
  void resizeBy(QPointF delta);
  void close();

  MapViewState& _map;
  QPointer<QWidget> _mapArea;
  QWidget* _header = nullptr;
  QLabel* _title = nullptr;
  QLabel* _badge = nullptr;
  AttrCloseBtn* _close = nullptr;
  QWidget* _empty = nullptr;
  QScrollArea* _scroll = nullptr;
  QVBoxLayout* _list = nullptr;
  QList<AttrRow*> _rows;
  PanelResizeHandle* _grip = nullptr;
  // What the rows show, to rebuild them only when it changes.
  QStringList _shownFields;
  QList<QString> _shownValues;
  bool _hasShown = false;
};

// Drags a floating panel by its header: a primary press on the header starts a drag, each move
// reports its step to `onStep`, a release ends it. The header gets the move cursor.
class PanelHeaderDrag : public QObject {
public:
  PanelHeaderDrag(QWidget* header, std::function<void(QPointF)> onStep);
  void cancel() { _dragging = false; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  std::function<void(QPointF)> _onStep;
  QPointF _last;
  bool _dragging = false;
};

// The rounded frame of a floating panel over the map, with the line under its header at
// `dividerY`.
void paintFloatingPanelFrame(QWidget* panel, double dividerY);

// Puts the panel on `mapArea` (the map widget whose state is `map`) and keeps it current.
FeatureAttrPanel* attachFeatureAttrPanel(MapViewState& map, QWidget* mapArea);

}  // namespace terrakit
