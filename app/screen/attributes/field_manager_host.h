#pragma once
// The map side of the field manager: the dialog that lists, searches, reorders, adds, renames
// and deletes the fields of one vector layer, and the changes themselves. Each change acts on
// the layer's data in memory in one rebuild of the map view; the labels, classification and
// filter that use a renamed field follow it, those of a deleted field are switched off.
#include <QFuture>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "features/attributes/field_dependency.h"
#include "screen/attributes/field_calculator_host.h"

namespace terrakit {

class MapViewState;
class MapLayer;

// Opens the manager once every record of the layer is at hand. Refused with a toast while the
// layer is open in an edit session (the session's field list would bring deleted fields back
// when it is applied) and when records could not be read. Completes when the dialog closes.
QFuture<void> _runFieldManager(MapViewState& map, const std::shared_ptr<MapLayer>& layer);

// The data changes. Each answers whether the layer changed; a duplicate name gives the toast
// "字段「name」已存在", a layer open in an edit session the refusal toast.
bool _fieldAdd(MapViewState& map, const std::shared_ptr<MapLayer>& layer, const QString& name);
bool _fieldRename(MapViewState& map, const std::shared_ptr<MapLayer>& layer, const QString& oldName,
                  const QString& newName, const FieldDependencyInfo& info);
bool _fieldDelete(MapViewState& map, const std::shared_ptr<MapLayer>& layer, const QString& name,
                  std::optional<FieldDependencyInfo> info = std::nullopt);
// Moves the field at `from` to `to` (see reorderFieldNames); no rebuild when nothing moves.
bool _fieldReorder(MapViewState& map, const std::shared_ptr<MapLayer>& layer, int from, int to);

bool _sameStringList(const QStringList& a, const QStringList& b);

// The names of a batch delete: "「a」、「b」…", the first six, then "等 N 个字段" when there are
// more.
QString _fieldNamesText(const QStringList& names);

// True (after a refusal toast) when the layer is open in the map's edit session.
bool _refuseWhileEditing(MapViewState& map, const std::shared_ptr<MapLayer>& layer);

// How many features of a layer read lazily from its source still lack their record.
int _missingRecordCount(const MapLayer& layer);

}  // namespace terrakit
