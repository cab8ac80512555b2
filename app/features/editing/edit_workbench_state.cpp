#include "features/editing/edit_workbench_state.h"

#include <cmath>

namespace terrakit {

QString EditWorkbenchSummary::title() const { return QStringLiteral("正在编辑：") + layerName; }

QString EditWorkbenchSummary::dirtyLabel() const {
  return unsavedCount < 1 ? QStringLiteral("无未保存")
                          : QStringLiteral("未保存 ") + QString::number(unsavedCount);
}

QString EditWorkbenchSummary::selectionLabel() const {
  return selectedCount < 1 ? QStringLiteral("未选择")
                           : QStringLiteral("已选 ") + QString::number(selectedCount);
}

QString EditWorkbenchSummary::snapLabel() const {
  if (!snapEnabled) return QStringLiteral("捕捉 关");
  return QStringLiteral("捕捉 开 · ") + QString::number(std::llround(snapTolerancePx)) +
         QStringLiteral("px");
}

}  // namespace terrakit
