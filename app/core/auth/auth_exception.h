#pragma once
// The failure of an account-service call or of an account rule. Its message is the Chinese text
// that the screens show unchanged.
#include <QString>

#include <exception>
#include <string>
#include "core/error.h"

namespace terrakit {

class AuthException : public ErrorOf<AuthException> {
public:
  // `httpStatus`: the status the service answered with, when the failure is its answer.
  explicit AuthException(QString message, int httpStatus = 0)
      : ErrorOf(std::move(message), ErrorKind::auth), _httpStatus(httpStatus) {}
  // 0 when the failure is no answer of the service (a rule, a time-out, no connection).
  int httpStatus() const { return _httpStatus; }
  // The service answered and refused the request (a 4xx status).
  bool refusedByService() const { return _httpStatus >= 400 && _httpStatus <= 499; }

private:
  int _httpStatus = 0;
};

}  // namespace terrakit
