#pragma once
// Time source and one-shot timers behind one interface, so debounces, animations and
// time-outs run on the system clock in the workbench and on a manual clock in tests.
#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>

namespace terrakit {

class AppClock {
public:
  virtual ~AppClock() = default;
  virtual qint64 nowMs() const = 0;
  // Runs `fn` once after `delayMs` on the UI thread; returns an id for cancel().
  virtual quint64 schedule(qint64 delayMs, std::function<void()> fn) = 0;
  virtual void cancel(quint64 id) = 0;

  // The process-wide clock; tests may install another one.
  static AppClock* system();
  static AppClock* current();
  static void setCurrent(AppClock* clock);  // nullptr restores the system clock

  // Expires when the clock is destroyed, so timers that outlive it never call into it.
  std::weak_ptr<void> lifetime() const { return _lifetime; }

private:
  std::shared_ptr<void> _lifetime = std::make_shared<int>(0);
};

// A clock that only moves when told to; timers fire in due order inside advance().
class ManualClock : public AppClock {
public:
  qint64 nowMs() const override { return _now; }
  quint64 schedule(qint64 delayMs, std::function<void()> fn) override;
  void cancel(quint64 id) override;
  void advance(qint64 ms);
  int pendingCount() const { return int(_timers.size()); }

private:
  struct Entry {
    qint64 due;
    quint64 id;
    std::function<void()> fn;
  };
  qint64 _now = 1'700'000'000'000;
  quint64 _nextId = 1;
  std::map<quint64, Entry> _timers;
};

// A restartable one-shot timer on a clock; stopping or destroying it cancels the callback.
class AppTimer {
public:
  explicit AppTimer(AppClock* clock = nullptr) : _clock(clock) {}
  ~AppTimer() { stop(); }
  AppTimer(const AppTimer&) = delete;
  AppTimer& operator=(const AppTimer&) = delete;

  void setClock(AppClock* clock) {
    stop();
    _clock = clock;
  }
  AppClock* clock() const { return _clock ? _clock : AppClock::current(); }
  void start(qint64 delayMs, std::function<void()> fn);
  void stop();
  bool isActive() const { return _id != 0; }

private:
  AppClock* _clock = nullptr;
  AppClock* _scheduledOn = nullptr;
  std::weak_ptr<void> _scheduledOnLifetime;
  quint64 _id = 0;
  std::shared_ptr<int> _generation = std::make_shared<int>(0);
};

}  // namespace terrakit
