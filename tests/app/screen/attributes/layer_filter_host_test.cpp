// The filter and classification hosts on a map that is never shown, driven through their
// real dialogs, with a small code dictionary standing in for the domain store.
#include "screen/attributes/layer_filter_host.h"

#include "features/attributes/forestry_dict_store.h"
#include "features/attributes/layer_filter_dialog.h"
#include "features/map/attribute_loader.h"
#include "features/map/parts/map_panels_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/wait.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace terrakit;
using terrakit::test::boxRing;

namespace {

// The tests open the filter and classification dialogs on generated layers and check the mask,
// specification, classes and colours that are left on the layer. addLayer() gives each field
// values of a different character, and these decide how the dialog treats the field. The fixture
// installs a dictionary for "code" during each test, so a numeric field can also be seen as a list
// of named codes. Dialog answers and attribute reads arrive through futures, which are polled
// while the event loop runs.
template <typename T>
T* openDialog(const QString& name = {}) {
  return test::waitForOpenDialog<T>(name);
}

// "code" has the code table "landuse" whose "1" is "林地"; its description names it "地类".
class SmallDict : public ForestryDictStore {
public:
  QFuture<std::optional<Json>> lookupField(const QString& field) override {
    if (field == "code")
      return QtFuture::makeReadyFuture(std::optional<Json>(Json{{"name", " 地类 "}}));
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // Gives the key of the code table, which lookupCode() then takes together with a code.
  std::optional<DictMeta> resolve(const QString& field) override {
    if (field == "code") return DictMeta{"landuse"};
    return std::nullopt;
  }
  // The table knows just the code "1"; "2" and "3" occur in the layers but have no entry.
  QFuture<std::optional<DictEntry>> lookupCode(const QString& key, const QString& code) override {
    if (key == "landuse" && code == "1")
      return QtFuture::makeReadyFuture(std::optional<DictEntry>(DictEntry{"1", "林地"}));
    return QtFuture::makeReadyFuture(std::optional<DictEntry>());
  }
};

class FilterHost : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    // The store is reached through a global pointer, and here it points at a member of the
    // fixture.
    ForestryDictStore::setInstance(&dict);
  }
  void TearDown() override {
    // The pointer has to be cleared before the fixture and its dict are destroyed, or it would be
    // left dangling.
    ForestryDictStore::setInstance(nullptr);
    MapViewFixture::TearDown();
  }
  // `n` squares; feature i has code = i % 3 + 1, num = i, txt = "t<i>", and "grp" the letter
  // of i % 12 except every fifth feature, which has none.
  LRefPtr addLayer(int n) {
    std::vector<test::LngLatFeature> features;
    for (int i = 0; i < n; ++i)
      features.push_back({boxRing(116 + i * 0.01, 39, 116.005 + i * 0.01, 39.005)});
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(features));
    data->fieldNames = {"code", "num", "txt", "grp"};
    for (int i = 0; i < n; ++i) {
      AttrMap a{{"code", QString::number(i % 3 + 1)},
                {"num", QString::number(i)},
                {"txt", QStringLiteral("t%1").arg(i)}};
      // Features 4, 9, 14 and so on have no "grp" key at all, rather than an empty text.
      if (i % 5 != 4) a.insert("grp", QString(QChar('a' + i % 12)));
      data->attrs << a;
    }
    layer = std::make_shared<MapLayer>("L", QStringLiteral("地块"), QColor(Qt::red), data);
    auto ref = LRef::vector(layer);
    state().layers().insertOnTop(ref);
    // The reference is returned for tests that have to name the layer in the list, such as to
    // remove it.
    return ref;
  }
  // Returns the outcome instead of asserting, so a caller can stop its own test when the future
  // does not finish.
  template <typename F>
  bool wait(const QFuture<F>& f) {
    return QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs);
  }
  QString toast() { return state().panels().lastToast; }

  SmallDict dict;
  std::shared_ptr<MapLayer> layer;
};

TEST_F(FilterHost, DialogGetsLabelsKindsAndValueLabels) {
  // With 90 features "num" and "txt" have 90 distinct values each, "code" has three and "grp"
  // twelve letters.
  addLayer(90);
  auto run = _runFilterLayer(state(), layer);
  auto* d = openDialog<LayerFilterDialog>();
  ASSERT_NE(d, nullptr);
  const struct {
    const char* field;
    LayerFilterFieldKind kind;
  } cases[] = {{"code", LayerFilterFieldKind::category},  // numeric, but a code table
               {"num", LayerFilterFieldKind::number},
               {"txt", LayerFilterFieldKind::text},  // 90 distinct values
               {"grp", LayerFilterFieldKind::category}};
  for (const auto& c : cases) {
    d->pickField(0, c.field);
    EXPECT_EQ(d->condition(0).kindLabel->text(), layerFilterFieldKindLabel(c.kind)) << c.field;
  }
  // The loop ended on "grp", so "code" is picked again before its options are read.
  d->pickField(0, "code");
  // The names of the codes are filled in after the field is picked, so the options are polled
  // until "1" carries its name.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const auto& o : d->condition(0).options)
          if (o.value == "1" && o.label == QStringLiteral("林地")) return true;
        return false;
      },
      test::kHangGuardMs));
  d->cancelButton()->click();
  EXPECT_TRUE(wait(run));
}

TEST_F(FilterHost, ReplaceStoresASpecOtherModesOnlyTheMask) {
  addLayer(6);
  // The second pass builds on the mask left by the first, so replace has to come before within.
  for (const LayerFilterMode mode : {LayerFilterMode::replace, LayerFilterMode::within}) {
    SCOPED_TRACE(toString(mode).toStdString());
    auto run = _runFilterLayer(state(), layer);
    auto* d = openDialog<LayerFilterDialog>();
    ASSERT_NE(d, nullptr);
    d->pickField(0, "num");
    d->pickOperator(0, LayerFilterOp::greaterThan);
    // Replace keeps num > 1, the features 2 to 5. Within then keeps num > 3 among those, which
    // leaves 4 and 5.
    d->condition(0).value->setText(mode == LayerFilterMode::replace ? "1" : "3");
    d->setMode(mode);
    clock.advance(LayerFilterDialog::kPreviewDelayMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d->canSubmit(); }, test::kHangGuardMs));
    d->applyButton()->click();
    ASSERT_TRUE(wait(run));
    if (mode == LayerFilterMode::replace) {
      EXPECT_EQ(layer->filterMask, (QList<bool>{false, false, true, true, true, true}));
      EXPECT_FALSE(layer->filterSpec.is_null());
      EXPECT_EQ(toast(), QStringLiteral("筛选结果：4 / 6 个要素"));
    } else {
      EXPECT_EQ(layer->filterMask, (QList<bool>{false, false, false, false, true, true}));
      // The new condition alone does not describe a mask built on an earlier one, so the
      // specification is dropped.
      EXPECT_TRUE(layer->filterSpec.is_null());
    }
  }
}

TEST_F(FilterHost, UnloadedRecordsAreReadFirstAndMissingOnesStop) {
  addLayer(3);
  QList<AttrMap> stored = layer->data->attrs;
  // Without records, but with a source path and feature ids, the layer counts as not yet read. The
  // records were copied first and serve as the content of the file.
  layer->data->attrs.clear();
  layer->sourcePath = "/nowhere/a.shp";
  layer->data->srcFid = {0, 1, 2};
  bool readAll = true;
  // Takes the place of the file reader and ignores the path. The lambda captures by reference, so
  // changing readAll later alters what the next run gets.
  state().attributes()._readAttrsByFid = [&](const QString&, const Int64Array& fids, int) {
    QList<AttrMap> rows;
    for (qint64 f : fids) rows << (readAll || f == 0 ? stored[int(f)] : AttrMap());
    // An incomplete read: one row comes back for the three ids that were asked for.
    if (!readAll) rows = rows.mid(0, 1);
    return QtFuture::makeReadyFuture(rows);
  };
  auto run = _runFilterLayer(state(), layer);
  EXPECT_EQ(toast(), QStringLiteral("正在读取属性用于筛选…"));
  auto* d = openDialog<LayerFilterDialog>();
  ASSERT_NE(d, nullptr);
  d->cancelButton()->click();
  ASSERT_TRUE(wait(run));
  // Records read on demand go into fetchedAttrs, one for each feature.
  EXPECT_EQ(layer->data->fetchedAttrs.size(), 3);

  // Empties the cache, or the second run would have no need to read again.
  layer->data->fetchedAttrs.clear();
  readAll = false;
  auto stopped = _runFilterLayer(state(), layer);
  // No dialog is answered here: the incomplete read ends the run by itself, with an error and no
  // mask.
  ASSERT_TRUE(wait(stopped));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::error);
  EXPECT_FALSE(layer->filterMask);
}

TEST_F(FilterHost, FieldlessLayersAreRefused) {
  addLayer(1);
  layer->data->fieldNames.clear();
  // With no fields there is nothing to choose, so both runs finish before a dialog is opened.
  EXPECT_TRUE(_runFilterLayer(state(), layer).isFinished());
  EXPECT_EQ(toast(), QStringLiteral("该图层无字段可筛选"));
  EXPECT_TRUE(_runClassifyLayer(state(), layer).isFinished());
  EXPECT_EQ(toast(), QStringLiteral("该图层无字段可分类"));
}

TEST_F(FilterHost, ClassifiesByFirstAppearanceWithRepeatingColours) {
  // The letters e and j fall on features 4 and 9, which have no value, and are first seen at 16
  // and 21. The class order is therefore a, b, c, d, (空), f, g, h, i, k, l, e, j.
  addLayer(24);
  auto run = _runClassifyLayer(state(), layer);
  auto* choose = openDialog<QDialog>("choiceDialog");
  ASSERT_NE(choose, nullptr);
  choose->findChild<QPushButton*>("choice_grp")->click();
  ASSERT_TRUE(wait(run));
  ASSERT_TRUE(layer->classification);
  // a..l (12 letters) and the empty value of every fifth feature, first seen at feature 4.
  const auto& classes = layer->classification->classes;
  ASSERT_EQ(classes.size(), 13);
  EXPECT_EQ(classes[0].label, "a");
  EXPECT_EQ(classes[4].label, QStringLiteral("(空)"));
  EXPECT_EQ(classes[0].colorText, "#2E7D32");
  // The palette has eight colours, so class 8 starts again with the first one.
  EXPECT_EQ(classes[8].colorText, classes[0].colorText);
  EXPECT_EQ(classes[7].colorText, "#546E7A");
  EXPECT_EQ(toast(), QStringLiteral("已按「grp」分类着色（13 类）"));
  ASSERT_EQ(layer->featureColors->size(), 24);
  // The top byte D9 is the opacity and the rest is the class colour 2E7D32. Stored as a signed int
  // such a value is negative, hence the cast.
  EXPECT_EQ(quint32(layer->featureColors->at(0)), 0xD92E7D32u);
  EXPECT_EQ(quint32(layer->featureColors->at(4)), 0xD900796Bu);  // "(空)", the fifth class
}

TEST_F(FilterHost, LayerGoneMeanwhileWarns) {
  auto ref = addLayer(2);
  auto run = _runClassifyLayer(state(), layer);
  auto* choose = openDialog<QDialog>("choiceDialog");
  ASSERT_NE(choose, nullptr);
  // The layer leaves the map while the chooser is open. The fixture's shared pointer keeps the
  // object alive, so it can still be checked at the end.
  state().panels()._removeItem(ref);
  choose->findChild<QPushButton*>("choice_code")->click();
  ASSERT_TRUE(wait(run));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::warning);
  EXPECT_FALSE(layer->classification);
}

}  // namespace
