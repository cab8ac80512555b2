#pragma once
// The attribute filter of a vector layer: operators and field kinds, the test of one condition
// against one feature, groups of conditions, the combination with the layer's current filter,
// the common values offered for a field, and the filter description (the JSON stored beside
// a layer's filter mask). Pure functions of their arguments; nothing here fails.
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "core/json.h"
#include "core/typed_arrays.h"

namespace terrakit {

enum class LayerFilterOp {
  equals,
  notEquals,
  greaterThan,
  greaterOrEqual,
  lessThan,
  lessOrEqual,
  contains,
  startsWith,
  endsWith,
  between,
  isEmpty,
  isNotEmpty,
};

// Governs what the filter dialog offers for a field, not how a condition is tested.
enum class LayerFilterFieldKind { category, number, text };

// `and_`/`or_`: `and` and `or` are C++ operator keywords. They print as "and" and "or".
enum class LayerFilterLogic { and_, or_ };

enum class LayerFilterMode { replace, within, add, exclude };

// The label shown for each value ("等于", "类别字段", "全部满足", "替换当前筛选", …).
QString layerFilterOpLabel(LayerFilterOp op);
QString layerFilterFieldKindLabel(LayerFilterFieldKind kind);
QString layerFilterLogicLabel(LayerFilterLogic logic);
QString layerFilterModeLabel(LayerFilterMode mode);

// The type name, a point and the value: "LayerFilterMode.within".
QString toString(LayerFilterOp op);
QString toString(LayerFilterFieldKind kind);
QString toString(LayerFilterLogic logic);
QString toString(LayerFilterMode mode);

// The operators offered for a field of this kind, the default first.
QList<LayerFilterOp> layerFilterOpsForKind(LayerFilterFieldKind kind);

struct LayerFilterCondition {
  QString field;
  LayerFilterOp op = LayerFilterOp::equals;
  QString value;   // as entered
  QString value2;  // as entered; the upper bound of `between`, ignored otherwise
};

struct LayerFilterPreview {
  QList<bool> mask;  // one entry per attribute row
  int matched() const;
};

struct LayerFilterValueOption {
  QString value;  // the text exactly as stored; empty stands for empty and missing values
  QString label;
  int count = 0;
};

// The attributes of all features of a layer, in feature order. A missing field is "".
using LayerFilterRows = QList<AttrMap>;
// A layer's current filter: none (every feature visible) or one flag per feature; a feature at
// or beyond the end counts as hidden.
using LayerFilterMask = std::optional<QList<bool>>;

LayerFilterFieldKind inferLayerFilterFieldKind(const LayerFilterRows& rows, const QString& field);

bool _matchesLayerFilterCondition(const AttrMap& attrs, const LayerFilterCondition& condition);
// Operators `equals` to `lessOrEqual` only: numeric when both trimmed texts are numbers,
// otherwise on the untrimmed texts by UTF-16 code units. Other operators give false.
bool _compareValue(const QString& text, LayerFilterOp op, const QString& value);

LayerFilterPreview previewLayerFilterGroup(const LayerFilterRows& rows,
                                           const QList<LayerFilterCondition>& conditions,
                                           const LayerFilterMask& current, LayerFilterLogic logic,
                                           LayerFilterMode mode);

// As long as `next`.
QList<bool> combineLayerFilterMasks(const QList<bool>& next, const LayerFilterMask& current,
                                    LayerFilterMode mode);

// At most the 100 most frequent values; equal counts in ascending code-unit order. The empty
// value is labelled "(空)"; others by `labelForValue` when it gives a label, else the value.
std::vector<LayerFilterValueOption> collectLayerFilterValueOptions(
    const LayerFilterRows& rows, const QString& field,
    const std::function<std::optional<QString>(const QString&)>& labelForValue = {});

// The condition items ({"field", "op", "value"}) of one condition as a JSON array, or null when
// its operator cannot be written.
Json compatibleLayerFilterSpec(const LayerFilterCondition& condition);
// A filter description (a JSON array of items, all of which must hold), or null when there are
// no conditions or one of them cannot be written.
Json compatibleLayerFilterGroupSpec(const QList<LayerFilterCondition>& conditions,
                                    LayerFilterLogic logic);

}  // namespace terrakit
