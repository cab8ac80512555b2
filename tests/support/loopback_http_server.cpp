/*
 * Plays a scripted HTTP/1.1 peer on the Qt event loop, with no thread of its own. Incoming bytes
 * gather per socket until a whole request is there; it is then recorded, announced by a signal and
 * answered from the stream, feed or plain route table, looked up in that order. Long answers
 * refill themselves from the socket's bytesWritten signal, so the client's reading sets their
 * pace. A stream that stalls leaves its socket in _open, where push() and endOpen() carry it on.
 */
#include "support/loopback_http_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace terrakit::test {

// Stored names are already lower case, so only the argument is lowered.
bool LoopbackRequest::hasHeader(const QByteArray& name) const {
  for (const auto& h : headers)
    if (h.first == name.toLower()) return true;
  return false;
}

// The first of several equal names wins. An absent header and one with an empty value both give an
// empty result; hasHeader() tells them apart.
QByteArray LoopbackRequest::header(const QByteArray& name) const {
  for (const auto& h : headers)
    if (h.first == name.toLower()) return h.second;
  return {};
}

LoopbackHttpServer::LoopbackHttpServer() : _server(new QTcpServer(this)) {
  // Port 0 lets the system pick a free port, which port() reads back.
  _server->listen(QHostAddress::LocalHost, 0);
  connect(_server, &QTcpServer::newConnection, this, [this] {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* s = _server->nextPendingConnection()) {
      s->setParent(this);
      connect(s, &QTcpSocket::readyRead, this, [this, s] { _onReadyRead(s); });
      connect(s, &QTcpSocket::disconnected, this, [this, s] {
        // Buffers are keyed by socket address; a leftover entry could pass old bytes to a later
        // socket at the same address.
        _buffers.remove(s);
        s->deleteLater();
        ++_closed;
        emit connectionClosed();
      });
    }
  });
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

quint16 LoopbackHttpServer::port() const { return _server->serverPort(); }

QString LoopbackHttpServer::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// A target lives in one table at a time: a stream left behind would be found first and hide the
// new route.
void LoopbackHttpServer::route(const QByteArray& target, LoopbackRoute answer) {
  _streams.remove(target);
  _feeds.remove(target);
  _routes.insert(target, std::move(answer));
}

void LoopbackHttpServer::routeStream(const QByteArray& target, LoopbackStream answer) {
  _routes.remove(target);
  _feeds.remove(target);
  _streams.insert(target, std::move(answer));
}

void LoopbackHttpServer::routeFeed(const QByteArray& target, LoopbackFeed feed) {
  _routes.remove(target);
  _streams.remove(target);
  _feeds.insert(target, std::move(feed));
}

bool LoopbackHttpServer::push(const QByteArray& chunk) {
  // An empty chunk is refused because its size line would be the "0" that ends the body.
  if (!_open || _open->state() != QAbstractSocket::ConnectedState || chunk.isEmpty()) return false;
  // The size is in hexadecimal: 26 bytes go out after "1a".
  _open->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
  _open->flush();
  return true;
}

bool LoopbackHttpServer::endOpen() {
  if (!_open || _open->state() != QAbstractSocket::ConnectedState) return false;
  _open->write("0\r\n\r\n");
  _open->flush();
  _open->disconnectFromHost();
  return true;
}

void LoopbackHttpServer::_feed(QTcpSocket* socket, const LoopbackFeed& feed) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(feed.status) + " X\r\n";
  if (!feed.contentType.isEmpty()) head += "Content-Type: " + feed.contentType + "\r\n";
  head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  socket->write(head);
  // Keeps about one chunk in flight: the next is made only once the client has taken the last.
  auto more = std::make_shared<std::function<void()>>();
  *more = [this, socket, next = feed.next, ready = feed.ready, weak = std::weak_ptr(more)] {
    // With bytes still queued, the next bytesWritten signal calls this again.
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0) return;
    if (ready && !ready()) {
      // Not yet: look again shortly, for as long as the connection lasts.
      QTimer::singleShot(1, socket, [weak] {
        // The closure holds itself only weakly; a strong reference would be a cycle that is never
        // freed.
        if (const auto again = weak.lock()) (*again)();
      });
      return;
    }
    const QByteArray chunk = next();
    if (chunk.isEmpty()) {
      socket->write("0\r\n\r\n");
      socket->disconnectFromHost();
      return;
    }
    _fedBytes += chunk.size();
    socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
  };
  // This connection keeps the closure alive for as long as the socket exists.
  connect(socket, &QTcpSocket::bytesWritten, this, [more] { (*more)(); });
  socket->flush();
  (*more)();
}

QList<QByteArray> LoopbackHttpServer::targets() const {
  QList<QByteArray> out;
  for (const auto& r : _requests) out.append(r.target);
  return out;
}

quint16 LoopbackHttpServer::closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

void LoopbackHttpServer::_onReadyRead(QTcpSocket* socket) {
  QByteArray& buf = _buffers[socket];
  buf += socket->readAll();
  const qsizetype headEnd = buf.indexOf("\r\n\r\n");
  if (headEnd < 0) return;
  const QList<QByteArray> lines = buf.left(headEnd).split('\n');
  LoopbackRequest req;
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  req.method = first.value(0);
  req.target = first.value(1);
  qsizetype contentLength = 0;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon < 0) continue;
    const QByteArray name = lines[i].left(colon).trimmed().toLower();
    const QByteArray value = lines[i].mid(colon + 1).trimmed();
    req.headers.append({name, value});
    if (name == "content-length") contentLength = value.toLongLong();
  }
  // With the head ending at 100 and a length of 20, the request is complete at 124 bytes.
  if (buf.size() < headEnd + 4 + contentLength) return;
  req.body = buf.mid(headEnd + 4, contentLength);
  // The last use of the reference into the hash, before signals and writes whose handlers may
  // change the hash.
  buf.clear();
  _requests.append(req);

  // Emitted before the tables are read, so a directly connected handler can still script this
  // answer.
  emit requestReceived();
  if (_streams.contains(req.target)) {
    const LoopbackStream stream = _streams.value(req.target);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(stream.status) + " X\r\n";
    if (!stream.contentType.isEmpty()) head += "Content-Type: " + stream.contentType + "\r\n";
    head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    socket->write(head);
    for (const QByteArray& chunk : stream.chunks) {
      if (chunk.isEmpty()) continue;  // an empty chunk would end the body
      socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
      socket->flush();
    }
    // An endless stream without a usable last chunk falls through and is closed like a cut one.
    if (stream.end == LoopbackStream::End::endless && !stream.chunks.isEmpty() &&
        !stream.chunks.last().isEmpty()) {
      // Tops the socket up whenever the client has taken what was queued.
      const QByteArray chunk = QByteArray::number(stream.chunks.last().size(), 16) + "\r\n" +
                               stream.chunks.last() + "\r\n";
      auto topUp = std::make_shared<std::function<void()>>();
      *topUp = [this, socket, chunk, ready = stream.ready, weak = std::weak_ptr(topUp)] {
        // A 100-byte payload is 106 bytes framed, so chunks are added until at least 424 bytes
        // wait.
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 4 * chunk.size()) {
          if (ready && !ready()) {
            QTimer::singleShot(1, socket, [weak] {
              if (const auto again = weak.lock()) (*again)();
            });
            return;
          }
          socket->write(chunk);
          // Counts framed bytes, size line included, whereas _fedBytes counts payload only.
          _endlessBytes += chunk.size();
        }
      };
      connect(socket, &QTcpSocket::bytesWritten, this, [topUp] { (*topUp)(); });
      (*topUp)();
      return;
    }
    if (stream.end == LoopbackStream::End::complete) socket->write("0\r\n\r\n");
    // Queued bytes are still sent before the close; a cut answer lacks only the closing chunk.
    if (stream.end != LoopbackStream::End::stall) socket->disconnectFromHost();
    if (stream.end == LoopbackStream::End::stall) _open = socket;
    return;
  }
  if (_feeds.contains(req.target)) return _feed(socket, _feeds.value(req.target));
  const LoopbackRoute answer = _routes.value(req.target, LoopbackRoute{404, "text/plain", {}});
  // The socket stays open but is not put in _open, so push() cannot answer it.
  if (answer.stall) return;
  QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n";
  if (!answer.contentType.isEmpty()) out += "Content-Type: " + answer.contentType + "\r\n";
  out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += answer.body;
  socket->write(out);
  socket->disconnectFromHost();
}

}  // namespace terrakit::test
