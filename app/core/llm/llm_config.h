#pragma once
// The built-in model catalogue. The first model is the default.
#include "core/llm/llm_model.h"

#include <QList>
#include <QString>

namespace terrakit {

class LlmConfig {
public:
  // The seven built-in models in catalogue order.
  static const QList<LlmModel>& builtInModels();
  static const LlmModel& defaultModel();
  // The built-in model whose id is exactly `id` (letter case counts), else the default model.
  static const LlmModel& modelById(const QString& id);
};

}  // namespace terrakit
