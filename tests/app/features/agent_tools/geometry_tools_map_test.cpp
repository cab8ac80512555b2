// The measurement and geoprocessing tools on the map view's own bridge: the figures the model
// reads, the filter a selection by location leaves, and a repeated request that finds the
// layer the map's operation marked.
#include "core/agent/agent_cancellation.h"
#include "core/async/running_tasks.h"
#include "features/layers/map_layer.h"
#include "features/map_ops/agent_bridge_part.h"
#include "support/gdal_fixtures.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "tool_fixture.h"
#include "tools_on_map.h"

#include <ogr_srs_api.h>

using namespace terrakit;
using namespace terrakit::test;

namespace {

// (longitude, latitude) of a point given in UTM zone 50N metres.
QPointF utm50ToLngLat(double x, double y) {
  registerGdal();
  OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr);
  OGRSpatialReferenceH wgs84 = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(utm, 32650);
  OSRImportFromEPSG(wgs84, 4326);
  OSRSetAxisMappingStrategy(utm, OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(wgs84, OAMS_TRADITIONAL_GIS_ORDER);
  OGRCoordinateTransformationH ct = OCTNewCoordinateTransformation(utm, wgs84);
  double px = x, py = y;
  const bool ok = ct && OCTTransform(ct, 1, &px, &py, nullptr);
  if (ct) OCTDestroyCoordinateTransformation(ct);
  OSRDestroySpatialReference(utm);
  OSRDestroySpatialReference(wgs84);
  EXPECT_TRUE(ok);
  return {px, py};
}

class GeometryToolsOnTheMap : public ToolsOnTheMap<MapViewFixture> {
protected:
  std::shared_ptr<MapLayer> addLayer(const QString& id, const QString& name,
                                     const std::vector<LngLatFeature>& features,
                                     const QString& type = QStringLiteral("Polygon")) {
    auto data = std::make_shared<LayerData>(packLngLatLayer(features, type));
    data->fieldNames = {QStringLiteral("id"), QStringLiteral("DL")};
    for (size_t i = 0; i < features.size(); ++i)
      data->attrs << AttrMap{{"id", QString::number(i)}, {"DL", i % 2 ? "林地" : "草地"}};
    auto layer = std::make_shared<MapLayer>(id, name, QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }
  // One square of 100 m in UTM zone 50N, its records read back from "its file".
  std::shared_ptr<MapLayer> addSquare(const QString& id, const QString& name) {
    const double x0 = 500000, y0 = 3320000;
    LngLatRing ring{{utm50ToLngLat(x0, y0), utm50ToLngLat(x0 + 100, y0),
                     utm50ToLngLat(x0 + 100, y0 + 100), utm50ToLngLat(x0, y0 + 100)}};
    auto layer = addLayer(id, name, {{ring}});
    makeLazy(layer);
    return layer;
  }
  // `n` small boxes along the parallel 30°N from 117°E, 0.001° apart.
  std::shared_ptr<MapLayer> addRow(const QString& id, int n) {
    std::vector<LngLatFeature> boxes;
    for (int i = 0; i < n; ++i)
      boxes.push_back({boxRing(117 + i * 0.001, 30, 117.0005 + i * 0.001, 30.0005)});
    return addLayer(id, id, boxes);
  }

  int layerCount() { return int(context.bridge->snapshot().layers.size()); }
  LayerSummary layerByIdOf(const QString& id) {
    for (const LayerSummary& l : context.bridge->snapshot().layers)
      if (l.id == id) return l;
    ADD_FAILURE() << "no layer " << id.toStdString();
    return {};
  }
};

TEST_F(GeometryToolsOnTheMap, MeasureRelateAndSelectByLocation) {
  addSquare("sq", QStringLiteral("样方"));
  const ToolResult area = call("measure", Json{{"layer_id", "sq"}});
  // A layer in degrees is measured on the ellipsoid, as the status bar measures it: the square
  // of 100 m in the zone is larger there by the zone's scale factor squared.
  EXPECT_EQ(
      area.summary,
      QStringLiteral("1 个要素，总面积 15.01 亩（1.0008 公顷；面积口径：WGS 84 椭球面积）。"));
  EXPECT_NEAR(area.data["area_m2"].get<double>(), 10000 / (0.9996 * 0.9996), 1.0);
  EXPECT_EQ(area.data["area_epsg"], 0);

  addLayer("pts", QStringLiteral("样点"),
           {{LngLatRing{{QPointF(117, 30)}}}, {LngLatRing{{QPointF(117.01, 30.01)}}}},
           QStringLiteral("Point"));
  EXPECT_EQ(call("measure", Json{{"layer_id", "pts"}}).summary,
            QStringLiteral("2 个要素，总长度 0.00 米。"));
  // The selection belongs to another layer: the scope of "sq" is empty.
  ASSERT_EQ(context.bridge->selectFeatures("pts", {0}), 1);
  EXPECT_EQ(call("measure", Json{{"layer_id", "sq"}, {"scope", "selected"}}).summary,
            QStringLiteral("度量失败：图层不存在或范围内无要素。"));

  addRow("a", 300);
  addLayer("b", QStringLiteral("范围"), {{boxRing(116.999, 29.999, 117.2495, 30.001)}});
  EXPECT_EQ(call("spatial_relate",
                 Json{{"a_layer_id", "a"}, {"b_layer_id", "b"}, {"predicate", "intersects"}})
                .summary,
            QStringLiteral("A 图层 300 个要素中，有 250 个与 B 图层 intersects。"));
  const ToolResult selected =
      call("select_by_location", Json{{"a_layer_id", "a"}, {"b_layer_id", "b"}});
  EXPECT_EQ(selected.status, ToolExecutionStatus::success);
  EXPECT_EQ(selected.summary, QStringLiteral("A 图层 300 个要素中选中 250 个，已设为筛选。"));
  EXPECT_EQ(layerByIdOf("a").visibleFeatureCount, 250);
  // No match applies no filter: the one before stays.
  const ToolResult none =
      call("select_by_location",
           Json{{"a_layer_id", "a"}, {"b_layer_id", "pts"}, {"predicate", "within"}});
  EXPECT_EQ(none.summary, QStringLiteral("A 图层 300 个要素中选中 0 个。"));
  EXPECT_EQ(layerByIdOf("a").visibleFeatureCount, 250);

  // B has a feature but no geometry to relate to.
  addLayer("empty", QStringLiteral("空几何"), {LngLatFeature{}});
  const ToolResult unusable =
      call("spatial_relate",
           Json{{"a_layer_id", "sq"}, {"b_layer_id", "empty"}, {"predicate", "within"}});
  EXPECT_EQ(unusable.status, ToolExecutionStatus::success) << unusable.summary.toStdString();
  EXPECT_EQ(unusable.data["total"], 0);
  EXPECT_EQ(unusable.data["matched"], 0);
}

// The assistant's buffer runs as one of the map's running tasks, 「正在缓冲…」, with its count;
// a stop of the run reaches that work, which then adds no layer and answers a stop.
TEST_F(GeometryToolsOnTheMap, BufferIsARunningTaskThatCountsAndStopsWithTheRun) {
  addRow("row", 40);
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "whole");
    AgentCancellationController run;
    context.cancellationToken = run.token();
    QString title;
    TaskFeedbackPtr listed;
    const QMetaObject::Connection watching =
        QObject::connect(&RunningTasks::instance(), &RunningTasks::changed, [&] {
          if (listed || RunningTasks::instance().isEmpty()) return;
          listed = RunningTasks::instance().tasks().back().feedback;
          title = RunningTasks::instance().tasks().back().title;
          if (stop) run.cancel();
        });
    const int before = layerCount();
    // Another distance each time: the second is no repeat of the first.
    const ToolResult r = call("buffer", Json{{"layer_id", "row"}, {"distance_m", stop ? 7 : 5}});
    QObject::disconnect(watching);
    ASSERT_TRUE(listed);
    EXPECT_EQ(title, QStringLiteral("正在缓冲…"));
    if (stop) {
      EXPECT_TRUE(listed->isCancelled());
      EXPECT_EQ(r.status, ToolExecutionStatus::cancelled) << r.summary.toStdString();
      EXPECT_EQ(layerCount(), before);
    } else {
      ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
      // Counted to its end.
      EXPECT_GT(listed->total(), 0);
      EXPECT_EQ(listed->processed(), listed->total());
      EXPECT_EQ(layerCount(), before + 1);
    }
    EXPECT_TRUE(QTest::qWaitFor([] { return RunningTasks::instance().isEmpty(); }, kHangGuardMs));
  }
}

TEST_F(GeometryToolsOnTheMap, RepeatedGeoprocessingFindsTheMapsOwnResultLayers) {
  addSquare("sq", QStringLiteral("样方"));
  const ToolResult first = call("buffer", Json{{"layer_id", "sq"}, {"distance_m", 50}});
  ASSERT_EQ(first.status, ToolExecutionStatus::success) << first.summary.toStdString();
  EXPECT_EQ(first.summary, QStringLiteral("已生成缓冲区图层（1 个要素，距离 50.0m）。"));
  const QString id = fromStd(first.data["new_layer_id"].get<std::string>());
  EXPECT_EQ(layerByIdOf(id).name, QStringLiteral("样方_缓冲50.0m"));
  const int count = layerCount();
  ASSERT_TRUE(context.bridge->setActiveLayer("sq"));
  const ToolResult again = call("buffer", Json{{"layer_id", "sq"}, {"distance_m", 50.0}});
  EXPECT_EQ(again.summary, QStringLiteral("已有相同结果图层，已切换到已有图层。"));
  EXPECT_EQ(context.bridge->snapshot().activeLayerId, id);
  EXPECT_EQ(layerCount(), count);

  // A merge finds the dissolve of the same field and scope.
  const ToolResult dissolved = call("dissolve", Json{{"layer_id", "sq"}, {"field", "DL"}});
  ASSERT_EQ(dissolved.status, ToolExecutionStatus::success) << dissolved.summary.toStdString();
  EXPECT_EQ(dissolved.summary, QStringLiteral("已生成融合图层（1 → 1 个要素，按 DL）。"));
  const ToolResult merged = call(
      "merge_split", Json{{"op", "merge"}, {"layer_id", "sq"}, {"field", "DL"}, {"scope", "all"}});
  EXPECT_EQ(merged.summary, QStringLiteral("已有相同结果图层，已切换到已有图层。"));
  EXPECT_EQ(call("dissolve", Json{{"layer_id", "sq"}, {"field", "XX"}}).summary,
            QStringLiteral("工具执行出错：字段不存在：XX（可用：id, DL）"));

  // A valid square: nothing to repair and nothing to remove, and no layer for either.
  const int before = layerCount();
  EXPECT_EQ(call("make_valid", Json{{"layer_id", "sq"}}).summary,
            QStringLiteral("已检查 1 个要素，未发现需要修复的无效几何。"));
  const ToolResult simplified = call("simplify", Json{{"layer_id", "sq"}, {"tolerance_m", 0.01}});
  EXPECT_TRUE(simplified.summary.startsWith(QStringLiteral("已完成优化顶点，去除 0 个顶点（")))
      << simplified.summary.toStdString();
  EXPECT_EQ(simplified.data["new_layer_id"], nullptr);
  EXPECT_EQ(layerCount(), before);
}

}  // namespace
