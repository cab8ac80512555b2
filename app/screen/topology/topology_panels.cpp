/*
 * Shows topology check results over the map in two forms: a workbench panel with a summary,
 * parameters and short issue sections, and one floating list per issue kind.
 * attachTopologyPanels() builds them and runs their refresh() on MapViewState::changed. Each
 * refresh() reads the map's MapTopologyPart, then hides the widget or brings it up to date; while
 * the workbench is active the lists hide. Both forms draw issues through TopologyIssueRowsView,
 * which asks for row texts by index as it paints, so no copy of the issues is kept here. Clicks go
 * back to MapTopologyPart through lambdas that first check a guarded map pointer.
 */
#include "screen/topology/topology_panels.h"

#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/layer_action_icons.h"
#include "core/widgets/layer_panel_controls.h"
#include "core/widgets/layer_toolbar_icons.h"
#include "features/attributes/attribute_dialog_kit.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/topology/topology_kind_style.h"
#include "features/topology/topology_report.h"
#include "screen/editing/feature_attr_panel.h"
#include "screen/topology/map_topology_part.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace terrakit {

namespace {

// The muted grey of this UI: besides the eye of a hidden issue it colours subtitles, the list
// crosshairs, chips with a zero count and the workbench's close cross.
constexpr QRgb kHiddenEye = 0xFF98A2B3;
constexpr QRgb kNearBlack = 0xFF1D2939;

// The enum value doubles as the index into the per-kind arrays, so the kinds must stay numbered
// from 0 to 3. The title array in TopologyIssueListPanel::refresh() also relies on the order gap,
// overlap, spike, kink.
int kindIndex(TopologyIssueKind kind) { return int(kind); }

// Takes the colour by value, so the caller's colour keeps its own alpha.
QColor tinted(QColor c, double alpha) {
  c.setAlphaF(alpha);
  return c;
}

// The texts of row `i` of a kind's list.
TopologyIssueRowsView::Row rowOf(const MapTopologyPart& t, TopologyIssueKind kind, int i) {
  // `i` must be a valid index of that kind's list, as it is used without a check. The callers get
  // it from a row count they read from _issueCount().
  switch (kind) {
    case TopologyIssueKind::gap: {
      const GapInfo& g = t._topoGaps[i];
      return {QStringLiteral("宽 ") + topologyFmtWidth(g.widthM),
              QStringLiteral("面积 ") + topologyFmtArea(g.areaM2), g.visible};
    }
    case TopologyIssueKind::overlap: {
      const OverlapInfo& o = t._topoOverlaps[i];
      return {QStringLiteral("面积 ") + topologyFmtArea(o.areaM2), QString(), o.visible};
    }
    case TopologyIssueKind::spike: {
      const PointIssueInfo& s = t._topoSpikes[i];
      return {QStringLiteral("长 ") + topologyFmtWidth(s.lengthM),
              QStringLiteral("夹角 ") + QString::number(s.angleDeg, 'f', 2) + QStringLiteral("°"),
              s.visible};
    }
    case TopologyIssueKind::kink:
      break;
  }
  // Kinks are handled after the switch, so the function returns a row on each path without a
  // default case that would silence the compiler's warning about a new kind. featIndex counts from
  // 0 and is shown from 1: index 0 reads "#1".
  const PointIssueInfo& k = t._topoKinks[i];
  return {QStringLiteral("要素 #") + QString::number(k.featIndex + 1), QStringLiteral("自相交点"),
          k.visible};
}

// A white-on-colour cross that runs `onTap`.
class CrossButton : public QWidget {
public:
  CrossButton(QColor color, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), _color(color), _onTap(std::move(onTap)) {
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("关闭"));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap(
        2, 2,
        renderAppIcon(AppIcons::close(), 20, _color, kAppIconStrokeWidth, devicePixelRatioF()));
  }
  // Acts on release, and only with the pointer still over the cross, so a press can be called off
  // by dragging away. _onTap comes last because it may lead to a rebuild of the panel that holds
  // this button.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap)
      _onTap();
  }

private:
  QColor _color;
  std::function<void()> _onTap;
};

// `parent` must not be null: its device pixel ratio sets the pixmap's resolution, which keeps the
// icon sharp on scaled screens.
QLabel* iconLabel(const AppIconDescription& icon, QColor color, int size, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(renderAppIcon(icon, size, color, kAppIconStrokeWidth, parent->devicePixelRatioF()));
  l->setFixedSize(size, size);
  return l;
}

// The disabled colour is the same one at 35% opacity, written as #AARRGGBB so the style sheet
// keeps the alpha: #0B63F6 becomes #590b63f6. The enabled colour uses plain name(), which drops
// alpha.
QPushButton* filledButton(const QString& text, QColor color, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:"
                                  "8px;padding:7px 12px;font-weight:600;}"
                                  "QPushButton:disabled{background:%2;}")
                       .arg(color.name(), tinted(color, 0.35).name(QColor::HexArgb)));
  return b;
}

}  // namespace

// In the floating lists this one colour serves the header, the repair button and the rows' badges
// and tints. The workbench sections take topologyIssueColor() instead.
QRgb topologyListHeaderColor(TopologyIssueKind kind) {
  switch (kind) {
    case TopologyIssueKind::gap:
      return 0xFFD98C00;
    case TopologyIssueKind::overlap:
      return 0xFFE05243;
    case TopologyIssueKind::spike:
      return 0xFFD97706;
    case TopologyIssueKind::kink:
      break;
  }
  return 0xFF7C3AED;
}

// Colours the title of the selected row in a floating list; unselected titles are near black.
QRgb topologyListTextColor(TopologyIssueKind kind) {
  switch (kind) {
    case TopologyIssueKind::gap:
    case TopologyIssueKind::spike:
      return 0xFFB45309;
    case TopologyIssueKind::overlap:
      return 0xFFB91C1C;
    case TopologyIssueKind::kink:
      break;
  }
  return 0xFF5B21B6;
}

// ---- Rows -----------------------------------------------------------------------------------

TopologyIssueRowsView::TopologyIssueRowsView(QColor kindColor, QColor selectedText,
                                             bool crosshairInKindColor, QWidget* parent)
    : QWidget(parent),
      _kind(kindColor),
      _selectedText(selectedText),
      _crosshairInKind(crosshairInKindColor) {
  setCursor(Qt::PointingHandCursor);
}

// Stores the callback rather than the rows: `rowAt` runs on each paint, so it must stay callable
// and valid for indexes 0 to count - 1 until the next setRows(). A negative count is treated as 0.
// The fixed height gives the surrounding scroll area its full range although only exposed rows get
// drawn.
void TopologyIssueRowsView::setRows(int count, std::function<Row(int)> rowAt,
                                    std::optional<int> selected) {
  _count = std::max(0, count);
  _rowAt = std::move(rowAt);
  _selected = selected;
  setFixedHeight(_count * kRowHeight);
  updateGeometry();
  update();
}

QRect TopologyIssueRowsView::rowRect(int index) const {
  return QRect(0, index * kRowHeight, width(), kRowHeight);
}

// Shared by painting and hit testing, so the two must move together. The crosshair is placed from
// it as well: in a view 300 wide the eye spans x 242 to 265, and the 18 px crosshair starts at 265
// + 8 = 273 and ends at 290.
QRect TopologyIssueRowsView::eyeRect(int index) const {
  return QRect(width() - 58, index * kRowHeight + (kRowHeight - 24) / 2, 24, 24);
}

// The 200 is just a preferred width; the height equals the one fixed in setRows().
QSize TopologyIssueRowsView::sizeHint() const { return QSize(200, _count * kRowHeight); }

// Draws just the rows that touch the exposed rectangle, so the cost of a paint follows the visible
// part and not the issue count. _rowsPainted holds how many rows the latest paint drew.
void TopologyIssueRowsView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect exposed = event->rect();
  const int first = std::max(0, exposed.top() / kRowHeight);
  // With no rows this is -1, so the loop below does not start.
  const int last = std::min(_count - 1, exposed.bottom() / kRowHeight);
  _rowsPainted = 0;
  const qreal dpr = devicePixelRatioF();
  for (int i = first; i <= last && _rowAt; ++i) {
    const Row row = _rowAt(i);
    ++_rowsPainted;
    const QRect r = rowRect(i).adjusted(4, 2, -4, -2);
    // An empty optional equals no index, so without a selection no row is highlighted.
    const bool selected = _selected == i;
    if (selected) {
      p.setPen(Qt::NoPen);
      p.setBrush(tinted(_kind, 0.12));
      p.drawRoundedRect(r, 8, 8);
    }
    // Number badge.
    const QRect badge(r.left() + 6, r.center().y() - 11, 22, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(tinted(_kind, 0.16));
    p.drawRoundedRect(badge, 5, 5);
    p.setPen(_kind);
    QFont small = font();
    // Secondary text is 85% of the widget font but at least 7 pt: 10 pt gives 8.5. A font set in
    // pixels reports a point size of -1, and the lower bound turns that into 7 too.
    small.setPointSizeF(std::max(7.0, font().pointSizeF() * 0.85));
    small.setBold(true);
    p.setFont(small);
    p.drawText(badge, Qt::AlignCenter, QString::number(i + 1));
    // Title and subtitle.
    const int textLeft = badge.right() + 8;
    // The text stops 6 px short of the eye; on a very narrow view the width below is clamped to 0
    // instead of going negative.
    const int textRight = eyeRect(i).left() - 6;
    QFont title = font();
    title.setBold(true);
    p.setFont(title);
    p.setPen(selected ? _selectedText : QColor::fromRgba(kNearBlack));
    const QFontMetrics tm(title);
    // Without a subtitle the title takes the full row height and is centred in it; with one it
    // takes a single line at the top and the subtitle follows below.
    const QRect titleRect(textLeft, row.subtitle.isEmpty() ? r.top() : r.top() + 3,
                          std::max(0, textRight - textLeft),
                          row.subtitle.isEmpty() ? r.height() : tm.height());
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(row.title, Qt::ElideRight, titleRect.width()));
    if (!row.subtitle.isEmpty()) {
      QFont sub = font();
      sub.setPointSizeF(std::max(7.0, font().pointSizeF() * 0.85));
      p.setFont(sub);
      p.setPen(QColor::fromRgba(kHiddenEye));
      const QFontMetrics sm(sub);
      const QRect subRect(textLeft, titleRect.bottom() + 1, titleRect.width(), sm.height());
      p.drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter,
                 sm.elidedText(row.subtitle, Qt::ElideRight, subRect.width()));
    }
    // Eye and crosshair.
    const QRect eye = eyeRect(i);
    p.drawPixmap(eye.topLeft() + QPoint(2, 2),
                 renderAppIcon(row.visible ? LayerPanelIcons::eye() : LayerPanelIcons::eyeOff(), 20,
                               row.visible ? _kind : QColor::fromRgba(kHiddenEye),
                               kAppIconStrokeWidth, dpr));
    p.drawPixmap(QPoint(eye.right() + 8, eye.top() + 3),
                 renderAppIcon(LayerActionIcons::viewfinder(), 18,
                               _crosshairInKind ? _kind : QColor::fromRgba(kHiddenEye),
                               kAppIconStrokeWidth, dpr));
  }
}

// Acts on press, not release. The eye's hit area is its 24 px square grown by 4 px per side, so 32
// px; a press elsewhere in the row, crosshair included, locates the issue. A press on the eye does
// not fall through to onLocate even when onToggleVisible is unset.
void TopologyIssueRowsView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  const int i = at.y() / kRowHeight;
  if (i < 0 || i >= _count) return;
  if (eyeRect(i).adjusted(-4, -4, 4, 4).contains(at)) {
    if (onToggleVisible) onToggleVisible(i);
  } else if (onLocate) {
    onLocate(i);
  }
}

// ---- Workbench panel --------------------------------------------------------------------------

TopologyWorkbenchPanel::TopologyWorkbenchPanel(MapViewState& map, QWidget* mapArea)
    : QWidget(mapArea), _map(map), _mapArea(mapArea) {
  setObjectName(QStringLiteral("topologyWorkbenchPanel"));
  auto* outer = new QVBoxLayout(this);
  // One pixel is left free around the scroll area for the border drawn in paintEvent().
  outer->setContentsMargins(1, 1, 1, 1);
  _scroll = new QScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  outer->addWidget(_scroll);
  // Lets eventFilter() see the map area's resizes, which this child widget would not hear of by
  // itself.
  mapArea->installEventFilter(this);
  hide();
}

// This and the two accessors below return null for a kind that got no such widget in the last
// rebuild(). The pointers hold until the next rebuild(), which replaces the whole content, so
// callers should not keep them.
QPushButton* TopologyWorkbenchPanel::repairAllButton(TopologyIssueKind kind) const {
  return _repair[kindIndex(kind)];
}
TopologyIssueRowsView* TopologyWorkbenchPanel::rowsOf(TopologyIssueKind kind) const {
  return _rows[kindIndex(kind)];
}
QLabel* TopologyWorkbenchPanel::overflowLabel(TopologyIssueKind kind) const {
  return _overflow[kindIndex(kind)];
}

void TopologyWorkbenchPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& theme = AppWorkbenchTheme::of(this);
  p.setPen(QPen(theme.border, 1));
  p.setBrush(theme.surface);
  // The half pixel inset centres the 1 px pen on pixels, so the outline is not cut off at the
  // widget's edge.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

// Brings the panel in line with the topology part: hidden without an active workbench and a target
// layer, otherwise rebuilt if its key changed, then placed and raised. The key outlives a hide, so
// showing the same state again reuses the existing content. Whatever rebuild() newly displays must
// be added to the key, or the panel would go on showing old values.
void TopologyWorkbenchPanel::refresh() {
  MapTopologyPart& t = _map.topology();
  const std::shared_ptr<MapLayer> target =
      t._topologyWorkbenchActive ? t._topologyTargetLayer() : nullptr;
  if (!_mapArea || !target) {
    hide();
    return;
  }
  // Everything the content shows goes into the key: the panel is rebuilt only when it changes.
  QStringList key{target->id,
                  target->name,
                  QString::number(t._topoMarkerRevision),
                  t._topoBusy ? QStringLiteral("1") : QStringLiteral("0"),
                  t._topologyRepairTarget() ? QStringLiteral("1") : QStringLiteral("0"),
                  t._topologySummary(target).parameterLabel(),
                  t._topologySummary(target).statusLabel(),
                  t._topologySummary(target).aiSuggestion()};
  for (TopologyIssueKind kind : kTopologyIssueKinds) {
    // -1 stands for no selection, which keeps it apart from a selected first issue, index 0.
    key << QString::number(t._issueCount(kind))
        << QString::number(t._selectedIssue(kind).value_or(-1));
  }
  const QString joined = key.join(u'|');
  if (joined != _shownKey) {
    _shownKey = joined;
    rebuild();
  }
  // Placed even when nothing was rebuilt, since the zoom buttons may have appeared or moved in the
  // meantime.
  place();
  show();
  raise();
}

// Sets the panel's rectangle from the map area, the zoom buttons and the content's height. Before
// the first rebuild() there is no content to measure, so it does nothing.
void TopologyWorkbenchPanel::place() {
  if (!_mapArea || !_content) return;
  const QSize area = _mapArea->size();
  // Keeps the left edge 324 px from the map's right edge, but at least 8 px from its left: a 1000
  // px map gives 676, a 300 px map gives 8.
  const int left = std::max(8, area.width() - 324);
  // An 800 px high map allows 672 px; below 408 px the floor of 280 takes over.
  int maxHeight = std::max(280, area.height() - 128);
  // The map's zoom buttons stand at the bottom right, under the panel's column: a long panel
  // ends above them and scrolls, so they stay in reach.
  if (const QWidget* controls = _mapArea->findChild<QWidget*>(QStringLiteral("map-quick-controls"),
                                                              Qt::FindDirectChildrenOnly);
      controls && controls->isVisible() && controls->geometry().right() >= left &&
      controls->geometry().left() <= left + kWidth) {
    maxHeight = std::min(maxHeight, std::max(kMinHeight, controls->geometry().top() - 8 - kTop));
  }
  // As high as the content at the width it is shown at, its wrapped lines included, measured in
  // the fonts and styles it is drawn in; a new content has them only once polished.
  _content->ensurePolished();
  // Runs any pending layout now, so the height read below counts the widgets and wrapped lines
  // just added rather than an earlier state.
  if (QLayout* l = _content->layout()) l->activate();
  const QMargins margins = layout()->contentsMargins();
  // The wrapped labels' height depends on their width, so the content is measured at the width
  // left inside the margins; those margins are added back to the height afterwards.
  const int inner = kWidth - margins.left() - margins.right();
  const int needed = (_content->hasHeightForWidth() ? _content->heightForWidth(inner)
                                                    : _content->sizeHint().height()) +
                     margins.top() + margins.bottom();
  const QRect placed(left, kTop, kWidth, std::min(maxHeight, needed));
  // Skipping an unchanged rectangle matters because place() also runs in answer to layout
  // requests.
  if (geometry() != placed) setGeometry(placed);
}

bool TopologyWorkbenchPanel::eventFilter(QObject* watched, QEvent* event) {
  // The content asked for other room (its fonts and styles came, a text wrapped anew), or the
  // map changed its size: the panel takes its new height.
  if ((watched == _content && event->type() == QEvent::LayoutRequest) ||
      (watched == _mapArea && event->type() == QEvent::Resize)) {
    // A hidden panel can wait: refresh() places it before showing it.
    if (isVisible()) place();
  }
  return QWidget::eventFilter(watched, event);
}

// Builds a fresh content widget for the current target and swaps it into the scroll area,
// resetting the member pointers to the new widgets. Called from refresh(), which has already made
// sure that a target exists.
void TopologyWorkbenchPanel::rebuild() {
  MapTopologyPart& t = _map.topology();
  const std::shared_ptr<MapLayer> target = t._topologyTargetLayer();
  const TopologyWorkbenchSummary summary = t._topologySummary(target);
  const QColor primaryBlue = QColor::fromRgba(0xFF0B63F6);
  // The buttons' lambdas hold this QPointer and not a reference: it turns null when the map state
  // is destroyed, so a late click does nothing.
  QPointer<MapViewState> guard(&_map);
  // Wraps an action on the topology part into a click handler that looks the part up at click time
  // and skips it when the map is gone or not mounted.
  const auto onMap = [guard](std::function<void(MapTopologyPart&)> fn) {
    return [guard, fn = std::move(fn)] {
      if (guard && guard->mounted()) fn(guard->topology());
    };
  };

  // Cleared first because kinds without issues get no section below, and their old pointers would
  // otherwise lead to widgets about to be deleted.
  for (int i = 0; i < 4; ++i) {
    _repair[i] = nullptr;
    _rows[i] = nullptr;
    _overflow[i] = nullptr;
  }
  _primary = nullptr;
  _content = new QWidget;
  _content->setObjectName(QStringLiteral("topologyWorkbenchContent"));
  _content->setAttribute(Qt::WA_TranslucentBackground);
  auto* col = new QVBoxLayout(_content);
  col->setContentsMargins(14, 12, 14, 14);
  col->setSpacing(10);

  // Header.
  auto* head = new QHBoxLayout;
  head->addWidget(iconLabel(LayerToolbarIcons::shieldCheck(), primaryBlue, 22, _content));
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  _status = new QLabel(summary.statusLabel(), _content);
  _status->setObjectName(QStringLiteral("topologyStatus"));
  QFont bold = _status->font();
  bold.setBold(true);
  _status->setFont(bold);
  // Cut to the width the header leaves it, in the font it is drawn in.
  auto* layerName = new ElidedLine(target ? target->name : QString(), _content);
  layerName->setObjectName(QStringLiteral("topologyLayerName"));
  setAppTextColor(layerName, AppColorRole::textMuted);
  titles->addWidget(_status);
  titles->addWidget(layerName);
  head->addLayout(titles, 1);
  _close = new CrossButton(QColor::fromRgba(kHiddenEye),
                           onMap([](MapTopologyPart& p) { p._clearTopologyResults(); }), _content);
  _close->setObjectName(QStringLiteral("topologyPanelClose"));
  head->addWidget(_close, 0, Qt::AlignTop);
  col->addLayout(head);

  // Summary chips, two per line: four in one line are wider than the panel.
  auto* chipLines = new QVBoxLayout;
  chipLines->setSpacing(6);
  QHBoxLayout* chips = nullptr;
  int chipCount = 0;
  for (const TopologyIssueGroup& g : topologyWorkbenchGroups(
           summary.gapCount, summary.overlapCount, summary.spikeCount, summary.kinkCount)) {
    const QColor accent = QColor::fromRgba(topologyIssueColor(g.kind));
    auto* chip = new QWidget(_content);
    chip->setObjectName(QStringLiteral("topologyChip%1").arg(kindIndex(g.kind)));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(6, 3, 8, 3);
    row->setSpacing(4);
    row->addWidget(iconLabel(topologyIssueIcon(g.kind), accent, 14, chip));
    // A kind not checked has no count to show: "0" would read as checked and clean.
    const bool unchecked = g.count == 0 && !summary.isChecked(g.kind);
    auto* text = new QLabel(
        g.label + u' ' + (unchecked ? QStringLiteral("未查") : QString::number(g.count)), chip);
    text->setObjectName(QStringLiteral("chipText"));
    const QColor fg = g.count > 0 ? accent : QColor::fromRgba(kHiddenEye);
    text->setStyleSheet(QStringLiteral("color:%1;").arg(fg.name()));
    row->addWidget(text);
    chip->setAttribute(Qt::WA_StyledBackground);
    chip->setStyleSheet(QStringLiteral("#%1{background:%2;border-radius:10px;}")
                            .arg(chip->objectName(),
                                 tinted(accent, g.count > 0 ? 0.16 : 0.06).name(QColor::HexArgb)));
    // Chips 0 and 2 open a new line, while 1 and 3 join the current one. A line gets its stretch
    // when the next one opens, which keeps the chips to the left; the last line gets its own after
    // the loop.
    if (chipCount++ % 2 == 0) {
      if (chips) chips->addStretch();
      chips = new QHBoxLayout;
      chips->setSpacing(6);
      chipLines->addLayout(chips);
    }
    chips->addWidget(chip);
  }
  if (chips) chips->addStretch();
  col->addLayout(chipLines);

  auto* suggestion = new QLabel(summary.aiSuggestion(), _content);
  suggestion->setObjectName(QStringLiteral("topologySuggestion"));
  suggestion->setWordWrap(true);
  suggestion->setStyleSheet(
      QStringLiteral("background:#EAF3FF;color:#0B3B8A;border-radius:8px;padding:8px;"));
  // An empty label would still show its padded blue box.
  suggestion->setVisible(!suggestion->text().isEmpty());
  col->addWidget(suggestion);
  auto* params = new QLabel(summary.parameterLabel(), _content);
  params->setObjectName(QStringLiteral("topologyParameters"));
  // Long tolerances or large text make the line wider than the panel: it wraps.
  params->setWordWrap(true);
  setAppTextStyle(params, AppTextStyle::bodySmall);
  setAppTextColor(params, AppColorRole::textMuted);
  col->addWidget(params);
  auto* gapScope = new QLabel(summary.gapScopeLabel(), _content);
  gapScope->setObjectName(QStringLiteral("topologyGapScope"));
  gapScope->setWordWrap(true);
  setAppTextStyle(gapScope, AppTextStyle::bodySmall);
  setAppTextColor(gapScope, AppColorRole::textMuted);
  col->addWidget(gapScope);

  // With results the panel lists the issues and its main button exports the report; without them
  // that button starts a check on the target layer.
  if (t._topologyHasResults()) {
    // Repairing needs an idle topology part and a layer to repair. The state is fixed when the
    // button is built, which is why both conditions are part of the key in refresh().
    const bool canRepair = !t._topoBusy && t._topologyRepairTarget();
    for (TopologyIssueKind kind : kTopologyIssueKinds) {
      const int count = t._issueCount(kind);
      if (count == 0) continue;
      const int k = kindIndex(kind);
      const QColor accent = QColor::fromRgba(topologyIssueColor(kind));
      auto* section = new QWidget(_content);
      section->setObjectName(QStringLiteral("topologySection%1").arg(k));
      section->setAttribute(Qt::WA_StyledBackground);
      section->setStyleSheet(
          QStringLiteral("#%1{background:%2;border:1px solid %3;border-radius:10px;}")
              .arg(section->objectName(), tinted(accent, 0.06).name(QColor::HexArgb),
                   accent.name()));
      auto* sc = new QVBoxLayout(section);
      sc->setContentsMargins(0, 0, 0, 6);
      sc->setSpacing(2);
      auto* bar = new QWidget(section);
      bar->setObjectName(QStringLiteral("sectionBar"));
      bar->setAttribute(Qt::WA_StyledBackground);
      bar->setStyleSheet(QStringLiteral("#sectionBar{background:%1;border-top-left-radius:9px;"
                                        "border-top-right-radius:9px;}")
                             .arg(accent.name()));
      auto* br = new QHBoxLayout(bar);
      br->setContentsMargins(8, 4, 6, 4);
      br->addWidget(iconLabel(topologyIssueIcon(kind), Qt::white, 16, bar));
      auto* label = new QLabel(
          topologyIssueLabel(kind) + u' ' + QString::number(count) + QStringLiteral("处"), bar);
      label->setStyleSheet(QStringLiteral("color:white;font-weight:700;"));
      br->addWidget(label, 1);
      auto* repair = new QPushButton(QStringLiteral("全部修复"), bar);
      repair->setObjectName(QStringLiteral("topologyRepairAll%1").arg(k));
      repair->setFlat(true);
      repair->setCursor(Qt::PointingHandCursor);
      repair->setStyleSheet(
          QStringLiteral("QPushButton{color:white;border:none;font-weight:600;}"
                         "QPushButton:disabled{color:rgba(255,255,255,110);}"));
      repair->setEnabled(canRepair);
      // The layer is looked up again on the click, since the repair target may have changed after
      // the button was built; with none the click does nothing.
      QObject::connect(repair, &QPushButton::clicked, repair, onMap([kind](MapTopologyPart& p) {
                         if (auto layer = p._topologyRepairTarget()) (void)p._runFix(kind, layer);
                       }));
      br->addWidget(repair);
      _repair[k] = repair;
      sc->addWidget(bar);

      auto* rows = new TopologyIssueRowsView(accent, accent, true, section);
      rows->setObjectName(QStringLiteral("topologyRows%1").arg(k));
      // A section previews at most three issues: with 5 it shows rows 0 to 2 and a line saying
      // that 2 more remain. The rows keep the list's own indexes, so locating and toggling need no
      // conversion.
      const int shown = std::min(count, 3);
      rows->setRows(
          shown,
          [guard, kind](int i) {
            // Painting may ask for a row after the map state is gone, so an empty row stands in
            // for it.
            return guard ? rowOf(guard->topology(), kind, i) : TopologyIssueRowsView::Row{};
          },
          t._selectedIssue(kind));
      rows->onLocate = [guard, kind](int i) {
        if (guard && guard->mounted()) guard->topology()._locateIssue(kind, i);
      };
      rows->onToggleVisible = [guard, kind](int i) {
        if (guard && guard->mounted()) guard->topology()._toggleIssueVisible(kind, i);
      };
      _rows[k] = rows;
      sc->addWidget(rows);
      if (count > 3) {
        auto* more = new QLabel(QStringLiteral("还有 ") + QString::number(count - 3) +
                                    QStringLiteral(" 处，可导出报告查看完整清单"),
                                section);
        more->setObjectName(QStringLiteral("topologyOverflow%1").arg(k));
        more->setContentsMargins(10, 0, 10, 0);
        setAppTextStyle(more, AppTextStyle::bodySmall);
        setAppTextColor(more, AppColorRole::textMuted);
        _overflow[k] = more;
        sc->addWidget(more);
      }
      col->addWidget(section);
    }
    _primary = filledButton(QStringLiteral("生成质检报告并导出"), primaryBlue, _content);
    _primary->setIcon(appQIcon(LayerActionIcons::trayDown(), 16, Qt::white));
    _primary->setEnabled(!t._topoBusy);
    QObject::connect(_primary, &QPushButton::clicked, _primary,
                     onMap([](MapTopologyPart& p) { (void)p._exportTopologyReport(); }));
  } else {
    _primary = filledButton(QStringLiteral("开始质检"), primaryBlue, _content);
    _primary->setIcon(appQIcon(LayerToolbarIcons::shieldCheck(), 16, Qt::white));
    _primary->setEnabled(!t._topoBusy);
    QObject::connect(_primary, &QPushButton::clicked, _primary, onMap([](MapTopologyPart& p) {
                       if (auto layer = p._topologyTargetLayer())
                         (void)p._runTopologyWorkbench(layer);
                     }));
  }
  _primary->setObjectName(QStringLiteral("topologyPrimary"));
  col->addWidget(_primary);
  // Takes up spare height when the scroll area is taller than the content, so the sections stay
  // packed at the top.
  col->addStretch();

  // The old content may hold the button whose click led here: it goes once the click is over.
  if (QWidget* old = _scroll->takeWidget()) {
    // takeWidget() gives ownership back to the caller, so without this the replaced content would
    // leak.
    old->hide();
    old->deleteLater();
  }
  // The scroll area takes ownership of the content, which was created without a parent. The filter
  // lets eventFilter() answer its layout requests; those of the old content no longer match
  // _content and are ignored.
  _scroll->setWidget(_content);
  _content->installEventFilter(this);
}

// ---- Floating lists ---------------------------------------------------------------------------

TopologyIssueListPanel::TopologyIssueListPanel(MapViewState& map, TopologyIssueKind kind,
                                               QWidget* mapArea)
    : QWidget(mapArea), _map(map), _kind(kind), _mapArea(mapArea) {
  // Unlike the workbench, a list builds its widgets once here; refresh() then updates the title,
  // rows, button state and geometry in place.
  setObjectName(QStringLiteral("topologyIssueList%1").arg(kindIndex(kind)));
  const QColor header = QColor::fromRgba(topologyListHeaderColor(kind));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(1, 1, 1, 8);
  col->setSpacing(0);
  _header = new QWidget(this);
  _header->setObjectName(QStringLiteral("listHeader"));
  _header->setAttribute(Qt::WA_StyledBackground);
  _header->setStyleSheet(QStringLiteral("#listHeader{background:%1;border-top-left-radius:13px;"
                                        "border-top-right-radius:13px;}")
                             .arg(header.name()));
  auto* head = new QHBoxLayout(_header);
  head->setContentsMargins(10, 6, 6, 6);
  head->setSpacing(6);
  head->addWidget(iconLabel(topologyIssueIcon(kind), Qt::white, 16, _header));
  _title = new QLabel(_header);
  _title->setStyleSheet(QStringLiteral("color:white;font-weight:700;"));
  head->addWidget(_title, 1);
  QPointer<MapViewState> guard(&map);
  _close = new CrossButton(
      Qt::white,
      [guard, kind] {
        if (guard && guard->mounted()) guard->topology()._closeIssueList(kind);
      },
      _header);
  _close->setObjectName(QStringLiteral("topologyListClose"));
  head->addWidget(_close);
  col->addWidget(_header);
  // The drag does not move the widget here. It passes the delta to the topology part, with the
  // default position as the starting point for a list that has no offset yet; refresh() then
  // places the panel from _issueListOffset().
  new PanelHeaderDrag(_header, [this, guard](QPointF delta) {
    if (guard && guard->mounted())
      guard->topology()._moveIssueList(_kind, defaultPosition(), delta);
  });

  _scroll = new QScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Created without a parent because setWidget() below takes ownership. The false leaves the
  // crosshairs grey, where the workbench draws them in the kind's colour.
  _rows = new TopologyIssueRowsView(header, QColor::fromRgba(topologyListTextColor(kind)), false);
  _rows->setObjectName(QStringLiteral("topologyListRows"));
  _rows->onLocate = [guard, kind](int i) {
    if (guard && guard->mounted()) guard->topology()._locateIssue(kind, i);
  };
  _rows->onToggleVisible = [guard, kind](int i) {
    if (guard && guard->mounted()) guard->topology()._toggleIssueVisible(kind, i);
  };
  _scroll->setWidget(_rows);
  col->addWidget(_scroll);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color:#EAECF0;"));
  col->addWidget(divider);
  auto* foot = new QHBoxLayout;
  foot->setContentsMargins(10, 8, 10, 0);
  _repair = filledButton(QStringLiteral("全部修复"), header, this);
  _repair->setObjectName(QStringLiteral("topologyListRepairAll"));
  QObject::connect(_repair, &QPushButton::clicked, this, [guard, kind] {
    if (!guard || !guard->mounted()) return;
    MapTopologyPart& t = guard->topology();
    if (auto layer = t._topologyRepairTarget()) (void)t._runFix(kind, layer);
  });
  foot->addWidget(_repair);
  col->addLayout(foot);
  hide();
}

// The place used while the topology part holds no offset for this list. The left edge is 248 px
// from the map's right edge and not below 0: a 1000 px map gives x 752, a 200 px map gives 0.
QPointF TopologyIssueListPanel::defaultPosition() const {
  const double top = _kind == TopologyIssueKind::overlap ? 404 : 64;
  const double width = _mapArea ? _mapArea->width() : 0;
  return {std::max(0.0, width - 248), top};
}

void TopologyIssueListPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& theme = AppWorkbenchTheme::of(this);
  p.setPen(QPen(theme.border, 1));
  p.setBrush(theme.surface);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

// Hides the list without issues of its kind or while the workbench is active; otherwise updates
// and shows it. The count read here also bounds the row indexes, so setRows() must run again
// whenever the issues change.
void TopologyIssueListPanel::refresh() {
  MapTopologyPart& t = _map.topology();
  const int count = t._issueCount(_kind);
  if (!_mapArea || t._topologyWorkbenchActive || count == 0) {
    hide();
    return;
  }
  // Indexed by kindIndex(), so the order has to follow the enum.
  const QString titles[] = {QStringLiteral("缝隙 "), QStringLiteral("重叠 "),
                            QStringLiteral("突刺/细长条 "), QStringLiteral("扭结 ")};
  _title->setText(titles[kindIndex(_kind)] + QString::number(count) + QStringLiteral(" 处"));
  QPointer<MapViewState> guard(&_map);
  const TopologyIssueKind kind = _kind;
  _rows->setRows(
      count,
      [guard, kind](int i) {
        return guard ? rowOf(guard->topology(), kind, i) : TopologyIssueRowsView::Row{};
      },
      t._selectedIssue(_kind));
  _repair->setEnabled(!t._topoBusy && t._topologyRepairTarget() != nullptr);
  const int maxList = _kind == TopologyIssueKind::overlap ? 280 : 320;
  // The list grows with its rows up to the limit and scrolls beyond it, so a short list leaves no
  // blank space.
  const int listHeight = std::min(maxList, count * TopologyIssueRowsView::kRowHeight);
  _scroll->setFixedHeight(listHeight);
  const QPointF at = t._issueListOffset(_kind).value_or(defaultPosition());
  // Comes after the new scroll height and title are set, so that the size hint read next includes
  // them. The final width is kWidth whatever adjustSize() chose.
  adjustSize();
  setGeometry(int(at.x()), int(at.y()), kWidth, sizeHint().height());
  show();
  raise();
}

// The panels become children of `mapArea`, which deletes them; the returned struct holds plain
// pointers. Both arguments must be valid, and `map` has to outlive the panels' refreshes, as they
// keep a reference to it.
TopologyPanels attachTopologyPanels(MapViewState& map, QWidget* mapArea) {
  TopologyPanels panels;
  panels.workbench = new TopologyWorkbenchPanel(map, mapArea);
  for (TopologyIssueKind kind : kTopologyIssueKinds)
    panels.lists[kindIndex(kind)] = new TopologyIssueListPanel(map, kind, mapArea);
  // Copies the struct, so it must come after the loop has filled in the lists. Using the workbench
  // as the connection's context ends the updates when that panel is destroyed.
  const auto refresh = [panels] {
    panels.workbench->refresh();
    for (TopologyIssueListPanel* list : panels.lists) list->refresh();
  };
  QObject::connect(&map, &MapViewState::changed, panels.workbench, refresh);
  // The first run brings the panels to the current state without waiting for the next change
  // signal.
  refresh();
  return panels;
}

}  // namespace terrakit
