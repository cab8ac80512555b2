#pragma once
// Long loops over a session's features that must run on the UI thread (they read the working
// list, which unpacks features as it goes) are cut into slices, returning to the event loop
// between slices so the window stays live.
#include <QFuture>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace terrakit {

// One loop of a sliced task: its item count, asked when the loop starts (so it may depend on
// the loops before it), and the work on item i.
struct SlicedLoop {
  std::function<qsizetype()> count;
  std::function<void(qsizetype)> step;
};

namespace detail {

template <typename T>
struct SlicedTask : std::enable_shared_from_this<SlicedTask<T>> {
  std::vector<SlicedLoop> loops;
  std::function<T()> finish;
  qsizetype every = 1;
  QPromise<T> promise;
  size_t loop = 0;
  qsizetype item = 0;
  qsizetype count = -1;  // -1: the current loop has not started

  void run() {
    try {
      while (loop < loops.size()) {
        if (count < 0) count = loops[loop].count();
        if (item >= count) {
          ++loop;
          item = 0;
          count = -1;
          continue;
        }
        loops[loop].step(item++);
        // Back to the event loop after every `every`-th item while items remain.
        if (item % every == 0 && item < count) {
          QTimer::singleShot(0, [self = this->shared_from_this()] { self->run(); });
          return;
        }
      }
      promise.addResult(finish());
    } catch (...) {
      promise.setException(std::current_exception());
    }
    promise.finish();
  }
};

}  // namespace detail

// Runs the loops one after another on the calling thread, which must run an event loop,
// returning to it after every `every`-th item of a loop (below 1 counts as 1) while that loop
// has items left, and then completes with `finish()`. Work that needs no slice break is done
// before this returns, with the future already finished. An exception from a loop or from
// `finish` fails the future. Whatever the loops reference must outlive the task.
template <typename T>
QFuture<T> runSlicedOnThisThread(std::vector<SlicedLoop> loops, qsizetype every,
                                 std::function<T()> finish) {
  auto task = std::make_shared<detail::SlicedTask<T>>();
  task->loops = std::move(loops);
  task->finish = std::move(finish);
  task->every = std::max<qsizetype>(1, every);
  task->promise.start();
  QFuture<T> future = task->promise.future();
  task->run();
  return future;
}

}  // namespace terrakit
