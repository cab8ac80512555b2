// The bridge's result layers, attribute readers, feature exports and field management on a map
// hub that is never shown; files go to a temporary folder through a fake save dialog.
#include "features/map_ops/agent_bridge_part.h"

#include "core/agent/result_layer_identity.h"
#include "core/platform/platform_services.h"
#include "features/editing/edit_session.h"
#include "features/layers/geojson_writer.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace terrakit;
using terrakit::test::boxRing;
using terrakit::test::LngLatFeature;
using terrakit::test::LngLatRing;

namespace {

// Answers with a preset path instead of opening a dialog and records what was asked. The lists
// grow with every call until a test clears them, so an empty list shows that no dialog was
// requested.
class FakePicker : public FilePickerService {
public:
  QStringList pickFiles(const QString&, const QList<FileDialogFilter>&, bool) override {
    return {};
  }
  std::optional<QString> saveFile(const QString& title, const QString& suggested,
                                  const QList<FileDialogFilter>& filters) override {
    titles << title;
    suggestions << suggested;
    for (const FileDialogFilter& f : filters) extensions << f.extensions;
    return savePath;
  }
  std::optional<QString> pickDirectory(const QString&) override { return std::nullopt; }

  // Without a value the dialog counts as cancelled, which is also the starting state. The path is
  // handed back exactly as set, so an extension found on disk was added by the code under test.
  std::optional<QString> savePath;
  QStringList titles, suggestions, extensions;
};

// A file that cannot be opened reads as empty, so a missing export shows up as a failed
// comparison.
QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One square of half a degree from (116, 39) to (116.5, 39.5), its ring closed by repeating the
// first point. The camera test works out its expected centre from these corners.
constexpr char kOneSquare[] =
    R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"k":"v"},)"
    R"("geometry":{"type":"Polygon","coordinates":[[[116,39],[116.5,39],[116.5,39.5],)"
    R"([116,39.5],[116,39]]]}}]})";

class AgentBridgeAttributes : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    PlatformServices::instance().registerFilePicker(&picker);
  }
  void TearDown() override {
    // The service registry is shared by the whole process, while the picker dies with the fixture,
    // so the picker has to be taken out here. The order mirrors SetUp: the base fixture goes last.
    PlatformServices::instance().forget(&picker);
    MapViewFixture::TearDown();
  }

  // The same object as tools() returns, but typed as the concrete part, which gives tests its
  // underscored helpers and the snapshot.
  AgentBridgePart& bridge() { return state().agentBridge(); }
  // The operations as the tools reach them.
  AgentMapBridge& tools() { return state().agentBridge(); }

  // `n` squares with the records name = "<name><i>" and code = i, in memory.
  std::shared_ptr<MapLayer> addLayer(const QString& id, const QString& name, int n) {
    // Squares are 0.005 degrees wide and start 0.01 apart, so they never touch: square 1 spans
    // 116.01 to 116.015.
    std::vector<LngLatFeature> features;
    for (int i = 0; i < n; ++i)
      features.push_back({boxRing(116 + i * 0.01, 39, 116.005 + i * 0.01, 39.005)});
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(features));
    // This order is also the column order of the exported CSV, so the expected headers below read
    // "#,name,code".
    data->fieldNames = {"name", "code"};
    for (int i = 0; i < n; ++i)
      data->attrs << AttrMap{{"name", name + QString::number(i)}, {"code", QString::number(i)}};
    auto layer = std::make_shared<MapLayer>(id, name, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }
  // Puts a session straight into the edit part, without going through its user interface. The
  // start is waited for because callers change session->working right afterwards.
  std::shared_ptr<EditSession> edit(const std::shared_ptr<MapLayer>& layer) {
    auto session = std::make_shared<EditSession>(layer);
    session->beginAsync().waitForFinished();
    state().edit()._editSession = session;
    return session;
  }
  // Waits by running the event loop, so steps of the operation that are queued to this thread can
  // proceed; a plain blocking wait would hold them up.
  template <typename T>
  T finish(const QFuture<T>& f) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
    return f.result();
  }
  std::optional<Json> exportNow(const QString& id, const QString& format, const QString& scope) {
    return finish(tools().exportFeatures(id, format, scope));
  }
  std::optional<Json> manage(const QString& id, const QString& op, const QString& field,
                             std::optional<QString> newName = std::nullopt) {
    return finish(tools().manageField(id, op, field, newName));
  }
  // Computes the signature with whatever edit session is open at the moment, or a null pointer
  // when there is none, so every call reflects the current state.
  QString signature(const MapLayer& layer) {
    return AgentBridgePart::_layerContentSignature(layer, state().edit()._editSession.get());
  }
  QString toast() { return state().panels().lastToast; }

  FakePicker picker;
  test::TempDir dir;
};

}  // namespace

// ---- Result layers ---------------------------------------------------------------------------

TEST_F(AgentBridgeAttributes, EmptyResultAddsNothing) {
  addLayer("a", "地块", 1);
  // Starting from 3 rather than 0 makes both a reset and an increase of the layer number visible.
  state().layers().setLayerSeq(3);
  EXPECT_FALSE(bridge()._addResultLayer("空", R"({"type":"FeatureCollection","features":[]})"));
  EXPECT_EQ(state().layers().layerSeq(), 3);
  EXPECT_EQ(state().layers().size(), 1);
}

TEST_F(AgentBridgeAttributes, ResultLayerGoesOnTopActiveSelectedAndInView) {
  addLayer("a", "地块", 2);
  // Selects the old layer first, to show that the result replaces the selection instead of joining
  // it.
  state().layers().addSelected("a");
  state().camera().setViewSize(QSizeF(800, 600));
  state().layers().setLayerSeq(5);
  // The identity is taken while "a" is the only vector layer, so index 0 is certain to be the
  // input and not the result.
  const Json args{
      {"layer", AgentBridgePart::_agentLayerIdentity(*state().layers().vectorLayers()[0])},
      {"distance", 10.0}};
  const Json meta = AgentBridgePart::_agentResultLayerMetadata("buffer", args);

  const std::optional<QString> id = bridge()._addResultLayer("地块_缓冲10.0m", kOneSquare, meta);
  ASSERT_TRUE(id);
  ASSERT_EQ(state().layers().size(), 2);
  EXPECT_EQ(state().layers()[0]->id(), *id);
  EXPECT_EQ(state().layers().active(), state().layers()[0]);
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{*id});
  const MapLayer& result = *state().layers()[0]->layer();
  EXPECT_FALSE(result.sourcePath);
  // The colour comes from the layer number before the insertion, 5, and only then does the number
  // move on to 6.
  EXPECT_EQ(result.color.rgba(), vectorLayerPaletteColor(5).rgba());
  EXPECT_EQ(state().layers().layerSeq(), 6);
  EXPECT_EQ(result.metadata.dump(), meta.dump());
  // Operation, arguments and fingerprint would be of no use to a later lookup if one were lost, so
  // the size is fixed along with the content.
  EXPECT_EQ(meta.size(), 3u);
  EXPECT_EQ(meta["agentFingerprint"], toStd(agentResultFingerprint("buffer", args)));

  // The camera moves to the new layer.
  clock.advance(5000);
  // The corners are projected before they are averaged, because Mercator y does not grow evenly
  // with latitude; projecting the middle in degrees would give a slightly different point.
  const QPointF center =
      (lngLatToMercator(116, 39) + lngLatToMercator(116.5, 39.5)) / 2;  // the box's middle
  EXPECT_NEAR(state().camera().focus().x(), center.x(), 1e-3);
  EXPECT_NEAR(state().camera().focus().y(), center.y(), 1e-3);

  // The tool side finds it from the snapshot with the arguments it builds itself.
  const MapSnapshot snap = bridge().snapshot();
  // The same arguments as above, but with distance listed before layer and the identity drawn from
  // the snapshot's summary. Both routes must lead to one fingerprint, or the existing result would
  // not be found and reused.
  const Json toolArgs{{"distance", 10.0},
                      {"layer", agentLayerIdentityFromSummary(*layerSummaryById(snap, "a"))}};
  const auto found =
      findAgentResultLayer(snap, "buffer", agentResultFingerprint("buffer", toolArgs));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, *id);
}

TEST_F(AgentBridgeAttributes, ResultsTakeTheLayerPaletteInTurn) {
  QList<QRgb> colours;
  // Nine results for eight colours: result 7 takes the last entry and result 8 wraps around to 8 %
  // 8 = 0. They all share the name "r", so they are looked up by the returned id.
  for (int i = 0; i < 9; ++i) {
    const std::optional<QString> id = bridge()._addResultLayer("r", kOneSquare);
    ASSERT_TRUE(id);
    colours << bridge()._vectorById(*id)->color.rgba();
  }
  for (int i = 0; i < 9; ++i) EXPECT_EQ(colours[i], vectorLayerPaletteColor(i % 8).rgba()) << i;
  EXPECT_EQ(colours[8], colours[0]);
  EXPECT_EQ(QColor::fromRgba(colours[1]).name(), "#1565c0");
  EXPECT_NEAR(QColor::fromRgba(colours[1]).alphaF(), 0.8, 0.01);
}

TEST_F(AgentBridgeAttributes, UnreadableResultTextRaises) {
  // The texts fail at different depths: an array instead of an object, no JSON at all, a feature
  // that is a number, and a features member that is no list. An empty but well-formed collection,
  // by contrast, answers nothing without throwing.
  for (const char* text : {"[1,2]", "not json", R"({"type":"FeatureCollection","features":[1]})",
                           R"({"type":"FeatureCollection","features":{}})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(bridge()._addResultLayer("r", text), GeoJsonError);
  }
  // The exception must come before anything is changed: no half-built layer is left and no layer
  // number is used up.
  EXPECT_TRUE(state().layers().isEmpty());
  EXPECT_EQ(state().layers().layerSeq(), 0);
}

TEST_F(AgentBridgeAttributes, CountResults) {
  // A bare array counts its elements and an object counts its features array. Anything else gives
  // 0, and text that cannot be parsed does so too instead of throwing.
  const struct {
    const char* text;
    int count;
  } cases[] = {
      {"[1,2,3]", 3},
      {R"({"type":"FeatureCollection","features":[{},{}]})", 2},
      {R"({"features":{}})", 0},
      {R"({"rows":[1]})", 0},
      {"42", 0},
      {"not json", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(AgentBridgePart::_countResults(c.text), c.count) << c.text;
}

TEST_F(AgentBridgeAttributes, LayerIdentities) {
  const auto layer = addLayer("a", "地块", 2);
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(AgentBridgePart::_agentLayerIdentity(*layer).dump(),
            Json({{"layer_id", "a"}, {"content_signature", toStd(signature(*layer))}}).dump());

  const LRefPtr raster = addRaster("r");
  raster->overlay()->path = "/data/dom.tif";
  EXPECT_EQ(
      AgentBridgePart::_agentRasterLayerIdentity(*raster->overlay()).dump(),
      R"({"layer_id":"r","feature_count":0,"geometry_type":"Raster","source_path":"/data/dom.tif"})");
  // Without a path the source_path key is left out altogether rather than written as an empty
  // string.
  raster->overlay()->path.clear();
  EXPECT_EQ(AgentBridgePart::_agentRasterLayerIdentity(*raster->overlay()).dump(),
            R"({"layer_id":"r","feature_count":0,"geometry_type":"Raster"})");
}

// Field writes keep the data object; the signature and so every fingerprint over the layer must
// still change, or a later request would reuse a result computed from the old records.
TEST_F(AgentBridgeAttributes, FieldWritesChangeTheContentSignature) {
  const auto layer = addLayer("a", "地块", 2);
  const auto fingerprint = [&] {
    // Built anew on each call, so the fingerprint follows the layer's signature as it stands after
    // the latest write.
    return AgentBridgePart::_agentResultLayerMetadata(
        "buffer",
        Json{{"layer", AgentBridgePart::_agentLayerIdentity(*layer)}})["agentFingerprint"];
  };
  QStringList seen{signature(*layer)};
  QList<Json> prints{fingerprint()};
  // A layer whose fields were never written carries no ":a" part; the part first appears with a
  // write.
  EXPECT_FALSE(seen.last().contains(":a"));

  // The answer is the number of records written, here the single one for feature 0.
  ASSERT_EQ(finish(bridge().setFeatureFieldValues("a", "name", {{0, "新"}})), 1);
  seen << signature(*layer);
  prints << fingerprint();
  ASSERT_TRUE(manage("a", "rename", "name", QStringLiteral("名称")));
  seen << signature(*layer);
  prints << fingerprint();
  ASSERT_TRUE(manage("a", "add", "备注"));
  seen << signature(*layer);
  prints << fingerprint();
  // Removing the field just added brings back the earlier field list, yet the signature must still
  // differ from the previous one. This works because it counts writes and does not compare the
  // list.
  ASSERT_TRUE(manage("a", "delete", "备注"));
  seen << signature(*layer);
  prints << fingerprint();

  for (int i = 1; i < seen.size(); ++i) {
    EXPECT_NE(seen[i], seen[i - 1]);
    EXPECT_NE(prints[i], prints[i - 1]);
  }
  // One step for each write: the value, the rename, the add and the delete make 4.
  EXPECT_TRUE(seen.last().endsWith(":a4")) << seen.last().toStdString();
  // The snapshot carries the same signature.
  EXPECT_EQ(*jsonText(layerSummaryById(bridge().snapshot(), "a")->metadata, "contentSignature"),
            seen.last());
}

// ---- CSV -------------------------------------------------------------------------------------

TEST_F(AgentBridgeAttributes, CsvCellsAndRows) {
  // A cell is quoted when it holds a comma, a quote, a line feed or a carriage return, and inner
  // quotes are doubled. Blanks and the full-width semicolon need no quoting and must come through
  // unchanged.
  const struct {
    QString value;
    QString cell;
  } cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"   ", "   "},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {QStringLiteral("林地；灌木"), QStringLiteral("林地；灌木")},
      {"", ""},
  };
  const int n = int(std::size(cases));
  const auto layer = addLayer("a", "地块", n);
  // The second field has a comma in its name, so the header needs quoting as well. No record holds
  // a value for it, which is why every expected row ends in a comma followed by an empty cell.
  layer->data->fieldNames = {"v", "x,y"};
  for (int i = 0; i < n; ++i) layer->data->attrs[i] = AttrMap{{"v", cases[i].value}};

  QList<int> all;
  // The byte order mark in front lets spreadsheet programs recognise the text as UTF-8; without it
  // Chinese text is easily shown garbled.
  QString expected = QChar(0xFEFF) + QStringLiteral("#,v,\"x,y\"\n");
  for (int i = 0; i < n; ++i) {
    all << i;
    expected += QString::number(i) + QLatin1Char(',') + cases[i].cell + QStringLiteral(",\n");
  }
  EXPECT_EQ(AgentBridgePart::_featuresToCsv(*layer, all), expected);

  // The "#" column is the feature's index, in the order asked; a feature without a record
  // gives empty cells.
  layer->data->attrs.resize(3);
  const QString picked = AgentBridgePart::_featuresToCsv(*layer, {5, 2});
  EXPECT_EQ(picked, QChar(0xFEFF) + QStringLiteral("#,v,\"x,y\"\n5,,\n2,\"say \"\"hi\"\"\",\n"));
}

// ---- Feature export --------------------------------------------------------------------------

TEST_F(AgentBridgeAttributes, ExportsNothingWithoutDialogForEmptyScopesAndUnknownFormats) {
  const auto a = addLayer("a", "地块", 2);
  const auto b = addLayer("b", "道路", 2);
  state().selection().selectFeatures(b, {0, 1});
  // A usable path is ready, so the refusals below cannot be mistaken for a cancelled dialog.
  picker.savePath = dir.path() + "/out";

  EXPECT_FALSE(exportNow("a", "geojson", "selected"));  // the selection is on another layer
  EXPECT_FALSE(exportNow("a", "xlsx", "all"));
  EXPECT_FALSE(exportNow("a", "", "all"));
  EXPECT_FALSE(exportNow("a", "geojson", "everything"));
  EXPECT_FALSE(exportNow("missing", "geojson", "all"));
  EXPECT_TRUE(picker.titles.isEmpty());
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

  // A cancelled dialog answers nothing either.
  picker.savePath.reset();
  EXPECT_FALSE(exportNow("b", "geojson", "selected"));
  EXPECT_EQ(picker.titles.size(), 1);
}

TEST_F(AgentBridgeAttributes, FormatWordsInAnyCase) {
  const struct {
    QString word;
    QString ext;
  } cases[] = {{"geojson", "geojson"}, {"GeoJSON", "geojson"}, {"csv", "csv"}, {"CSV", "csv"}};
  // The slash in the name would split the suggested file name into a folder and a file, so it must
  // not survive into the suggestion.
  const auto layer = addLayer("a", "地/块", 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word.toStdString());
    // The picker keeps collecting across calls; without clearing, the exact list comparisons would
    // fail from the second word on.
    picker.titles.clear();
    picker.suggestions.clear();
    picker.extensions.clear();
    // Given without an extension, so that the export has to append it: the word "GeoJSON" leads to
    // f_GeoJSON.geojson, with the lower-case extension.
    picker.savePath = dir.path() + "/f_" + c.word;
    const std::optional<Json> r = exportNow("a", c.word, "filtered");
    ASSERT_TRUE(r) << toast().toStdString();
    const QString path = dir.path() + "/f_" + c.word + "." + c.ext;
    EXPECT_EQ((*r)["path"], toStd(path));
    EXPECT_EQ((*r)["format"], toStd(c.word));  // as given
    EXPECT_EQ((*r)["scope"], "filtered");
    EXPECT_EQ(picker.titles, QStringList{"导出要素为 " + c.ext.toUpper()});
    EXPECT_EQ(picker.extensions, QStringList{c.ext});
    EXPECT_TRUE(picker.suggestions.first().endsWith("_filtered." + c.ext));
    EXPECT_FALSE(picker.suggestions.first().contains('/'));
    const QByteArray bytes = bytesOf(path);
    if (c.ext == "csv") {
      // EF BB BF is the UTF-8 form of the byte order mark U+FEFF.
      EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF#,name,code\n")) << bytes.left(40).toStdString();
    } else {
      EXPECT_EQ(Json::parse(bytes.toStdString())["type"], "FeatureCollection");
    }
  }
  // A path that already ends in the extension, in any case, keeps it.
  picker.savePath = dir.path() + "/upper.GEOJSON";
  const std::optional<Json> r = exportNow("a", "geojson", "all");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["path"], toStd(dir.path() + "/upper.GEOJSON"));
}

TEST_F(AgentBridgeAttributes, WholeLayerGeoJsonBecomesTheSource) {
  const auto layer = addLayer("a", "地块", 3);
  // A non-zero index makes the reset to 0 after the export visible.
  layer->layerIndex = 2;
  state().layers().markEditedNotExported("a");
  picker.savePath = dir.path() + "/out";

  const std::optional<Json> r = exportNow("a", "geojson", "all");
  ASSERT_TRUE(r) << toast().toStdString();
  const QString path = dir.path() + "/out.geojson";
  // The byte count is compared with the size on disk, so it has to be taken from the finished
  // file.
  EXPECT_EQ(r->dump(), Json({{"path", toStd(path)},
                             {"feature_count", 3},
                             {"bytes", QFileInfo(path).size()},
                             {"format", "geojson"},
                             {"scope", "all"}})
                           .dump());
  EXPECT_EQ(toast(), "已导出 3 个要素到 " + path);
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::success);
  // The path, the index, the serial of the loaded data and the edited mark change together. If one
  // lagged behind, the layer would name the new file while still describing its old source or
  // asking to be exported again.
  EXPECT_EQ(layer->sourcePath, path);
  EXPECT_EQ(layer->layerIndex, 0);
  EXPECT_EQ(layer->loadedDataSerial, layer->data->serial());
  EXPECT_FALSE(state().layers().isEditedNotExported("a"));
  EXPECT_EQ(picker.suggestions, QStringList{"地块_all.geojson"});

  const Json written = Json::parse(bytesOf(path).toStdString());
  ASSERT_EQ(written["features"].size(), 3u);
  EXPECT_EQ(written["features"][2]["properties"]["name"], "地块2");
  // An exact comparison on purpose: coordinates must be written with enough digits to read back as
  // the same double.
  EXPECT_EQ(written["features"][2]["geometry"]["coordinates"][0][0][0].get<double>(),
            116 + 2 * 0.01);
}

TEST_F(AgentBridgeAttributes, CsvAndPartialExportsLeaveTheLayerAlone) {
  const auto layer = addLayer("a", "地块", 3);
  state().layers().markEditedNotExported("a");
  state().selection().selectFeatures(layer, {2, 0});
  // A CSV has no geometry and a selection lacks features, so neither can replace the layer's
  // source. The path stays unset and the edited mark stays on, even where the CSV covers all three
  // features.
  const struct {
    const char* format;
    const char* scope;
    int count;
  } cases[] = {{"csv", "all", 3}, {"geojson", "selected", 2}, {"csv", "selected", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.scope);
    picker.savePath = dir.path() + "/" + c.format + "_" + c.scope;
    const std::optional<Json> r = exportNow("a", c.format, c.scope);
    ASSERT_TRUE(r) << toast().toStdString();
    EXPECT_EQ((*r)["feature_count"], c.count);
    EXPECT_FALSE(layer->sourcePath);
    EXPECT_TRUE(state().layers().isEditedNotExported("a"));
  }
  // Features were selected as {2, 0}, but the rows follow the feature index, 0 before 2, and keep
  // those indexes in the "#" column.
  EXPECT_EQ(bytesOf(dir.path() + "/csv_selected.csv"),
            QByteArray("\xEF\xBB\xBF#,name,code\n0,地块0,0\n2,地块2,2\n"));
}

// Records a file has not delivered yet are read before the export; a record that stays unread
// fails it instead of leaving an empty row in the file.
TEST_F(AgentBridgeAttributes, LazilyReadRecordsAreAllExported) {
  // Each format gets a layer of its own, because an export reads the missing records and the
  // second format would otherwise start from a layer already filled.
  for (const char* format : {"geojson", "csv"}) {
    SCOPED_TRACE(format);
    const auto layer = addLayer(QString("ok_") + format, "地块", 3);
    makeLazy(layer);
    picker.savePath = dir.path() + "/lazy_" + format;
    const std::optional<Json> r = exportNow(layer->id, format, "all");
    ASSERT_TRUE(r) << toast().toStdString();
    const QByteArray bytes = bytesOf(fromStd((*r)["path"].get<std::string>()));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(bytes.contains("地块" + QByteArray::number(i)));
  }
  for (const char* format : {"geojson", "csv"}) {
    SCOPED_TRACE(format);
    const auto layer = addLayer(QString("short_") + format, "林班", 3);
    makeLazy(layer, /*readAll=*/false);
    // Kept for the comparison below: a failed export must not point the layer at a file that was
    // never completed.
    const std::optional<QString> source = layer->sourcePath;
    picker.savePath = dir.path() + "/short_" + format;
    EXPECT_FALSE(exportNow(layer->id, format, "all"));
    // One of the three records arrives, so the message speaks of 2 missing ones.
    EXPECT_EQ(toast(), "导出失败：图层「林班」有 2 条要素的属性未能读取，请稍后重试");
    EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::error);
    EXPECT_FALSE(QFile::exists(dir.path() + "/short_" + format + "." + format));
    EXPECT_EQ(layer->sourcePath, source);
  }
}

// A layer opened without its records answers the records read so far, up to the first missing
// one, never an empty stand-in; reading them all gives one record per feature.
TEST_F(AgentBridgeAttributes, ReadingALazyLayersRecordsFillsItsRows) {
  const auto whole = addLayer("whole", "地块", 3);
  const auto partly = addLayer("partly", "林班", 3);
  makeLazy(whole);
  // The optional has a value but the list is empty: the layer exists and none of its records has
  // been read yet. An unknown id gives no value at all, and callers must tell the two apart.
  ASSERT_TRUE(tools().layerAttributes("whole"));
  EXPECT_TRUE(tools().layerAttributes("whole")->isEmpty());

  test::settle(tools().readLayerAttributes("whole"));
  const std::optional<QList<AttrMap>> rows = tools().layerAttributes("whole");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*rows)[i].value("name"), "地块" + QString::number(i));

  makeLazy(partly, /*readAll=*/false);
  test::settle(tools().readLayerAttributes("partly"));
  // Only record 0 was delivered, so the list ends after one row instead of padding features 1 and
  // 2 with blanks.
  EXPECT_EQ(*tools().layerAttributes("partly"),
            (QList<AttrMap>{AttrMap{{"name", "林班0"}, {"code", "0"}}}));

  // Nothing to read: an unknown id, a layer with its records, an edited one.
  const auto edited = addLayer("edited", "道路", 1);
  edit(edited);
  // The future is checked directly after the call, with no event loop in between, so it has to
  // come back already finished.
  for (const QString& id : {QString("missing"), QString("whole"), QString("edited")})
    EXPECT_TRUE(tools().readLayerAttributes(id).isFinished()) << id.toStdString();
}

// Every part and every point reaches the file, with the coordinates as read.
TEST_F(AgentBridgeAttributes, MultiPartFeaturesKeepTheirParts) {
  const LngLatRing outer = boxRing(116.123456789, 39.0, 116.2, 39.1);
  const LngLatRing hole = boxRing(116.13, 39.01, 116.14, 39.02, /*hole=*/true);
  const LngLatRing second = boxRing(117.0, 40.0, 117.1, 40.1);
  // One feature with three rings in a row. The ring marked as a hole belongs to the outer ring
  // before it, and the next unmarked ring opens a new polygon, which gives [[outer, hole],
  // [second]].
  auto polygons = std::make_shared<LayerData>(test::packLngLatLayer({{outer, hole, second}}));
  state().layers().insertOnTop(
      LRef::vector(std::make_shared<MapLayer>("poly", "面", QColor(Qt::red), polygons)));
  // The three points are packed as a single ring of a "Point" layer; having more than one point
  // makes the written type MultiPoint.
  LngLatRing points{{{116.1, 39.1}, {116.2, 39.2}, {116.300000001, 39.3}}};
  auto multipoint = std::make_shared<LayerData>(test::packLngLatLayer({{points}}, "Point"));
  state().layers().insertOnTop(
      LRef::vector(std::make_shared<MapLayer>("pts", "点", QColor(Qt::red), multipoint)));

  picker.savePath = dir.path() + "/poly";
  ASSERT_TRUE(exportNow("poly", "geojson", "all")) << toast().toStdString();
  const Json poly = Json::parse(bytesOf(dir.path() + "/poly.geojson").toStdString());
  const Json& g = poly["features"][0]["geometry"];
  EXPECT_EQ(g["type"], "MultiPolygon");
  ASSERT_EQ(g["coordinates"].size(), 2u);
  EXPECT_EQ(g["coordinates"][0].size(), 2u);  // the outer ring and its hole
  EXPECT_EQ(g["coordinates"][1].size(), 1u);
  EXPECT_EQ(g["coordinates"][0][0][0][0].get<double>(), 116.123456789);
  // The indexes run polygon, ring, vertex, axis, so this is the latitude of the third vertex of
  // the second polygon.
  EXPECT_EQ(g["coordinates"][1][0][2][1].get<double>(), 40.1);

  picker.savePath = dir.path() + "/pts";
  ASSERT_TRUE(exportNow("pts", "geojson", "all")) << toast().toStdString();
  const Json pts = Json::parse(bytesOf(dir.path() + "/pts.geojson").toStdString());
  const Json& p = pts["features"][0]["geometry"];
  EXPECT_EQ(p["type"], "MultiPoint");
  ASSERT_EQ(p["coordinates"].size(), 3u);
  // Nine decimals must survive, so a writer that rounds to fewer digits fails here.
  EXPECT_EQ(p["coordinates"][2][0].get<double>(), 116.300000001);
}

TEST_F(AgentBridgeAttributes, WhileEditedReadersSeeTheSessionAndExportsTheAppliedData) {
  EXPECT_FALSE(tools().hasActiveEditSessionForLayer("a"));
  const auto layer = addLayer("a", "地块", 2);
  const auto other = addLayer("b", "道路", 1);
  const auto session = edit(layer);
  // Changes only the session's working copy; the layer's own data keeps 地块0 until the session is
  // applied.
  session->working[0].attrs.insert("name", "改过");
  session->working[0].attrs.insert("新字段", "x");

  EXPECT_TRUE(tools().hasActiveEditSessionForLayer("a"));
  EXPECT_FALSE(tools().hasActiveEditSessionForLayer("b"));
  EXPECT_TRUE(bridge()._isLayerInEditSession(*layer));
  EXPECT_FALSE(bridge()._isLayerInEditSession(*other));

  const std::optional<QList<AttrMap>> rows = tools().layerAttributes("a");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2);
  EXPECT_EQ((*rows)[0].value("name"), "改过");
  // The session's list also includes a field that so far exists in a single working record, placed
  // after the layer's own fields.
  EXPECT_EQ(tools().layerFields("a"), (QStringList{"name", "code", "新字段"}));
  EXPECT_EQ(tools().layerFields("b"), (QStringList{"name", "code"}));
  EXPECT_EQ(tools().layerAttributes("b")->first().value("name"), "道路0");

  picker.savePath = dir.path() + "/applied";
  ASSERT_TRUE(exportNow("a", "csv", "all")) << toast().toStdString();
  // Neither 改过 nor a 新字段 column appears, since the export reads the layer's data and not the
  // working copy.
  EXPECT_EQ(bytesOf(dir.path() + "/applied.csv"),
            QByteArray("\xEF\xBB\xBF#,name,code\n0,地块0,0\n1,地块1,1\n"));

  // Fields of the edited layer stay as they are; another layer's change.
  EXPECT_FALSE(manage("a", "add", "备注"));
  EXPECT_EQ(layer->data->fieldNames, (QStringList{"name", "code"}));
  EXPECT_TRUE(manage("b", "add", "备注"));
}

TEST_F(AgentBridgeAttributes, ReadersOfUnknownLayers) {
  addRaster("r");
  // A raster is a real layer but has no records, so its id is answered in the same way as one that
  // does not exist.
  for (const QString& id : {QString("r"), QString("missing")}) {
    EXPECT_FALSE(tools().layerAttributes(id));
    EXPECT_FALSE(tools().layerFields(id));
    EXPECT_FALSE(manage(id, "add", "x"));
    EXPECT_FALSE(finish(tools().exportLayerCsv(id)));
  }
}

// ---- Fields ----------------------------------------------------------------------------------

TEST_F(AgentBridgeAttributes, RefusedFieldOperationsChangeNothing) {
  const auto layer = addLayer("a", "地块", 2);
  // Each case is an operation, a field and a new name. A rename needs a new name that is not
  // blank, and an add needs a field name that is neither blank nor taken.
  const struct {
    const char* op;
    QString field;
    std::optional<QString> newName;
  } cases[] = {
      {"rename", "name", QString("code")},  // onto an existing field
      {"rename", "name", QString("  ")},   {"rename", "name", std::nullopt},
      {"rename", "missing", QString("x")}, {"add", "name", std::nullopt},
      {"add", " name ", std::nullopt},  // the same once trimmed
      {"add", "   ", std::nullopt},        {"delete", "missing", std::nullopt},
      {"drop", "name", std::nullopt},      {"Add", "x", std::nullopt},  // operation words are exact
  };
  // Compared after all the refusals: one that still counted as a write would change the signature
  // and make earlier results over this layer look outdated.
  const QString before = signature(*layer);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.field.toStdString());
    EXPECT_FALSE(manage("a", c.op, c.field, c.newName));
    EXPECT_EQ(layer->data->fieldNames, (QStringList{"name", "code"}));
    EXPECT_EQ(layer->data->attrs[0], (AttrMap{{"name", "地块0"}, {"code", "0"}}));
  }
  EXPECT_EQ(signature(*layer), before);
  EXPECT_FALSE(state().layers().isEditedNotExported("a"));
}

TEST_F(AgentBridgeAttributes, AddRenameAndDeleteFields) {
  const auto layer = addLayer("a", "地块", 3);
  // Feature 2's record was read lazily; feature 1 holds a null value.
  layer->data->fetchedAttrs.insert(2, layer->data->attrs.takeLast());
  // A null QString differs from an empty one, and the rename below has to cope with it. The third
  // record now sits in fetchedAttrs under its feature index, so each operation must cover both
  // stores.
  layer->data->attrs[1].insert("name", QString());

  // The field name is trimmed before use. A new name means nothing to an add; it is echoed in the
  // answer but leaves the field list alone.
  std::optional<Json> r = manage("a", "add", " 备注 ", QStringLiteral("ignored"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"layer_id":"a","op":"add","field":"备注","new_name":"ignored",)"
                       R"("field_count":3,"fields":["name","code","备注"]})");
  // The fallback "unset" tells a missing key from an empty value: adding a field must write an
  // empty entry into every record.
  EXPECT_EQ(layer->data->attrs[0].value("备注", "unset"), "");
  EXPECT_EQ(layer->data->fetchedAttrs[2].value("备注", "unset"), "");

  r = manage("a", "rename", "name", QStringLiteral(" 名称 "));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"layer_id":"a","op":"rename","field":"name","new_name":"名称",)"
                       R"("field_count":3,"fields":["名称","code","备注"]})");
  EXPECT_EQ(layer->data->attrs[0], (AttrMap{{"名称", "地块0"}, {"code", "0"}, {"备注", ""}}));
  // The null value moved to the new name as a non-null one, so the key is present with an ordinary
  // empty value.
  EXPECT_FALSE(layer->data->attrs[1].value("名称").isNull());
  EXPECT_EQ(layer->data->fetchedAttrs[2].value("名称"), "地块2");
  // The old key must go from the lazily read records too, or the value would live on under a name
  // the layer no longer lists.
  EXPECT_FALSE(layer->data->fetchedAttrs[2].contains("name"));

  r = manage("a", "delete", "code");
  // No new name was passed this time, so the answer leaves out the new_name key instead of writing
  // null.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"layer_id":"a","op":"delete","field":"code","field_count":2,)"
                       R"("fields":["名称","备注"]})");
  for (const AttrMap& row :
       {layer->data->attrs[0], layer->data->attrs[1], layer->data->fetchedAttrs[2]})
    EXPECT_FALSE(row.contains("code"));
  EXPECT_EQ(tools().layerFields("a"), (QStringList{"名称", "备注"}));
  // The records differ from the file's now: closing asks about the layer.
  EXPECT_TRUE(state().layers().isEditedNotExported("a"));
}

TEST_F(AgentBridgeAttributes, TableExportPassesTheGateFirst) {
  addLayer("a", "地块", 1);
  // Set from inside the gate, to prove that the refusal came from asking it and not from some
  // earlier check.
  bool asked = false;
  MapViewParams params = state().params();
  params.requireExportPermission = [&asked] {
    asked = true;
    return QtFuture::makeReadyFuture(false);
  };
  state().didUpdateParams(params);
  EXPECT_FALSE(finish(tools().exportLayerCsv("a")));
  EXPECT_TRUE(asked);
  // With a path ready, the empty title list shows that the feature export also stops at the gate,
  // before any dialog.
  picker.savePath = dir.path() + "/x";
  EXPECT_FALSE(exportNow("a", "csv", "all"));
  EXPECT_TRUE(picker.titles.isEmpty());

  // Allowed: the table's own export asks for the file.
  params.requireExportPermission = [] { return QtFuture::makeReadyFuture(true); };
  state().didUpdateParams(params);
  EXPECT_TRUE(finish(tools().exportLayerCsv("a")));
  EXPECT_EQ(picker.titles, QStringList{"导出属性表为 CSV"});
  // The chosen path had no extension, so the table export adds .csv itself, just as the feature
  // export does.
  EXPECT_TRUE(QFile::exists(dir.path() + "/x.csv"));
}
