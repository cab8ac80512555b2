/*
 * Shows the attributes of the map's selected feature in a floating panel, next to the placement,
 * header drag and frame helpers it is built from. MapViewState::changed leads to refresh(), which
 * reads the selection, fetches the record, has setRecord() rebuild the rows if their content
 * differs, and then places, shows and stacks the panel. Drags on the header and the grip do not
 * move widgets directly: they write a clamped position or size to the map's panels part inside
 * setState(), and refresh() turns that into geometry. Closing likewise clears the selection and
 * leaves the hiding to refresh().
 */
#include "screen/editing/feature_attr_panel.h"

#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/attributes/attribute_table_panel.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace terrakit {

namespace {

// Used both for the header's fixed height and for the divider in paintEvent(), so the line stays
// on the header's lower edge.
constexpr int kHeaderHeight = 48;
constexpr int kGripSize = 16;

AppIconDescription emptyTableIcon() {
  return appStrokedIcon(
      {appSvgElement("rect",
                     {{"x", "3"}, {"y", "4"}, {"width", "18"}, {"height", "16"}, {"rx", "2"}}),
       appSvgPath("M3 9h18"), appSvgPath("M9 9v11")});
}

}  // namespace

// In an area 1000 wide a panel of 300 starts at x = 1000 − 300 − 16 = 684; where the panel does
// not fit, x stops at 0. The 96 is not checked against the area's height, so both callers here
// clamp the final position.
QPointF attrPanelDefaultPos(QSizeF area, double panelWidth) {
  return {std::max(0.0, area.width() - panelWidth - 16), 96};
}

// Limits the top left corner only, so the panel may hang over the right or lower edge while a part
// of its header stays in reach: an area of 1000 × 600 allows x up to 880 and y up to 520. The
// inner max() keeps the upper bound from falling below 0, since std::clamp requires low ≤ high.
QPointF clampAttrPanelPos(QPointF pos, QSizeF area) {
  return {std::clamp(pos.x(), 0.0, std::max(0.0, area.width() - 120)),
          std::clamp(pos.y(), 0.0, std::max(0.0, area.height() - 80))};
}

QSizeF clampAttrPanelSize(QSizeF size) {
  return {std::clamp(size.width(), 240.0, 560.0), std::clamp(size.height(), 200.0, 720.0)};
}

QString attrPanelValueText(const QString& value) {
  return value.trimmed().isEmpty() ? QStringLiteral("—") : value;
}

// Layer fields [A, B, C] with record keys [C, X, A] give [A, C, X]: B is skipped because the
// record lacks it, and X follows as a key unknown to the layer. The checks on `out` keep a name
// that occurs twice from getting two rows.
QStringList attrPanelFieldOrder(const QStringList& layerFields, const QStringList& recordKeys) {
  QStringList out;
  for (const QString& f : layerFields)
    if (recordKeys.contains(f) && !out.contains(f)) out << f;
  for (const QString& k : recordKeys)
    if (!out.contains(k)) out << k;
  return out;
}

// ---- AttrCloseBtn ----------------------------------------------------------------------------

AttrCloseBtn::AttrCloseBtn(std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _onTap(std::move(onTap)) {
  setFixedSize(30, 30);
  setToolTip(QStringLiteral("关闭"));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  _anim = new QVariantAnimation(this);
  _anim->setDuration(160);
  _anim->setEasingCurve(QEasingCurve::OutCubic);
  // _hover is the link between animation and painting: each step stores the new fraction here and
  // asks for a repaint that reads it.
  connect(_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _hover = v.toDouble();
    update();
  });
}

// Starts from the current fraction rather than from 0 or 1, so a fade that is reversed halfway
// does not jump: leaving at 0.4 runs from 0.4 down to 0.
void AttrCloseBtn::setHovered(bool hovered) {
  if (_hovered == hovered) return;
  _hovered = hovered;
  _anim->stop();
  _anim->setStartValue(_hover);
  _anim->setEndValue(hovered ? 1.0 : 0.0);
  _anim->start();
}

void AttrCloseBtn::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHovered(true);
}

void AttrCloseBtn::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHovered(false);
}

// Acts on the release and only inside the button, so sliding off the cross before letting go gives
// up the tap.
void AttrCloseBtn::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) {
    // The action may delete this button's panel: call a copy.
    auto tap = _onTap;
    // Must stay the last statement: the button may be gone when this returns, so no member may be
    // used after it.
    tap();
  }
}

void AttrCloseBtn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_hover > 0) {
    // The opacity follows the animation up to 0.7; halfway through the fade it is 0.35.
    QColor bg(0xD8, 0xE7, 0xFF);
    bg.setAlphaF(0.7 * _hover);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
  }
  const auto& theme = AppWorkbenchTheme::of(this);
  const QColor idle = theme.textMuted;
  const QColor hot = theme.textPrimary;
  // Each colour channel is mixed linearly, so the cross goes from the muted to the primary text
  // colour in step with the background.
  const double t = _hover;
  const QColor c = QColor::fromRgbF(idle.redF() + (hot.redF() - idle.redF()) * t,
                                    idle.greenF() + (hot.greenF() - idle.greenF()) * t,
                                    idle.blueF() + (hot.blueF() - idle.blueF()) * t);
  p.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap));
  // Taken from a QRectF to get the true middle, (15, 15) for 30 × 30; the integer QRect centre
  // would be (14, 14) and set the cross off by one.
  const QPointF c0 = QRectF(rect()).center();
  p.drawLine(c0 + QPointF(-5, -5), c0 + QPointF(5, 5));
  p.drawLine(c0 + QPointF(5, -5), c0 + QPointF(-5, 5));
}

// ---- PanelResizeHandle ----------------------------------------------------------------------

PanelResizeHandle::PanelResizeHandle(std::function<void(QPointF)> onDrag, QWidget* parent)
    : QWidget(parent), _onDrag(std::move(onDrag)) {
  setFixedSize(kGripSize, kGripSize);
  setCursor(Qt::SizeFDiagCursor);
}

// Global coordinates, because the grip moves along with the corner it drags and positions local to
// it would shift under the pointer.
void PanelResizeHandle::mousePressEvent(QMouseEvent* event) { _last = event->globalPosition(); }

void PanelResizeHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPointF now = event->globalPosition();
  // Steps are relative to the previous move, not to the press, so the receiver has to add them up.
  const QPointF delta = now - _last;
  _last = now;
  if (_onDrag && !delta.isNull()) _onDrag(delta);
}

void PanelResizeHandle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(AppWorkbenchTheme::of(this).textMuted, 1.4, Qt::SolidLine, Qt::RoundCap));
  const double w = width(), h = height();
  // Three parallel diagonals, growing towards the inside; in the 16 × 16 grip the shortest runs
  // from (14, 10) to (10, 14).
  for (double k : {4.0, 8.0, 12.0})
    p.drawLine(QPointF(w - 2, h - 2 - k), QPointF(w - 2 - k, h - 2));
}

// ---- AttrRow ----------------------------------------------------------------------------------

AttrRow::AttrRow(const QString& field, const QString& value, QWidget* parent) : QWidget(parent) {
  setMinimumHeight(44);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(10);
  _name = new QLabel(this);
  _name->setFixedWidth(92);
  QFont bold = _name->font();
  bold.setBold(true);
  _name->setFont(bold);
  // Measured after the bold font is set, since bold text is wider, and against the same 92 as the
  // fixed width. The tooltip holds the full name for when it is cut.
  _name->setText(_name->fontMetrics().elidedText(field, Qt::ElideRight, 92));
  _name->setToolTip(field);
  _value = new QLabel(attrPanelValueText(value), this);
  _value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _value->setToolTip(value);
  _value->setWordWrap(false);
  _value->setMinimumWidth(0);
  // With its width hint ignored, a long value is cut at the row's end instead of widening the row.
  _value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  const auto& theme = AppWorkbenchTheme::of(parent);
  QPalette pal = _value->palette();
  // The same trimmed test as in attrPanelValueText(), so it is the dash that gets the muted
  // colour.
  pal.setColor(QPalette::WindowText,
               value.trimmed().isEmpty() ? theme.textMuted : theme.textSecondary);
  _value->setPalette(pal);
  row->addWidget(_name);
  row->addWidget(_value, 1);
}

// ---- FeatureAttrPanel -------------------------------------------------------------------------

FeatureAttrPanel::FeatureAttrPanel(MapViewState& map, QWidget* mapArea)
    : QWidget(mapArea), _map(map), _mapArea(mapArea) {
  setObjectName(QStringLiteral("featureAttrPanel"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  _header = new QWidget(this);
  _header->setFixedHeight(kHeaderHeight);
  // Not kept in a member: the helper is a child of the header and is deleted with it.
  new PanelHeaderDrag(_header, [this](QPointF delta) { dragBy(delta); });
  auto* head = new QHBoxLayout(_header);
  head->setContentsMargins(14, 0, 8, 0);
  head->setSpacing(8);
  _title = new QLabel(QStringLiteral("选中小班"), _header);
  QFont titleFont = _title->font();
  titleFont.setBold(true);
  _title->setFont(titleFont);
  // The title gives up its width first, which leaves the badge and the cross whole in a narrow
  // panel.
  _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  _badge = new QLabel(_header);
  _badge->setObjectName(QStringLiteral("attrBadge"));
  QFont badgeFont = _badge->font();
  badgeFont.setBold(true);
  _badge->setFont(badgeFont);
  const QColor accent = AppWorkbenchTheme::of(mapArea).primary;
  _badge->setStyleSheet(QStringLiteral("QLabel#attrBadge{background:%1;color:white;"
                                       "border-radius:9px;padding:1px 8px;}")
                            .arg(accent.name()));
  _close = new AttrCloseBtn([this] { close(); }, _header);
  head->addWidget(_title, 1);
  head->addWidget(_badge);
  head->addWidget(_close);
  outer->addWidget(_header);

  _empty = new QWidget(this);
  auto* emptyCol = new QVBoxLayout(_empty);
  emptyCol->addStretch();
  auto* icon = new AppIcon(emptyTableIcon(), 34, std::nullopt, kAppIconStrokeWidth, _empty);
  emptyCol->addWidget(icon, 0, Qt::AlignHCenter);
  auto* emptyTitle = new QLabel(QStringLiteral("无属性字段"), _empty);
  emptyTitle->setAlignment(Qt::AlignCenter);
  auto* emptyNote = new QLabel(QStringLiteral("当前要素没有可显示的属性。"), _empty);
  emptyNote->setAlignment(Qt::AlignCenter);
  QPalette muted = emptyNote->palette();
  muted.setColor(QPalette::WindowText, AppWorkbenchTheme::of(mapArea).textMuted);
  emptyNote->setPalette(muted);
  emptyCol->addWidget(emptyTitle);
  emptyCol->addWidget(emptyNote);
  emptyCol->addStretch();
  // Shares the space below the header with _scroll; setRecord() shows exactly one of the two.
  outer->addWidget(_empty, 1);

  _scroll = new QScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget(_scroll);
  _list = new QVBoxLayout(body);
  _list->setContentsMargins(0, 4, 0, 4);
  _list->setSpacing(0);
  // Takes the spare height below the rows. It has to remain the last item, which is why
  // setRecord() inserts rows by index.
  _list->addStretch();
  _scroll->setWidget(body);
  outer->addWidget(_scroll, 1);

  // Belongs to no layout, so that it can float over the content; refresh() has to place and raise
  // it.
  _grip = new PanelResizeHandle([this](QPointF d) { resizeBy(d); }, this);
  hide();
}

void FeatureAttrPanel::refresh() {
  MapPanelsPart& panels = _map.panels();
  const std::shared_ptr<MapLayer> layer = _map.selection().layer();
  const std::optional<int> index = _map.selection().index();
  // _mapArea is a QPointer and turns null if the map area is deleted. The shown rows are kept
  // while hidden, so selecting the same record again needs no rebuild.
  if (!layer || !index || !_mapArea) {
    hide();
    return;
  }
  // The loaded or cached record; without one a read of its block starts and the panel fills
  // in when the records arrive.
  const AttrMap record = _map.attributes()._attrsOf(layer, *index);
  const QStringList fields =
      attrPanelFieldOrder(layer->data ? layer->data->fieldNames : QStringList(), record.keys());
  QList<QString> values;
  values.reserve(fields.size());
  for (const QString& f : fields) values << record.value(f);
  // _hasShown forces the first build even for a record without fields: its empty lists equal the
  // initial ones, and the badge and the empty notice would otherwise not be set up.
  if (!_hasShown || fields != _shownFields || values != _shownValues) setRecord(fields, values);

  const QSizeF area = QSizeF(_mapArea->size());
  const QSizeF size = panels._attrPanelSize;
  // The clamped position is used for display and not stored. With a stored x of 900 an area 800
  // wide shows the panel at 680, and it goes back to 900 once the area is wide enough.
  const QPointF pos = clampAttrPanelPos(
      panels._attrPanelPos.value_or(attrPanelDefaultPos(area, size.width())), area);
  const QRect target(pos.toPoint(), size.toSize());
  if (geometry() != target) setGeometry(target);
  // Has to follow setGeometry(), because it uses the panel's new width and height.
  _grip->move(width() - kGripSize - 2, height() - kGripSize - 2);
  _grip->raise();
  show();
  raise();
  // Above the map and its quick controls, below the attribute table.
  if (auto* table =
          _mapArea->findChild<AttributeTablePanel*>(QString(), Qt::FindDirectChildrenOnly);
      table && table->isVisible())
    stackUnder(table);
}

// `values` must run parallel to `fields`, with one entry for each.
void FeatureAttrPanel::setRecord(const QStringList& fields, const QList<QString>& values) {
  _hasShown = true;
  _shownFields = fields;
  _shownValues = values;
  // Deleting a widget also takes it out of its layout, so only the stretch is left in _list before
  // the new rows go in.
  qDeleteAll(_rows);
  _rows.clear();
  _badge->setText(fields.isEmpty() ? QStringLiteral("无字段")
                                   : QString::number(fields.size()) + QStringLiteral(" 个字段"));
  _empty->setVisible(fields.isEmpty());
  _scroll->setVisible(!fields.isEmpty());
  QWidget* body = _scroll->widget();
  for (int i = 0; i < fields.size(); ++i) {
    auto* row = new AttrRow(fields[i], values[i], body);
    _list->insertWidget(i, row);
    _rows << row;
  }
}

void FeatureAttrPanel::dragBy(QPointF delta) {
  MapPanelsPart& panels = _map.panels();
  const QSizeF area = _mapArea ? QSizeF(_mapArea->size()) : QSizeF();
  // Until a position is stored, the drag starts from the default place: in an area 1000 wide with
  // a panel of 300, a first step of (−10, 4) stores (674, 100).
  const QPointF from =
      panels._attrPanelPos.value_or(attrPanelDefaultPos(area, panels._attrPanelSize.width()));
  _map.setState([&] { panels._attrPanelPos = clampAttrPanelPos(from + delta, area); });
}

void FeatureAttrPanel::resizeBy(QPointF delta) {
  MapPanelsPart& panels = _map.panels();
  _map.setState([&] {
    // Movement past a limit is dropped, not remembered: from a width of 550 a step of +30 gives
    // 560, and a following −30 gives 530.
    panels._attrPanelSize =
        clampAttrPanelSize(panels._attrPanelSize + QSizeF(delta.x(), delta.y()));
  });
}

void FeatureAttrPanel::close() {
  _map.setState([this] { _map.selection().clearShownFeature(); });
}

PanelHeaderDrag::PanelHeaderDrag(QWidget* header, std::function<void(QPointF)> onStep)
    : QObject(header), _onStep(std::move(onStep)) {
  header->setCursor(Qt::SizeAllCursor);
  header->installEventFilter(this);
}

// Works in global positions, since the header travels with the panel it moves. Presses of other
// buttons, and moves outside a drag, go on to the header as usual.
bool PanelHeaderDrag::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) break;
      _dragging = true;
      _last = e->globalPosition();
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!_dragging) break;
      const QPointF now = e->globalPosition();
      const QPointF delta = now - _last;
      _last = now;
      if (!delta.isNull() && _onStep) _onStep(delta);
      return true;
    }
    case QEvent::MouseButtonRelease:
      // The release of any button ends the drag, not just that of the left one.
      _dragging = false;
      return true;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

// Paints on `panel` directly, so it must be called from that panel's paint event. The half pixel
// inset puts the middle of the 1 wide pen on pixel centres, which keeps the straight edges sharp.
void paintFloatingPanelFrame(QWidget* panel, double dividerY) {
  QPainter p(panel);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& theme = AppWorkbenchTheme::of(panel);
  const QRectF r = QRectF(panel->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(theme.border, 1));
  p.setBrush(theme.surface);
  p.drawRoundedRect(r, 14, 14);
  p.setPen(QPen(theme.divider, 1));
  p.drawLine(QPointF(r.left() + 1, dividerY), QPointF(r.right() - 1, dividerY));
}

void FeatureAttrPanel::paintEvent(QPaintEvent*) { paintFloatingPanelFrame(this, kHeaderHeight); }

FeatureAttrPanel* attachFeatureAttrPanel(MapViewState& map, QWidget* mapArea) {
  auto* panel = new FeatureAttrPanel(map, mapArea);
  // With the panel as context the connection ends when the panel is deleted. No refresh() is made
  // here, so the panel stays hidden until the first change is signalled.
  QObject::connect(&map, &MapViewState::changed, panel, [panel] { panel->refresh(); });
  return panel;
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("feature_attr_panel",
                                           {{"emptyTableIcon", &emptyTableIcon}});
}  // namespace

}  // namespace terrakit
