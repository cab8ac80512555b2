// The shared result-layer helpers of the tools: finding an earlier identical result, confirming
// a result layer, and the checks of style, visible count and metadata, each on a fresh snapshot.
#include "features/agent_tools/result_layer_helpers.h"
#include "core/agent/result_layer_identity.h"
#include "features/agent_tools/tool_result_verifiers.h"
#include "support/fake_map_bridge.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace terrakit;
using namespace terrakit::test;

namespace {

// Refuses to make any layer active when asked to.
class RefusingMap : public FakeMapBridge {
public:
  // Off by default, so the tests share this map and only the one about a refused switch turns it
  // on.
  bool refuseActive = false;
  bool setActiveLayer(const QString& id) override {
    if (refuseActive) return false;
    return FakeMapBridge::setActiveLayer(id);
  }
};

// Gives each test an empty fake map and a tool context bound to it. The two helpers work as a
// pair: one plants a layer that carries a buffer fingerprint, the other asks for a buffer with the
// same argument names. A match therefore depends on the source layer and the distance alone.
class ResultLayerHelpers : public ::testing::Test {
protected:
  void SetUp() override { context.bridge = &map; }

  // A layer that an earlier "buffer" made from "src" as it is now.
  LayerSummary& addBufferResult(const QString& id, const QString& name, double distance) {
    // The source must already be on the map, because its identity at this moment goes into the
    // fingerprint. A later change to the source then no longer matches the planted layer.
    const Json args{{"layer", sourceLayerIdentityForResult(map.snapshot(), "src")},
                    {"distance_m", distance},
                    {"dissolve", false},
                    {"scope", "all"}};
    LayerSummary& l = map.addLayer(id, name);
    // Replaces the whole metadata of the layer, so a test that wants other keys there must add
    // them afterwards.
    l.metadata = agentResultMetadata("buffer", agentResultFingerprint("buffer", args));
    return l;
  }
  std::optional<ToolResult> reuseBuffer(const Json& distance) {
    // The source is passed by id and not among the arguments; the helper adds its identity itself.
    // These keys must stay the same as in addBufferResult, or no request would match.
    return geometry_tools::_reuseSourceResultLayer(
        context, "buffer", "src",
        Json{{"distance_m", distance}, {"dissolve", false}, {"scope", "all"}});
  }

  RefusingMap map;
  ToolContext context;
};

TEST(ResultLayerId, NewLayerIdThenLayerIdTrimmed) {
  struct Case {
    Json result;
    std::optional<QString> id;
  };
  // A null new_layer_id falls through to layer_id. When neither gives an id, as with null alone, a
  // blank string or an empty object, the answer is nullopt and not an empty string.
  const Case cases[] = {
      {Json{{"new_layer_id", " n1 "}, {"layer_id", "l1"}}, QStringLiteral("n1")},
      {Json{{"new_layer_id", nullptr}, {"layer_id", "l1"}}, QStringLiteral("l1")},
      {Json{{"layer_id", "l1"}}, QStringLiteral("l1")},
      {Json{{"new_layer_id", nullptr}}, std::nullopt},
      {Json{{"new_layer_id", "   "}}, std::nullopt},
      {Json::object(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resultLayerIdFrom(c.result), c.id) << c.result.dump();
}

TEST_F(ResultLayerHelpers, PresenceCheckReadsAFreshSnapshot) {
  map.addLayer("res", "结果");
  // nullopt means confirmed; a ToolResult is the failure to hand on to the caller.
  EXPECT_EQ(verifyResultLayerInSnapshot(map, Json{{"new_layer_id", "res"}}, "未确认"),
            std::nullopt);
  const auto missing = verifyResultLayerInSnapshot(map, Json{{"new_layer_id", "gone"}}, "未确认");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, ToolExecutionStatus::failure);
  EXPECT_EQ(missing->summary, QStringLiteral("未确认"));
  EXPECT_EQ(missing->data, (Json{{"expected_layer_id", "gone"}}));
  const auto none = verifyResultLayerInSnapshot(map, Json{{"new_layer_id", nullptr}}, "未确认");
  ASSERT_TRUE(none);
  // With no id in the result there is nothing to look for, and that counts as unconfirmed. The
  // expected id is then reported as null.
  EXPECT_EQ(none->data, (Json{{"expected_layer_id", nullptr}}));
  const int reads = map.snapshotCount;
  verifyResultLayerInSnapshot(map, Json{{"layer_id", "res"}}, "未确认");
  // One check costs exactly one snapshot. A check that used an older snapshot could confirm a
  // layer that has since been removed.
  EXPECT_EQ(map.snapshotCount, reads + 1);
}

TEST_F(ResultLayerHelpers, SourceIdentityPinsContentOrCountAndType) {
  LayerSummary& src = map.addLayer("src", "小班");
  // Without a content signature, the feature count and geometry type stand in for the content, so
  // an edit that changes neither gives the same identity.
  EXPECT_EQ(sourceLayerIdentityForResult(map.snapshot(), "src"),
            (Json{{"layer_id", "src"}, {"feature_count", 3}, {"geometry_type", "Polygon"}}));
  src.metadata["contentSignature"] = "abc";
  // Once there is a signature it replaces the count and type, which are then left out.
  EXPECT_EQ(sourceLayerIdentityForResult(map.snapshot(), "src"),
            (Json{{"layer_id", "src"}, {"content_signature", "abc"}}));
  // An unknown layer still gets an identity made of its id alone, and no error is raised.
  EXPECT_EQ(sourceLayerIdentityForResult(map.snapshot(), "nope"), (Json{{"layer_id", "nope"}}));
}

TEST_F(ResultLayerHelpers, IdenticalRequestSwitchesToTheEarlierLayerWhateverItsName) {
  map.addLayer("src", "小班").metadata["contentSignature"] = "v1";
  // The name is unlike anything a buffer would be called, so only the fingerprint in the metadata
  // can lead to this layer.
  addBufferResult("res", "改过的名字", 50.0);
  const auto reused = reuseBuffer(50.0);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->status, ToolExecutionStatus::success);
  EXPECT_EQ(reused->summary, QStringLiteral("已有相同结果图层，已切换到已有图层。"));
  EXPECT_EQ(reused->data["reused"], true);
  EXPECT_EQ(reused->data["layer"]["id"], "res");
  EXPECT_EQ(map.activeLayerId, QStringLiteral("res"));

  // Only the distance differs from the planted 50.0, and that is enough to make it another
  // request.
  EXPECT_EQ(reuseBuffer(60.0), std::nullopt);
  // An edited source has another signature: nothing to reuse.
  map.layer("src")->metadata["contentSignature"] = "v2";
  EXPECT_EQ(reuseBuffer(50.0), std::nullopt);
}

TEST_F(ResultLayerHelpers, RefusedSwitchIsAFailureNamingTheLayer) {
  map.addLayer("src", "小班");
  addBufferResult("res", "小班_缓冲50.0m", 50.0);
  // Set after the layer is planted. The match is still found, so the helper answers with a
  // failure; nullopt would tell the caller to build the same layer a second time.
  map.refuseActive = true;
  const auto r = reuseBuffer(50.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, ToolExecutionStatus::failure);
  EXPECT_EQ(r->summary, QStringLiteral("已有相同结果图层，但未能切换到该图层。"));
  EXPECT_EQ(r->data, (Json{{"reused", false}, {"layer_id", "res"}}));
}

// Covers the two other ways to look up a result: one builds the identities of two sources from
// their ids, the other takes arguments that are already complete. The last part checks what
// happens when the context has no map.
TEST_F(ResultLayerHelpers, TwoSourceAndCompleteFingerprintsAndTheMissingMap) {
  map.addLayer("a", "甲");
  map.addLayer("b", "乙");
  const MapSnapshot s = map.snapshot();
  // The roles are part of the fingerprint as a_layer and b_layer, which is why swapping the two
  // sources below finds nothing.
  const Json two{{"a_layer", sourceLayerIdentityForResult(s, "a")},
                 {"b_layer", sourceLayerIdentityForResult(s, "b")},
                 {"op", "intersection"}};
  map.addLayer("ov", "叠加").metadata =
      agentResultMetadata("overlay", agentResultFingerprint("overlay", two));
  // This fingerprint covers just the given arguments, with no source identity, so the lookup must
  // pass exactly the same ones.
  map.addLayer("st", "统计").metadata =
      agentResultMetadata("group_summary", agentResultFingerprint("group_summary", Json{{"k", 1}}));
  const auto ov = geometry_tools::_reuseTwoSourceResultLayer(context, "overlay", "a", "b",
                                                             Json{{"op", "intersection"}});
  ASSERT_TRUE(ov);
  EXPECT_EQ(ov->data["layer"]["id"], "ov");
  // A and B swapped is another request.
  EXPECT_EQ(geometry_tools::_reuseTwoSourceResultLayer(context, "overlay", "b", "a",
                                                       Json{{"op", "intersection"}}),
            std::nullopt);
  const auto st =
      geometry_tools::_reuseIndustryResultLayer(context, "group_summary", Json{{"k", 1}});
  ASSERT_TRUE(st);
  EXPECT_EQ(map.activeLayerId, QStringLiteral("st"));

  // The bridge is left unset. A missing map is thrown as ToolStateError and not returned as
  // nullopt, which would read as "nothing to reuse".
  ToolContext none;
  try {
    geometry_tools::_reuseSourceResultLayer(none, "buffer", "a", Json::object());
    ADD_FAILURE() << "no error without a map";
  } catch (const ToolStateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("当前没有打开的地图，无法执行该操作。"));
  }
}

TEST(ResultLayerScope, SchemaFragment) {
  // The whole fragment is compared, so a change to the enum values or the description text shows
  // up here.
  EXPECT_EQ(geometry_tools::_scopeSchema(),
            (Json{{"type", "string"},
                  {"enum", {"all", "filtered", "selected"}},
                  {"description", "作用范围（默认 all）：全部 / 当前筛选可见 / 当前选中"}}));
}

// ---- checks of in-place changes ----

TEST_F(ResultLayerHelpers, VisibleCountFallsBackToFeatureCountAndNullWhenGone) {
  LayerSummary& a = map.addLayer("a", "甲");
  a.featureCount = 250;
  // No visible count is set yet, so the feature count of 250 is taken as the number shown.
  EXPECT_EQ(verifyLayerVisibleCount(map, 250, "a"), std::nullopt);
  a.visibleFeatureCount = 12;
  // Once the visible count is set it wins over the feature count, and 12 is confirmed although the
  // layer has 250 features.
  EXPECT_EQ(verifyLayerVisibleCount(map, 12, "a"), std::nullopt);
  const auto differs = verifyLayerVisibleCount(map, 13, "a");
  ASSERT_TRUE(differs);
  EXPECT_EQ(differs->summary,
            QStringLiteral("已发起按位置选择筛选操作，但未能确认地图显示已更新。"));
  EXPECT_EQ(differs->data,
            (Json{{"layer_id", "a"}, {"expected_visible", 13}, {"actual_visible", 12}}));
  const auto gone = verifyLayerVisibleCount(map, 1, "x");
  ASSERT_TRUE(gone);
  // The layer is gone, so the count is reported as null; a 0 would look like a layer with
  // everything filtered out.
  EXPECT_EQ(gone->data["actual_visible"], nullptr);
}

TEST_F(ResultLayerHelpers, StyleCheckNeedsFeatureColoursAndAMovedVersionOrAReachedCount) {
  struct Case {
    const char* what;
    std::optional<int> beforeVersion;
    bool beforeKnown;
    std::optional<int> afterVersion;
    std::optional<QString> mode;
    std::optional<int> colored;
    bool confirmed;
  };
  const QString fc = QStringLiteral("feature_colors");
  // The expected count is 5 in each case. When both versions are known they decide: 1 to 2
  // confirms even with 0 coloured, while 3 to 3 fails even with 10. The count is used only when
  // the earlier version is unknown, and then 5 is enough and 4 is not. Another style mode fails
  // whatever the version says.
  const Case cases[] = {
      {"version moved", 1, true, 2, fc, 0, true},
      {"equal versions, count reached", 3, true, 3, fc, 10, false},
      {"no version before, count reached", std::nullopt, true, 3, fc, 5, true},
      {"no summary before, count reached", std::nullopt, false, 3, fc, 5, true},
      {"no version before, count short", std::nullopt, true, 3, fc, 4, false},
      {"version moved, another mode", 1, true, 2, QStringLiteral("single"), 5, false},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty map, so the layer "a" of the previous case can't be the one
    // that is checked.
    map.layers.clear();
    LayerSummary& a = map.addLayer("a", "甲");
    a.styleVersion = c.beforeVersion;
    std::optional<LayerSummary> before;
    // Copied before the lines below change the layer; taken later, it would already carry the new
    // version.
    if (c.beforeKnown) before = a;
    a.styleVersion = c.afterVersion;
    a.styleMode = c.mode;
    a.featureColorCount = c.colored;
    const auto r = verifyLayerStyleChanged(map, 5, before, "a");
    EXPECT_EQ(!r, c.confirmed) << c.what;
    if (r) {
      EXPECT_EQ(r->summary, QStringLiteral("已发起要素上色操作，但未能确认地图样式状态已更新。"))
          << c.what;
      EXPECT_EQ(r->data["expected_style_mode"], "feature_colors");
      EXPECT_EQ(r->data["expected_colored_count_at_least"], 5);
    }
  }
  // With the layer missing and no summary from before, the actual values and both versions are
  // null, but their keys are still present.
  const auto gone = verifyLayerStyleChanged(map, 1, std::nullopt, "x");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->data, (Json{{"layer_id", "x"},
                              {"expected_style_mode", "feature_colors"},
                              {"actual_style_mode", nullptr},
                              {"expected_colored_count_at_least", 1},
                              {"actual_feature_color_count", nullptr},
                              {"before_style_version", nullptr},
                              {"after_style_version", nullptr}}));
}

TEST(ResultLayerMetadata, NumbersWithinATenThousandthOthersEqualMissingExpectedSkipped) {
  const QStringList keys{"w", "t", "k"};
  EXPECT_TRUE(
      _metadataMatches(Json{{"w", 0.50005}, {"t", "x"}}, Json{{"w", 0.5}, {"t", "x"}}, keys));
  // The difference is 0.0002, over the limit of 0.0001; the 0.00005 above is within it.
  EXPECT_FALSE(_metadataMatches(Json{{"w", 0.5002}}, Json{{"w", 0.5}}, keys));
  // An integer and a floating-point number are compared by value.
  EXPECT_TRUE(_metadataMatches(Json{{"w", 2}}, Json{{"w", 2.0}}, keys));
  EXPECT_FALSE(_metadataMatches(Json{{"t", "y"}}, Json{{"t", "x"}}, keys));
  // A number written as a string is not converted, so it doesn't match the number.
  EXPECT_FALSE(_metadataMatches(Json{{"w", "0.5"}}, Json{{"w", 0.5}}, keys));
  // "k" is not expected: whatever the layer has there is not compared.
  EXPECT_TRUE(_metadataMatches(Json{{"w", 0.5}, {"k", 9}}, Json{{"w", 0.5}}, keys));
  // An expected key the layer lacks does not match.
  EXPECT_FALSE(_metadataMatches(Json::object(), Json{{"w", 0.5}}, keys));
  // An expected key that is not listed is not compared.
  EXPECT_TRUE(_metadataMatches(Json::object(), Json{{"z", 1}}, keys));
  // Metadata that is null never matches, even when nothing is expected; an empty object with
  // nothing to compare does.
  EXPECT_FALSE(_metadataMatches(Json(nullptr), Json::object(), keys));
}

TEST_F(ResultLayerHelpers, MetadataCheckReportsTheListedValues) {
  LayerSummary& a = map.addLayer("a", "甲");
  a.metadata = Json{{"w", 0.50005}, {"other", 1}};
  const QStringList keys{"w", "t"};
  // "t" is listed but not expected, so the layer may lack it, and 0.50005 is close enough to 0.5.
  EXPECT_EQ(verifyLayerMetadataMatches(map, Json{{"w", 0.5}}, "未确认", keys, "a"), std::nullopt);
  // "w" is off by about 0.1. The report is cut down to the listed keys: "x" is dropped from the
  // expected values and "other" from the actual ones.
  const auto r = verifyLayerMetadataMatches(map, Json{{"w", 0.6}, {"x", 1}}, "未确认", keys, "a");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->summary, QStringLiteral("未确认"));
  EXPECT_EQ(r->data,
            (Json{{"layer_id", "a"}, {"expected", {{"w", 0.6}}}, {"actual", {{"w", 0.50005}}}}));
  a.metadata = nullptr;
  // Nothing is expected, yet null metadata still fails, and the report shows null instead of an
  // empty object.
  const auto none = verifyLayerMetadataMatches(map, Json::object(), "未确认", keys, "a");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->data["actual"], nullptr);
}

TEST(OutputFileCheck, ProvesOnlyAFileWithBytes) {
  QTemporaryDir dir;
  const QString full = dir.filePath("a.geojson");
  const QString empty = dir.filePath("e.csv");
  QFile f(full);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // These two characters are the 2 bytes reported below.
  f.write("{}");
  f.close();
  QFile e(empty);
  ASSERT_TRUE(e.open(QIODevice::WriteOnly));
  // Opening for writing has already created the file, so it exists with a size of 0.
  e.close();

  // A proven file writes the trimmed path and its size into the caller's map.
  Json data{{"rows", 3}};
  EXPECT_EQ(verifyOutputFilePath("  " + full + " ", "未确认", &data), std::nullopt);
  EXPECT_EQ(data, (Json{{"rows", 3}, {"path", toStd(full)}, {"bytes", 2}}));
  // The map is optional; without it the check only gives its verdict.
  EXPECT_EQ(verifyOutputFilePath(full, "未确认"), std::nullopt);

  struct Case {
    QString path;
    Json expected;
  };
  // A blank path, a path with no file, a directory and an empty file each fail. The directory is
  // reported as not existing, because only a regular file counts, while the empty file is reported
  // with its 0 bytes. The entries already in the caller's map are carried into the failure data.
  const Case cases[] = {
      {"  ", Json{{"rows", 3}, {"path_missing", true}}},
      {dir.filePath("none.csv"),
       Json{{"rows", 3}, {"path", toStd(dir.filePath("none.csv"))}, {"exists", false}}},
      {dir.path(), Json{{"rows", 3}, {"path", toStd(dir.path())}, {"exists", false}}},
      {empty, Json{{"rows", 3}, {"path", toStd(empty)}, {"bytes", 0}}},
  };
  for (const Case& c : cases) {
    Json given{{"rows", 3}};
    const auto r = verifyOutputFilePath(c.path, "未确认", &given);
    ASSERT_TRUE(r) << c.path.toStdString();
    EXPECT_EQ(r->status, ToolExecutionStatus::failure);
    EXPECT_EQ(r->summary, QStringLiteral("未确认"));
    EXPECT_EQ(r->data, c.expected) << c.path.toStdString();
    EXPECT_EQ(given, (Json{{"rows", 3}}));  // a failure leaves the caller's map alone
  }

  // This form takes the path from the tool's own result and writes the size back into it, so the
  // result is passed as a changeable object.
  Json result{{"path", toStd(full)}, {"count", 4}};
  EXPECT_EQ(verifyOutputFileResult(result), std::nullopt);
  EXPECT_EQ(result["bytes"], 2);
  Json noPath{{"count", 4}};
  const auto missing = verifyOutputFileResult(noPath);
  ASSERT_TRUE(missing);
  // No message is passed in, so the helper uses its own export wording.
  EXPECT_EQ(missing->summary, QStringLiteral("已发起导出，但未能确认结果文件已保存。"));
  EXPECT_EQ(missing->data, (Json{{"count", 4}, {"path_missing", true}}));
}

}  // namespace
