#pragma once
// The files a conversation registered as SQL tables. For now it only knows its session; the
// table registration fills it in.
#include <QString>

namespace terrakit {

class HeadlessSourceNamespace {
public:
  explicit HeadlessSourceNamespace(QString sessionId = {}) : _sessionId(std::move(sessionId)) {}
  const QString& sessionId() const { return _sessionId; }

  // Forgets every registered table.
  void clear() {}

private:
  QString _sessionId;
};

}  // namespace terrakit
