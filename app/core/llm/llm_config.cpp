/*
 * Holds the model catalogue in one function-local static list and answers lookups with references
 * into it, so an unknown id yields the first entry, not an error.
 */
#include "core/llm/llm_config.h"

namespace terrakit {

const QList<LlmModel>& LlmConfig::builtInModels() {
  // Built on the first call and never changed afterwards, which keeps the references handed out by
  // the lookups valid.
  static const QList<LlmModel> models{
      {"deepseek-v4-flash", "DeepSeek-V4-Flash", false, 0.3, 2048, false},
      {"deepseek-v4-pro", "DeepSeek-V4-Pro", false, 0.0, 4096, false},
      {"qwen3.6-flash", "Qwen3.6-Flash", true, 0.3, 2048, false},
      {"qwen3.7-max", "Qwen3.7-Max", false, 0.3, 2048, false},
      {"glm-5.1", "GLM-5.1", false, 0.3, 2048, false},
      {"kimi-k2.6", "kimi-k2.6", true, 0.3, 2048, false},
      {"qwen3.7-plus", "Qwen3.7-Plus", true, 0.3, 2048, false},
  };
  return models;
}

const LlmModel& LlmConfig::defaultModel() { return builtInModels().first(); }

const LlmModel& LlmConfig::modelById(const QString& id) {
  for (const LlmModel& m : builtInModels()) {
    if (m.id == id) return m;
  }
  return defaultModel();
}

}  // namespace terrakit
