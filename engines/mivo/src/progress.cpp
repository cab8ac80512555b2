/*
 * Carries shares of finished work from several threads to one callback and turns its answer of 0
 * into a stop. mivo_set_progress_fn installs the calling thread's report, ProgressScope lends it
 * to another thread, and ProgressSteps turns weights into shares. Scopes, windows and steps hold
 * plain pointers, so the report must outlive them.
 */
#include "progress.h"

#include <algorithm>
#include <memory>

#include "cancel.h"

namespace mivo {

namespace {

// The report set with mivo_set_progress_fn, owned by the thread that set it, and the report
// this thread's work uses (its own, or the one of the thread that started it).
thread_local std::unique_ptr<ProgressReport> tlsOwnReport;
thread_local ProgressReport* tlsReport = nullptr;

}  // namespace

void ProgressReport::begin() {
  std::lock_guard lock(_mutex);
  if (_from > 0) return;
  _last = -1;
  _stopped.store(false, std::memory_order_relaxed);
}

void ProgressReport::setWindow(double from, double to) {
  std::lock_guard lock(_mutex);
  _from = std::clamp(from, 0.0, 1.0);
  _to = std::clamp(to, _from, 1.0);
}

void ProgressReport::report(double done) {
  std::lock_guard lock(_mutex);
  // In a window of 0.5 to 1, a share of 0.5 becomes 0.5 + 0.5 * 0.5 = 0.75.
  done = _from + std::clamp(done, 0.0, 1.0) * (_to - _from);
  if (done <= _last) return;
  _last = done;
  // The callback runs with _mutex held, so it must not report on this same object.
  if (_fn(done, _userData) == 0) _stopped.store(true, std::memory_order_relaxed);
}

ProgressReport* progressReport() { return tlsReport; }

ProgressScope::ProgressScope(ProgressReport* report) : _previous(tlsReport) { tlsReport = report; }

ProgressScope::~ProgressScope() { tlsReport = _previous; }

ProgressWindow::ProgressWindow(double from, double to) : _report(tlsReport) {
  if (_report) _report->setWindow(from, to);
}

ProgressWindow::~ProgressWindow() {
  // Goes back to the whole range, not to an outer window, so windows do not nest.
  if (_report) _report->setWindow(0, 1);
}

ProgressSteps::ProgressSteps(uint64_t total, bool report)
    : _report(report ? tlsReport : nullptr), _total(total) {
  if (!_report) return;
  _report->begin();
  _report->report(0);
  throwIfCancelled();
}

void ProgressSteps::add(uint64_t weight) {
  if (!_report) return;
  // fetch_add returns the old total, hence the added weight; threads may arrive out of order, and
  // report() drops the smaller share.
  const uint64_t done = _done.fetch_add(weight, std::memory_order_relaxed) + weight;
  _report->report(_total > 0 ? double(done) / double(_total) : 1.0);
  throwIfCancelled();
}

}  // namespace mivo

void mivo_set_progress_fn(MivoProgressFn progress, void* user_data) {
  // Cleared before the owned report is destroyed, so the pointer is not left dangling.
  mivo::tlsReport = nullptr;
  mivo::tlsOwnReport.reset();
  if (!progress) return;
  mivo::hookGeosInterrupts();
  mivo::tlsOwnReport = std::make_unique<mivo::ProgressReport>(progress, user_data);
  mivo::tlsReport = mivo::tlsOwnReport.get();
}
