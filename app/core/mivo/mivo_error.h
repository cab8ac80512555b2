#pragma once
// The failure of an engine call. It derives from QException so that a failure inside a
// background worker reaches the code that started it as the same failure with the same message.
#include <QException>
#include <QString>

namespace terrakit {

class MivoError : public QException {
public:
  explicit MivoError(QString message) : _message(std::move(message)), _utf8(_message.toUtf8()) {}

  const QString& message() const { return _message; }
  const char* what() const noexcept override { return _utf8.constData(); }

  void raise() const override { throw *this; }
  MivoError* clone() const override { return new MivoError(*this); }

private:
  QString _message;
  QByteArray _utf8;
};

}  // namespace terrakit
