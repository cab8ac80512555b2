#pragma once
// The conversations on disk: one "<id>.json" per conversation in the "conversations" folder of
// the application-support directory. Writes go to a temporary file beside the target that is
// then renamed over it, so a failed write leaves the earlier content in place. The file work of
// one conversation runs in turn and consecutive saves waiting behind a running one collapse into
// the newest, so an older snapshot never lands after a newer one.
#include "features/ai_chat/models/conversation.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace terrakit {

class AppClock;

class ConversationStore {
public:
  // Gives the folder that holds the conversation files; empty when there is none.
  using DirectoryProvider = std::function<QString()>;
  // Moves the written temporary file over the target; throws on failure. Runs on a worker.
  using RenameStep = std::function<void(const QString& temporary, const QString& target)>;

  static ConversationStore& instance();
  // "conversations" in the platform's application-support directory.
  static DirectoryProvider defaultDirectoryProvider();

  explicit ConversationStore(DirectoryProvider directory = defaultDirectoryProvider(),
                             AppClock* clock = nullptr);
  ~ConversationStore();
  ConversationStore(const ConversationStore&) = delete;
  ConversationStore& operator=(const ConversationStore&) = delete;

  // Tests slow or fail the rename; set before the first write.
  RenameStep renameStep = &ConversationStore::renameOverTarget;
  // Tests hold a conversation's reading (load) here; it runs on the reading thread first.
  std::function<void()> readStep;
  // Tests hold the reading of a summary for the list here; it runs on the reading thread first.
  std::function<void()> summaryStep;

  // Stamps `updatedAt` now and writes the file; completes when the file (or a newer snapshot
  // that took this one's place in the queue) is in place, fails with the write's error.
  QFuture<void> save(Conversation conversation);
  // Every readable conversation, newest `updatedAt` first; files are decoded on the pool and
  // unreadable ones skipped without being touched.
  QFuture<QList<Conversation>> loadAll();
  // What the history lists of every conversation: its id, title and times, without messages,
  // newest `updatedAt` first. Only the start of each file is read (its messages follow these
  // fields), on the pool; files whose start cannot be read are skipped.
  QFuture<QList<Conversation>> loadSummaries();
  // One conversation whole, read on the pool; fails when its file is missing or unreadable,
  // and gives up (failing) once `cancelled` is set.
  QFuture<Conversation> load(const QString& id,
                             std::shared_ptr<const std::atomic<bool>> cancelled = nullptr);
  // Rewrites the stored conversation with a new title, keeping `updatedAt`; nothing when the file
  // is missing or unreadable.
  QFuture<void> rename(const QString& id, const QString& title);
  // Removes the conversation's file when there is one.
  QFuture<void> remove(const QString& id);

  // Blocks until every queued write has run (shutdown, tests).
  void waitForIdle();

  // The folder, created with its parents when missing. Throws terrakit::Error.
  QString ensureDir();
  // The file of `id` directly inside `dir`; throws for an id that is not a valid conversation id.
  static QString fileFor(const QString& dir, const QString& id);
  // Writes `bytes` to a temporary file beside `target` and renames it over the target; on any
  // failure the temporary file is removed and the target left as it was. Throws terrakit::Error.
  void atomicWrite(const QString& target, const QByteArray& bytes) const;
  // The same with the file's bytes given in pieces, written one after the other.
  void atomicWrite(const QString& target, const QList<QByteArray>& parts) const;
  static void renameOverTarget(const QString& temporary, const QString& target);
  // Removes the temporary files that saves of earlier runs left in `dir` when they were killed
  // mid-write: those whose writer (the process number in the name) is no longer a running
  // process of this program. Conversation files and anything else are never touched.
  static void sweepLeftoverTemporaries(const QString& dir);
  // Reads one file into a conversation; throws for anything unreadable, and Cancelled once
  // `cancelled` is set.
  static Conversation readFile(const QString& path, AppClock* clock = nullptr,
                               const std::atomic<bool>* cancelled = nullptr);
  // The id, title and times of the conversation in `path`, reading no further than they stand;
  // throws for a file whose start is unreadable.
  static Conversation readSummary(const QString& path, AppClock* clock = nullptr);

private:
  // The conversation files of the folder.
  QStringList conversationFiles();
  struct Task;
  struct Lane;
  QFuture<void> enqueue(const QString& id, std::unique_ptr<Task> task);
  void runLane(const QString& id);
  void execute(const QString& id, Task& task);

  DirectoryProvider _directory;
  AppClock* _clock;
  std::mutex _mutex;
  QString _dir;  // resolved once
  bool _swept = false;
  std::map<QString, std::unique_ptr<Lane>> _lanes;
  QThreadPool _pool;
};

}  // namespace terrakit
