#pragma once
// Diagnostic output by area, off by default; switch an area on with QT_LOGGING_RULES, e.g.
// QT_LOGGING_RULES="terrakit.load.debug=true".
#include <QLoggingCategory>

namespace terrakit {

Q_DECLARE_LOGGING_CATEGORY(lcLoad)

}  // namespace terrakit
