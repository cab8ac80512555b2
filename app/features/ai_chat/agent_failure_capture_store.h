#pragma once
// The local log of failure candidates: "failure-candidates.jsonl" in "agent-failures" of the
// application-support directory, one compact JSON record per line. Only appended, never read or
// sent; its own failures are swallowed so that the conversation never notices the capture.
#include "features/ai_chat/agent_failure_capture.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <mutex>
#include <optional>

namespace terrakit {

class AppClock;

class AgentFailureCaptureStore {
public:
  using DirectoryProvider = std::function<QString()>;
  static inline const QString kFileName = QStringLiteral("failure-candidates.jsonl");

  static AgentFailureCaptureStore& instance();
  // "agent-failures" in the platform's application-support directory.
  static DirectoryProvider defaultDirectoryProvider();

  explicit AgentFailureCaptureStore(DirectoryProvider directory = defaultDirectoryProvider(),
                                    AppClock* clock = nullptr);
  ~AgentFailureCaptureStore();
  AgentFailureCaptureStore(const AgentFailureCaptureStore&) = delete;
  AgentFailureCaptureStore& operator=(const AgentFailureCaptureStore&) = delete;

  // Judges the messages (as they are now) and appends the record of their scenario; the record when
  // it was written, nothing when there was none or the write failed. Never fails.
  QFuture<std::optional<AgentFailureCaptureRecord>> appendLatestIfAny(
      const QList<ChatMessage>& messages, const QString& conversationId, const QString& modelId);
  // Appends the record's line with one write and flushes it. Fails with terrakit::Error.
  QFuture<void> append(const AgentFailureCaptureRecord& record);
  // The log folder, created again when it disappeared. Throws terrakit::Error.
  QString ensureDir();

  void waitForIdle() { _pool.waitForDone(); }

private:
  // Appends the record's line with one write and flushes it; on the writer's thread.
  void writeLine(const AgentFailureCaptureRecord& record);

  DirectoryProvider _directory;
  AppClock* _clock;
  std::mutex _mutex;
  QString _dir;
  QThreadPool _pool;
};

}  // namespace terrakit
