#pragma once
// The one failure type of the workbench. Every exception the App throws is an `Error`: a text
// for the user and the kind of failure. It is a QException, so a failure thrown on a worker
// reaches the future's continuation with its own type.
#include <QByteArray>
#include <QException>
#include <QString>

#include <exception>
#include <string>

namespace terrakit {

enum class ErrorKind {
  failed,        // anything not named below
  cancelled,     // the user or the caller stopped the work
  invalidInput,  // the input cannot be used as given
  state,         // the object is not in a state that allows the call
  io,            // a file could not be read or written
  network,       // a peer could not be reached or answered out of protocol
  timeout,       // a peer or the work did not finish in time
  format,        // data that does not follow its format
  engine,        // a native engine refused or failed
  auth,          // the account service refused or the session is missing
};

class Error : public QException {
public:
  explicit Error(QString message, ErrorKind kind = ErrorKind::failed)
      : _message(std::move(message)), _utf8(_message.toUtf8()), _kind(kind) {}
  explicit Error(const std::string& message, ErrorKind kind = ErrorKind::failed)
      : Error(QString::fromStdString(message), kind) {}
  explicit Error(const char* message, ErrorKind kind = ErrorKind::failed)
      : Error(QString::fromUtf8(message), kind) {}

  const QString& message() const { return _message; }
  ErrorKind kind() const { return _kind; }
  const char* what() const noexcept override { return _utf8.constData(); }

  void raise() const override { throw *this; }
  Error* clone() const override { return new Error(*this); }

private:
  QString _message;
  QByteArray _utf8;
  ErrorKind _kind;
};

// Base of a named failure type: raise() and clone() keep the most derived type, so a
// `catch (const Derived&)` after a future still matches.
template <typename Derived>
class ErrorOf : public Error {
public:
  using Error::Error;
  void raise() const override { throw static_cast<const Derived&>(*this); }
  Error* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
};

// The text of any failure as the user sees it: an exception's own text (a plain exception
// wrapped by a future is unwrapped first), `unknown` for anything else.
QString errorText(std::exception_ptr error, const QString& unknown = QStringLiteral("未知错误"));

}  // namespace terrakit
