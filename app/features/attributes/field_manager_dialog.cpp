/*
 * Builds and paints the field manager's widgets and passes clicks, toggles and typing to the
 * callbacks in their inputs structs, changing no field data itself. The dialog frame creates its
 * widgets once; apply() then rewrites texts, highlight and enabled state from the stored inputs,
 * at construction and on each update(). A row has no such path: its inputs are fixed when it is
 * built, so a changed selection or name is shown by giving setBody() a body with new rows.
 */
#include "features/attributes/field_manager_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "core/theme/app_theme.h"
#include "core/widgets/app_icon_registry.h"
#include "core/widgets/app_reorderable_list_view.h"
#include "features/attributes/attribute_dialog_kit.h"

namespace terrakit {

namespace {

constexpr int kMinWidth = 360;
constexpr int kMaxWidth = 560;
constexpr int kMinHeight = 420;
constexpr int kMaxHeight = 640;
constexpr int kTileHeight = 44;
constexpr int kDragHandleWidth = 30;
constexpr double kChipIconSize = 13;
constexpr double kChipTextSize = 12;

AppIconDescription fieldTableIcon() {
  return strokedIcon({"M4 5h16v14H4z", "M4 10h16", "M4 14.5h16", "M10 10v9"});
}
AppIconDescription dragIcon() {
  AppIconDescription dots;
  // Two columns (x 9 and 15) by three rows (y 6, 12 and 18) give the six dots of a drag grip.
  for (const char* cy : {"6", "12", "18"})
    for (const char* cx : {"9", "15"})
      dots << appSvgElement("circle", {{QStringLiteral("cx"), QString::fromLatin1(cx)},
                                       {QStringLiteral("cy"), QString::fromLatin1(cy)},
                                       {QStringLiteral("r"), QStringLiteral("1.6")},
                                       {QStringLiteral("fill"), QStringLiteral("currentColor")}});
  return dots;
}
AppIconDescription plusIcon() { return strokedIcon({"M12 5v14", "M5 12h14"}); }
AppIconDescription trashIcon() {
  return strokedIcon({"M4 7h16", "M9 7V4.5h6V7", "M6.5 7l1 12.5h9l1-12.5", "M10 11v5", "M14 11v5"});
}
AppIconDescription pencilIcon() {
  return strokedIcon({"M4 20h4L19 9l-4-4L4 16z", "M13.5 6.5l4 4"});
}

// An icon-only button has no text, so the tip also serves as its accessible name. Qt turns
// autoDefault on for push buttons in a dialog; it is switched off here because Enter, pressed in
// the search box for example, could otherwise click this button.
QPushButton* iconButton(const AppIconDescription& icon, const QColor& color, const QString& tip,
                        const QString& key, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setObjectName(key);
  setAppButtonKind(b, AppButtonKind::icon);
  b->setIcon(appQIcon(icon, 18, color, appColorAt(color, 0.4)));
  b->setToolTip(tip);
  b->setAccessibleName(tip);
  b->setAutoDefault(false);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// The prefixes are char literals with Chinese text, so they are read as UTF-8. They bring their
// own trailing space: "字段 " with 12 gives "字段 12".
QString countText(const char* prefix, int n) {
  return QString::fromUtf8(prefix) + QString::number(n);
}

}  // namespace

// ---- Chip -------------------------------------------------------------------------------------

namespace detail {

FieldManagerChip::FieldManagerChip(const QString& label, std::optional<AppIconDescription> icon,
                                   bool highlighted, QWidget* parent)
    : QWidget(parent), _label(label), _icon(std::move(icon)), _highlighted(highlighted) {
  // The fixed policy makes layouts keep the chip at exactly sizeHint(), so a setter that changes
  // the hint must call updateGeometry() as well as update().
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// An unchanged label returns early, because apply() sets the chips again after each update() and
// would otherwise cause a new layout pass each time.
void FieldManagerChip::setText(const QString& label) {
  if (label == _label) return;
  _label = label;
  updateGeometry();
  update();
}

// Needs a new layout and not just a repaint: the highlighted font is bold, so the same label has a
// different width.
void FieldManagerChip::setHighlighted(bool highlighted) {
  if (highlighted == _highlighted) return;
  _highlighted = highlighted;
  updateGeometry();
  update();
}

// Unlike the other setters this one does not compare first, so each call costs a layout pass and a
// repaint.
void FieldManagerChip::setIcon(std::optional<AppIconDescription> icon) {
  _icon = std::move(icon);
  updateGeometry();
  update();
}

namespace {
// Shared by sizeHint() and paintEvent(); if the two used different fonts, the measured width would
// not fit the drawn text.
QFont chipFont(const QWidget* w, bool highlighted) {
  QFont f = appFont(w, AppTextStyle::labelMedium);
  f.setPointSizeF(appPointSizeForPixels(kChipTextSize));
  f.setWeight(highlighted ? QFont::Bold : QFont::Medium);
  return f;
}
}  // namespace

QSize FieldManagerChip::sizeHint() const {
  const QFontMetrics fm(chipFont(this, _highlighted));
  const int icon = _icon ? int(kChipIconSize) + 4 : 0;
  // Padding of 10 on both sides plus the icon and its gap of 4: a label 60 wide needs 80 without
  // an icon and 10 + 17 + 60 + 10 = 97 with one. The height counts at least 16 for the text, so a
  // font 15 high still gives 24.
  return {10 + icon + fm.horizontalAdvance(_label) + 10, std::max(fm.height(), 16) + 8};
}

void FieldManagerChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  const QColor fg = _highlighted ? theme.primary : theme.textMuted;
  // Insetting by half a pixel centres the 1-wide pen on the outermost pixels; on the plain rect,
  // half of the line would fall outside the widget and be cut off.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(_highlighted ? appColorAt(theme.primary, 0.35) : theme.border, 1));
  p.setBrush(_highlighted ? theme.primarySoft : theme.fieldFill);
  // A radius of half the height turns both ends into semicircles.
  p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  double x = 10;
  if (_icon) {
    // Rendered for the widget's device pixel ratio, so that the icon stays sharp on scaled
    // screens.
    const QPixmap pm =
        renderAppIcon(*_icon, kChipIconSize, fg, kAppIconStrokeWidth, devicePixelRatioF());
    p.drawPixmap(QPointF(x, (height() - kChipIconSize) / 2), pm);
    x += kChipIconSize + 4;
  }
  p.setFont(chipFont(this, _highlighted));
  p.setPen(fg);
  // The right margin is 6 here although sizeHint() counts 10, which leaves the text 4 spare pixels
  // against clipping by rounding: a 97-wide chip with an icon starts the text at 27 and gives a
  // 60-wide label 97 - 27 - 6 = 64.
  p.drawText(QRectF(x, 0, width() - x - 6, height()), Qt::AlignVCenter | Qt::AlignLeft, _label);
}

}  // namespace detail

// ---- Empty state ------------------------------------------------------------------------------

FieldManagerEmptyState::FieldManagerEmptyState(const QString& title, const QString& hint,
                                               QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(8);
  // This stretch and the equal one added last share the spare height, which centres the icon and
  // texts vertically.
  column->addStretch(1);
  auto* icon = new AppIcon(fieldTableIcon(), 36, AppWorkbenchTheme::of(this).textMuted,
                           kAppIconStrokeWidth, this);
  column->addWidget(icon, 0, Qt::AlignHCenter);
  _title = new QLabel(title, this);
  _title->setTextFormat(Qt::PlainText);
  _title->setAlignment(Qt::AlignHCenter);
  setAppTextStyle(_title, AppTextStyle::titleSmall);
  setAppTextColor(_title, AppColorRole::textPrimary);
  column->addWidget(_title);
  _hint = new QLabel(hint, this);
  _hint->setTextFormat(Qt::PlainText);
  _hint->setAlignment(Qt::AlignHCenter);
  _hint->setWordWrap(true);
  setAppTextStyle(_hint, AppTextStyle::bodySmall);
  setAppTextColor(_hint, AppColorRole::textMuted);
  column->addWidget(_hint);
  column->addStretch(1);
}

// With a null parent the caller owns the result until a parent takes it, as setBody() does through
// its layout.
FieldManagerEmptyState* FieldManagerEmptyState::noFields(QWidget* parent) {
  return new FieldManagerEmptyState(QStringLiteral("暂无字段"),
                                    QStringLiteral("可以先添加字段，再为要素补充属性值。"), parent);
}

FieldManagerEmptyState* FieldManagerEmptyState::noMatches(QWidget* parent) {
  return new FieldManagerEmptyState(QStringLiteral("没有匹配的字段"),
                                    QStringLiteral("换个关键词，或清空搜索后查看全部字段。"),
                                    parent);
}

// ---- Field row --------------------------------------------------------------------------------

FieldManagerFieldTile::FieldManagerFieldTile(FieldManagerFieldTileInputs inputs, QWidget* parent)
    : QFrame(parent), _inputs(std::move(inputs)) {
  // Refers to the stored copy; the constructor's parameter has already been moved from.
  const QString& name = _inputs.name;
  // The field name is part of the object names of the row and its controls, so that each can be
  // found by field.
  setObjectName(QStringLiteral("field_manager_field_") + name);
  setFixedHeight(kTileHeight);
  setProperty("selected", _inputs.selected);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 0, 4, 0);
  row->setSpacing(4);
  _check = new QCheckBox(this);
  _check->setObjectName(QStringLiteral("field_manager_select_") + name);
  // Set before the signal is connected, so that the initial state is not reported to the host as a
  // user's choice.
  _check->setChecked(_inputs.selected);
  _check->setAccessibleName(name);
  // Only reports the toggle: _inputs.selected keeps its value, so the border and tint stay as they
  // were until the host supplies a new row.
  connect(_check, &QCheckBox::toggled, this, [this](bool on) {
    if (_inputs.selectionChanged) _inputs.selectionChanged(on);
  });
  row->addWidget(_check);
  if (_inputs.dragHandle) {
    auto* handle = new AppIcon(dragIcon(), 18, theme.textMuted, kAppIconStrokeWidth, this);
    handle->setObjectName(QStringLiteral("field_manager_drag_") + name);
    handle->setFixedWidth(kDragHandleWidth);
    handle->setCursor(Qt::OpenHandCursor);
    handle->setToolTip(QStringLiteral("拖动排序"));
    AppReorderableListView::markDragGrip(handle);
    _drag = handle;
    row->addWidget(handle);
  }
  _name = new ElidedLine(name, this);
  setAppTextStyle(_name, AppTextStyle::titleSmall);
  setAppTextColor(_name, AppColorRole::textPrimary);
  // The only stretch in the row: the name takes the spare width and the two buttons stay at the
  // right edge.
  row->addWidget(_name, 1);
  _rename = iconButton(pencilIcon(), theme.textSecondary, QStringLiteral("重命名"),
                       QStringLiteral("field_manager_rename_") + name, this);
  connect(_rename, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function throws std::bad_function_call; with this test a missing
    // callback just makes the button do nothing.
    if (_inputs.rename) _inputs.rename();
  });
  row->addWidget(_rename);
  _delete = iconButton(trashIcon(), theme.danger, QStringLiteral("删除"),
                       QStringLiteral("field_manager_delete_") + name, this);
  connect(_delete, &QPushButton::clicked, this, [this] {
    if (_inputs.remove) _inputs.remove();
  });
  row->addWidget(_delete);
}

// Replaces QFrame's own painting. The look follows _inputs.selected and not the check box, so the
// two can differ between a toggle and the host's rebuild of the row.
void FieldManagerFieldTile::paintEvent(QPaintEvent*) {
  // Selected rows carry the accent border and tint.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(_inputs.selected ? theme.primary : theme.border, 1));
  p.setBrush(_inputs.selected ? theme.primarySoft : theme.surface);
  p.drawRoundedRect(box, 10, 10);
}

// ---- Dialog frame -----------------------------------------------------------------------------

FieldManagerDialogShell::FieldManagerDialogShell(FieldManagerDialogShellInputs inputs,
                                                 QWidget* body, const QString& searchText,
                                                 QWidget* parent)
    : AppDialog(parent), _inputs(std::move(inputs)) {
  setObjectName(QStringLiteral("field_manager_dialog_shell"));
  setWindowTitle(QStringLiteral("字段管理"));
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);

  // 1. Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  header->addWidget(new AppIcon(fieldTableIcon(), 22, theme.primary, kAppIconStrokeWidth, this), 0,
                    Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  _title = new QLabel(QStringLiteral("字段管理"), this);
  setAppTextStyle(_title, AppTextStyle::titleLarge);
  setAppTextColor(_title, AppColorRole::textPrimary);
  titles->addWidget(_title);
  // Empty for now, like the chips and the footer below: apply() fills in the texts at the end of
  // the constructor.
  _subtitle = new ElidedLine(QString(), this);
  setAppTextStyle(_subtitle, AppTextStyle::bodySmall);
  setAppTextColor(_subtitle, AppColorRole::textMuted);
  titles->addWidget(_subtitle);
  header->addLayout(titles, 1);
  _close = iconButton(AppIcons::close(), theme.textSecondary, QStringLiteral("关闭"),
                      QStringLiteral("field_manager_close"), this);
  // This button and the done button both go through requestClose(), so the host's close callback
  // covers either one.
  connect(_close, &QPushButton::clicked, this, [this] { requestClose(); });
  header->addWidget(_close, 0, Qt::AlignTop);

  // 2. Counters.
  auto* chips = new QHBoxLayout;
  chips->setSpacing(6);
  _totalChip = new detail::FieldManagerChip(QString(), std::nullopt, false, this);
  _shownChip = new detail::FieldManagerChip(QString(), std::nullopt, false, this);
  _selectedChip = new detail::FieldManagerChip(QString(), std::nullopt, false, this);
  _reorderChip = new detail::FieldManagerChip(QString(), dragIcon(), false, this);
  for (QWidget* c : {static_cast<QWidget*>(_totalChip), static_cast<QWidget*>(_shownChip),
                     static_cast<QWidget*>(_selectedChip), static_cast<QWidget*>(_reorderChip)})
    chips->addWidget(c);
  chips->addStretch(1);

  // 3. Toolbar and search.
  auto* toolbar = new QHBoxLayout;
  toolbar->setSpacing(8);
  _add = new QPushButton(QStringLiteral("添加字段"), this);
  _add->setObjectName(QStringLiteral("field_manager_toolbar_add"));
  setAppButtonKind(_add, AppButtonKind::filled);
  _add->setIcon(appQIcon(plusIcon(), 16, Qt::white));
  _add->setAutoDefault(false);
  // The lambda looks up _inputs.add at click time, so update() can exchange the callbacks without
  // reconnecting any signal. The other connections here work the same way.
  connect(_add, &QPushButton::clicked, this, [this] {
    if (_inputs.add) _inputs.add();
  });
  toolbar->addWidget(_add);
  toolbar->addStretch(1);
  _deleteSelected = new QPushButton(this);
  _deleteSelected->setObjectName(QStringLiteral("field_manager_toolbar_delete_selected"));
  setAppButtonKind(_deleteSelected, AppButtonKind::outlined);
  _deleteSelected->setIcon(appQIcon(trashIcon(), 16, theme.danger, appColorAt(theme.danger, 0.4)));
  _deleteSelected->setAutoDefault(false);
  connect(_deleteSelected, &QPushButton::clicked, this, [this] {
    if (_inputs.deleteSelected) _inputs.deleteSelected();
  });
  toolbar->addWidget(_deleteSelected);
  _search = new QLineEdit(searchText, this);
  _search->setObjectName(QStringLiteral("field_manager_search"));
  _search->setPlaceholderText(QStringLiteral("搜索字段名"));
  _search->setAccessibleName(QStringLiteral("搜索字段名"));
  _search->setClearButtonEnabled(true);
  // Connected after the box received searchText, so the starting text is not reported. From then
  // on each change is, including the clear button's and a setText() from code.
  connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (_inputs.searchChanged) _inputs.searchChanged(text);
  });

  // 4. Body.
  _bodyFrame = new QFrame(this);
  _bodyFrame->setObjectName(QStringLiteral("field_manager_body"));
  // The id selector limits the border to this frame; a bare declaration would also be inherited by
  // the child widgets, among them the rows.
  _bodyFrame->setStyleSheet(
      QStringLiteral("#field_manager_body { border: 1px solid %1; border-radius: 12px; }")
          .arg(theme.border.name()));
  _bodyLayout = new QVBoxLayout(_bodyFrame);
  _bodyLayout->setContentsMargins(6, 6, 6, 6);

  // 5. Footer.
  auto* footer = new QHBoxLayout;
  _footer = new QLabel(this);
  _footer->setTextFormat(Qt::PlainText);
  setAppTextStyle(_footer, AppTextStyle::bodySmall);
  setAppTextColor(_footer, AppColorRole::textMuted);
  footer->addWidget(_footer, 1);
  _done = new QPushButton(QStringLiteral("完成"), this);
  _done->setObjectName(QStringLiteral("field_manager_done"));
  setAppButtonKind(_done, AppButtonKind::filled);
  _done->setAutoDefault(false);
  connect(_done, &QPushButton::clicked, this, [this] { requestClose(); });
  footer->addWidget(_done);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(10);
  layout->addLayout(header);
  layout->addLayout(chips);
  layout->addLayout(toolbar);
  layout->addWidget(_search);
  // The list area alone has a stretch factor, so extra dialog height goes to it.
  layout->addWidget(_bodyFrame, 1);
  layout->addLayout(footer);

  // These calls come last: setBody() needs _bodyLayout, and apply() writes to the labels, chips
  // and buttons created above without testing for null.
  setBody(body);
  apply();
  fitSize();
}

// Hides QWidget::update() for this class: a plain repaint request on a shell has to be written as
// QWidget::update(). The inputs are replaced as a whole, so a callback left out of the new struct
// is gone.
void FieldManagerDialogShell::update(FieldManagerDialogShellInputs inputs) {
  _inputs = std::move(inputs);
  apply();
}

void FieldManagerDialogShell::setBody(QWidget* body) {
  // Passing the current body again must do nothing; the steps below would otherwise schedule the
  // deletion of the very widget being installed.
  if (body == _body) return;
  if (_body) {
    // The old body may hold the widget whose action led here: take it out now, delete it later.
    _bodyLayout->removeWidget(_body);
    // Hidden first, because a widget without a parent counts as a top-level window. Clearing the
    // parent also removes the old rows from the shell's children at once, so a search by object
    // name cannot find them beside new rows of the same fields.
    _body->hide();
    _body->setParent(nullptr);
    _body->deleteLater();
  }
  // A plain pointer that is not cleared when the widget dies, so the body must not be deleted from
  // outside while it is installed. Null leaves the list area empty.
  _body = body;
  if (_body) {
    _bodyLayout->addWidget(_body);
    // addWidget() makes the frame the owner, but a widget added to a parent that is already
    // visible stays hidden until it is shown.
    _body->show();
  }
}

// The one place where inputs become visible state. It has to set each text in both directions,
// since the widgets still hold the values of the previous inputs.
void FieldManagerDialogShell::apply() {
  _subtitle->setFullText(_inputs.subtitle);
  _totalChip->setText(countText("字段 ", _inputs.totalCount));
  _shownChip->setText(countText("显示 ", _inputs.shownCount));
  _selectedChip->setText(countText("已选 ", _inputs.selectedCount));
  _selectedChip->setHighlighted(_inputs.selectedCount > 0);
  _reorderChip->setText(_inputs.canReorder ? QStringLiteral("可拖拽排序")
                                           : QStringLiteral("搜索时暂停排序"));
  _deleteSelected->setText(_inputs.selectedCount != 0
                               ? QStringLiteral("删除 %1 个字段").arg(_inputs.selectedCount)
                               : QStringLiteral("批量删除"));
  // The callback decides here, not the count: with selectedCount 3 and no callback the button
  // reads "删除 3 个字段" but is disabled.
  _deleteSelected->setEnabled(bool(_inputs.deleteSelected));
  _footer->setText(_inputs.canReorder ? QStringLiteral("拖动字段可调整属性表显示顺序")
                                      : QStringLiteral("清空搜索后可拖拽排序"));
}

// When a close callback is set, the dialog does not close itself; the callback has to do that.
void FieldManagerDialogShell::requestClose() {
  if (_inputs.close)
    _inputs.close();
  else
    reject();
}

// Fits again because the parent window may have been resized since construction. This replaces a
// size the user gave the dialog earlier, and comes before the base class so that it handles the
// event with the new size.
void FieldManagerDialogShell::showEvent(QShowEvent* event) {
  fitSize();
  AppDialog::showEvent(event);
}

void FieldManagerDialogShell::fitSize() {
  const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
  // Without a parent the margins added here cancel those subtracted below, giving the maximum of
  // 560 x 640.
  const QSize screen = window ? window->size() : QSize(kMaxWidth + 48, kMaxHeight + 72);
  // Leaves 48 in width and 72 in height free around the dialog, within the limits: a 500 x 600
  // window gives 452 x 528, and a 1280 x 800 one gives 560 x 640. The minimum wins over the
  // margin, so a window 300 wide still gives 360.
  resize(std::clamp(screen.width() - 48, kMinWidth, kMaxWidth),
         std::clamp(screen.height() - 72, kMinHeight, kMaxHeight));
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// Registers during static initialisation, through the object's constructor. An icon function added
// to this file needs its own entry here to be listed.
const AppIconRegistration kRegisteredIcons("field_manager_dialog",
                                           {{"fieldTableIcon", &fieldTableIcon},
                                            {"dragIcon", &dragIcon},
                                            {"plusIcon", &plusIcon},
                                            {"trashIcon", &trashIcon},
                                            {"pencilIcon", &pencilIcon}});
}  // namespace

}  // namespace terrakit
