/*
 * Feeds model answers as plain text to the router's parser and compares the intents it returns, so
 * no model is called. An answer has its JSON part cut out, then its kind, confidence and target
 * are checked, and what passes becomes an intent with its flags. Results are flattened to text by
 * describeIntent, which lets one table row check kind, target and confidence together.
 */
#include "core/agent/intent/llm_intent_router.h"

#include "intent_fixtures.h"

#include <gtest/gtest.h>

using namespace terrakit;
using namespace terrakit::test;

namespace {

struct AnswerCase {
  const char* answer;
  const char* intents;  // describeIntent of each intent, joined by " | "; "" for none
};

// An empty list joins to an empty string, which is how rows expecting nothing are written. The
// order of the intents is kept and so is checked too.
QString describeAll(const QList<ParsedAgentIntent>& intents) {
  QStringList out;
  for (const ParsedAgentIntent& i : intents) out << describeIntent(i);
  return out.join(QStringLiteral(" | "));
}

// Failures come in two sizes. A bad kind or confidence drops the whole intent, while an unusable
// target leaves a non-removal intent standing with target none. The ordinal 1e20 is out of range
// and ends as none, 2.7 is cut to 2, and the name 12 becomes text.
TEST(LlmIntentRouterTest, ReadsTheModelsAnswer) {
  // For a range, count wins over value: start "2", count 2 and value 9 give 2+2. Without a usable
  // start it begins at 1, so start "x" with value "4" gives 1+4. A named extension likewise wins
  // over value, and .GeoJSON is put in lower case. Numbers written as strings are read, as with
  // confidence "0.88", but 很高 is no number and drops the intent.
  const QList<AnswerCase> cases = {
      // Wrapped in a code fence, with or without "json" in any letter case, or in prose.
      {"```json\n{\"intent\":\"zoomToLayer\",\"target\":{\"type\":\"layerName\",\"value\":\"道路\"}"
       ","
       "\"confidence\":0.9}\n```",
       "zoomToLayer name:道路 0.9"},
      {"```JSON {\"intent\":\"countLayers\",\"confidence\":0.85}```", "countLayers none 0.85"},
      {"```\n{\"intent\":\"countLayers\",\"confidence\":1}\n```", "countLayers none 1"},
      {"结果如下：{\"intent\":\"scanFiles\",\"target\":{\"type\":\"fileType\",\"value\":\"TIF\"},"
       "\"confidence\":0.9} 以上",
       "scanFiles fileType:.tif 0.9"},
      // Two interpretations give two intents; more than two objects, the first two.
      {"[{\"intent\":\"zoomToLayer\",\"target\":{\"type\":\"layerOrdinal\",\"value\":2},"
       "\"confidence\":0.9},{\"intent\":\"showOnlyLayer\",\"target\":{\"type\":\"layerOrdinal\","
       "\"value\":\"2\"},\"confidence\":0.9}]",
       "zoomToLayer ordinal:2 0.9 | showOnlyLayer ordinal:2 0.9"},
      {"[1,{\"intent\":\"countLayers\",\"confidence\":0.9},{\"intent\":\"countFeatures\","
       "\"confidence\":0.9},{\"intent\":\"scanFiles\",\"confidence\":0.9}]",
       "countLayers none 0.9 | countFeatures none 0.9"},
      // Unknown kinds, low confidence and text that is no JSON give nothing.
      {"{\"intent\":\"unknown\",\"confidence\":0.99}", ""},
      {"{\"intent\":\"hideLayer\",\"confidence\":0.99}", ""},
      {"unknown", ""},
      {"{\"intent\":\"countLayers\",\"confidence\":0.79}", ""},
      {"{\"intent\":\"countLayers\"}", ""},
      {"{\"intent\":\"countLayers\",\"confidence\":\"0.88\"}", "countLayers none 0.88"},
      {"{\"intent\":\"countLayers\",\"confidence\":\"很高\"}", ""},
      {"[\"countLayers\"]", ""},
      {"{\"intent\":\"countLayers\",\"confidence\":0.9", ""},
      // Removal needs 0.95 and a target.
      {"{\"intent\":\"removeLayer\",\"target\":{\"type\":\"layerName\",\"value\":\"道路\"},"
       "\"confidence\":0.9}",
       ""},
      {"{\"intent\":\"removeLayer\",\"target\":{\"type\":\"layerName\",\"value\":\"道路\"},"
       "\"confidence\":0.97}",
       "removeLayer name:道路 0.97"},
      {"{\"intent\":\"removeLayer\",\"confidence\":0.99}", ""},
      // Base maps default to on; a "visible" that is no boolean takes the default.
      {"{\"intent\":\"toggleBasemap\",\"target\":{\"type\":\"baseMap\",\"value\":\"影像\"},"
       "\"confidence\":0.9}",
       "toggleBasemap basemap:影像:on 0.9"},
      {"{\"intent\":\"toggleBasemap\",\"target\":{\"type\":\"baseMap\",\"name\":\"矢量\","
       "\"visible\":false},\"confidence\":0.9}",
       "toggleBasemap basemap:矢量:off 0.9"},
      {"{\"intent\":\"toggleBasemap\",\"target\":{\"type\":\"baseMap\",\"value\":\"影像\","
       "\"visible\":\"no\"},\"confidence\":0.9}",
       "toggleBasemap basemap:影像:on 0.9"},
      // Batches default to hide.
      {"{\"intent\":\"setLayersVisibility\",\"target\":{\"type\":\"layerRange\",\"value\":3},"
       "\"confidence\":0.9}",
       "setLayersVisibility batch:off:range:1+3 0.9"},
      {"{\"intent\":\"setLayersVisibility\",\"target\":{\"type\":\"layerRange\",\"start\":\"2\","
       "\"count\":2,\"value\":9,\"visible\":true},\"confidence\":0.9}",
       "setLayersVisibility batch:on:range:2+2 0.9"},
      {"{\"intent\":\"setLayersVisibility\",\"target\":{\"type\":\"layerRange\",\"start\":\"x\","
       "\"value\":\"4\",\"visible\":1},\"confidence\":0.9}",
       "setLayersVisibility batch:off:range:1+4 0.9"},
      {"{\"intent\":\"setLayersVisibility\",\"target\":{\"type\":\"layerRange\",\"value\":\"多\"},"
       "\"confidence\":0.9}",
       "setLayersVisibility none 0.9"},
      {"{\"intent\":\"setLayersVisibility\",\"target\":{\"type\":\"notFileType\",\"value\":\"SHP\","
       "\"visible\":true},\"confidence\":0.9}",
       "setLayersVisibility batch:on:notType:.shp 0.9"},
      {"{\"intent\":\"setLayersVisibility\",\"target\":{\"type\":\"notCategory\",\"category\":"
       "\" imagery \",\"value\":\"x\"},\"confidence\":0.9}",
       "setLayersVisibility batch:off:notCategory:imagery 0.9"},
      {"{\"intent\":\"setLayersVisibility\",\"target\":{\"type\":\"layerName\",\"value\":\"道路\"},"
       "\"confidence\":0.9}",
       "setLayersVisibility none 0.9"},
      // Other targets.
      {"{\"intent\":\"setActiveLayer\",\"target\":{\"type\":\"activeLayer\"},\"confidence\":0.9}",
       "setActiveLayer active 0.9"},
      {"{\"intent\":\"zoomToLayer\",\"target\":{\"type\":\"layerOrdinal\",\"value\":2.7},"
       "\"confidence\":0.9}",
       "zoomToLayer ordinal:2 0.9"},
      {"{\"intent\":\"zoomToLayer\",\"target\":{\"type\":\"layerOrdinal\",\"value\":1e20},"
       "\"confidence\":0.9}",
       "zoomToLayer none 0.9"},
      {"{\"intent\":\"zoomToLayer\",\"target\":{\"type\":\"layerName\",\"value\":12},"
       "\"confidence\":0.9}",
       "zoomToLayer name:12 0.9"},
      {"{\"intent\":\"scanFiles\",\"target\":{\"type\":\"fileType\",\"extension\":\".GeoJSON\","
       "\"value\":\"shp\"},\"confidence\":0.9}",
       "scanFiles fileType:.geojson 0.9"},
      {"{\"intent\":\"zoomToLayer\",\"target\":{\"type\":\"somewhere\"},\"confidence\":0.9}",
       "zoomToLayer none 0.9"},
      {"{\"intent\":\"zoomToLayer\",\"target\":\"道路\",\"confidence\":0.9}",
       "zoomToLayer none 0.9"},
  };
  for (const AnswerCase& c : cases) {
    const QString answer = QString::fromUtf8(c.answer);
    // The confidence is part of the compared text, so a row also fails when a value is altered on
    // the way.
    EXPECT_EQ(describeAll(LlmIntentRouter::parseIntentCandidates(answer)),
              QString::fromUtf8(c.intents))
        << c.answer;
  }
}

// The removal answer does not ask for confirmation itself; being a removal is enough to set both
// flags. Its 0.96 has to stay above the removal bar, or the list comes back empty.
TEST(LlmIntentRouterTest, MarksRemovalsAndAskedConfirmations) {
  const auto removal = LlmIntentRouter::parseIntentCandidates(QStringLiteral(
      R"({"intent":"removeLayer","target":{"type":"activeLayer"},"confidence":0.96})"));
  // Fatal, since indexing an empty list below would be out of bounds.
  ASSERT_EQ(removal.size(), 1);
  EXPECT_TRUE(removal[0].destructive);
  EXPECT_TRUE(removal[0].requiresConfirmation);
  // The reason is a fixed text, not something taken from the answer.
  EXPECT_EQ(removal[0].reason, "LLM intent JSON");

  // The model may ask for confirmation of a harmless command; that does not make the command
  // destructive.
  const auto asked = LlmIntentRouter::parseIntentCandidates(
      QStringLiteral(R"({"intent":"countLayers","confidence":0.9,"requires_confirmation":true})"));
  ASSERT_EQ(asked.size(), 1);
  EXPECT_FALSE(asked[0].destructive);
  EXPECT_TRUE(asked[0].requiresConfirmation);

  // The flag must be a real JSON boolean: the string "true" counts as not asked, unlike
  // confidence, where a numeric string is accepted.
  const auto plain = LlmIntentRouter::parseIntentCandidates(QStringLiteral(
      R"({"intent":"countLayers","confidence":0.9,"requires_confirmation":"true"})"));
  ASSERT_EQ(plain.size(), 1);
  EXPECT_FALSE(plain[0].requiresConfirmation);
}

// The cut runs to the outer closing brace; stopping at the first one would leave {"a":{"b":1}
// unbalanced. In "} 无 {" the closing brace comes first, so there is nothing to cut and the text
// comes back unchanged. With an array and an object side by side in prose, the object is taken.
TEST(LlmIntentRouterTest, ExtractsTheJsonPart) {
  const QList<QPair<const char*, const char*>> cases = {
      {"  ```json  [1, 2]  ```  ", "[1, 2]"},
      {"```Json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"说明 {\"a\":{\"b\":1}} 结束", "{\"a\":{\"b\":1}}"},
      {"} 无 {", "} 无 {"},
      {"[1] 和 {\"a\":1}", "{\"a\":1}"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(LlmIntentRouter::_extractJson(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

}  // namespace
