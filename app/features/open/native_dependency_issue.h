#pragma once
// Recognises, in a failure text, the native files the workbench cannot run without, so the
// map's error banner can say what is missing in its own words.
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

struct P2NativeDependencyIssue {
  // The missing files in the order found, once each.
  QStringList missing;

  // Lower-cases the text and looks for the geometry engine ("mivo.dll", any "libmivo…"), the
  // render engine ("mivo_map.dll", "libmivo_map…") and the projection database ("proj.db");
  // none when the text names none of them.
  static std::optional<P2NativeDependencyIssue> fromMessage(const QString& errorText);
  // Keeps the first occurrence of each name, in order.
  static P2NativeDependencyIssue fromMissing(const QStringList& names);

  // "缺少 a、b。请确认安装包完整，或重新安装后再打开数据。"
  QString message() const;
};

}  // namespace terrakit
