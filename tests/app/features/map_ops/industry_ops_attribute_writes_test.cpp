// Attribute writes: assigning, calculating and renumbering, and that no write lands on records
// it did not read or over a change made while it waited.
#include "bridge_fixture.h"

#include "core/agent/agent_tool.h"
#include "core/async/when_finished.h"
#include "features/attributes/field_expression.h"
#include "features/layers/layer_areas.h"
#include "features/map/attribute_loader.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map_ops/industry_ops_part.h"

namespace terrakit::test {
namespace {

// Each test puts small layers on the hub, calls an operation through tools() and waits for its
// future with finish(). An empty optional is a refusal, such as an unknown layer or nothing
// selected. Some failures come back differently: a bad expression fills an "error" key, and a
// failed read throws.
class IndustryOpsAttributeWritesTest : public BridgeFixture {
protected:
  // Polygons as boxes [x0, x1] × [y0, y1] in degrees, the record "n" = the index.
  std::shared_ptr<MapLayer> addBoxes(const QString& id, const std::vector<QRectF>& boxes,
                                     const QString& type = QStringLiteral("Polygon")) {
    std::vector<LngLatFeature> features;
    // QRectF takes x, y, width and height, and y is latitude here, so top() is the south edge:
    // QRectF(116, 39, 0.01, 0.01) spans 39°N to 39.01°N.
    for (const QRectF& b : boxes)
      features.push_back({boxRing(b.left(), b.top(), b.right(), b.bottom())});
    // Only the declared type changes with `type`; the coordinates stay box rings even for
    // "LineString".
    auto data = std::make_shared<LayerData>(packLngLatLayer(features, type));
    data->fieldNames = {"n"};
    for (size_t i = 0; i < boxes.size(); ++i) data->attrs << AttrMap{{"n", QString::number(i)}};
    auto layer = std::make_shared<MapLayer>(id, id, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }

  // Tells a record that is not in memory ("<unread>") from one whose field is empty. A missing key
  // also reads as "", so a test that cares about the key itself must ask contains().
  QString value(const MapLayer& layer, int i, const QString& field) {
    const AttrMap* a = layer.data->attrsAt(i);
    return a ? a->value(field) : QStringLiteral("<unread>");
  }
};

TEST_F(IndustryOpsAttributeWritesTest, ANewFieldIsAddedEverywhereAndWrittenWhereAsked) {
  auto layer = addSquares("a", "A", 3);
  // Index 9 is past the three rows, so its value is dropped and only the write to row 1 is
  // counted.
  EXPECT_EQ(finish(tools().setFeatureFieldValues("a", "新", {{1, "x"}, {9, "y"}})), 1);
  EXPECT_EQ(layer->data->fieldNames, (QStringList{"n", "新"}));
  EXPECT_EQ(value(*layer, 0, "新"), "");
  // value() gives "" for an absent key too, so this is what shows that row 0 really received the
  // new field.
  EXPECT_TRUE(layer->data->attrsAt(0)->contains("新"));
  EXPECT_EQ(value(*layer, 1, "新"), "x");
  // An empty field name is an answer of 0 writes, while an unknown layer below gives no answer at
  // all.
  EXPECT_EQ(finish(tools().setFeatureFieldValues("a", "", {{1, "x"}})), 0);
  EXPECT_FALSE(finish(tools().setFeatureFieldValues("missing", "f", {{1, "x"}})).has_value());
  // The close question lists the layer.
  EXPECT_TRUE(state().layers().isEditedNotExported("a"));
}

TEST_F(IndustryOpsAttributeWritesTest, UnreadRecordsAreReadFirstAndNeverStubbed) {
  auto layer = addSquares("a", "A", 3);
  makeLazy(layer, /*readAll=*/true);
  EXPECT_EQ(finish(tools().setFeatureFieldValues("a", "n", {{2, "改"}})), 1);
  EXPECT_EQ(value(*layer, 2, "n"), "改");

  auto other = addSquares("b", "B", 3);
  makeLazy(other, /*readAll=*/false);
  // Taken before the call so that the test can show the failed read left the records at the same
  // revision.
  const quint64 revision = other->data->recordRevision;
  const auto failing = tools().setFeatureFieldValues("b", "n", {{0, "x"}, {2, "y"}});
  // Waited for by hand because result() rethrows the stored exception; this way only that call
  // sits inside EXPECT_THROW.
  EXPECT_TRUE(QTest::qWaitFor([&] { return failing.isFinished(); }, kHangGuardMs));
  EXPECT_THROW(failing.result(), ToolStateError);
  EXPECT_EQ(other->data->recordRevision, revision);
  // Neither value may appear on any row, not even on the two that were asked for: one failed read
  // drops the whole write.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(value(*other, i, "n"), "x");
    EXPECT_NE(value(*other, i, "n"), "y");
  }
}

TEST_F(IndustryOpsAttributeWritesTest, BatchAssignWritesTheScope) {
  auto layer = addSquares("a", "A", 3);
  // Nothing is selected in this test, so the "selected" scope has no rows and is refused rather
  // than reported as 0 updates.
  EXPECT_FALSE(finish(tools().batchAssignField("a", "f", "v", "selected")).has_value());
  EXPECT_FALSE(finish(tools().batchAssignField("a", "", "v", "all")).has_value());
  const auto all = finish(tools().batchAssignField("a", "f", "v", "all"));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, (Json{{"updated", 3}, {"scope", "all"}, {"field", "f"}}));
  EXPECT_EQ(value(*layer, 2, "f"), "v");
}

TEST_F(IndustryOpsAttributeWritesTest, CalculateReportsParseErrorsAndFailingRows) {
  auto layer = addSquares("a", "A", 3);
  const quint64 revision = layer->data->recordRevision;
  // A parse error is found before any row is written, so the optional is filled but the revision
  // stays put.
  const auto bad = finish(tools().calculateField("a", "f", "1 +", "all"));
  ASSERT_TRUE(bad.has_value());
  EXPECT_TRUE(
      QString::fromStdString((*bad)["error"].get<std::string>()).startsWith("表达式错误："));
  EXPECT_EQ(layer->data->recordRevision, revision);

  // Row 0 divides by zero: the others are written and one error counted.
  const auto out = finish(tools().calculateField("a", "f", "6 / n", "all"));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out)["updated"], 2);
  EXPECT_EQ((*out)["errors"], 1);
  // The records hold n = 0, 1, 2, so row 2 gives 6 / 2 = 3, printed without decimals.
  EXPECT_EQ(value(*layer, 2, "f"), "3");
  EXPECT_EQ(value(*layer, 0, "f"), "");
}

// The values are computed on the pool; a record written meanwhile is neither overwritten nor
// mixed with values computed from the old records.
TEST_F(IndustryOpsAttributeWritesTest, ARecordWrittenWhileValuesAreComputedIsKept) {
  auto layer = addBoxes("a", {QRectF(116, 39, 0.01, 0.01), QRectF(116.02, 39, 0.01, 0.01)});
  const auto pending = tools().calculateField("a", "f", "n * 10", "all");
  // The edit below must fall between the reading of the records and the writing of the results; a
  // calculation already finished here would make the test prove nothing.
  ASSERT_FALSE(pending.isFinished());
  layer->data->attrs[1].insert("n", "7");
  // Changing the list directly moves no revision, so the test steps it by hand along with the
  // record.
  ++layer->data->recordRevision;
  EXPECT_FALSE(finish(pending).has_value());
  // The whole result is dropped, not just row 1: row 0 was untouched, yet the field is not added
  // at all.
  EXPECT_FALSE(layer->data->fieldNames.contains("f"));
  EXPECT_EQ(value(*layer, 1, "n"), "7");

  // Left alone, the same calculation writes every row.
  const auto out = finish(tools().calculateField("a", "f", "n * 10", "all"));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ((*out)["updated"], 2);
  EXPECT_EQ(value(*layer, 0, "f"), "0");
  // 7 * 10 comes from the edited record; the original n = 1 would have given 10.
  EXPECT_EQ(value(*layer, 1, "f"), "70");
}

TEST_F(IndustryOpsAttributeWritesTest, AreaIsTheMeasuredAreaAndAReplacedLayerIsNotWritten) {
  auto layer = addSquares("a", "A", 1);
  layer->data->fieldNames << "area";
  // A stored "area" of 999 competes with the measured one; the result near 240,000 m² shows which
  // of them the expression saw.
  layer->data->attrs[0].insert("area", "999");
  const auto out = finish(tools().calculateField("a", "m", "area", "all"));
  ASSERT_TRUE(out.has_value());
  const double m2 = value(*layer, 0, "m").toDouble();
  // 0.005° × 0.005° at 39°N: about 556 m × 432 m.
  EXPECT_NEAR(m2, 556.6 * 432.3, 0.02 * 556.6 * 432.3);

  // Records read from the file only when released: the layer is replaced meanwhile.
  const QList<AttrMap> stored = layer->data->attrs;
  // With the list emptied and a path and source id set, the calculation has to ask the reader for
  // the record before it can evaluate.
  layer->data->attrs.clear();
  layer->sourcePath = QStringLiteral("/nowhere/a.shp");
  layer->data->srcFid = {0};
  Completer<QList<AttrMap>> read;
  // The reader is replaced by one whose future stays open until the test completes it, which fixes
  // the moment of the swap below.
  state().attributes()._readAttrsByFid = [read](const QString&, const Int64Array&, int) {
    return read.future();
  };
  const auto pending = tools().calculateField("a", "m2", "area", "all");
  ASSERT_FALSE(pending.isFinished());
  // The copy has the same fields and shape, so the layer still looks alike; only the data object
  // behind it is another one.
  const auto replaced = std::make_shared<LayerData>(*layer->data);
  layer->data = replaced;
  // The read itself succeeds with good records, which leaves the replaced data as the reason for
  // the refusal.
  read.complete(stored);
  EXPECT_FALSE(finish(pending).has_value());
  EXPECT_FALSE(replaced->fieldNames.contains("m2"));
}

// Many rows are evaluated and written in ranges over the pool: every record ends as evaluating
// its row alone gives it (a record's own "area" giving way to the measure), whatever keys the
// records next to it have, with records read since loading written apart from the list.
TEST_F(IndustryOpsAttributeWritesTest, ManyRowsEndAsEachRowEvaluatedAlone) {
  struct Case {
    const char* what;
    const char* field;
    const char* expression;
    const char* scope;
  };
  const Case cases[] = {
      {"a new field from a field and the area", "f", "n * 2 + round(area / 1000, 3)", "all"},
      {"an existing field overwritten", "n", "n + 1", "all"},
      {"a new field on the selected rows", "g", "concat(t, '-', n)", "selected"},
  };
  // Rows 0 to 6999 are in the list and 7000 to 8999 in fetchedAttrs, except row 8995, which has no
  // record anywhere.
  constexpr int kRows = 9000, kListed = 7000;
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<LngLatFeature> features;
    for (int i = 0; i < kRows; ++i) {
      // A grid 100 boxes wide: row 250 starts at 116.5°E, 39.02°N. Widths run from 0.002° to
      // 0.008° by i % 7, so neighbours differ in area and a result written to the wrong row shows.
      const double x = 116 + (i % 100) * 0.01, y = 39 + (i / 100) * 0.01;
      features.push_back({boxRing(x, y, x + 0.002 + (i % 7) * 0.001, y + 0.003)});
    }
    auto data = std::make_shared<LayerData>(packLngLatLayer(features));
    data->fieldNames = {"n", "t", "area"};
    // Six shapes of record in turn, including an empty one, a non-numeric n and a stored "area",
    // so that adjacent rows differ in their keys and some may fail to evaluate.
    const auto record = [](int i) {
      switch (i % 6) {
        case 0:
          return AttrMap{{"n", QString::number(i)}};
        case 1:
          return AttrMap{{"n", QString::number(i)}, {"area", "999"}};
        case 2:
          return AttrMap{{"n", QString::number(i)}, {"t", "甲"}};
        case 3:
          return AttrMap{};
        case 4:
          return AttrMap{{"n", "x"}};
        default:
          return AttrMap{{"t", "乙"}, {"n", QString::number(-i)}};
      }
    };
    // The first rows in the list, the rest read since loading (one never read).
    for (int i = 0; i < kListed; ++i) data->attrs << record(i);
    for (int i = kListed; i < kRows; ++i)
      if (i != kRows - 5) data->fetchedAttrs.insert(i, record(i));
    const QString id = QStringLiteral("many%1").arg(run++);
    auto layer = std::make_shared<MapLayer>(id, id, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    QList<int> targets;
    if (QString::fromUtf8(c.scope) == u"selected") {
      for (int i = 0; i < kRows; i += 3) targets << i;
      state().selection().selectFeatures(layer, targets);
    } else {
      for (int i = 0; i < kRows; ++i) targets << i;
    }

    // What each row gives evaluated alone, from the records as they are now.
    const FieldExpression expression = FieldExpression::parse(QString::fromUtf8(c.expression));
    const bool measured = QString::fromUtf8(c.expression).contains(u"area");
    // One area per target, in the order of `targets`: look it up by the position k, not by the
    // feature index i.
    const Float64Array areas =
        measured ? layerFeatureAreasM2(*data, targets, layerAreaBasis(*data, false))
                 : Float64Array();
    const QString field = QString::fromUtf8(c.field);
    // Must be asked before the calculation, which adds the field to this same data.
    const bool added = !data->fieldNames.contains(field);
    std::vector<AttrMap> expected(kRows);
    std::vector<bool> present(kRows, false);
    for (int i = 0; i < kRows; ++i) {
      // Copies are taken because the calculation changes these records in place. A new field
      // appears as "" on every record present, including those outside the scope.
      if (const AttrMap* a = data->attrsAt(i)) {
        expected[i] = *a;
        present[i] = true;
        if (added) expected[i].insert(field, QString());
      }
    }
    int written = 0, errors = 0;
    for (qsizetype k = 0; k < targets.size(); ++k) {
      const int i = targets[k];
      ExpressionRow row;
      if (const AttrMap* a = data->attrsAt(i))
        for (auto it = a->cbegin(); it != a->cend(); ++it) row.insert(it.key(), it.value());
      if (measured) {
        const double m = areas[k];
        // Inserted after the record's own keys, so the measure replaces a stored "area"; a value
        // that is not finite or not positive counts as 0.
        row.insert("area", std::isfinite(m) && m > 0 ? m : 0.0);
        row.insert("length", 0.0);
      }
      try {
        const QString v = _stringify(expression.eval(row));
        expected[i].insert(field, v);
        // A row without a record gains one when its expression succeeds; when it throws, the row
        // stays as it was and only the error count moves.
        present[i] = true;
        ++written;
      } catch (...) {
        ++errors;
      }
    }

    const auto out =
        finish(tools().calculateField(id, field, QString::fromUtf8(c.expression), c.scope));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ((*out)["updated"], written);
    EXPECT_EQ((*out)["errors"], errors);
    // Overwriting "n" must not list the field a second time.
    EXPECT_EQ(layer->data->fieldNames.count(field), 1);
    for (int i = 0; i < kRows; ++i) {
      const AttrMap* a = layer->data->attrsAt(i);
      ASSERT_EQ(a != nullptr, bool(present[i])) << "row " << i;
      if (a) {
        // Whole records are compared, so a change to some other field fails as well. ASSERT stops
        // at the first bad row instead of printing thousands.
        ASSERT_EQ(*a, expected[i]) << "row " << i;
      }
    }
    state().selection().clear();
  }
}

TEST_F(IndustryOpsAttributeWritesTest, RenumberReadsRowsNorthToSouthWestToEast) {
  struct Case {
    const char* what;
    std::vector<QRectF> boxes;
    QStringList numbers;  // per feature index
  };
  // `numbers` follows the order of the boxes, not the reading order: in the first case feature 0
  // is the eastern box, so it gets "2" and feature 1 gets "1".
  const Case cases[] = {
      {"side by side",
       {QRectF(116.01, 39, 0.005, 0.005), QRectF(116, 39, 0.005, 0.005)},
       {"2", "1"}},
      {"stacked", {QRectF(116, 39, 0.005, 0.005), QRectF(116, 39.01, 0.005, 0.005)}, {"2", "1"}},
      // The east one sits lower by less than 1 % of the span: same row.
      {"row within the automatic tolerance",
       {QRectF(116, 39.5, 0.005, 0.005), QRectF(116.01, 39.499, 0.005, 0.005),
        QRectF(116, 39, 0.005, 0.005)},
       {"1", "2", "3"}},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Layers of earlier cases stay on the hub, so each case needs an id of its own.
    const QString id = QStringLiteral("l%1").arg(k++);
    auto layer = addBoxes(id, c.boxes);
    const auto out = finish(tools().renumberFeatures(id, "编号", 1, 0));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ((*out)["written"], int(c.boxes.size()));
    EXPECT_EQ((*out)["end_at"], int(c.boxes.size()));
    for (int i = 0; i < int(c.boxes.size()); ++i) EXPECT_EQ(value(*layer, i, "编号"), c.numbers[i]);
  }
  // Renumbering refuses a layer declared as lines, although its coordinates are the same kind of
  // box.
  addBoxes("lines", {QRectF(116, 39, 0.005, 0.005)}, "LineString");
  EXPECT_FALSE(finish(tools().renumberFeatures("lines", "编号", 1, 0)).has_value());
  addBoxes("empty", {});
  const auto empty = finish(tools().renumberFeatures("empty", "编号", 5, 0));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)["written"], 0);
  EXPECT_EQ((*empty)["start_from"], 5);
  // The end is start + written - 1, so an empty layer starting at 5 ends at 4, one below its
  // start.
  EXPECT_EQ((*empty)["end_at"], 4);
}

}  // namespace
}  // namespace terrakit::test
