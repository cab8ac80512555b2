#pragma once
// The dialog "筛选要素": attribute conditions on one vector layer, how they combine with each
// other and with the layer's current filter, and a debounced count of the features that would
// remain. It only computes; its opener stores the mask and the filter description.
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/app_clock.h"
#include "core/widgets/app_dialogs.h"
#include "features/attributes/layer_filter.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace terrakit {

class AppSpinner;
class ChipFlowLayout;

// Field name and value texts -> value text to its label; an empty map when the field has none.
using LayerFilterValueLabelLoader = std::function<QFuture<QHash<QString, QString>>(
    const QString& field, const QStringList& values)>;

struct LayerFilterDialogInputs {
  QStringList fieldNames;  // display order; the opener refuses a layer without fields
  LayerFilterRows rows;
  LayerFilterMask currentMask;
  QHash<QString, QString> fieldLabels;              // field -> display label
  QHash<QString, LayerFilterFieldKind> fieldKinds;  // absent: text
  LayerFilterValueLabelLoader loadValueLabels;      // none: no value labels
  AppClock* clock = nullptr;  // the debounce's clock; none: the current app clock
};

struct LayerFilterDialogResult {
  QList<LayerFilterCondition> conditions;  // one per card, texts exactly as typed
  LayerFilterLogic logic = LayerFilterLogic::and_;
  LayerFilterMode mode = LayerFilterMode::replace;
  QList<bool> mask;  // the previewed mask, one flag per feature
  int matchedCount = 0;
  int totalCount = 0;
};

// One condition card: its condition and the widgets that show it.
struct LayerFilterConditionDraft {
  QString field;
  LayerFilterOp op = LayerFilterOp::equals;
  std::vector<LayerFilterValueOption> options;
  // Set while the dialog writes the inputs itself, so that writing schedules no preview.
  bool programmaticUpdate = false;
  // Counts option loads; a load whose number is no longer current drops its result.
  int optionsGeneration = 0;

  QFrame* card = nullptr;
  QLabel* header = nullptr;  // "条件 <n>"
  QLabel* kindLabel = nullptr;
  QPushButton* deleteButton = nullptr;
  QComboBox* fieldPicker = nullptr;
  QComboBox* opPicker = nullptr;
  QLabel* emptyNote = nullptr;  // "筛选空值记录" / "筛选非空记录"
  QWidget* valueRow = nullptr;
  QLabel* valueCaption = nullptr;  // "值" or "最小值"
  QLineEdit* value = nullptr;
  QWidget* secondValueRow = nullptr;
  QLineEdit* secondValue = nullptr;  // "最大值"
  QWidget* valuePickerRow = nullptr;
  QComboBox* valuePicker = nullptr;

  LayerFilterCondition condition() const;
};

class LayerFilterDialog : public AppDialog {
  Q_OBJECT
public:
  using Submit = std::function<void(const LayerFilterDialogResult&)>;

  // Quiet time after the last change before the preview is computed.
  static constexpr int kPreviewDelayMs = 120;

  LayerFilterDialog(LayerFilterDialogInputs inputs, Submit submit, QWidget* parent = nullptr);
  ~LayerFilterDialog() override;

  int conditionCount() const { return int(_entries.size()); }
  const LayerFilterConditionDraft& condition(int index) const { return *_entries.at(index); }
  QList<LayerFilterCondition> conditions() const;
  LayerFilterLogic logic() const { return _logic; }
  LayerFilterMode mode() const { return _mode; }
  const std::optional<LayerFilterPreview>& preview() const { return _preview; }
  bool isPreviewing() const { return _previewing; }
  // How many times the preview has been computed.
  int previewRuns() const { return _previewRuns; }
  bool canSubmit() const;

  // The user's actions, as the controls do them.
  void addCondition();
  void removeCondition(int index);
  void pickField(int index, const QString& field);
  void pickOperator(int index, LayerFilterOp op);
  void pickValueOption(int index, int optionIndex);
  void setLogic(LayerFilterLogic logic);
  void setMode(LayerFilterMode mode);

  QList<QPushButton*> logicChips() const { return _logicChips; }
  QList<QPushButton*> modeChips() const { return _modeChips; }
  QPushButton* addButton() const { return _add; }
  QFrame* previewBox() const { return _previewBox; }
  QLabel* previewLabel() const { return _previewLabel; }
  AppSpinner* previewSpinner() const { return _previewSpinner; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* applyButton() const { return _apply; }

protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

private:
  using Entry = std::shared_ptr<LayerFilterConditionDraft>;

  LayerFilterFieldKind kindOf(const QString& field) const;
  Entry makeEntry(const QString& field);
  void buildCard(const Entry& entry);
  void refreshCard(const LayerFilterConditionDraft& entry, int index);
  void refreshCards();
  void fitCards();
  void refreshChips();
  void refreshPreviewBox();
  void loadOptions(const Entry& entry);
  void writeValues(LayerFilterConditionDraft& entry, const std::optional<QString>& value,
                   const std::optional<QString>& secondValue);
  int indexOf(const LayerFilterConditionDraft* entry) const;
  void schedulePreview();
  void runPreview();
  void trySubmit();
  void fitWidth();

  LayerFilterDialogInputs _inputs;
  Submit _onSubmit;
  std::vector<Entry> _entries;
  LayerFilterLogic _logic = LayerFilterLogic::and_;
  LayerFilterMode _mode = LayerFilterMode::replace;
  std::optional<LayerFilterPreview> _preview;
  bool _previewing = false;
  int _previewGeneration = 0;
  int _previewRuns = 0;
  bool _closed = false;
  AppTimer _previewTimer;

  QWidget* _column = nullptr;
  QScrollArea* _cardsScroll = nullptr;
  QVBoxLayout* _cardColumn = nullptr;
  QList<QPushButton*> _logicChips;
  QList<QPushButton*> _modeChips;
  QPushButton* _add = nullptr;
  QFrame* _previewBox = nullptr;
  QLabel* _previewLabel = nullptr;
  AppSpinner* _previewSpinner = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _apply = nullptr;
};

// Opens the dialog over `context`'s window; the answer is none when it is cancelled or dismissed.
QFuture<std::optional<LayerFilterDialogResult>> showLayerFilterDialog(
    QWidget* context, LayerFilterDialogInputs inputs);

}  // namespace terrakit
