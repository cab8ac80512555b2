#include "core/network_read_ahead.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace terrakit {

void keepReadAheadBounded(QNetworkRequest& request) {
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
}

void limitReadAhead(QNetworkReply* reply, qint64 bytes) {
  if (!reply) return;
  // A request sent with a body is started by Qt on a later turn of the event loop, and only
  // that start links the reply to the network thread: a size set before it is announced to
  // no one, and the network thread then reads without limit. So the size is set now (for a
  // request started at once) and again on the turn after the start, which Qt queued first;
  // the network thread takes it before any byte of the answer.
  reply->setReadBufferSize(bytes);
  QMetaObject::invokeMethod(
      reply,
      [reply = QPointer<QNetworkReply>(reply), bytes] {
        if (reply && !reply->isFinished()) reply->setReadBufferSize(bytes);
      },
      Qt::QueuedConnection);
}

}  // namespace terrakit
