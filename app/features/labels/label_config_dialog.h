#pragma once
// The label settings of one vector layer: the template with field chips that insert
// placeholders, one of the five presets or a custom style, styles for each line of a
// multi-line label and the smallest on-screen feature that gets a label.
#include <QAbstractButton>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/widgets/app_dialogs.h"
#include "features/layers/label_style.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace terrakit {

// The dialog's answer: a configuration to apply, or the request to remove the layer's labels.
struct LabelConfigResult {
  std::optional<LabelConfig> config;
  bool clear = false;

  bool operator==(const LabelConfigResult&) const = default;
};

enum class LabelHaloChoice { none = 0, white = 1, black = 2 };
enum class LabelPlateChoice { none = 0, dark = 1, yellow = 2, white = 3 };

// The dialog's palette, in the order its swatches show, and the per-line size choices.
const QList<LabelColor>& labelDialogPalette();
const QList<double>& labelDialogLineSizes();

// Relative luminance of the colour's RGB (alpha ignored), 0 for black to 1 for white.
double labelColorLuminance(LabelColor color);

// The number of lines of a template: the trimmed text split at line breaks and at the typed
// escape backslash-n; 1 for an empty text.
int labelTemplateLineCount(const QString& tmpl);

// What the dialog edits. The custom style's members live here even while a preset is chosen,
// and the per-line list keeps entries for lines that were taken out of the template.
struct LabelConfigDialogState {
  QString tpl;
  QString presetId = QStringLiteral("standard");
  double fontSize = 12;
  LabelColor color = 0xFF212121;
  LabelHaloChoice halo = LabelHaloChoice::white;
  LabelPlateChoice plate = LabelPlateChoice::none;
  double minFeatPx = 40;
  QList<LabelLineStyle> lineStyles;

  // The state the dialog opens with for a layer with these fields and this configuration.
  static LabelConfigDialogState initial(const QStringList& fieldNames,
                                        const std::optional<LabelConfig>& current);
  // Replaces the style of line `line` by `style`, first padding the list with empty styles.
  void setLineStyle(int line, const LabelLineStyle& style);
  LabelLineStyle lineStyle(int line) const;
  // The answer of "应用": the clear flag for a blank template, else the configuration.
  LabelConfigResult apply() const;
};

// A preset shown as a preview of its name in its own colours.
class LabelPresetCard : public QAbstractButton {
  Q_OBJECT
public:
  LabelPresetCard(const LabelStyle& preset, bool chosen, QWidget* parent = nullptr);
  const LabelStyle& preset() const { return _preset; }
  bool isChosen() const { return _chosen; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  LabelStyle _preset;
  bool _chosen;
};

// A small rounded chip with a text (fields, "自定义"); outlined strongly when chosen.
class LabelPresetChip : public QAbstractButton {
  Q_OBJECT
public:
  LabelPresetChip(const QString& text, bool chosen, QWidget* parent = nullptr);
  bool isChosen() const { return _chosen; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  bool _chosen;
};

// A colour swatch; without a colour it is the "default" swatch.
class LabelColorSwatch : public QAbstractButton {
  Q_OBJECT
public:
  LabelColorSwatch(std::optional<LabelColor> color, bool marked, QWidget* parent = nullptr);
  std::optional<LabelColor> color() const { return _color; }
  bool isMarked() const { return _marked; }
  QSize sizeHint() const override { return {22, 22}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::optional<LabelColor> _color;
  bool _marked;
};

class LabelConfigDialog : public AppDialog {
  Q_OBJECT
public:
  static constexpr int kMaxFieldChips = 40;
  static constexpr int kContentWidth = 420;

  LabelConfigDialog(const QStringList& fieldNames, const std::optional<LabelConfig>& current,
                    QWidget* parent = nullptr);

  const LabelConfigDialogState& state() const { return _state; }
  // The answer the dialog closed with; none while open and after "取消".
  const std::optional<LabelConfigResult>& result() const { return _result; }

  QPlainTextEdit* templateField() const { return _tplEdit; }
  QList<LabelPresetChip*> fieldChips() const { return _fieldChips; }
  QList<LabelPresetCard*> presetCards() const { return _presetCards; }
  LabelPresetChip* customChip() const { return _customChip; }
  // Per-line rows (shown for templates of two lines or more).
  QWidget* lineSection() const { return _lineSection; }
  QList<QComboBox*> lineSizeBoxes() const { return _lineSize; }
  QList<QComboBox*> lineWeightBoxes() const { return _lineWeight; }
  // Per line: the default swatch, then the six palette swatches.
  QList<QList<LabelColorSwatch*>> lineSwatches() const { return _lineSwatches; }
  // The custom style's controls (shown for "custom" only).
  QWidget* customSection() const { return _customSection; }
  QSlider* fontSizeSlider() const { return _fontSize; }
  QLabel* fontSizeValue() const { return _fontSizeValue; }
  QList<LabelColorSwatch*> colorSwatches() const { return _colorSwatches; }
  QList<LabelPresetChip*> haloChips() const { return _haloChips; }
  QList<LabelPresetChip*> plateChips() const { return _plateChips; }
  QSlider* densitySlider() const { return _density; }
  QLabel* densityValue() const { return _densityValue; }
  QPushButton* clearButton() const { return _clear; }  // null without a current configuration
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* applyButton() const { return _apply; }

  // Inserts "{name}" in place of the template's selection, the caret right after it.
  void insertField(const QString& name);

private:
  void onTemplateEdited();
  void rebuildPresets();
  void rebuildLines();
  void rebuildCustom();
  void finishWith(LabelConfigResult result);

  LabelConfigDialogState _state;
  std::optional<LabelConfigResult> _result;
  int _shownLineCount = -1;

  QPlainTextEdit* _tplEdit = nullptr;
  QList<LabelPresetChip*> _fieldChips;
  QVBoxLayout* _presetBox = nullptr;
  QList<LabelPresetCard*> _presetCards;
  LabelPresetChip* _customChip = nullptr;
  QWidget* _lineSection = nullptr;
  QVBoxLayout* _lineBox = nullptr;
  QList<QComboBox*> _lineSize;
  QList<QComboBox*> _lineWeight;
  QList<QList<LabelColorSwatch*>> _lineSwatches;
  QWidget* _customSection = nullptr;
  QVBoxLayout* _customBox = nullptr;
  QSlider* _fontSize = nullptr;
  QLabel* _fontSizeValue = nullptr;
  QList<LabelColorSwatch*> _colorSwatches;
  QList<LabelPresetChip*> _haloChips;
  QList<LabelPresetChip*> _plateChips;
  QSlider* _density = nullptr;
  QLabel* _densityValue = nullptr;
  QPushButton* _clear = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _apply = nullptr;
};

// Shows the dialog over `context`'s window. The answer is none when it closes without a
// choice ("取消", Escape, a click beside it).
QFuture<std::optional<LabelConfigResult>> showLabelConfigDialog(
    QWidget* context, const QStringList& fieldNames, const std::optional<LabelConfig>& current);

}  // namespace terrakit
