/*
 * Draws a row of icon buttons and a popup menu of switches with a tolerance slider, and passes
 * user input to the callbacks in EditToolbarHandlers. EditToolbar::apply() creates the buttons it
 * has not met before, gives each described button its current action and rearranges the row when
 * the order of keys differs. The menu is made on first opening and from then on receives the model
 * and handlers from apply() as well. Buttons read the toolbar's handlers at the click, whereas the
 * menu works on the copy from its last apply(), so new handlers reach it only with the next one.
 */
#include "screen/editing/edit_toolbar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

#include "core/widgets/app_icon.h"
#include "features/editing/edit_mode_icons.h"

namespace terrakit {

namespace {

// The icon is rendered for the target's width alone, so the target should be square. Taking the
// pixmap's full pixel size as the source fits any device pixel ratio into the logical target.
void drawIcon(QPainter& p, const AppIconDescription& icon, const QRectF& target,
              const QColor& color, qreal dpr) {
  const QPixmap pm = renderAppIcon(icon, target.width(), color, kAppIconStrokeWidth, dpr);
  p.drawPixmap(target, pm, QRectF(pm.rect()));
}

constexpr int kButtonSize = 32;
constexpr double kIconSize = 18;
constexpr QRgb kCyan = 0xFF20C7E8;
constexpr QRgb kSlate = 0xFF344054;
constexpr QRgb kMuted = 0xFF667085;
constexpr int kMenuWidth = 260;

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(float(alpha));
  return c;
}

// One switch of the assist menu: icon, label (bold when on) and a tick in a circle when on.
class AssistSwitchRow : public QWidget {
public:
  AssistSwitchRow(std::function<void()> onChoose, QWidget* parent)
      : QWidget(parent), _onChoose(std::move(onChoose)) {
    setFixedHeight(36);
    setMinimumWidth(kMenuWidth);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
  }
  void apply(const EditAssistSwitch& entry) {
    _entry = entry;
    setObjectName(QStringLiteral("assist_") + QString::number(int(entry.setting)));
    setAccessibleName(entry.label);
    update();
  }
  const EditAssistSwitch& entry() const { return _entry; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(0x0F0B61F4));
      p.drawRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 6, 6);
    }
    const QColor iconColor = QColor::fromRgba(_entry.on ? kCyan : kSlate);
    const double s = 18;
    const double y = (height() - s) / 2;
    drawIcon(p, _entry.icon, QRectF(12, y, s, s), iconColor, devicePixelRatioF());
    QFont f = font();
    f.setPixelSize(13);
    f.setBold(_entry.on);
    p.setFont(f);
    p.setPen(QColor::fromRgba(kSlate));
    const QFontMetrics fm(f);
    const QRectF textRect(12 + s + 10, 0, fm.horizontalAdvance(_entry.label) + 2, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, _entry.label);
    if (_entry.on) {
      const double t = 16;
      drawIcon(p, AppIcons::checkCircle(), QRectF(width() - 12 - t, (height() - t) / 2, t, t),
               iconColor, devicePixelRatioF());
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Releasing outside the row cancels the choice, as with an ordinary button. The base handler
    // is not called, so the event stays accepted and does not travel on to the menu.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onChoose)
      _onChoose();
  }
  bool event(QEvent* e) override {
    // paintEvent() reads underMouse(), so entering and leaving must cause a repaint.
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
    return QWidget::event(e);
  }

private:
  std::function<void()> _onChoose;
  EditAssistSwitch _entry;
};

}  // namespace

// ---- Button ---------------------------------------------------------------------------------

EditToolBtn::EditToolBtn(QWidget* parent) : QAbstractButton(parent) {
  setFixedSize(kButtonSize, kButtonSize);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
  // Connected once; the slot looks up _action at the click, so apply() can replace the action
  // without reconnecting.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (_action) _action();
  });
}

void EditToolBtn::apply(const EditToolDescriptor& descriptor, std::function<void()> action) {
  _descriptor = descriptor;
  // A descriptor that is not enabled loses its action, and the missing action then decides the
  // enabled state, the cursor and the icon colour.
  _action = descriptor.enabled ? std::move(action) : nullptr;
  setObjectName(descriptor.key);
  setToolTip(descriptor.tooltip);
  setAccessibleName(descriptor.tooltip);
  setEnabled(bool(_action));
  setCursor(_action ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

QColor EditToolBtn::iconColor() const {
  // The missing action is tested first, so an active button without one gets the disabled icon
  // colour, while backgroundColor() still gives it the accent.
  if (!_action) return QColor::fromRgba(kDisabledColor);
  if (_descriptor.active) return QColor::fromRgba(_descriptor.accent);
  return QColor::fromRgba(kIdleColor);
}

QColor EditToolBtn::backgroundColor() const {
  if (!_descriptor.active) return Qt::transparent;
  return withAlpha(QColor::fromRgba(_descriptor.accent), 0.14);
}

QSize EditToolBtn::sizeHint() const { return {kButtonSize, kButtonSize}; }

void EditToolBtn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor bg = backgroundColor();
  if (bg.alpha() > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
  }
  const QRectF iconRect(QRectF(rect()).center() - QPointF(kIconSize / 2, kIconSize / 2),
                        QSizeF(kIconSize, kIconSize));
  drawIcon(p, _descriptor.icon, iconRect, iconColor(), devicePixelRatioF());
}

bool EditToolBtn::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
      _hovered = true;
      break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
      _hovered = false;
      _tooltipTimer.stop();
      break;
    case QEvent::ToolTip:
      // The toolkit asks at its own pace; the tooltip waits its 400 ms from that request.
      _tooltipTimer.start(kTooltipDelayMs, [this] {
        if (_hovered) QToolTip::showText(QCursor::pos(), toolTip(), this);
      });
      // Reporting the event as handled keeps the base class from showing the tooltip at once.
      return true;
    default:
      break;
  }
  // A disabled button still shows its tooltip: QWidget drops tooltip events of disabled
  // widgets, so hovering is tracked above for both states.
  return QAbstractButton::event(event);
}

// ---- Assist menu ----------------------------------------------------------------------------

EditAssistMenu::EditAssistMenu(QWidget* parent) : QMenu(parent) {
  setObjectName(QStringLiteral("editAssistMenu"));
  const auto addRow = [this](QWidget* w) {
    auto* action = new QWidgetAction(this);
    action->setDefaultWidget(w);
    addAction(action);
  };
  // The rows are made before there is a model, so each captures its index and looks up the setting
  // when clicked. An index beyond the model's switches does nothing.
  const auto switchRow = [this, addRow](int index) {
    auto* row = new AssistSwitchRow(
        [this, index] {
          if (index >= _model.switches.size()) return;
          const EditAssistSetting setting = _model.switches[index].setting;
          // Setting and handler are copied out before close(), so the call does not depend on
          // members that apply() may replace meanwhile. The handler runs with the menu already
          // closed.
          const auto toggle = _handlers.toggle;
          close();
          if (toggle) toggle(setting);
        },
        this);
    _rows << row;
    addRow(row);
  };

  // The tolerance block stands between the first switch and the other four. _rows still fills in
  // index order 0 to 4, which apply() relies on to pair rows with the model's switches.
  switchRow(0);
  // The tolerance block: caption and value, the slider in steps of 4 px, the note.
  auto* block = new QWidget(this);
  block->setObjectName(QStringLiteral("assistTolerance"));
  block->setMinimumWidth(kMenuWidth);
  auto* col = new QVBoxLayout(block);
  col->setContentsMargins(14, 6, 14, 8);
  col->setSpacing(4);
  auto* head = new QHBoxLayout;
  auto* caption = new QLabel(QStringLiteral("捕捉容差"), block);
  QFont bold = caption->font();
  bold.setPixelSize(13);
  bold.setBold(true);
  caption->setFont(bold);
  _tolerance = new QLabel(block);
  _tolerance->setObjectName(QStringLiteral("assistToleranceValue"));
  QPalette pal = _tolerance->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(kCyan));
  _tolerance->setPalette(pal);
  head->addWidget(caption);
  head->addStretch(1);
  head->addWidget(_tolerance);
  col->addLayout(head);
  _slider = new QSlider(Qt::Horizontal, block);
  _slider->setObjectName(QStringLiteral("assistToleranceSlider"));
  // Slider positions count steps of 4 px, so every value it gives is on a step.
  _slider->setRange(EditAssistMenuModel::kSliderMin / EditAssistMenuModel::kSliderStep,
                    EditAssistMenuModel::kSliderMax / EditAssistMenuModel::kSliderStep);
  _slider->setSingleStep(1);
  _slider->setPageStep(1);
  _slider->setTickPosition(QSlider::TicksBelow);
  _slider->setTickInterval(1);
  // Position 3 gives 3 * 4 = 12 px. The label is written at once, without waiting for a new model.
  // The connection follows setRange(), which can itself move the value and would otherwise be
  // reported.
  connect(_slider, &QSlider::valueChanged, this, [this](int position) {
    if (_applying) return;
    const int px = position * EditAssistMenuModel::kSliderStep;
    _tolerance->setText(QString::number(px) + QStringLiteral("px"));
    if (_handlers.setTolerance) _handlers.setTolerance(px);
  });
  col->addWidget(_slider);
  auto* note = new QLabel(QStringLiteral("目标：编辑图层 + 可见参考图层"), block);
  QFont small = note->font();
  small.setPixelSize(11);
  note->setFont(small);
  QPalette notePal = note->palette();
  notePal.setColor(QPalette::WindowText, QColor::fromRgba(kMuted));
  note->setPalette(notePal);
  col->addWidget(note);
  addRow(block);
  for (int i = 1; i < 5; ++i) switchRow(i);
}

void EditAssistMenu::apply(const EditAssistMenuModel& model, const EditToolbarHandlers& handlers) {
  _model = model;
  _handlers = handlers;
  // QSlider emits valueChanged for setValue() too. The flag makes the slot ignore that; otherwise
  // showing a model would report its tolerance back as user input.
  _applying = true;
  for (int i = 0; i < _rows.size() && i < model.switches.size(); ++i)
    static_cast<AssistSwitchRow*>(_rows[i])->apply(model.switches[i]);
  // The label takes the model's own text, while the slider shows whole steps: 14 px would give 14
  // / 4 = 3, the position for 12 px.
  _tolerance->setText(model.toleranceText);
  // Never move the slider under the user's drag: the value it sets comes back here.
  if (!_slider->isSliderDown())
    _slider->setValue(model.sliderValue / EditAssistMenuModel::kSliderStep);
  _slider->setEnabled(model.sliderEnabled);
  _applying = false;
}

QWidget* EditAssistMenu::switchRow(EditAssistSetting setting) const {
  for (QWidget* row : _rows)
    if (static_cast<AssistSwitchRow*>(row)->entry().setting == setting) return row;
  return nullptr;
}

// ---- Toolbar --------------------------------------------------------------------------------

EditToolbar::EditToolbar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("toolbar_edit"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(2);
}

// _buttons keeps hidden buttons as well; the check against _order filters them out.
EditToolBtn* EditToolbar::button(const QString& key) const {
  EditToolBtn* b = _buttons.value(key);
  return b && _order.contains(key) ? b : nullptr;
}

QStringList EditToolbar::layoutKeys() const { return _order; }

void EditToolbar::apply(const QList<EditToolDescriptor>& descriptors,
                        const EditAssistMenuModel& assist) {
  ++_applyCount;
  _assist = assist;
  QStringList order;
  for (const EditToolDescriptor& d : descriptors) {
    order << d.key;
    // A separator is named after the button it follows: a with a separator, then b, give "a",
    // "|a", "b". The name lets _seps find and reuse the same widget later.
    if (d.separatorAfter) order << QStringLiteral("|") + d.key;
  }
  for (const EditToolDescriptor& d : descriptors) {
    // operator[] inserts a null pointer for a new key, and the reference stores the new button
    // straight in the hash. It must not be held across another insertion, which may move the
    // entries.
    EditToolBtn*& b = _buttons[d.key];
    if (!b) {
      b = new EditToolBtn(this);
      // Connected at creation, so repeated apply() calls do not stack connections. pressed comes
      // before clicked, so onPress() runs ahead of takeSwallow() in the action below.
      if (d.command == EditToolCommand::assistMenu) {
        connect(b, &QAbstractButton::pressed, this, [this] { _menuToggle.onPress(); });
      }
    }
    std::function<void()> action;
    if (d.command == EditToolCommand::assistMenu) {
      action = [this] {
        if (_menuToggle.takeSwallow()) return;
        toggleAssistMenu();
      };
    } else {
      action = [this, d] {
        if (_handlers.run) _handlers.run(d);
      };
    }
    b->apply(d, std::move(action));
  }
  if (order != _order) {
    // Deleting a layout item leaves its widget alive as a child of the toolbar. Hence everything
    // is hidden first, and the wanted widgets are added and shown again in the new order.
    auto* row = static_cast<QHBoxLayout*>(layout());
    while (row->count() > 0) delete row->takeAt(0);
    for (EditToolBtn* b : std::as_const(_buttons)) b->hide();
    for (ToolbarSep* s : std::as_const(_seps)) s->hide();
    for (const QString& key : order) {
      QWidget* w = nullptr;
      if (key.startsWith(QLatin1Char('|'))) {
        ToolbarSep*& sep = _seps[key];
        if (!sep) sep = new ToolbarSep(this);
        w = sep;
      } else {
        w = _buttons.value(key);
      }
      row->addWidget(w, 0, Qt::AlignVCenter);
      w->show();
    }
    _order = order;
  }
  if (_menu) _menu->apply(_assist, _handlers);
}

void EditToolbar::toggleAssistMenu() {
  if (isAssistMenuOpen()) {
    _menu->close();
    return;
  }
  if (!_menu) {
    _menu = new EditAssistMenu(this);
    if (EditToolBtn* b = _buttons.value(QStringLiteral("edit_assist"))) _menuToggle.watch(_menu, b);
  }
  // Filled before popup(), so the menu is sized and placed with current content, even when it was
  // created just now and missed the earlier models.
  _menu->apply(_assist, _handlers);
  EditToolBtn* anchor = _buttons.value(QStringLiteral("edit_assist"));
  // The menu opens at the button's lower left corner, or at the toolbar's upper left corner when
  // there is no such button.
  const QPoint at =
      anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : mapToGlobal(QPoint());
  _menu->popup(at);
}

}  // namespace terrakit
