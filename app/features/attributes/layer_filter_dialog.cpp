/*
 * Builds the dialog that filters a layer's features by one or more conditions, and hands the
 * accepted result to its opener. The shared state is a list of drafts, one per condition card,
 * plus the logic, the mode and the latest preview. A change to any of them goes through
 * schedulePreview(), which blocks Apply and starts a delay; runPreview() then tests the rows and
 * refreshPreviewBox() shows the count and decides whether Apply is open. Two generation counters,
 * one for previews and one per draft for value labels, discard results that have been overtaken,
 * and _closed silences whatever arrives after the dialog has ended.
 */
#include "features/attributes/layer_filter_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "core/async/when_finished.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_busy_indicator.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "features/attributes/attribute_dialog_kit.h"
#include "features/attributes/chip_flow_layout.h"

namespace terrakit {

namespace {

// Limits of the content column alone; the layout's side margins of 24 each come on top.
constexpr int kMinWidth = 280;
constexpr int kMaxWidth = 620;
constexpr int kCardsMaxHeight = 360;

// Chips are created in the order of these lists and refreshChips() pairs chip i with entry i, so
// the two must stay in step.
const QList<LayerFilterMode> kModes{LayerFilterMode::replace, LayerFilterMode::within,
                                    LayerFilterMode::add, LayerFilterMode::exclude};
const QList<LayerFilterLogic> kLogics{LayerFilterLogic::and_, LayerFilterLogic::or_};

AppIconDescription funnelIcon() { return strokedIcon({"M4 5h16l-6 7.5V19l-4 1.5v-8z"}); }
AppIconDescription plusIcon() { return strokedIcon({"M12 5v14", "M5 12h14"}); }

// "LayerFilterMode.within" -> "within".
QString valueName(const QString& text) { return text.mid(text.indexOf(QLatin1Char('.')) + 1); }

// Field labels come from data, so the format is fixed to plain text; automatic detection could
// render a text containing tags as markup.
QLabel* plainLabel(const QString& text, AppTextStyle style, AppColorRole color, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  setAppTextStyle(l, style);
  setAppTextColor(l, color);
  return l;
}

// A checkable button flips its own state when clicked, so every click handler must end in
// refreshChips() to show the real choice. Without autoDefault off, Enter in a text field could
// press a chip.
QPushButton* choiceChip(const QString& label, const QString& key, QWidget* parent) {
  auto* b = new QPushButton(label, parent);
  b->setObjectName(key);
  setAppButtonKind(b, AppButtonKind::chip);
  b->setCheckable(true);
  b->setAutoDefault(false);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// A caption over a control, as one block of the card.
QWidget* captioned(const QString& caption, QWidget* control, QWidget* parent,
                   QLabel** captionOut = nullptr) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  QLabel* c = plainLabel(caption, AppTextStyle::bodySmall, AppColorRole::textMuted, box);
  column->addWidget(c);
  control->setParent(box);
  column->addWidget(control);
  if (captionOut) *captionOut = c;
  return box;
}

// These two operators take no value: refreshCard() hides the inputs for them and pickOperator()
// clears both texts.
bool isEmptinessOp(LayerFilterOp op) {
  return op == LayerFilterOp::isEmpty || op == LayerFilterOp::isNotEmpty;
}

}  // namespace

// The texts are read from the inputs at the moment of the call, so the draft keeps no second copy
// that could lag behind. Before buildCard() or after removal the inputs are null and the texts
// come out empty.
LayerFilterCondition LayerFilterConditionDraft::condition() const {
  return {field, op, value ? value->text() : QString(),
          secondValue ? secondValue->text() : QString()};
}

// The timer takes its clock from _inputs, not from the parameter, which has been moved from.
// Members are initialised in the order of their declaration, so _inputs must be declared before
// _previewTimer.
LayerFilterDialog::LayerFilterDialog(LayerFilterDialogInputs inputs, Submit submit, QWidget* parent)
    : AppDialog(parent),
      _inputs(std::move(inputs)),
      _onSubmit(std::move(submit)),
      _previewTimer(_inputs.clock) {
  setObjectName(QStringLiteral("layer_filter_dialog"));
  setWindowTitle(QStringLiteral("筛选要素"));
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);

  _column = new QWidget(this);
  auto* column = new QVBoxLayout(_column);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  // 1. Title.
  column->addWidget(plainLabel(QStringLiteral("筛选要素"), AppTextStyle::titleLarge,
                               AppColorRole::textPrimary, _column));

  // 2. Logic.
  auto* logicRow = new QHBoxLayout;
  logicRow->setSpacing(6);
  logicRow->addWidget(plainLabel(QStringLiteral("条件关系"), AppTextStyle::bodySmall,
                                 AppColorRole::textSecondary, _column));
  for (LayerFilterLogic l : kLogics) {
    auto* b = choiceChip(layerFilterLogicLabel(l),
                         QStringLiteral("layer_filter_logic_") + valueName(toString(l)), _column);
    connect(b, &QPushButton::clicked, this, [this, l] { setLogic(l); });
    logicRow->addWidget(b);
    _logicChips << b;
  }
  logicRow->addStretch(1);
  column->addLayout(logicRow);

  // 3. Condition cards.
  auto* cardsHolder = new QWidget;
  _cardColumn = new QVBoxLayout(cardsHolder);
  _cardColumn->setContentsMargins(0, 0, 0, 0);
  _cardColumn->setSpacing(8);
  // This stretch stays the last item and keeps few cards at the top; buildCard() inserts in front
  // of it.
  _cardColumn->addStretch(1);
  auto* cardsScroll = _cardsScroll = new QScrollArea(_column);
  cardsScroll->setObjectName(QStringLiteral("layer_filter_conditions"));
  cardsScroll->setWidget(cardsHolder);
  cardsScroll->setWidgetResizable(true);
  cardsScroll->setFrameShape(QFrame::NoFrame);
  cardsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(cardsScroll, 1);

  // 4. Add a condition.
  _add = new QPushButton(QStringLiteral("添加条件"), _column);
  _add->setObjectName(QStringLiteral("layer_filter_add_condition"));
  setAppButtonKind(_add, AppButtonKind::text);
  _add->setIcon(appQIcon(plusIcon(), 16, theme.primary));
  _add->setAutoDefault(false);
  connect(_add, &QPushButton::clicked, this, [this] { addCondition(); });
  auto* addRow = new QHBoxLayout;
  addRow->addWidget(_add);
  addRow->addStretch(1);
  column->addLayout(addRow);

  // 5. Mode.
  column->addWidget(plainLabel(QStringLiteral("筛选方式"), AppTextStyle::bodySmall,
                               AppColorRole::textSecondary, _column));
  auto* modeFlow = new ChipFlowLayout;
  for (LayerFilterMode m : kModes) {
    auto* b = choiceChip(layerFilterModeLabel(m),
                         QStringLiteral("layer_filter_mode_") + valueName(toString(m)), _column);
    connect(b, &QPushButton::clicked, this, [this, m] { setMode(m); });
    modeFlow->addWidget(b);
    _modeChips << b;
  }
  column->addLayout(modeFlow);

  // 6. Preview.
  _previewBox = new QFrame(_column);
  _previewBox->setObjectName(QStringLiteral("layer_filter_preview"));
  auto* previewRow = new QHBoxLayout(_previewBox);
  previewRow->setContentsMargins(10, 8, 10, 8);
  previewRow->setSpacing(8);
  auto* funnel = new AppIcon(funnelIcon(), 16, std::nullopt, kAppIconStrokeWidth, _previewBox);
  funnel->setObjectName(QStringLiteral("layer_filter_preview_icon"));
  previewRow->addWidget(funnel);
  _previewSpinner = new AppSpinner(14, 2, std::nullopt, _previewBox);
  // The spinner runs on the same clock as the preview delay, so replacing the clock in the inputs
  // governs both.
  _previewSpinner->setClock(_inputs.clock);
  previewRow->addWidget(_previewSpinner);
  _previewLabel =
      plainLabel(QString(), AppTextStyle::bodySmall, AppColorRole::textPrimary, _previewBox);
  previewRow->addWidget(_previewLabel, 1);
  column->addWidget(_previewBox);

  // 7. Actions.
  const AppDialogActions actions = appDialogActions(this, QStringLiteral("应用"), _column);
  _cancel = actions.cancel;
  _apply = actions.confirm;
  auto* buttons = actions.row;
  _cancel->setObjectName(QStringLiteral("layer_filter_cancel"));
  _apply->setObjectName(QStringLiteral("layer_filter_apply"));
  connect(_apply, &QPushButton::clicked, this, [this] { trySubmit(); });
  column->addLayout(buttons);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->addWidget(_column);

  // Start with one condition on the first field.
  if (!_inputs.fieldNames.isEmpty()) {
    // The order matters: the draft must be in _entries for indexOf() to find it, and its widgets
    // must exist before refreshCards() and loadOptions() write to them. This comes after all other
    // widgets are built because a preview request touches the preview box and Apply. Without any
    // field the list stays empty.
    Entry first = makeEntry(_inputs.fieldNames.first());
    _entries.push_back(first);
    buildCard(first);
    refreshCards();
    loadOptions(first);
  }
  refreshChips();
  schedulePreview();
  fitWidth();
}

// Destruction need not pass through done(), so the flag is set here as well.
LayerFilterDialog::~LayerFilterDialog() { _closed = true; }

// The parent window may have been resized since construction, so the width is taken again just
// before showing.
void LayerFilterDialog::showEvent(QShowEvent* event) {
  fitWidth();
  AppDialog::showEvent(event);
}

// QDialog's accept() and reject() both go through done(), which makes this the one place to shut
// down pending work for either ending.
void LayerFilterDialog::done(int result) {
  // Timers and label loads that end after this change nothing.
  _closed = true;
  _previewTimer.stop();
  AppDialog::done(result);
}

// The 48 are the two side margins of 24. A window 500 wide gives a column of 452; one 1000 wide
// gives 952, cut to 620; one 300 wide gives 252, raised to 280. Without a parent the column gets
// the full 620.
void LayerFilterDialog::fitWidth() {
  const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
  const int available = window ? window->width() : kMaxWidth + 48;
  _column->setFixedWidth(std::clamp(available - 48, kMinWidth, kMaxWidth));
  adjustSize();
}

// A field with no recorded kind is treated as text.
LayerFilterFieldKind LayerFilterDialog::kindOf(const QString& field) const {
  return _inputs.fieldKinds.value(field, LayerFilterFieldKind::text);
}

QList<LayerFilterCondition> LayerFilterDialog::conditions() const {
  QList<LayerFilterCondition> out;
  for (const Entry& e : _entries) out << e->condition();
  return out;
}

// schedulePreview() keeps the old _preview, so _previewing must be checked too: otherwise a mask
// computed for earlier conditions could be applied. A filter that would leave no feature visible
// cannot be submitted either.
bool LayerFilterDialog::canSubmit() const {
  return !_previewing && _preview && _preview->matched() > 0;
}

// Only the data part is filled; the widget pointers are set by buildCard(). The operator list of a
// kind must not be empty, since its first entry is the default.
LayerFilterDialog::Entry LayerFilterDialog::makeEntry(const QString& field) {
  auto entry = std::make_shared<LayerFilterConditionDraft>();
  entry->field = field;
  entry->op = layerFilterOpsForKind(kindOf(field)).first();
  return entry;
}

// The pointer is only compared, never dereferenced, so a draft that has already been removed is a
// valid question and yields -1.
int LayerFilterDialog::indexOf(const LayerFilterConditionDraft* entry) const {
  for (size_t i = 0; i < _entries.size(); ++i)
    if (_entries[i].get() == entry) return int(i);
  return -1;
}

// Creates the widgets and connections of one card but leaves titles, operators, options and
// visibility unset; refreshCard() must follow. The card gets its place at the end of the column.
void LayerFilterDialog::buildCard(const Entry& entry) {
  LayerFilterConditionDraft& e = *entry;
  QWidget* holder = _cardColumn->parentWidget();
  e.card = new QFrame(holder);
  setAppRole(e.card, QStringLiteral("card"));
  auto* card = new QVBoxLayout(e.card);
  card->setContentsMargins(12, 10, 12, 12);
  card->setSpacing(8);

  auto* head = new QHBoxLayout;
  e.header = plainLabel(QString(), AppTextStyle::titleSmall, AppColorRole::textPrimary, e.card);
  e.kindLabel = plainLabel(QString(), AppTextStyle::bodySmall, AppColorRole::textMuted, e.card);
  e.deleteButton = new QPushButton(e.card);
  setAppButtonKind(e.deleteButton, AppButtonKind::icon);
  e.deleteButton->setIcon(appQIcon(AppIcons::close(), 16, AppWorkbenchTheme::of(this).textSecondary,
                                   AppWorkbenchTheme::of(this).textMuted));
  e.deleteButton->setToolTip(QStringLiteral("删除条件"));
  e.deleteButton->setAccessibleName(QStringLiteral("删除条件"));
  e.deleteButton->setAutoDefault(false);
  head->addWidget(e.header);
  head->addWidget(e.kindLabel);
  head->addStretch(1);
  head->addWidget(e.deleteButton);
  card->addLayout(head);

  e.fieldPicker = new QComboBox;
  // The item text is for reading, the item data is the bare field name: a field "pop" labelled
  // "人口" shows as "pop（人口）" but is looked up and picked as "pop".
  for (const QString& f : std::as_const(_inputs.fieldNames)) {
    const QString label = _inputs.fieldLabels.value(f);
    e.fieldPicker->addItem(
        label.isEmpty() ? f : f + QStringLiteral("（") + label + QStringLiteral("）"), f);
  }
  e.opPicker = new QComboBox;
  auto* pickers = new QHBoxLayout;
  pickers->setSpacing(8);
  pickers->addWidget(captioned(QStringLiteral("字段"), e.fieldPicker, e.card), 3);
  pickers->addWidget(captioned(QStringLiteral("条件"), e.opPicker, e.card), 2);
  card->addLayout(pickers);

  e.emptyNote = plainLabel(QString(), AppTextStyle::bodySmall, AppColorRole::textSecondary, e.card);
  card->addWidget(e.emptyNote);
  e.value = new QLineEdit;
  e.value->setAccessibleName(QStringLiteral("值"));
  e.valueRow = captioned(QStringLiteral("值"), e.value, e.card, &e.valueCaption);
  e.secondValue = new QLineEdit;
  e.secondValue->setAccessibleName(QStringLiteral("最大值"));
  e.secondValueRow = captioned(QStringLiteral("最大值"), e.secondValue, e.card);
  auto* values = new QHBoxLayout;
  values->setSpacing(8);
  values->addWidget(e.valueRow, 1);
  values->addWidget(e.secondValueRow, 1);
  card->addLayout(values);
  e.valuePicker = new QComboBox;
  e.valuePicker->setAccessibleName(QStringLiteral("值"));
  e.valuePickerRow = captioned(QStringLiteral("值"), e.valuePicker, e.card);
  card->addWidget(e.valuePickerRow);

  // Entries are found by identity at the time of the action: cards move up when one above goes.
  LayerFilterConditionDraft* raw = &e;
  // The handlers hold a plain pointer, not a share in the draft, so they do not prolong its life.
  // Those that use an index ask indexOf() first and do nothing on -1.
  connect(e.deleteButton, &QPushButton::clicked, this,
          [this, raw] { removeCondition(indexOf(raw)); });
  // activated is emitted for a user's choice only, not when refreshCard() sets the index, so
  // refreshing a card cannot call back into the pick methods.
  connect(e.fieldPicker, &QComboBox::activated, this, [this, raw](int i) {
    const int at = indexOf(raw);
    if (at >= 0 && i >= 0) pickField(at, raw->fieldPicker->itemData(i).toString());
  });
  connect(e.opPicker, &QComboBox::activated, this, [this, raw](int i) {
    const int at = indexOf(raw);
    if (at >= 0 && i >= 0) pickOperator(at, LayerFilterOp(raw->opPicker->itemData(i).toInt()));
  });
  connect(e.valuePicker, &QComboBox::activated, this, [this, raw](int i) {
    const int at = indexOf(raw);
    if (at >= 0) pickValueOption(at, i);
  });
  // textChanged also fires for setText(), unlike textEdited. The flag set by writeValues() keeps
  // such writes from requesting previews; this handler reads it straight from the draft, so the
  // connection must not outlive the draft.
  for (QLineEdit* input : {e.value, e.secondValue})
    connect(input, &QLineEdit::textChanged, this, [this, raw] {
      if (!raw->programmaticUpdate) schedulePreview();
    });

  // The last item is the stretch, so count() - 1 is the place just before it: with two cards the
  // count is 3 and the new card goes to index 2.
  _cardColumn->insertWidget(_cardColumn->count() - 1, e.card);
  e.card->show();  // counted in the cards' height at once, also when added to an open dialog
}

// Rewrites the card from the draft and can be repeated at will. The texts of the two inputs are
// read but not changed, so typing survives a refresh. Object names carry the index and therefore
// change when a card above is removed.
void LayerFilterDialog::refreshCard(const LayerFilterConditionDraft& e, int index) {
  const LayerFilterFieldKind kind = kindOf(e.field);
  e.header->setText(QStringLiteral("条件 %1").arg(index + 1));
  e.kindLabel->setText(layerFilterFieldKindLabel(kind));
  e.deleteButton->setObjectName(QStringLiteral("layer_filter_delete_%1").arg(index));
  // Matches the guard in removeCondition(): the last remaining condition cannot be deleted.
  e.deleteButton->setEnabled(_entries.size() >= 2);

  {
    const QSignalBlocker block(e.fieldPicker);
    e.fieldPicker->setCurrentIndex(e.fieldPicker->findData(e.field));
  }
  {
    // The operators depend on the field's kind, so the list is rebuilt rather than just
    // reselected. Each item carries the operator as an int, which the activated handler casts
    // back.
    const QSignalBlocker block(e.opPicker);
    e.opPicker->clear();
    for (LayerFilterOp op : layerFilterOpsForKind(kind))
      e.opPicker->addItem(layerFilterOpLabel(op), int(op));
    e.opPicker->setCurrentIndex(e.opPicker->findData(int(e.op)));
  }

  const bool emptiness = isEmptinessOp(e.op);
  const bool between = e.op == LayerFilterOp::between;
  // A category field compared with a single value gets the list of its values; until there are
  // options, or if the layer has no rows, it falls back to the text input. When the list is shown
  // the hidden input still holds the value, and condition() reads it from there.
  const bool picker =
      !emptiness && !between && kind == LayerFilterFieldKind::category && !e.options.empty();
  e.emptyNote->setVisible(emptiness);
  e.emptyNote->setText(e.op == LayerFilterOp::isEmpty ? QStringLiteral("筛选空值记录")
                                                      : QStringLiteral("筛选非空记录"));
  e.valueRow->setVisible(!emptiness && !picker);
  e.valueCaption->setText(between ? QStringLiteral("最小值") : QStringLiteral("值"));
  e.value->setAccessibleName(e.valueCaption->text());
  e.secondValueRow->setVisible(between);
  e.valuePickerRow->setVisible(picker);
  {
    // Items are added in the order of e.options, so an item's index is also its option's index, as
    // pickValueOption() expects. The selection is found by stored value, not label; a text that is
    // not among the options leaves nothing selected.
    const QSignalBlocker block(e.valuePicker);
    e.valuePicker->clear();
    int current = -1;
    for (size_t i = 0; i < e.options.size(); ++i) {
      const LayerFilterValueOption& o = e.options[i];
      e.valuePicker->addItem(o.label + QStringLiteral("（%1）").arg(o.count), o.value);
      if (o.value == e.value->text()) current = int(i);
    }
    e.valuePicker->setCurrentIndex(current);
  }
}

// All cards are refreshed together because adding or removing one changes the numbering of others
// and whether deletion is enabled.
void LayerFilterDialog::refreshCards() {
  for (size_t i = 0; i < _entries.size(); ++i) refreshCard(*_entries[i], int(i));
  fitCards();
}

void LayerFilterDialog::fitCards() {
  // As tall as the cards, up to the limit; beyond it they scroll.
  QWidget* holder = _cardsScroll->widget();
  // Showing or hiding rows only marks the layout as outdated; activating it makes the size hint
  // below count the current rows.
  holder->layout()->activate();
  _cardsScroll->setFixedHeight(std::min(kCardsMaxHeight, holder->sizeHint().height()));
  // Before the dialog is visible this is left to showEvent(), which adjusts the size through
  // fitWidth().
  if (isVisible()) adjustSize();
}

// Sets each chip from _logic and _mode, undoing the flip a click has made on its own. setChecked()
// does not emit clicked, so this cannot re-enter setLogic() or setMode().
void LayerFilterDialog::refreshChips() {
  for (int i = 0; i < _logicChips.size(); ++i) _logicChips[i]->setChecked(kLogics[i] == _logic);
  for (int i = 0; i < _modeChips.size(); ++i) {
    // Without a current filter there is nothing to continue from, add to or exclude from.
    _modeChips[i]->setEnabled(kModes[i] == LayerFilterMode::replace ||
                              _inputs.currentMask.has_value());
    _modeChips[i]->setChecked(kModes[i] == _mode);
  }
}

// An absent value leaves that input as it is, while an empty string clears it. No preview is
// requested from here, so the caller must do it once after all its changes. The card's inputs must
// exist.
void LayerFilterDialog::writeValues(LayerFilterConditionDraft& entry,
                                    const std::optional<QString>& value,
                                    const std::optional<QString>& secondValue) {
  // Clears the flag on every way out of the function, so later typing is not mistaken for a
  // programmatic write.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  };
  entry.programmaticUpdate = true;
  const Reset reset{entry.programmaticUpdate};
  if (value) entry.value->setText(*value);
  if (secondValue) entry.secondValue->setText(*secondValue);
}

void LayerFilterDialog::addCondition() {
  if (_closed || _inputs.fieldNames.isEmpty()) return;
  Entry entry = makeEntry(_inputs.fieldNames.first());
  _entries.push_back(entry);
  buildCard(entry);
  refreshCards();
  loadOptions(entry);
  schedulePreview();
}

// An index of -1, which indexOf() gives for a draft already gone, ends here as well.
void LayerFilterDialog::removeCondition(int index) {
  if (_entries.size() < 2 || index < 0 || index >= int(_entries.size())) return;
  // This copy keeps the draft alive after the erase drops the list's share, so its card can still
  // be reached below.
  Entry entry = _entries[size_t(index)];
  _entries.erase(_entries.begin() + index);
  // The card may be the sender of this call: take it out now, delete it later.
  if (QFrame* card = entry->card) {
    // The card lives on until deleteLater() takes effect, but the draft may be freed when this
    // method returns. Cutting the connections to the dialog stops a late signal from reaching a
    // handler that holds the draft's plain pointer.
    for (QObject* child : card->findChildren<QObject*>())
      QObject::disconnect(child, nullptr, this, nullptr);
    _cardColumn->removeWidget(card);
    card->hide();
    card->setParent(nullptr);
    card->deleteLater();
  }
  // If someone else still shares the draft, condition() finds null inputs and gives empty texts
  // instead of reading deleted widgets.
  entry->card = nullptr;
  entry->value = entry->secondValue = nullptr;
  refreshCards();
  schedulePreview();
}

// Picking the same field again returns early and so keeps the values entered. For a different
// field nothing carries over: texts, operator and options belonged to the old one.
void LayerFilterDialog::pickField(int index, const QString& field) {
  if (index < 0 || index >= int(_entries.size())) return;
  LayerFilterConditionDraft& e = *_entries[size_t(index)];
  if (field == e.field || !_inputs.fieldNames.contains(field)) return;
  writeValues(e, QString(), QString());
  e.field = field;
  e.op = layerFilterOpsForKind(kindOf(field)).first();
  e.options.clear();
  refreshCard(e, index);
  fitCards();
  // This also raises the draft's options generation, so labels still on their way for the previous
  // field are dropped.
  loadOptions(_entries[size_t(index)]);
  schedulePreview();
}

// Keeps what the new operator can use. From between with "10" and "20" to equals, "10" stays and
// "20" is cleared; going to between changes neither; an emptiness operator clears both. A category
// field with no text takes its first option, so the list does not open without a choice.
void LayerFilterDialog::pickOperator(int index, LayerFilterOp op) {
  if (index < 0 || index >= int(_entries.size())) return;
  LayerFilterConditionDraft& e = *_entries[size_t(index)];
  e.op = op;
  std::optional<QString> value, second;
  if (isEmptinessOp(op)) {
    value = QString();
    second = QString();
  } else if (op != LayerFilterOp::between) {
    second = QString();
    if (kindOf(e.field) == LayerFilterFieldKind::category && e.value->text().isEmpty() &&
        !e.options.empty())
      value = e.options.front().value;  // the most frequent value
  }
  writeValues(e, value, second);
  refreshCard(e, index);
  fitCards();
  schedulePreview();
}

void LayerFilterDialog::pickValueOption(int index, int optionIndex) {
  if (index < 0 || index >= int(_entries.size())) return;
  LayerFilterConditionDraft& e = *_entries[size_t(index)];
  if (optionIndex < 0 || optionIndex >= int(e.options.size())) return;
  // The stored value is written, not the label shown, because conditions are tested against the
  // attribute text. The second input is left alone.
  writeValues(e, e.options[size_t(optionIndex)].value, std::nullopt);
  refreshCard(e, index);
  schedulePreview();
}

void LayerFilterDialog::setLogic(LayerFilterLogic logic) {
  _logic = logic;
  refreshChips();
  schedulePreview();
}

// A mode that builds on the current filter is refused when there is none. The chips are still
// refreshed then, to take back a check mark that does not match _mode.
void LayerFilterDialog::setMode(LayerFilterMode mode) {
  if (mode != LayerFilterMode::replace && !_inputs.currentMask) {
    refreshChips();
    return;
  }
  _mode = mode;
  refreshChips();
  schedulePreview();
}

// Fills the options in two passes: values and counts at once from the rows, then the same list
// again with labels once the lookup ends. The draft must already have its card.
void LayerFilterDialog::loadOptions(const Entry& entry) {
  // If field A is requested as generation 1 and field B as 2, the labels for A arrive with 1, no
  // longer match and are ignored.
  const int generation = ++entry->optionsGeneration;
  const QString field = entry->field;
  // Show the values at once; their labels follow.
  entry->options = collectLayerFilterValueOptions(_inputs.rows, field);
  if (const int at = indexOf(entry.get()); at >= 0) {
    refreshCard(*entry, at);
    fitCards();
  }

  QStringList values;
  for (const LayerFilterValueOption& o : entry->options) values << o.value;
  QFuture<QHash<QString, QString>> labels;
  if (_inputs.loadValueLabels) {
    labels = _inputs.loadValueLabels(field, values);
  } else {
    // Without a loader an already completed, empty answer takes its place, so the step below still
    // runs; that step is also where a category field gets its initial value.
    Completer<QHash<QString, QString>> none;
    none.complete({});
    labels = none.future();
  }
  // A weak reference lets a removed condition be freed while its lookup is still running.
  std::weak_ptr<LayerFilterConditionDraft> weak = entry;
  whenFinished(
      labels, this, [this, weak, generation, field](const QFuture<QHash<QString, QString>>& f) {
        const Entry e = weak.lock();
        if (_closed || !e || generation != e->optionsGeneration) return;
        // The position is looked up again because cards may have been removed since the request.
        const int at = indexOf(e.get());
        if (at < 0) return;
        // A failed lookup leaves the values unlabelled.
        const QHash<QString, QString> loaded = resultOf(f).value_or(QHash<QString, QString>());
        e->options = collectLayerFilterValueOptions(
            _inputs.rows, field, [&loaded](const QString& v) -> std::optional<QString> {
              // A value without an entry gives no label, and the collecting function then shows
              // the value itself.
              const auto it = loaded.constFind(v);
              if (it == loaded.cend()) return std::nullopt;
              return *it;
            });
        // Preselects the most frequent value, but only into an empty input: text entered while the
        // labels were loading is kept.
        if (kindOf(field) == LayerFilterFieldKind::category && !isEmptinessOp(e->op) &&
            e->value->text().isEmpty() && !e->options.empty())
          writeValues(*e, e->options.front().value, std::nullopt);
        refreshCard(*e, at);
        schedulePreview();
      });
}

// Gathers quick changes into one preview. Three keystrokes in a row give generations 1, 2 and 3,
// and only the callback holding 3 gets to run. From here until runPreview() finishes, Apply is
// disabled.
void LayerFilterDialog::schedulePreview() {
  const int generation = ++_previewGeneration;
  if (_closed) return;
  _previewing = true;
  refreshPreviewBox();
  _previewTimer.start(kPreviewDelayMs, [this, generation] {
    if (_closed || generation != _previewGeneration) return;
    runPreview();
  });
}

// Evaluates all rows in this call. _previewing must be cleared before the box is refreshed, since
// both the text and the state of Apply depend on it.
void LayerFilterDialog::runPreview() {
  ++_previewRuns;
  _preview =
      previewLayerFilterGroup(_inputs.rows, conditions(), _inputs.currentMask, _logic, _mode);
  _previewing = false;
  refreshPreviewBox();
}

void LayerFilterDialog::refreshPreviewBox() {
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  // Taken from the last finished result even while a new one is pending, so the box keeps its
  // colour during the wait and only the text and spinner change.
  const bool none = _preview && _preview->matched() == 0;
  if (_previewing || !_preview)
    _previewLabel->setText(QStringLiteral("正在预览命中结果…"));
  else if (none)
    _previewLabel->setText(QStringLiteral("没有符合条件的要素"));
  else
    _previewLabel->setText(QStringLiteral("将显示 %1 / %2 个要素")
                               .arg(_preview->matched())
                               .arg(_preview->mask.size()));
  _previewSpinner->setVisible(_previewing);
  const QColor tone = none ? theme.warning : theme.primary;
  _previewBox->setProperty("tone", none ? QStringLiteral("warning") : QStringLiteral("accent"));
  // The rule is tied to the box's object name, so renaming the box would lose the style. HexArgb
  // is needed to carry the opacity of 0.08 and 0.35 into the style sheet.
  _previewBox->setStyleSheet(
      QStringLiteral("#layer_filter_preview { background-color: %1; border: 1px solid %2; "
                     "border-radius: 10px; } #layer_filter_preview QLabel { color: %3; }")
          .arg(appColorAt(tone, 0.08).name(QColor::HexArgb),
               appColorAt(tone, 0.35).name(QColor::HexArgb), tone.name(QColor::HexArgb)));
  if (auto* icon = _previewBox->findChild<AppIcon*>()) icon->setColor(tone);
  // Apply is switched here, so any change to _preview or _previewing has to be followed by this
  // method.
  _apply->setEnabled(canSubmit());
}

// The mask belongs to the conditions copied beside it, because every edit marks the preview as
// pending and canSubmit() then refuses. The dialog does not close itself; that is up to the
// callback.
void LayerFilterDialog::trySubmit() {
  if (!canSubmit()) return;
  LayerFilterDialogResult result;
  result.conditions = conditions();
  result.logic = _logic;
  result.mode = _mode;
  result.mask = _preview->mask;
  result.matchedCount = _preview->matched();
  result.totalCount = int(_preview->mask.size());
  if (_onSubmit) _onSubmit(result);
}

QFuture<std::optional<LayerFilterDialogResult>> showLayerFilterDialog(
    QWidget* context, LayerFilterDialogInputs inputs) {
  using Answer = std::optional<LayerFilterDialogResult>;
  auto chosen = std::make_shared<Answer>();
  // The callback is needed to construct the dialog it must close, so it gets an empty slot that is
  // filled right afterwards. QPointer turns null if the dialog is destroyed.
  auto self = std::make_shared<QPointer<QDialog>>();
  auto* dialog = new LayerFilterDialog(
      std::move(inputs),
      [chosen, self](const LayerFilterDialogResult& r) {
        *chosen = r;
        // The result is stored before accept(), because the answer is read from it once the dialog
        // ends as accepted. Any other ending gives an empty answer.
        if (*self) (*self)->accept();
      },
      context);
  *self = dialog;
  return openAppModalForAnswer<Answer>(
      dialog, [chosen](int code) { return code == QDialog::Accepted ? *chosen : Answer(); },
      Answer());
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("layer_filter_dialog",
                                           {{"funnelIcon", &funnelIcon}, {"plusIcon", &plusIcon}});
}  // namespace

}  // namespace terrakit
