#pragma once
// The subset of JSON schema the assistant's tool arguments are checked against. Its Chinese
// error texts go back to the model so that it can correct its call.
#include "core/json.h"

#include <QString>
#include <QStringList>

namespace terrakit {

class ToolSchemaValidator {
public:
  // Errors in the order found; empty when `value` is valid.
  static QStringList validate(const Json& schema, const Json& value);
  // "$.name" for identifier-like keys, else $["key"] with backslashes and quotes escaped.
  static QString childPath(const QString& path, const QString& key);
};

}  // namespace terrakit
