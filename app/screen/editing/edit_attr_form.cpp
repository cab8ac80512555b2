/*
 * Edits the attributes of one feature in a panel that floats over the map. showContent builds a
 * key from index and generation: a new key replaces the form, the same key updates the one in
 * place so that typed text survives. An edit leaves the form through the change callback, and the
 * form's own copy of the feature follows when the callback accepts it. A replaced form is retired
 * before it is hidden, so its late focus events send nothing. The panel does not choose its
 * position: drags and map resizes are reported, and place receives the result.
 */
#include "screen/editing/edit_attr_form.h"

#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "features/editing/edit_panel_icons.h"
#include "screen/attributes/attribute_table_panel.h"
#include "screen/editing/feature_attr_panel.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace terrakit {

namespace {

constexpr int kHeaderHeight = 44;
constexpr int kNameWidth = 84;

AppIconDescription addCircleIcon() {
  return appStrokedIcon({appSvgElement("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "9"}}),
                         appSvgPath("M12 8v8"), appSvgPath("M8 12h8")});
}

}  // namespace

QString editAttrFormKey(int index, int generation) {
  return QStringLiteral("editattr_%1_%2").arg(index).arg(generation);
}

// A stored place is clamped too, because the view may be smaller now than when the place was
// stored.
QPointF editAttrPanelPos(const std::optional<QPointF>& stored, QSizeF view) {
  return clampAttrPanelPos(stored.value_or(attrPanelDefaultPos(view, EditAttrPanel::kWidth)), view);
}

double editAttrFormMaxHeight(double viewHeight) {
  // A view 600 high allows 300; one of 200 gives 100, raised to 160; one of 1000 gives 500, cut to
  // 420.
  return std::clamp(viewHeight * 0.5, 160.0, 420.0);
}

// ---- EditAttrForm ------------------------------------------------------------------------------

EditAttrForm::EditAttrForm(QString key, const QStringList& fields, const AttrMap& feature,
                           Change onChange, QWidget* parent)
    : QWidget(parent), _key(std::move(key)), _onChange(std::move(onChange)), _feature(feature) {
  setObjectName(_key);
  const auto& theme = AppWorkbenchTheme::of(parent);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(12, 8, 12, 10);
  col->setSpacing(6);

  _emptyNote = new QLabel(QStringLiteral("（无字段，可在下方新增）"), this);
  QPalette grey = _emptyNote->palette();
  grey.setColor(QPalette::WindowText, theme.textMuted);
  _emptyNote->setPalette(grey);
  col->addWidget(_emptyNote);

  _rowList = new QVBoxLayout;
  _rowList->setContentsMargins(0, 0, 0, 0);
  _rowList->setSpacing(6);
  col->addLayout(_rowList);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  QPalette line = divider->palette();
  line.setColor(QPalette::WindowText, theme.divider);
  divider->setPalette(line);
  col->addWidget(divider);

  auto* adder = new QHBoxLayout;
  adder->setSpacing(6);
  _newName = new QLineEdit(this);
  _newName->setPlaceholderText(QStringLiteral("新字段名"));
  _newValue = new QLineEdit(this);
  _newValue->setPlaceholderText(QStringLiteral("值"));
  connect(_newValue, &QLineEdit::returnPressed, this, [this] { _addField(); });
  _add = new QToolButton(this);
  _add->setObjectName(QStringLiteral("editAttrAddField"));
  _add->setAutoRaise(true);
  _add->setIcon(appQIcon(addCircleIcon(), 22, theme.success, theme.textMuted));
  _add->setIconSize(QSize(22, 22));
  _add->setCursor(Qt::PointingHandCursor);
  connect(_add, &QToolButton::clicked, this, [this] { _addField(); });
  adder->addWidget(_newName, 1);
  adder->addWidget(_newValue, 1);
  adder->addWidget(_add);
  col->addLayout(adder);

  // Rows must exist before layoutRows runs, because it looks up the row widget of each entry in
  // _fields.
  for (const QString& f : fields) ensureRow(f, feature.value(f));
  _fields = fields;
  layoutRows();
  // The filter sits on the application because a press on a widget that takes no focus, such as a
  // plain canvas, would not end the editing of the focused input. Qt drops the filter when the
  // form is destroyed.
  qApp->installEventFilter(this);
}

// Returns the row of the field, making it on first use. For an existing row `text` is ignored,
// which is what keeps half-typed input through a refresh; a caller that wants the text shown has
// to set it itself. The reference points into _rows, so use it before the hash changes again.
EditAttrForm::Row& EditAttrForm::ensureRow(const QString& field, const QString& text) {
  auto it = _rows.find(field);
  if (it != _rows.end()) return *it;
  Row r;
  r.row = new QWidget(this);
  auto* line = new QHBoxLayout(r.row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  r.name = new QLabel(r.row);
  r.name->setFixedWidth(kNameWidth);
  // The label is cut to its fixed width, so the tooltip carries the full field name.
  r.name->setText(r.name->fontMetrics().elidedText(field, Qt::ElideRight, kNameWidth));
  r.name->setToolTip(field);
  r.input = new QLineEdit(text, r.row);
  r.input->setReadOnly(_readOnly);
  // Shows a long value from its beginning instead of its end.
  r.input->setCursorPosition(0);
  // The field name is captured by value, since the connection outlives this call.
  connect(r.input, &QLineEdit::editingFinished, this, [this, field] { _commit(field); });
  line->addWidget(r.name);
  line->addWidget(r.input, 1);
  return *_rows.insert(field, r);
}

// Puts the rows in the order of _fields. Deleting the taken items frees just the layout entries;
// the row widgets remain children of the form and are added again.
void EditAttrForm::layoutRows() {
  while (_rowList->count() > 0) delete _rowList->takeAt(0);
  for (const QString& f : _fields) _rowList->addWidget(_rows.value(f).row);
  _emptyNote->setVisible(_fields.isEmpty());
}

// The stored values are replaced even when the field list is unchanged, so the next commit
// compares with the current feature. The inputs themselves are not touched.
void EditAttrForm::setFeature(const QStringList& fields, const AttrMap& feature) {
  _feature = feature;
  if (fields == _fields) return;
  for (const QString& f : fields) ensureRow(f, feature.value(f));
  for (auto it = _rows.begin(); it != _rows.end();) {
    if (fields.contains(it.key())) {
      ++it;
      continue;
    }
    // Its editing ends with the row: nothing is sent from a row that is going.
    QObject::disconnect(it->input, nullptr, this, nullptr);
    // deleteLater acts only once control is back in the event loop, so the row is hidden now to
    // keep it from showing until then.
    it->row->hide();
    it->row->deleteLater();
    it = _rows.erase(it);
  }
  _fields = fields;
  layoutRows();
}

// Rows made later pick the state up from _readOnly in ensureRow, so the flag has to be stored as
// well as applied.
void EditAttrForm::setReadOnly(bool readOnly) {
  if (_readOnly == readOnly) return;
  _readOnly = readOnly;
  for (const Row& r : std::as_const(_rows)) r.input->setReadOnly(readOnly);
  _newName->setReadOnly(readOnly);
  _newValue->setReadOnly(readOnly);
  _add->setEnabled(!readOnly);
}

// Final for this form: nothing sets _live back to true.
void EditAttrForm::retire() { _live = false; }

QLineEdit* EditAttrForm::input(const QString& field) const {
  return _rows.contains(field) ? _rows.value(field).input : nullptr;
}

QLabel* EditAttrForm::nameLabel(const QString& field) const {
  return _rows.contains(field) ? _rows.value(field).name : nullptr;
}

// Can run twice for one edit: first from the press seen by eventFilter, then from editingFinished
// as focus leaves. With "a" stored and "b" typed, the first run sends "b" and stores it; the
// second finds "b" equal to "b" and returns. A refused change is not stored, so the next commit
// sends it again.
void EditAttrForm::_commit(const QString& field) {
  if (!_live || !_onChange) return;
  const QLineEdit* in = input(field);
  // Taken as typed: blanks are part of the value.
  const QString value = in ? in->text() : QString();
  if (value == _feature.value(field)) return;
  if (_onChange(field, value)) _feature.insert(field, value);
}

// The name is trimmed but the value is kept as typed. An empty name or a refused change returns
// early and leaves both inputs filled for another try.
void EditAttrForm::_addField() {
  if (!_live || _readOnly || !_onChange) return;
  const QString name = _newName->text().trimmed();
  if (name.isEmpty()) return;
  const QString value = _newValue->text();
  if (!_onChange(name, value)) return;
  _feature.insert(name, value);
  // ensureRow leaves the text of an existing row alone, so setText is needed when the name is
  // already a field.
  ensureRow(name, value).input->setText(value);
  // Keeps a field from being listed twice, whether it was there before or a refresh during the
  // callback added it.
  if (!_fields.contains(name)) {
    _fields << name;
    layoutRows();
  }
  _newName->clear();
  _newValue->clear();
}

bool EditAttrForm::eventFilter(QObject* watched, QEvent* event) {
  // Qt also delivers the press to the native window object, which is no widget; that delivery is
  // skipped here.
  if (event->type() == QEvent::MouseButtonPress && _live && watched->isWidgetType()) {
    QWidget* focus = QApplication::focusWidget();
    // A press inside the focused input just moves its cursor and must not commit.
    if (focus && focus != watched) {
      for (auto it = _rows.cbegin(); it != _rows.cend(); ++it) {
        if (it->input != focus) continue;
        _commit(it.key());
        break;
      }
    }
  }
  // The press is not consumed, so its target handles it after the commit.
  return QWidget::eventFilter(watched, event);
}

// ---- EditAttrPanel -----------------------------------------------------------------------------

EditAttrPanel::EditAttrPanel(QWidget* mapArea, std::function<void()> onClose,
                             std::function<void(QPointF)> onDrag, EditAttrForm::Change onChange)
    : QWidget(mapArea),
      _mapArea(mapArea),
      _onDrag(std::move(onDrag)),
      _onChange(std::move(onChange)) {
  setObjectName(QStringLiteral("editAttrPanel"));
  const auto& theme = AppWorkbenchTheme::of(mapArea);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  _header = new QWidget(this);
  _header->setFixedHeight(kHeaderHeight);
  // Dragging hands the delta to the owner; the panel moves when the owner calls place.
  _drag = new PanelHeaderDrag(_header, [this](QPointF delta) {
    if (_onDrag) _onDrag(delta);
  });
  auto* head = new QHBoxLayout(_header);
  head->setContentsMargins(12, 0, 8, 0);
  head->setSpacing(8);
  head->addWidget(
      new AppIcon(EditPanelIcons::pen(), 18, theme.primary, kAppIconStrokeWidth, _header));
  _title = new QLabel(QStringLiteral("要素属性"), _header);
  QFont bold = _title->font();
  bold.setBold(true);
  _title->setFont(bold);
  head->addWidget(_title);
  _chip = new QLabel(_header);
  _chip->setObjectName(QStringLiteral("editAttrChip"));
  QFont small = _chip->font();
  // 9 points become 7.5, and 7 become 6. The lower bound also covers a font sized in pixels, whose
  // point size reads as -1.
  small.setPointSizeF(std::max(6.0, small.pointSizeF() - 1.5));
  _chip->setFont(small);
  _chip->setStyleSheet(QStringLiteral("QLabel#editAttrChip{background:%1;color:%2;"
                                      "border-radius:8px;padding:1px 7px;}")
                           .arg(theme.primarySoft.name(), theme.primary.name()));
  head->addWidget(_chip, 0, Qt::AlignVCenter);
  head->addStretch(1);
  _close = new AttrCloseBtn(std::move(onClose), _header);
  head->addWidget(_close);
  outer->addWidget(_header);
  outer->addSpacing(1);  // the divider, painted

  _scroll = appClearScrollArea(this);
  outer->addWidget(_scroll, 1);

  if (mapArea) mapArea->installEventFilter(this);
  // Starts hidden and without a form. It has to come after _drag is created, because dismiss uses
  // it.
  dismiss();
}

void EditAttrPanel::showContent(const Content& content, QPointF pos, double viewHeight) {
  const QString key = editAttrFormKey(content.index, content.generation);
  // _form is null before the first content and after dismiss, so the same key then still builds a
  // fresh form.
  if (!_form || _form->key() != key) {
    dropForm();
    _form = new EditAttrForm(key, content.fields, content.feature, _onChange, this);
    _scroll->setWidget(_form);
    // The panel paints the surface; the scroll area would fill the form with the window colour.
    _form->setAutoFillBackground(false);
  } else {
    _form->setFeature(content.fields, content.feature);
  }
  // Applied after both branches, since a new form starts out editable.
  _form->setReadOnly(content.readOnly);
  _chip->setText(QStringLiteral("#") + QString::number(content.index));
  place(pos, viewHeight);
}

// Needs a form, so it does nothing after dismiss. In a view 600 high, a form wanting 380 gets 300
// and scrolls; the panel is then 44 + 1 + 300 = 345 high.
void EditAttrPanel::place(QPointF pos, double viewHeight) {
  if (!_form) return;
  const int formHeight =
      std::min(_form->sizeHint().height(), int(editAttrFormMaxHeight(viewHeight)));
  if (_scroll->height() != formHeight) _scroll->setFixedHeight(formHeight);
  const QRect box(pos.toPoint(), QSize(int(kWidth), kHeaderHeight + 1 + formHeight));
  if (geometry() != box) setGeometry(box);
  if (isHidden()) show();
  // Raising comes first; stackUnder then puts the panel back below a visible table.
  raise();
  // Over the map and its controls, under the attribute table.
  if (_mapArea) {
    if (auto* table =
            _mapArea->findChild<AttributeTablePanel*>(QString(), Qt::FindDirectChildrenOnly);
        table && table->isVisible())
      stackUnder(table);
  }
}

void EditAttrPanel::dismiss() {
  dropForm();
  // With the stamp empty, the owner's next comparison does not match the content that was just
  // dropped.
  _stamp.clear();
  _drag->cancel();
  hide();
  resize(0, 0);
}

void EditAttrPanel::dropForm() {
  if (!_form) return;
  EditAttrForm* old = _form;
  // Cleared first, so a call that comes back in while the old form is torn down finds no form.
  _form = nullptr;
  // Hiding a focused input ends its editing; a retired form sends nothing, so no stale text
  // reaches the feature of the next form.
  old->retire();
  // Takes the form back from the scroll area, which would otherwise delete it at once when the
  // next one is set.
  _scroll->takeWidget();
  old->hide();
  // Deferred, so the form outlives a drop that happens inside one of its own handlers.
  old->deleteLater();
}

bool EditAttrPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _mapArea && event->type() == QEvent::Resize) {
    emit areaResized();
    // The map area still has to process its own resize.
    return false;
  }
  return QWidget::eventFilter(watched, event);
}

// 44.5 is the middle of the one-pixel gap left below the header, so the divider fills that pixel
// row.
void EditAttrPanel::paintEvent(QPaintEvent*) { paintFloatingPanelFrame(this, kHeaderHeight + 0.5); }

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("edit_attr_form", {{"addCircleIcon", &addCircleIcon}});
}  // namespace

}  // namespace terrakit
