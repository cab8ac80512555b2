// Fingerprints of result layers and the lookups in a snapshot. The expected hashes were taken
// from an independent FNV-1a over the UTF-16 code units of the canonical text.
#include "core/agent/result_layer_identity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace terrakit;

namespace {

Json parse(const char* text) { return Json::parse(text); }

LayerSummary summary(const QString& id, Json metadata = nullptr) {
  LayerSummary s;
  s.id = id;
  s.name = QStringLiteral("图层") + id;
  s.geometryType = QStringLiteral("Polygon");
  s.featureCount = 3;
  s.metadata = std::move(metadata);
  return s;
}

}  // namespace

TEST(ResultLayerFingerprint, MatchesTheReferenceHashes) {
  struct Case {
    const char* args;
    const char* fingerprint;
  };
  const Case cases[] = {
      {R"({"distance":10})", "474fba21"},
      // A real is not the integer of the same value.
      {R"({"distance":10.0})", "0fdff953"},
      // Key order and blanks around texts do not count; a null entry is no entry.
      {R"({"b":1,"a":" x "})", "79ed4931"},
      {R"({"a":"x","b":1,"c":null})", "79ed4931"},
      // Leading zeros stay: always 8 digits.
      {R"({"distance":171})", "007e4fbf"},
      // Chinese text hashes its UTF-16 units (83016b93 over the UTF-8 bytes).
      {R"({"layer":"道路","distance":2.5})", "428a5bf8"},
      {R"({"layer":{"layer_id":"7","content_signature":"3:12"},"distance":10.0,"dissolve":true})",
       "983f0ac5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const QString fp = agentResultFingerprint(QStringLiteral("buffer"), parse(c.args));
    EXPECT_EQ(fp.toStdString(), c.fingerprint);
  }
  EXPECT_NE(agentResultFingerprint("buffer", parse(R"({"distance":10})")),
            agentResultFingerprint("clip", parse(R"({"distance":10})")));
}

TEST(ResultLayerFingerprint, CanonicalTextFollowsFixedRules) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Json args;
    const char* text;  // the canonical args
  };
  const Case cases[] = {
      {Json{{"v", 1.0}}, R"({"v":1.0})"},
      {Json{{"v", 1e-7}}, R"({"v":1e-7})"},
      {Json{{"v", 1e-6}}, R"({"v":0.000001})"},
      {Json{{"v", 1e21}}, R"({"v":1e+21})"},
      {Json{{"v", 1e20}}, R"({"v":100000000000000000000.0})"},
      {Json{{"v", 1.5e300}}, R"({"v":1.5e+300})"},
      {Json{{"v", 2.5e-9}}, R"({"v":2.5e-9})"},
      {Json{{"v", 123.456}}, R"({"v":123.456})"},
      {Json{{"v", -0.25}}, R"({"v":-0.25})"},
      {Json{{"v", 0.1}}, R"({"v":0.1})"},
      {Json{{"v", 0.0}}, R"({"v":0.0})"},
      {Json{{"v", -12}}, R"({"v":-12})"},
      {Json{{"v", std::nan("")}}, R"({"v":"NaN"})"},
      {Json{{"v", inf}}, R"({"v":"Infinity"})"},
      {Json{{"v", -inf}}, R"({"v":"-Infinity"})"},
      {Json{{"v", true}}, R"({"v":true})"},
      // Lists keep their nulls and their order; maps inside lists are canonical too.
      {parse(R"({"v":[1,null,{"b":null,"a":" y"}]})"), R"({"v":[1,null,{"a":"y"}]})"},
      // Keys by UTF-16 code units: a surrogate pair (U+1F600) sorts before U+FF21.
      {parse(R"({"Ａ":1,"😀":2,"B":3})"), R"({"B":3,"😀":2,"Ａ":1})"},
      // Escapes: quote, backslash, the short control escapes, other controls as \u.
      {Json{{"v",
             "a\"b\\c\td\ne\x01"
             "f\rg\b\fh"}},
       R"({"v":"a\"b\\c\td\ne\u0001f\rg\b\fh"})"},
      // White space of any kind is trimmed, inner text and Chinese stay as written.
      {Json{{"v", "\u3000林 地\u00a0\n"}}, R"({"v":"林 地"})"},
      {Json(nullptr), "null"},
      {Json::array({2, 1}), "[2,1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(agentResultCanonicalText(QStringLiteral("op"), c.args).toStdString(),
              std::string(R"({"operation":"op","args":)") + c.text + "}");
  }
}

TEST(ResultLayerIdentity, LayerIdentityKeys) {
  EXPECT_EQ(agentLayerIdentity("7", QStringLiteral("3:12"), 3, QStringLiteral("Polygon")).dump(),
            R"({"layer_id":"7","content_signature":"3:12"})");
  // Without a signature: the count and the type (an empty type says nothing).
  EXPECT_EQ(agentLayerIdentity("7", QString(), 0, QStringLiteral("Raster")).dump(),
            R"({"layer_id":"7","feature_count":0,"geometry_type":"Raster"})");
  EXPECT_EQ(agentLayerIdentity("7", std::nullopt, 4, QString()).dump(),
            R"({"layer_id":"7","feature_count":4})");
  EXPECT_EQ(agentLayerIdentity("7").dump(), R"({"layer_id":"7"})");

  LayerSummary vector = summary("1", Json{{"contentSignature", "3:99"}, {"sourcePath", "/a"}});
  EXPECT_EQ(agentLayerIdentityFromSummary(vector).dump(),
            R"({"layer_id":"1","content_signature":"3:99"})");
  LayerSummary raster = summary("2", Json{{"contentSignature", 5}});  // not a text
  raster.geometryType = QStringLiteral("Raster");
  raster.featureCount = 0;
  EXPECT_EQ(agentLayerIdentityFromSummary(raster).dump(),
            R"({"layer_id":"2","feature_count":0,"geometry_type":"Raster"})");

  EXPECT_EQ(agentResultMetadata("clip", "0a1b2c3d").dump(),
            R"({"agentResult":true,"agentOperation":"clip","agentFingerprint":"0a1b2c3d"})");
}

TEST(ResultLayerIdentity, LookupsInASnapshot) {
  MapSnapshot snapshot;
  snapshot.layers << summary("plain")
                  << summary("text", Json{{"agentResult", "true"},
                                          {"agentOperation", "buffer"},
                                          {"agentFingerprint", "00abcdef"}})
                  << summary("other", agentResultMetadata("clip", "00abcdef"))
                  << summary("hit", agentResultMetadata("buffer", "00abcdef"))
                  << summary("hit", agentResultMetadata("buffer", "00abcdef"));
  snapshot.layers.last().name = QStringLiteral("second");

  const auto found = findAgentResultLayer(snapshot, "buffer", "00abcdef");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "hit");
  EXPECT_EQ(found->name, QStringLiteral("图层hit"));  // the first of the two
  EXPECT_FALSE(findAgentResultLayer(snapshot, "buffer", "00abcdee"));
  EXPECT_FALSE(findAgentResultLayer(snapshot, "dissolve", "00abcdef"));

  ASSERT_TRUE(layerSummaryById(snapshot, "hit"));
  EXPECT_EQ(layerSummaryById(snapshot, "hit")->name, QStringLiteral("图层hit"));
  EXPECT_FALSE(layerSummaryById(snapshot, "missing"));
}

TEST(ResultLayerIdentity, SqlLayoutDoesNotCount) {
  const QString twoLines =
      QStringLiteral("  SELECT name,\n\t    area\r\nFROM 地块\u00a0\u00a0WHERE\u3000area > 1  \n");
  EXPECT_EQ(normalizeSqlForResultFingerprint(twoLines),
            QStringLiteral("SELECT name, area FROM 地块 WHERE area > 1"));
  const Json a{{"sql", toStd(normalizeSqlForResultFingerprint(twoLines))}};
  const Json b{{"sql", "SELECT name, area FROM 地块 WHERE area > 1"}};
  EXPECT_EQ(agentResultFingerprint("sql_to_layer", a), agentResultFingerprint("sql_to_layer", b));
}
