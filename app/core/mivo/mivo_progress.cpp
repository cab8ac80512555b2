/*
 * Turns the share of work the engine reports into item counts on a task's feedback, and answers
 * the engine whether to go on. Both scopes install a static callback through a redirect, with
 * themselves as its user data. The redirect saves the thread's previous callback and restores it
 * on destruction, so scopes must end in reverse order, on the thread that began them.
 */
#include "core/mivo/mivo_progress.h"

#include <algorithm>
#include <mutex>

namespace terrakit {

namespace {
// The report this thread's engine work is pointed at, so that a scope can give back the outer
// one.
thread_local MivoProgressFn tlsEngineProgressFn = nullptr;
thread_local void* tlsEngineProgressUserData = nullptr;

std::mutex progressHookMutex;
std::function<void(double)> progressHook;
}  // namespace

// Call once per object: a second call would save this redirect's own callback as the previous one.
void MivoReportRedirect::begin(MivoNative& engine, MivoProgressFn fn, void* userData) {
  _engine = &engine;
  _previousFn = tlsEngineProgressFn;
  _previousUserData = tlsEngineProgressUserData;
  tlsEngineProgressFn = fn;
  tlsEngineProgressUserData = userData;
  engine.setProgressFn(fn, userData);
}

MivoReportRedirect::~MivoReportRedirect() {
  if (!_engine) return;
  tlsEngineProgressFn = _previousFn;
  tlsEngineProgressUserData = _previousUserData;
  _engine->setProgressFn(_previousFn, _previousUserData);
}

MivoProgressScope::MivoProgressScope(MivoNative& engine, TaskFeedback* feedback, qint64 total) {
  if (!feedback || !engine.canReportProgress()) return;
  _feedback = feedback;
  _total = std::max<qint64>(total, 1);
  feedback->beginStep(_total);
  // Comes last, since a report reads _feedback and _total through `this`.
  begin(engine);
}

MivoProgressScope::MivoProgressScope(MivoNative& engine, TaskFeedback* feedback, qint64 total,
                                     const QString& name, const QString& unit) {
  if (!feedback || !engine.canReportProgress()) return;
  _feedback = feedback;
  _total = std::max<qint64>(total, 1);
  feedback->beginStep(_total, name, unit);
  begin(engine);
}

void MivoProgressScope::begin(MivoNative& engine) {
  _redirect.begin(engine, &MivoProgressScope::report, this);
}

void MivoProgressScope::setReportHookForTesting(std::function<void(double)> hook) {
  std::lock_guard lock(progressHookMutex);
  progressHook = std::move(hook);
}

namespace {
void callHook(double done) {
  std::function<void(double)> hook;
  {
    // The hook is copied under the lock and called after it, so a hook may replace itself without
    // deadlock.
    std::lock_guard lock(progressHookMutex);
    hook = progressHook;
  }
  if (hook) hook(done);
}
}  // namespace

// With a total of 200, a share of 0.25 counts 50 items; 0.256 gives 51.2, cut to 51, and adds 1.
int32_t MivoProgressScope::report(double done, void* scope) {
  auto* self = static_cast<MivoProgressScope*>(scope);
  // The engine's shares never fall, and it reports one at a time: the count grows by what it
  // has not yet counted.
  const qint64 reached = std::clamp<qint64>(qint64(done * double(self->_total)), 0, self->_total);
  const qint64 before = self->_counted.load(std::memory_order_relaxed);
  if (reached > before) {
    self->_counted.store(reached, std::memory_order_relaxed);
    self->_feedback->addProcessed(reached - before);
  }
  callHook(done);
  // Read after the hook, so a cancel made there is answered at once: 0 stops, 1 goes on.
  return self->_feedback->isCancelled() ? 0 : 1;
}

MivoShareCount::MivoShareCount(MivoNative& engine, TaskFeedback* feedback, qint64 items)
    : _feedback(feedback), _items(std::max<qint64>(items, 0)) {
  if (!feedback || !engine.canReportProgress()) return;
  _redirect.begin(engine, &MivoShareCount::report, this);
}

// With 10 items and a last share of 0.75, 7 are counted and this adds 3. It counts all items if
// the engine cannot report; a repeated call adds nothing.
void MivoShareCount::finish() { countTo(_items); }

void MivoShareCount::countTo(qint64 reached) {
  if (!_feedback || reached <= _counted) return;
  _feedback->addProcessed(reached - _counted);
  _counted = reached;
}

int32_t MivoShareCount::report(double done, void* count) {
  auto* self = static_cast<MivoShareCount*>(count);
  // The engine reports one share at a time, never a smaller one.
  self->countTo(std::clamp<qint64>(qint64(done * double(self->_items)), 0, self->_items));
  callHook(done);
  return self->_feedback->isCancelled() ? 0 : 1;
}

}  // namespace terrakit
