#pragma once
// The field calculator's logic: which features a calculation covers, the preview of its first
// results, the expression history, and the texts the dialog offers (fields, functions, common
// calculations). Pure functions of their arguments.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/typed_arrays.h"
#include "features/attributes/field_expression.h"

namespace terrakit {

enum class FieldCalculationScope { all, filtered, selected };

// "all", "filtered", "selected": how the calculation names its scope.
QString fieldCalculationScopeName(FieldCalculationScope scope);
// "FieldCalculationScope.all", ...
QString toString(FieldCalculationScope scope);
// "全部要素", "当前筛选", "已选要素".
QString fieldCalculationScopeLabel(FieldCalculationScope scope);

// The scope the dialog opens with: `selected` without a selection falls back to `filtered`
// when there is a filter, else `all`; `filtered` without a filter to `all`.
FieldCalculationScope normalizeFieldCalculationScope(FieldCalculationScope scope, bool hasFilter,
                                                     bool hasSelection);

struct FieldCalculationPreviewRow {
  int index = 0;     // 0-based position in the layer
  QString oldValue;  // the feature's current text in the target field; "" when absent
  QString newValue;  // the text form of the result; "" when evaluation failed
  std::optional<QString> error;

  bool operator==(const FieldCalculationPreviewRow&) const = default;
};

struct FieldCalculationPreview {
  int matchedCount = 0;                    // every feature of the scope, not only the samples
  QList<FieldCalculationPreviewRow> rows;  // at most 5
  std::optional<QString> error;            // the expression does not parse; rows are empty then

  int sampleErrors() const;
};

struct FieldFunctionHint {
  QString name;
  QString snippet;
  QString description;
};

struct FieldExpressionTemplate {
  QString id;
  QString label;
  QString expression;
  QString description;
  std::optional<QString> suggestedField;
};

// The eight function hints and the five common calculations, in the order offered.
const QList<FieldFunctionHint>& fieldFunctionHints();
const QList<FieldExpressionTemplate>& fieldExpressionTemplates();

// At most this many sample rows per preview.
inline constexpr int kFieldCalculationSampleLimit = 5;

// The feature indices the scope covers, ascending. `filterMask` is the layer's filter (true =
// passes), none when unfiltered; indices beyond it are left out. Selected indices outside
// [0, featureCount) are dropped, duplicates once.
QList<int> selectFieldCalculationIndices(int featureCount,
                                         const std::optional<QList<bool>>& filterMask,
                                         FieldCalculationScope scope,
                                         const QList<int>& selectedIndices);

// Evaluates the expression on the first five of `indices`: each index's attribute row (empty
// when missing) with its extra values ("area", "length") laid over it. A failing row keeps its
// error text and the rest go on. The matched count is the number of all indices.
FieldCalculationPreview previewParsedFieldCalculation(const QHash<int, AttrMap>& attributeRows,
                                                      const FieldExpression& expression,
                                                      const QHash<int, ExpressionRow>& extraValues,
                                                      const QString& targetField,
                                                      const QList<int>& indices);

// The new expression (trimmed, when not blank) in front of the trimmed, non-blank old entries,
// each distinct text once, at most `limit` of them.
QStringList normalizeExpressionHistory(const QStringList& history, const QString& newExpression,
                                       int limit = 8);

// At most the first 18 field names whose lower-cased form contains the trimmed, lower-cased
// search text (all of them for a blank search), in field order.
QStringList visibleFieldCalculatorFields(const QStringList& fieldNames, const QString& search);

// `text` with the range between the two selection ends (clamped into the text, either order)
// replaced by `snippet`.
QString insertExpressionSnippet(const QString& text, const QString& snippet, int selectionStart,
                                int selectionEnd);

// A history chip's label: the trimmed entry, cut to 17 characters and "..." when it is longer
// than 18.
QString fieldCalculatorHistoryLabel(const QString& entry);

// The first unused name among `suggested`, `suggested_1` … `suggested_99`; `suggested` itself
// when all of them are taken.
QString firstFreeFieldName(const QString& suggested, const QStringList& existing);

}  // namespace terrakit
