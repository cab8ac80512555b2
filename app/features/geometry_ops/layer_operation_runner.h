#pragma once
// The shared pieces of the layer operations that the toolbars start: the danger-toned write
// confirmation (and, with the geometry operations, the progress runner and the one-field
// prompts).
#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

namespace terrakit {

class MapViewState;

// Asks before layer data or files are overwritten or deleted: the title, "请确认是否继续。",
// the impact in the "影响范围" banner, "取消" and a red button labelled `action`. True only when
// that button was pressed; false at once when the map is off screen.
QFuture<bool> _confirmToolbarWrite(MapViewState& map, const QString& action, const QString& impact,
                                   const QString& title);

// The simplify tolerance's default 0.05 as the prompt shows it: whole numbers without
// decimals, else the shortest decimal text.
QString _trimNum(double value = 0.05);

// "优化顶点": one field with the unit "米(清理容差)", prefilled with _trimNum. The number typed
// (trimmed); none when cancelled or when the text is not a number.
QFuture<std::optional<double>> _promptNumber(MapViewState& map);

// One text field labelled `label` under `title`, prefilled with `initial`. The trimmed text
// (possibly empty) on "确定" or Enter; none when cancelled.
QFuture<std::optional<QString>> _promptText(MapViewState& map, const QString& title,
                                            const QString& label, const QString& initial = {});

struct LayerOpChoice {
  QString label;
  QString key;
};

// A simple list dialog: the title over one button per choice; a choice closes it with its
// key, anything else with none.
QFuture<std::optional<QString>> _promptChoice(MapViewState& map, const QString& title,
                                              const QList<LayerOpChoice>& choices);

}  // namespace terrakit
