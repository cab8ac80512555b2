#include "features/map/unsaved_work.h"

#include <QStringList>

namespace terrakit {

namespace {

// "（甲、乙、丙）", at most three names and then "等"; empty without names.
QString namedList(const QStringList& names) {
  if (names.isEmpty()) return QString();
  QString list = names.mid(0, 3).join(QStringLiteral("、"));
  if (names.size() > 3) list += QStringLiteral("等");
  return QStringLiteral("（") + list + QStringLiteral("）");
}

}  // namespace

QString UnsavedWorkState::message() const {
  QStringList parts;
  if (newLayerCount > 0)
    parts << QString::number(newLayerCount) + QStringLiteral(" 个新建图层尚未导出") +
                 namedList(newLayerNames);
  if (editedLayerCount > 0)
    parts << QString::number(editedLayerCount) + QStringLiteral(" 个图层有编辑内容尚未导出") +
                 namedList(editedLayerNames);
  if (editSessionOpen) parts << QStringLiteral("当前编辑会话尚未应用或放弃");
  return parts.join(QStringLiteral("；"));
}

P2UnsavedExitPresentation P2UnsavedExitPresentation::fromState(const UnsavedWorkState& state) {
  const QString m = state.message();
  return P2UnsavedExitPresentation{
      QStringLiteral("有未保存的工作"),
      m.isEmpty() ? QStringLiteral("当前工作尚未保存。") : m + QStringLiteral("。"),
      QStringLiteral("保存"), QStringLiteral("放弃"), QStringLiteral("取消")};
}

}  // namespace terrakit
