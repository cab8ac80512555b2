/*
 * Turns a stored exception into user text by rethrowing it and matching its type.
 */
#include "core/error.h"

#include <QUnhandledException>

namespace terrakit {

QString errorText(std::exception_ptr error, const QString& unknown) {
  if (!error) return unknown;
  try {
    std::rethrow_exception(error);
  } catch (const QUnhandledException& e) {
    // QUnhandledException is also a std::exception, so its handler must come first.
    if (e.exception()) return errorText(e.exception(), unknown);
    return QString::fromUtf8(e.what());
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return unknown;
  }
}

}  // namespace terrakit
