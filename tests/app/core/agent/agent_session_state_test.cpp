/*
 * Tests the undo side of an agent session: attribute edits are saved as checkpoints, held in a
 * bounded store, written to JSON and read back. A checkpoint starts as the old values that
 * capture() reads through the map bridge before a write; keep() then narrows it to the rows that
 * really changed and records the layer's state after the write. The store drops its oldest
 * entries, and toJson() may leave out more than memory does. Reading back is tolerant of some gaps
 * and rejects entries whose old values are malformed. The last test sets the checkpoints against
 * the codebook and entity memory, which outlive them in a session.
 */
#include "core/agent/agent_session_state.h"
#include "core/agent/agent_edit_checkpoint.h"
#include "core/agent/agent_map_bridge.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

// Local time of the manual clock's start, for comparing the times the clock hands out.
QDateTime clockTime(const ManualClock& clock) {
  return QDateTime::fromMSecsSinceEpoch(clock.nowMs());
}

// A checkpoint on `layer` saving `count` values of field "F".
AgentEditCheckpoint checkpoint(const QString& layer, int count, AppClock* clock = nullptr) {
  AgentEditCheckpoint::FieldValues values;
  // Rows are numbered from 0 and hold their own number as text, so a count of 3 gives 0:"0",
  // 1:"1", 2:"2". A larger count makes a longer JSON entry, which the size limit test relies on.
  for (int i = 0; i < count; ++i) values.insert(i, QString::number(i));
  return AgentEditCheckpoint(layer, layer + "名", "edit_attributes", {{"F", values}}, std::nullopt,
                             0, clock);
}

QStringList layersOf(const Json& list) {
  QStringList ids;
  // at() throws when the key is missing, so a malformed entry fails the test instead of being
  // skipped.
  for (const Json& item : list) ids << fromStd(item.at("layerId").get<std::string>());
  return ids;
}

Json entry(const std::string& layer) {
  // The id is pasted into raw JSON without escaping, so it must not contain quotes or backslashes.
  return Json::parse(R"({"layerId":")" + layer +
                     R"(","layerName":"n","toolName":"t","createdAt":"2024-05-06T07:08:09.123",)"
                     R"("oldValuesByField":{"F":{"0":"a"}}})");
}

// In-memory bridge whose layer list and rows are set separately. A test can thus give a layer rows
// without listing it in the snapshot, as with "L2" and "big" below.
class FakeMap : public AgentMapBridge {
public:
  MapSnapshot snapshot() override {
    ++snapshots;
    return shown;
  }
  std::optional<QList<AttrMap>> layerAttributes(const QString& layerId) override {
    // nullopt means the layer is unknown, while an empty list means a known layer without rows.
    // The capture test covers both.
    if (!rows.contains(layerId)) return std::nullopt;
    return rows.value(layerId);
  }
  MapSnapshot shown;
  QHash<QString, QList<AttrMap>> rows;
  int snapshots = 0;
};

Json args(const char* json) { return Json::parse(json); }

}  // namespace

TEST(AgentCheckpointStore, KeepsTheFiveNewestAndPopsTheNewest) {
  AgentCheckpointStore store;
  EXPECT_FALSE(store.last().has_value());
  EXPECT_FALSE(store.pop().has_value());
  // The sixth push drops "1", so the oldest left is "2". Popping "6" then makes "5" the newest and
  // leaves four.
  for (int i = 1; i <= 6; ++i) store.push(checkpoint(QString::number(i), 1));
  EXPECT_EQ(store.size(), 5);
  EXPECT_EQ(store.checkpoints().first().layerId(), "2");
  EXPECT_EQ(store.pop()->layerId(), "6");
  EXPECT_EQ(store.last()->layerId(), "5");
  EXPECT_EQ(store.size(), 4);
}

// The written list is an unbroken run ending at the newest checkpoint. With 10, 6000 and 20 rows
// the middle one is too large, so the small older "a" is left out along with it and only "c" is
// written. If the newest itself is too large, nothing is written.
TEST(AgentCheckpointStore, WritesOnlyTheNewestCheckpointsBelowTheSizeLimit) {
  struct Case {
    std::vector<int> counts;  // oldest first
    QStringList written;
  } cases[] = {
      {{10, 6000, 20}, {"c"}},
      {{10, 20, 6000}, {}},
      {{10, 5000, 20}, {"a", "b", "c"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    AgentCheckpointStore store;
    char layer = 'a';
    // Layers are named a, b, c in push order, so the expected lists read oldest first.
    for (int count : c.counts) store.push(checkpoint(QString(QChar(layer++)), count));
    const Json json = store.toJson();
    // An empty store must also give an array, not null, as the last case checks.
    ASSERT_TRUE(json.is_array());
    EXPECT_EQ(layersOf(json), c.written) << json.dump();
    EXPECT_EQ(store.size(), int(c.counts.size()));  // kept in memory all the same
  }
}

TEST(AgentCheckpointStore, RestoreKeepsTheLastFiveReadableEntries) {
  Json list = Json::array();
  for (const char* id : {"1", "2", "3", "4", "5", "6", "7"}) list.push_back(entry(id));
  AgentCheckpointStore store;
  store.restore(list);
  EXPECT_EQ(layersOf(store.toJson()), QStringList({"3", "4", "5", "6", "7"}));

  // Five damaged entries sit between two good ones. Each is dropped alone, so a bad entry neither
  // stops the reading nor costs its neighbours.
  Json bad = Json::array();
  bad.push_back(entry("ok1"));
  Json innerKey = entry("x");
  // "x" is not a row number. One such key rejects the entire entry, even though row 0 beside it is
  // readable.
  innerKey["oldValuesByField"]["F"] = Json::parse(R"({"0":"a","x":"b"})");
  bad.push_back(innerKey);
  bad.push_back("a text");
  Json notAMap = entry("y");
  // Field "F" is still valid here, but a second field that is not an object spoils the entry.
  notAMap["oldValuesByField"]["G"] = Json::array();
  bad.push_back(notAMap);
  Json noFields = entry("z");
  // Without any field there is no old value to put back, so the entry is of no use.
  noFields["oldValuesByField"] = Json::object();
  bad.push_back(noFields);
  Json numberName = entry("w");
  // The layer name must be text. The tool name is treated more gently: the next test shows a
  // number there read as empty text.
  numberName["layerName"] = 3;
  bad.push_back(numberName);
  bad.push_back(entry("ok2"));
  // restore() replaces the contents instead of adding to them: "3" to "7" from the first list are
  // gone afterwards.
  store.restore(bad);
  EXPECT_EQ(layersOf(store.toJson()), QStringList({"ok1", "ok2"}));

  store.restore(Json::object());  // not a list: empty
  EXPECT_TRUE(store.isEmpty());
}

// A wrongly typed tool name becomes empty and a missing time is taken from the clock. Old values
// that are not text are kept as their JSON spelling, so 7 becomes "7" and null becomes "null".
// Negative row numbers are accepted.
TEST(AgentEditCheckpoint, FromJsonFillsGapsAndKeepsValuesAsText) {
  ManualClock clock;
  const auto read = AgentEditCheckpoint::fromJson(
      Json::parse(R"({"layerId":"L","layerName":"小班","toolName":5,)"
                  R"("oldValuesByField":{"F":{"2":7,"10":null,"-1":"x"},"G":{"0":true}}})"),
      &clock);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->toolName(), "");
  EXPECT_EQ(read->createdAt(), clockTime(clock));
  ASSERT_EQ(read->oldValuesByField().size(), 2);
  EXPECT_EQ(read->oldValuesByField()[0].first, "F");
  EXPECT_EQ(read->oldValuesByField()[0].second,
            (AgentEditCheckpoint::FieldValues{{2, "7"}, {10, "null"}, {-1, "x"}}));
  EXPECT_EQ(read->oldValuesByField()[1].second.value(0), "true");
  // The count is that of the field with the most rows: F has three and G has one. It is neither
  // their sum nor the number of distinct rows, which would both be 4.
  EXPECT_EQ(read->featureCount(), 3);

  // An unreadable time is replaced by the clock's time and does not cost the entry its old values.
  Json badTime = entry("L");
  badTime["createdAt"] = "yesterday";
  EXPECT_EQ(AgentEditCheckpoint::fromJson(badTime, &clock)->createdAt(), clockTime(clock));
}

TEST(AgentEditCheckpoint, WritesLocalTimeWithOptionalMicrosecondsAndReadsItBack) {
  const QDateTime at(QDate(2024, 5, 6), QTime(7, 8, 9, 123));
  const AgentEditCheckpoint::OldValues values = {
      {"A", {{0, "x"}, {1, "y"}, {2, "z"}}},
      {"B", {{0, "1"}, {1, "2"}, {2, "3"}, {3, "4"}, {4, "5"}}}};
  const AgentEditCheckpoint plain("L", "小班", "field_calculator", values, at);
  EXPECT_EQ(plain.featureCount(), 5);
  const Json json = plain.toJson();
  // Comparing the dumped text also fixes the order of the keys, and shows that a checkpoint
  // without layer state writes no extra keys for it.
  EXPECT_EQ(json.dump(),
            R"({"layerId":"L","layerName":"小班","toolName":"field_calculator",)"
            R"("createdAt":"2024-05-06T07:08:09.123","oldValuesByField":)"
            R"({"A":{"0":"x","1":"y","2":"z"},"B":{"0":"1","1":"2","2":"3","3":"4","4":"5"}}})");

  // The microseconds are the three digits after the milliseconds: 123 and 456 give .123456. With
  // 0, as in the plain checkpoint, just the milliseconds are written.
  const AgentEditCheckpoint micro("L", "小班", "", values, at, 456);
  EXPECT_EQ(micro.toJson().at("createdAt"), "2024-05-06T07:08:09.123456");

  // QDateTime holds no more than milliseconds, so the extra digits have to travel separately.
  // Comparing the JSON of both sides shows that they survive the round trip.
  for (const AgentEditCheckpoint* original : {&plain, &micro}) {
    const auto back = AgentEditCheckpoint::fromJson(original->toJson());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->toJson(), original->toJson());
  }

  // A zoned time is read as the same instant in local time.
  Json utc = json;
  // The fraction .5 is half a second, so it must be read as 500 ms and not as 5.
  utc["createdAt"] = "2024-05-06T07:08:09.5Z";
  EXPECT_EQ(AgentEditCheckpoint::fromJson(utc)->createdAt(),
            QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 500), Qt::UTC).toLocalTime());
}

TEST(AttributeCheckpointCapture, SavesTheFieldOfEveryRowForTheAttributeTools) {
  ManualClock clock;
  FakeMap map;
  LayerSummary layer;
  layer.id = "L1";
  layer.name = "小班";
  map.shown.layers = {layer};
  // The middle row has no "F". It is saved as empty text under its own number, which keeps the
  // later rows matched to their positions.
  map.rows["L1"] = {AttrMap{{"F", "a"}}, AttrMap{{"G", "b"}}, AttrMap{{"F", "c"}}};
  map.rows["L2"] = {AttrMap{{"F", "z"}}};
  map.rows["empty"] = QList<AttrMap>();

  for (const char* tool :
       {"edit_attributes", "batch_assign_field", "field_calculator", "renumber_features"}) {
    const auto saved = AttributeCheckpointCapture::capture(args(R"({"layer_id":"L1","field":"F"})"),
                                                           map, tool, &clock);
    ASSERT_TRUE(saved.has_value()) << tool;
    EXPECT_EQ(saved->toolName(), tool);
    EXPECT_EQ(saved->layerName(), "小班");
    EXPECT_EQ(saved->createdAt(), clockTime(clock));
    ASSERT_EQ(saved->oldValuesByField().size(), 1);
    EXPECT_EQ(saved->oldValuesByField()[0].first, "F");
    EXPECT_EQ(saved->oldValuesByField()[0].second,
              (AgentEditCheckpoint::FieldValues{{0, "a"}, {1, ""}, {2, "c"}}));
  }
  // Renumbering writes the trimmed field, so its old values are saved under that name.
  const auto renumber = AttributeCheckpointCapture::capture(
      args(R"({"layer_id":"L1","field":" F "})"), map, "renumber_features", &clock);
  ASSERT_TRUE(renumber.has_value());
  EXPECT_EQ(renumber->oldValuesByField()[0].first, "F");
  EXPECT_EQ(renumber->oldValuesByField()[0].second,
            (AgentEditCheckpoint::FieldValues{{0, "a"}, {1, ""}, {2, "c"}}));

  const auto unnamed = AttributeCheckpointCapture::capture(args(R"({"layer_id":"L2","field":"F"})"),
                                                           map, "edit_attributes", &clock);
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_EQ(unnamed->layerName(), "L2");  // not in the snapshot: the id stands in

  // Each case breaks one condition: another tool, no field, an empty field, no layer id, an
  // unknown layer, a layer without rows. All give no checkpoint and no exception.
  struct Case {
    const char* args;
    const char* tool;
  } nothing[] = {
      {R"({"layer_id":"L1","field":"F"})", "delete_features"},
      {R"({"layer_id":"L1"})", "batch_assign_field"},
      {R"({"layer_id":"L1","field":""})", "batch_assign_field"},
      {R"({"field":"F"})", "edit_attributes"},
      {R"({"layer_id":"nope","field":"F"})", "edit_attributes"},
      {R"({"layer_id":"empty","field":"F"})", "edit_attributes"},
  };
  for (const auto& c : nothing)
    EXPECT_FALSE(AttributeCheckpointCapture::capture(args(c.args), map, c.tool, &clock))
        << c.args << " " << c.tool;
}

// Follows the order around a real write: capture() first, then the map changes, then keep()
// compares the saved values with the rows as they now stand.
TEST(AttributeCheckpointCapture, KeepsTheLayersStateAndReadsItBack) {
  FakeMap map;
  LayerSummary layer;
  layer.id = "L1";
  layer.name = "小班";
  layer.featureCount = 2;
  layer.metadata = Json{{"contentSignature", "2:7"}, {"sourcePath", "/d/a.shp"}};
  map.shown.layers = {layer};
  map.rows["L1"] = {AttrMap{{"F", "a"}}, AttrMap{{"F", "b"}}};
  auto saved = AttributeCheckpointCapture::capture(args(R"({"layer_id":"L1","field":"F"})"), map,
                                                   "edit_attributes");
  ASSERT_TRUE(saved.has_value());
  // The signature before the write is taken from the layer's metadata. The state after the write
  // is still unset, since only keep() fills it in.
  EXPECT_EQ(saved->baseSignature(), "2:7");
  EXPECT_FALSE(saved->hasLayerState());
  map.shown.layers[0].metadata["contentSignature"] = "2:7:a1";
  // A write that changed nothing leaves nothing to undo; one that did keeps its old values only.
  EXPECT_FALSE(AttributeCheckpointCapture::keep(*saved, map));
  // Row 1 now differs from its saved "b" while row 0 still holds "a", so row 0 is dropped from the
  // checkpoint. The refused keep() above must leave the saved values whole, or there would be
  // nothing left to compare here. A new signature alone was not enough for it.
  map.rows["L1"][1]["F"] = "c";
  ASSERT_TRUE(AttributeCheckpointCapture::keep(*saved, map));
  EXPECT_EQ(saved->featureCount(), 1);
  EXPECT_EQ(saved->oldValuesByField().first().second,
            (AgentEditCheckpoint::FieldValues{{1, QStringLiteral("b")}}));
  EXPECT_EQ(saved->contentSignature(), "2:7:a1");
  EXPECT_EQ(saved->sourcePath(), "/d/a.shp");
  // This is the size of the whole layer, unlike featureCount(), which is 1 after the unchanged row
  // was dropped.
  EXPECT_EQ(saved->layerFeatureCount(), 2);
  const auto back = AgentEditCheckpoint::fromJson(saved->toJson());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->toJson(), saved->toJson());
  EXPECT_EQ(back->sourcePath(), "/d/a.shp");

  // Gone from the map after the write: nothing to keep.
  map.shown.layers.clear();
  EXPECT_FALSE(AttributeCheckpointCapture::keep(*saved, map));
  // Fewer rows read than the layer has features: no checkpoint.
  map.shown.layers = {layer};
  // The map still returns two rows for a layer that now claims three features, so the saved values
  // would not cover the layer.
  map.shown.layers[0].featureCount = 3;
  EXPECT_FALSE(AttributeCheckpointCapture::capture(args(R"({"layer_id":"L1","field":"F"})"), map,
                                                   "edit_attributes"));

  // Resealing follows only an unbroken chain of writes on the same layer.
  AgentCheckpointStore store;
  store.push(*back);
  // The second argument must equal the checkpoint's current signature. "other" does not match
  // "2:7:a1", so the seal stays; the next call names it correctly and moves it to "2:7:a3".
  store.resealNewest("L1", "other", "2:7:a3");
  EXPECT_EQ(store.last()->contentSignature(), "2:7:a1");
  store.resealNewest("L1", "2:7:a1", "2:7:a3");
  EXPECT_EQ(store.last()->contentSignature(), "2:7:a3");
}

// The limit is inclusive: 50000 rows are saved up to index 49999, and one more gives no checkpoint
// at all instead of a shortened one.
TEST(AttributeCheckpointCapture, CapturesUpToFiftyThousandRows) {
  FakeMap map;
  map.rows["big"] = QList<AttrMap>(50000, AttrMap{{"F", "v"}});
  const auto saved = AttributeCheckpointCapture::capture(args(R"({"layer_id":"big","field":"F"})"),
                                                         map, "field_calculator");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->featureCount(), 50000);
  EXPECT_EQ(saved->oldValuesByField()[0].second.value(49999), "v");

  map.rows["big"].append(AttrMap{{"F", "v"}});
  EXPECT_FALSE(AttributeCheckpointCapture::capture(args(R"({"layer_id":"big","field":"F"})"), map,
                                                   "field_calculator"));
}

TEST(AgentSessionState, ClearingEphemeralStateKeepsCodebookAndMemory) {
  AgentSessionState state("c1");
  EXPECT_EQ(state.id(), "c1");
  EXPECT_TRUE(state.codebook().isEmpty());
  EXPECT_TRUE(state.entityMemory().candidates().isEmpty());
  EXPECT_EQ(state.checkpoints().capacity(), 5);

  const ProjectCodebook book({{"DLBM", {{"0301", "乔木林地"}}}}, {});
  state.mergeCodebook(ProjectCodebook());  // into an empty one: stays empty
  EXPECT_TRUE(state.codebook().isEmpty());
  state.mergeCodebook(book);  // into an empty one: takes the other
  EXPECT_EQ(state.codebook().fields(), book.fields());
  state.mergeCodebook(ProjectCodebook());  // merging an empty one keeps the current one
  EXPECT_EQ(state.codebook().fields(), book.fields());
  EXPECT_EQ(state.codebook().entryCount(), 1);

  state.entityMemory().remember("L1", "小班");
  state.checkpoints().push(checkpoint("L1", 3));
  // Of the three things filled above, only the checkpoints go; the codebook entry and the
  // remembered layer must remain.
  state.clearEphemeralState();
  EXPECT_TRUE(state.checkpoints().isEmpty());
  EXPECT_EQ(state.codebook().entryCount(), 1);
  EXPECT_EQ(state.entityMemory().candidates().size(), 1);
}
