#pragma once
// The failure of a render library binding: the library cannot be opened, a function it needs is
// missing, or a call's input cannot be passed. Raised on the caller's thread, never thrown across
// the C boundary. It derives from QException so that it crosses futures unchanged.
#include <QException>
#include <QString>
#include "core/error.h"

namespace terrakit {

class RenderEngineError : public ErrorOf<RenderEngineError> {
public:
  explicit RenderEngineError(QString message) : ErrorOf(std::move(message), ErrorKind::engine) {}
};

}  // namespace terrakit
