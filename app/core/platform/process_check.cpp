/*
 * Checks a process id by range, then by signal 0, then by comparing both /proc exe link targets.
 */
#include "core/platform/process_check.h"

#include <QFileInfo>
#include <QString>

#include <signal.h>
#include <cerrno>
#include <limits>

namespace terrakit {

bool isLiveProcessOfThisProgram(qint64 pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 delivers nothing; EPERM still proves that the process exists.
  if (::kill(pid_t(pid), 0) != 0 && errno != EPERM) return false;
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  const QString other = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
  return !self.isEmpty() && self == other;
}

}  // namespace terrakit
