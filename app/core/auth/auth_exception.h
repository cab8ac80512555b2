#pragma once
// The failure of an account-service call or of an account rule. Its message is the Chinese text
// that the screens show unchanged.
#include <QString>

#include <exception>
#include <string>

namespace terrakit {

class AuthException : public std::exception {
public:
  explicit AuthException(QString message)
      : _message(std::move(message)), _utf8(_message.toStdString()) {}
  const QString& message() const { return _message; }
  const char* what() const noexcept override { return _utf8.c_str(); }

private:
  QString _message;
  std::string _utf8;
};

}  // namespace terrakit
