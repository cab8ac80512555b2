#pragma once
// Fixtures of the home-shell tests: a window manager that records what it is asked, and a
// loopback HTTP peer with fixed answers.
#include "core/platform/platform_services.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace terrakit::test {

class FakeWindowManager : public WindowManagerService {
public:
  bool maximized = false;
  bool minimized = false;
  int closeCalls = 0;
  int dragCalls = 0;
  int maximizeCalls = 0;
  int unmaximizeCalls = 0;

  void setContentWidget(QWidget*) override {}
  QWidget* window() override { return nullptr; }
  void setTitleBarHidden(bool) override {}
  bool isFullScreen() override { return false; }
  void setFullScreen(bool) override {}
  bool isMaximized() override { return maximized; }
  void maximize() override {
    ++maximizeCalls;
    maximized = true;
  }
  void unmaximize() override {
    ++unmaximizeCalls;
    maximized = false;
  }
  bool isMinimized() override { return minimized; }
  void minimize() override { minimized = true; }
  void restore() override { minimized = false; }
  void setSize(QSize) override {}
  QSize size() override { return {1280, 720}; }
  void setPosition(QPoint) override {}
  QPoint position() override { return {}; }
  void setMinimumSize(QSize) override {}
  void setBackgroundColor(QColor) override {}
  void setTitle(const QString&) override {}
  void show() override {}
  void focus() override {}
  void startDragging() override { ++dragCalls; }
  void close() override { ++closeCalls; }
};

// Registers a fake window manager for the scope and puts the previous one back.
class ScopedFakeWindowManager {
public:
  ScopedFakeWindowManager() : _previous(PlatformServices::instance().windowManager()) {
    PlatformServices::instance().registerWindowManager(&wm);
  }
  ~ScopedFakeWindowManager() { PlatformServices::instance().registerWindowManager(_previous); }
  FakeWindowManager wm;

private:
  WindowManagerService* _previous;
};

// A minimal HTTP/1.1 peer on 127.0.0.1: each path answers a fixed status and body.
class LoopbackHttpServer : public QObject {
public:
  struct Answer {
    int status = 404;
    QByteArray contentType = "text/plain";
    QByteArray body;
  };

  LoopbackHttpServer() {
    QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = _server.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { serve(s); });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
    _server.listen(QHostAddress::LocalHost, 0);
  }

  void route(const QByteArray& path, Answer answer) { _routes.insert(path, std::move(answer)); }
  QUrl url(const QByteArray& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2")
                    .arg(_server.serverPort())
                    .arg(QString::fromLatin1(path)));
  }
  int requests() const { return _requests; }

private:
  void serve(QTcpSocket* s) {
    QByteArray& buf = _buffers[s];
    buf += s->readAll();
    if (!buf.contains("\r\n\r\n")) return;
    const QList<QByteArray> line = buf.left(buf.indexOf("\r\n")).split(' ');
    _buffers.remove(s);
    ++_requests;
    const QByteArray path = line.size() > 1 ? line[1] : QByteArray("/");
    const Answer a = _routes.value(path, Answer{});
    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) +
                     (a.status == 200 ? " OK" : " Not Found") +
                     "\r\nContent-Type: " + a.contentType +
                     "\r\nContent-Length: " + QByteArray::number(a.body.size()) +
                     "\r\nConnection: close\r\n\r\n" + a.body;
    s->write(out);
    s->disconnectFromHost();
  }

  QTcpServer _server;
  QHash<QByteArray, Answer> _routes;
  QHash<QTcpSocket*, QByteArray> _buffers;
  int _requests = 0;
};

}  // namespace terrakit::test
