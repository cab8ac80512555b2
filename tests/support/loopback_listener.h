#pragma once
// A TCP listener on 127.0.0.1 that only counts the connections made to it: proof that an
// engine call reached (or never reached) for the network.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace terrakit::test {

// A listening TCP socket on 127.0.0.1 at a port the system picks, written to `port`.
// Close-on-exec: engine helpers forked meanwhile must not keep the port open.
inline int listenOnLoopback(int backlog, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  ::listen(fd, backlog);
  return fd;
}

class LoopbackListener {
public:
  LoopbackListener() {
    _fd = listenOnLoopback(16, _port);
    _thread = std::thread([this] {
      while (!_stop) {
        pollfd p{_fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
          const int c = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (c >= 0) {
            ++_connections;
            ::close(c);
          }
        }
      }
    });
  }
  ~LoopbackListener() {
    _stop = true;
    _thread.join();
    ::close(_fd);
  }
  int port() const { return _port; }
  int connections() const { return _connections; }

private:
  int _fd = -1;
  int _port = 0;
  std::atomic<bool> _stop{false};
  std::atomic<int> _connections{0};
  std::thread _thread;
};

}  // namespace terrakit::test
