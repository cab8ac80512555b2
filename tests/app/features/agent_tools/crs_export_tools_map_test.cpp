// export_layer on the real map: the tool reaches the map's own layer export, whose save dialog
// (a fake file picker) names the file, and reports only what the engine wrote.
#include "features/agent_tools/crs_export_tools.h"

#include "core/agent/tool_registry.h"
#include "core/platform/platform_services.h"
#include "features/layers/map_layer.h"
#include "features/map_ops/agent_bridge_part.h"
#include "support/gdal_fixtures.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/save_picker.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace terrakit {
namespace {

// Drives export_layer from the tool registry through the map's agent bridge to a file on disk,
// with the file picker and the permission gate under the test's control. SetUp puts a two-feature
// layer with the id "A" on the map; a test then sets the picker's path and the gate's answer and
// dispatches the call. The written file is reopened with GDAL, so the success test does not rest
// on the tool's own report. The picker must be registered before a call and withdrawn before the
// fixture goes away.
class ExportLayerOnTheMap : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    PlatformServices::instance().registerFilePicker(&picker);
    provideCrsExportTools();
    registry = buildDefaultToolRegistry();
    context.bridge = &state().agentBridge();
    // The lambda reads the flag at the time of the call, so a test can still change it after
    // SetUp.
    context.requireExportPermission = [this] { return QtFuture::makeReadyFuture(allowed); };
    std::vector<test::LngLatFeature> features;
    for (int i = 0; i < 2; ++i)
      features.push_back({test::boxRing(102 + i * 0.01, 30, 102.005 + i * 0.01, 30.005)});
    // Attribute maps are appended one per feature, in the order of the features, with the codes
    // "0" and "1".
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(features));
    data->fieldNames = {"code"};
    for (int i = 0; i < 2; ++i) data->attrs << AttrMap{{"code", QString::number(i)}};
    state().layers().insertOnTop(LRef::vector(
        std::make_shared<MapLayer>("A", QStringLiteral("小班"), QColor(Qt::red), data)));
  }
  void TearDown() override {
    // The services object is a singleton that outlives this fixture, so it must let go of the
    // picker member before that is destroyed.
    PlatformServices::instance().forget(&picker);
    MapViewFixture::TearDown();
  }
  ToolResult call(const Json& args) {
    const QFuture<ToolResult> f = registry.dispatch("export_layer", args, context);
    // result() blocks the calling thread while a future is unfinished, so the call is settled
    // first.
    test::settle(f);
    return f.result();
  }

  test::SavePicker picker;
  test::TempDir dir;
  ToolRegistry registry;
  ToolContext context;
  bool allowed = true;
};

TEST_F(ExportLayerOnTheMap, WritesTheChosenFileInTheTargetCrs) {
  const QString out = dir.file("stands.gpkg");
  picker.savePath = out;
  const ToolResult r = call(Json{{"layer_id", "A"}, {"format", "gpkg"}, {"target_epsg", 4522}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, "已导出图层为 gpkg（EPSG:4522），保存到 " + out + "。");
  EXPECT_EQ(r.data["path"], toStd(out));
  // Compared with the size on disk, so an estimated byte count would fail.
  EXPECT_EQ(r.data["bytes"], QFileInfo(out).size());
  EXPECT_EQ(r.data["feature_count"], 2);
  EXPECT_EQ(picker.titles.size(), 1);

  test::registerGdal();
  const test::GdalDataset ds = test::openForReading(out);
  ASSERT_TRUE(ds);
  OGRLayerH layer = GDALDatasetGetLayer(ds.get(), 0);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(OGR_L_GetFeatureCount(layer, TRUE), 2);
  OGREnvelope box;
  ASSERT_EQ(OGR_L_GetExtent(layer, &box, TRUE), OGRERR_NONE);
  // Zone 34's central meridian lies at 102°E: just east of the false easting.
  EXPECT_GT(box.MinX, 34500000.0 - 1.0);
  // The second box ends at 102.015°E. At 30°N those 0.015 degrees are about 1.45 km, well inside
  // the 3 km allowed here. Coordinates left in degrees, or without the zone prefix, would fail the
  // lower bound.
  EXPECT_LT(box.MaxX, 34500000.0 + 3000.0);
}

TEST_F(ExportLayerOnTheMap, ARefusedGateOrACancelledDialogWritesNothing) {
  allowed = false;
  picker.savePath = dir.file("never.geojson");
  ToolResult r = call(Json{{"layer_id", "A"}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, "登录后可导出文件。");
  // A usable path was set, so the empty title list shows that the gate stopped the call before the
  // dialog.
  EXPECT_TRUE(picker.titles.isEmpty());

  allowed = true;
  // A picker without a path plays the cancelled dialog. This time the dialog does open, which the
  // single title below confirms.
  picker.savePath.reset();
  r = call(Json{{"layer_id", "A"}});
  EXPECT_EQ(r.summary, "导出未完成：图层不存在、范围内无要素，或已取消/失败。");
  EXPECT_EQ(picker.titles.size(), 1);
  EXPECT_FALSE(QFileInfo::exists(dir.file("never.geojson")));
}

}  // namespace
}  // namespace terrakit
