#pragma once
// The rename dialogs of layer-list entries: one entry, or the selected entries in a batch.
#include "features/map/layer_ref.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace terrakit {

class MapViewState;

struct BatchRenameChoice {
  QString prefix;  // trimmed
  bool numbered = true;
};

// The new names of `count` entries: prefix + 1, prefix + 2, … when numbered, else the prefix
// alone for every entry.
QStringList batchRenameNames(const QString& prefix, bool numbered, int count);

// "批量重命名": the prefix field (prefilled "图层") and the numbering tick box; the choice on
// "确定", nothing otherwise.
QFuture<std::optional<BatchRenameChoice>> showBatchRenameDialog(QWidget* context);

// The rename dialog over `context`'s window: the trimmed text on "确定" or Enter, none on
// "取消" or when dismissed.
QFuture<std::optional<QString>> showRenameLayerDialog(QWidget* context, const QString& name);

// Renames the entries (layer-list order, topmost first) through the dialog, in one state
// change; "已重命名 n 个图层" follows and the recent-layers list is saved again. An empty prefix
// or a dismissed dialog changes nothing.
QFuture<void> _batchRenameSelection(MapViewState& map, const QList<LRefPtr>& entries);

// The rename dialog of one entry; a new, different name is given to it.
QFuture<void> renameLayerEntry(MapViewState& map, const LRefPtr& entry);

}  // namespace terrakit
