#pragma once
// How far Qt's network thread may read an HTTP answer ahead of the thread that reads the reply.
// Without a bound it reads whatever the server sends for as long as the reader is busy, so a
// service that floods an answer grows the process without end.
#include <QtGlobal>

class QNetworkReply;
class QNetworkRequest;

namespace terrakit {

// Keeps the request to HTTP/1.1: HTTP/2 renews its flow-control windows as data arrives,
// whatever the reader has taken, so only HTTP/1.1 lets a full read buffer hold the server back
// (the kernel's TCP window then pushes back on it). Call before sending.
void keepReadAheadBounded(QNetworkRequest& request);

// Lets the network thread read at most `bytes` past what the reader has taken. Call right
// after sending, on the reply's thread.
void limitReadAhead(QNetworkReply* reply, qint64 bytes);

}  // namespace terrakit
