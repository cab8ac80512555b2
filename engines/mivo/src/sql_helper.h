#pragma once
// A query helper process: a fork of the engine that runs one read-only query on its own copy of
// the database and hands back the reply text through a pipe. Whatever the query does to the
// process (a crash inside SpatiaLite, GEOS or librttopo, memory it never gives back, settings
// it changes) ends with the helper; the caller only ever sees a reply, a time-out, a cancel or
// the helper's death.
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

  // Waits for the reply. The helper is killed at `deadline`, as soon as `cancelled` says so,
  // or when its reply grows past `maxBytes`.
  Outcome wait(Clock::time_point deadline, const std::function<bool()>& cancelled, size_t maxBytes);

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
