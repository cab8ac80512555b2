#pragma once
// The topology workbench over the map: the workbench panel (300 wide, right side) while the
// workbench is open, else one floating issue list (236 wide, dragged by its header) for each
// kind with listed issues. Both follow the map's state on every change.
#include "features/topology/topology_workbench_state.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace terrakit {

class MapViewState;
class MapTopologyPart;

// The rows of one kind's issues, painted on demand: only the rows in view are ever worked
// out, so a list of thousands costs what its visible rows cost. A row: the number badge, the
// title and grey subtitle, the show/hide eye and a crosshair; a tap on the eye toggles the
// marker, anywhere else locates the issue.
class TopologyIssueRowsView : public QWidget {
  Q_OBJECT
public:
  struct Row {
    QString title;
    QString subtitle;  // empty: none
    bool visible = true;
  };
  static constexpr int kRowHeight = 44;

  TopologyIssueRowsView(QColor kindColor, QColor selectedText, bool crosshairInKindColor,
                        QWidget* parent = nullptr);
  // `rowAt` is asked only for the rows being painted.
  void setRows(int count, std::function<Row(int)> rowAt, std::optional<int> selected);
  int count() const { return _count; }
  QRect rowRect(int index) const;
  QRect eyeRect(int index) const;
  // The rows worked out by the last paint (tests read it).
  int rowsPainted() const { return _rowsPainted; }

  std::function<void(int)> onLocate;
  std::function<void(int)> onToggleVisible;

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

private:
  QColor _kind;
  QColor _selectedText;
  bool _crosshairInKind;
  int _count = 0;
  std::function<Row(int)> _rowAt;
  std::optional<int> _selected;
  int _rowsPainted = 0;
};

// The workbench panel: status, chips, suggestion, parameters, up to three rows per kind with
// "全部修复", and "生成质检报告并导出" or "开始质检".
class TopologyWorkbenchPanel : public QWidget {
  Q_OBJECT
public:
  static constexpr int kWidth = 300;
  static constexpr int kTop = 64;
  // The least height left to the panel beside the map's zoom buttons.
  static constexpr int kMinHeight = 160;
  TopologyWorkbenchPanel(MapViewState& map, QWidget* mapArea);
  void refresh();

  QPushButton* repairAllButton(TopologyIssueKind kind) const;
  QPushButton* primaryButton() const { return _primary; }
  QWidget* closeButton() const { return _close; }
  TopologyIssueRowsView* rowsOf(TopologyIssueKind kind) const;
  QLabel* overflowLabel(TopologyIssueKind kind) const;
  QLabel* statusLabel() const { return _status; }

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void rebuild();
  // Right of the map, as high as the content needs at the panel's width (scrolling beyond the
  // room the map leaves).
  void place();

  MapViewState& _map;
  QPointer<QWidget> _mapArea;
  QScrollArea* _scroll = nullptr;
  QWidget* _content = nullptr;
  QLabel* _status = nullptr;
  QWidget* _close = nullptr;
  QPushButton* _primary = nullptr;
  QPushButton* _repair[4] = {};
  TopologyIssueRowsView* _rows[4] = {};
  QLabel* _overflow[4] = {};
  QString _shownKey;
};

// The floating list of one kind while the workbench is closed.
class TopologyIssueListPanel : public QWidget {
  Q_OBJECT
public:
  static constexpr int kWidth = 236;
  TopologyIssueListPanel(MapViewState& map, TopologyIssueKind kind, QWidget* mapArea);
  void refresh();

  TopologyIssueKind kind() const { return _kind; }
  QWidget* header() const { return _header; }
  QLabel* titleLabel() const { return _title; }
  QWidget* closeButton() const { return _close; }
  QPushButton* repairAllButton() const { return _repair; }
  TopologyIssueRowsView* rows() const { return _rows; }
  QScrollArea* scrollArea() const { return _scroll; }
  // Where the list stands when it was never dragged.
  QPointF defaultPosition() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  MapViewState& _map;
  TopologyIssueKind _kind;
  QPointer<QWidget> _mapArea;
  QWidget* _header = nullptr;
  QLabel* _title = nullptr;
  QWidget* _close = nullptr;
  QScrollArea* _scroll = nullptr;
  TopologyIssueRowsView* _rows = nullptr;
  QPushButton* _repair = nullptr;
};

// The panel and the four lists on `mapArea`, kept current with the state.
struct TopologyPanels {
  TopologyWorkbenchPanel* workbench = nullptr;
  TopologyIssueListPanel* lists[4] = {};
};
TopologyPanels attachTopologyPanels(MapViewState& map, QWidget* mapArea);

// The header colour and the text colour of the selected row of a floating list.
QRgb topologyListHeaderColor(TopologyIssueKind kind);
QRgb topologyListTextColor(TopologyIssueKind kind);

}  // namespace terrakit
