#pragma once
// Recognises, in a failure text, the native files the workbench cannot run without, so the
// map's error banner can say what is missing in its own words.
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

struct NativeDependencyIssue {
  // The missing files in the order found, once each, by their names on this system.
  QStringList missing;

  // Looks, case-blind, for the shared objects the system loader says it cannot open (ours or
  // one that ours needs, e.g. "libgdal.so.32: cannot open shared object file"), then for the
  // render engine ("libmivo_render…", also its Windows names "mivo_map.dll", "libmivo_map…"),
  // the geometry engine ("libmivo…", "mivo.dll") and the projection database ("proj.db");
  // none when the text names none of them.
  static std::optional<NativeDependencyIssue> fromMessage(const QString& errorText);
  // Keeps the first occurrence of each name, in order.
  static NativeDependencyIssue fromMissing(const QStringList& names);

  // "缺少 a、b。请确认安装包完整，或重新安装后再打开数据。"
  QString message() const;
};

}  // namespace terrakit
