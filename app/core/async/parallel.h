#pragma once
// Splitting work across cores without oversubscribing them. The caller always works on its own
// share; helpers are taken only from the shared pool's idle threads (never queued behind other
// work, never new threads), so work split inside a pool task uses that pool's spare threads or
// runs inline, and nested splits cannot deadlock.
#include "core/async/task_feedback.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace terrakit {

// The pool that long work and its splits run on. It is the App's own, never Qt's global pool:
// Qt's image scaling, blurs and large fills hand pieces to the global pool and wait for them on
// the painting thread, so a long load there would stop the window from painting. At least two
// threads, so that one long task never makes it a single lane. Never freed: the hard exit
// runs no destructors.
inline QThreadPool& workPool() {
  static QThreadPool* const pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    return p;
  }();
  return *pool;
}

// A pool of its own with at most `threads` threads (idle ones end after 30 s), for work that
// must never wait behind long work on the shared pool. Made once per call site; never freed.
inline QThreadPool* makeDedicatedPool(int threads) {
  auto* p = new QThreadPool;
  p->setMaxThreadCount(threads);
  p->setExpiryTimeout(30'000);
  return p;
}

namespace detail {

// One share of split work under the current task's feedback: handed to `f` in pieces, with a
// look at the cancel flag before each piece and the items counted after it, so that the work
// stops soon after a cancel and its progress moves while it runs.
template <typename F>
void runShare(const TaskFeedbackPtr& feedback, bool counts, qsizetype grain, qsizetype begin,
              qsizetype end, F& f) {
  if (!feedback) {
    f(begin, end);
    return;
  }
  TaskFeedbackScope scope(feedback);
  TaskShareScope share;
  const qsizetype piece = std::max<qsizetype>(grain, 1) * 4;
  for (qsizetype b = begin; b < end; b += piece) {
    feedback->throwIfCancelled();
    const qsizetype e = std::min(end, b + piece);
    f(b, e);
    if (counts) feedback->addProcessed(e - b);
  }
}

}  // namespace detail

// Calls f(begin, end) over [0, n) in at most min(cores, 8) chunks of at least `grain` items,
// in any order and on any threads; returns when all are done. The first exception thrown by a
// chunk is rethrown here (the remaining chunks still run to completion or are skipped).
// Under a task's feedback (currentTaskFeedback) a chunk is handed over in smaller ranges: the
// work throws TaskCancelled at the next range after a cancel, and the outermost split makes
// [0, n) the task's current step and counts its items.
template <typename F>
void parallelRanges(qsizetype n, qsizetype grain, F&& f) {
  const TaskFeedbackPtr feedback = currentTaskFeedback();
  const bool counts = feedback && !TaskShareScope::inside();
  if (counts) feedback->beginStep(n);
  const qsizetype hw = std::max<qsizetype>(1, qsizetype(std::thread::hardware_concurrency()));
  const qsizetype chunks =
      std::clamp<qsizetype>(n / std::max<qsizetype>(grain, 1), 1, std::min<qsizetype>(hw, 8));
  if (chunks <= 1) {
    detail::runShare(feedback, counts, grain, qsizetype(0), n, f);
    return;
  }
  struct Shared {
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex m;
    std::condition_variable cv;
    int helpers = 0;
  } shared;
  const auto work = [&] {
    for (;;) {
      const qsizetype c = shared.next.fetch_add(1);
      if (c >= chunks || shared.failed.load()) return;
      try {
        detail::runShare(feedback, counts, grain, n * c / chunks, n * (c + 1) / chunks, f);
      } catch (...) {
        std::lock_guard lock(shared.m);
        if (!shared.error) shared.error = std::current_exception();
        shared.failed.store(true);
      }
    }
  };
  QThreadPool& pool = workPool();
  for (qsizetype t = 1; t < chunks; ++t) {
    {
      std::lock_guard lock(shared.m);
      ++shared.helpers;
    }
    const bool started = pool.tryStart([&] {
      work();
      std::lock_guard lock(shared.m);
      if (--shared.helpers == 0) shared.cv.notify_all();
    });
    if (!started) {
      std::lock_guard lock(shared.m);
      --shared.helpers;
      break;
    }
  }
  work();
  std::unique_lock lock(shared.m);
  shared.cv.wait(lock, [&] { return shared.helpers == 0; });
  if (shared.error) std::rethrow_exception(shared.error);
}

// One piece of work run beside the caller: on an idle pool thread when there is one, else
// inline when join() is called. join() (or the destructor) waits for it.
class SideTask {
public:
  explicit SideTask(std::function<void()> fn) : _state(std::make_shared<State>()) {
    _state->fn = std::move(fn);
    auto state = _state;
    _state->started = workPool().tryStart([state] {
      state->fn();
      std::lock_guard lock(state->m);
      state->done = true;
      state->cv.notify_all();
    });
  }
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;
  ~SideTask() { join(); }

  void join() {
    if (_joined) return;
    _joined = true;
    if (!_state->started) {
      _state->fn();
      return;
    }
    std::unique_lock lock(_state->m);
    _state->cv.wait(lock, [&] { return _state->done; });
  }

private:
  struct State {
    std::function<void()> fn;
    bool started = false;
    bool done = false;
    std::mutex m;
    std::condition_variable cv;
  };
  std::shared_ptr<State> _state;
  bool _joined = false;
};

}  // namespace terrakit
