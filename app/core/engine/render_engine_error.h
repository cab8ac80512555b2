#pragma once
// The failure of a render library binding: the library cannot be opened, a function it needs is
// missing, or a call's input cannot be passed. Raised on the caller's thread, never thrown across
// the C boundary. It derives from QException so that it crosses futures unchanged.
#include <QException>
#include <QString>

namespace terrakit {

class RenderEngineError : public QException {
public:
  explicit RenderEngineError(QString message)
      : _message(std::move(message)), _utf8(_message.toUtf8()) {}

  const QString& message() const { return _message; }
  const char* what() const noexcept override { return _utf8.constData(); }

  void raise() const override { throw *this; }
  RenderEngineError* clone() const override { return new RenderEngineError(*this); }

private:
  QString _message;
  QByteArray _utf8;
};

}  // namespace terrakit
