/*
 * Stores conversations as JSON files and does the file work on worker threads, reporting results
 * and errors through futures. `save`, `rename` and `remove` become tasks in a lane per
 * conversation id, which `runLane` works off in order on the store's own pool. The loading calls
 * bypass the lanes and read on the shared work pool, so a load started right after a save may
 * still see the earlier content. `_mutex` guards the lanes and the resolved folder and is released
 * before a task is executed.
 */
#include "features/ai_chat/conversation_store.h"

#include "core/async/parallel.h"
#include "core/platform/platform_services.h"
#include "core/platform/process_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrent>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>

namespace terrakit {

namespace {

qint64 microsNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Error writeError(const QString& detail) {
  return Error(QStringLiteral("无法保存对话：%1").arg(detail), ErrorKind::io);
}

}  // namespace

void ConversationStore::sweepLeftoverTemporaries(const QString& dir) {
  // ".<id>.json.<microseconds>.<pid>.tmp", as atomicWrite names them.
  static const QRegularExpression temporaryName(
      QStringLiteral("^\\..+\\.json\\.\\d+\\.(\\d{1,10})\\.tmp$"));
  const QDir folder(dir);
  // `Hidden` is needed because the temporary names begin with a dot.
  for (const QFileInfo& info : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (info.isSymLink() || !info.isFile()) continue;
    // For ".abc.json.1700000000000000.4321.tmp" the captured group is "4321", the process number
    // of the writer.
    const QRegularExpressionMatch match = temporaryName.match(info.fileName());
    if (!match.hasMatch()) continue;
    // A writer that is still running may be in the middle of its save, so its file has to stay.
    if (isLiveProcessOfThisProgram(match.captured(1).toLongLong())) continue;
    // The result is not checked: a file that cannot be removed does not stop the sweep.
    QFile::remove(info.absoluteFilePath());
  }
}

// One queued piece of work. `conversation` is set only for a save and `title` only for a rename.
struct ConversationStore::Task {
  enum class Kind { save, rename, remove };
  Kind kind;
  std::optional<Conversation> conversation;
  QString title;
  // One promise per waiting caller; there is more than one when saves were merged in `enqueue`.
  QList<std::shared_ptr<QPromise<void>>> promises;
};

// The waiting tasks of one conversation. `running` is set when a worker is requested, and the lane
// is erased once its queue is empty, so an id has at most one worker at a time.
struct ConversationStore::Lane {
  bool running = false;
  std::deque<std::unique_ptr<Task>> queue;
};

ConversationStore& ConversationStore::instance() {
  static ConversationStore store;
  return store;
}

ConversationStore::DirectoryProvider ConversationStore::defaultDirectoryProvider() {
  return [] {
    auto* paths = PlatformServices::instance().pathProvider();
    const QString support = paths ? paths->applicationSupportDirectory() : QString();
    // The empty result is turned into an error by `ensureDir`.
    if (support.isEmpty()) return QString();
    return QDir(support).filePath(QStringLiteral("conversations"));
  };
}

ConversationStore::ConversationStore(DirectoryProvider directory, AppClock* clock)
    : _directory(std::move(directory)), _clock(clock) {
  // Work for two conversations can run side by side; a lane holds its thread until its queue is
  // empty.
  _pool.setMaxThreadCount(2);
}

// The workers use this object's members, so they have to finish before those are destroyed.
ConversationStore::~ConversationStore() { waitForIdle(); }

void ConversationStore::waitForIdle() { _pool.waitForDone(); }

QString ConversationStore::ensureDir() {
  // The mutex is not recursive: a caller must not hold it, and the directory provider, called
  // below with it held, must not call back into the store.
  std::lock_guard lock(_mutex);
  if (_dir.isEmpty()) {
    const QString dir = _directory ? _directory() : QString();
    if (dir.isEmpty()) throw Error(QStringLiteral("找不到保存对话的应用数据目录。"), ErrorKind::io);
    // Made absolute so that a later change of the working directory does not move the store. When
    // the provider gives nothing, `_dir` stays empty and the next call asks again.
    _dir = QDir(dir).absolutePath();
    _swept = false;
  }
  // Done on every call, so a folder deleted in the meantime is created again; an existing one
  // counts as success.
  if (!QDir().mkpath(_dir))
    throw Error(QStringLiteral("无法创建对话目录：%1").arg(QDir::toNativeSeparators(_dir)),
                ErrorKind::io);
  // Saves killed mid-write leave their temporary files; the first opening clears them.
  if (!_swept) {
    _swept = true;
    sweepLeftoverTemporaries(_dir);
  }
  return _dir;
}

QString ConversationStore::fileFor(const QString& dir, const QString& id) {
  // The id becomes a file name, so an invalid one is refused before any path is built from it.
  if (!Conversation::isValidId(id))
    throw Error(QStringLiteral("对话编号无效。"), ErrorKind::invalidInput);
  return QDir(dir).filePath(id + QStringLiteral(".json"));
}

void ConversationStore::renameOverTarget(const QString& temporary, const QString& target) {
  // The POSIX call replaces an existing target in one step, whereas `QFile::rename` refuses when
  // the target exists.
  if (std::rename(QFile::encodeName(temporary).constData(),
                  QFile::encodeName(target).constData()) != 0)
    throw writeError(QString::fromLocal8Bit(std::strerror(errno)));
}

void ConversationStore::atomicWrite(const QString& target, const QByteArray& bytes) const {
  atomicWrite(target, QList<QByteArray>{bytes});
}

void ConversationStore::atomicWrite(const QString& target, const QList<QByteArray>& parts) const {
  const QFileInfo info(target);
  // Lies in the target's own folder because a rename cannot cross file systems. The ".tmp" ending
  // keeps it out of `conversationFiles`, and the form of the name must match the pattern in
  // `sweepLeftoverTemporaries`.
  const QString temporary = info.dir().filePath(QStringLiteral(".%1.%2.%3.tmp")
                                                    .arg(info.fileName())
                                                    .arg(microsNow())
                                                    .arg(QCoreApplication::applicationPid()));
  QFile file(temporary);
  try {
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
      throw writeError(file.errorString());
    // A write that takes fewer bytes than given counts as a failure too.
    for (const QByteArray& bytes : parts)
      if (file.write(bytes) != bytes.size()) throw writeError(file.errorString());
    // `fsync` covers only what the system has received, so Qt's own buffer has to be emptied
    // first.
    if (!file.flush()) throw writeError(file.errorString());
    // On disk before the rename, so a crash leaves the old file or the new one, not an empty one.
    if (::fsync(file.handle()) != 0) throw writeError(QString::fromLocal8Bit(std::strerror(errno)));
    file.close();
    if (renameStep) renameStep(temporary, target);
  } catch (...) {
    // Reached for a failed rename as well, when the file is already closed. The error goes on to
    // the caller after the cleanup.
    if (file.isOpen()) file.close();
    QFile::remove(temporary);
    throw;
  }
}

Conversation ConversationStore::readFile(const QString& path, AppClock* clock,
                                         const std::atomic<bool>* cancelled) {
  // Looked at only between the steps, after reading and after parsing; a step under way runs to
  // its end. Without a flag the read cannot be cancelled.
  const auto checkCancelled = [cancelled] {
    if (cancelled && *cancelled) throw Error(QStringLiteral("已取消"), ErrorKind::cancelled);
  };
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw Error(QStringLiteral("无法读取对话：%1").arg(file.errorString()), ErrorKind::io);
  const QByteArray bytes = file.readAll();
  file.close();
  checkCancelled();
  // Only valid UTF-8: the JSON reader would otherwise take some broken bytes as they are.
  Json json = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  // Parsing runs with exceptions turned off, so broken JSON shows up as a discarded value.
  if (json.is_discarded()) throw ConversationFormatError();
  checkCancelled();
  return Conversation::fromJson(json, clock);
}

QFuture<void> ConversationStore::save(Conversation conversation) {
  // Stamped when the save is requested, so waiting in the queue does not shift the time.
  conversation.setUpdatedAt(LocalTimestamp::now(_clock));
  auto task = std::make_unique<Task>();
  task->kind = Task::Kind::save;
  // Copied before the conversation is moved into the task.
  const QString id = conversation.id();
  task->conversation = std::move(conversation);
  return enqueue(id, std::move(task));
}

QFuture<void> ConversationStore::rename(const QString& id, const QString& title) {
  auto task = std::make_unique<Task>();
  task->kind = Task::Kind::rename;
  task->title = title;
  return enqueue(id, std::move(task));
}

QFuture<void> ConversationStore::remove(const QString& id) {
  auto task = std::make_unique<Task>();
  task->kind = Task::Kind::remove;
  return enqueue(id, std::move(task));
}

QFuture<void> ConversationStore::enqueue(const QString& id, std::unique_ptr<Task> task) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> future = promise->future();
  bool start = false;
  {
    std::lock_guard lock(_mutex);
    std::unique_ptr<Lane>& lane = _lanes[id];
    if (!lane) lane = std::make_unique<Lane>();
    // A save still waiting is replaced by the newer one; both callers hear of the newer write.
    if (task->kind == Task::Kind::save && !lane->queue.empty() &&
        lane->queue.back()->kind == Task::Kind::save) {
      // With save A running and B waiting, a new save C takes B's place and B's promise completes
      // with C's write. A has already left the queue and is not affected. Only the last task is
      // looked at, so a save never jumps over a waiting rename or remove.
      lane->queue.back()->conversation = std::move(task->conversation);
      lane->queue.back()->promises.append(promise);
    } else {
      task->promises.append(promise);
      lane->queue.push_back(std::move(task));
    }
    // Decided under the lock, so of several callers only the one that finds the lane idle starts a
    // worker.
    if (!lane->running) lane->running = start = true;
  }
  if (start) _pool.start([this, id] { runLane(id); });
  return future;
}

void ConversationStore::runLane(const QString& id) {
  for (;;) {
    std::unique_ptr<Task> task;
    {
      std::lock_guard lock(_mutex);
      auto it = _lanes.find(id);
      // The empty test and the erase share one lock with `enqueue`: a new task is either seen here
      // or finds no lane and starts a new worker. Released in between, a task could be left with
      // nobody to run it.
      if (it->second->queue.empty()) {
        _lanes.erase(it);
        return;
      }
      // Taken out of the queue under the lock but executed without it, so callers can go on
      // queueing during slow file work.
      task = std::move(it->second->queue.front());
      it->second->queue.pop_front();
    }
    std::exception_ptr failure;
    try {
      execute(id, *task);
    } catch (const Error&) {
      // An `Error` keeps its kind and text; other standard exceptions are wrapped as write errors.
      // Either way the loop goes on with the next task.
      failure = std::current_exception();
    } catch (const std::exception& e) {
      failure = std::make_exception_ptr(writeError(QString::fromLocal8Bit(e.what())));
    }
    // Callers whose saves were merged all receive the same outcome.
    for (const auto& promise : task->promises) {
      if (failure) promise->setException(failure);
      promise->finish();
    }
  }
}

void ConversationStore::execute(const QString& id, Task& task) {
  // A missing folder or an invalid id throws here and reaches the caller through the task's
  // promises.
  const QString path = fileFor(ensureDir(), id);
  switch (task.kind) {
    case Task::Kind::save: {
      // Messages saved before are not encoded again: a long answer costs its writing only.
      atomicWrite(path, task.conversation->encodedParts());
      return;
    }
    case Task::Kind::rename: {
      // Nothing to rename counts as success, so the caller's future completes without an error.
      if (!QFileInfo::exists(path)) return;
      std::optional<Conversation> stored;
      try {
        stored = readFile(path, _clock);
      } catch (const std::exception&) {
        return;  // unreadable files are never rewritten
      }
      // Only the title is changed; the update time stays, so a rename does not move the
      // conversation up in the list.
      stored->setTitle(task.title);
      atomicWrite(path, stored->encodedParts());
      return;
    }
    case Task::Kind::remove: {
      QFile file(path);
      // A file that is already gone counts as removed.
      if (file.exists() && !file.remove())
        throw Error(QStringLiteral("无法删除对话：%1").arg(file.errorString()), ErrorKind::io);
      return;
    }
  }
}

QStringList ConversationStore::conversationFiles() {
  QStringList files;
  const QDir dir(ensureDir());
  for (const QFileInfo& info :
       dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
    if (info.fileName().endsWith(QStringLiteral(".json"), Qt::CaseSensitive))
      files.append(info.absoluteFilePath());
  return files;
}

namespace {

// Decodes every file on the pool with `read`, skipping those it cannot read; newest first.
QFuture<QList<Conversation>> readEach(const QStringList& files,
                                      Conversation (*read)(const QString&, AppClock*),
                                      AppClock* clock, std::function<void()> step = {}) {
  // Holds its own copies of `step` and `clock`, since it runs after `readEach` has returned. An
  // unreadable file becomes an empty result, so one bad file does not fail the whole list.
  std::function<std::optional<Conversation>(const QString&)> decode =
      [clock, read, step](const QString& path) -> std::optional<Conversation> {
    if (step) step();
    try {
      return read(path, clock);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  return QtConcurrent::mapped(&workPool(), files, decode)
      .then([](QFuture<std::optional<Conversation>> decoded) {
        // The continuation runs once the mapping has finished, so `results()` does not block here.
        QList<Conversation> out;
        for (const std::optional<Conversation>& c : decoded.results())
          if (c) out.append(*c);
        // Results arrive in the order of the file names and the sort is stable, so conversations
        // with equal times stay in name order.
        std::stable_sort(out.begin(), out.end(), [](const Conversation& a, const Conversation& b) {
          return a.updatedAt() > b.updatedAt();
        });
        return out;
      });
}

// Reads the top-level text fields of a conversation file until it has the ones a summary
// needs; the messages after them (megabytes, for a long answer) are never read.
class SummaryReader : public nlohmann::json_sax<Json> {
public:
  std::optional<std::string> id, title, createdAt, updatedAt;
  // Tells a root object from a bare value such as a number, which is valid JSON but no
  // conversation.
  bool object = false;
  bool complete = false;  // stopped with all that is needed

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& value) override {
    // Depth 1 is the root object itself. In {"id":"a","messages":[{"id":"b"}]} the "b" stands at
    // depth 3 and is ignored.
    if (_depth != 1) return true;
    if (_key == "id")
      id = value;
    else if (_key == "title")
      title = value;
    else if (_key == "createdAt")
      createdAt = value;
    else if (_key == "updatedAt")
      updatedAt = value;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (_depth == 0) object = true;
    ++_depth;
    return true;
  }
  bool key(string_t& value) override {
    // Nested keys must not replace `_key`, which names the root field whose value comes next.
    if (_depth != 1) return true;
    _key = value;
    // The fields stand before the messages in the files this program writes.
    if (id && title && createdAt && updatedAt) {
      // Tested at the key after the fourth field, when that field's value has been read in full.
      // Returning false makes the parser stop.
      complete = true;
      return false;
    }
    return true;
  }
  bool end_object() override {
    --_depth;
    // The root object has closed, so nothing more can follow; fields still missing are dealt with
    // by `readSummary`.
    if (_depth == 0) complete = true;
    return true;
  }
  bool start_array(std::size_t) override {
    if (_depth == 0) return false;  // not a conversation
    ++_depth;
    return true;
  }
  bool end_array() override {
    --_depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // A chunk that ends in the middle of the JSON lands here with `complete` still false, which
    // makes `readSummary` fetch more.
    return false;
  }

private:
  // The number of objects and arrays currently open.
  int _depth = 0;
  std::string _key;
};

}  // namespace

Conversation ConversationStore::readSummary(const QString& path, AppClock* clock) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw Error(QStringLiteral("无法读取对话：%1").arg(file.errorString()), ErrorKind::io);
  // The fields come first: a few kilobytes hold them; the whole file is read only where they
  // come after the messages.
  SummaryReader reader;
  QByteArray bytes;
  // `chunk` is the total wanted, not the amount to add: the totals 16, 64 and 256 KiB mean reads
  // of 16, 48 and 192 KiB.
  for (qint64 chunk = 16 * 1024;; chunk *= 4) {
    bytes += file.read(chunk - bytes.size());
    // The parser cannot resume, so each round starts again from the first byte and needs a reader
    // without the fields and depth of the round before.
    reader = SummaryReader();
    Json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &reader,
                    nlohmann::detail::input_format_t::json, false);
    if (reader.complete || file.atEnd()) break;
  }
  // Only the id is indispensable; a missing title or time is filled in below.
  if (!reader.complete || !reader.object || !reader.id) throw ConversationFormatError();
  const QString id = fromStd(*reader.id);
  if (!Conversation::isValidId(id)) throw ConversationFormatError();
  const auto stamp = [clock](const std::optional<std::string>& text) {
    return LocalTimestamp::parseOrNow(text ? fromStd(*text) : QString(), clock);
  };
  // Messages, codebook and checkpoints are left empty, so a summary must not be given to `save`:
  // it would replace the stored file with one that lacks them.
  return Conversation(id, reader.title ? fromStd(*reader.title) : Conversation::kNewTitle, {}, {},
                      {}, stamp(reader.createdAt), stamp(reader.updatedAt));
}

QFuture<QList<Conversation>> ConversationStore::loadAll() {
  try {
    // Finding the folder can throw at once; the catch turns that into a failed future, so callers
    // have a single place to handle errors. The lambda is needed because `readFile` has a third
    // parameter and does not fit the function pointer.
    return readEach(
        conversationFiles(),
        [](const QString& path, AppClock* clock) { return readFile(path, clock); }, _clock);
  } catch (...) {
    return QtFuture::makeExceptionalFuture<QList<Conversation>>(std::current_exception());
  }
}

QFuture<QList<Conversation>> ConversationStore::loadSummaries() {
  try {
    return readEach(conversationFiles(), &ConversationStore::readSummary, _clock, summaryStep);
  } catch (...) {
    return QtFuture::makeExceptionalFuture<QList<Conversation>>(std::current_exception());
  }
}

QFuture<Conversation> ConversationStore::load(const QString& id,
                                              std::shared_ptr<const std::atomic<bool>> cancelled) {
  QString path;
  try {
    // Resolved on the calling thread, so an invalid id gives a failed future without starting a
    // worker.
    path = fileFor(ensureDir(), id);
  } catch (...) {
    return QtFuture::makeExceptionalFuture<Conversation>(std::current_exception());
  }
  // Copied so that the worker does not capture `this`: the store's destructor waits only for its
  // own pool, not for the shared one used here.
  AppClock* clock = _clock;
  return QtConcurrent::run(&workPool(), [path, clock, step = readStep, cancelled] {
    if (step) step();
    // The captured shared pointer keeps the flag alive for the whole read, even when the caller
    // has let go of it.
    return readFile(path, clock, cancelled.get());
  });
}

}  // namespace terrakit
