/*
 * Builds the field calculator dialog and keeps a live preview in step with its inputs. Changes to
 * the field name, the expression or the scope all lead to schedulePreview, which waits briefly,
 * requests the preview asynchronously and stores the answer; refreshPreview then redraws the box
 * and enables or disables submitting from that same state. The chips edit the texts or the scope
 * and so take the same path. A sequence number and a closed flag discard answers that arrive too
 * late. showFieldCalculatorDialog turns the dialog into a future holding the submitted values, or
 * nothing when it is dismissed.
 */
#include "features/attributes/field_calculator_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "core/async/when_finished.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_busy_indicator.h"
#include "features/attributes/attribute_dialog_kit.h"
#include "features/attributes/chip_flow_layout.h"

namespace terrakit {

namespace {

constexpr int kMinContentWidth = 280;
constexpr int kMaxContentWidth = 560;
constexpr int kPreviewBoxHeight = 150;
constexpr int kHistoryChipLimit = 6;

// Also marks an untouched name: applyTemplate replaces the field's text when it still equals this.
const QString kDefaultField = QStringLiteral("新字段");

QLabel* caption(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  setAppTextStyle(l, AppTextStyle::bodySmall);
  setAppTextColor(l, AppColorRole::textSecondary);
  return l;
}

QLabel* sectionTitle(const QString& text, QWidget* parent) {
  auto* l = caption(text, parent);
  setAppTextColor(l, AppColorRole::textPrimary);
  return l;
}

QLabel* note(const QString& text, QWidget* parent) {
  auto* l = caption(text, parent);
  setAppTextColor(l, AppColorRole::textMuted);
  return l;
}

QPushButton* chip(const QString& label, const QString& key, QWidget* parent) {
  auto* b = new QPushButton(buttonPlainText(label), parent);
  b->setObjectName(key);
  setAppButtonKind(b, AppButtonKind::chip);
  // Push buttons in a QDialog are auto-default, so without this pressing Enter in a line edit
  // could trigger a chip.
  b->setAutoDefault(false);
  b->setFocusPolicy(Qt::TabFocus);  // a click leaves the expression's cursor where it was
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// A section: its title over a flow of chips.
QWidget* chipSection(const QString& title, const QList<QPushButton*>& chips, QWidget* parent) {
  auto* section = new QWidget(parent);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(sectionTitle(title, section));
  auto* flow = new ChipFlowLayout;
  for (QPushButton* b : chips) {
    // The chips arrive as children of the content widget and move under the section whose layout
    // places them.
    b->setParent(section);
    flow->addWidget(b);
  }
  column->addLayout(flow);
  return section;
}

}  // namespace

// _inputs must be declared before _scope and _previewTimer in the class: members are initialized
// in declaration order, and both read _inputs because the parameter has already been moved from.
FieldCalculatorDialog::FieldCalculatorDialog(FieldCalculatorDialogInputs inputs, Submit submit,
                                             QWidget* parent)
    : AppDialog(parent),
      _inputs(std::move(inputs)),
      _onSubmit(std::move(submit)),
      _scope(normalizeFieldCalculationScope(_inputs.initialScope, _inputs.hasFilter,
                                            _inputs.hasSelection)),
      _previewTimer(_inputs.clock) {
  setObjectName(QStringLiteral("field_calculator_dialog"));
  setWindowTitle(QStringLiteral("字段计算器"));
  auto* title = new QLabel(QStringLiteral("字段计算器"), this);
  setAppTextStyle(title, AppTextStyle::titleLarge);
  setAppTextColor(title, AppColorRole::textPrimary);

  // Created without a parent; the scroll area takes ownership when setWidget is called below.
  _content = new QWidget;
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 4, 0);
  column->setSpacing(8);

  // 1. Common calculations.
  for (const FieldExpressionTemplate& t : fieldExpressionTemplates()) {
    auto* b = chip(t.label, QStringLiteral("field_calculator_template_") + t.id, _content);
    b->setToolTip(plainToolTip(t.description));
    connect(b, &QPushButton::clicked, this, [this, t] { applyTemplate(t); });
    _templateChips << b;
  }
  column->addWidget(chipSection(QStringLiteral("常用计算"), _templateChips, _content));

  // 2. Output field.
  column->addWidget(sectionTitle(QStringLiteral("输出字段"), _content));
  _fieldEdit = new QLineEdit(kDefaultField, _content);
  _fieldEdit->setObjectName(QStringLiteral("field_calculator_field"));
  _fieldEdit->setAccessibleName(QStringLiteral("输出字段"));
  column->addWidget(_fieldEdit);
  column->addWidget(
      note(QStringLiteral("不存在则新建；输入已有字段名会覆盖当前范围内的值"), _content));

  // 3. Expression, two to four lines.
  column->addWidget(sectionTitle(QStringLiteral("表达式"), _content));
  _expressionEdit = new QPlainTextEdit(_content);
  _expressionEdit->setObjectName(QStringLiteral("field_calculator_expression"));
  _expressionEdit->setAccessibleName(QStringLiteral("表达式"));
  // Tab moves on to the next control instead of typing a tab character, so the keyboard can leave
  // the editor.
  _expressionEdit->setTabChangesFocus(true);
  {
    // The height limits follow the font. With a line spacing of 16 and a frame width of 1, frame
    // is 14, so the editor is between 46 and 78 pixels high.
    const int line = _expressionEdit->fontMetrics().lineSpacing();
    const int frame = 2 * (_expressionEdit->frameWidth() + 6);
    _expressionEdit->setMinimumHeight(2 * line + frame);
    _expressionEdit->setMaximumHeight(4 * line + frame);
  }
  column->addWidget(_expressionEdit);
  auto* expressionNote = note(
      QStringLiteral("可直接用上方常用计算，也可输入 [字段]、area、length 等表达式"), _content);
  expressionNote->setWordWrap(true);
  column->addWidget(expressionNote);

  // 4. Aids: field search and field chips, functions, history.
  _fieldSearch = new QLineEdit(_content);
  _fieldSearch->setObjectName(QStringLiteral("field_calculator_field_search"));
  _fieldSearch->setPlaceholderText(QStringLiteral("搜索字段"));
  _fieldSearch->setAccessibleName(QStringLiteral("搜索字段"));
  _fieldSearch->setClearButtonEnabled(true);
  column->addWidget(_fieldSearch);
  auto* fieldSection = new QWidget(_content);
  auto* fieldColumn = new QVBoxLayout(fieldSection);
  fieldColumn->setContentsMargins(0, 0, 0, 0);
  fieldColumn->setSpacing(4);
  fieldColumn->addWidget(sectionTitle(QStringLiteral("字段（点击插入）"), fieldSection));
  _fieldChipFlow = new ChipFlowLayout;
  fieldColumn->addLayout(_fieldChipFlow);
  // rebuildFieldChips finds the section through this label's parent and creates the field chips
  // there, so the label has to remain a direct child of the section.
  _noFieldMatch = note(QStringLiteral("没有匹配字段"), fieldSection);
  fieldColumn->addWidget(_noFieldMatch);
  column->addWidget(fieldSection);

  for (const FieldFunctionHint& h : fieldFunctionHints()) {
    auto* b = chip(h.name, QStringLiteral("field_calculator_function_") + h.name, _content);
    b->setToolTip(plainToolTip(h.description));
    connect(b, &QPushButton::clicked, this, [this, s = h.snippet] { insertIntoExpression(s); });
    _functionChips << b;
  }
  column->addWidget(chipSection(QStringLiteral("函数"), _functionChips, _content));

  // With an empty new expression the call only trims the stored history, removes duplicates and
  // caps it.
  const QStringList history = normalizeExpressionHistory(_inputs.history, {}, kHistoryChipLimit);
  for (int i = 0; i < history.size(); ++i) {
    auto* b = chip(fieldCalculatorHistoryLabel(history[i]),
                   QStringLiteral("field_calculator_history_") + QString::number(i), _content);
    b->setToolTip(plainToolTip(history[i]));
    // Captures the full entry, since the chip's label may be shortened.
    connect(b, &QPushButton::clicked, this, [this, e = history[i]] { replaceExpression(e); });
    _historyChips << b;
  }
  if (!_historyChips.isEmpty()) {
    _historySection = chipSection(QStringLiteral("历史"), _historyChips, _content);
    column->addWidget(_historySection);
  }

  // 5. Scope.
  auto* scopeRow = new QHBoxLayout;
  scopeRow->setSpacing(6);
  auto* scopeCaption = caption(QStringLiteral("计算范围"), _content);
  scopeRow->addWidget(scopeCaption);
  for (FieldCalculationScope s : {FieldCalculationScope::all, FieldCalculationScope::filtered,
                                  FieldCalculationScope::selected}) {
    auto* b =
        chip(fieldCalculationScopeLabel(s),
             QStringLiteral("field_calculator_scope_") + fieldCalculationScopeName(s), _content);
    b->setCheckable(true);
    connect(b, &QPushButton::clicked, this, [this, s] { setScope(s); });
    scopeRow->addWidget(b);
    _scopeChips << b;
  }
  scopeRow->addStretch(1);
  column->addLayout(scopeRow);

  // 6. Preview.
  _previewBox = new QFrame(_content);
  _previewBox->setObjectName(QStringLiteral("field_calculator_preview"));
  _previewBox->setFixedHeight(kPreviewBoxHeight);
  auto* boxLayout = new QVBoxLayout(_previewBox);
  boxLayout->setContentsMargins(1, 1, 1, 1);
  auto* previewScroll = new QScrollArea(_previewBox);
  previewScroll->setFrameShape(QFrame::NoFrame);
  previewScroll->setWidgetResizable(true);
  previewScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A style sheet without a selector also applies to child widgets, so the tone that
  // refreshPreview gives the surrounding box shows through the scroll area and its content.
  previewScroll->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* previewContent = new QWidget;
  _previewColumn = new QVBoxLayout(previewContent);
  _previewColumn->setContentsMargins(10, 8, 10, 8);
  _previewColumn->setSpacing(2);
  previewScroll->setWidget(previewContent);
  boxLayout->addWidget(previewScroll);
  column->addWidget(_previewBox);
  column->addStretch(1);

  _scroll = new QScrollArea(this);
  auto* scroll = _scroll;
  scroll->setWidget(_content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  // 7. Actions.
  const AppDialogActions actions = appDialogActions(this, QStringLiteral("计算"));
  _cancel = actions.cancel;
  _submit = actions.confirm;
  auto* buttons = actions.row;
  connect(_submit, &QPushButton::clicked, this, [this] { trySubmit(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(10);
  layout->addWidget(title);
  // Only the content scrolls; the title and the buttons lie outside the scroll area and stay in
  // view when the dialog is short.
  layout->addWidget(scroll, 1);
  layout->addLayout(buttons);

  // Connected after the initial texts are set, so building the dialog does not schedule a preview.
  connect(_fieldEdit, &QLineEdit::textChanged, this, [this] { schedulePreview(); });
  connect(_expressionEdit, &QPlainTextEdit::textChanged, this, [this] { schedulePreview(); });
  connect(_fieldSearch, &QLineEdit::textChanged, this, [this] { rebuildFieldChips(); });

  // The first fill is done by hand because the signals above fire only on changes. No preview
  // exists yet, so refreshPreview leaves the submit button disabled.
  rebuildFieldChips();
  refreshScopeChips();
  refreshPreview();
  fitWidth();
}

// Covers a dialog that is destroyed without going through done, for example together with its
// parent.
FieldCalculatorDialog::~FieldCalculatorDialog() { _closed = true; }

void FieldCalculatorDialog::showEvent(QShowEvent* event) {
  fitWidth();
  AppDialog::showEvent(event);
}

void FieldCalculatorDialog::done(int result) {
  // Timers and previews that end after this change nothing.
  _closed = true;
  // Stopped before the base call, because closing a QDialog emits finished and its handlers run
  // inside that call.
  _previewTimer.stop();
  AppDialog::done(result);
}

void FieldCalculatorDialog::fitWidth() {
  fitScrollingDialog(this, _scroll, _content, kMinContentWidth, kMaxContentWidth);
}

// The order of the checks matters. While a new preview is pending, _preview still holds the
// previous answer, so _previewing must win; and a failed preview can have a matched count of 0, so
// the error must be tested before the empty case.
FieldCalculatorDialog::PreviewState FieldCalculatorDialog::previewState() const {
  if (_previewing) return PreviewState::previewing;
  if (!_preview) return PreviewState::prompt;
  if (_preview->error) return PreviewState::error;
  if (_preview->matchedCount == 0) return PreviewState::empty;
  return PreviewState::shown;
}

// A change to the field, expression or scope marks the preview as pending or drops it at once, so
// true means that the stored preview belongs to the current input. Errors in single sample rows do
// not block submitting; an error of the whole preview does.
bool FieldCalculatorDialog::canSubmit() const {
  return !_previewing && _preview && !_preview->error && _preview->matchedCount >= 1;
}

// Templates without a suggested field leave the output name alone. With "新字段" still in the field
// and "面积亩" already in the layer, the area template fills in "面积亩_1". Changing both texts can
// schedule two previews, of which only the later one counts.
void FieldCalculatorDialog::applyTemplate(const FieldExpressionTemplate& t) {
  if (t.suggestedField) {
    const QString current = _fieldEdit->text().trimmed();
    // Only a name the user typed for a new field is kept.
    if (current.isEmpty() || current == kDefaultField || _inputs.fieldNames.contains(current)) {
      _fieldEdit->setText(firstFreeFieldName(*t.suggestedField, _inputs.fieldNames));
      _fieldEdit->setCursorPosition(int(_fieldEdit->text().size()));
    }
  }
  replaceExpression(t.expression);
}

void FieldCalculatorDialog::insertIntoExpression(const QString& snippet) {
  // Cursor positions can be used as indices into this string, because a line break counts as one
  // position in the document and as one newline character here.
  const QString text = _expressionEdit->toPlainText();
  const QTextCursor cursor = _expressionEdit->textCursor();
  // The anchor is where the selection began and can lie after the position when the user selected
  // backwards; without a selection the two are equal.
  int start = cursor.anchor();
  int end = cursor.position();
  if (start < 0 || end < 0) start = end = int(text.size());
  const QString next = insertExpressionSnippet(text, snippet, start, end);
  // The caret goes right behind the inserted snippet and is worked out now, because setPlainText
  // resets the cursor. In "a+b" with "b" selected, inserting "[x]" gives 2 + 3 = 5, the end of
  // "a+[x]".
  const int at = std::clamp(std::min(start, end), 0, int(text.size())) + int(snippet.size());
  _expressionEdit->setPlainText(next);
  QTextCursor placed = _expressionEdit->textCursor();
  placed.setPosition(std::min(at, int(next.size())));
  _expressionEdit->setTextCursor(placed);
}

void FieldCalculatorDialog::replaceExpression(const QString& text) {
  _expressionEdit->setPlainText(text);
  // setPlainText leaves the cursor at the start; moving it to the end lets the next inserted
  // snippet follow the expression.
  QTextCursor end = _expressionEdit->textCursor();
  end.movePosition(QTextCursor::End);
  _expressionEdit->setTextCursor(end);
}

void FieldCalculatorDialog::setScope(FieldCalculationScope scope) {
  // The same rule decides in refreshScopeChips which chips are enabled, so the two conditions have
  // to change together.
  const bool allowed = scope == FieldCalculationScope::all ||
                       (scope == FieldCalculationScope::filtered && _inputs.hasFilter) ||
                       (scope == FieldCalculationScope::selected && _inputs.hasSelection);
  if (allowed) _scope = scope;
  // Needed even when the scope was refused or is unchanged: a click toggles a checkable button by
  // itself, so clicking the active chip would otherwise leave no scope checked.
  refreshScopeChips();
  if (allowed) schedulePreview();
}

void FieldCalculatorDialog::schedulePreview() {
  // Taking a new number makes every earlier timer callback and pending answer stale, including
  // when the inputs are now blank and no new request follows.
  const int seq = ++_previewSeq;
  const QString field = _fieldEdit->text().trimmed();
  const QString expression = _expressionEdit->toPlainText().trimmed();
  if (field.isEmpty() || expression.isEmpty()) {
    _previewTimer.stop();
    _preview.reset();
    _previewing = false;
    refreshPreview();
    return;
  }
  // Set before the delay starts, so submitting is disabled from the first keystroke and not only
  // once the request runs.
  _previewing = true;
  refreshPreview();
  _previewTimer.start(kPreviewDelayMs, [this, seq, field, expression] {
    // _scope is read when the timer fires, yet it still fits this request, because an accepted
    // scope change also takes a new number and ends this callback here.
    if (_closed || seq != _previewSeq) return;
    QFuture<FieldCalculationPreview> future = _inputs.preview
                                                  ? _inputs.preview(field, expression, _scope)
                                                  : QFuture<FieldCalculationPreview>();
    // Without a preview function an already completed, empty result is used. Its matched count is
    // 0, so the box shows the empty state and submitting stays disabled.
    if (!_inputs.preview) {
      Completer<FieldCalculationPreview> none;
      none.complete(FieldCalculationPreview{});
      future = none.future();
    }
    whenFinished(future, this, [this, seq](const QFuture<FieldCalculationPreview>& f) {
      // Checked a second time because the inputs may have changed, or the dialog closed, while the
      // request was running.
      if (_closed || seq != _previewSeq) return;
      // A future that ends without a result becomes an error preview; otherwise the dialog would
      // stay in the previewing state with submitting disabled.
      std::optional<FieldCalculationPreview> got = resultOf(f);
      if (!got) {
        got = FieldCalculationPreview{};
        got->error = QStringLiteral("预览失败");
      }
      _preview = std::move(got);
      _previewing = false;
      refreshPreview();
    });
  });
}

void FieldCalculatorDialog::rebuildFieldChips() {
  _fieldChipFlow->clear();
  // clear has just scheduled these buttons for deletion, so the list must not keep pointers to
  // them.
  _fieldChips.clear();
  const QStringList shown = visibleFieldCalculatorFields(_inputs.fieldNames, _fieldSearch->text());
  QWidget* section = _noFieldMatch->parentWidget();
  for (const QString& name : shown) {
    auto* b = chip(name, QStringLiteral("field_calculator_insert_field_") + name, section);
    b->setToolTip(plainToolTip(name));
    connect(b, &QPushButton::clicked, this,
            [this, name] { insertIntoExpression(QLatin1Char('[') + name + QLatin1Char(']')); });
    _fieldChipFlow->addWidget(b);
    _fieldChips << b;
  }
  _noFieldMatch->setVisible(shown.isEmpty());
}

void FieldCalculatorDialog::refreshScopeChips() {
  for (int i = 0; i < _scopeChips.size(); ++i) {
    // The position doubles as the enumerator, so the constructor has to create the chips in the
    // enum's order: 0 all, 1 filtered, 2 selected.
    const auto s = FieldCalculationScope(i);
    const bool enabled = s == FieldCalculationScope::all ||
                         (s == FieldCalculationScope::filtered && _inputs.hasFilter) ||
                         (s == FieldCalculationScope::selected && _inputs.hasSelection);
    _scopeChips[i]->setEnabled(enabled);
    _scopeChips[i]->setChecked(s == _scope);
  }
}

QStringList FieldCalculatorDialog::previewLines() const {
  QStringList out;
  // Finds only the labels of the current state, because refreshPreview detaches the old widgets
  // from this parent before they are deleted.
  for (const QLabel* l : _previewColumn->parentWidget()->findChildren<QLabel*>()) {
    if (const auto* line = dynamic_cast<const ElidedLine*>(l))
      out << line->fullText();
    else
      out << l->text();
  }
  return out;
}

void FieldCalculatorDialog::refreshPreview() {
  QWidget* holder = _previewColumn->parentWidget();
  // The box is rebuilt from scratch on each call. The stretch added at the end is an item without
  // a widget, hence the null check; a layout item does not own its widget, so the two are released
  // separately.
  while (QLayoutItem* item = _previewColumn->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }

  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  // The prompt state keeps these neutral defaults; the other states set their own tone.
  QColor tone = theme.textMuted;
  QString toneName = QStringLiteral("neutral");
  const PreviewState state = previewState();
  switch (state) {
    case PreviewState::prompt: {
      _previewColumn->addWidget(note(QStringLiteral("输入目标字段和表达式后会显示预览。"), holder));
      break;
    }
    case PreviewState::previewing: {
      tone = theme.primary;
      toneName = QStringLiteral("accent");
      auto* row = new QWidget(holder);
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(8);
      auto* spinner = new AppSpinner(14, 2, std::nullopt, row);
      spinner->setClock(_inputs.clock);
      line->addWidget(spinner);
      line->addWidget(caption(QStringLiteral("正在预览前几条结果…"), row), 1);
      _previewColumn->addWidget(row);
      break;
    }
    case PreviewState::error: {
      tone = theme.danger;
      toneName = QStringLiteral("error");
      auto* l = caption(*_preview->error, holder);
      l->setWordWrap(true);
      setAppTextColor(l, AppColorRole::danger);
      _previewColumn->addWidget(l);
      break;
    }
    case PreviewState::empty: {
      tone = theme.warning;
      toneName = QStringLiteral("warning");
      _previewColumn->addWidget(caption(QStringLiteral("当前范围内没有可计算的要素。"), holder));
      break;
    }
    case PreviewState::shown: {
      // A failing sample row turns the box to the warning tone but leaves submitting enabled, in
      // line with canSubmit.
      const bool failed = _preview->sampleErrors() > 0;
      tone = failed ? theme.warning : theme.primary;
      toneName = failed ? QStringLiteral("warning") : QStringLiteral("accent");
      auto* header =
          caption(QStringLiteral("将更新 %1 个要素").arg(_preview->matchedCount), holder);
      setAppTextColor(header, AppColorRole::textPrimary);
      header->setStyleSheet(QStringLiteral("font-weight: 700;"));
      _previewColumn->addWidget(header);
      auto shownValue = [](const QString& v) { return v.isEmpty() ? QStringLiteral("(空)") : v; };
      for (const FieldCalculationPreviewRow& r : _preview->rows) {
        // Indices are 0-based in the layer and shown from 1, so index 0 appears as "#1".
        const QString number = QLatin1Char('#') + QString::number(r.index + 1);
        const QString text = r.error
                                 ? number + QStringLiteral("  ") + *r.error
                                 : number + QStringLiteral("  原值：") + shownValue(r.oldValue) +
                                       QStringLiteral("  新值：") + shownValue(r.newValue);
        auto* line = new ElidedLine(text, holder);
        setAppTextStyle(line, AppTextStyle::bodySmall);
        setAppTextColor(line, r.error ? AppColorRole::warning : AppColorRole::textSecondary);
        _previewColumn->addWidget(line);
      }
      break;
    }
  }
  _previewColumn->addStretch(1);
  _previewBox->setProperty("tone", toneName);
  // The selector names the box itself, so the border and background do not spread to the labels
  // inside it. Fill and border share one tone at different opacities, and HexArgb keeps the alpha
  // in the colour text.
  _previewBox->setStyleSheet(
      QStringLiteral("#field_calculator_preview { background-color: %1; border: 1px solid %2; "
                     "border-radius: 10px; }")
          .arg(appColorAt(tone, 0.07).name(QColor::HexArgb),
               appColorAt(tone, 0.35).name(QColor::HexArgb)));
  // The button is updated only here, so a change to _preview or _previewing has to be followed by
  // a call to this method.
  _submit->setEnabled(canSubmit());
}

void FieldCalculatorDialog::trySubmit() {
  // Repeats the button's condition, so a call that does not come from an enabled button submits
  // nothing. The dialog is not closed here; that is left to the callback.
  if (!canSubmit()) return;
  if (_onSubmit)
    _onSubmit(FieldCalculatorDialogResult{_fieldEdit->text().trimmed(),
                                          _expressionEdit->toPlainText().trimmed(), _scope});
}

QFuture<std::optional<FieldCalculatorDialogResult>> showFieldCalculatorDialog(
    QWidget* context, FieldCalculatorDialogInputs inputs) {
  using Answer = std::optional<FieldCalculatorDialogResult>;
  auto chosen = std::make_shared<Answer>();
  // The submit callback is made before the dialog exists, so it holds this shared slot, which is
  // filled in right after construction. The QPointer turns null if the dialog is destroyed.
  auto self = std::make_shared<QPointer<QDialog>>();
  auto* dialog = new FieldCalculatorDialog(
      std::move(inputs),
      [chosen, self](const FieldCalculatorDialogResult& r) {
        *chosen = r;
        // The answer is stored before accept, because closing can run the code that reads it.
        if (*self) (*self)->accept();
      },
      context);
  *self = dialog;
  // Only an accepted dialog yields the stored values; any other result code gives an empty answer.
  return openAppModalForAnswer<Answer>(
      dialog, [chosen](int code) { return code == QDialog::Accepted ? *chosen : Answer(); },
      Answer());
}

}  // namespace terrakit
