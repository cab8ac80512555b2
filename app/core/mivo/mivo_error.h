#pragma once
// The failure of an engine call. It derives from QException so that a failure inside a
// background worker reaches the code that started it as the same failure with the same message.
#include <QException>
#include <QString>
#include "core/error.h"

namespace terrakit {

class MivoError : public ErrorOf<MivoError> {
public:
  explicit MivoError(QString message) : ErrorOf(std::move(message), ErrorKind::engine) {}
};

}  // namespace terrakit
