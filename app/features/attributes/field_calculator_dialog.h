#pragma once
// The field calculator dialog: an output field, an expression with its aids (common
// calculations, field and function chips, history), the scope and a debounced live preview of
// the first results. It writes nothing; its opener gets the field, expression and scope.
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/app_clock.h"
#include "core/widgets/app_dialogs.h"
#include "features/attributes/field_calculator.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace terrakit {

class ChipFlowLayout;

struct FieldCalculatorDialogResult {
  QString field;       // trimmed
  QString expression;  // trimmed
  FieldCalculationScope scope = FieldCalculationScope::all;
};

// Output field text, expression text (both trimmed) and scope -> the preview.
using FieldCalculationPreviewFn = std::function<QFuture<FieldCalculationPreview>(
    const QString& field, const QString& expression, FieldCalculationScope scope)>;

struct FieldCalculatorDialogInputs {
  QStringList fieldNames;
  QStringList history;
  FieldCalculationScope initialScope = FieldCalculationScope::all;
  bool hasFilter = false;
  bool hasSelection = false;
  FieldCalculationPreviewFn preview;
  AppClock* clock = nullptr;  // the debounce's clock; none: the current app clock
};

class FieldCalculatorDialog : public AppDialog {
  Q_OBJECT
public:
  using Submit = std::function<void(const FieldCalculatorDialogResult&)>;

  // Quiet time after the last change before a preview starts.
  static constexpr int kPreviewDelayMs = 160;

  // What the preview box shows.
  enum class PreviewState { prompt, previewing, error, empty, shown };

  FieldCalculatorDialog(FieldCalculatorDialogInputs inputs, Submit submit,
                        QWidget* parent = nullptr);
  ~FieldCalculatorDialog() override;

  FieldCalculationScope scope() const { return _scope; }
  const std::optional<FieldCalculationPreview>& preview() const { return _preview; }
  bool isPreviewing() const { return _previewing; }
  PreviewState previewState() const;
  bool canSubmit() const;

  // Applies a common calculation as its chip does.
  void applyTemplate(const FieldExpressionTemplate& t);
  // Inserts at the expression's cursor, replacing its selection, as the aid chips do.
  void insertIntoExpression(const QString& snippet);
  // Replaces the whole expression, the cursor at its end.
  void replaceExpression(const QString& text);
  void setScope(FieldCalculationScope scope);

  QLineEdit* fieldEdit() const { return _fieldEdit; }
  QPlainTextEdit* expressionEdit() const { return _expressionEdit; }
  QLineEdit* fieldSearch() const { return _fieldSearch; }
  QList<QPushButton*> templateChips() const { return _templateChips; }
  QList<QPushButton*> fieldChips() const { return _fieldChips; }
  QList<QPushButton*> functionChips() const { return _functionChips; }
  QList<QPushButton*> historyChips() const { return _historyChips; }
  QList<QPushButton*> scopeChips() const { return _scopeChips; }
  QWidget* historySection() const { return _historySection; }
  QLabel* noFieldMatchLabel() const { return _noFieldMatch; }
  QFrame* previewBox() const { return _previewBox; }
  // The texts in the preview box, top to bottom (header first when there is one).
  QStringList previewLines() const;
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* submitButton() const { return _submit; }

protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

private:
  void schedulePreview();
  void rebuildFieldChips();
  void refreshScopeChips();
  void refreshPreview();
  void fitWidth();
  void trySubmit();

  FieldCalculatorDialogInputs _inputs;
  Submit _onSubmit;
  FieldCalculationScope _scope;
  std::optional<FieldCalculationPreview> _preview;
  bool _previewing = false;
  int _previewSeq = 0;
  bool _closed = false;
  AppTimer _previewTimer;

  QWidget* _content = nullptr;
  QScrollArea* _scroll = nullptr;
  QLineEdit* _fieldEdit = nullptr;
  QPlainTextEdit* _expressionEdit = nullptr;
  QLineEdit* _fieldSearch = nullptr;
  ChipFlowLayout* _fieldChipFlow = nullptr;
  QLabel* _noFieldMatch = nullptr;
  QWidget* _historySection = nullptr;
  QList<QPushButton*> _templateChips;
  QList<QPushButton*> _fieldChips;
  QList<QPushButton*> _functionChips;
  QList<QPushButton*> _historyChips;
  QList<QPushButton*> _scopeChips;
  QFrame* _previewBox = nullptr;
  QVBoxLayout* _previewColumn = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _submit = nullptr;
};

// Opens the dialog over `context`'s window; the answer is none when it closes without "计算".
QFuture<std::optional<FieldCalculatorDialogResult>> showFieldCalculatorDialog(
    QWidget* context, FieldCalculatorDialogInputs inputs);

}  // namespace terrakit
