#pragma once
// An AI model the user may pick, as the account service's model list gives it.
#include <QString>

namespace terrakit {

struct LlmModel {
  QString id;
  QString label;
  bool vision = false;
  double temperature = 0.3;
  int maxTokens = 2048;
  bool webSearch = false;

  bool operator==(const LlmModel&) const = default;
};

}  // namespace terrakit
