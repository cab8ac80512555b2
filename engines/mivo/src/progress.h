#pragma once
// Telling the caller how far the engine's long work is. A caller hands its thread a report
// function with mivo_set_progress_fn; the engine's worker threads take over the report of the
// thread that started them (as they take its cancel flag), and work that can weigh its steps
// reports the share done as each step ends. A report answered with 0 stops the work as a raised
// cancel flag does.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include "mivo.h"

namespace mivo {

class ProgressReport {
public:
  ProgressReport(MivoProgressFn fn, void* userData) : _fn(fn), _userData(userData) {}
  ProgressReport(const ProgressReport&) = delete;
  ProgressReport& operator=(const ProgressReport&) = delete;

  // A new piece of work: its shares count from 0 again and an earlier stop is forgotten; within
  // a window that starts past 0 (a later stage of one piece of work) nothing is forgotten.
  void begin();
  // The shares reported from now on are shares of [from, to] of the whole work.
  void setWindow(double from, double to);
  // Hands `done` (0 to 1) to the caller unless an equal or larger share went before, so that
  // what the caller sees never falls; one call at a time, whichever thread reports.
  void report(double done);
  // True once the caller answered 0.
  bool stopped() const { return _stopped.load(std::memory_order_relaxed); }

private:
  MivoProgressFn _fn;
  void* _userData;
  std::mutex _mutex;
  double _last = -1;
  double _from = 0, _to = 1;
  std::atomic<bool> _stopped{false};
};

// This thread's report; null when none is set.
ProgressReport* progressReport();

// Gives this thread `report` (the report of the thread that started it) until the scope ends.
class ProgressScope {
public:
  explicit ProgressScope(ProgressReport* report);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

private:
  ProgressReport* _previous;
};

// A stage of a piece of work on this thread's report (if any): the shares its steps report are
// shares of [from, to] of the whole, until the scope ends.
class ProgressWindow {
public:
  ProgressWindow(double from, double to);
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

private:
  ProgressReport* _report;
};

// Work of a known total weight on this thread's report (nothing without one, or when it does
// not `report`: shared helpers report only for the calls that promise it): reports 0 when made,
// then the share of the weight done each time a step of the work ends, on any of the work's
// threads. Throws Cancelled once the caller has answered 0.
class ProgressSteps {
public:
  ProgressSteps(uint64_t total, bool report);
  void add(uint64_t weight);

private:
  ProgressReport* _report;
  uint64_t _total;
  std::atomic<uint64_t> _done{0};
};

// Weight of work done, handed on to `done` (which must outlive it) in batches of at least 64 Ki
// rather than ring by ring. What is left at the end goes with flush(), which the owner calls
// once its work is done (a report can throw Cancelled, never from a destructor). Used on one
// thread.
class Tally {
public:
  explicit Tally(const std::function<void(uint64_t)>& done) : _done(done) {}
  Tally(const Tally&) = delete;
  Tally& operator=(const Tally&) = delete;
  void add(uint64_t weight) {
    if (!_done) return;
    _pending += weight;
    if (_pending >= (uint64_t(1) << 16)) flush();
  }
  void flush() {
    if (_done && _pending) _done(std::exchange(_pending, 0));
  }

private:
  const std::function<void(uint64_t)>& _done;
  uint64_t _pending = 0;
};

}  // namespace mivo
