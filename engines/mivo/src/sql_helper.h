#pragma once
// A query helper process: a fork of the engine that runs one read-only query on its own copy of
// the database and hands back the reply text through a pipe. Whatever the query does to the
// process (a crash inside SpatiaLite, GEOS or librttopo, memory it never gives back, settings
// it changes) ends with the helper; the caller only ever sees a reply, a time-out, a cancel or
// the helper's death. Its time limit counts the helper's own processor time: the query's work,
// not the time a busy machine takes to start and schedule it.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace mivo::sql {

using Clock = std::chrono::steady_clock;

class HelperProcess {
public:
  enum class End { Replied, TimedOut, Cancelled, Died };
  struct Outcome {
    End end = End::Died;
    std::string text;  // the helper's reply when it replied
  };

  // Forks a helper that runs `body` and sends back what it returns. The helper gets a copy of
  // the process as it is at this moment, so call it while holding whatever lock keeps the
  // state that `body` reads consistent; the lock can be released as soon as this returns.
  // Null when no helper could be started.
  static std::unique_ptr<HelperProcess> start(const std::function<std::string()>& body);

  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // When the helper is killed for time. `work` counts what the helper itself has run (its
  // processor time), so that a helper that a loaded machine starts late or runs slowly still gets
  // the whole of it; `latest` is the wall-clock time past which it goes in any case (one that
  // waits on a lock, or does not get to run at all).
  struct Limits {
    std::chrono::nanoseconds work;
    Clock::time_point latest;
  };

  // Waits for the reply. The helper is killed when it reaches either limit, as soon as
  // `cancelled` says so, or when its reply grows past `maxBytes`.
  Outcome wait(const Limits& limits, const std::function<bool()>& cancelled, size_t maxBytes);

  // The processor time the helper has used so far; zero when it cannot be told.
  std::chrono::nanoseconds work() const;

private:
  HelperProcess(pid_t pid, int fd) : _pid(pid), _fd(fd) {}
  // Both reap the helper on a thread of their own when it has not exited yet.
  void killAndReap();
  void reapInBackground();

  pid_t _pid;
  int _fd;
  bool _reaped = false;
};

}  // namespace mivo::sql
