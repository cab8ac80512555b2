/*
 * Docks a table of a layer's attributes at the bottom of the map area and keeps it in step with
 * the shared map state. The constructor builds the widgets once, and attachAttributeTable ties
 * refresh to the map's changed signal. refresh then rereads the layer, search text, edit session,
 * selection and zoom, and passes them to the header, the status chip and the table model. Input
 * goes the other way: searching, zooming and dragging the strip write to the map's panel state,
 * from which refresh, applyZoom and place read the values back.
 */
#include "screen/attributes/attribute_table_panel.h"

#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "core/widgets/layer_action_icons.h"
#include "core/widgets/layer_panel_controls.h"
#include "features/attributes/attribute_table_model.h"
#include "features/attributes/attribute_table_state.h"
#include "features/editing/edit_session.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/geometry_ops/layer_operations.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace terrakit {

namespace {

AppIconDescription tableIcon() {
  return {appSvgElement("rect",
                        {{"x", "3"}, {"y", "4"}, {"width", "18"}, {"height", "16"}, {"rx", "2"}}),
          appSvgPath("M3 10h18M9 4v16")};
}
AppIconDescription zoomOutIcon() { return {appSvgPath("M5 12h14")}; }
AppIconDescription zoomInIcon() { return {appSvgPath("M12 5v14M5 12h14")}; }
AppIconDescription searchIcon() {
  return {appSvgElement("circle", {{"cx", "11"}, {"cy", "11"}, {"r", "7"}}),
          appSvgPath("M21 21l-5-5")};
}

// The theme's small sizes at zoom 1 (12 where the theme gives none).
constexpr double kBaseFontPx = 12;

}  // namespace

// Builds the whole widget tree and leaves it hidden; refresh fills in the texts, the layer actions
// and the rows, and decides when the panel shows.
AttributeTablePanel::AttributeTablePanel(MapViewState& map, QWidget* mapArea)
    : QWidget(mapArea), _map(map), _mapArea(mapArea) {
  setObjectName(QStringLiteral("attributeTablePanel"));
  setAttribute(Qt::WA_StyledBackground, false);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Dragging the strip up makes the table taller.
  _strip = new QWidget(this);
  _strip->setObjectName(QStringLiteral("attributeTableResizeStrip"));
  _strip->setFixedHeight(kStripHeight);
  _strip->setCursor(Qt::SizeVerCursor);
  // The strip is a plain widget without mouse handling of its own; eventFilter turns its presses
  // and moves into a new height.
  _strip->installEventFilter(this);
  column->addWidget(_strip);

  _header = new QWidget(this);
  _header->setFixedHeight(kHeaderHeight);
  auto* header = new QHBoxLayout(_header);
  header->setContentsMargins(12, 8, 8, 8);
  header->setSpacing(10);
  _badge = new AppIcon(tableIcon(), 20, std::nullopt, kAppIconStrokeWidth, _header);
  header->addWidget(_badge);

  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  _title = new QLabel(_header);
  _title->setTextFormat(Qt::PlainText);
  setAppTextStyle(_title, AppTextStyle::titleSmall);
  titleRow->addWidget(_title);

  _chip = new QWidget(_header);
  // This widget only lays out the text and the clear button. Its rounded background is drawn by
  // the panel's paintEvent, which looks up its position.
  _chip->setObjectName(QStringLiteral("attributeTableStatusChip"));
  _chip->setMaximumWidth(220);
  auto* chip = new QHBoxLayout(_chip);
  chip->setContentsMargins(8, 2, 4, 2);
  chip->setSpacing(4);
  _chipText = new QLabel(_chip);
  _chipText->setTextFormat(Qt::PlainText);
  setAppTextStyle(_chipText, AppTextStyle::labelSmall);
  chip->addWidget(_chipText);
  _chipClear = new QToolButton(_chip);
  setAppButtonKind(_chipClear, AppButtonKind::icon);
  _chipClear->setIcon(appQIcon(AppIcons::close(), 12, QColor(0x66, 0x70, 0x85)));
  _chipClear->setToolTip(QStringLiteral("清除筛选/搜索"));
  connect(_chipClear, &QToolButton::clicked, this, [this] { clearFilterAndSearch(); });
  chip->addWidget(_chipClear);
  titleRow->addWidget(_chip);
  titleRow->addStretch(1);
  titles->addLayout(titleRow);
  _subtitle = new QLabel(_header);
  _subtitle->setTextFormat(Qt::PlainText);
  setAppTextStyle(_subtitle, AppTextStyle::bodySmall);
  setAppTextColor(_subtitle, AppColorRole::textMuted);
  titles->addWidget(_subtitle);
  header->addLayout(titles, 1);

  _searchBox = new QWidget(_header);
  _searchBox->setFixedSize(230, 34);
  auto* search = new QHBoxLayout(_searchBox);
  search->setContentsMargins(8, 0, 2, 0);
  search->setSpacing(4);
  search->addWidget(new AppIcon(searchIcon(), 16, std::nullopt, kAppIconStrokeWidth, _searchBox));
  _search = new QLineEdit(_searchBox);
  _search->setPlaceholderText(QStringLiteral("搜索字段 / 值"));
  _search->setFrame(false);
  search->addWidget(_search, 1);
  _searchClear = new QToolButton(_searchBox);
  setAppButtonKind(_searchClear, AppButtonKind::icon);
  _searchClear->setIcon(appQIcon(AppIcons::close(), 14, QColor(0x66, 0x70, 0x85)));
  _searchClear->setToolTip(QStringLiteral("清空搜索"));
  search->addWidget(_searchClear);
  // Typing stores the text in the shared state, and the rows are filtered from there in refresh.
  // The grid goes back to the top because the old scroll position means nothing in a different set
  // of rows. `_grid` is created further down, so the box's text must not change before then.
  connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
    _map.setState([&] { _map.panels()._attrFilterText = text; });
    _grid->scrollToTop();
  });
  connect(_searchClear, &QToolButton::clicked, this, [this] { _search->clear(); });
  header->addWidget(_searchBox);

  _actionBox = new QWidget(_header);
  auto* actions = new QHBoxLayout(_actionBox);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(2);
  // The order of these calls matters: refresh reaches the four layer actions as `_buttons` 0 to 3,
  // so a new button must be added after them or the indexes there changed too. They get no tap
  // handler here, as it depends on the current layer.
  const auto addButton = [&](AppIconDescription icon, const QString& tip) {
    HeaderIconBtn::Options o;
    o.icon = std::move(icon);
    o.tooltip = tip;
    auto* b = new HeaderIconBtn(o, _actionBox);
    actions->addWidget(b);
    _buttons << b;
    return b;
  };
  // The same icons as the layer toolbar's buttons for these actions.
  addButton(LayerActionIcons::columnsGear(), QStringLiteral("字段管理"));
  addButton(LayerActionIcons::arithmetic(), QStringLiteral("字段计算器"));
  addButton(LayerActionIcons::funnel(), QStringLiteral("筛选"));
  addButton(LayerActionIcons::trayDown(), QStringLiteral("导出 CSV"));
  {
    HeaderIconBtn::Options o;
    o.icon = zoomOutIcon();
    o.tooltip = QStringLiteral("缩小 (Ctrl+滚轮)");
    // Zoom steps multiply rather than add: from 1.0 a step out asks for about 0.91, and a step in
    // from there asks for 1.0 again.
    o.onTap = [this] { _map.panels()._setAttrTableZoom(_map.panels()._attrTableZoom / 1.1); };
    auto* b = new HeaderIconBtn(o, _actionBox);
    actions->addWidget(b);
    _buttons << b;
  }
  _zoomLabel = new QLabel(_actionBox);
  _zoomLabel->setObjectName(QStringLiteral("attributeTableZoom"));
  setAppTextStyle(_zoomLabel, AppTextStyle::labelSmall);
  actions->addWidget(_zoomLabel);
  {
    HeaderIconBtn::Options o;
    o.icon = zoomInIcon();
    o.tooltip = QStringLiteral("放大 (Ctrl+滚轮)");
    o.onTap = [this] { _map.panels()._setAttrTableZoom(_map.panels()._attrTableZoom * 1.1); };
    auto* b = new HeaderIconBtn(o, _actionBox);
    actions->addWidget(b);
    _buttons << b;
  }
  {
    HeaderIconBtn::Options o;
    o.icon = AppIcons::close();
    o.tooltip = QStringLiteral("关闭");
    // Only the shared flag is cleared here; the panel hides when refresh next finds it false.
    o.onTap = [this] {
      if (_map.params().showTable) _map.params().showTable->setValue(false);
    };
    auto* b = new HeaderIconBtn(o, _actionBox);
    actions->addWidget(b);
    _buttons << b;
  }
  header->addWidget(_actionBox);
  column->addWidget(_header);

  auto* divider = new QWidget(this);
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  column->addWidget(divider);

  _model = new AttributeTableModel(this);
  _grid = new QTableView(this);
  _grid->setObjectName(QStringLiteral("attributeTableGrid"));
  _grid->setModel(_model);
  // The view keeps no selection of its own. Marked rows come from the isSelected function that
  // refresh puts into the model's content, so the table shows the selection held by the session or
  // the map.
  _grid->setSelectionMode(QAbstractItemView::NoSelection);
  _grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _grid->setFocusPolicy(Qt::NoFocus);
  _grid->setWordWrap(false);
  _grid->setTextElideMode(Qt::ElideRight);
  _grid->setSortingEnabled(false);
  _grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  _grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  _grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  _grid->verticalHeader()->hide();
  _grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Lets rows shrink with the zoom instead of stopping at the style's minimum; at zoom 0.5 a row
  // is 15 pixels high.
  _grid->verticalHeader()->setMinimumSectionSize(1);
  _grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  _grid->horizontalHeader()->setMinimumSectionSize(1);
  _grid->horizontalHeader()->setStretchLastSection(false);
  _grid->horizontalHeader()->setSectionsClickable(false);
  _grid->horizontalHeader()->setHighlightSections(false);
  _grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Wheel events over a scroll area arrive at its viewport, so the filter for zooming sits there
  // and not on the grid.
  _grid->viewport()->installEventFilter(this);
  // A search or filter can leave out rows, so the row number is translated into the feature's
  // index before it is used. A negative index means there is no feature to select.
  connect(_grid, &QTableView::clicked, this, [this](const QModelIndex& index) {
    const int feature = _model->featureIndexAt(index.row());
    if (_layer && feature >= 0) _map.panels()._selectFromTable(_layer, feature);
  });
  // A reset forgets the section sizes.
  connect(_model, &QAbstractItemModel::modelReset, this, [this] {
    // Forgetting the applied zoom makes applyZoom skip its early return and set every column width
    // again, even though the zoom itself is unchanged.
    _appliedZoom = 0;
    applyZoom();
  });
  column->addWidget(_grid, 1);
  _empty = new QLabel(QStringLiteral("请先加载一个矢量图层"), this);
  _empty->setAlignment(Qt::AlignCenter);
  setAppTextColor(_empty, AppColorRole::textMuted);
  column->addWidget(_empty, 1);

  // The panel is not in a layout of the map area, so it watches that widget's resizes to stay at
  // its bottom edge.
  if (_mapArea) _mapArea->installEventFilter(this);
  hide();
}

// Brings the panel in line with the map state. If the table is switched off or the map is not
// mounted, it returns after hiding, so `_layer` and the rows keep their last values until the next
// refresh that shows the panel.
void AttributeTablePanel::refresh() {
  MapPanelsPart& panels = _map.panels();
  const bool shown = _map.params().showTable && _map.params().showTable->value();
  if (!shown || !_map.mounted()) {
    hide();
    return;
  }
  _layer = panels._tableLayer();
  EditSession* session = _map.editSession();
  const bool editing = session != nullptr;

  // The text is written only when it differs, since setting it would move the cursor while the
  // user types. Signals are blocked because textChanged would call setState again from within this
  // refresh.
  if (_search->text() != panels._attrFilterText) {
    const QSignalBlocker block(_search);
    _search->setText(panels._attrFilterText);
  }
  _searchClear->setVisible(!panels._attrFilterText.isEmpty());
  _search->setEnabled(_layer != nullptr);

  if (editing) {
    _title->setText(QStringLiteral("编辑会话 · 属性表"));
  } else if (_layer) {
    _title->setText(QStringLiteral("属性表 · ") + _layer->name);
  } else {
    _title->setText(QStringLiteral("属性表"));
  }
  // The session's status texts (mode, selection, snapping) come with the edit card.
  _subtitle->setText(_layer && !editing ? QStringLiteral("当前图层底部停靠") : QString());
  _subtitle->setVisible(_layer != nullptr);

  // The four layer actions work only with a layer.
  const auto setAction = [&](int i, std::function<void()> tap) {
    HeaderIconBtn::Options o = _buttons[i]->options();
    o.onTap = _layer ? std::move(tap) : std::function<void()>();
    _buttons[i]->setOptions(o);
  };
  // Each handler holds its own shared pointer, so an action applies to the layer shown at this
  // refresh and that layer stays alive for it. The next refresh replaces the handlers.
  const std::shared_ptr<MapLayer> layer = _layer;
  setAction(0, [this, layer] {
    if (_map.panels().onOpenFieldManager) _map.panels().onOpenFieldManager(layer);
  });
  setAction(1, [this, layer] {
    if (_map.panels().onOpenFieldCalculator) _map.panels().onOpenFieldCalculator(layer);
  });
  setAction(2, [this, layer] {
    if (_map.panels().onOpenFilter) _map.panels().onOpenFilter(layer);
  });
  setAction(3, [this, layer] { _map.panels()._exportTableCsv(layer); });

  _zoomLabel->setText(QString::number(std::lround(panels._attrTableZoom * 100)) +
                      QStringLiteral("%"));

  // A layer without data is treated like no layer: the model is emptied, so no rows of the
  // previous layer linger behind the message.
  if (!_layer || !_layer->data) {
    _chip->hide();
    _grid->hide();
    _empty->show();
    _model->setContent({});
  } else {
    const AttributeTableSource source = panels._tableSource(_layer);
    const AttributeTableRows rows =
        buildAttributeTableRows(source.recordIfLoaded, source.rowCount, _layer->data->fieldNames,
                                _layer->filterMask, panels._attrFilterText);
    // An active search counts as filtering even when it matches every row: with 50 of 50 rows
    // left, the chip is still tinted and offers its clear button.
    const bool filtered = rows.filteredCount != rows.totalCount || rows.hasSearch();
    // A session may be editing a layer other than the one in the table. The title and chip follow
    // any session, but the row marks below use the session only when the layers are the same.
    const bool sessionOnLayer = session && session->layer == _layer;
    if (editing) {
      const int steps = int(session->undoStack.size());
      _chipText->setText(steps == 0 ? QStringLiteral("无未保存")
                                    : QStringLiteral("未保存 %1").arg(steps));
    } else {
      _chipText->setText(rows.statusText());
    }
    _chipHighlighted = filtered || (editing && session->dirty());
    _chipClear->setVisible(filtered);
    _chip->setProperty("highlighted", _chipHighlighted);
    _chip->show();
    _chip->update();

    AttributeTableModel::Content content;
    content.fieldNames = _layer->data->fieldNames;
    content.total = rows.totalCount;
    content.rows = rows.visibleRows;
    content.record = source.record;
    if (sessionOnLayer) {
      // The selection is copied into a set, which makes the test for each row quick but fixes it
      // at this moment; a later change shows after the next refresh.
      const QList<int> selected = session->selected;
      const QSet<int> set(selected.begin(), selected.end());
      content.isSelected = [set](int i) { return set.contains(i); };
      // Unlike the copied selection, the session is read live through its pointer. The range test
      // comes first, so isDeltaWorkingIndex is not asked about an index outside the working list.
      content.isDelta = [session](int i) {
        return i >= 0 && i < session->working.length() && session->isDeltaWorkingIndex(i);
      };
    } else if (_map.selection().layer() == _layer) {
      const QList<int>& ids = _map.selection().ids();
      const QSet<int> set(ids.begin(), ids.end());
      content.isSelected = [set](int i) { return set.contains(i); };
    }
    // Has to be read before setContent replaces the old rows. A grid that was empty until now gets
    // its fonts and section sizes set anew, even at an unchanged zoom.
    const bool firstShow = _model->rowCount() == 0 && _model->columnCount() <= 1;
    _model->setContent(std::move(content));
    if (firstShow) _appliedZoom = 0;
    _empty->hide();
    _grid->show();
  }
  // Comes after setContent, because the column widths are set for the columns the model has now.
  // The panel is placed before it is shown, so it does not appear at an old position.
  applyZoom();
  applyHeaderWidth(width());
  place();
  show();
  raise();
}

// Scales fonts, row height, column widths and cell padding from their sizes at zoom 1, and does
// nothing if that zoom is already applied. At 1.5 the font is 18 pixels, rows are 45, the first
// column is 84, the others are 195 and the padding is 12. The lower bound of 1 keeps tiny zooms
// from rounding a font or section to zero.
void AttributeTablePanel::applyZoom() {
  const double z = _map.panels()._attrTableZoom;
  if (z == _appliedZoom) return;
  _appliedZoom = z;
  QFont font = _grid->font();
  font.setPixelSize(std::max(1, int(std::lround(kBaseFontPx * z))));
  _grid->setFont(font);
  QFont headerFont = font;
  headerFont.setWeight(QFont::DemiBold);
  _grid->horizontalHeader()->setFont(headerFont);
  const int rowHeight = std::max(1, int(std::lround(30 * z)));
  _grid->verticalHeader()->setDefaultSectionSize(rowHeight);
  _grid->horizontalHeader()->setFixedHeight(rowHeight);
  _grid->horizontalHeader()->setDefaultSectionSize(std::max(1, int(std::lround(130 * z))));
  for (int c = 1; c < _model->columnCount(); ++c) {
    _grid->horizontalHeader()->resizeSection(c, std::max(1, int(std::lround(130 * z))));
  }
  if (_model->columnCount() > 0) {
    _grid->horizontalHeader()->resizeSection(0, std::max(1, int(std::lround(56 * z))));
  }
  const int margin = int(std::lround(8 * z));
  _grid->setStyleSheet(
      QStringLiteral("QTableView::item { padding-left: %1px; padding-right: %1px; }"
                     "QHeaderView::section { padding-left: %1px; padding-right: %1px; }")
          .arg(margin));
}

// Drops header parts as the panel narrows: first the search box, then the actions, and the badge
// last. At 500 pixels the badge and the buttons show, but the search box does not.
void AttributeTablePanel::applyHeaderWidth(int width) {
  _badge->setVisible(width >= 150);
  _actionBox->setVisible(width >= 420);
  _searchBox->setVisible(width >= 640);
}

// Spans the full width and sits on the bottom edge: in an area 900 high, a height of 300 puts the
// top at 600. The clamped height is used only here and not stored, so the height the user chose
// survives a temporarily small window.
void AttributeTablePanel::place() {
  if (!_mapArea) return;
  const int areaHeight = _mapArea->height();
  const int h = int(std::lround(
      MapPanelsPart::_clampAttrTableHeight(_map.panels()._attrTableSize.height(), areaHeight)));
  const QRect r(0, areaHeight - h, _mapArea->width(), h);
  if (geometry() != r) setGeometry(r);
}

// The search is cleared through the line edit, so its textChanged handler updates the shared text
// as if the user had done it. The layer's filter mask is separate and is removed only if there is
// one.
void AttributeTablePanel::clearFilterAndSearch() {
  if (!_map.panels()._attrFilterText.isEmpty()) _search->clear();
  if (_layer && _layer->filterMask) LayerOperations(_map).clearFilter(_layer->id);
}

// Serves three watched widgets: the map area for docking, the grid's viewport for zooming and the
// strip for dragging. Returning true ends an event here; whatever is not handled goes on to the
// base class and the widget itself.
bool AttributeTablePanel::eventFilter(QObject* watched, QEvent* event) {
  // A hidden panel is skipped, as refresh places it before showing it.
  if (watched == _mapArea && event->type() == QEvent::Resize && isVisible()) {
    place();
  } else if (watched == _grid->viewport() && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (wheel->modifiers().testFlag(Qt::ControlModifier)) {
      // Claimed here, so neither the grid nor the map scrolls.
      const double factor = wheel->angleDelta().y() > 0 ? 1.1 : 1 / 1.1;
      _map.panels()._setAttrTableZoom(_map.panels()._attrTableZoom * factor);
      wheel->accept();
      return true;
    }
  } else if (watched == _strip) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(event);
        _dragging = m->button() == Qt::LeftButton;
        // Global coordinates are needed because the strip moves along with the panel's top edge
        // during the drag, which would distort positions relative to it.
        _dragStartY = m->globalPosition().y();
        // Starts from the clamped height, which is the one on screen. With a larger stored height,
        // the first part of a downward drag would have no visible effect.
        _dragStartHeight = MapPanelsPart::_clampAttrTableHeight(
            _map.panels()._attrTableSize.height(), _mapArea ? _mapArea->height() : 0);
        return true;
      }
      case QEvent::MouseMove: {
        if (!_dragging) break;
        auto* m = static_cast<QMouseEvent*>(event);
        const double dy = m->globalPosition().y() - _dragStartY;
        // Screen y grows downwards, so moving up enlarges the table: from 300, a pointer 40 pixels
        // higher gives dy = -40 and asks for 340.
        const double h = MapPanelsPart::_clampAttrTableHeight(_dragStartHeight - dy,
                                                              _mapArea ? _mapArea->height() : 0);
        // The panel is not resized here; the height goes into the shared state, and place applies
        // it from refresh.
        _map.setState([&] { _map.panels()._attrTableSize.setHeight(h); });
        return true;
      }
      case QEvent::MouseButtonRelease:
        _dragging = false;
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Also covers width changes that come without a refresh, such as place following a resized map
// area.
void AttributeTablePanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyHeaderWidth(width());
}

// Draws the surface, the line under the strip and the chip's pill. Children paint after their
// parent, so the chip's text lands on top of the pill. The chip is nested in the header, hence the
// mapping of its corner to panel coordinates; half its height as radius gives fully round ends.
void AttributeTablePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  p.fillRect(rect(), theme.surface);
  p.setPen(theme.divider);
  p.drawLine(0, kStripHeight, width(), kStripHeight);
  if (_chip->isVisible()) {
    // The status chip: tinted when filtered or while the session has unsaved steps.
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r(_chip->mapTo(this, QPoint(0, 0)), _chip->size());
    QPainterPath path;
    path.addRoundedRect(QRectF(r), r.height() / 2.0, r.height() / 2.0);
    p.fillPath(path, _chipHighlighted ? theme.primarySoft : theme.fieldFill);
  }
}

// The map area owns the panel as its parent. The panel is also the connection's context, so no
// refresh runs after it is destroyed. It stays hidden until the map first reports a change.
AttributeTablePanel* attachAttributeTable(MapViewState& map, QWidget* mapArea) {
  auto* panel = new AttributeTablePanel(map, mapArea);
  QObject::connect(&map, &MapViewState::changed, panel, [panel] { panel->refresh(); });
  return panel;
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("attribute_table_panel", {{"tableIcon", &tableIcon},
                                                                     {"zoomOutIcon", &zoomOutIcon},
                                                                     {"zoomInIcon", &zoomInIcon},
                                                                     {"searchIcon", &searchIcon}});
}  // namespace

}  // namespace terrakit
