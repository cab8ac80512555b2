// Single and batch export of vector layers and the merge of layers, through their dialogs, the
// engine's writers and GDAL reading the files back.
#include "screen/export/layer_export.h"

#include "core/agent/agent_fs_config.h"
#include "core/async/running_tasks.h"
#include "core/mivo/mivo_native.h"
#include "core/platform/platform_services.h"
#include "core/widgets/app_dialogs.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/export/export_formats.h"
#include "features/export/layer_export_dialog.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_crs.h"
#include "features/layers/map_crs_picker.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/toolbars/layer_toolbar_part.h"
#include "screen/editing/map_edit_part.h"
#include "screen/layers/new_layer.h"
#include "screen/open/map_opening.h"
#include "support/clashing_data_set.h"
#include "support/gdal_fixtures.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <ogr_core.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

using namespace terrakit;
using terrakit::test::boxRing;

namespace {

// Stands in for the desktop's file dialogs while a test runs, so an export gets its path or folder
// at once. The answers are the public fields, which a test sets before it starts the export, and
// what the export asked stays in the two lists for checking afterwards.
class FakePicker : public FilePickerService {
public:
  // Answers with no files. The tests here hand the paths of their source files straight to
  // loadVectorLayer.
  QStringList pickFiles(const QString&, const QList<FileDialogFilter>&, bool) override {
    return {};
  }
  // Notes the question before answering it, so `suggestions` already counts the current one when
  // the answer is chosen. With `takeSuggestion` set, question 1 sees a size of 1 and gets
  // `savePath`; question 2 sees 2 and gets the name the dialog suggested.
  std::optional<QString> saveFile(const QString& title, const QString& suggested,
                                  const QList<FileDialogFilter>&) override {
    titles << title;
    suggestions << suggested;
    return takeSuggestion && suggestions.size() > 1 ? std::optional(suggested) : savePath;
  }
  // Returns `folder` as it stands; a test that leaves it unset answers with no directory.
  std::optional<QString> pickDirectory(const QString&) override { return folder; }

  // Kept between questions, so successive exports in one test get the same answer until the test
  // sets another. Tests also dereference it to find the written file, so it has to be set first.
  std::optional<QString> savePath;
  std::optional<QString> folder;
  // From the second question on, the name the dialog suggests is taken as it is.
  bool takeSuggestion = false;
  // Both grow by one entry for each question. `suggestions` also serves as the question counter of
  // saveFile, so clearing it makes the next question count as the first again.
  QStringList titles, suggestions;
};

// Gives the whole content for a byte comparison. A file that cannot be opened gives the same empty
// array as an empty file, so make sure the file exists before taking the bytes to compare with.
QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What GDAL reads back from a written file.
struct ReadBack {
  // Summed over every layer of the file.
  int features = 0;
  QString authority;  // the CRS's EPSG code, empty without one
  // One map per feature in reading order, with each value as text. A map sorts by key, so the
  // file's field order is lost here; `Written::fieldNames` keeps it.
  QList<QMap<QString, QString>> records;
};

// Reads every layer of the file into one result. A file that does not open gives zero features,
// which fails the caller's count instead of crashing. GDAL returns an empty string for a null
// field, so nulls and empty texts look alike here; use written() where the difference matters.
ReadBack readBack(const QString& path) {
  test::registerGdal();
  ReadBack out;
  test::GdalDataset ds = test::openForReading(path);
  if (!ds) return out;
  for (int l = 0; l < GDALDatasetGetLayerCount(ds.get()); ++l) {
    OGRLayerH layer = GDALDatasetGetLayer(ds.get(), l);
    if (OGRSpatialReferenceH srs = OGR_L_GetSpatialRef(layer)) {
      // The code is null for a coordinate system without an authority, and `authority` then stays
      // as it was. With several layers the last one that has a code wins.
      if (const char* code = OSRGetAuthorityCode(srs, nullptr)) out.authority = code;
    }
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    OGR_L_ResetReading(layer);
    while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
      QMap<QString, QString> record;
      for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i)
        record.insert(QString::fromUtf8(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, i))),
                      QString::fromUtf8(OGR_F_GetFieldAsString(f, i)));
      out.records << record;
      // OGR_L_GetNextFeature hands ownership to the caller, so each feature has to be destroyed,
      // and only after its values were copied into `record`.
      OGR_F_Destroy(f);
      ++out.features;
    }
  }
  return out;
}

// Every vertex of a written file as (x, y) bit patterns, sorted (drivers may reorder features
// and turn rings), and the type of each field by name.
struct Written {
  // A ring's closing vertex is an entry of its own, so a four-cornered parcel gives five entries
  // and the four parcels of writeProjectedParcels give twenty. Bit patterns make the comparison
  // exact, with no tolerance and no rounding through text.
  std::vector<std::pair<quint64, quint64>> vertices;
  QMap<QString, OGRFieldType> types;
  QStringList fieldNames;                    // in the file's order
  QList<std::optional<QString>> firstField;  // the first field's values, none for a null
  // Stays 0 when the layer has no coordinate system or GDAL finds no EPSG code for it.
  int epsg = 0;
};

// Walks down to the parts that hold points. A polygon reports its rings as sub-geometries and no
// points of its own, while a ring reports points and no sub-geometries, so the two loops together
// take each vertex once. Only x and y are taken; a height would go unnoticed.
void collectVertices(OGRGeometryH g, std::vector<std::pair<quint64, quint64>>& out) {
  // A feature may have no geometry at all; it then adds nothing to the list.
  if (!g) return;
  for (int i = 0; i < OGR_G_GetGeometryCount(g); ++i)
    collectVertices(OGR_G_GetGeometryRef(g, i), out);
  for (int i = 0; i < OGR_G_GetPointCount(g); ++i) {
    const double x = OGR_G_GetX(g, i), y = OGR_G_GetY(g, i);
    quint64 bx, by;
    // memcpy reads the bits of a double as an integer without breaking the language's aliasing
    // rules, as a pointer cast would.
    std::memcpy(&bx, &x, 8);
    std::memcpy(&by, &y, 8);
    out.emplace_back(bx, by);
  }
}

// Reads the first layer only, and takes more from it than readBack does: exact vertices, field
// types and order, and whether the first field is null. A file that does not open gives an empty
// result with `epsg` 0.
Written written(const QString& path) {
  test::registerGdal();
  Written out;
  test::GdalDataset ds = test::openForReading(path);
  if (!ds) return out;
  OGRLayerH layer = GDALDatasetGetLayer(ds.get(), 0);
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) {
    OGRFieldDefnH f = OGR_FD_GetFieldDefn(defn, i);
    out.types.insert(QString::fromUtf8(OGR_Fld_GetNameRef(f)), OGR_Fld_GetType(f));
    out.fieldNames << QString::fromUtf8(OGR_Fld_GetNameRef(f));
  }
  if (OGRSpatialReferenceH srs = OGR_L_GetSpatialRef(layer)) {
    // The layer owns its coordinate system and OSRAutoIdentifyEPSG writes into the one it is
    // given, so a clone is used. The identification is needed because a shapefile's .prj may
    // describe a system without naming its code.
    OGRSpatialReferenceH copy = OSRClone(srs);
    OSRAutoIdentifyEPSG(copy);
    // The code's text belongs to `copy`, so it is turned into a number before the copy is
    // destroyed.
    if (const char* code = OSRGetAuthorityCode(copy, nullptr)) out.epsg = std::atoi(code);
    OSRDestroySpatialReference(copy);
  }
  OGR_L_ResetReading(layer);
  while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
    collectVertices(OGR_F_GetGeometryRef(f), out.vertices);
    // Asks for null first, because reading the field as text would turn a null into an empty
    // string. Only field 0 is checked, which is 名称 in the projected parcels.
    out.firstField << (OGR_F_IsFieldSetAndNotNull(f, 0)
                           ? std::optional<QString>(QString::fromUtf8(OGR_F_GetFieldAsString(f, 0)))
                           : std::nullopt);
    OGR_F_Destroy(f);
  }
  // Sorting makes the lists comparable whatever order a driver wrote, and std::set_difference
  // requires it. The order is that of the bit patterns, not of the coordinates, which is enough as
  // long as both sides are sorted the same way.
  std::sort(out.vertices.begin(), out.vertices.end());
  return out;
}

// Four parcels in CGCS2000 zone 39 (EPSG:4527), at corners a WGS 84 round trip moves
// (3300450 comes back as 3300449.9999999995), with a name (one null) and a real area; `shiftX`
// moves them east.
QString writeProjectedParcels(const QString& path, double shiftX = 0.0) {
  // Parcel i starts 500 m east of the one before and is about 300.12 m wide, leaving a gap of
  // about 199.88 m. Without a shift, parcel 1 spans x 39500500 to 39500800.12. No two parcels
  // touch, so changing one has no shared corner to carry along.
  test::FixtureLayer fixture;
  fixture.name = "地块";
  fixture.epsg = 4527;
  fixture.geometryType = wkbPolygon;
  fixture.fields = {{"名称", OFTString}, {"面积", OFTReal}};
  for (int i = 0; i < 4; ++i) {
    const QString x0 = QString::number(39500000.0 + shiftX + 500.0 * i, 'f', 6);
    // Seventeen significant digits are enough to bring any double back unchanged from its text, so
    // the fixture holds exactly the computed value and a bit comparison with a later export is
    // fair.
    const QString x1 = QString::number(39500300.123456789 + shiftX + 500.0 * i, 'g', 17);
    const QString y0 = QStringLiteral("3300450");
    const QString y1 = QString::number(3300750.987654321 + i, 'g', 17);
    const QString wkt =
        QStringLiteral("POLYGON ((%1 %3,%2 %3,%2 %4,%1 %4,%1 %3))").arg(x0, x1, y0, y1);
    // Parcel 1 gets a null name and the others 地块0, 地块2 and 地块3. The areas are multiples of
    // 90000.123456789, so each record can be told from the others by its area alone.
    fixture.features.push_back(
        {wkt.toStdString(),
         {i == 1 ? std::nullopt : std::optional<std::string>("地块" + std::to_string(i)),
          std::optional<std::string>(
              QString::number(90000.123456789 * (i + 1), 'g', 17).toStdString())}});
  }
  std::string error;
  // EXPECT is used because an ASSERT returns without a value and would not compile in a function
  // that returns the path. After a failed write the test therefore goes on with the path and fails
  // again when it reads the file.
  EXPECT_TRUE(test::writeFixture(path, "GPKG", {fixture}, &error)) << error;
  return path;
}

// Gives each test a map state, a temporary folder and the fake picker. Most tests follow one path:
// set the picker's answer, start the export, press the buttons of the dialogs it opens, wait for
// the future, then read toast() and the files.
class LayerExport : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    // The registry gets a plain pointer to a member of this fixture, so TearDown has to take it
    // back before the fixture is destroyed.
    PlatformServices::instance().registerFilePicker(&picker);
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT can leave its dialog open. Visible dialogs are rejected
    // first, while the picker and the map state they may still work with exist.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->done(QDialog::Rejected);
    PlatformServices::instance().forget(&picker);
    MapViewFixture::TearDown();
  }
  // `n` squares with the records name = "<name><i>" and code = i, in memory.
  std::shared_ptr<MapLayer> addLayer(const QString& id, const QString& name, int n) {
    // The squares are 0.005 degrees wide and 0.01 apart, so they do not touch. The layer returned
    // is the one the state holds, which lets a test change its filter, fields or records after it
    // was added.
    std::vector<test::LngLatFeature> features;
    for (int i = 0; i < n; ++i)
      features.push_back({boxRing(116 + i * 0.01, 39, 116.005 + i * 0.01, 39.005)});
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(features));
    data->fieldNames = {"name", "code"};
    // Records go in feature order, so attrs[i] belongs to square i. For name 小班 and i = 1 the
    // record is name 小班1 and code 1.
    for (int i = 0; i < n; ++i)
      data->attrs << AttrMap{{"name", name + QString::number(i)}, {"code", QString::number(i)}};
    auto layer = std::make_shared<MapLayer>(id, name, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }
  QList<LRefPtr> refsOf(const QList<std::shared_ptr<MapLayer>>& layers) {
    // Looks the layers up by id, so the export gets the references held by the state instead of
    // new ones. The order of the argument is kept.
    QList<LRefPtr> out;
    for (const auto& l : layers) out << state().layers().byId(l->id);
    return out;
  }
  template <typename T>
  bool wait(const QFuture<T>& f) {
    // Runs the event loop while waiting, which the dialogs and the steps that return to this
    // thread need; blocking on the future would stop them. False means the guard time ran out, so
    // assert on it before calling result(), which would block on an unfinished future.
    return QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs);
  }
  // Answers the batch's format question by the button's object name, such as choice_geojson. Call
  // it after the batch was started and before waiting for it, since the batch waits for this
  // answer. A failed ASSERT leaves only this helper; the caller goes on and then fails at its own
  // wait.
  void chooseFormat(const QString& id) {
    auto* d = test::waitForOpenDialog<AppDialog>();
    ASSERT_NE(d, nullptr);
    auto* b = d->findChild<QPushButton*>(QStringLiteral("choice_") + id);
    ASSERT_NE(b, nullptr);
    b->click();
  }
  // The text of the latest message only; a later one replaces it, so read it before the next
  // export starts.
  QString toast() { return state().panels().lastToast; }

  FakePicker picker;
  test::TempDir dir;
};

}  // namespace

// The slash cannot stand in a file name and becomes an underscore, so layers a/b and a_b would
// both go to a_b.geojson. The message names both layers, and the empty folder shows that not even
// the first was written.
TEST_F(LayerExport, BatchStopsOnSharedFileNamesBeforeWritingAnything) {
  auto a = addLayer("A", "a/b", 1);
  auto b = addLayer("B", "a_b", 1);
  picker.folder = dir.path();
  auto run = _batchExportSelection(state(), refsOf({a, b}));
  chooseFormat("geojson");
  ASSERT_TRUE(wait(run));
  EXPECT_EQ(toast(), QStringLiteral("导出文件名重复，请先重命名：a/b、a_b"));
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::warning);
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(LayerExport, BatchWritesAllFeaturesAndRecordsInWgs84AfterAskingToOverwrite) {
  auto lazy = addLayer("A", QStringLiteral("小班"), 3);
  lazy->filterMask = QList<bool>{true, false, true};  // the batch ignores the filter
  makeLazy(lazy);
  auto plain = addLayer("B", QStringLiteral("道路"), 2);
  // Only 道路 has a file already, so the question must speak of one file although two layers are
  // exported.
  const QString existing = dir.file(QStringLiteral("道路.geojson"));
  {
    // The inner block closes the file, and so flushes it, before the export looks at the folder.
    // Its content is not GeoJSON, so reading two features from it later proves that it was
    // replaced.
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
  }
  picker.folder = dir.path();
  auto run = _batchExportSelection(state(), refsOf({lazy, plain}));
  chooseFormat("geojson");
  auto* confirm = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->options().title, QStringLiteral("覆盖已有文件？"));
  EXPECT_TRUE(
      confirm->options().impact.startsWith(QStringLiteral("目标目录中已有 1 个同名文件。")));
  confirm->confirmButton()->click();
  ASSERT_TRUE(wait(run));
  EXPECT_EQ(toast(), QStringLiteral("已导出 2/2 个图层到 ") + dir.path());

  const ReadBack first = readBack(dir.file(QStringLiteral("小班.geojson")));
  EXPECT_EQ(first.features, 3);
  EXPECT_EQ(first.authority, QStringLiteral("4326"));
  ASSERT_EQ(first.records.size(), 3);
  // Record 1 is the one the filter mask hides. Finding it with its name shows both that the filter
  // was ignored and that the records of the lazy layer were read before writing.
  EXPECT_EQ(first.records[1].value("name"), QStringLiteral("小班1"));
  const ReadBack second = readBack(existing);
  EXPECT_EQ(second.features, 2);
}

TEST_F(LayerExport, BatchGrantsTheAssistantTheWrittenFolderAndNothingElse) {
  // The configuration is shared by the whole process, so the test compares grants before and after
  // instead of expecting an empty list.
  AgentFsConfig& fs = AgentFsConfig::instance();
  ASSERT_TRUE(fs.sandboxEnabled());
  const QString folder = dir.file(QStringLiteral("成果"));
  // The sibling's path begins with the text of the folder's path, 成果 and 成果2. A check that only
  // compared the beginnings of the two strings would let it in.
  const QString sibling = dir.file(QStringLiteral("成果2"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QDir().mkpath(sibling));
  const QString inside = folder + QStringLiteral("/小班.geojson");
  const QString outside[] = {dir.file(QStringLiteral("旁边.geojson")),
                             sibling + QStringLiteral("/小班.geojson")};
  // Both places must be closed at the start, or the checks after the export would prove nothing.
  ASSERT_FALSE(fs.isAllowed(inside));
  for (const QString& p : outside) ASSERT_FALSE(fs.isAllowed(p));

  // Nothing written, nothing granted.
  auto a = addLayer("A", "a/b", 1);
  auto b = addLayer("B", "a_b", 1);
  picker.folder = folder;
  // This batch ends at the shared file name a_b.geojson, after the folder was chosen but before a
  // file is written. Choosing a folder alone must not open it.
  auto stopped = _batchExportSelection(state(), refsOf({a, b}));
  chooseFormat("geojson");
  ASSERT_TRUE(wait(stopped));
  EXPECT_FALSE(fs.isAllowed(inside));

  const QList<PathGrant> before = fs.grants();
  auto layer = addLayer("C", QStringLiteral("小班"), 2);
  auto run = _batchExportSelection(state(), refsOf({layer}));
  chooseFormat("geojson");
  ASSERT_TRUE(wait(run));
  EXPECT_EQ(toast(), QStringLiteral("已导出 1/1 个图层到 ") + folder);

  // One grant more: the folder, with every right, for every conversation.
  QList<PathGrant> added;
  for (const PathGrant& g : fs.grants()) {
    // A grant counts as known when root, source and scope all match one from before; whatever is
    // left over was added by the batch.
    const bool old = std::any_of(before.begin(), before.end(), [&](const PathGrant& o) {
      return o.root == g.root && o.source == g.source && o.scope == g.scope;
    });
    if (!old) added << g;
  }
  ASSERT_EQ(added.size(), 1);
  // Canonical paths are compared because a temporary folder may be reached through a symbolic
  // link, giving two spellings of the same place.
  EXPECT_EQ(QDir(added[0].root).canonicalPath(), QDir(folder).canonicalPath());
  EXPECT_EQ(added[0].scope, PathGrantScope::directory);
  EXPECT_FALSE(added[0].sessionId);
  EXPECT_TRUE(fs.allows(inside, PathPermission::readFile));
  EXPECT_TRUE(fs.allows(inside, PathPermission::overwriteFile));
  EXPECT_TRUE(fs.allows(folder, PathPermission::listDirectory));
  // This file does not exist: the right covers new names in the folder, not just the file that was
  // exported.
  EXPECT_TRUE(fs.allows(folder + QStringLiteral("/新建.shp"), PathPermission::createFile));
  for (PathPermission p : {PathPermission::readFile, PathPermission::listDirectory,
                           PathPermission::createFile, PathPermission::overwriteFile}) {
    // Each right is tried on the parent's file, the sibling's file and the parent folder itself,
    // so a grant that reached one level too high would show.
    for (const QString& o : outside) EXPECT_FALSE(fs.allows(o, p)) << o.toStdString();
    EXPECT_FALSE(fs.allows(dir.path(), p));
  }
  // Takes the grant back, because the shared configuration outlives this test and later ones
  // expect a closed folder.
  fs.removeDir(folder);
}

TEST_F(LayerExport, BatchGoesOnAfterAFailedLayerWhoseOldFilesStay) {
  auto good = addLayer("A", QStringLiteral("甲"), 2);
  // A shapefile's records cannot hold a thousand text columns: the engine refuses the layer.
  auto wide = addLayer("B", QStringLiteral("宽"), 1);
  // The new columns come on top of name and code, making 1002 fields. The layer has one feature,
  // so attrs[0] is its only record, and fields and record grow together.
  for (int i = 0; i < 1000; ++i) {
    wide->data->fieldNames << QStringLiteral("f%1").arg(i);
    wide->data->attrs[0].insert(QStringLiteral("f%1").arg(i), QStringLiteral("v"));
  }
  const QString old = dir.file(QStringLiteral("宽.shp"));
  // Puts a readable shapefile of four squares where the refused layer would go; an empty string
  // means it was written. Its bytes are taken before the batch, so a replaced or half-written file
  // would show at the end.
  ASSERT_EQ(test::writeSquares(old, "ESRI Shapefile", {QStringLiteral("宽")}, 4), QString());
  const QByteArray oldShp = bytesOf(old);
  const QByteArray oldDbf = bytesOf(dir.file(QStringLiteral("宽.dbf")));
  picker.folder = dir.path();
  auto run = _batchExportSelection(state(), refsOf({good, wide}));
  chooseFormat("shp");
  // The overwrite question has to be accepted here: only then does the batch reach the writer that
  // refuses the layer, and only then is it the failure, not a refusal by the user, that leaves the
  // old files.
  auto* confirm = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_NE(confirm, nullptr);
  confirm->confirmButton()->click();
  ASSERT_TRUE(wait(run));
  // Only the beginning is compared, since the engine's own reason follows in the brackets.
  EXPECT_TRUE(toast().startsWith(QStringLiteral("已导出 1/2 个图层；宽：导出失败（")))
      << toast().toStdString();
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::warning);
  EXPECT_EQ(readBack(dir.file(QStringLiteral("甲.shp"))).features, 2);
  EXPECT_EQ(bytesOf(old), oldShp);
  EXPECT_EQ(bytesOf(dir.file(QStringLiteral("宽.dbf"))), oldDbf);
}

TEST_F(LayerExport, ExportsAndMergeStopWhenRecordsStayUnread) {
  auto a = addLayer("A", QStringLiteral("甲"), 2);
  auto b = addLayer("B", QStringLiteral("乙"), 1);
  // One of the two records stays unreadable, which is the 1 in the expected message.
  makeLazy(a, /*readAll=*/false);
  // The batch, the single export and the merge must give this same sentence, each after its own
  // opening words.
  const QString expected = QStringLiteral("图层「甲」有 1 条要素的属性未能读取，请稍后重试");

  picker.folder = dir.path();
  auto batch = _batchExportSelection(state(), refsOf({a, b}));
  chooseFormat("geojson");
  ASSERT_TRUE(wait(batch));
  EXPECT_EQ(toast(), QStringLiteral("导出失败：") + expected);

  picker.savePath = dir.file(QStringLiteral("one.geojson"));
  // Goes past the dialog: layer id, format, scope and EPSG code are given directly, and only the
  // path is asked of the picker.
  auto single = state().agentBridge().exportLayerToFile("A", "geojson", "all", 4326);
  ASSERT_TRUE(wait(single));
  EXPECT_EQ(toast(), QStringLiteral("导出失败：") + expected);
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::error);

  // The merge makes a layer instead of a file, so stopping it is checked by the layer count, while
  // the empty folder below covers both exports.
  const int before = int(state().layers().size());
  auto merge = _mergeSelectedVectors(state(), refsOf({a, b}));
  ASSERT_TRUE(wait(merge));
  EXPECT_EQ(toast(), QStringLiteral("合并失败：") + expected);
  EXPECT_EQ(int(state().layers().size()), before);
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(LayerExport, TheWriteIsListedAsARunningTaskThatTheListCanStop) {
  auto layer = addLayer("A", QStringLiteral("甲"), 3);
  picker.savePath = dir.file(QStringLiteral("listed.geojson"));
  // Stopped from the list as soon as it shows up there, as closing the window does.
  QStringList listed;
  // Connected before the export starts, so the task's arrival cannot be missed. The title is noted
  // before cancelAll, so a further signal raised by the cancelling finds it listed and does not
  // cancel again.
  const auto stopOnArrival =
      QObject::connect(&RunningTasks::instance(), &RunningTasks::changed, [&listed] {
        for (const RunningTask& t : RunningTasks::instance().tasks()) {
          if (listed.contains(t.title)) continue;
          listed << t.title;
          RunningTasks::instance().cancelAll();
        }
      });
  auto run = state().agentBridge().exportLayerToFile("A", "geojson", "all", 4326);
  ASSERT_TRUE(wait(run));
  // The list of running tasks outlives the test and the slot holds a reference to the local
  // `listed`, so the connection must be cut before the test returns.
  QObject::disconnect(stopOnArrival);
  // One entry shows that the write was listed, and under this title alone.
  EXPECT_EQ(listed, QStringList{QStringLiteral("正在导出…")});
  EXPECT_FALSE(run.result());
  EXPECT_EQ(toast(), QStringLiteral("已取消导出"));
  EXPECT_FALSE(QFileInfo::exists(*picker.savePath));
  // The task may leave the list a little after the future has finished, so its leaving is waited
  // for instead of checked at once.
  EXPECT_TRUE(
      QTest::qWaitFor([] { return RunningTasks::instance().isEmpty(); }, test::kHangGuardMs));
}

TEST_F(LayerExport, DialogOffersTheFilteredScopeOnlyWithAFilterAndPinsTheProposedCrs) {
  auto layer = addLayer("A", QStringLiteral("小班"), 2);
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered);
    // Runs the same dialog without a filter and then with one that keeps the first of two
    // features. A filter adds a second scope chip, and that scope is then the one chosen at the
    // start.
    layer->filterMask =
        filtered ? std::optional<QList<bool>>(QList<bool>{true, false}) : std::nullopt;
    auto run = _exportLayerDialog(state(), layer);
    auto* d = test::waitForOpenDialog<LayerExportDialog>();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->formatChips().size(), 9);
    EXPECT_EQ(d->formatChips()[1]->text(), QStringLiteral("Shapefile (.shp)"));
    ASSERT_EQ(d->scopeChips().size(), filtered ? 2 : 1);
    EXPECT_EQ(d->scopeChips()[0]->text(), QStringLiteral("全部要素"));
    EXPECT_EQ(d->choice().scope, filtered ? QStringLiteral("filtered") : QStringLiteral("all"));
    EXPECT_EQ(d->choice().formatId, QStringLiteral("geojson"));
    // The chosen format and scope show as chosen chips.
    for (QPushButton* b : d->formatChips() + d->scopeChips())
      EXPECT_EQ(b->property("appButton").toString(), QStringLiteral("chip"));
    EXPECT_TRUE(d->formatChips()[0]->isChecked());
    EXPECT_FALSE(d->formatChips()[1]->isChecked());
    EXPECT_EQ(d->choice().crs.epsg, 4326);
    // Opens the coordinate system picker above the export dialog. The proposed system, 4326 here,
    // has to be the first entry of its catalogue.
    d->crsButton()->click();
    auto* crs = test::waitForOpenDialog<CrsPickerDialog>();
    ASSERT_NE(crs, nullptr);
    ASSERT_FALSE(crs->catalog().isEmpty());
    EXPECT_EQ(crs->catalog().first().crs.epsg, 4326);
    // The inner dialog is closed before the outer one. Cancelling the export dialog then ends
    // `run`, which must finish before the next round opens a dialog of the same type.
    crs->cancelButton()->click();
    d->cancelButton()->click();
    ASSERT_TRUE(wait(run));
  }
}

// "导出" stays where it was for every layer: a short or a long coordinate system's label, with
// or without a filter, the dialog keeps its size and its buttons sit at its bottom edge.
TEST_F(LayerExport, TheExportButtonDoesNotMoveWithTheLayer) {
  const LayerCrsSpec shortLabel = crsSpecForEpsg(4326);
  LayerCrsSpec longLabel = crsSpecForEpsg(4527);
  longLabel.label += QStringLiteral("（高斯-克吕格投影，3 度分带，第 39 带，带号加在东坐标前）");
  struct Shown {
    QRect button;
    QSize dialog;
  };
  QList<Shown> shown;
  // The first case is the reference. The second changes both the filter and the label, the third
  // only the label, and both are compared with the first.
  for (const auto& [filter, crs] :
       {std::pair{false, shortLabel}, std::pair{true, longLabel}, std::pair{false, longLabel}}) {
    auto* d = new LayerExportDialog(filter, crs, 117, nullptr);
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d, test::kHangGuardMs));
    // Sizes and positions are final only once the window is exposed and the pending layout events
    // have run, so measuring earlier could compare unfinished layouts.
    QApplication::processEvents();
    // The position is mapped to the dialog's own coordinates, so it does not depend on where on
    // the screen each dialog opens.
    const QRect b(d->exportButton()->mapTo(d, QPoint(0, 0)), d->exportButton()->size());
    shown << Shown{b, d->size()};
    EXPECT_EQ(d->width(), LayerExportDialog::kWidth);
    EXPECT_LE(d->height() - b.bottom(), 40);  // at the bottom edge
    delete d;
  }
  for (const Shown& s : shown) {
    EXPECT_EQ(s.button, shown.first().button);
    EXPECT_EQ(s.dialog, shown.first().dialog);
  }
}

TEST_F(LayerExport, EveryFormatWritesAFileThatGdalReadsWithEveryFeature) {
  auto layer = addLayer("A", QStringLiteral("地块/一"), 3);
  for (const VectorExportFormat& format : vectorExportFormats()) {
    SCOPED_TRACE(format.id.toStdString());
    // The picker answers without an extension and with a new name for each format, so no round
    // runs into a file of the one before. For geojson the answer out_geojson becomes
    // out_geojson.geojson.
    picker.savePath = dir.file(QStringLiteral("out_") + format.id);  // the extension is added
    auto run = _exportLayerDialog(state(), layer);
    auto* d = test::waitForOpenDialog<LayerExportDialog>();
    ASSERT_NE(d, nullptr);
    d->findChild<QPushButton*>(QStringLiteral("format_") + format.id)->click();
    d->exportButton()->click();
    ASSERT_TRUE(wait(run));
    const QString path = *picker.savePath + QLatin1Char('.') + format.extension;
    EXPECT_EQ(toast(), QStringLiteral("已导出 3 个要素到 ") + path);
    EXPECT_EQ(readBack(path).features, 3);
    // The whole layer is proposed under its own name.
    EXPECT_EQ(picker.suggestions.last(), QStringLiteral("地块_一.") + format.extension);
    EXPECT_EQ(picker.titles.last(), QStringLiteral("导出图层为 ") + format.extension.toUpper());
    // A layer made in the workbench takes its first whole export as its source: it is no
    // longer counted as new, unsaved work.
    EXPECT_EQ(layer->sourcePath, dir.file(QStringLiteral("out_geojson.geojson")));
    EXPECT_EQ(bus.unsavedWork.value().newLayerCount, 0);
  }
}

TEST_F(LayerExport, AnEditedWgs84LayerKeepsItsUntouchedVerticesBitForBit) {
  // Two parcels that share the corners 1 and 2 of the first one, with twelve decimals each. Such
  // digits would show any detour through another coordinate system as a changed value.
  test::FixtureLayer fixture;
  fixture.epsg = 4326;
  fixture.geometryType = wkbPolygon;
  fixture.fields = {{"name", OFTString}};
  fixture.features = {
      {"POLYGON ((116.123456789012 39.987654321098,116.124567890123 39.987654321098,"
       "116.124567890123 39.988765432109,116.123456789012 39.988765432109,"
       "116.123456789012 39.987654321098))",
       {"a"}},
      {"POLYGON ((116.124567890123 39.987654321098,116.125678901234 39.987111111111,"
       "116.125678901234 39.988765432109,116.124567890123 39.988765432109,"
       "116.124567890123 39.987654321098))",
       {"b"}},
  };
  const QString source = dir.file(QStringLiteral("parcels.gpkg"));
  std::string error;
  ASSERT_TRUE(test::writeFixture(source, "GPKG", {fixture}, &error)) << error;
  // The reference is read from the file before the workbench loads it, so it is independent of
  // what loading and editing do to the layer.
  const std::vector<test::ReferenceFeature> ref = test::readReference(source, 0);
  auto loaded = loadVectorLayer(state(), source);
  ASSERT_TRUE(wait(loaded));
  const std::shared_ptr<MapLayer> layer = state().layers().first()->layer();

  ASSERT_TRUE(wait(state().edit()._enterEdit(layer)));
  // Holds its own share of the session, so the pointer stays valid whatever the edit part does
  // with its copy.
  const std::shared_ptr<EditSession> session = state().edit()._editSession;
  ASSERT_TRUE(session);
  // The command needs the state before and after the change, so two separate clones are made and
  // only the second is touched.
  EditableFeature before = session->working[0].clone();
  EditableFeature after = before.clone();
  // A corner no neighbour shares, so applying raises no topology question.
  after.rings[0][3].moveTo(after.rings[0][3].x() + 1e-6, after.rings[0][3].y());
  session->apply(std::make_unique<GeometryEditCmd>(0, before, after, QStringLiteral("移动顶点")));
  ASSERT_TRUE(wait(state().edit()._commitEdit()));
  // Applying marks the layer as changed but not exported. The export of the whole layer further
  // down has to clear the mark.
  ASSERT_TRUE(state().layers().isEditedNotExported(layer->id));

  picker.savePath = dir.file(QStringLiteral("edited.gpkg"));
  auto run = state().agentBridge().exportLayerToFile(layer->id, "gpkg", "all", 4326);
  ASSERT_TRUE(wait(run));
  ASSERT_TRUE(run.result()) << toast().toStdString();
  EXPECT_FALSE(state().layers().isEditedNotExported(layer->id));
  const std::vector<test::ReferenceFeature> out = test::readReference(*picker.savePath, 0);
  ASSERT_EQ(out.size(), ref.size());
  int moved = 0;
  for (size_t f = 0; f < ref.size(); ++f) {
    ASSERT_EQ(out[f].rings.size(), ref[f].rings.size());
    for (size_t r = 0; r < ref[f].rings.size(); ++r) {
      ASSERT_EQ(out[f].rings[r].size(), ref[f].rings[r].size());
      for (size_t k = 0; k < ref[f].rings[r].size(); ++k) {
        // Compared with plain inequality on purpose, since a tolerance would hide the drift this
        // test looks for.
        if (out[f].rings[r][k] != ref[f].rings[r][k]) {
          ++moved;
          // Each ring is a flat list x0, y0, x1, y1 and so on, so the x of vertex 3 stands at 2 ×
          // 3 = 6. Its y at 7 and the closing vertex at 8 and 9 must stay as they were.
          EXPECT_TRUE(f == 0 && k == 6) << "feature " << f << " value " << k;  // x of vertex 3
        }
      }
    }
  }
  // Exactly one, not at most one: zero would mean that the edit did not reach the file.
  EXPECT_EQ(moved, 1);
}

TEST_F(LayerExport, AProjectedLayerIsWrittenInItsOwnCrsTypesNullsAndVerticesAsLoaded) {
  const QString source = writeProjectedParcels(dir.file(QStringLiteral("地块.gpkg")));
  // Source and exports go through the same reader, so a difference comes from the export and not
  // from the way the files are read.
  const Written original = written(source);
  ASSERT_TRUE(wait(loadVectorLayer(state(), source)));
  const std::shared_ptr<MapLayer> layer = state().layers().first()->layer();
  ASSERT_EQ(layer->data->featureCount, 4);

  // The dialog proposes the layer's own CRS; exporting to it changes no vertex.
  for (const char* format : {"shp", "gpkg", "geojson"}) {
    SCOPED_TRACE(format);
    picker.savePath = dir.file(QStringLiteral("out_") + QLatin1String(format));
    auto run = _exportLayerDialog(state(), layer);
    auto* d = test::waitForOpenDialog<LayerExportDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->choice().crs.epsg, 4527);
    d->findChild<QPushButton*>(QStringLiteral("format_") + QLatin1String(format))->click();
    d->exportButton()->click();
    ASSERT_TRUE(wait(run));
    const Written out = written(*picker.savePath + QLatin1Char('.') + QLatin1String(format));
    // Equality of the sorted bit patterns: one vertex off by the last bit, as a round trip through
    // WGS 84 gives, fails the test.
    EXPECT_TRUE(out.vertices == original.vertices);
    EXPECT_EQ(out.epsg, 4527);
    EXPECT_EQ(out.types.value(QStringLiteral("面积")), OFTReal);
    EXPECT_EQ(out.types.value(QStringLiteral("名称")), OFTString);
    ASSERT_EQ(out.firstField.size(), 4);
    EXPECT_FALSE(out.firstField[1].has_value());  // a null, not the text "null"
    EXPECT_EQ(out.firstField[2], std::optional<QString>(QStringLiteral("地块2")));
  }

  // After an edit that moved one corner, that corner alone differs from the source.
  ASSERT_TRUE(wait(state().edit()._enterEdit(layer)));
  const std::shared_ptr<EditSession> session = state().edit()._editSession;
  ASSERT_TRUE(session);
  EditableFeature before = session->working[0].clone();
  EditableFeature after = before.clone();
  // Corner 2 is neither the start nor the end of the ring, so the closing vertex stays and one
  // entry of `vertices` changes, not two.
  after.rings[0][2].moveTo(after.rings[0][2].x() + 1e-7, after.rings[0][2].y());
  session->apply(std::make_unique<GeometryEditCmd>(0, before, after, QStringLiteral("移动顶点")));
  ASSERT_TRUE(wait(state().edit()._commitEdit()));
  // A cancelled export writes nothing and says so; a feedback follows the write to its end.
  picker.savePath = dir.file(QStringLiteral("edited.gpkg"));
  auto cancelled = makeTaskFeedback();
  // Cancelled before the export begins, so the result does not depend on how fast the write is.
  // The same path serves the real export afterwards, which is why nothing may be left at it.
  cancelled->cancel();
  auto stopped = state().agentBridge().exportLayerToFile(layer->id, "gpkg", "all", 4527, cancelled);
  ASSERT_TRUE(wait(stopped));
  EXPECT_FALSE(stopped.result());
  EXPECT_EQ(toast(), QStringLiteral("已取消导出"));
  EXPECT_FALSE(QFileInfo::exists(*picker.savePath));
  auto feedback = makeTaskFeedback();
  auto run = state().agentBridge().exportLayerToFile(layer->id, "gpkg", "all", 4527, feedback);
  ASSERT_TRUE(wait(run));
  ASSERT_TRUE(run.result()) << toast().toStdString();
  EXPECT_DOUBLE_EQ(feedback->progress(), 1.0);
  const Written edited = written(*picker.savePath);
  std::vector<std::pair<quint64, quint64>> gone, added;
  // Needs both lists sorted, as written() leaves them. Of the twenty entries nineteen pair off,
  // the old corner is left in `gone` and the moved one in `added`.
  std::set_difference(original.vertices.begin(), original.vertices.end(), edited.vertices.begin(),
                      edited.vertices.end(), std::back_inserter(gone));
  std::set_difference(edited.vertices.begin(), edited.vertices.end(), original.vertices.begin(),
                      original.vertices.end(), std::back_inserter(added));
  EXPECT_EQ(gone.size(), 1u);
  EXPECT_EQ(added.size(), 1u);
}

// Every polygon of a written file: how many there are, and how many GDAL finds empty or invalid.
struct PolygonHealth {
  int features = 0;
  int emptyOrInvalid = 0;
};

// Counts the polygons of the first layer and those GDAL cannot accept. A file that does not open
// gives zero for both, so callers have to check `features` as well; `emptyOrInvalid` alone would
// look right.
PolygonHealth polygonHealth(const QString& path) {
  test::registerGdal();
  PolygonHealth out;
  test::GdalDataset ds = test::openForReading(path);
  if (!ds) return out;
  OGRLayerH layer = GDALDatasetGetLayer(ds.get(), 0);
  OGR_L_ResetReading(layer);
  while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
    OGRGeometryH g = OGR_F_GetGeometryRef(f);
    ++out.features;
    // A missing geometry is tested first because the calls after it need one; it counts as a bad
    // polygon.
    if (!g || OGR_G_IsEmpty(g) || !OGR_G_IsValid(g)) ++out.emptyOrInvalid;
    OGR_F_Destroy(f);
  }
  return out;
}

// What the assistant changed, and only that, reaches the file: GDAL reads back the edited layer
// with the source's vertices, field types and nulls, and layers derived from it without an empty
// or invalid polygon.
TEST_F(LayerExport, AssistantEditsAndDerivedLayersReadBackThroughGdal) {
  const QString source = writeProjectedParcels(dir.file(QStringLiteral("地块.gpkg")));
  // Coordinates and records are taken from the source file itself, before the assistant changes
  // anything.
  const std::vector<test::ReferenceFeature> ref = test::readReference(source, 0);
  const ReadBack sourceRecords = readBack(source);
  ASSERT_TRUE(wait(loadVectorLayer(state(), source)));
  const std::shared_ptr<MapLayer> layer = state().layers().first()->layer();
  AgentBridgePart& bridge = state().agentBridge();

  // The two edits touch different features, the geometry of 3 and the name of 2, so each can be
  // checked without the other. The result of the second is the number of records changed.
  auto moved = bridge.moveFeatureByMeters(layer->id, 3, 10, -5);
  ASSERT_TRUE(wait(moved));
  ASSERT_TRUE(moved.result());
  auto named = bridge.setFeatureFieldValues(layer->id, QStringLiteral("名称"),
                                            {{2, QStringLiteral("改名")}});
  ASSERT_TRUE(wait(named));
  ASSERT_EQ(named.result(), std::optional<int>(1));

  for (const char* format : {"gpkg", "shp"}) {
    SCOPED_TRACE(format);
    picker.savePath = dir.file(QStringLiteral("assistant.") + QLatin1String(format));
    auto run =
        bridge.exportLayerToFile(layer->id, QLatin1String(format), QStringLiteral("all"), 4527);
    ASSERT_TRUE(wait(run));
    ASSERT_TRUE(run.result()) << toast().toStdString();
    const std::vector<test::ReferenceFeature> out = test::readReference(*picker.savePath, 0);
    ASSERT_EQ(out.size(), ref.size());
    // A shapefile turns rings to its own winding: each feature's vertices are compared as a set.
    const auto points = [](const test::ReferenceFeature& f) {
      std::vector<std::pair<double, double>> out;
      for (const auto& ring : f.rings)
        for (size_t k = 0; k + 1 < ring.size(); k += 2) out.emplace_back(ring[k], ring[k + 1]);
      std::sort(out.begin(), out.end());
      return out;
    };
    // Feature 2 belongs to the unchanged ones: only its name was set, and that must not disturb
    // its vertices.
    for (size_t f = 0; f < 3; ++f) EXPECT_TRUE(points(out[f]) == points(ref[f])) << "feature " << f;
    EXPECT_FALSE(points(out[3]) == points(ref[3]));
    const Written w = written(*picker.savePath);
    EXPECT_EQ(w.epsg, 4527);
    EXPECT_EQ(w.types.value(QStringLiteral("名称")), OFTString);
    EXPECT_EQ(w.types.value(QStringLiteral("面积")), OFTReal);
    // The null of parcel 1 must survive beside the new name of parcel 2, so the whole column is
    // compared, not just the changed value.
    const QList<std::optional<QString>> names = {QStringLiteral("地块0"), std::nullopt,
                                                 QStringLiteral("改名"), QStringLiteral("地块3")};
    EXPECT_EQ(w.firstField, names);
    const ReadBack records = readBack(*picker.savePath);
    ASSERT_EQ(records.records.size(), 4);
    // A .dbf holds reals as decimal text: the value, not its spelling, comes back.
    for (int f = 0; f < 4; ++f)
      EXPECT_DOUBLE_EQ(records.records[f].value(QStringLiteral("面积")).toDouble(),
                       sourceRecords.records[f].value(QStringLiteral("面积")).toDouble());
  }

  // Layers the assistant derives from valid input write only valid, non-empty polygons.
  auto dissolved = bridge.dissolveLayer(layer->id, std::nullopt, QStringLiteral("all"));
  auto buffered = bridge.bufferLayer(layer->id, false, QStringLiteral("all"), 25.0);
  // The layer is crossed with itself, so each parcel meets its own twin and the input has nothing
  // invalid in it.
  auto crossed = bridge.overlayLayers(layer->id, layer->id, QStringLiteral("intersection"));
  for (auto* run : {&dissolved, &buffered, &crossed}) {
    ASSERT_TRUE(wait(*run));
    ASSERT_TRUE(run->result().has_value()) << toast().toStdString();
    const Json made = *run->result();
    // A result without the id gives an empty string and stops at the next check, with the whole
    // answer printed.
    const QString id = QString::fromStdString(made.value("new_layer_id", std::string()));
    ASSERT_FALSE(id.isEmpty()) << made.dump();
    picker.savePath = dir.file(QStringLiteral("derived_%1.gpkg").arg(id));
    auto exported =
        bridge.exportLayerToFile(id, QStringLiteral("gpkg"), QStringLiteral("all"), 4527);
    ASSERT_TRUE(wait(exported));
    ASSERT_TRUE(exported.result()) << toast().toStdString();
    const PolygonHealth health = polygonHealth(*picker.savePath);
    // The file must hold as many features as the assistant reported. The fallback of -1 cannot
    // equal a count, so an answer without the number fails.
    EXPECT_EQ(health.features, made.value("result_feature_count", -1)) << made.dump();
    EXPECT_EQ(health.emptyOrInvalid, 0) << made.dump();
  }
}

// A cut on the map with one parcel selected, saved and exported: GDAL reads back every other
// parcel with the source's very vertices, fields and nulls, and no empty or invalid polygon.
TEST_F(LayerExport, ASelectedCutReachesTheFileAndNothingElseDoes) {
  const QString source = writeProjectedParcels(dir.file(QStringLiteral("地块.gpkg")));
  const std::vector<test::ReferenceFeature> ref = test::readReference(source, 0);
  const ReadBack sourceRecords = readBack(source);
  ASSERT_TRUE(wait(loadVectorLayer(state(), source)));
  const std::shared_ptr<MapLayer> layer = state().layers().first()->layer();

  ASSERT_TRUE(wait(state().edit()._enterEdit(layer)));
  const std::shared_ptr<EditSession> session = state().edit()._editSession;
  ASSERT_TRUE(session);
  // The selection is what limits the cut: the band drawn below also covers parts of parcels 0 and
  // 2, and these must come through untouched.
  session->selectOnly(1);
  session->mode = EditMode::cutClip;
  // A band across the lower half of parcels 0, 1 and 2, in the file's metres.
  const QString band = MivoNative::instance().transformWkt(
      QStringLiteral("MULTIPOINT (39500100 3300400, 39501200 3300400, 39501200 3300600, "
                     "39500100 3300600)"),
      4527, 4326);
  QList<QPointF> sketch;
  // Takes each pair of numbers parted by one space, so it works whether or not the text puts every
  // point in brackets of its own.
  static const QRegularExpression pair(QStringLiteral("([-+0-9.eE]+) ([-+0-9.eE]+)"));
  for (auto it = pair.globalMatch(band); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    // The sketch is kept in the map's Mercator coordinates, so the degrees from the transformation
    // are converted once more.
    sketch << lngLatToMercator(m.captured(1).toDouble(), m.captured(2).toDouble());
  }
  // A failed or differently written transformation gives another number of points; the text is
  // printed to show which.
  ASSERT_EQ(sketch.size(), 4) << band.toStdString();
  state().edit()._sketchPoints = sketch;
  ASSERT_TRUE(wait(state().edit()._applyCutterOp(EditMode::cutClip)));
  // The operation reports its outcome as a message, and one that begins with 已 tells of something
  // done. Without this check a cut that did nothing would only show up later, in the file.
  ASSERT_TRUE(toast().startsWith(QStringLiteral("已"))) << toast().toStdString();
  ASSERT_TRUE(wait(state().edit()._commitEdit()));

  for (const char* format : {"gpkg", "shp"}) {
    SCOPED_TRACE(format);
    picker.savePath = dir.file(QStringLiteral("cut.") + QLatin1String(format));
    auto run = state().agentBridge().exportLayerToFile(layer->id, QLatin1String(format),
                                                       QStringLiteral("all"), 4527);
    ASSERT_TRUE(wait(run));
    ASSERT_TRUE(run.result()) << toast().toStdString();
    const std::vector<test::ReferenceFeature> out = test::readReference(*picker.savePath, 0);
    ASSERT_EQ(out.size(), ref.size());
    // A shapefile turns rings to its own winding: each feature's vertices are compared as a set.
    const auto points = [](const test::ReferenceFeature& f) {
      std::vector<std::pair<double, double>> all;
      for (const auto& ring : f.rings)
        for (size_t k = 0; k + 1 < ring.size(); k += 2) all.emplace_back(ring[k], ring[k + 1]);
      std::sort(all.begin(), all.end());
      return all;
    };
    // Parcels 0 and 2 lie under the band but were not selected, and 3 lies outside it. All three
    // must equal the source exactly, and parcel 1 must not.
    for (size_t f : {0, 2, 3}) EXPECT_TRUE(points(out[f]) == points(ref[f])) << "feature " << f;
    EXPECT_FALSE(points(out[1]) == points(ref[1]));
    const Written w = written(*picker.savePath);
    EXPECT_EQ(w.epsg, 4527);
    EXPECT_EQ(w.types.value(QStringLiteral("名称")), OFTString);
    EXPECT_EQ(w.types.value(QStringLiteral("面积")), OFTReal);
    const QList<std::optional<QString>> names = {QStringLiteral("地块0"), std::nullopt,
                                                 QStringLiteral("地块2"), QStringLiteral("地块3")};
    EXPECT_EQ(w.firstField, names);
    const ReadBack records = readBack(*picker.savePath);
    ASSERT_EQ(records.records.size(), 4);
    // Parcel 1 is left out, since its outline changed and its area is not what this check is
    // about.
    for (int f : {0, 2, 3})
      EXPECT_DOUBLE_EQ(records.records[f].value(QStringLiteral("面积")).toDouble(),
                       sourceRecords.records[f].value(QStringLiteral("面积")).toDouble());
    const PolygonHealth health = polygonHealth(*picker.savePath);
    EXPECT_EQ(health.features, 4);
    EXPECT_EQ(health.emptyOrInvalid, 0);
  }
}

TEST_F(LayerExport, ResultLayersKeepTheSourceCrsAndTheBatchWritesWgs84) {
  const QString source = writeProjectedParcels(dir.file(QStringLiteral("地块.gpkg")));
  const QString second =
      writeProjectedParcels(dir.file(QStringLiteral("林班.gpkg")), 12345.678901234);
  ASSERT_TRUE(wait(loadVectorLayer(state(), source)));
  const std::shared_ptr<MapLayer> layer = state().layers().first()->layer();
  ASSERT_TRUE(wait(loadVectorLayer(state(), second)));
  // A loaded layer goes on top, so first() is the newest one; the check below makes sure that it
  // is not still the first file's layer.
  const std::shared_ptr<MapLayer> other = state().layers().first()->layer();
  ASSERT_NE(other, layer);

  // A copy made from the layer proposes the layer's CRS for its export, not WGS 84.
  ASSERT_TRUE(wait(LayerToolbarPart(state())._duplicateLayer(layer)));
  const std::shared_ptr<MapLayer> copy = state().layers().first()->layer();
  ASSERT_NE(copy, layer);
  EXPECT_EQ(resolveVectorExportCrs(layerCrsCandidate(state(), *copy), 120).epsg, 4527);
  auto run = _exportLayerDialog(state(), copy);
  auto* d = test::waitForOpenDialog<LayerExportDialog>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->choice().crs.epsg, 4527);
  d->cancelButton()->click();
  ASSERT_TRUE(wait(run));

  // The batch writes both projected layers in WGS 84: each vertex is PROJ's transform of the
  // source's, with the source's field order, types and nulls.
  picker.folder = dir.path() + QStringLiteral("/batch");
  ASSERT_TRUE(QDir().mkpath(*picker.folder));
  auto batch = _batchExportSelection(state(), refsOf({layer, other}));
  chooseFormat("gpkg");
  ASSERT_TRUE(wait(batch));
  EXPECT_EQ(toast(), QStringLiteral("已导出 2/2 个图层到 ") + *picker.folder);
  // Each layer is named after its file; the batch writes it under the file's stem.
  for (const QString& stem : {QStringLiteral("地块"), QStringLiteral("林班")}) {
    SCOPED_TRACE(stem.toStdString());
    const QString from = dir.file(stem + QStringLiteral(".gpkg"));
    const QString to = *picker.folder + QLatin1Char('/') + stem + QStringLiteral(".gpkg");
    const Written in = written(from);
    const Written out = written(to);
    EXPECT_EQ(in.epsg, 4527);
    EXPECT_EQ(out.epsg, 4326);
    // Names in order, types and nulls are compared with the source read in the same way, so both
    // files pass through one reader.
    EXPECT_EQ(out.fieldNames, in.fieldNames);
    EXPECT_EQ(out.types, in.types);
    EXPECT_EQ(out.firstField, in.firstField);
    EXPECT_FALSE(out.firstField.value(1).has_value());  // a null, not the text "null"
    const std::vector<test::ReferenceFeature> expected = test::readReference(from, 0);
    const std::vector<test::ReferenceFeature> got = test::readReference(to, 0);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t f = 0; f < got.size(); ++f) {
      ASSERT_EQ(got[f].rings.size(), expected[f].rings.size()) << "feature " << f;
      for (size_t r = 0; r < got[f].rings.size(); ++r) {
        ASSERT_EQ(got[f].rings[r].size(), expected[f].rings[r].size()) << "feature " << f;
        // A tolerance is needed because the values come from a transformation. A difference of
        // 1e-9 degrees is about a tenth of a millimetre on the ground.
        for (size_t k = 0; k < got[f].rings[r].size(); ++k)
          EXPECT_NEAR(got[f].rings[r][k], expected[f].rings[r][k], 1e-9)
              << "feature " << f << " ring " << r << " value " << k;
      }
    }
    const ReadBack inRecords = readBack(from), outRecords = readBack(to);
    ASSERT_EQ(outRecords.records.size(), inRecords.records.size());
    for (qsizetype f = 0; f < inRecords.records.size(); ++f)
      EXPECT_DOUBLE_EQ(outRecords.records[f].value(QStringLiteral("面积")).toDouble(),
                       inRecords.records[f].value(QStringLiteral("面积")).toDouble());
  }
}

TEST_F(LayerExport, MergeJoinsEveryFeatureWithItsOwnRecord) {
  auto a = addLayer("A", QStringLiteral("甲"), 2);
  auto b = addLayer("B", QStringLiteral("乙"), 1);
  // One layer is not enough: the merge ends with a message and makes no layer, which the count of
  // three at the end confirms.
  auto single = _mergeSelectedVectors(state(), refsOf({a}));
  ASSERT_TRUE(wait(single));
  EXPECT_EQ(toast(), QStringLiteral("合并需至少 2 个矢量图层"));

  auto run =
      _mergeSelectedVectors(state(), {state().layers().byId("B"), state().layers().byId("A")});
  ASSERT_TRUE(wait(run));
  EXPECT_EQ(toast(), QStringLiteral("已合并 2 个图层（3 要素）"));
  const std::shared_ptr<MapLayer> merged = state().layers().first()->layer();
  EXPECT_EQ(merged->name, QStringLiteral("合并图层"));
  ASSERT_EQ(merged->data->featureCount, 3);
  EXPECT_EQ(merged->data->attrsAt(0)->value("name"), QStringLiteral("乙0"));
  EXPECT_EQ(merged->data->attrsAt(2)->value("name"), QStringLiteral("甲1"));
  // Two sources and one merged layer.
  EXPECT_EQ(state().layers().size(), 3);  // the sources stay
}

// ---- Another data set of the same name ------------------------------------------------------

using test::filesIn;

TEST_F(LayerExport, ACsvBesideAShapefileOfItsNameIsRefusedWithAnotherNameOffered) {
  auto layer = addLayer("A", QStringLiteral("林班"), 2);
  ASSERT_EQ(test::writeOutShapefile(dir.path()), QString());
  // The snapshot holds names and contents, so comparing it later finds a changed file as well as a
  // new or missing one.
  const auto shapefile = filesIn(dir.path());
  ASSERT_TRUE(shapefile.contains(QStringLiteral("out.prj")));
  picker.savePath = dir.file(QStringLiteral("out.csv"));
  // Starts an export to CSV and returns its future while it still waits for the next answer.
  // EXPECT with an early return is used because an ASSERT cannot leave a function that returns a
  // value.
  const auto exportCsv = [&] {
    auto run = _exportLayerDialog(state(), layer);
    auto* d = test::waitForOpenDialog<LayerExportDialog>();
    EXPECT_NE(d, nullptr);
    if (!d) return run;
    d->findChild<QPushButton*>(QStringLiteral("format_csv"))->click();
    d->exportButton()->click();
    return run;
  };

  // Refused before anything is written, naming the file and the data set it belongs to.
  auto refused = exportCsv();
  // No out.csv exists yet. The clash comes from a companion file: a CSV export also writes a .prj,
  // and out.prj already belongs to the shapefile.
  auto* ask = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->options().title, QStringLiteral("文件名已被其他数据集使用"));
  EXPECT_EQ(ask->options().message,
            QStringLiteral(
                "导出「out.csv」会改写同一文件夹中其他数据集的文件：「out.prj」属于数据集"
                "「out.shp」。为保护这些数据，导出未进行，没有写入任何文件。请换一个文件名。"));
  EXPECT_EQ(ask->options().impact, QStringLiteral("可改用：out_1.csv"));
  EXPECT_EQ(ask->options().confirmLabel, QStringLiteral("换个名称"));
  ask->cancelButton()->click();
  ASSERT_TRUE(wait(refused));
  EXPECT_EQ(filesIn(dir.path()), shapefile);

  // Another name: the dialog comes back with it, and only the CSV's files are new.
  picker.takeSuggestion = true;
  // Clearing the list restarts the picker's count. The first question is then answered with
  // out.csv again, which leads to the refusal, and the second with the name the export suggests.
  picker.suggestions.clear();
  auto renamed = exportCsv();
  ask = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_NE(ask, nullptr);
  ask->confirmButton()->click();
  ASSERT_TRUE(wait(renamed));
  ASSERT_EQ(picker.suggestions.size(), 2);
  EXPECT_EQ(picker.suggestions.last(), dir.file(QStringLiteral("out_1.csv")));
  EXPECT_EQ(toast(), QStringLiteral("已导出 2 个要素到 ") + dir.file(QStringLiteral("out_1.csv")));
  auto after = filesIn(dir.path());
  for (const QString& name :
       {QStringLiteral("out_1.csv"), QStringLiteral("out_1.csvt"), QStringLiteral("out_1.prj")})
    EXPECT_EQ(after.take(name).isEmpty(), false) << name.toStdString();
  EXPECT_EQ(after, shapefile);
  // The layer is exported in 4326, so a shapefile that still reads as 4527 kept its own out.prj.
  EXPECT_EQ(written(dir.file(QStringLiteral("out.shp"))).epsg, 4527);
}

TEST_F(LayerExport, TheOverwriteQuestionNamesEveryFileOfTheDataSet) {
  auto layer = addLayer("A", QStringLiteral("林班"), 2);
  picker.savePath = dir.file(QStringLiteral("out.shp"));
  // Starts a shapefile export to the same path each time; the second call is the one that finds
  // the files of the first.
  const auto exportShp = [&] {
    auto run = _exportLayerDialog(state(), layer);
    auto* d = test::waitForOpenDialog<LayerExportDialog>();
    EXPECT_NE(d, nullptr);
    if (!d) return run;
    d->findChild<QPushButton*>(QStringLiteral("format_shp"))->click();
    d->exportButton()->click();
    return run;
  };
  auto first = exportShp();
  // Ends without a question, because the folder is still empty. It leaves the five files that the
  // next question has to name.
  ASSERT_TRUE(wait(first));
  const auto before = filesIn(dir.path());
  auto second = exportShp();
  auto* ask = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->options().title, QStringLiteral("覆盖已有文件？"));
  EXPECT_EQ(ask->options().impact,
            QStringLiteral("将覆盖以下 5 个已有文件：out.shp、out.shx、out.dbf、out.prj、out.cpg。"
                           "覆盖后无法从应用内恢复。"));
  ask->cancelButton()->click();
  ASSERT_TRUE(wait(second));
  // Contents are compared too, so a declined question may not have touched any of the five.
  EXPECT_EQ(filesIn(dir.path()), before);
}

// Seven names a shapefile cannot hold whole: the file takes them shortened at whole characters,
// and a message that stays until it is closed names all seven (a toast cut them after about
// three and was gone in 2 s).
TEST_F(LayerExport, LongFieldNamesAreShortenedWholeAndTheEndMessageNamesThem) {
  auto layer = addLayer("A", QStringLiteral("小班"), 2);
  // Shapefile field names hold ten bytes, and each of these characters takes three in UTF-8, so
  // three fit: 修建日期 is 12 bytes and becomes 修建日 with 9. 林木所有权人 and 林木所有权证 both shorten to 林木所, so
  // the second becomes 林木_1 with 8 bytes.
  const QStringList names = {QStringLiteral("修建日期"),     QStringLiteral("小班面积"),
                             QStringLiteral("林木所有权人"), QStringLiteral("林木所有权证"),
                             QStringLiteral("起源类型代码"), QStringLiteral("优势树种名称"),
                             QStringLiteral("森林类别名称")};
  layer->data->fieldNames = names;
  for (int i = 0; i < 2; ++i) {
    AttrMap record;
    // Each value is the field's full name and the record number. A value that landed under another
    // field's short name would therefore be recognised.
    for (const QString& n : names) record.insert(n, n + QString::number(i));
    layer->data->attrs[i] = record;
  }
  picker.savePath = dir.file(QStringLiteral("小班.shp"));
  auto run = _exportLayerDialog(state(), layer);
  auto* d = test::waitForOpenDialog<LayerExportDialog>();
  ASSERT_NE(d, nullptr);
  d->findChild<QPushButton*>(QStringLiteral("format_shp"))->click();
  d->exportButton()->click();
  ASSERT_TRUE(wait(run));
  EXPECT_EQ(toast(), QStringLiteral("已导出 2 个要素到 ") + *picker.savePath);
  // This dialog is still open after the export's future has finished; the export does not wait for
  // it to be closed.
  auto* note = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->options().title, QStringLiteral("部分字段名已缩短"));
  EXPECT_EQ(note->options().message,
            QStringLiteral("以下字段名超出该格式能保存的长度，文件中改用较短的名称：\n"
                           "修建日期 → 修建日\n小班面积 → 小班面\n林木所有权人 → 林木所\n"
                           "林木所有权证 → 林木_1\n起源类型代码 → 起源类\n"
                           "优势树种名称 → 优势树\n森林类别名称 → 森林类"));
  // There is nothing to decide, so only the button that closes the message is shown.
  EXPECT_FALSE(note->cancelButton()->isVisible());
  EXPECT_EQ(note->confirmButton()->text(), QStringLiteral("知道了"));
  const ReadBack back = readBack(*picker.savePath);
  ASSERT_EQ(back.records.size(), 2);
  // The field that got the number carries its own values, not those of the field it would have
  // clashed with.
  EXPECT_EQ(back.records[1].value(QStringLiteral("林木_1")), QStringLiteral("林木所有权证1"));
  EXPECT_EQ(back.records[1].value(QStringLiteral("森林类")), QStringLiteral("森林类别名称1"));
  note->confirmButton()->click();
}

// A batch names the shortened fields of every layer, each under its layer, not the first
// layer's alone.
TEST_F(LayerExport, BatchNamesTheShortenedFieldsOfEveryLayer) {
  auto a = addLayer("A", QStringLiteral("甲"), 1);
  auto b = addLayer("B", QStringLiteral("乙"), 1);
  // The name code fits into ten bytes and must not be listed, while the other three fields of the
  // two layers must be.
  a->data->fieldNames = {QStringLiteral("林木所有权人"), QStringLiteral("code")};
  a->data->attrs[0] = AttrMap{{QStringLiteral("林木所有权人"), QStringLiteral("张")},
                              {QStringLiteral("code"), QStringLiteral("1")}};
  b->data->fieldNames = {QStringLiteral("优势树种名称"), QStringLiteral("森林类别名称")};
  b->data->attrs[0] = AttrMap{{QStringLiteral("优势树种名称"), QStringLiteral("杉木")},
                              {QStringLiteral("森林类别名称"), QStringLiteral("商品林")}};
  picker.folder = dir.path();
  auto run = _batchExportSelection(state(), refsOf({a, b}));
  chooseFormat("shp");
  ASSERT_TRUE(wait(run));
  EXPECT_EQ(toast(), QStringLiteral("已导出 2/2 个图层到 ") + dir.path());
  auto* note = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->options().message,
            QStringLiteral("以下字段名超出该格式能保存的长度，文件中改用较短的名称：\n"
                           "图层「甲」：\n林木所有权人 → 林木所\n"
                           "图层「乙」：\n优势树种名称 → 优势树\n森林类别名称 → 森林类"));
  note->confirmButton()->click();
}

// The engine's reason for refusing reaches the user in place of its bare status: a layer with a
// vertex that is not a number names the feature, in the single export and in the batch.
TEST_F(LayerExport, TheEnginesReasonIsShownInsteadOfItsStatus) {
  auto layer = addLayer("A", QStringLiteral("坏点"), 2);
  Float64Array xy = layer->data->lngLatXY();
  // Coordinates are stored as x, y, x, y, so a first ring of n vertices fills 2n places and
  // feature 2 starts at index 2n. The next line spoils the y of that vertex.
  const qsizetype second = 2 * qsizetype(layer->data->ringCounts[0]);  // feature 2's first vertex
  xy[second + 1] = std::numeric_limits<double>::quiet_NaN();
  // The changed array is put back into the layer, since the change was made on the local `xy`.
  layer->data->srcXY = xy;
  // The message counts features from 1, so the feature at index 1 is called the second. The single
  // export and the batch must both pass this text on unchanged.
  const QString reason = QStringLiteral(
      "第 2 个要素的坐标无效（每个坐标须为 2 到 3 个数字，绝对值不超过 1e100），未写出文件");
  picker.savePath = dir.file(QStringLiteral("坏点.gpkg"));
  auto run = _exportLayerDialog(state(), layer);
  auto* d = test::waitForOpenDialog<LayerExportDialog>();
  ASSERT_NE(d, nullptr);
  d->findChild<QPushButton*>(QStringLiteral("format_gpkg"))->click();
  d->exportButton()->click();
  ASSERT_TRUE(wait(run));
  EXPECT_EQ(toast(), QStringLiteral("导出失败：") + reason);
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::error);
  // The data are checked before the file is made, so not even an empty file may remain.
  EXPECT_FALSE(QFileInfo::exists(*picker.savePath));

  picker.folder = dir.path();
  auto batch = _batchExportSelection(state(), refsOf({layer}));
  chooseFormat("geojson");
  ASSERT_TRUE(wait(batch));
  // The layer's name comes before the reason, so that the user can tell which layer of a batch
  // failed.
  EXPECT_EQ(toast(), QStringLiteral("已导出 0/1 个图层；坏点：导出失败：") + reason);
  EXPECT_TRUE(filesIn(dir.path()).isEmpty());
}

TEST_F(LayerExport, BatchListsLayersWhoseFileBelongsToAnotherDataSetBeforeWriting) {
  // This layer's CSV would be out.csv with an out.prj beside it, and out.prj belongs to the
  // shapefile. The second layer has no clash and must not appear in the question.
  auto clashing = addLayer("A", QStringLiteral("out"), 2);
  auto roads = addLayer("B", QStringLiteral("道路"), 1);
  ASSERT_EQ(test::writeOutShapefile(dir.path()), QString());
  const auto shapefile = filesIn(dir.path());
  picker.folder = dir.path();

  // Declined: nothing is written.
  auto declined = _batchExportSelection(state(), refsOf({clashing, roads}));
  chooseFormat("csv");
  auto* ask = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->options().title, QStringLiteral("部分图层不能按原名导出"));
  EXPECT_EQ(ask->options().message,
            QStringLiteral("以下图层的文件会改写同一文件夹中其他数据集的文件，为保护这些数据，"
                           "不能按原名导出：\n图层「out」：「out.prj」属于数据集「out.shp」"));
  EXPECT_EQ(ask->options().impact, QStringLiteral("改用新名称导出：图层「out」→ out_1.csv"));
  ask->cancelButton()->click();
  ASSERT_TRUE(wait(declined));
  // Declining stops the whole batch: 道路, which had no clash, is not written either.
  EXPECT_EQ(filesIn(dir.path()), shapefile);

  // Taken: the layer goes to the other name; the shapefile stays as it was.
  auto run = _batchExportSelection(state(), refsOf({clashing, roads}));
  chooseFormat("csv");
  ask = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_NE(ask, nullptr);
  ask->confirmButton()->click();
  ASSERT_TRUE(wait(run));
  EXPECT_EQ(toast(), QStringLiteral("已导出 2/2 个图层到 ") + dir.path());
  EXPECT_EQ(readBack(dir.file(QStringLiteral("out_1.csv"))).features, 2);
  EXPECT_EQ(readBack(dir.file(QStringLiteral("道路.csv"))).features, 1);
  auto after = filesIn(dir.path());
  for (const QString& name : after.keys())
    if (!name.startsWith(QStringLiteral("out."))) after.remove(name);
  EXPECT_EQ(after, shapefile);
}
