#include "core/startup_files.h"

#include "core/data_set_extensions.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>

#include <memory>

namespace terrakit {

namespace {

// Extension of the last path segment; a segment whose only dot is its first character has none.
QString lastSegmentExtension(const QString& path) {
  const int slash = qMax(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const QString segment = path.mid(slash + 1);
  const int dot = segment.lastIndexOf('.');
  if (dot <= 0) return {};
  return segment.mid(dot + 1).toLower();
}

// One drop's run: opens path `next`, waits for its answer, then moves on.
struct DropRun : std::enable_shared_from_this<DropRun> {
  QStringList paths;
  DroppedFileOpener open;
  QPointer<QObject> context;
  DroppedFileLoadResult result;
  QPromise<DroppedFileLoadResult> promise;
  int next = 0;

  void step() {
    if (next >= paths.size() || !context) {
      // Paths left when the context went away were never opened: they did not load.
      result.failed = result.total - result.loaded;
      promise.addResult(result);
      promise.finish();
      return;
    }
    const QString path = paths[next++];
    QFuture<bool> answer;
    try {
      answer = open ? open(path) : QFuture<bool>();
    } catch (...) {
      record(false);
      return;
    }
    if (answer.isFinished()) {
      record(answerOf(answer));
      return;
    }
    auto* watcher = new QFutureWatcher<bool>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [self = shared_from_this(), watcher] {
                       watcher->deleteLater();
                       self->record(answerOf(watcher->future()));
                     });
    watcher->setFuture(answer);
  }

  void record(bool loaded) {
    if (loaded) {
      ++result.loaded;
    } else {
      ++result.failed;
    }
    // The next open starts from the event loop, never inside the previous one's completion.
    QMetaObject::invokeMethod(
        qApp, [self = shared_from_this()] { self->step(); }, Qt::QueuedConnection);
  }

  static bool answerOf(QFuture<bool> f) {
    if (f.isCanceled() || f.resultCount() < 1) return false;
    try {
      return f.result();
    } catch (...) {
      return false;
    }
  }
};

}  // namespace

// Everything the open-file dialog offers opens from the command line too, so no data set the
// workbench reads is dropped there without a word.
bool isStartupFileExtension(const QString& lowerExt) {
  return isOpenableDataSetExtension(lowerExt);
}

QStringList collectStartupOpenPaths(const QStringList& arguments) {
  QStringList out;
  for (const QString& arg : arguments) {
    if (arg.startsWith(QStringLiteral("--"))) continue;
    // A folder data set (a file geodatabase) may come with the shell's trailing separator.
    QString path = arg;
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\'))))
      path.chop(1);
    if (isStartupFileExtension(lastSegmentExtension(path))) out << path;
  }
  return out;
}

QFuture<DroppedFileLoadResult> openDroppedFiles(const QStringList& paths, DroppedFileOpener open,
                                                QObject* context) {
  auto run = std::make_shared<DropRun>();
  for (const QString& p : paths) {
    const QString t = p.trimmed();
    if (!t.isEmpty()) run->paths << t;
  }
  run->result.total = int(run->paths.size());
  run->open = std::move(open);
  run->context = context ? context : qApp;
  run->promise.start();
  QFuture<DroppedFileLoadResult> future = run->promise.future();
  run->step();
  return future;
}

}  // namespace terrakit
