#pragma once
// Feature labels: the style of a label (its presets and per-line overrides), a layer's label
// configuration, and the label template with its {field} placeholders. This file is the one
// definition of the template: placement, painting, the settings dialog and the field
// dependency checks all go through it.
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/json.h"
#include "core/typed_arrays.h"

namespace terrakit {

// Colours are ARGB with alpha in the top byte.
using LabelColor = quint32;

// Overrides for one line of a label; an absent member takes the style's value (its colour,
// its font size, weight 600).
struct LabelLineStyle {
  std::optional<LabelColor> color;
  std::optional<double> fontSize;
  std::optional<int> weight;  // 100, 200, …, 900

  // Identifies the look of the line style: colour, size and weight index.
  QString hash() const;
  Json toJson() const;
  bool operator==(const LabelLineStyle&) const = default;
};

// The changes `LabelStyle::copyWith` may make. `lineStyles` holding an empty optional removes
// the line styles; leaving `lineStyles` unset keeps them.
struct LabelStyleChanges {
  std::optional<std::optional<QList<LabelLineStyle>>> lineStyles = std::nullopt;
  std::optional<double> minFeatPx = std::nullopt;
};

struct LabelPadding {
  double left = 4;
  double top = 2;
  double right = 4;
  double bottom = 2;
  bool operator==(const LabelPadding&) const = default;
};

inline constexpr int kLabelDefaultWeight = 600;
inline constexpr int kLabelMaxLines = 8;
inline constexpr int kLabelMaxPerLayer = 400;

struct LabelStyle {
  QString id;  // a preset id, or "custom" for the dialog's own style
  QString name;
  double fontSize = 12;
  LabelColor color = 0xFF212121;
  int weight = kLabelDefaultWeight;
  std::optional<LabelColor> haloColor;
  double haloWidth = 0;  // half-width of the halo stroke; 0 = no halo
  std::optional<LabelColor> bgColor;
  double bgRadius = 4;
  LabelPadding bgPad;
  double minFeatPx = 40;
  int maxLabels = kLabelMaxPerLayer;
  std::optional<QList<LabelLineStyle>> lineStyles;

  LabelStyle copyWith(const LabelStyleChanges& changes) const;
  // The line style of line `i`: none without line styles, else entry i, else the last entry.
  std::optional<LabelLineStyle> _lineAt(int i) const;
  // Identifies the style's look: equal for styles that draw alike, different otherwise.
  QString visualHash() const;
  Json toJson() const;
  bool operator==(const LabelStyle&) const = default;
};

// The label settings of one vector layer.
struct LabelConfig {
  bool enabled = true;
  QString template_;  // "template" is a keyword
  LabelStyle style;

  // The template's placeholder names, each once, in order of first appearance.
  QStringList templateFields() const;
  Json toJson() const;
  bool operator==(const LabelConfig&) const = default;
};

// The five presets in the order the dialog shows them: standard, imagery, plate, accent, title.
const QList<LabelStyle>& labelStylePresets();
// The preset with exactly this id; "standard" for any other id, "custom" included.
LabelStyle labelStyleById(const QString& id);

// The placeholder pattern {name}: a brace, one or more characters that are not braces, a brace.
const QRegularExpression& labelPlaceholderPattern();
// The placeholder names of a template, each once, in order of first appearance.
QStringList labelTemplateFields(const QString& tmpl);
// Resolves the typed escapes: backslash-r-backslash-n and backslash-n become line breaks,
// backslash-t a tab.
QString unescapeTemplate(const QString& tmpl);
// The label of one feature, or none: see the template rules in the .cpp.
std::optional<QString> renderLabelText(const QString& tmpl, const AttrMap* attrs);

// The nine standard font weights: 100 → 0, …, 900 → 8 (unknown weights round to the nearest).
int labelWeightIndex(int weight);

}  // namespace terrakit
