// The editing tools on an in-memory map with editable layers: their argument checks, refusals,
// texts and the checks of their own effect; features a call does not name keep their
// coordinates and values.
#include "features/agent_tools/editing_tools.h"
#include "tool_fixture.h"

#include <QSet>

#include <algorithm>
#include <cmath>

using namespace terrakit;
using namespace terrakit::test;

namespace {

// One feature of an editable layer: its centre stands for its geometry.
struct FakeFeature {
  double lng = 0;
  double lat = 0;
  AttrMap attrs;
  // Exact comparison of both doubles and every attribute, so a feature that a tool was not asked
  // to touch has to come back bit for bit the same.
  bool operator==(const FakeFeature&) const = default;
};

// FakeMapBridge with vector layers whose features and records can be changed and read back.
class EditableMap : public FakeMapBridge {
public:
  QHash<QString, QList<FakeFeature>> features;
  QHash<QString, QStringList> fields;
  QSet<QString> editing;     // layers open in the edit session
  bool ignoreMoves = false;  // moveFeatureByMeters answers true but moves nothing

  // `n` points (or lines, polygons) at (116 + i/100, 39), record "n" = i.
  void addEditable(const QString& id, const QString& name, int n,
                   const QString& type = QStringLiteral("Polygon")) {
    // The layer has to be added before changed() runs, because changed() writes through the
    // pointer that layer(id) gives.
    addLayer(id, name, "vector", type);
    QList<FakeFeature> list;
    // With n = 4 the longitudes are 116, 116.01, 116.02 and 116.03, and "n" holds "0" to "3". A
    // test can therefore tell from either one which feature ended up at an index.
    for (int i = 0; i < n; ++i)
      list << FakeFeature{116 + i / 100.0, 39, {{"n", QString::number(i)}}};
    features[id] = list;
    fields[id] = {"n"};
    changed(id);
  }

  // The summary follows every change: a new content signature each time.
  void changed(const QString& id) {
    // Call it after features and fields hold their new state, since the count and the field names
    // are copied from them here. The signature is count:serial: a layer of 4 that is the first to
    // change gets "4:1", and a move in it later still gives a new signature although the count
    // stays 4.
    LayerSummary* l = layer(id);
    l->featureCount = int(features[id].size());
    l->fieldNames = fields[id];
    l->metadata = Json{
        {"contentSignature", toStd(QStringLiteral("%1:%2").arg(l->featureCount).arg(++_serial))}};
  }

  // No value means an unknown layer, while an existing layer without features gives an empty list;
  // the field lookup below makes the same difference.
  std::optional<QList<AttrMap>> layerAttributes(const QString& id) override {
    if (!features.contains(id)) return std::nullopt;
    QList<AttrMap> rows;
    for (const FakeFeature& f : features[id]) rows << f.attrs;
    return rows;
  }
  std::optional<QStringList> layerFields(const QString& id) override {
    if (!fields.contains(id)) return std::nullopt;
    return fields[id];
  }
  bool hasActiveEditSessionForLayer(const QString& id) override { return editing.contains(id); }
  // Reads the live coordinates, so asking before and after a move shows whether the feature went
  // anywhere. An index outside the list gives no value.
  std::optional<std::array<double, 2>> featureCenter(const QString& id, int index) override {
    if (!features.contains(id) || index < 0 || index >= features[id].size()) return std::nullopt;
    return std::array<double, 2>{features[id][index].lng, features[id][index].lat};
  }

  // The gate in front of all four writers below: an unknown layer and one open in the edit session
  // are both turned away, and the caller cannot tell them apart by the answer.
  bool usable(const QString& id) const { return features.contains(id) && !editing.contains(id); }

  // Answers the index of the appended feature, or no value when the layer is not usable or the
  // geometry does not fit. Only the type word and, for lines, the number of positions are looked
  // at; the coordinates are dropped and the new feature sits at (0, 0).
  QFuture<std::optional<int>> addFeatureToLayer(const QString& id, const Json& geometry,
                                                const AttrMap& attrs) override {
    const QString type = fromStd(geometry.value("type", std::string())).toLower();
    const QString kind = layer(id) ? layer(id)->geometryType.toLower() : QString();
    // The layer's kind is matched by substring and the geometry's type as a whole, both in lower
    // case. A line needs two positions or more; an unknown layer has an empty kind, which fits
    // nothing.
    const bool fits = (kind.contains("polygon") && type == "polygon") ||
                      (kind.contains("line") && type == "linestring" &&
                       geometry.value("coordinates", Json::array()).size() >= 2) ||
                      (kind.contains("point") && type == "point");
    if (!usable(id) || !fits) return QtFuture::makeReadyFuture(std::optional<int>());
    // Only the field list grows. Earlier features get no entry for a new field, unlike in
    // setFeatureFieldValues, so they still compare equal to a snapshot taken before the call.
    for (auto it = attrs.cbegin(); it != attrs.cend(); ++it)
      if (!fields[id].contains(it.key())) fields[id] << it.key();
    features[id] << FakeFeature{0, 0, attrs};
    changed(id);
    return QtFuture::makeReadyFuture(std::optional<int>(int(features[id].size()) - 1));
  }
  // Answers how many features went: 0 when no index was valid, no value when the layer is not
  // usable. Repeated and out-of-range indices are dropped first, so {1, 1, 99} on four features
  // counts as 1.
  QFuture<std::optional<int>> deleteFeatures(const QString& id,
                                             const QList<int>& indices) override {
    if (!usable(id)) return QtFuture::makeReadyFuture(std::optional<int>());
    QList<int> valid;
    for (int i : indices)
      if (i >= 0 && i < features[id].size() && !valid.contains(i)) valid << i;
    // Highest index first, because each removal shifts the features behind it. For {0, 2} the
    // order is 2, then 0; the other way round, the second removal would hit the feature that was
    // at 3.
    std::sort(valid.rbegin(), valid.rend());
    for (int i : valid) features[id].removeAt(i);
    if (!valid.isEmpty()) changed(id);
    return QtFuture::makeReadyFuture(std::optional<int>(int(valid.size())));
  }
  QFuture<bool> moveFeatureByMeters(const QString& id, int index, double dx, double dy) override {
    if (!usable(id) || index < 0 || index >= features[id].size())
      return QtFuture::makeReadyFuture(false);
    if (!ignoreMoves) {
      // A fixed number of metres per degree is enough here: 10 m east adds about 0.000118 degrees.
      // With offsets of 0 the coordinates stay as they are, yet the layer gets a new signature and
      // the answer is still true, so neither of them proves a move.
      features[id][index].lng += dx / 85000.0;
      features[id][index].lat += dy / 111000.0;
      changed(id);
    }
    return QtFuture::makeReadyFuture(true);
  }
  // Answers the number of rows written. An empty field name writes nothing and answers 0; keys
  // outside the list are skipped and not counted.
  QFuture<std::optional<int>> setFeatureFieldValues(const QString& id, const QString& field,
                                                    const QHash<int, QString>& values) override {
    if (!usable(id)) return QtFuture::makeReadyFuture(std::optional<int>());
    if (field.isEmpty()) return QtFuture::makeReadyFuture(std::optional<int>(0));
    // A field that is new to the layer is first given to every feature with an empty value, so
    // rows that the call does not name hold "" rather than lacking the key.
    if (!fields[id].contains(field)) {
      fields[id] << field;
      for (FakeFeature& f : features[id]) f.attrs.insert(field, QString());
    }
    int written = 0;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
      if (it.key() >= 0 && it.key() < features[id].size()) {
        features[id][it.key()].attrs.insert(field, it.value());
        ++written;
      }
    changed(id);
    return QtFuture::makeReadyFuture(std::optional<int>(written));
  }

private:
  // One counter for all layers that is never set back, so no two changes in a map share a
  // signature.
  int _serial = 0;
};

// Each test gets its own fixture object and with it a fresh map, so edits do not leak from one
// test to the next.
class EditingTools : public ToolFixture {
protected:
  void SetUp() override {
    ToolFixture::SetUp();
    // Set after the base class's set-up, so that this map is the one the tools find in the
    // context.
    context.bridge = &edits;
    // The tests count on these sizes: polygon indices run from 0 to 3, and the next added feature
    // gets 4.
    edits.addEditable("poly", QStringLiteral("小班"), 4);
    edits.addEditable("line", QStringLiteral("道路"), 2, "LineString");
  }
  // Past the registry's schema check, for the argument faults the tool finds itself.
  ToolResult direct(const QString& name, const Json& args) {
    const QFuture<ToolResult> f = registry.lookup(name)->execute(args, context);
    // The future has to be finished before its result is taken; settle() waits for it.
    settle(f);
    return f.result();
  }
  EditableMap edits;
};

// One closed ring with three distinct corners and the first repeated at the end, so the shape is a
// triangle in spite of the name. The checks on the fake need only its type.
Json square() {
  return Json{{"type", "Polygon"},
              {"coordinates", {{{116, 39}, {116.1, 39}, {116.1, 39.1}, {116, 39}}}}};
}

TEST_F(EditingTools, OneShotToolsAndWritersRefuseTheLayerOfTheEditSession) {
  edits.editing.insert("poly");
  const QList<FakeFeature> before = edits.features["poly"];
  const Json cutter = square();
  // Arguments that are otherwise complete and valid for "poly", so the open session is the one
  // reason left for a refusal.
  const std::pair<const char*, Json> calls[] = {
      {"add_feature", {{"layer_id", "poly"}, {"geometry", square()}}},
      {"delete_features", {{"layer_id", "poly"}, {"feature_indices", {0}}}},
      {"move_feature",
       {{"layer_id", "poly"}, {"feature_index", 0}, {"dx_meters", 1}, {"dy_meters", 1}}},
      {"merge_features", {{"layer_id", "poly"}, {"feature_indices", {0, 1}}}},
      {"geometry_cut", {{"layer_id", "poly"}, {"op", "erase"}, {"cutter", cutter}}},
      {"fill_holes", {{"layer_id", "poly"}}},
      {"edit_attributes",
       {{"layer_id", "poly"}, {"field", "n"}, {"value", "x"}, {"feature_indices", {0}}}},
      {"batch_assign_field", {{"layer_id", "poly"}, {"field", "n"}, {"value", "x"}}},
      {"field_calculator", {{"layer_id", "poly"}, {"field", "n"}, {"expression", "1"}}},
  };
  for (const auto& [name, args] : calls) {
    const ToolResult r = call(name, args);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << name;
    EXPECT_EQ(r.summary, QStringLiteral("该图层正在编辑中，请先应用或放弃当前编辑后再操作。"))
        << name;
    EXPECT_EQ(r.data, Json::object()) << name;
    // Without a map the standard failure comes after the argument checks.
    EXPECT_EQ(callWithoutMap(name, args).summary, kNoMap) << name;
  }
  // Checked once after all the calls: had one of them written before refusing, a coordinate, a
  // value or the number of features would differ.
  EXPECT_EQ(edits.features["poly"], before);

  // The session tools want the reverse.
  const Json parts{{"layer_id", "line"}, {"action", "explode_parts"}, {"feature_index", 0}};
  // "line" is not in the editing set, and this tool refuses for that very reason, where the tools
  // above refuse a layer that is in it.
  EXPECT_EQ(call("manage_geometry_parts", parts).summary,
            QStringLiteral("该图层未进入编辑，不能管理洞或部件。"));
  // "poly" is still in the editing set here, so an open session alone does not make a history.
  EXPECT_EQ(call("get_edit_history", {{"layer_id", "poly"}}).summary,
            QStringLiteral("该图层当前没有编辑历史。"));
}

TEST_F(EditingTools, AddFeatureChecksTheKindAndAppendsNewFields) {
  const Json polygonOnLine{{"layer_id", "line"}, {"geometry", square()}};
  const Json onePosition{{"layer_id", "line"},
                         {"geometry", {{"type", "LineString"}, {"coordinates", {{116, 39}}}}}};
  // Two ways not to fit a line layer, a wrong type and too few positions, end in the same text,
  // since the map answers both with no value.
  for (const Json& args : {polygonOnLine, onePosition}) {
    const ToolResult r = call("add_feature", args);
    EXPECT_EQ(r.summary, QStringLiteral("新增失败：图层不存在，或几何类型与图层不相容/非法。"));
  }
  // Geometry as text is turned down by the argument check, before the layer's kind matters; hence
  // the different message.
  EXPECT_EQ(
      direct("add_feature", {{"layer_id", "line"}, {"geometry", "LINESTRING(1 2, 3 4)"}}).summary,
      QStringLiteral("需要 layer_id 与 GeoJSON geometry 对象。"));

  const QList<FakeFeature> before = edits.features["poly"];
  const ToolResult added =
      call("add_feature", {{"layer_id", "poly"},
                           {"geometry", square()},
                           {"attrs", {{"新字段", "甲"}, {"n", 7}, {"空", nullptr}}}});
  EXPECT_EQ(added.status, ToolExecutionStatus::success);
  // Four features were there, at 0 to 3, so the new one is at 4.
  EXPECT_EQ(added.summary, QStringLiteral("已新增 1 个要素（序号 4）。"));
  EXPECT_EQ(added.data, (Json{{"layer_id", "poly"}, {"feature_index", 4}}));
  EXPECT_EQ(edits.fields["poly"], (QStringList{"n", "新字段", "空"}));
  // Values are stored as text: the number 7 becomes "7" and null becomes an empty string, with its
  // field still added.
  EXPECT_EQ(edits.features["poly"][4].attrs, (AttrMap{{"n", "7"}, {"新字段", "甲"}, {"空", ""}}));
  EXPECT_EQ(edits.features["poly"].mid(0, 4), before);
}

TEST_F(EditingTools, DeleteCountsDistinctIndicesAndChecksTheNewCount) {
  const FakeFeature kept0 = edits.features["poly"][0], kept2 = edits.features["poly"][2];
  // 1.7 counts as index 1 and "x" is dropped, so three entries name one feature. The original 0,
  // 1, 2, 3 becomes 0, 2, 3, which is why the former feature 2 is looked for at index 1 below.
  const ToolResult twice =
      direct("delete_features", {{"layer_id", "poly"}, {"feature_indices", {1, 1.7, "x"}}});
  EXPECT_EQ(twice.status, ToolExecutionStatus::success);
  EXPECT_EQ(twice.summary, QStringLiteral("已删除 1 个要素。"));
  EXPECT_EQ(twice.data, (Json{{"layer_id", "poly"}, {"deleted", 1}}));
  // The others close the gap with their coordinates and values.
  ASSERT_EQ(edits.features["poly"].size(), 3);
  EXPECT_EQ(edits.features["poly"][0], kept0);
  EXPECT_EQ(edits.features["poly"][1], kept2);

  // After the first deletion the valid indices are 0 to 2, so 3 is now out of range as well. The
  // map's answer of 0 is a failure to the tool, but the data still carries the count.
  const ToolResult outside =
      call("delete_features", {{"layer_id", "poly"}, {"feature_indices", {-1, 3, 99}}});
  EXPECT_EQ(outside.status, ToolExecutionStatus::failure);
  EXPECT_EQ(outside.summary, QStringLiteral("没有实际删除任何要素。"));
  EXPECT_EQ(outside.data, (Json{{"layer_id", "poly"}, {"deleted", 0}}));
  EXPECT_EQ(edits.features["poly"].size(), 3);

  for (const Json& args : {Json{{"layer_id", "poly"}, {"feature_indices", Json::array()}},
                           Json{{"layer_id", ""}, {"feature_indices", {0}}}})
    EXPECT_EQ(direct("delete_features", args).summary,
              QStringLiteral("需要 layer_id 与非空 feature_indices。"));
  // An unknown layer has its own text, apart from a known layer in which nothing matched.
  EXPECT_EQ(call("delete_features", {{"layer_id", "nope"}, {"feature_indices", {0}}}).summary,
            QStringLiteral("删除失败：图层不存在或非矢量。"));
}

TEST_F(EditingTools, MoveReportsTheOffsetsAndNoticesAFeatureThatStayed) {
  const FakeFeature other = edits.features["poly"][0];
  const ToolResult moved =
      call("move_feature",
           {{"layer_id", "poly"}, {"feature_index", 3}, {"dx_meters", 10}, {"dy_meters", -5}});
  EXPECT_EQ(moved.status, ToolExecutionStatus::success);
  EXPECT_EQ(moved.summary, QStringLiteral("已平移要素 3（东 10.0m，北 -5.0m，近似）。"));
  EXPECT_EQ(moved.data, Json::object());
  // It started at 116.03 and 10 m east brings it to about 116.030118. Only the direction is
  // checked, as the distance per degree is the fake's own.
  EXPECT_GT(edits.features["poly"][3].lng, 116.03);
  EXPECT_EQ(edits.features["poly"][0], other);

  // The map answers true for offsets of 0, but the centre is the same before and after, and the
  // tool reports a failure instead of trusting the answer.
  const ToolResult still =
      call("move_feature",
           {{"layer_id", "poly"}, {"feature_index", 1}, {"dx_meters", 0}, {"dy_meters", 0}});
  EXPECT_EQ(still.status, ToolExecutionStatus::failure);
  EXPECT_EQ(still.summary, QStringLiteral("已发起平移要素操作，但未能确认要素位置已更新。"));
  EXPECT_EQ(still.data, (Json{{"layer_id", "poly"}, {"feature_index", 1}}));

  EXPECT_EQ(call("move_feature",
                 {{"layer_id", "poly"}, {"feature_index", 9}, {"dx_meters", 1}, {"dy_meters", 1}})
                .summary,
            QStringLiteral("移动失败：图层不存在或序号越界。"));
  // dy_meters is left out; a missing offset is refused, not taken as 0.
  EXPECT_EQ(direct("move_feature", {{"layer_id", "poly"}, {"feature_index", 1}, {"dx_meters", 1}})
                .summary,
            QStringLiteral("需要 layer_id、feature_index、dx_meters、dy_meters。"));
}

TEST_F(EditingTools, OffsetsAreWrittenShortestWithOneDecimalPlace) {
  // Whole numbers get ".0" and no exponent, even at 1234567. Fractions keep all the digits they
  // need, so -0.125 is not rounded to one place.
  const std::pair<double, const char*> cases[] = {{10, "10.0"},      {-5, "-5.0"},
                                                  {0, "0.0"},        {2.5, "2.5"},
                                                  {0.1, "0.1"},      {1234567.0, "1234567.0"},
                                                  {-0.125, "-0.125"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(editing_tools::_offsetText(value), text);
  // 1 + 1e-13 is a different double from 1, so this shows a tolerance and not plain equality; it
  // lies between 1e-13 and 1e-11. A point with a single coordinate does not equal even itself.
  EXPECT_TRUE(editing_tools::_samePoint({1, 2}, {1 + 1e-13, 2}));
  EXPECT_FALSE(editing_tools::_samePoint({1, 2}, {1 + 1e-11, 2}));
  EXPECT_FALSE(editing_tools::_samePoint({1}, {1}));
}

TEST_F(EditingTools, CutAndMergeArgumentChecks) {
  const Json cutter = square();
  // The null entry stands for leaving feature_indices out. With the empty list and the pair, these
  // are the cases in which there is not exactly one target, and both operations refuse each of
  // them.
  for (const Json& indices : {Json(), Json::array(), Json{0, 1}}) {
    for (const char* op : {"expand", "shrink"}) {
      Json args{{"layer_id", "poly"}, {"op", op}, {"cutter", cutter}};
      if (!indices.is_null()) args["feature_indices"] = indices;
      EXPECT_EQ(direct("geometry_cut", args).summary,
                QStringLiteral("扩边和收边需要明确指定一个目标面。"))
          << op << indices.dump();
    }
  }
  EXPECT_EQ(
      direct("geometry_cut", {{"layer_id", "poly"}, {"op", "erase"}, {"cutter", "x"}}).summary,
      QStringLiteral("需要 layer_id、op 与 cutter（GeoJSON 几何）。"));
  // The fake has no geometry engine: the operation answers nothing.
  EXPECT_EQ(
      call("geometry_cut", {{"layer_id", "poly"}, {"op", "erase"}, {"cutter", cutter}}).summary,
      QStringLiteral("几何编辑失败：图层不存在、非面图层或未命中要素。"));
  EXPECT_EQ(direct("merge_features", {{"layer_id", "poly"}, {"feature_indices", {0}}}).summary,
            QStringLiteral("需要 layer_id 与至少 2 个 feature_indices。"));
  // Two entries pass the length check, but only one is a usable index, so a second check with its
  // own text turns the call down.
  EXPECT_EQ(direct("merge_features", {{"layer_id", "poly"}, {"feature_indices", {0, "a"}}}).summary,
            QStringLiteral("需要至少 2 个有效的 feature_indices。"));
  // A distance of 0 is refused for its value; with 5 the arguments pass, and the lack of a started
  // sketch is what fails.
  EXPECT_EQ(call("add_precise_sketch_point", {{"distance_m", 0}, {"angle_deg", 90}}).summary,
            QStringLiteral("需要有效的 distance_m 与 angle_deg，距离必须大于 0。"));
  EXPECT_EQ(call("add_precise_sketch_point", {{"distance_m", 5}, {"angle_deg", 90}}).summary,
            QStringLiteral("追加失败：请先进入绘制状态并放置一个草图起点。"));
}

TEST_F(EditingTools, EditAttributesWritesOnceAndChecksEveryRow) {
  // The indices 2, 2, 0 and 42 name two features, as the repeat is merged and 42 is out of range,
  // so "updated" is 2. Row 1 was not named: it keeps its "n" and gets the new field empty.
  const ToolResult r = direct(
      "edit_attributes",
      {{"layer_id", "poly"}, {"field", "新"}, {"value", 5}, {"feature_indices", {2, 2, 0, 42}}});
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, QStringLiteral("已更新 2 个要素的 新。"));
  EXPECT_EQ(r.data, (Json{{"layer_id", "poly"}, {"field", "新"}, {"updated", 2}}));
  EXPECT_EQ(edits.features["poly"][2].attrs.value("新"), "5");
  EXPECT_EQ(edits.features["poly"][1].attrs, (AttrMap{{"n", "1"}, {"新", ""}}));

  const ToolResult none =
      call("edit_attributes",
           {{"layer_id", "poly"}, {"field", "n"}, {"value", "x"}, {"feature_indices", {-1, 99}}});
  EXPECT_EQ(none.summary, QStringLiteral("没有实际更新任何要素。"));
  EXPECT_EQ(none.data, (Json{{"layer_id", "poly"}, {"field", "n"}, {"updated", 0}}));
  EXPECT_EQ(call("edit_attributes",
                 {{"layer_id", "nope"}, {"field", "n"}, {"value", "v"}, {"feature_indices", {0}}})
                .summary,
            QStringLiteral("编辑失败：图层不存在或非矢量。"));
  // The call has no value either, yet the answer is about the scope.
  EXPECT_EQ(direct("batch_assign_field", {{"layer_id", "poly"}, {"field", "n"}, {"scope", "some"}})
                .summary,
            QStringLiteral("范围无效，请使用 all、filtered 或 selected。"));
}

}  // namespace
