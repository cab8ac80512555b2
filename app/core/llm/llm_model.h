#pragma once
// An AI model the user may pick: one of the built-in models (LlmConfig) or one from the account
// service's model list.
#include <QString>

namespace terrakit {

struct LlmModel {
  QString id;     // sent as "model" in request bodies
  QString label;  // shown to the user and used in error texts
  bool supportsVision = false;
  double temperature = 0.3;
  int maxTokens = 2048;
  bool webSearch = false;  // offered for web-search answers

  bool operator==(const LlmModel&) const = default;
};

}  // namespace terrakit
