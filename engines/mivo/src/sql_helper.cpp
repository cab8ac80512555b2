// Query helper processes. fork() copies only the calling thread, so the helper must not need a
// lock that another thread of the engine held at that moment: the caller holds the SQL state's
// own lock, glibc resets its allocator's locks, and SQLite's process-wide mutexes are taken here
// across the fork. A lock of another library held by another thread at that moment (PROJ's, say)
// can still leave a helper waiting; it then ends at the time limit like any slow query.
// The reply goes back length-first, because the pipe's write end may also be held by a helper
// that another thread started at the same time, so the end of the file does not come when this
// helper exits.
#include "sql_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MIVO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define MIVO_SANITIZED 1
#endif
#endif

namespace mivo::sql {
namespace {

// Address space a helper may add to what it inherits: a query that asks for more fails (or
// ends its helper) instead of pushing the workbench out of memory.
constexpr uint64_t kHelperMemoryBudget = uint64_t{2} << 30;
constexpr int kPollMs = 20;

uint64_t addressSpaceBytes() {
  FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return 0;
  unsigned long long pages = 0;
  if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
  std::fclose(f);
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

bool writeAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

[[noreturn]] void runChild(int fd, pid_t parent, uint64_t inheritedBytes, bool stopAtStart,
                           const std::function<std::string()>& body) {
  // The helper never outlives the thread that waits for it, and leaves no core file behind.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(3);
  // Tests stand for a machine too busy to run the helper for a while: it waits for SIGCONT.
  if (stopAtStart) raise(SIGSTOP);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
#ifndef MIVO_SANITIZED
  // Sanitizers reserve terabytes of address space up front, so the limit is left to plain builds.
  if (inheritedBytes > 0) {
    const rlimit space{inheritedBytes + kHelperMemoryBudget, inheritedBytes + kHelperMemoryBudget};
    setrlimit(RLIMIT_AS, &space);
  }
#else
  (void)inheritedBytes;
#endif
  std::string reply;
  try {
    reply = body();
  } catch (...) {
    _exit(2);
  }
  const uint64_t size = reply.size();
  if (!writeAll(fd, &size, sizeof size) || !writeAll(fd, reply.data(), reply.size())) _exit(2);
  _exit(0);
}

}  // namespace

std::unique_ptr<HelperProcess> HelperProcess::start(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  const uint64_t inherited = addressSpaceBytes();
  const pid_t parent = getpid();
  const bool stopAtStart = std::getenv("MIVO_SQL_HELPER_STOPS_AT_START") != nullptr;
  // SQLite's process-wide mutexes, in the order SQLite itself nests them: the helper may open
  // the projection database (the VFS list) and allocates all the time.
  sqlite3_mutex* held[] = {sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_MAIN),
                           sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_VFS1),
                           sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_MEM)};
  for (sqlite3_mutex* m : held) sqlite3_mutex_enter(m);
  const pid_t pid = fork();
  for (int i = 2; i >= 0; --i) sqlite3_mutex_leave(held[i]);
  if (pid == 0) {
    ::close(fds[0]);
    runChild(fds[1], parent, inherited, stopAtStart, body);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return nullptr;
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<HelperProcess>(new HelperProcess(pid, fds[0]));
}

HelperProcess::~HelperProcess() {
  killAndReap();
  ::close(_fd);
}

void HelperProcess::reapInBackground() {
  if (_reaped) return;
  _reaped = true;
  int status = 0;
  if (waitpid(_pid, &status, WNOHANG) != 0) return;
  const pid_t pid = _pid;
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void HelperProcess::killAndReap() {
  if (_reaped) return;
  ::kill(_pid, SIGKILL);
  reapInBackground();
}

std::chrono::nanoseconds HelperProcess::work() const {
  clockid_t clock{};
  timespec used{};
  if (_reaped || clock_getcpuclockid(_pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
    return std::chrono::nanoseconds(0);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

HelperProcess::Outcome HelperProcess::wait(const Limits& limits,
                                           const std::function<bool()>& cancelled,
                                           size_t maxBytes) {
  std::string buf;
  uint64_t expected = UINT64_MAX;
  bool exited = false;
  char chunk[65536];
  while (true) {
    pollfd pfd{_fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, exited ? 0 : kPollMs);
    if (ready > 0) {
      while (true) {
        const ssize_t r = ::read(_fd, chunk, sizeof chunk);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        buf.append(chunk, static_cast<size_t>(r));
        if (buf.size() > maxBytes + sizeof expected) {
          killAndReap();
          return {};
        }
        // The length comes first: the buffer is sized for the whole reply as soon as it is
        // known, not grown by doubling while the rest streams in.
        if (expected == UINT64_MAX && buf.size() >= sizeof expected) {
          std::memcpy(&expected, buf.data(), sizeof expected);
          if (expected > maxBytes) {
            killAndReap();
            return {};
          }
          buf.reserve(sizeof expected + expected);  // one allocation for the whole reply
        }
      }
    }
    if (expected != UINT64_MAX && buf.size() == sizeof expected + expected) {
      // It is exiting by now; tearing down its copy of the process need not be waited for.
      reapInBackground();
      buf.erase(0, sizeof expected);
      return {End::Replied, std::move(buf)};
    }
    if (exited) return {};  // gone without a whole reply
    int status = 0;
    const pid_t w = waitpid(_pid, &status, WNOHANG);
    if (w == _pid || (w < 0 && errno == ECHILD)) {
      _reaped = true;
      exited = true;  // read what is left once more, then decide
      continue;
    }
    if (cancelled()) {
      killAndReap();
      return {End::Cancelled, {}};
    }
    if (work() >= limits.work || Clock::now() >= limits.latest) {
      killAndReap();
      return {End::TimedOut, {}};
    }
  }
}

}  // namespace mivo::sql
