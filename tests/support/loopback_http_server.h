#pragma once
// A scripted HTTP/1.1 peer on 127.0.0.1 for the service clients' tests: each path (with its
// query) answers with a set status, content type and body, or stalls without a head; every
// request is recorded with its headers and body.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace terrakit::test {

struct LoopbackRoute {
  int status = 200;
  QByteArray contentType = "application/json";
  QByteArray body;
  bool stall = false;  // read the request, never answer
};

// A chunked answer, as an event stream is sent: each element of `chunks` goes out as one chunk,
// in order; then the answer ends as `end` says.
struct LoopbackStream {
  // complete: the closing chunk; stall: nothing more; cut: close; endless: the last chunk again
  // and again, as fast as the client takes it, until it closes the connection.
  enum class End { complete, stall, cut, endless };
  int status = 200;
  QByteArray contentType = "text/event-stream";
  QList<QByteArray> chunks;
  End end = End::complete;
  // For an endless answer: when set, a further chunk goes out only once this holds (checked
  // again until it does), so a test can pace the answer by what its client holds.
  std::function<bool()> ready;
};

// A chunked answer made as it goes, as a hostile or broken server sends one: after the head,
// `next` is asked for each further chunk while the client keeps reading (a little is kept in
// flight, no more); an empty chunk ends the answer. Writing stops when the client closes.
struct LoopbackFeed {
  int status = 200;
  QByteArray contentType = "text/event-stream";
  std::function<QByteArray()> next;
  // When set, the next chunk is made only once this holds (checked again until it does), so a
  // test can pace the feed by what its client has read rather than by the sockets' buffers.
  std::function<bool()> ready;
};

struct LoopbackRequest {
  QByteArray method;
  QByteArray target;                             // path and query
  QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case, in arrival order
  QByteArray body;

  bool hasHeader(const QByteArray& name) const;
  QByteArray header(const QByteArray& name) const;
};

class LoopbackHttpServer : public QObject {
  Q_OBJECT
public:
  LoopbackHttpServer();
  ~LoopbackHttpServer() override;

  quint16 port() const;
  QString baseUrl() const;  // "http://127.0.0.1:<port>"

  // Unscripted paths answer 404 with an empty body.
  void route(const QByteArray& target, LoopbackRoute answer);
  void routeStream(const QByteArray& target, LoopbackStream answer);
  void routeFeed(const QByteArray& target, LoopbackFeed feed);
  // Sends one more chunk on the latest answer that was left open (End::stall); false when
  // there is none or its client has gone.
  bool push(const QByteArray& chunk);
  // Ends the latest answer that was left open with the closing chunk; false when there is none.
  bool endOpen();
  // Body bytes (chunk payloads) written by feeds so far.
  qint64 fedBytes() const { return _fedBytes; }
  const QList<LoopbackRequest>& requests() const { return _requests; }
  QList<QByteArray> targets() const;
  // Connections the client (or the server after answering) has closed so far.
  int closedConnections() const { return _closed; }
  // Body bytes handed to the sockets of endless answers so far.
  qint64 endlessBytesSent() const { return _endlessBytes; }

  // A port on which nothing listens (bound, then closed).
  static quint16 closedPort();

signals:
  void requestReceived();
  void connectionClosed();

private:
  void _onReadyRead(QTcpSocket* socket);
  void _feed(QTcpSocket* socket, const LoopbackFeed& feed);

  QTcpServer* _server;
  QHash<QByteArray, LoopbackRoute> _routes;
  QHash<QByteArray, LoopbackStream> _streams;
  QHash<QByteArray, LoopbackFeed> _feeds;
  QPointer<QTcpSocket> _open;
  qint64 _fedBytes = 0;
  QHash<QTcpSocket*, QByteArray> _buffers;
  QList<LoopbackRequest> _requests;
  int _closed = 0;
  qint64 _endlessBytes = 0;
};

}  // namespace terrakit::test
