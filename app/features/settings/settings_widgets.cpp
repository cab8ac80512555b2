/*
 * Supplies the parts the settings tabs are built from: cards, radio and switch rows, notes, a
 * shortening label, a theme swatch and line icons. Colours arrive in two ways: painted parts such
 * as the card read the theme whenever they draw, while labels carry a style sheet with a fixed
 * colour that restyleSettings() must rewrite after a theme change. Rows report the user's action
 * through a callback, and their owner sets the shown state with setSelected() or setOn(), which do
 * not call back.
 */
#include "features/settings/settings_widgets.h"

#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_icon_registry.h"
#include "core/widgets/app_switch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace terrakit {

namespace {

AppSvgElement path(const char* d) { return {"path", {{"d", d}}}; }

}  // namespace

// The scroll area takes ownership of the content and is returned without a parent, so the caller
// has to place it. The content follows the viewport's width, which lets wrapped labels fit without
// a horizontal bar; the right margin of 4 keeps them off the vertical one.
QScrollArea* settingsTabBody(QWidget* content) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("settingsTabBody"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content->setContentsMargins(0, 0, 4, 0);
  scroll->setWidget(content);
  return scroll;
}

int settingsNumericFieldWidth(AppUiDensity density) {
  switch (density) {
    case AppUiDensity::compact:
      return 96;
    case AppUiDensity::standard:
      return 104;
    case AppUiDensity::comfortable:
      return 120;
  }
  // Reached only by a value outside the enumeration; it then gets the standard width.
  return 104;
}

int settingsNumericFieldWidth(const QWidget* widget) {
  return settingsNumericFieldWidth(uiMetrics(widget).density);
}

void setSettingsColor(QWidget* widget, SettingsColor role) {
  // The role is kept on the widget because the colour text alone could not tell restyleSettings()
  // which theme entry to read next time. The call below replaces the widget's whole style sheet,
  // so other rules set on it earlier are lost.
  widget->setProperty("settingsColor", int(role));
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(widget);
  QColor color;
  switch (role) {
    case SettingsColor::textPrimary:
      color = theme.textPrimary;
      break;
    case SettingsColor::textSecondary:
      color = theme.textSecondary;
      break;
    case SettingsColor::textMuted:
      color = theme.textMuted;
      break;
    case SettingsColor::divider:
      color = theme.divider;
      break;
  }
  widget->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
}

void restyleSettings(QWidget* root) {
  // Searches at every depth but does not include root itself. Widgets that never had a role return
  // an invalid property and keep their colours.
  for (QWidget* w : root->findChildren<QWidget*>()) {
    const QVariant role = w->property("settingsColor");
    if (role.isValid()) setSettingsColor(w, SettingsColor(role.toInt()));
  }
  // Radio rows carry no role, since their title colour also depends on whether they are selected;
  // they work out their own look.
  for (auto* row : root->findChildren<SettingsRadioRow*>()) row->applyLook();
  root->update();
}

QLabel* settingsNote(const QString& text, SettingsColor role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  setSettingsColor(label, role);
  return label;
}

QLabel* settingsNote(const QString& text, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  // No role is recorded for a fixed colour, so restyleSettings() leaves this label as it is.
  label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
  return label;
}

// ---- Elided label --------------------------------------------------------------------------

QSize SettingsElidedLabel::minimumSizeHint() const {
  // A plain label without word wrap asks for the width of its whole text, which would stop a
  // layout from shrinking it. Room for the ellipsis is enough here.
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + 8,
          QLabel::minimumSizeHint().height()};
}

// Replaces the label's own drawing and shortens the text for the current width at each paint.
// text() still returns the full string, so a resize can bring hidden characters back.
void SettingsElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  const QRect r = contentsRect();
  p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}

// ---- Group ---------------------------------------------------------------------------------

SettingsGroup::SettingsGroup(const AppIconDescription& icon, const QString& title,
                             const QString& description, QWidget* parent)
    : QWidget(parent), _titleText(title) {
  setObjectName(QStringLiteral("settingsGroup"));
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(parent ? parent : this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(14, 14, 14, 14);
  col->setSpacing(12);
  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  auto* badge = new QWidget(this);
  badge->setFixedSize(30, 30);
  // HexArgb keeps the alpha in the colour text; the default format would drop it and paint the
  // badge in solid primary.
  badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;")
                           .arg(appColorAt(theme.primary, 0.12).name(QColor::HexArgb)));
  auto* badgeLayout = new QHBoxLayout(badge);
  badgeLayout->setContentsMargins(0, 0, 0, 0);
  badgeLayout->addWidget(new AppIcon(icon, 18, theme.primary), 0, Qt::AlignCenter);
  header->addWidget(badge, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* titleLabel = new QLabel(title, this);
  QFont f = titleLabel->font();
  f.setBold(true);
  titleLabel->setFont(f);
  texts->addWidget(titleLabel);
  auto* desc = new QLabel(description, this);
  setSettingsColor(desc, SettingsColor::textMuted);
  desc->setWordWrap(true);
  texts->addWidget(desc);
  header->addLayout(texts, 1);
  col->addLayout(header);
  // Left empty here: the tabs add their rows to it through content(), below the header.
  _content = new QVBoxLayout;
  _content->setSpacing(6);
  col->addLayout(_content);
}

void SettingsGroup::paintEvent(QPaintEvent*) {
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(theme.border, 1));
  p.setBrush(theme.surface);
  // A one-pixel line is centred on its path, so the path is moved in by half a pixel. On a card
  // 300 wide it runs from 0.5 to 299.5 and the line fills whole pixels at both edges; at 0 and 300
  // half of it would be cut off.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// ---- Radio row -----------------------------------------------------------------------------

SettingsRadioRow::SettingsRadioRow(const QString& title, const QString& description,
                                   std::function<void()> onChosen, QWidget* swatch, QWidget* parent)
    : QWidget(parent), _onChosen(std::move(onChosen)) {
  setObjectName(QStringLiteral("settingsRadioRow"));
  setCursor(Qt::PointingHandCursor);
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 2, 0, 2);
  line->setSpacing(8);
  _radio = new QRadioButton(this);
  // Qt's automatic exclusion links buttons that share a parent, but each of these has its own row.
  // The owner keeps one row selected by calling setSelected() on all of them.
  _radio->setAutoExclusive(false);
  line->addWidget(_radio, 0, Qt::AlignTop);
  if (swatch) {
    // The row becomes the parent and deletes the swatch with itself.
    swatch->setParent(this);
    line->addWidget(swatch, 0, Qt::AlignTop);
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  _title = new QLabel(title, this);
  _description = new QLabel(description, this);
  _description->setWordWrap(true);
  texts->addWidget(_title);
  texts->addWidget(_description);
  line->addLayout(texts, 1);
  // A click on the radio button toggles it; keep it showing the row's state and report.
  connect(_radio, &QRadioButton::clicked, this, [this] {
    // Restored before the callback, so a setSelected() made inside it has the last word. Clicking
    // an unselected row turns the button on, this turns it off again, and it stays off if the
    // owner does not accept the choice.
    _radio->setChecked(_selected);
    if (_onChosen) _onChosen();
  });
  applyLook();
}

void SettingsRadioRow::setSelected(bool selected) {
  _selected = selected;
  // setChecked() does not emit clicked, so the owner may call this from within the callback
  // without starting another one.
  _radio->setChecked(selected);
  applyLook();
}

void SettingsRadioRow::setDescription(const QString& description) {
  _description->setText(description);
}

QString SettingsRadioRow::titleText() const { return _title->text(); }
QString SettingsRadioRow::descriptionText() const { return _description->text(); }

void SettingsRadioRow::mouseReleaseEvent(QMouseEvent* event) {
  // Handles clicks on the labels and the space around them; the radio button takes its own clicks,
  // so a choice is reported once. Testing the release position lets the user cancel by dragging
  // off the row before letting go.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      _onChosen)
    _onChosen();
}

void SettingsRadioRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // applyLook() changes the fonts and style sheets of the child labels, not of the row, so it does
  // not send this event back here.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) applyLook();
}

void SettingsRadioRow::applyLook() {
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  QFont f = _title->font();
  // Unselected titles stay semi-bold, so weight and colour together mark the selected row.
  f.setWeight(_selected ? QFont::Bold : QFont::DemiBold);
  _title->setFont(f);
  _title->setStyleSheet(
      QStringLiteral("color: %1;").arg((_selected ? theme.primary : theme.textPrimary).name()));
  _description->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
}

// ---- Switch row ----------------------------------------------------------------------------

SettingsSwitchRow::SettingsSwitchRow(const QString& title, const QString& description,
                                     std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("settingsSwitchRow"));
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 0);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* titleLabel = new QLabel(title, this);
  QFont f = titleLabel->font();
  f.setWeight(QFont::DemiBold);
  titleLabel->setFont(f);
  texts->addWidget(titleLabel);
  _description = settingsNote(description, SettingsColor::textSecondary, this);
  texts->addWidget(_description);
  line->addLayout(texts, 1);
  _switch = new AppSwitch(this);
  _switch->setCheckable(true);
  // The title is a separate label, so the switch needs the name itself for screen readers.
  _switch->setAccessibleName(title);
  line->addWidget(_switch, 0, Qt::AlignVCenter);
  connect(_switch, &AppSwitch::toggled, this, [this, onChanged = std::move(onChanged)](bool on) {
    // toggled fires for a click and for setChecked() alike; the flag tells the two apart.
    if (!_syncing && onChanged) onChanged(on);
  });
}

void SettingsSwitchRow::setOn(bool on) {
  // The signal is delivered inside setChecked(), so the flag is still up when the handler runs.
  // Setting an off switch to on therefore moves it without reporting a change; without the flag, a
  // tab that redraws after each change would store the value again.
  _syncing = true;
  _switch->setChecked(on);
  _syncing = false;
}

void SettingsSwitchRow::setDescription(const QString& description) {
  _description->setText(description);
}

QString SettingsSwitchRow::descriptionText() const { return _description->text(); }

// ---- Theme swatch --------------------------------------------------------------------------

WorkbenchThemeSwatch::WorkbenchThemeSwatch(const AppWorkbenchTheme& theme, QWidget* parent)
    : QWidget(parent), _theme(theme) {
  setFixedSize(42, 28);
}

void WorkbenchThemeSwatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath clip;
  clip.addRoundedRect(outer, 6, 6);
  p.fillPath(clip, _theme.surface);
  // The swatch measures 42 by 28, so outer is 41 by 27 and inner 35 by 21, which makes each of the
  // three stripes about 11.67 wide.
  const QRectF inner = outer.adjusted(3, 3, -3, -3);
  const QColor stripes[] = {_theme.backdropMid, _theme.primary, _theme.secondary};
  const double w = inner.width() / 3;
  for (int i = 0; i < 3; ++i)
    p.fillRect(QRectF(inner.left() + i * w, inner.top(), w, inner.height()), stripes[i]);
  // The border comes last so that it lies over the edge of the fill.
  p.setPen(QPen(_theme.border, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(clip);
}

// ---- Icons ---------------------------------------------------------------------------------

namespace SettingsIcons {
AppIconDescription gear() {
  // The two literals join into one path. The second begins with M, which starts a new stroke, so
  // no separator is needed between them.
  return {{"circle", {{"cx", "12"}, {"cy", "12"}, {"r", "3"}}},
          path("M12 2v3M12 19v3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M2 12h3M19 12h3M4.9 19.1L7 17"
               "M17 7l2.1-2.1")};
}
AppIconDescription shield() { return {path("M12 3l8 3v6c0 5-3.5 8-8 9c-4.5-1-8-4-8-9V6z")}; }
AppIconDescription filter() { return {path("M4 5h16l-6 7v6l-4 2v-8z")}; }
AppIconDescription folder() { return {path("M3 6h6l2 2h10v11H3z")}; }
// Lowercase commands are relative: the first stroke runs from 12,5 down 14 to 12,19, the second
// from 5,12 across to 19,12.
AppIconDescription plus() { return {path("M12 5v14M5 12h14")}; }
AppIconDescription target() {
  return {{"circle", {{"cx", "12"}, {"cy", "12"}, {"r", "8"}}},
          {"circle", {{"cx", "12"}, {"cy", "12"}, {"r", "3"}}}};
}
AppIconDescription warning() { return AppIcons::warningTriangle(); }
AppIconDescription compass() {
  return {{"circle", {{"cx", "12"}, {"cy", "12"}, {"r", "9"}}}, path("M15 9l-2 4l-4 2l2-4z")};
}
AppIconDescription chip() {
  return {{"rect", {{"x", "6"}, {"y", "6"}, {"width", "12"}, {"height", "12"}, {"rx", "2"}}},
          path("M9 2v4M15 2v4M9 18v4M15 18v4M2 9h4M2 15h4M18 9h4M18 15h4")};
}
// A closed diamond from y 3 to 13, with an open chevron below it that reaches y 18, drawn as two
// stacked layers.
AppIconDescription pyramid() { return {path("M12 3l9 5l-9 5l-9-5z"), path("M3 13l9 5l9-5")}; }
AppIconDescription package() {
  return {path("M12 3l8 4v10l-8 4l-8-4V7z"), path("M4 7l8 4l8-4M12 11v10")};
}
AppIconDescription palette() {
  return {
      path("M12 3a9 9 0 1 0 0 18c1.5 0 2-1 2-2s-1-2 0-3s2 0 4 0a3 3 0 0 0 3-3c0-5.5-4-10-9-10z"),
      {"circle", {{"cx", "8"}, {"cy", "11"}, {"r", "1"}}},
      {"circle", {{"cx", "12"}, {"cy", "7"}, {"r", "1"}}}};
}
AppIconDescription text() { return {path("M5 6V4h14v2M12 4v16M9 20h6")}; }
AppIconDescription search() {
  return {{"circle", {{"cx", "11"}, {"cy", "11"}, {"r", "7"}}}, path("M20 20l-4-4")};
}
AppIconDescription download() { return {path("M12 4v11M7 10l5 5l5-5M5 20h14")}; }
AppIconDescription check() { return {path("M5 12l5 5l9-10")}; }
AppIconDescription letterCircle() {
  // The arc runs from 14.5,9.5 to 14.5,14.5. Large-arc 1 with sweep 0 takes the long way round the
  // left, leaving the gap of a C on the right.
  return {{"circle", {{"cx", "12"}, {"cy", "12"}, {"r", "9"}}},
          path("M14.5 9.5a3.5 3.5 0 1 0 0 5")};
}
AppIconDescription chevronRight() { return {path("M9 6l6 6l-6 6")}; }
}  // namespace SettingsIcons

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// Being a namespace-scope object, it registers the icons during static initialisation without a
// call from anywhere. It passes the functions, not finished descriptions. Names and functions are
// paired by hand, so a new icon above needs its own entry here to be listed.
const AppIconRegistration kRegisteredIcons(
    "settings_widgets", {{"SettingsIcons::gear", &SettingsIcons::gear},
                         {"SettingsIcons::shield", &SettingsIcons::shield},
                         {"SettingsIcons::filter", &SettingsIcons::filter},
                         {"SettingsIcons::folder", &SettingsIcons::folder},
                         {"SettingsIcons::plus", &SettingsIcons::plus},
                         {"SettingsIcons::target", &SettingsIcons::target},
                         {"SettingsIcons::warning", &SettingsIcons::warning},
                         {"SettingsIcons::compass", &SettingsIcons::compass},
                         {"SettingsIcons::chip", &SettingsIcons::chip},
                         {"SettingsIcons::pyramid", &SettingsIcons::pyramid},
                         {"SettingsIcons::package", &SettingsIcons::package},
                         {"SettingsIcons::palette", &SettingsIcons::palette},
                         {"SettingsIcons::text", &SettingsIcons::text},
                         {"SettingsIcons::search", &SettingsIcons::search},
                         {"SettingsIcons::download", &SettingsIcons::download},
                         {"SettingsIcons::check", &SettingsIcons::check},
                         {"SettingsIcons::letterCircle", &SettingsIcons::letterCircle},
                         {"SettingsIcons::chevronRight", &SettingsIcons::chevronRight}});
}  // namespace

}  // namespace terrakit
