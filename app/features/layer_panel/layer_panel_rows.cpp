/*
 * Builds and paints the rows of the layer list and the base-map list, and the placeholder card for
 * an empty layer list. A row copies names, tones and status from its entry into child widgets
 * while it is constructed, so a changed entry shows after the row is built again. Input leaves
 * through callbacks to the panel or, for a layer's eye switch, goes straight to the map.
 * targetLook() computes fill, border and shadow; the panel keeps the previous look under the row's
 * object name, and a fade leads from that to the new one. Painting reads the fade, so it must
 * exist before the first paint.
 */
#include "features/layer_panel/layer_panel_rows.h"

#include "core/theme/app_theme.h"
#include "core/theme/app_ui_metrics.h"
#include "core/theme/app_ui_scope.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_reorderable_list_view.h"
#include "core/widgets/layer_panel_controls.h"
#include "features/basemaps/base_map_source.h"
#include "features/layer_panel/layer_panel.h"
#include "features/map/map_view_state.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

const QColor kAccentBlue = QColor::fromRgba(0xFF0B63F6);
// Stands in for the tone of a hidden entry in its icon and status label; the eye switch is still
// given the real tone.
const QColor kHiddenGrey = QColor::fromRgba(0xFF98A2B3);

QColor mix(const QColor& a, const QColor& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                          float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t),
                          float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// Padding above and below the text of a layer row, so it counts twice in RowText's height.
double textPadding(AppUiDensity density) {
  switch (density) {
    case AppUiDensity::compact:
      return 6;
    case AppUiDensity::standard:
      return 10;
    case AppUiDensity::comfortable:
      return 12;
  }
  // Reached only by a value outside the three enumerators; it then counts as standard.
  return 10;
}

// The text part of a row: the name with its state label on the first line and, for entries of
// the layer list, the fact line below. It reports taps, double taps and secondary taps.
class RowText : public QWidget {
public:
  QString name, status, meta;
  // Base-map rows set this to false, and both the height and the painting then leave out the
  // second line.
  bool hasMeta = true;
  QColor nameColor, statusColor, metaColor;
  double vpad = 10;
  // Callbacks may stay empty, and each is tested before it is called.
  std::function<void(Qt::KeyboardModifiers)> onTap;
  std::function<void()> onDoubleTap;
  std::function<void(QPoint)> onSecondaryTap;

  explicit RowText(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_Hover);
  }

  // Height is the name line plus padding on both sides and, with a fact line, a gap of 2 and that
  // line. Heights of 20 and 16 with vpad 10 give 20 + 20 + 2 + 16 = 58. Rounding up keeps
  // fractional font heights from being cut.
  QSize sizeHint() const override {
    const QFontMetricsF a(nameFont()), b(metaFont());
    double h = a.height() + 2 * vpad;
    if (hasMeta) h += 2 + b.height();
    return {80, int(std::ceil(h))};
  }
  // The small width lets a narrow panel squeeze the text, which is elided when painted; the height
  // does not give way.
  QSize minimumSizeHint() const override { return {24, sizeHint().height()}; }

  QFont nameFont() const { return appFont(this, AppTextStyle::labelLarge); }
  QFont statusFont() const { return appFont(this, AppTextStyle::labelSmall); }
  QFont metaFont() const { return appFont(this, AppTextStyle::bodySmall); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont nf = nameFont(), sf = statusFont(), mf = metaFont();
    const QFontMetricsF nm(nf), sm(sf), mm(mf);
    const double total = nm.height() + (hasMeta ? 2 + mm.height() : 0);
    // Centres the lines as one block. If the widget is too short, the block starts at the top, so
    // the name stays readable and the lower part is cut.
    double y = std::max(0.0, (height() - total) / 2);
    // The status label gets its room first and the name is elided to what remains. With a width of
    // 200 and a label of 30, 36 are reserved and the name may take 164.
    const double statusW = status.isEmpty() ? 0 : sm.horizontalAdvance(status) + 6;
    const QString shownName = nm.elidedText(name, Qt::ElideRight, std::max(0.0, width() - statusW));
    p.setFont(nf);
    p.setPen(nameColor);
    p.drawText(QRectF(0, y, width(), nm.height()), Qt::AlignLeft | Qt::AlignVCenter, shownName);
    if (!status.isEmpty()) {
      // Measured from the elided name, so the label follows the visible text directly instead of
      // sitting at the right edge.
      const double x = nm.horizontalAdvance(shownName) + 6;
      p.setFont(sf);
      p.setPen(statusColor);
      p.drawText(QRectF(x, y, width() - x, nm.height()), Qt::AlignLeft | Qt::AlignVCenter, status);
    }
    if (hasMeta) {
      y += nm.height() + 2;
      p.setFont(mf);
      p.setPen(metaColor);
      p.drawText(QRectF(0, y, width(), mm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 mm.elidedText(meta, Qt::ElideRight, width()));
    }
  }

  // QWidget ignores presses by default; accepting it here makes this widget receive the matching
  // release, on which the taps depend.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }

  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    // Letting go outside the text cancels the tap.
    if (!rect().contains(e->position().toPoint())) return;
    if (e->button() == Qt::LeftButton) {
      // The release that ends a double click is not a tap of its own.
      if (_afterDouble) {
        _afterDouble = false;
        return;
      }
      if (onTap) onTap(e->modifiers());
    } else if (e->button() == Qt::RightButton) {
      if (onSecondaryTap) onSecondaryTap(e->globalPosition().toPoint());
    }
  }

  // Qt sends press, release, double click, release, so onTap has already run once when onDoubleTap
  // is called. Without a double-tap handler the flag stays unset and both releases count as taps,
  // as on base-map rows.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() != Qt::LeftButton) return;
    if (onDoubleTap) {
      _afterDouble = true;
      onDoubleTap();
    }
  }

private:
  bool _afterDouble = false;
};

// The kind's icon in a tinted square; with reordering enabled it is the row's drag handle.
class IconBox : public QWidget {
public:
  IconBox(AppIconDescription icon, QColor tone, QWidget* parent)
      : QWidget(parent), _icon(std::move(icon)), _tone(tone) {
    // The size is fixed at construction: a control height of 36 gives a square of 30.
    const int side = int(std::lround(uiMetrics(parent).controlHeight - 6));
    setFixedSize(side, side);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(appColorAt(_tone, 0.12));
    p.drawRoundedRect(QRectF(rect()), 7, 7);
    // The icon takes 60% of the square but at least 10: a side of 30 gives 18, a side of 12 gives
    // 10 instead of 7.2.
    const double size = std::max(10.0, width() * 0.6);
    const QPixmap pm = renderAppIcon(_icon, size, _tone, kAppIconStrokeWidth, devicePixelRatioF());
    p.drawPixmap(QPointF((width() - size) / 2, (height() - size) / 2), pm);
  }

private:
  AppIconDescription _icon;
  QColor _tone;
};

}  // namespace

// ---- RowLookFade ------------------------------------------------------------------------

RowLookFade::RowLookFade(std::optional<RowLook> from, RowLook to, int durationMs, QWidget* row)
    : QObject(row), _from(from.value_or(to)), _to(to) {
  // Without an earlier look, or with an equal one, _from and _to match, so current() gives the
  // target whatever _t is and no animation is needed.
  if (!from || (from->fill == to.fill && from->border == to.border && from->shadow == to.shadow))
    return;
  // Set before the start so that a paint before the first frame still shows the old look.
  _t = 0;
  // Frames come from the injectable clock, so the fade is stepped in tests, not waited for.
  _anim = std::make_unique<AppAnimation>(
      durationMs, QEasingCurve::OutCubic,
      [this, row](double t) {
        _t = t;
        row->update();
      },
      nullptr);
  // The callback holds plain pointers to the fade and the row. The fade owns the animation and is
  // a child of the row, so neither pointer is outlived by it.
  _anim->start();
}

RowLookFade::~RowLookFade() = default;

// Fill, border and shadow move together. A row losing its active state has a shadow of 0.75 at _t
// = 0.25. At the end the target is returned as it is, without a blend.
RowLook RowLookFade::current() const {
  if (_t >= 1) return _to;
  return {mix(_from.fill, _to.fill, _t), mix(_from.border, _to.border, _t),
          _from.shadow + (_to.shadow - _from.shadow) * _t};
}

// ---- EmptyLayerState ---------------------------------------------------------------------

EmptyLayerState::EmptyLayerState(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("layer_panel_empty"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The title card needs 12 + 48 + 12 = 72, which is the first limit. The full card needs 12 + 168 +
// 12 = 192 and appears from 220 on. Each limit belongs to the larger mode.
EmptyLayerState::Mode EmptyLayerState::modeForHeight(double height) {
  if (height < 72) return Mode::nothing;
  if (height < 220) return Mode::titleOnly;
  return Mode::full;
}

void EmptyLayerState::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _mode = modeForHeight(height());
}

void EmptyLayerState::paintEvent(QPaintEvent*) {
  if (_mode == Mode::nothing) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& theme = AppWorkbenchTheme::of(this);
  const QString title = QStringLiteral("暂无图层");
  const QFont tf = appFont(this, AppTextStyle::titleSmall);
  const QFont hf = appFont(this, AppTextStyle::bodySmall);
  const double margin = 12;
  if (_mode == Mode::titleOnly) {
    const QRectF card(margin, margin, width() - 2 * margin, 48);
    p.setPen(QPen(theme.border, 1));
    p.setBrush(theme.surfaceAlt);
    p.drawRoundedRect(card, 10, 10);
    p.setFont(tf);
    p.setPen(theme.textSecondary);
    p.drawText(card, Qt::AlignCenter, title);
    return;
  }
  const QRectF card(margin, margin, width() - 2 * margin, 168);
  p.setPen(QPen(theme.border, 1));
  p.setBrush(theme.surfaceAlt);
  p.drawRoundedRect(card, 12, 12);
  const double iconSize = 30;
  const QPixmap pm = renderAppIcon(LayerPanelIcons::layers(), iconSize, theme.primary,
                                   kAppIconStrokeWidth, devicePixelRatioF());
  p.drawPixmap(QPointF(card.center().x() - iconSize / 2, card.top() + 26), pm);
  p.setFont(tf);
  p.setPen(theme.textPrimary);
  // Offsets count from the top of the card: icon 26 to 56, title 66 to 90, hint 94 to 154, which
  // leaves 14 below. Changing one of them means checking the card's height of 168.
  p.drawText(QRectF(card.left(), card.top() + 66, card.width(), 24), Qt::AlignCenter, title);
  p.setFont(hf);
  p.setPen(theme.textMuted);
  p.drawText(QRectF(card.left() + 12, card.top() + 94, card.width() - 24, 60),
             Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
             QStringLiteral("打开文件 / 新建勾绘图层，或拖文件进窗口"));
}

// ---- LayerPanelRow -----------------------------------------------------------------------

LayerPanelRow::LayerPanelRow(LayerPanel& panel, IndexedLRef row, Look look, QWidget* parent)
    : QWidget(parent), _panel(panel), _row(std::move(row)), _look(look) {
  // The row's item must not be null: it is dereferenced here and again in dimmed(), shownTone()
  // and targetLook().
  const LRef& e = *_row.item;
  const MapViewState& map = panel.map();
  // Also the key under which the panel remembers this row's look, so it has to be set before
  // swapRowLook() and stay the same across rebuilds.
  setObjectName(QStringLiteral("item_") + e.id());
  _name = e.name();
  _status = LayerPanel::_layerPanelStatusLabel(map, e, _look.active);
  _meta = LayerPanel::_layerPanelMeta(map, e);
  _tone = LayerPanel::_layerPanelTone(e);

  const AppUiMetrics m = uiMetrics(parent ? parent : &panel);
  const auto& theme = AppWorkbenchTheme::of(&panel);
  const QColor shown = shownTone();

  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(14, 4, 12, 4);
  h->setSpacing(10);

  // Raster is tested first, then tile; entries that are neither get the layers icon.
  const AppIconDescription icon = e.isRaster() ? LayerPanelIcons::picture()
                                  : e.isTile() ? LayerPanelIcons::tile()
                                               : LayerPanelIcons::layers();
  _handle = new IconBox(icon, shown, this);
  _handle->setObjectName(QStringLiteral("layer_drag_strip_") + e.id());
  // Both conditions must hold for a drag grip, and the text area below follows the same test, so
  // the row is draggable as a whole or not at all.
  LayerPanel::layerDragIconHandle(_handle, _look.reorderEnabled && _look.interactive);
  h->addWidget(_handle, 0, Qt::AlignVCenter);

  auto* text = new RowText(this);
  text->name = _name;
  text->status = _status;
  text->meta = _meta;
  text->vpad = textPadding(m.density);
  text->nameColor = dimmed() ? theme.textMuted : theme.textPrimary;
  text->statusColor = shown;
  text->metaColor = dimmed() ? theme.textMuted : theme.textSecondary;
  // The callbacks capture copies of this entry and the panel pointer, not the row itself. The
  // panel must outlive its rows.
  const LRefPtr entry = _row.item;
  LayerPanel* p = &panel;
  text->onTap = [p, entry](Qt::KeyboardModifiers mods) { p->onRowTap(entry, mods); };
  text->onDoubleTap = [p, entry] { p->onRowDoubleTap(entry); };
  text->onSecondaryTap = [p, entry](QPoint g) { p->onRowSecondaryTap(entry, g); };
  // The whole row can be dragged too, once the pointer travels; a click stays a click.
  if (_look.reorderEnabled && _look.interactive) AppReorderableListView::markDragArea(text);
  _text = text;
  h->addWidget(text, 1);

  // The switch works while editing too.
  _switch = LayerPanel::layerVisibilitySwitch(
      QStringLiteral("layer_visible_") + e.id(),
      [p, entry](bool v) { p->map()._setLayerItemVisible(entry, v); }, _tone,
      e.visible() ? QStringLiteral("隐藏图层") : QStringLiteral("显示图层"), e.visible(), this);
  h->addWidget(_switch, 0, Qt::AlignVCenter);

  // The extra height makes up for most of the inset in paintEvent: a row height of 48 gives a
  // widget of 54 and a painted box of 47.
  setMinimumHeight(int(std::lround(m.rowHeight)) + 6);
  // A row built again for the same entry eases from the look it had into the new one.
  _fade = new RowLookFade(panel.swapRowLook(objectName(), targetLook()), targetLook(), 180, this);
}

// Differs from shownTone(), which looks at visibility alone: a visible row that is not interactive
// has muted text but keeps its coloured icon and status.
bool LayerPanelRow::dimmed() const { return !_row.item->visible() || !_look.interactive; }

QColor LayerPanelRow::shownTone() const { return _row.item->visible() ? _tone : kHiddenGrey; }

QSize LayerPanelRow::minimumSizeHint() const {
  return {120, std::max(minimumHeight(), QWidget::minimumSizeHint().height())};
}

// The order of the tests sets the priority: hidden wins over active, and active over selected.
// Only the active look has a shadow. In a light theme its fill is 14% tone, so a surface red of
// 1.0 and a tone red of 0 give 0.86.
RowLook LayerPanelRow::targetLook() const {
  const auto& theme = AppWorkbenchTheme::of(&_panel);
  const bool visible = _row.item->visible();
  if (visible && _look.active) {
    return {mix(theme.surface, _tone, theme.isDark() ? 0.26 : 0.14), _tone, 1};
  }
  if (visible && _look.selected) {
    return {mix(theme.surface, _tone, theme.isDark() ? 0.16 : 0.07), appColorAt(_tone, 0.45), 0};
  }
  if (visible) {
    return {theme.isDark() ? theme.surfaceAlt : mix(theme.surface, theme.background, 0.35),
            theme.border, 0};
  }
  return {mix(theme.surfaceAlt, theme.background, 0.5), theme.border, 0};
}

void LayerPanelRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const RowLook look = _fade->current();
  // The inset leaves the gap between rows and room for the shadow. The half pixels place a border
  // one pixel wide on whole pixels.
  const QRectF box = QRectF(rect()).adjusted(6.5, 3.5, -6.5, -3.5);
  if (look.shadow > 0) {
    // A soft shadow in the tone under the active row.
    p.setPen(Qt::NoPen);
    p.setBrush(appColorAt(_tone, 0.05 * look.shadow));
    // Draws from the largest shape to the smallest, so the overlap is densest near the box. Sides
    // grow by i, the bottom by i + 1, and the top edge moves by only 2 - i: for i = 3 that is 3, 4
    // and 1 outwards, which makes the shadow fall downwards.
    for (int i = 3; i >= 1; --i) {
      p.drawRoundedRect(box.translated(0, 1).adjusted(-i, -i + 1, i, i), 10 + i, 10 + i);
    }
  }
  // The border thickens along with the shadow, from 1 to 1.4, so it fades in step with the active
  // state.
  p.setPen(QPen(look.border, 1 + 0.4 * look.shadow));
  p.setBrush(look.fill);
  p.drawRoundedRect(box, 10, 10);
}

// ---- BaseSourcePanelRow ------------------------------------------------------------------

BaseSourcePanelRow::BaseSourcePanelRow(LayerPanel& panel, int index,
                                       std::shared_ptr<BaseMapSource> source, bool active,
                                       bool editing, QWidget* parent)
    : QWidget(parent),
      _panel(panel),
      _source(std::move(source)),
      _active(active),
      _editing(editing) {
  Q_UNUSED(index);
  // The source must not be null, and its name is the key for the remembered look, so names need to
  // be distinct within the list.
  setObjectName(QStringLiteral("panelbase_") + _source->name);
  const AppUiMetrics m = uiMetrics(parent ? parent : &panel);
  const auto& theme = AppWorkbenchTheme::of(&panel);
  const bool compact = m.density == AppUiDensity::compact;
  const QColor tone = LayerPanel::_baseSourceTone(*_source);
  const QColor shown = _source->visible ? tone : kHiddenGrey;

  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(compact ? 10 : 14, compact ? 2 : 3, compact ? 8 : 12, compact ? 2 : 3);
  h->setSpacing(compact ? 8 : 10);

  _handle = new IconBox(_source->isMbtiles() ? LayerPanelIcons::tile() : LayerPanelIcons::antenna(),
                        shown, this);
  _handle->setObjectName(QStringLiteral("basemap_drag_strip_") + _source->name);
  LayerPanel::layerDragIconHandle(_handle, !editing);
  h->addWidget(_handle, 0, Qt::AlignVCenter);

  auto* text = new RowText(this);
  text->hasMeta = false;
  text->name = _source->name;
  text->status = statusText();
  // Base-map rows use their own padding; standard and comfortable density share the 9.
  text->vpad = compact ? 6 : 9;
  text->nameColor = _source->visible ? theme.textPrimary : theme.textMuted;
  text->statusColor = shown;
  LayerPanel* p = &panel;
  const auto src = _source;
  // The click's modifiers are dropped, since a base-map tap takes none. The captured shared
  // pointer keeps the source alive as long as the callback.
  text->onTap = [p, src](Qt::KeyboardModifiers) { p->onBaseSourceTap(src); };
  // Editing withholds only the dragging here; the tap callback stays connected.
  if (!editing) AppReorderableListView::markDragArea(text);
  _text = text;
  h->addWidget(text, 1);

  _switch = LayerPanel::layerVisibilitySwitch(
      QStringLiteral("basemap_visible_") + _source->name,
      [p, src](bool v) { p->setBaseSourceVisible(src, v); }, tone,
      _source->visible ? QStringLiteral("隐藏底图") : QStringLiteral("显示底图"), _source->visible,
      this);
  if (!_source->available) {
    // A built-in service without its access key on this installation: listed, never shown.
    _switch->setEnabled(false);
    // Has to come after the switch is built, because it replaces the show or hide tooltip given
    // there.
    _switch->setToolTip(QStringLiteral("未配置访问密钥"));
  }
  h->addWidget(_switch, 0, Qt::AlignVCenter);
  // targetLook() reads _source and _active, and swapRowLook() needs the object name, so this stays
  // behind both. The call stores the new look and returns the former one, or nothing for a row
  // seen for the first time.
  _fade = new RowLookFade(panel.swapRowLook(objectName(), targetLook()), targetLook(), 160, this);
}

// Availability is tested first, so an unavailable source reads as not configured even if its
// visible flag is set.
QString BaseSourcePanelRow::statusText() const {
  if (!_source->available) return QStringLiteral("未配置");
  return _source->visible ? QStringLiteral("开启") : QStringLiteral("隐藏");
}

// Unlike in layer rows, active is tested before visibility, so an active source keeps its
// highlight while hidden. That highlight uses the fixed accent blue instead of the source's tone,
// and the shadow is 0 in all three cases.
RowLook BaseSourcePanelRow::targetLook() const {
  const auto& theme = AppWorkbenchTheme::of(&_panel);
  const QColor tone = LayerPanel::_baseSourceTone(*_source);
  if (_active) {
    return {appColorAt(kAccentBlue, theme.isDark() ? 0.24 : 0.10), appColorAt(kAccentBlue, 0.45),
            0};
  }
  if (_source->visible)
    return {mix(theme.surface, tone, theme.isDark() ? 0.14 : 0.06), theme.border, 0};
  return {mix(theme.surfaceAlt, theme.background, 0.5), theme.border, 0};
}

void BaseSourcePanelRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const RowLook look = _fade->current();
  p.setPen(QPen(look.border, 1));
  p.setBrush(look.fill);
  // The vertical inset is 2.5 against 3.5 in layer rows, as no shadow has to fit below the box.
  p.drawRoundedRect(QRectF(rect()).adjusted(6.5, 2.5, -6.5, -2.5), 9, 9);
}

}  // namespace terrakit
