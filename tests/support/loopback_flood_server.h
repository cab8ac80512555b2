#pragma once
// An HTTP/1.1 server on 127.0.0.1 with a thread of its own that answers the first request with
// one event over and over, as fast as its peer takes it: a runaway service. Being on its own
// thread, it goes on writing while the client's thread is busy, as a real service does. It
// stops when the peer closes the connection or after `cap` body bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/loopback_listener.h"

namespace terrakit::test {

class LoopbackFloodServer {
public:
  LoopbackFloodServer(QByteArray event, qint64 cap) : _event(std::move(event)), _cap(cap) {
    _fd = listenOnLoopback(4, _port);
    _thread = std::thread([this] { _serve(); });
  }
  ~LoopbackFloodServer() {
    _stop = true;
    _thread.join();
    ::close(_fd);
  }

  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
  // The bytes of the event the server repeats.
  qint64 eventBytes() const { return _event.size(); }
  // Body bytes the peer's connection accepted so far.
  qint64 sent() const { return _sent; }
  // Waits in a row, of 10 ms each, in which the peer took nothing: it stopped reading.
  int stalls() const { return _stalls; }
  // The peer closed the connection (or the cap was reached).
  bool finished() const { return _finished; }
  // The head of the request the server answered (its body is left unread).
  QByteArray requestHead() const {
    std::lock_guard lock(_headMutex);
    return _requestHead;
  }

  // The most a loopback connection's kernel buffers may hold between the two peers: the
  // receiver's TCP receive buffer and the sender's send buffer at their largest (what the
  // kernel's auto-tuning may grow them to).
  static qint64 kernelBufferBytes() {
    const auto largest = [](const char* path, qint64 fallback) {
      std::ifstream in(path);
      qint64 low = 0, initial = 0, high = 0;
      return in >> low >> initial >> high ? high : fallback;
    };
    return largest("/proc/sys/net/ipv4/tcp_rmem", 32 << 20) +
           largest("/proc/sys/net/ipv4/tcp_wmem", 8 << 20);
  }

private:
  void _serve() {
    int c = -1;
    while (!_stop && c < 0) {
      pollfd p{_fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) c = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    if (c < 0) return;
    // The request's head; its body is left unread.
    QByteArray request;
    while (!_stop && !request.contains("\r\n\r\n")) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, n);
    }
    {
      std::lock_guard lock(_headMutex);
      _requestHead = request.left(request.indexOf("\r\n\r\n"));
    }
    const QByteArray head =
        "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\nconnection: close\r\n\r\n";
    _write(c, head, false);
    while (!_stop && !_finished && _sent < _cap) _write(c, _event, true);
    _finished = true;
    ::close(c);
  }

  void _write(int c, const QByteArray& bytes, bool body) {
    qsizetype at = 0;
    while (!_stop && !_finished && at < bytes.size()) {
      const ssize_t n = ::send(c, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
      if (n > 0) {
        at += n;
        if (body) _sent += n;
        _stalls = 0;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        pollfd p{c, POLLOUT, 0};
        if (::poll(&p, 1, 10) == 0) ++_stalls;
      } else {
        _finished = true;
      }
    }
  }

  QByteArray _event;
  qint64 _cap;
  int _fd = -1;
  int _port = 0;
  std::atomic<bool> _stop{false};
  std::atomic<bool> _finished{false};
  std::atomic<qint64> _sent{0};
  std::atomic<int> _stalls{0};
  mutable std::mutex _headMutex;
  QByteArray _requestHead;
  std::thread _thread;
};

}  // namespace terrakit::test
