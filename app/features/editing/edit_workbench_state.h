#pragma once
// What the edit status card and the attribute table show of the open edit session: the layer,
// the unsaved steps, the selection, snapping and the current tool.
#include <QString>

#include "features/editing/edit_session.h"

namespace terrakit {

struct EditWorkbenchSummary {
  QString layerName;
  int unsavedCount = 0;  // commands on the undo list
  int selectedCount = 0;
  bool snapEnabled = true;
  double snapTolerancePx = 12;
  EditMode mode = EditMode::none;

  // "正在编辑：<layer>".
  QString title() const;
  // "无未保存" or "未保存 <n>".
  QString dirtyLabel() const;
  // "未选择" or "已选 <n>".
  QString selectionLabel() const;
  // "捕捉 开 · <px>px" or "捕捉 关".
  QString snapLabel() const;

  bool operator==(const EditWorkbenchSummary&) const = default;
};

}  // namespace terrakit
