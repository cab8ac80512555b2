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

AgentFailureCaptureStore::~AgentFailureCaptureStore() { _pool.waitForDone(); }

QString AgentFailureCaptureStore::ensureDir() {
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

QFuture<void> AgentFailureCaptureStore::append(const AgentFailureCaptureRecord& record) {
  QByteArray line = QByteArray::fromStdString(record.toJson().dump());
  line.append('\n');
  return QtConcurrent::run(&_pool, [this, line] {
    QFile file(QDir(ensureDir()).filePath(kFileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size() ||
        !file.flush())
      throw Error(QStringLiteral("无法写入失败记录：%1").arg(file.errorString()), ErrorKind::io);
  });
}

QFuture<std::optional<AgentFailureCaptureRecord>> AgentFailureCaptureStore::appendLatestIfAny(
    const QList<ChatMessage>& messages, const QString& conversationId, const QString& modelId) {
  using Result = std::optional<AgentFailureCaptureRecord>;
  std::optional<AgentFailureScenario> scenario;
  try {
    scenario = captureLatestAgentFailureScenario(messages);
  } catch (...) {
  }
  if (!scenario) return QtFuture::makeReadyFuture(Result());
  AgentFailureCaptureRecord record{LocalTimestamp::now(_clock), std::move(*scenario),
                                   conversationId, modelId};
  QFuture<void> written;
  try {
    written = append(record);
  } catch (...) {
    return QtFuture::makeReadyFuture(Result());
  }
  return written.then([record] { return Result(record); }).onFailed([] { return Result(); });
}

}  // namespace terrakit
