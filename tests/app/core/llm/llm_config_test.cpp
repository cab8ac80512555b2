/*
 * Pins the built-in model table in full, so adding, reordering or retuning a model means changing
 * the expectations here too. Order matters: the first entry doubles as the default model, and that
 * is what the lookup by id falls back to.
 */
#include "core/llm/llm_config.h"

#include <gtest/gtest.h>

using namespace terrakit;

TEST(LlmConfig, SevenBuiltInModelsWithOnlyTheProModelCool) {
  const QList<LlmModel>& models = LlmConfig::builtInModels();
  ASSERT_EQ(models.size(), 7);
  QStringList ids;
  for (const LlmModel& m : models) ids << m.id;
  EXPECT_EQ(ids, (QStringList{"deepseek-v4-flash", "deepseek-v4-pro", "qwen3.6-flash",
                              "qwen3.7-max", "glm-5.1", "kimi-k2.6", "qwen3.7-plus"}));
  for (const LlmModel& m : models) {
    SCOPED_TRACE(m.id.toStdString());
    const bool pro = m.id == "deepseek-v4-pro";
    EXPECT_EQ(m.temperature, pro ? 0.0 : 0.3);
    EXPECT_EQ(m.maxTokens, pro ? 4096 : 2048);
    EXPECT_FALSE(m.webSearch);
    EXPECT_EQ(m.supportsVision,
              m.id == "qwen3.6-flash" || m.id == "kimi-k2.6" || m.id == "qwen3.7-plus");
  }
  EXPECT_EQ(models[5].label, "kimi-k2.6");
  EXPECT_EQ(models[0].label, "DeepSeek-V4-Flash");
  EXPECT_EQ(LlmConfig::defaultModel(), models[0]);
}

TEST(LlmConfig, ModelByIdMatchesExactlyElseTheDefault) {
  EXPECT_EQ(LlmConfig::modelById("glm-5.1").label, "GLM-5.1");
  EXPECT_EQ(LlmConfig::modelById("qwen3.7-plus").label, "Qwen3.7-Plus");
  // The lookup neither trims nor ignores case, and it does not look at labels: "GLM-5.1" is the
  // label of "glm-5.1", yet it yields the default.
  for (const char* id : {"", "gpt-x", "DeepSeek-V4-Flash", "GLM-5.1", " glm-5.1"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(LlmConfig::modelById(id).id, "deepseek-v4-flash");
  }
}
