#include "core/agent/intent/agent_command_shortcuts.h"
#include "core/agent/conversation_entity_memory.h"

#include "intent_fixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

using namespace terrakit;
using namespace terrakit::test;
using namespace terrakit::detail;

namespace {

// "tool {args} [targets]", with " +intent" when the call carries its intent; "none" for none.
QString describe(const std::optional<AgentCommandShortcut>& call) {
  if (!call) return QStringLiteral("none");
  QString out = call->toolName + u' ' + QString::fromStdString(call->arguments.dump()) + " [" +
                call->targetLayerIds.join(u',') + u']';
  if (call->intent) out += QStringLiteral(" +intent");
  return out;
}

struct ShortcutCase {
  const char* text;
  const char* call;  // describe() of the result
};

void expectCalls(const QList<ShortcutCase>& cases, const MapSnapshot& map,
                 const ConversationEntityMemory* memory = nullptr) {
  for (const ShortcutCase& c : cases)
    EXPECT_EQ(describe(resolveAgentCommandShortcut(c.text, map, memory)), c.call) << c.text;
}

// The folder is the text before the first file type, without the asking words and the trailing
// words, as a drive, a drive path, an absolute path or one under the home folder; a text whose
// path ends in a file name names a file, and no scan answers it.
TEST(AgentCommandShortcutsTest, ScansAFolderForOneFileType) {
  // A folder whose own path names no file type before the one asked for.
  const QRegularExpression anyType(QStringLiteral("shp|gpkg|geojson|kml|kmz|tif|img|mbtiles"),
                                   QRegularExpression::CaseInsensitiveOption);
  auto temp = std::make_unique<QTemporaryDir>();
  for (int tries = 0; tries < 20 && anyType.match(temp->path()).hasMatch(); ++tries)
    temp = std::make_unique<QTemporaryDir>();
  ASSERT_TRUE(temp->isValid() && !anyType.match(temp->path()).hasMatch())
      << temp->path().toStdString();
  const QString gdb = temp->path() + QStringLiteral("/林班.gdb");
  ASSERT_TRUE(QDir().mkpath(gdb));
  const auto scanOf = [](const QString& dir, const char* extension) {
    return QStringLiteral(R"(scan_gis_files {"dir":"%1","recursive":true,"extensions":["%2"]} [])")
        .arg(QString(dir).replace(u'\\', QStringLiteral("\\\\")), extension);
  };
  const struct {
    QString text;
    QString call;
  } cases[] = {
      // Drives and drive paths, in the ways people ask.
      {"D盘下有哪些shp", scanOf("D:\\", "shp")},
      {"D盘下的shp文件有哪些", scanOf("D:\\", "shp")},
      {"d盘的tif文件有几个", scanOf("d:\\", "tif")},
      {"D盘下有哪些.shp文件", scanOf("D:\\", "shp")},
      {"帮我看看E盘/GIS/数据/目录下的TIFF", scanOf("E:\\GIS\\数据\\", "tif")},
      {"e:/data/x里有没有gpkg", scanOf("e:\\data\\x", "gpkg")},
      {"C:\\数据里的kml", scanOf("C:\\数据", "kml")},
      {"d盘根目录有没有mbtiles", scanOf("d:\\", "mbtiles")},
      // Absolute paths as this system writes them, dots and all.
      {"/home/user/data下的shp", scanOf("/home/user/data", "shp")},
      {"/data/scan 下有哪些gpkg", scanOf("/data/scan", "gpkg")},
      {"看看「/data/v1.2」里的shp文件", scanOf("/data/v1.2", "shp")},
      {"~/数据里有没有tif", scanOf(QDir::homePath() + "/数据", "tif")},
      // A type word inside the folder's own name is part of the name.
      {"/data/img/ 下有哪些shp", scanOf("/data/img/", "shp")},
      {"/data/shpdata下的tiff", scanOf("/data/shpdata", "tif")},
      // A folder whose name looks like a file's is a folder when it is one.
      {gdb + " 里有没有shp", scanOf(gdb, "shp")},
      // A path that ends in a file name names a file.
      {"看看 /data/地块.shp", "none"},
      {"/data/地块.shp", "none"},
      {"打开 D:/数据/小班.shp", "none"},
      {"/data/存档.zip 里有没有shp", "none"},
      {temp->path() + "/没有的.gdb 里有没有shp", "none"},
      // The type first, no directory, or a directory that is neither a drive nor a whole path.
      {"shp文件都在哪", "none"},
      {"请查找shp", "none"},
      {"数据目录里有哪些tif", "none"},
      {"data/scan下有哪些gpkg", "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(resolveAgentCommandShortcut(c.text, MapSnapshot{})), c.call)
        << c.text.toStdString();
}

// A request that names a path and a further action after it would be done as its first step
// only: it is the model's. Courtesy words before one command are no further action.
TEST(AgentCommandShortcutsTest, APathWithAFurtherActionIsTheModels) {
  const struct {
    const char* text;
    bool several;
  } cases[] = {
      {"全流程：打开文件 /data/地块.shp，然后缓冲100米，再统计面积", true},
      {"打开文件 /data/地块.shp，做50米缓冲，再量算缓冲后的面积", true},
      {"D盘下有哪些shp，然后打开第一个", true},
      {"D盘下有哪些shp，然后把其中的道路显示出来", true},
      {"/data/scan 下有哪些gpkg 并统计面积", true},
      {"加载 D:\\数据\\小班.tif，再导出", true},
      {"打开 地块.shp 之后缩放到它", true},
      {"好的，打开第2个", false},
      {"好，请打开第二个", false},
      {"D盘下的shp文件有哪些", false},
      {"打开 /data/地块.shp", false},
      {"列出图层，再缩放到道路", false},
      {"把透明度调到0.5，然后显示道路", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(requestNamesSeveralActions(QString::fromUtf8(c.text)), c.several) << c.text;
  for (const auto& c : cases) {
    if (!c.several) continue;
    EXPECT_EQ(describe(resolveAgentCommandShortcut(c.text, MapSnapshot{})), "none") << c.text;
    EXPECT_EQ(describe(resolveAgentCommandShortcut(c.text, mapWithLayers({"地块", "道路"}))),
              "none")
        << c.text;
  }
  EXPECT_EQ(describe(resolveAgentCommandShortcut("把 D:/data 下的shp 都合并", MapSnapshot{})),
            "none");
}

// Only a later clause that picks from a list by place or as a whole, after a path, needs the
// list the request is still to make; the n-th layer is on the map already.
TEST(AgentCommandShortcutsTest, APickFromTheListAPathIsToGiveIsTold) {
  const struct {
    const char* text;
    bool picks;
  } cases[] = {
      {"D盘下有哪些shp，然后打开第一个", true},
      {"D盘下有哪些shp，然后加载第 2 个", true},
      {"/data/scan 下有哪些gpkg，再打开前3个", true},
      {"D盘下有哪些shp，然后把其中的道路显示出来", true},
      {"D盘下有哪些shp，然后打开它们", true},
      {"D盘下有哪些shp，然后定位到道路", false},
      {"D盘下有哪些shp，然后切换到第2个图层", false},
      {"D盘下有哪些shp，然后缓冲100米", false},
      {"好的，打开第2个", false},
      {"打开第一个", false},
      {"第一个文件在D盘下吗", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(requestPicksFromAListNotYetMade(QString::fromUtf8(c.text)), c.picks) << c.text;
}

TEST(AgentCommandShortcutsTest, ListsLayersAndNamesTheActiveOne) {
  const MapSnapshot map = mapWithLayers({"道路", "河流"});
  expectCalls(
      {
          {"当前有几个图层？", "list_layers {} []"},
          {"列出图层", "list_layers {} []"},
          {"地图上有哪些图层", "list_layers {} []"},
          {"已加载图层清单", "list_layers {} []"},
          {"现在加载了多少个图层", "list_layers {} []"},
          {"当前图层是哪个", "get_active_layer {} []"},
          {"现在选中哪个图层？", "get_active_layer {} []"},
          // History is about files opened before, not the map as it is.
          {"最近打开过哪些图层", "none"},
          {"历史图层列表", "none"},
      },
      map);
  // Neither needs a layer on the map.
  expectCalls({{"列出图层", "list_layers {} []"}}, MapSnapshot{});
}

TEST(AgentCommandShortcutsTest, ShowsOneLayersDetails) {
  MapSnapshot map = mapWithLayers({"道路", "河流", "水系"});
  map.activeLayerId = QStringLiteral("L3");
  expectCalls(
      {
          {"第2个图层信息", R"(get_layer_info {"layer_id":"L2"} [L2])"},
          {"第二个图层详情", R"(get_layer_info {"layer_id":"L2"} [L2])"},
          {"第9个图层信息", "none"},
          {"当前图层的坐标系", R"(get_layer_info {"layer_id":"L3"} [L3])"},
          {"查看河流图层详情", R"(get_layer_info {"layer_id":"L2"} [L2])"},
          {"道路图层要素数", R"(get_layer_info {"layer_id":"L1"} [L1])"},
          {"查看图层信息", "none"},
          {"铁路图层字段", "none"},
      },
      map);
  expectCalls({{"第1个图层信息", "none"}}, MapSnapshot{});
}

TEST(AgentCommandShortcutsTest, SetsOneLayersFillOpacity) {
  MapSnapshot map = mapWithLayers({"道路", "河流"});
  map.activeLayerId = QStringLiteral("L2");
  expectCalls(
      {
          {"把道路图层的填充透明度改为50%",
           R"(set_layer_style {"layer_id":"L1","opacity":0.5} [L1])"},
          {"请将河流图层填充透明度设为0.35",
           R"(set_layer_style {"layer_id":"L2","opacity":0.35} [L2])"},
          {"当前图层填充半透明", R"(set_layer_style {"layer_id":"L2","opacity":0.5} [L2])"},
          {"图层面填充全透明", R"(set_layer_style {"layer_id":"L2","opacity":0.0} [L2])"},
          // Questions about the style, and texts without a value, are not settings.
          {"道路图层填充透明度是多少", "none"},
          {"道路图层的填充样式是什么", "none"},
          {"把道路图层的填充改成红色", "none"},
      },
      map);
  // The layer must be one.
  expectCalls({{"把道路图层的填充透明度改为50%", "none"}}, mapWithLayers({"道路A", "道路B"}));

  const QList<std::pair<QString, std::optional<double>>> values = {
      {"填充透明度设为0.35", 0.35},
      {"填充透明度设为35", 0.35},
      {"填充透明度设为150", 1.0},
      {"填充全透明", 0.0},
      {"填充半透明", 0.5},
      {"填充不透明", 1.0},
      {"opacity=0.8", 0.8},
      {"不透明度 80 %", 0.8},
      {"透明度调到1", 1.0},
      {"透明度改成 0。5", 0.05},
      {"填充改成红色", std::nullopt},
  };
  for (const auto& [text, value] : values)
    EXPECT_EQ(_parseFillOpacityShortcut(text), value) << text.toStdString();
}

TEST(AgentCommandShortcutsTest, ShowsOnlyTheImageryBaseMaps) {
  MapSnapshot map = mapWithLayers({"道路"});
  map.baseMaps = {{"天地图影像", true}, {"天地图矢量", true}, {"正射航片", false}};
  expectCalls(
      {{"只显示影像底图",
        R"(set_basemaps_visibility {"operations":[{"name":"天地图影像","visible":true},)"
        R"({"name":"天地图矢量","visible":false},{"name":"正射航片","visible":true}]} [])"}},
      map);
  // With no base map the command is no longer this rule's.
  map.baseMaps.clear();
  expectCalls({{"只显示影像底图", "none"}}, map);
}

TEST(AgentCommandShortcutsTest, RoutedCommandsBecomeOneCallOnOneLayer) {
  MapSnapshot map = mapWithLayers({"道路", "河流", "影像.tif", "水系.shp"});
  map.activeLayerId = QStringLiteral("L2");
  map.baseMaps = {{"天地图影像", false}, {"天地图矢量", true}};
  ConversationEntityMemory memory;
  memory.remember(QStringLiteral("L4"), QStringLiteral("水系.shp"));
  expectCalls(
      {
          {"隐藏道路图层", R"(set_layer_style {"layer_id":"L1","visible":false} [L1] +intent)"},
          {"显示第3个图层", R"(set_layer_style {"layer_id":"L3","visible":true} [L3] +intent)"},
          {"隐藏它", R"(set_layer_style {"layer_id":"L4","visible":false} [L4] +intent)"},
          {"只显示当前图层", R"(show_only_layer {"layer_id":"L2"} [L2] +intent)"},
          {"只显示河流", R"(show_only_layer {"layer_id":"L2"} [L2] +intent)"},
          {"把道路设为当前", R"(set_active_layer {"layer_id":"L1"} [L1] +intent)"},
          {"定位到水系", R"(zoom_to {"layer_id":"L4"} [L4] +intent)"},
          {"关闭非tif图层",
           R"(set_layers_visibility {"layer_ids":["L1","L2","L4"],"visible":false} [L1,L2,L4] +intent)"},
          {"隐藏前两个图层",
           R"(set_layers_visibility {"layer_ids":["L1","L2"],"visible":false} [L1,L2] +intent)"},
          {"打开影像底图", R"(set_basemap {"name":"天地图影像","visible":true} [] +intent)"},
          // A removal is never a local call; neither is a target that is not exactly one layer.
          {"删除道路图层", "none"},
          {"隐藏铁路", "none"},
          {"隐藏第9个图层", "none"},
          {"打开标注底图", "none"},
      },
      map, &memory);
}

// A shortcut runs only when the whole request is what it does: a request that names the layer and
// more (features, a count, a field, a label, a second step) is left to the next route or the
// model; the plain command beside each near miss still runs.
TEST(AgentCommandShortcutsTest, RequestsThatNameMoreThanTheLayerAreNotShortcuts) {
  MapSnapshot map = mapWithLayers({"地块.shp", "道路", "影像.tif"});
  map.activeLayerId = QStringLiteral("L2");
  expectCalls(
      {
          {"选中地块图层的前三个要素", "none"},
          {"选中地块图层", R"(set_active_layer {"layer_id":"L1"} [L1] +intent)"},
          {"选中地块图层中面积最大的要素", "none"},
          {"选择地块的权属人字段", "none"},
          {"把地块图层设为当前", R"(set_active_layer {"layer_id":"L1"} [L1] +intent)"},
          {"隐藏道路图层的标注", "none"},
          {"隐藏道路图层", R"(set_layer_style {"layer_id":"L2","visible":false} [L2] +intent)"},
          {"显示地块图层的面积字段", "none"},
          {"显示地块数据", R"(set_layer_style {"layer_id":"L1","visible":true} [L1] +intent)"},
          {"打开地块图层属性表", "none"},
          {"只显示地块图层里地类为林地的图斑", "none"},
          {"地块这一层就好", R"(show_only_layer {"layer_id":"L1"} [L1] +intent)"},
          {"定位到地块图层中面积最大的要素", "none"},
          {"定位到地块图层", R"(zoom_to {"layer_id":"L1"} [L1] +intent)"},
          {"定位到地块图层并统计面积", "none"},
          {"定位到杭州市", "none"},
          {"查看地块图层字段的唯一值", "none"},
          {"查看地块图层字段", R"(get_layer_info {"layer_id":"L1"} [L1])"},
          {"把地块图层中面积大于1000的填充透明度改为50%", "none"},
          {"把地块图层的填充透明度改为50%",
           R"(set_layer_style {"layer_id":"L1","opacity":0.5} [L1])"},
          {"隐藏前三个图层的标注", "none"},
      },
      map);
}

TEST(AgentCommandShortcutsTest, IntentsMapToTheirTools) {
  MapSnapshot map = mapWithLayers({"道路", "河流"});
  const auto intent = [](AgentIntentKind kind, AgentTargetPtr target = {}) {
    ParsedAgentIntent i;
    i.kind = kind;
    i.target = std::move(target);
    i.confidence = 0.9;
    i.reason = QStringLiteral("LLM intent JSON");
    return i;
  };
  const auto name = [](const char* n) { return std::make_shared<LayerNameTargetRef>(n); };
  const auto resolve = [&](const ParsedAgentIntent& i) {
    return describe(resolveAgentIntentShortcut(i, map));
  };

  EXPECT_EQ(resolve(intent(AgentIntentKind::countLayers)), "list_layers {} [] +intent");
  EXPECT_EQ(resolve(intent(AgentIntentKind::zoomToLayer, name("河流"))),
            R"(zoom_to {"layer_id":"L2"} [L2] +intent)");
  EXPECT_EQ(resolve(intent(AgentIntentKind::hideOtherLayers)), "show_only_layer {} [] +intent");
  map.activeLayerId = QStringLiteral(" L1 ");
  EXPECT_EQ(resolve(intent(AgentIntentKind::hideOtherLayers)),
            R"(show_only_layer {"layer_id":"L1"} [L1] +intent)");

  // Never a call: what needs confirming, removes, scans or counts features.
  ParsedAgentIntent confirm = intent(AgentIntentKind::hideLayer, name("道路"));
  confirm.requiresConfirmation = true;
  EXPECT_EQ(resolve(confirm), "none");
  EXPECT_EQ(resolve(intent(AgentIntentKind::removeLayer, name("道路"))), "none");
  EXPECT_EQ(resolve(intent(AgentIntentKind::scanFiles)), "none");
  EXPECT_EQ(resolve(intent(AgentIntentKind::countFeatures, name("道路"))), "none");

  // A target of the wrong kind, or none at all.
  EXPECT_EQ(resolve(intent(AgentIntentKind::hideLayer)), "none");
  EXPECT_EQ(resolve(intent(AgentIntentKind::hideLayer,
                           std::make_shared<BaseMapTargetRef>("道路", false))),
            "none");
  EXPECT_EQ(resolve(intent(AgentIntentKind::toggleBasemap, name("影像"))), "none");
  EXPECT_EQ(resolve(intent(AgentIntentKind::setLayersVisibility, name("道路"))), "none");

  // Base maps: a name must mean exactly one, an equal name wins.
  map.baseMaps = {{"天地图影像", false}, {"吉林一号影像", false}};
  const auto imagery =
      intent(AgentIntentKind::toggleBasemap, std::make_shared<BaseMapTargetRef>("影像", true));
  EXPECT_EQ(resolve(imagery), "none");
  map.baseMaps.append({"影像", false});
  EXPECT_EQ(resolve(imagery), R"(set_basemap {"name":"影像","visible":true} [] +intent)");

  // Layer calls need a layer on the map.
  map.layers.clear();
  EXPECT_EQ(resolve(intent(AgentIntentKind::hideOtherLayers)), "none");
  EXPECT_EQ(resolve(intent(AgentIntentKind::setActiveLayer, name("道路"))), "none");
  EXPECT_EQ(resolve(intent(AgentIntentKind::countLayers)), "list_layers {} [] +intent");
}

TEST(AgentCommandShortcutsTest, BatchSelectorsPickLayersInPanelOrder) {
  MapSnapshot map = mapWithLayers({"a.tif", "b.TIFF", "道路.shp", "卫星", "河流", "坡度"});
  map.layers[3].metadata = Json{{"sourcePath", "/data/卫星/scene.jpeg"}};
  map.layers[5].geometryType = QStringLiteral("Raster");
  const auto ids = [&](AgentTargetPtr selector) -> QString {
    const auto picked = _resolveLayerSet(selector.get(), map);
    return picked ? picked->join(u',') : QStringLiteral("none");
  };
  EXPECT_EQ(ids(std::make_shared<LayerNotFileTypeTargetRef>(".tif")), "L3,L4,L5,L6");
  EXPECT_EQ(ids(std::make_shared<LayerNotFileTypeTargetRef>("JPG")), "L1,L2,L3,L5,L6");
  EXPECT_EQ(ids(std::make_shared<LayerNotFileTypeTargetRef>("..")), "none");
  EXPECT_EQ(ids(std::make_shared<LayerNotCategoryTargetRef>("imagery")), "L3,L5");
  EXPECT_EQ(ids(std::make_shared<LayerNotCategoryTargetRef>("vector")), "none");
  EXPECT_EQ(ids(std::make_shared<LayerRangeTargetRef>(2, 3)), "L2,L3,L4");
  EXPECT_EQ(ids(std::make_shared<LayerRangeTargetRef>(5, 9)), "L5,L6");
  EXPECT_EQ(ids(std::make_shared<LayerRangeTargetRef>(7, 1)), "none");
  EXPECT_EQ(ids(std::make_shared<LayerRangeTargetRef>(0, 2)), "none");
  EXPECT_EQ(ids(std::make_shared<LayerRangeTargetRef>(1, 0)), "none");
  EXPECT_EQ(ids(std::make_shared<LayerNameTargetRef>("道路")), "none");

  EXPECT_EQ(_layerExtension(map.layers[1]), "tiff");
  EXPECT_EQ(_layerExtension(map.layers[3]), "jpeg");
  EXPECT_EQ(_layerExtension(map.layers[4]), "");
  LayerSummary windowsPath;
  windowsPath.name = QStringLiteral("x");
  windowsPath.metadata = Json{{"sourcePath", "D:\\v1.2\\roads.GeoJSON"}};
  EXPECT_EQ(_layerExtension(windowsPath), "geojson");

  const QList<std::pair<QString, QStringList>> groups = {
      {".TIFF", {"tif", "tiff"}},
      {"jpg", {"jpg", "jpeg"}},
      {" json ", {"geojson", "json"}},
      {"shp", {"shp"}},
      {"", {}},
      {"...", {}},
  };
  for (const auto& [extension, group] : groups)
    EXPECT_EQ(_extensionGroup(extension), group) << extension.toStdString();
}

TEST(AgentCommandShortcutsTest, ReadsSmallNumbers) {
  const QList<std::pair<QString, std::optional<int>>> cases = {
      {"3", 3},
      {"10", 10},
      {"0", 0},
      {"十", 10},
      {"十二", 12},
      {"二十", 20},
      {"二十三", 23},
      {"两", 2},
      {"九十九", 99},
      {"十x", 10},
      {"零", std::nullopt},
      {"x十", std::nullopt},
      {"百", std::nullopt},
      {"", std::nullopt},
      {"3个", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(_parseSmallPositiveNumber(text), value) << text.toStdString();
}

}  // namespace
