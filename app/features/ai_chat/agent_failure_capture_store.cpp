/*
 * Appends failure records as JSON lines to a file in a directory that a provider function names.
 * Both append calls queue their work on a one-thread pool, and there writeLine() resolves the
 * directory through ensureDir() before it opens the file. append() lets errors reach its future,
 * while appendLatestIfAny() turns them into an empty result.
 */
#include "features/ai_chat/agent_failure_capture_store.h"

#include "core/error.h"
#include "core/platform/platform_services.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrent>

namespace terrakit {

AgentFailureCaptureStore& AgentFailureCaptureStore::instance() {
  static AgentFailureCaptureStore store;
  return store;
}

AgentFailureCaptureStore::DirectoryProvider AgentFailureCaptureStore::defaultDirectoryProvider() {
  return [] {
    auto* paths = PlatformServices::instance().pathProvider();
    const QString support = paths ? paths->applicationSupportDirectory() : QString();
    if (support.isEmpty()) return QString();
    return QDir(support).filePath(QStringLiteral("agent-failures"));
  };
}

AgentFailureCaptureStore::AgentFailureCaptureStore(DirectoryProvider directory, AppClock* clock)
    : _directory(std::move(directory)), _clock(clock) {
  // One writer: each line lands whole, in the order the captures asked.
  _pool.setMaxThreadCount(1);
}

// Queued jobs hold a raw `this` and still use the path and the mutex, so destruction blocks until
// they have run.
AgentFailureCaptureStore::~AgentFailureCaptureStore() { _pool.waitForDone(); }

QString AgentFailureCaptureStore::ensureDir() {
  // Callers on other threads may arrive while the writer is here, so the cached path is guarded.
  // An empty answer from the provider is not kept, so the next call asks again.
  std::lock_guard lock(_mutex);
  if (_dir.isEmpty()) {
    const QString dir = _directory ? _directory() : QString();
    if (dir.isEmpty()) throw Error(QStringLiteral("找不到应用数据目录。"), ErrorKind::io);
    _dir = dir;
  }
  if (!QDir().mkpath(_dir))
    throw Error(QStringLiteral("无法创建目录：%1").arg(QDir::toNativeSeparators(_dir)),
                ErrorKind::io);
  return _dir;
}

void AgentFailureCaptureStore::writeLine(const AgentFailureCaptureRecord& record) {
  QByteArray line = QByteArray::fromStdString(record.toJson().dump());
  line.append('\n');
  QFile file(QDir(ensureDir()).filePath(kFileName));
  // The order counts: write() runs only after a successful open, and a short count or -1 is
  // treated as a failure, like a failed flush.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size() ||
      !file.flush())
    throw Error(QStringLiteral("无法写入失败记录：%1").arg(file.errorString()), ErrorKind::io);
}

QFuture<void> AgentFailureCaptureStore::append(const AgentFailureCaptureRecord& record) {
  return QtConcurrent::run(&_pool, [this, record] { writeLine(record); });
}

QFuture<std::optional<AgentFailureCaptureRecord>> AgentFailureCaptureStore::appendLatestIfAny(
    const QList<ChatMessage>& messages, const QString& conversationId, const QString& modelId) {
  using Result = std::optional<AgentFailureCaptureRecord>;
  // Taken before queuing, so the record bears the time of the request even when earlier jobs delay
  // the write.
  const LocalTimestamp at = LocalTimestamp::now(_clock);
  // The reply judged may be tens of MB: it is searched and encoded on the writer's thread.
  return QtConcurrent::run(&_pool, [this, messages, conversationId, modelId, at]() -> Result {
    std::optional<AgentFailureScenario> scenario;
    try {
      scenario = captureLatestAgentFailureScenario(messages);
    } catch (...) {
    }
    if (!scenario) return Result();
    AgentFailureCaptureRecord record{at, std::move(*scenario), conversationId, modelId};
    try {
      writeLine(record);
    } catch (...) {
      return Result();
    }
    return record;
  });
}

}  // namespace terrakit
