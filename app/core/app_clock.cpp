/*
 * Provides the system clock, the manual clock and the restartable timer that runs on either.
 * SystemClock fires callbacks through single-shot QTimers; ManualClock holds them until advance()
 * reaches their due time. Both drop a timer's entry before running its callback, so the callback
 * may schedule or cancel freely. AppTimer remembers the clock it was started on, so stop() cancels
 * there even if the current clock has changed since.
 */
#include "core/app_clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <vector>

namespace terrakit {

namespace {

class SystemClock : public AppClock {
public:
  qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }

  quint64 schedule(qint64 delayMs, std::function<void()> fn) override {
    // Ids start at 1, which leaves 0 free to mean "not running" in AppTimer.
    const quint64 id = _nextId++;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, fn = std::move(fn)] {
      _timers.erase(id);
      // The timer is still emitting its signal here, so its deletion has to wait for the event
      // loop.
      timer->deleteLater();
      fn();
    });
    _timers[id] = timer;
    timer->start(int(qMax<qint64>(0, delayMs)));
    return id;
  }

  void cancel(quint64 id) override {
    auto it = _timers.find(id);
    if (it == _timers.end()) return;
    // The application deletes its timers when it ends; a cancel from a static object's
    // destructor after that finds none left to stop.
    if (QTimer* timer = it->second) {
      timer->stop();
      if (QCoreApplication::instance()) {
        timer->deleteLater();
      } else {
        delete timer;
      }
    }
    _timers.erase(it);
  }

private:
  quint64 _nextId = 1;
  std::map<quint64, QPointer<QTimer>> _timers;
};

AppClock* g_current = nullptr;

}  // namespace

AppClock* AppClock::system() {
  static SystemClock clock;
  return &clock;
}

AppClock* AppClock::current() { return g_current ? g_current : system(); }

// Stores the bare pointer without taking ownership: the clock must stay alive until another one is
// installed.
void AppClock::setCurrent(AppClock* clock) { g_current = clock; }

quint64 ManualClock::schedule(qint64 delayMs, std::function<void()> fn) {
  const quint64 id = _nextId++;
  _timers[id] = Entry{_now + qMax<qint64>(0, delayMs), id, std::move(fn)};
  return id;
}

void ManualClock::cancel(quint64 id) { _timers.erase(id); }

// The search starts afresh after each callback, so timers scheduled meanwhile can fire in the same
// step: in advance(100), a callback at 40 that schedules another 40 ms ahead sees it run at 80.
// During a callback nowMs() gives that timer's due time.
void ManualClock::advance(qint64 ms) {
  const qint64 target = _now + ms;
  for (;;) {
    // Earliest due timer within the step, ties in scheduling order.
    auto best = _timers.end();
    for (auto it = _timers.begin(); it != _timers.end(); ++it) {
      if (it->second.due > target) continue;
      if (best == _timers.end() || it->second.due < best->second.due) best = it;
    }
    if (best == _timers.end()) break;
    _now = qMax(_now, best->second.due);
    auto fn = std::move(best->second.fn);
    _timers.erase(best);
    fn();
  }
  _now = target;
}

void AppTimer::start(qint64 delayMs, std::function<void()> fn) {
  stop();
  AppClock* c = clock();
  std::weak_ptr<int> alive = _generation;
  const int gen = ++*_generation;
  _scheduledOn = c;
  _scheduledOnLifetime = c->lifetime();
  _id = c->schedule(delayMs, [this, alive, gen, fn = std::move(fn)] {
    // The weak pointer is tested before any member is touched, as the AppTimer may be gone; a
    // changed number means it was stopped or restarted.
    auto g = alive.lock();
    if (!g || *g != gen) return;
    // Cleared before fn() runs, so that a start() inside fn() keeps its new id.
    _id = 0;
    fn();
  });
}

void AppTimer::stop() {
  if (_id != 0 && _scheduledOn && !_scheduledOnLifetime.expired()) _scheduledOn->cancel(_id);
  _id = 0;
  ++*_generation;
}

}  // namespace terrakit
