/*
 * Builds the legend editor: settings on the left, the tree and item list in the middle, a preview
 * on the right. Controls never alter the shown legend; they make a changed copy and report it to
 * the dialog's state widget, which stores it and hands the same pointer to the four parts.
 * Settings changes first pass through the draft generator while the legend follows the map,
 * whereas tree and item edits are stored as they come. Parts showing a new legend must not report
 * it back, so signals are blocked during updates. The edited legend leaves the dialog only through
 * the apply button.
 */
#include "features/layout/print_legend_dialog.h"

#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "features/layout/print_legend_preview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace terrakit {

namespace {

QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setStyleSheet(QStringLiteral("font-weight: bold; margin-top: 6px;"));
  return label;
}

QLabel* manualNote(QWidget* parent, const char* id) {
  auto* note = new QLabel(QStringLiteral("已产生手动调整，不会自动覆盖。"), parent);
  note->setObjectName(QString::fromLatin1(id));
  note->setWordWrap(true);
  note->setStyleSheet(QStringLiteral("color: #B45309; font-size: 12px;"));
  return note;
}

QFrame* rule(QWidget* parent, QFrame::Shape shape) {
  auto* line = new QFrame(parent);
  line->setFrameShape(shape);
  line->setStyleSheet(QStringLiteral("color: #E4E7EC;"));
  return line;
}

// Denominators offered in the scale box. A legend may have another scale; the box then shows no
// selection.
const QList<int> kScaleChoices = {10000, 25000, 50000, 60000, 100000};

// An arrow up (or down) drawn as a line icon: a text arrow is too wide for the 26 px button
// once the button's padding is taken off, and showed nothing.
AppIconDescription arrowIcon(bool up) {
  // Both arrows share the stem between y 19 and y 5; only the head differs.
  return appStrokedIcon(
      {appSvgPath("M12 19V5"), appSvgPath(up ? "M6 11l6-6 6 6" : "M6 13l6 6 6-6")});
}

}  // namespace

// ---- Small parts -------------------------------------------------------------------------------

_NumberSlider::_NumberSlider(const QString& label, double value, double min, double max,
                             int divisions, std::function<void(double)> onChanged, QWidget* parent)
    : QWidget(parent),
      _min(min),
      _max(max),
      _divisions(std::max(1, divisions)),
      _slider(new QSlider(Qt::Horizontal, this)),
      _value(new QLabel(this)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(2);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(label, this), 1);
  top->addWidget(_value);
  col->addLayout(top);
  // The slider itself counts whole divisions from 0; value() and setValue() convert between these
  // positions and the caller's range.
  _slider->setRange(0, _divisions);
  _slider->setSingleStep(1);
  _slider->setPageStep(1);
  col->addWidget(_slider);
  // Set before the signal is connected, so the starting value is not reported as a change.
  setValue(value);
  // Every move reports, also while dragging.
  connect(_slider, &QSlider::valueChanged, this, [this, onChanged = std::move(onChanged)] {
    // The text is rounded to a whole number, but the callback gets the unrounded value.
    _value->setText(QString::number(std::lround(this->value())));
    if (onChanged) onChanged(this->value());
  });
}

// With a range of 48 to 90 in 14 divisions, position 5 gives 48 + 42 * 5 / 14 = 63. The
// constructor keeps at least one division, so this never divides by zero.
double _NumberSlider::value() const { return _min + (_max - _min) * _slider->value() / _divisions; }

void _NumberSlider::setValue(double value) {
  // Showing a value from outside must not call onChanged, or each refresh would make another
  // legend.
  const QSignalBlocker block(_slider);
  // An empty range puts the handle at the start instead of dividing by zero.
  const double t = (_max > _min) ? (value - _min) / (_max - _min) : 0;
  // The handle is clamped to the range and snaps to the nearest division, while the text shows the
  // value given. In 48 to 90 with 14 divisions, 50 lies at 0.67 and goes to position 1, which
  // stands for 51; the text still says 50.
  _slider->setValue(int(std::lround(std::clamp(t, 0.0, 1.0) * _divisions)));
  _value->setText(QString::number(std::lround(value)));
}

const QList<quint32>& _ColorSwatches::colors() {
  // Written as alpha, red, green, blue, all fully opaque. The order here is the order of the
  // swatches on screen.
  static const QList<quint32> list = {0xFF1254FF, 0xFF111827, 0xFFE11D48, 0xFF16A34A, 0xFFF59E0B};
  return list;
}

_ColorSwatches::_ColorSwatches(quint32 current, std::function<void(quint32)> onChanged,
                               QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("legend_border_color"));
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // The label on a line of its own: beside five swatches it would make the settings column
  // wider than its 230 px.
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  col->addWidget(new QLabel(QStringLiteral("边框色"), this));
  col->addLayout(row);
  for (const quint32 color : colors()) {
    auto* swatch = new QPushButton(this);
    // The colour is written as eight hex digits, so the first swatch is named
    // legend_border_color_ff1254ff.
    swatch->setObjectName(QStringLiteral("legend_border_color_%1").arg(color, 8, 16, QChar('0')));
    swatch->setFixedSize(26, 26);
    // Push buttons inside a dialog are auto-default unless told otherwise, and Enter in a text
    // field could then press one. The other buttons made here turn it off for the same reason.
    swatch->setAutoDefault(false);
    swatch->setProperty("argb", color);
    // A click only reports the colour; the thick border moves when the changed legend comes back
    // through setCurrent().
    connect(swatch, &QPushButton::clicked, this, [color, onChanged] {
      if (onChanged) onChanged(color);
    });
    _swatches << swatch;
    row->addWidget(swatch);
  }
  row->addStretch(1);
  setCurrent(current);
}

void _ColorSwatches::setCurrent(quint32 current) {
  for (QPushButton* swatch : _swatches) {
    // The comparison includes alpha, so a colour outside the list, or one with another alpha,
    // leaves all swatches with the thin border.
    const quint32 color = swatch->property("argb").toUInt();
    const bool selected = color == current;
    swatch->setChecked(selected);
    // The radius is half the fixed side of 26 px, which makes the swatch round. name() gives the
    // colour without its alpha, as the style sheet needs it here.
    swatch->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border-radius: 13px;"
                       " border: %2 solid %3; }")
            .arg(QColor::fromRgba(color).name(),
                 selected ? QStringLiteral("2px") : QStringLiteral("1px"),
                 selected ? QStringLiteral("#101828") : QStringLiteral("#D0D5DD")));
  }
}

_InfoLine::_InfoLine(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent), _value(new QLabel(value, this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  auto* name = new QLabel(label, this);
  // One width for all names lines up the values of lines placed under each other.
  name->setFixedWidth(64);
  name->setStyleSheet(QStringLiteral("color: #667085; font-size: 12px;"));
  _value->setObjectName(QStringLiteral("info_value"));
  _value->setStyleSheet(QStringLiteral("font-weight: bold;"));
  _value->setWordWrap(true);
  row->addWidget(name);
  row->addWidget(_value, 1);
}

void _InfoLine::setValue(const QString& value) { _value->setText(value); }

_GroupChip::_GroupChip(const QString& label, QWidget* parent) : QLabel(label, parent) {
  setStyleSheet(
      QStringLiteral("background: #F2F4F7; border-radius: 6px; padding: 2px 8px;"
                     " font-size: 12px;"));
}

// ---- Settings --------------------------------------------------------------------------------

_LegendSettings::_LegendSettings(PrintLegendTemplatePtr legend, std::function<void()> onResync,
                                 PrintLegendChanged onChanged, QWidget* parent)
    : QWidget(parent), _legend(std::move(legend)), _onChanged(std::move(onChanged)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(14, 12, 14, 12);
  col->setSpacing(6);

  col->addWidget(heading(QStringLiteral("标题"), this));
  _title = new QLineEdit(_legend->title(), this);
  _title->setObjectName(QStringLiteral("legend_title"));
  // textChanged also fires for setText(), which is why setTemplate() blocks this field when it
  // fills it. Blank text is not reported: the legend keeps its last title while the user clears
  // the field to type a new one.
  connect(_title, &QLineEdit::textChanged, this, [this](const QString& text) {
    const QString title = text.trimmed();
    if (!title.isEmpty()) report({.title = title});
  });
  col->addWidget(_title);

  col->addWidget(heading(QStringLiteral("内容来源"), this));
  _source = new QComboBox(this);
  _source->setObjectName(QStringLiteral("legend_source_mode"));
  // The mode is stored as item data and read back from there, so the entries can be reordered
  // without changing what they select.
  _source->addItem(QStringLiteral("手动规范图例"), int(PrintLegendSourceMode::manual));
  _source->addItem(QStringLiteral("当前可见图层"), int(PrintLegendSourceMode::visibleLayers));
  // activated fires only for a choice by the user, not when setTemplate() selects an entry.
  connect(_source, &QComboBox::activated, this, [this](int index) {
    report({.sourceMode = PrintLegendSourceMode(_source->itemData(index).toInt())});
  });
  col->addWidget(_source);
  _autoUpdate = new QCheckBox(QStringLiteral("自动更新"), this);
  _autoUpdate->setObjectName(QStringLiteral("legend_auto_update"));
  // Unlike activated, toggled also fires when code sets the box, so setTemplate() has to block it.
  connect(_autoUpdate, &QCheckBox::toggled, this, [this](bool on) { report({.autoUpdate = on}); });
  col->addWidget(_autoUpdate);
  _extentOnly = new QCheckBox(QStringLiteral("仅当前范围"), this);
  _extentOnly->setObjectName(QStringLiteral("legend_current_extent_only"));
  connect(_extentOnly, &QCheckBox::toggled, this,
          [this](bool on) { report({.currentExtentOnly = on}); });
  col->addWidget(_extentOnly);
  _syncState = new _InfoLine(QStringLiteral("同步状态"), QString(), this);
  _syncState->setObjectName(QStringLiteral("legend_sync_state"));
  col->addWidget(_syncState);
  _note = manualNote(this, "legend_settings_manual_note");
  col->addWidget(_note);
  auto* resync = new QPushButton(QStringLiteral("⟳ 重新同步当前地图"), this);
  resync->setObjectName(QStringLiteral("legend_refresh_from_layers"));
  resync->setAutoDefault(false);
  setAppButtonKind(resync, AppButtonKind::outlined);
  connect(resync, &QPushButton::clicked, this, [onResync = std::move(onResync)] {
    if (onResync) onResync();
  });
  col->addWidget(resync);

  col->addWidget(heading(QStringLiteral("版式"), this));
  _columns = new QComboBox(this);
  _columns->setObjectName(QStringLiteral("legend_column_count"));
  // The column count travels as item data; the index would be one too low.
  for (int c = 1; c <= 3; ++c) _columns->addItem(QStringLiteral("%1 列").arg(c), c);
  connect(_columns, &QComboBox::activated, this,
          [this](int index) { report({.columnCount = _columns->itemData(index).toInt()}); });
  col->addWidget(_columns);
  // The last number is the count of divisions, not the step: 14 to 28 in 14 gives steps of 1, the
  // line height below moves by 42 / 14 = 3, and the symbol width by 100 / 10 = 10.
  _fontSize = new _NumberSlider(
      QStringLiteral("字号"), _legend->itemFontSize(), 14, 28, 14,
      [this](double v) { report({.itemFontSize = v}); }, this);
  _fontSize->setObjectName(QStringLiteral("legend_item_font_size"));
  col->addWidget(_fontSize);
  _lineHeight = new _NumberSlider(
      QStringLiteral("行距"), _legend->itemLineHeight(), 48, 90, 14,
      [this](double v) { report({.itemLineHeight = v}); }, this);
  _lineHeight->setObjectName(QStringLiteral("legend_item_line_height"));
  col->addWidget(_lineHeight);
  _symbolWidth = new _NumberSlider(
      QStringLiteral("符号宽"), _legend->symbolWidth(), 80, 180, 10,
      [this](double v) { report({.symbolWidth = v}); }, this);
  _symbolWidth->setObjectName(QStringLiteral("legend_symbol_width"));
  col->addWidget(_symbolWidth);
  _border = new _ColorSwatches(
      _legend->borderColor(), [this](quint32 c) { report({.borderColor = c}); }, this);
  col->addWidget(_border);

  col->addWidget(heading(QStringLiteral("比例尺"), this));
  _scale = new QComboBox(this);
  _scale->setObjectName(QStringLiteral("legend_scale_denominator"));
  for (const int d : kScaleChoices) _scale->addItem(QStringLiteral("1：%1").arg(d), d);
  connect(_scale, &QComboBox::activated, this,
          [this](int index) { report({.scaleDenominator = _scale->itemData(index).toInt()}); });
  col->addWidget(_scale);
  _itemCount = new _InfoLine(QStringLiteral("图例项"), QString(), this);
  _itemCount->setObjectName(QStringLiteral("legend_item_count"));
  col->addWidget(_itemCount);
  _ratio = new _InfoLine(QStringLiteral("比例尺"), QString(), this);
  col->addWidget(_ratio);
  _groundText = new _InfoLine(QStringLiteral("图上说明"), QString(), this);
  col->addWidget(_groundText);

  col->addWidget(heading(QStringLiteral("符号分组"), this));
  // Two chips a row: all four in one row are wider than the column.
  auto* groups = new QGridLayout;
  groups->setHorizontalSpacing(6);
  groups->setVerticalSpacing(6);
  int chip = 0;
  for (const char* g : {"居民地", "交通", "境界", "水系与专题"}) {
    // Chips 0 to 3 land at row and column (0,0), (0,1), (1,0) and (1,1).
    groups->addWidget(new _GroupChip(QString::fromUtf8(g), this), chip / 2, chip % 2);
    ++chip;
  }
  // The empty third column takes the spare width, so the chips stay as narrow as their text.
  groups->setColumnStretch(2, 1);
  col->addLayout(groups);
  col->addStretch(1);

  // The info lines, boxes and note are still unfilled here. setTemplate() returns early for the
  // pointer it already holds, so the member is emptied first; the local copy keeps the legend
  // alive meanwhile.
  const PrintLegendTemplatePtr first = _legend;
  _legend.reset();
  setTemplate(first);
}

// The copy starts from the legend now shown, so fields not named in the changes keep their values.
// The member itself is not touched: the new legend arrives through setTemplate() once the owner
// has taken it, perhaps with regenerated items.
void _LegendSettings::report(const PrintLegendTemplateChanges& changes) {
  if (_onChanged) _onChanged(_legend->copyWith(changes));
}

void _LegendSettings::setTemplate(PrintLegendTemplatePtr legend) {
  // Compares pointers, not contents. The legend must not be null, as it is read right after this.
  if (legend == _legend) return;
  _legend = std::move(legend);
  const PrintLegendTemplate& l = *_legend;
  // The controls show the legend without reporting it back.
  const QSignalBlocker b1(_source), b2(_autoUpdate), b3(_extentOnly), b4(_columns), b5(_scale);
  // The title field keeps what the user types; a title set by other means is shown.
  if (_title->text().trimmed() != l.title() && !_title->hasFocus()) {
    // Without the block, setText() would report the title as if the user had typed it.
    const QSignalBlocker block(_title);
    _title->setText(l.title());
  }
  // findData() gives -1 for a value not in the list, which leaves the box without a selection.
  _source->setCurrentIndex(_source->findData(int(l.sourceMode())));
  _autoUpdate->setChecked(l.autoUpdate());
  _extentOnly->setChecked(l.currentExtentOnly());
  // Uses the same test that decides in _onSettingsChanged() whether a change regenerates the
  // items, so the text agrees with what an edit will do.
  _syncState->setValue(printLegendFollowsMap(l) ? QStringLiteral("自动同步")
                                                : QStringLiteral("已冻结"));
  _note->setVisible(l.hasManualEdits());
  _columns->setCurrentIndex(_columns->findData(l.columnCount()));
  // The sliders need no blocker here, as their setValue() blocks its own signal; the swatches are
  // only restyled.
  _fontSize->setValue(l.itemFontSize());
  _lineHeight->setValue(l.itemLineHeight());
  _symbolWidth->setValue(l.symbolWidth());
  _border->setCurrent(l.borderColor());
  _scale->setCurrentIndex(_scale->findData(l.scaleDenominator()));  // -1: none selected
  // Hidden items are not counted, so unticking one in the item list lowers this number.
  _itemCount->setValue(QString::number(l.visibleItems().size()) + QStringLiteral(" 项"));
  _ratio->setValue(QStringLiteral("1：") + QString::number(l.scaleDenominator()));
  _groundText->setValue(l.centimeterGroundText());
}

// ---- Item list -------------------------------------------------------------------------------

_LegendItemEditor::_LegendItemEditor(PrintLegendTemplatePtr legend, PrintLegendChanged onChanged,
                                     QWidget* parent)
    : QWidget(parent), _legend(std::move(legend)), _onChanged(std::move(onChanged)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  _rowsBox = new QWidget;
  _rowsLayout = new QVBoxLayout(_rowsBox);
  _rowsLayout->setContentsMargins(12, 8, 12, 8);
  _rowsLayout->setSpacing(4);
  col->addWidget(appClearScrollArea(this, _rowsBox), 1);
  _rebuildRows();
}

// Renaming, hiding or moving an item keeps the count, and the existing rows are then refreshed in
// place, so a field being typed in keeps its focus. Only another number of items builds the rows
// anew. The new legend must not be null.
void _LegendItemEditor::setTemplate(PrintLegendTemplatePtr legend) {
  if (legend == _legend) return;
  const bool sameCount = legend->items().size() == _legend->items().size();
  _legend = std::move(legend);
  if (sameCount) {
    _updateRows();
  } else {
    _rebuildRows();
  }
}

void _LegendItemEditor::_rebuildRows() {
  // takeAt() hands the layout item over, so it is deleted here; the stretch at the end has no
  // widget and needs only that.
  while (QLayoutItem* item = _rowsLayout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Deleted later: the tile whose box reported the change may still be on the stack.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  // These entries point to widgets already on their way out and must go before new rows are added.
  _rows.clear();
  _rowsLayout->addWidget(heading(QStringLiteral("图例项"), _rowsBox));
  const int n = int(_legend->items().size());
  for (int i = 0; i < n; ++i) {
    auto* box = new QWidget(_rowsBox);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // The empty `shown` text makes the first _updateRows() fill in the label.
    Row r{};
    r.up = new QPushButton(box);
    r.up->setObjectName(QStringLiteral("legend_item_move_up_%1").arg(i));
    r.up->setToolTip(QStringLiteral("上移"));
    r.down = new QPushButton(box);
    r.down->setObjectName(QStringLiteral("legend_item_move_down_%1").arg(i));
    r.down->setToolTip(QStringLiteral("下移"));
    for (QPushButton* b : {r.up, r.down}) {
      const bool up = b == r.up;
      setAppButtonKind(b, AppButtonKind::icon);
      b->setIcon(appQIcon(arrowIcon(up), 16, QColor(0xFF344054), QColor(0xFFC0C5CE)));
      b->setIconSize(QSize(16, 16));
      // The button has only an icon, so screen readers get the tooltip's text as its name.
      b->setAccessibleName(b->toolTip());
      b->setFixedSize(26, 26);
      b->setAutoDefault(false);
    }
    r.visible = new QCheckBox(box);
    r.label = new QLineEdit(box);
    // The handlers keep the row's position, not the item, and read the legend at the time of the
    // click. That stays right after a move because row i shows item i. In A, B, C, the up button
    // of B calls moveItem(1, 0) and gives B, A, C.
    connect(r.up, &QPushButton::clicked, this,
            [this, i] { _onChanged(_legend->moveItem(i, i - 1)); });
    // The target counts positions before the row is taken out: i + 2 moves it one down.
    connect(r.down, &QPushButton::clicked, this,
            [this, i] { _onChanged(_legend->moveItem(i, i + 2)); });
    connect(r.visible, &QCheckBox::stateChanged, this, [this, i](int state) {
      // stateChanged also fires when code ticks the box; _updateRows() blocks it for that reason.
      _onChanged(_legend->setItemVisible(i, state != Qt::Unchecked));
    });
    // Reports on each keystroke, so the new legend comes back to _updateRows() while the user is
    // still typing.
    connect(r.label, &QLineEdit::textChanged, this,
            [this, i](const QString& text) { _onChanged(_legend->renameItem(i, text)); });
    row->addWidget(r.up);
    row->addWidget(r.down);
    row->addWidget(r.visible);
    row->addWidget(r.label, 1);
    _rowsLayout->addWidget(box);
    _rows << r;
  }
  _rowsLayout->addStretch(1);
  // Texts, ticks and enabled states are set in one place for new and reused rows alike.
  _updateRows();
}

void _LegendItemEditor::_updateRows() {
  const QList<PrintLegendItem>& items = _legend->items();
  for (int i = 0; i < _rows.size() && i < items.size(); ++i) {
    Row& r = _rows[i];
    const PrintLegendItem& item = items[i];
    // The first row has nothing above it, so the up button never asks for position -1.
    r.up->setEnabled(i > 0);
    // With the last row's button off, the largest target the down buttons ask for is i + 2 =
    // items.size(), the end of the list.
    r.down->setEnabled(i < items.size() - 1);
    {
      const QSignalBlocker block(r.visible);
      r.visible->setChecked(item.visible);
    }
    // A hidden item's label cannot be edited until the item is ticked again.
    r.label->setEnabled(item.visible);
    // The name contains the label, so it changes with a rename; code that looks a field up must
    // use the current label.
    r.label->setObjectName(QStringLiteral("legend_item_%1_").arg(i) + item.label);
    // While the user types the field keeps its text and caret; a label changed by other
    // means (a move, a resynchronisation) is shown.
    if (item.label != r.shown && r.label->text().trimmed() != item.label) {
      const QSignalBlocker block(r.label);
      r.label->setText(item.label);
    }
    // Recorded even when the field was left alone, so the next call compares with the legend's
    // latest label. After typing "Road" the reported label equals the text, the field is not
    // rewritten, and the caret stays where it is.
    r.shown = item.label;
  }
}

// ---- The dialog ------------------------------------------------------------------------------

_PrintLegendDialogState::_PrintLegendDialogState(PrintLegendTemplatePtr legend,
                                                 PrintLegendDraftGenerator generateDraft,
                                                 QWidget* parent)
    : QWidget(parent), _template(std::move(legend)), _generateDraft(std::move(generateDraft)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // Settings reports take the way through _onSettingsChanged(), which may regenerate the items
  // before the legend is stored.
  _settings = new _LegendSettings(
      _template, [this] { _resyncFromCurrentMap(); },
      [this](const PrintLegendTemplatePtr& l) { _onSettingsChanged(l); });
  QScrollArea* settingsScroll = appClearScrollArea(this, _settings);
  // The side columns are fixed at 230 and 330 px, so the preview takes all the remaining width: a
  // little under 420 px at the dialog's full 980.
  settingsScroll->setFixedWidth(230);
  row->addWidget(settingsScroll);
  row->addWidget(rule(this, QFrame::VLine));

  auto* middle = new QWidget(this);
  middle->setFixedWidth(330);
  auto* middleCol = new QVBoxLayout(middle);
  middleCol->setContentsMargins(0, 0, 0, 0);
  middleCol->setSpacing(0);
  // Shared by the tree and the item list. It stores the edit as it is, without asking for a new
  // draft that could replace the items just edited.
  const PrintLegendChanged set = [this](const PrintLegendTemplatePtr& l) { _setTemplate(l); };
  _tree = new PrintLegendTree(
      _template, set, [this] { _resyncFromCurrentMap(); }, middle);
  _items = new _LegendItemEditor(_template, set, middle);
  middleCol->addWidget(_tree, 4);
  middleCol->addWidget(rule(middle, QFrame::HLine));
  middleCol->addWidget(_items, 5);
  row->addWidget(middle);
  row->addWidget(rule(this, QFrame::VLine));

  auto* right = new QWidget(this);
  auto* rightCol = new QVBoxLayout(right);
  rightCol->setContentsMargins(16, 16, 16, 16);
  _preview = new PrintLegendPreviewFrame(_template, right);
  rightCol->addWidget(_preview, 1);
  row->addWidget(right, 1);
}

void _PrintLegendDialogState::_setTemplate(PrintLegendTemplatePtr legend) {
  // A generator that returns null leaves the current legend in place, and a pointer already shown
  // causes no second round of updates.
  if (!legend || legend == _template) return;
  _template = std::move(legend);
  // The tree replaces its tiles with deleteLater, so a tile reporting here outlives the call.
  const PrintLegendTemplatePtr shown = _template;
  // The parts get the new legend only after the member is set, and all four get the same pointer,
  // so their own equality checks work.
  _settings->setTemplate(shown);
  _items->setTemplate(shown);
  _tree->setTemplate(shown);
  _preview->setTemplate(shown);
}

void _PrintLegendDialogState::_onSettingsChanged(const PrintLegendTemplatePtr& legend) {
  // While the legend follows the map, even a change of font size goes through the generator, which
  // gets the changed legend and returns the one to show. A legend that does not follow, or a
  // missing generator, keeps its items as they are.
  if (printLegendFollowsMap(*legend) && _generateDraft) {
    _setTemplate(_generateDraft(*legend));
  } else {
    _setTemplate(legend);
  }
}

void _PrintLegendDialogState::_resyncFromCurrentMap() {
  // Turns following back on and drops the manual-edit mark, so this also thaws a frozen legend.
  const PrintLegendTemplatePtr following =
      _template->copyWith({.sourceMode = PrintLegendSourceMode::visibleLayers,
                           .autoUpdate = true,
                           .hasManualEdits = false});
  // Without a generator only these three fields change; the items stay.
  _setTemplate(_generateDraft ? _generateDraft(*following) : following);
}

PrintLegendDialog::PrintLegendDialog(PrintLegendTemplatePtr legend,
                                     PrintLegendDraftGenerator generateDraft,
                                     std::function<void(const PrintLegendTemplatePtr&)> onApply,
                                     QWidget* parent)
    : AppDialog(parent),
      _state(new _PrintLegendDialogState(std::move(legend), std::move(generateDraft))) {
  setObjectName(QStringLiteral("print_legend_dialog"));
  setMaximumSize(980, 860);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(20, 14, 12, 10);
  auto* title = new QLabel(QStringLiteral("制图图例"), this);
  title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
  header->addWidget(title, 1);
  auto* apply = new QPushButton(QStringLiteral("应用"), this);
  apply->setObjectName(QStringLiteral("legend_apply"));
  apply->setAutoDefault(false);
  setAppButtonKind(apply, AppButtonKind::text);
  header->addWidget(apply);
  auto* close = new QPushButton(QStringLiteral("✕"), this);
  close->setObjectName(QStringLiteral("legend_close"));
  close->setToolTip(QStringLiteral("关闭"));
  close->setAutoDefault(false);
  setAppButtonKind(close, AppButtonKind::icon);
  header->addWidget(close);
  col->addLayout(header);
  col->addWidget(rule(this, QFrame::HLine));
  // The state widget was made without a parent; adding it to the layout makes it a child of the
  // dialog, which then deletes it.
  col->addWidget(_state, 1);
  // Rejecting discards the edits, as they exist only in the state widget's copy.
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply, &QPushButton::clicked, this, [this, onApply = std::move(onApply)] {
    // Passes the legend as it stands at the click. The button does not close the dialog; that is
    // up to the callback.
    if (onApply) onApply(_state->legendTemplate());
  });
}

QSize PrintLegendDialog::sizeHint() const {
  QSize size(980, 860);
  if (parentWidget()) {
    // Leaves 24 px free on each side of the parent window, but never asks for less than 640 x 480.
    // A 900 x 700 window gives 852 x 652; a 600 x 400 one gives 640 x 480, larger than the window
    // itself.
    const QSize room = parentWidget()->window()->size() - QSize(48, 48);
    size = size.boundedTo(room.expandedTo(QSize(640, 480)));
  }
  return size;
}

QFuture<std::optional<PrintLegendTemplatePtr>> showPrintLegendDialog(
    QWidget* context, PrintLegendDraftGenerator generateDraft, PrintLegendTemplatePtr legend) {
  // Shared because the callbacks that write and read it run after this function has returned.
  auto result = std::make_shared<std::optional<PrintLegendTemplatePtr>>();
  // The apply callback is needed to construct the dialog, so it cannot hold the pointer yet; this
  // holder is filled in right afterwards. The QPointer turns null if the dialog is destroyed, and
  // it does not own it.
  auto self = std::make_shared<QPointer<QDialog>>();
  auto* dialog = new PrintLegendDialog(
      std::move(legend), std::move(generateDraft),
      [result, self](const PrintLegendTemplatePtr& edited) {
        *result = edited;
        // The answer is stored before accept(), because the function that reads it runs once the
        // dialog closes.
        if (*self) (*self)->accept();
      },
      context ? context->window() : nullptr);
  *self = dialog;
  // Sized before it shows: left to itself the window would take at most two thirds of the
  // screen's height, too high for a low window and too low for a large one.
  dialog->resize(dialog->sizeHint());
  // With no parent window the position is left to the window system.
  if (QWidget* window = dialog->parentWidget()) {
    // Centred over the window, so 24 px inside its edges where it is low.
    const QPoint centre = window->mapToGlobal(QPoint(window->width() / 2, window->height() / 2));
    // In a 900 px wide window an 852 px dialog starts at 450 - 426 = 24 px from the left edge.
    dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
  }
  return openAppModalForAnswer<std::optional<PrintLegendTemplatePtr>>(
      dialog,
      [result](int code) {
        // Closing in any way other than apply gives an empty answer, which callers can tell from
        // an applied legend.
        return code == QDialog::Accepted ? *result : std::optional<PrintLegendTemplatePtr>();
      },
      std::optional<PrintLegendTemplatePtr>());
}

}  // namespace terrakit
