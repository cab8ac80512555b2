#pragma once
// The map side of the field calculator: what the calculator dialog is given, its live preview,
// the confirmation before existing values are overwritten, the write through the layer operations,
// and the display state that is reset when values of a field change. The layer toolbar and
// the attribute table call these with the layer they act on.
#include <QFuture>
#include <QString>

#include <memory>

#include "features/attributes/field_calculator.h"
#include "features/attributes/field_dependency.h"

namespace terrakit {

class MapViewState;
class MapLayer;

// The calculator's remembered expressions: newest first, each once, at most this many.
inline constexpr int kFieldCalcHistoryLimit = 8;

// Which of the layer's labels, classification and filter use the field.
FieldDependencyInfo _fieldDependencies(const MapLayer& layer, const QString& field);

// The features of the layer the map's feature selection holds, in range, in selection order.
QList<int> _validSelectionOf(const MapViewState& map, const MapLayer& layer);

// What the confirmation before overwriting the existing `field` says it does.
QString _fieldOverwriteImpact(const QString& field, const FieldDependencyInfo& info);

// The whole flow: dialog, confirmation for an existing field, calculation, toast. Completes
// when the flow ends, however it ends.
QFuture<void> _runFieldCalculator(MapViewState& map, const std::shared_ptr<MapLayer>& layer);

// The dialog's preview: the first five targets of the scope evaluated on their records (read
// first where missing), measured when the expression uses area or length. Never fails.
QFuture<FieldCalculationPreview> _buildFieldCalculationPreview(
    MapViewState& map, const std::shared_ptr<MapLayer>& layer, const QString& field,
    const QString& expression, FieldCalculationScope scope);

// After values of a field changed: cached label texts go when labels use it, the classes when
// the classification does, the filter when the filter does; then labels are selected again.
void _clearFieldDerivedStateAfterValueChange(MapViewState& map,
                                             const std::shared_ptr<MapLayer>& layer,
                                             const FieldDependencyInfo& info);

}  // namespace terrakit
