// The panels part: toast kinds, removing entries, lazy attribute records, selecting from the
// table and the CSV export.
#include "features/map/parts/map_panels_part.h"
#include "features/map/attribute_loader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include "core/platform/platform_services.h"
#include "features/map/parts/map_raster_part.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "support/attribute_table_test_data.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/map_view_state_test_access.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using test::FakeAttrReader;
using test::makeTableLayer;

// Stands in for the platform's file dialogs. A save request returns the answer set by the test and
// keeps its arguments for inspection, while the other two pickers behave as if nothing was chosen.
class SavePicker : public FilePickerService {
public:
  // Empty means the user cancelled the dialog. A test sets it before starting an export.
  std::optional<QString> answer;
  QString title, suggested;
  QList<FileDialogFilter> filters;
  // Zero proves that the export stopped before asking for a path. The title, name and filters hold
  // only the latest request.
  int calls = 0;
  QStringList pickFiles(const QString&, const QList<FileDialogFilter>&, bool) override {
    return {};
  }
  std::optional<QString> saveFile(const QString& t, const QString& s,
                                  const QList<FileDialogFilter>& f) override {
    ++calls;
    title = t;
    suggested = s;
    filters = f;
    return answer;
  }
  std::optional<QString> pickDirectory(const QString&) override { return std::nullopt; }
};

class MapPanelsPartTest : public test::MapViewFixture {
protected:
  // The base fixture goes first because the view state reached through attributes() belongs to it.
  // Record reads are then routed to the fake reader, so the paths in these tests, such as
  // /data/lazy.shp, need not exist.
  void SetUp() override {
    MapViewFixture::SetUp();
    attributes()._readAttrsByFid = [this](const QString& p, const Int64Array& f, int l) {
      return reader(p, f, l);
    };
    // The registry gets the address of the fixture's own member, so an answer that a test sets
    // later is the one the export receives.
    PlatformServices::instance().registerFilePicker(&picker);
  }
  MapPanelsPart& panels() { return state().panels(); }
  AttributeLoader& attributes() { return state().attributes(); }
  // Each call inserts above the earlier ones, so the order of calls is the layer order from bottom
  // to top. The returned entry is the one in the list, so hiding it affects the list too.
  LRefPtr put(const std::shared_ptr<MapLayer>& layer) {
    auto ref = LRef::vector(layer);
    state().layers().insertOnTop(ref);
    return ref;
  }
  // Lets queued continuations run.
  static void settle() {
    // A continuation may post another event while it runs, so one pass could end too early.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  template <typename T>
  static void wait(const QFuture<T>& f) {
    // Waits with the event loop running, because continuations queued to this thread could not run
    // if it were blocked. On a timeout the assertion leaves only this helper and the test body
    // goes on, with the failure recorded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  }
  // Copies the current parameters and replaces a single callback, so everything else wired by the
  // fixture stays connected. The gate answers with a finished future, and the answer is captured
  // by value because the callback outlives this call.
  void setGate(bool allow) {
    MapViewParams p = state().params();
    p.requireExportPermission = [allow] { return QtFuture::makeReadyFuture(allow); };
    view->setParams(p);
  }
  // A file that cannot be opened gives the same empty result as an empty one, so compare with
  // non-empty bytes to prove that a file exists.
  static QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // Records each read request. The test completes request i with answer(i), or sets answerAtOnce
  // to have requests completed as they arrive, and fail turns the answers into failures.
  FakeAttrReader reader;
  test::ScopedPlatformServices services;
  SavePicker picker;
  test::TempDir dir;
};

// ---- Toasts ------------------------------------------------------------------------------

TEST_F(MapPanelsPartTest, ToastKindFollowsTheIconThenTheDangerRed) {
  const QColor red = QColor::fromRgba(kMapToastDangerRed);
  const QColor blue = QColor::fromRgba(0xFF0B61F4);
  // The icon is looked at first: a warning triangle or a check circle keeps its kind even with the
  // danger red. Red changes the result only for the info circle, and another colour such as the
  // blue leaves that at info.
  const struct {
    AppIconDescription icon;
    std::optional<QColor> color;
    AppToastKind kind;
  } cases[] = {
      {AppIcons::infoCircle(), std::nullopt, AppToastKind::info},
      {AppIcons::infoCircle(), red, AppToastKind::error},
      {AppIcons::infoCircle(), blue, AppToastKind::info},
      {AppIcons::warningTriangle(), red, AppToastKind::warning},
      {AppIcons::checkCircle(), red, AppToastKind::success},
      {AppIcons::alertCircle(), std::nullopt, AppToastKind::error},
      {AppIcons::refresh(), std::nullopt, AppToastKind::info},  // a caller's own icon
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MapPanelsPart::_toastKind(c.icon, c.color), c.kind);
  }
  // With no icon given, the results match the info circle rows above: info without a colour, error
  // with red.
  panels()._toast(QStringLiteral("已清除筛选"), std::nullopt);
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::info);
  panels()._toast(QStringLiteral("失败"), red);
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::error);
  panels()._toast(QStringLiteral("注意"), red, AppIcons::warningTriangle());
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::warning);
}

// ---- Removing entries --------------------------------------------------------------------

TEST_F(MapPanelsPartTest, RemovingTheSelectedLayerClearsItsStateThenRunsTheFollowUpsInOrder) {
  const LRefPtr other = addVector(QStringLiteral("b"));
  const LRefPtr ref = addVector(QStringLiteral("a"));
  const auto layer = ref->layer();
  // Selection, highlight and the edited mark are all filled for this layer, so that the checks
  // after removal have something to find gone.
  state().selection().selectFeature(layer, 0);
  state().selection().setHighlight(layer, {0});
  state().layers().markEditedNotExported(QStringLiteral("a"));
  state().terrain3D()._terrain3DOn = true;  // the drape version moves only in 3D
  const int drape = state().terrain3D()._drapeEpoch;

  QStringList order;
  // These checks run inside the signal handler, so they see the state at the moment of the first
  // follow-up and not after the whole removal has returned. If the signal never came, the order
  // check below would fail.
  QObject::connect(bus.params().stats, &NotifierBase::changed, [&] {
    order << QStringLiteral("stats");
    // Everything about the layer is gone before the first follow-up.
    EXPECT_FALSE(state().selection().layer());
    EXPECT_FALSE(state().selection().index());
    EXPECT_TRUE(state().selection().ids().isEmpty());
    EXPECT_FALSE(state().selection().highlightLayer());
    EXPECT_TRUE(state().selection().highlightIndices().isEmpty());
    EXPECT_FALSE(state().layers().selectedIds().contains(QStringLiteral("a")));
    EXPECT_FALSE(state().layers().isEditedNotExported(QStringLiteral("a")));
    EXPECT_EQ(state().layers().size(), 1);
  });
  QObject::connect(bus.params().unsavedWork, &NotifierBase::changed, [&] {
    order << QStringLiteral("unsaved");
    // The save of the recent layers is already scheduled when this second signal arrives.
    EXPECT_TRUE(MapViewStateTestAccess::recentLayersPersistTimer(state()).isActive());
    EXPECT_EQ(state().terrain3D()._drapeEpoch, drape);  // the drape comes last
  });
  panels()._removeItem(ref);
  // Comparing the whole list catches a missing, swapped or repeated signal.
  EXPECT_EQ(order, (QStringList{QStringLiteral("stats"), QStringLiteral("unsaved")}));
  EXPECT_EQ(state().terrain3D()._drapeEpoch, drape + 1);
  EXPECT_EQ(state().layers().first(), other);
  EXPECT_TRUE(state().layers().pendingChanges() != 0);
  state().terrain3D()._terrain3DOn = false;
}

// ---- Lazy records ------------------------------------------------------------------------

TEST_F(MapPanelsPartTest, ABlockIsReadOnceAroundTheIndexAndFillsTheCache) {
  const auto layer = makeTableLayer(QStringLiteral("lazy"), 1000, false, true);
  put(layer);
  // The first request returns an empty record at once and starts the read in the background.
  EXPECT_TRUE(attributes()._attrsOf(layer, 700).isEmpty());
  // Scrolling within the same block meanwhile asks nothing more.
  attributes()._attrsOf(layer, 600);
  attributes()._attrsOf(layer, 767);
  ASSERT_EQ(reader.calls.size(), 1u);
  const Int64Array& fids = reader.calls[0].fids;
  // Blocks hold 256 records and start at multiples of 256. Index 700 lies in block 2, which covers
  // 512 to 767, and the test layer numbers its features from 1000, giving 1512 to 1767.
  ASSERT_EQ(fids.size(), 256);
  EXPECT_EQ(fids.first(), 1512);
  EXPECT_EQ(fids.last(), 1767);
  EXPECT_EQ(reader.calls[0].path, QStringLiteral("/data/lazy.shp"));
  // The last block stops at the feature count.
  attributes()._attrsOf(layer, 999);
  ASSERT_EQ(reader.calls.size(), 2u);
  // Index 999 lies in block 3, which starts at 768, so 232 records remain instead of 256.
  EXPECT_EQ(reader.calls[1].fids.size(), 1000 - 768);

  int rebuilds = 0;
  QObject::connect(&state(), &MapViewState::changed, [&] { ++rebuilds; });
  // Completes only the first request. The continuation that fills the cache and asks for a rebuild
  // runs while events are processed.
  reader.answer(0);
  settle();
  EXPECT_GE(rebuilds, 1);
  EXPECT_EQ(attributes()._attrsOf(layer, 700).value(QStringLiteral("名称")),
            QStringLiteral("源1700"));
  EXPECT_EQ(attributes()._attrsOf(layer, 512).value(QStringLiteral("名称")),
            QStringLiteral("源1512"));
  // Both records came from the cache, so no third read was started.
  EXPECT_EQ(reader.calls.size(), 2u);
}

TEST_F(MapPanelsPartTest, AFailedBlockLeavesRecordsMissingAndIsAskedAgain) {
  const auto layer = makeTableLayer(QStringLiteral("lazy"), 300, false, true);
  put(layer);
  reader.fail = true;
  attributes()._attrsOf(layer, 10);
  reader.answer(0);
  settle();
  EXPECT_TRUE(layer->data->fetchedAttrs.isEmpty());
  // The in-flight mark must go away on failure as well. If it stayed, the block would count as
  // still being read and the next request would be held back.
  EXPECT_TRUE(attributes().blocksInFlight().isEmpty());
  attributes()._attrsOf(layer, 10);
  EXPECT_EQ(reader.calls.size(), 2u);
  // Layers made in memory and out-of-range indices never read.
  const auto memory = makeTableLayer(QStringLiteral("mem"), 3, false);
  attributes()._attrsOf(memory, 1);
  // Index 300 is one past the last record of this layer, whose indices run from 0 to 299.
  attributes()._attrsOf(layer, 300);
  attributes()._attrsOf(layer, -1);
  EXPECT_EQ(reader.calls.size(), 2u);
}

TEST_F(MapPanelsPartTest, PrefetchAndEnsureReadOnlyWhatIsMissing) {
  const auto layer = makeTableLayer(QStringLiteral("lazy"), 5, false, true);
  reader.answerAtOnce = true;
  layer->data->fetchedAttrs.insert(1, AttrMap{{QStringLiteral("名称"), QStringLiteral("有")}});
  // Of these indices, -1 and 9 lie outside the five records, 1 is already cached and the second 3
  // is a duplicate. That leaves 3 and 4, read as 1003 and 1004.
  wait(attributes()._ensureAttrsForIndicesAsync(layer, {-1, 1, 3, 3, 9, 4}));
  ASSERT_EQ(reader.calls.size(), 1u);
  EXPECT_EQ(reader.calls[0].fids, (Int64Array{1003, 1004}));
  // Records 1, 3 and 4 are held by now, so the prefetch asks only for 0 and 2.
  wait(attributes()._prefetchAttrsIfNeeded(layer));
  ASSERT_EQ(reader.calls.size(), 2u);
  EXPECT_EQ(reader.calls[1].fids, (Int64Array{1000, 1002}));
  EXPECT_EQ(attributes()._attrsOf(layer, 0).value(QStringLiteral("名称")),
            QStringLiteral("源1000"));

  // A layer with records in memory has nothing to prefetch.
  const auto loaded = makeTableLayer(QStringLiteral("loaded"), 5, true, true);
  wait(attributes()._prefetchAttrsIfNeeded(loaded));
  EXPECT_EQ(reader.calls.size(), 2u);
  LayerData& data = *layer->data;
  // The list points at the stored records themselves, whether they were inserted by hand or read
  // later. A value written through it is therefore visible through attrsAt.
  const QList<AttrMap*> all = AttributeLoader::_allAttrMaps(data);
  EXPECT_EQ(all.size(), 5);
  for (AttrMap* a : all) a->insert(QStringLiteral("新"), QStringLiteral("x"));
  EXPECT_EQ(data.attrsAt(4)->value(QStringLiteral("新")), QStringLiteral("x"));
}

// ---- Which layer, selecting from a row ---------------------------------------------------

TEST_F(MapPanelsPartTest, TheTableShowsTheActiveThenSelectedThenTopPolygonThenBottomLayer) {
  EXPECT_FALSE(panels()._tableLayer());
  const auto line = makeTableLayer(QStringLiteral("line"), 1, true);
  line->data->geometryType = QStringLiteral("LineString");
  const auto poly = makeTableLayer(QStringLiteral("poly"), 1, true);
  const auto line2 = makeTableLayer(QStringLiteral("line2"), 1, true);
  line2->data->geometryType = QStringLiteral("LineString");
  put(line);
  const LRefPtr polyRef = put(poly);
  const LRefPtr topRef = put(line2);
  // Clears the active layer, which would otherwise win over the rules tested next.
  state().layers().setActive(nullptr);
  // The line layer on top is passed over because a visible polygon layer is preferred.
  EXPECT_EQ(panels()._tableLayer(), poly);
  polyRef->setVisible(false);
  EXPECT_EQ(panels()._tableLayer(), line);  // the bottom-most vector layer
  // Even an empty list of features names a selected layer, and that is enough to decide the table.
  state().selection().selectFeatures(line2, {});
  EXPECT_EQ(panels()._tableLayer(), line2);
  // The active layer wins over the selected one, even though this entry is still hidden.
  state().layers().setActive(polyRef);
  EXPECT_EQ(panels()._tableLayer(), poly);
  (void)topRef;
}

TEST_F(MapPanelsPartTest, ShiftClickTogglesRowsAndMovesThePrimary) {
  const auto layer = makeTableLayer(QStringLiteral("t"), 10, true);
  put(layer);
  state()._fitBounds(std::array<double, 4>{0, 0, 1, 1});
  panels()._selectFromTable(layer, 2);
  EXPECT_EQ(state().selection().layer(), layer);
  EXPECT_EQ(state().selection().ids(), QList<int>{2});
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{QStringLiteral("t")});
  // Takes the place of a held Shift key for the clicks that follow.
  modifiers = Qt::ShiftModifier;
  panels()._selectFromTable(layer, 5);
  panels()._selectFromTable(layer, 7);
  EXPECT_EQ(state().selection().index(), 7);
  panels()._selectFromTable(layer, 7);  // the primary leaves: the latest other takes over
  EXPECT_EQ(state().selection().index(), 5);
  EXPECT_EQ(state().selection().ids(), (QList<int>{2, 5}));
  // Row 2 is not the primary, so removing it leaves 5 in place. Removing 5 as well empties the
  // selection and the primary index with it.
  panels()._selectFromTable(layer, 2);
  panels()._selectFromTable(layer, 5);
  EXPECT_TRUE(state().selection().ids().isEmpty());
  EXPECT_FALSE(state().selection().index());
  modifiers = Qt::ShiftModifier | Qt::ControlModifier;  // not the multi-select modifier
  panels()._selectFromTable(layer, 4);
  EXPECT_EQ(state().selection().ids(), QList<int>{4});
}

TEST_F(MapPanelsPartTest, TableHeightStaysBetween180AndTwoThirdsOfTheArea) {
  EXPECT_EQ(MapPanelsPart::_clampAttrTableHeight(2000, 1000), 650);
  EXPECT_EQ(MapPanelsPart::_clampAttrTableHeight(10, 1000), 180);
  // In so small an area the upper limit falls below the minimum, and the minimum wins.
  EXPECT_EQ(MapPanelsPart::_clampAttrTableHeight(300, 100), 180);
  EXPECT_EQ(MapPanelsPart::_clampAttrTableHeight(300, 1000), 300);
}

// ---- CSV export --------------------------------------------------------------------------

TEST_F(MapPanelsPartTest, CsvExportWritesEveryFeatureWithACleanedSuggestedName) {
  const auto layer = makeTableLayer(QStringLiteral("t"), 12, true);
  // The slash cannot stay in a file name and becomes an underscore, and the trailing space and dot
  // are dropped before .csv is added.
  layer->name = QStringLiteral("林班/小班 .");
  layer->filterMask = QList<bool>(12, false);  // the export ignores the filter
  put(layer);
  // The chosen name has no extension, so the export adds .csv and the toast shows the completed
  // path.
  picker.answer = dir.file(QStringLiteral("out"));
  wait(panels()._exportTableCsv(layer));
  EXPECT_EQ(picker.title, QStringLiteral("导出属性表为 CSV"));
  EXPECT_EQ(picker.suggested, QStringLiteral("林班_小班.csv"));
  ASSERT_EQ(picker.filters.size(), 1);
  EXPECT_EQ(picker.filters[0].extensions, QStringList{QStringLiteral("csv")});
  const QString path = dir.file(QStringLiteral("out.csv"));
  EXPECT_EQ(panels().lastToast, QStringLiteral("已导出 ") + path);
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::success);
  const QList<QByteArray> lines = read(path).split('\n');
  // One header, twelve records and the empty piece after the final line break.
  ASSERT_EQ(lines.size(), 14);
  // The file starts with the UTF-8 byte order mark, which lets spreadsheet programs recognise the
  // encoding. The # column holds the record index counted from 0.
  EXPECT_EQ(lines[0], QByteArray("\xEF\xBB\xBF#,") + QStringLiteral("名称,code").toUtf8());
  EXPECT_EQ(lines[1], QStringLiteral("0,小班0,0").toUtf8());
  EXPECT_EQ(lines[12], QStringLiteral("11,小班11,110").toUtf8());
}

TEST_F(MapPanelsPartTest, CsvExportReadsMissingRecordsFirst) {
  const auto layer = makeTableLayer(QStringLiteral("lazy"), 3, false, true);
  put(layer);
  reader.answerAtOnce = true;
  // An extension in capitals is accepted as it is, so no second one is appended.
  picker.answer = dir.file(QStringLiteral("x.CSV"));
  wait(panels()._exportTableCsv(layer));
  EXPECT_EQ(panels().lastToast, QStringLiteral("已导出 ") + dir.file(QStringLiteral("x.CSV")));
  EXPECT_EQ(read(dir.file(QStringLiteral("x.CSV"))),
            QByteArray("\xEF\xBB\xBF") +
                QStringLiteral("#,名称,code\n0,源1000,\n1,源1001,\n2,源1002,\n").toUtf8());
}

TEST_F(MapPanelsPartTest, AGateRefusalAFailedReadOrAFailedWriteLeavesTheOldFile) {
  const QString path = dir.write(QStringLiteral("old.csv"), "old bytes");
  const auto layer = makeTableLayer(QStringLiteral("lazy"), 300, false, true);
  put(layer);
  picker.answer = path;

  setGate(false);
  // Cleared so that a message from an earlier step cannot be taken for one from this export.
  panels().lastToast.clear();
  wait(panels()._exportTableCsv(layer));
  EXPECT_EQ(picker.calls, 0);
  EXPECT_TRUE(panels().lastToast.isEmpty());

  setGate(true);
  reader.answerAtOnce = true;
  reader.fail = true;
  wait(panels()._exportTableCsv(layer));
  // Missing records are read before the dialog opens, so a failed read never asks the user for a
  // path.
  EXPECT_EQ(picker.calls, 0);
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::error);
  EXPECT_TRUE(panels().lastToast.startsWith(QStringLiteral("导出失败: ")));
  EXPECT_TRUE(panels().lastToast.contains(QStringLiteral("300 条")))
      << panels().lastToast.toStdString();
  EXPECT_EQ(read(path), "old bytes");

  reader.fail = false;
  // The parent folders do not exist, so this time the records are read and the writing fails.
  picker.answer = dir.file(QStringLiteral("no/such/folder/x.csv"));
  wait(panels()._exportTableCsv(layer));
  EXPECT_EQ(panels().lastToastKind, UserMessageKind::error);
  EXPECT_TRUE(panels().lastToast.startsWith(QStringLiteral("导出失败: ")));
  EXPECT_EQ(read(path), "old bytes");

  // Cancelling the dialog ends without a word.
  picker.answer.reset();
  panels().lastToast.clear();
  wait(panels()._exportTableCsv(layer));
  EXPECT_TRUE(panels().lastToast.isEmpty());
}

TEST_F(MapPanelsPartTest, ASourceHookDecidesTheRowsAndTheExport) {
  const auto layer = makeTableLayer(QStringLiteral("t"), 3, true);
  put(layer);
  const QList<AttrMap> working = {{{QStringLiteral("名称"), QStringLiteral("新")}}};
  // The hook captures the layer and the working rows by reference, and the source it returns
  // points into those rows. It must be removed before they go out of scope, as is done at the end
  // of the test.
  panels().tableSourceHook =
      [&](const std::shared_ptr<MapLayer>& l) -> std::optional<AttributeTableSource> {
    // An empty result leaves a layer to its ordinary source.
    if (l != layer) return std::nullopt;
    AttributeTableSource s;
    s.rowCount = 1;
    s.record = [&](int i) { return working[i]; };
    s.recordIfLoaded = [&](int i) { return &working[i]; };
    return s;
  };
  EXPECT_EQ(panels()._tableSource(layer).rowCount, 1);
  picker.answer = dir.file(QStringLiteral("w.csv"));
  wait(panels()._exportTableCsv(layer));
  // Only the single working row is written, though the layer has three features. The columns still
  // follow the layer's fields, so code is present and empty.
  EXPECT_EQ(read(dir.file(QStringLiteral("w.csv"))),
            QByteArray("\xEF\xBB\xBF") + QStringLiteral("#,名称,code\n0,新,\n").toUtf8());
  panels().tableSourceHook = nullptr;
  EXPECT_EQ(panels()._tableSource(layer).rowCount, 3);
}

TEST_F(MapPanelsPartTest, AnalysisGeoJsonCarriesRecordsReadLater) {
  auto data = std::make_shared<LayerData>(test::packLngLatLayer(
      {{test::boxRing(120, 30, 121, 31)}, {test::boxRing(122, 30, 123, 31)}}));
  data->fieldNames = {QStringLiteral("名称")};
  // Only the second feature has a record, and it sits in the cache of later reads, so the text can
  // contain it only if that cache is consulted.
  data->fetchedAttrs.insert(1, AttrMap{{QStringLiteral("名称"), QStringLiteral("后读")}});
  const auto layer =
      std::make_shared<MapLayer>(QStringLiteral("g"), QStringLiteral("g"), QColor(Qt::red), data);
  const QString text = attributes()._analysisGeoJson(*layer);
  EXPECT_TRUE(text.contains(QStringLiteral("后读"))) << text.toStdString();
}

}  // namespace
}  // namespace terrakit
