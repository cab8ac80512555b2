#pragma once
// The failure of an account-service call or of an account rule. Its message is the Chinese text
// that the screens show unchanged.
#include <QString>

#include <exception>
#include <string>

namespace terrakit {

class AuthException : public std::exception {
public:
  // `httpStatus`: the status the service answered with, when the failure is its answer.
  explicit AuthException(QString message, int httpStatus = 0)
      : _message(std::move(message)), _utf8(_message.toStdString()), _httpStatus(httpStatus) {}
  const QString& message() const { return _message; }
  // 0 when the failure is no answer of the service (a rule, a time-out, no connection).
  int httpStatus() const { return _httpStatus; }
  // The service answered and refused the request (a 4xx status).
  bool refusedByService() const { return _httpStatus >= 400 && _httpStatus <= 499; }
  const char* what() const noexcept override { return _utf8.c_str(); }

private:
  QString _message;
  std::string _utf8;
  int _httpStatus = 0;
};

}  // namespace terrakit
