// The assistant's attribute tools over a big table: an in-memory map with one layer of 200,000
// features × 20 fields (an area 0–99, the origin code QI_YUAN named by the built-in forestry
// dictionary, and 18 category fields of 12 values each). Each call goes through the tool
// registry and is waited for as the UI thread would, rows read from the map as the tool reads
// them:
// - query_attributes: 面积 >= 50 AND QI_YUAN != 9 (half the rows match), every match's codes named;
// - advanced_query: 面积 >= 50 AND (QI_YUAN = 1 OR QI_YUAN = 2), shown as the layer's filter;
// - classify_render: the 12 categories of F2 as the layer's colours with their legend;
// - summarize_field: the categories of QI_YUAN, each named.
// Prints the best runs, e.g.
//   query_attributes 200000 rows 140 ms
// Goal on 2 cores: at most 300 ms each.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_session_state.h"
#include "core/agent/agent_tool.h"
#include "core/agent/tool_registry.h"
#include "features/agent_tools/agent_tools.h"

namespace {

using terrakit::AttrMap;
using terrakit::Json;
using terrakit::ToolExecutionStatus;
using terrakit::ToolResult;

constexpr int kRows = 200000;
constexpr int kFields = 20;
constexpr int kCategories = 12;
const QString kLayer = QStringLiteral("big");

// The map: one vector layer whose rows share their keys and values, as a loaded table does.
class BigTableMap : public terrakit::AgentMapBridge {
public:
  BigTableMap() {
    fields << QStringLiteral("面积") << QStringLiteral("QI_YUAN");
    for (int f = 2; f < kFields; ++f) fields << QStringLiteral("F%1").arg(f);
    QList<QString> areas,
        origins{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("9")};
    for (int a = 0; a < 100; ++a) areas << QString::number(a);
    QList<QString> categories;
    for (int c = 0; c < kCategories; ++c) categories << QStringLiteral("类别%1").arg(c);
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      AttrMap row;
      row.insert(fields[0], areas[(i * 37) % 100]);
      row.insert(fields[1], origins[i % 4]);
      for (int f = 2; f < kFields; ++f) row.insert(fields[f], categories[(i + f) % kCategories]);
      rows << row;
    }
  }

  terrakit::MapSnapshot snapshot() override {
    terrakit::LayerSummary l;
    l.id = kLayer;
    l.name = kLayer;
    l.geometryType = QStringLiteral("Polygon");
    l.featureCount = kRows;
    l.visibleFeatureCount = visible;
    l.classifiedBy = classifiedBy;
    l.boundsWgs84 = terrakit::BoundsWgs84{116, 39, 116.1, 39.1};
    terrakit::MapSnapshot s;
    s.layers << l;
    return s;
  }
  std::optional<QList<AttrMap>> layerAttributes(const QString& id) override {
    if (id != kLayer) return std::nullopt;
    return rows;
  }
  std::optional<QStringList> layerFields(const QString& id) override {
    if (id != kLayer) return std::nullopt;
    return fields;
  }
  bool applyFilter(const QString& id, const QList<bool>& mask, const Json&) override {
    if (id != kLayer || mask.size() != rows.size()) return false;
    visible = int(std::count(mask.cbegin(), mask.cend(), true));
    return true;
  }
  bool applyClassification(const QString& id, const QList<int>& colors, const QString& field,
                           const Json&) override {
    if (id != kLayer || colors.size() != rows.size()) return false;
    classifiedBy = field;
    return true;
  }

  QStringList fields;
  QList<AttrMap> rows;
  std::optional<int> visible;
  std::optional<QString> classifiedBy;
};

struct Fixture {
  terrakit::ToolRegistry registry;
  BigTableMap map;
  terrakit::ToolContext context;
  Fixture() {
    terrakit::provideAgentTools();
    registry = terrakit::buildDefaultToolRegistry();
    context.bridge = &map;
    context.session = std::make_shared<terrakit::AgentSessionState>(QStringLiteral("bench"));
  }
};

Fixture* fixture = nullptr;

ToolResult callTool(const char* name, const Json& args) {
  const QFuture<ToolResult> f =
      fixture->registry.dispatch(QString::fromLatin1(name), args, fixture->context);
  while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const ToolResult r = f.result();
  if (r.status == ToolExecutionStatus::failure) {
    std::fprintf(stderr, "%s failed: %s\n", name, qPrintable(r.summary));
    std::abort();
  }
  return r;
}

struct Step {
  const char* label;
  const char* tool;
  Json args;
  double best = 0;
};

Step steps[] = {
    {"query_attributes", "query_attributes",
     Json{{"layer_id", "big"},
          {"conditions", Json::array({Json{{"field", "面积"}, {"op", ">="}, {"value", "50"}},
                                      Json{{"field", "QI_YUAN"}, {"op", "!="}, {"value", "9"}}})}}},
    {"advanced_query", "advanced_query",
     Json{{"layer_id", "big"},
          {"query",
           {{"logic", "AND"},
            {"conditions", Json::array({Json{{"field", "面积"}, {"op", ">="}, {"value", "50"}}})},
            {"groups",
             Json::array({Json{
                 {"logic", "OR"},
                 {"conditions",
                  Json::array({Json{{"field", "QI_YUAN"}, {"op", "="}, {"value", "1"}},
                               Json{{"field", "QI_YUAN"}, {"op", "="}, {"value", "2"}}})}}})}}},
          {"apply", "filter"}}},
    {"classify_render", "classify_render", Json{{"layer_id", "big"}, {"field", "F2"}}},
    {"summarize_field", "summarize_field", Json{{"layer_id", "big"}, {"field", "QI_YUAN"}}},
};

void run(benchmark::State& state, Step* step) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ToolResult r = callTool(step->tool, step->args);
    benchmark::DoNotOptimize(r.toModelJson());
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    step->best = step->best == 0 ? s : std::min(step->best, s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Fixture f;
  fixture = &f;
  // The dictionary bundle is decoded once per session; the goal is for the calls after that.
  for (Step& step : steps) callTool(step.tool, step.args);
  for (Step& step : steps) {
    benchmark::RegisterBenchmark(step.label, [&step](benchmark::State& s) { run(s, &step); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n");
  for (const Step& step : steps)
    std::printf("%s %d rows %.0f ms\n", step.label, kRows, step.best * 1e3);
  std::printf("(best runs, %d fields; goal <= 300 ms each)\n", kFields);
  fixture = nullptr;
  return 0;
}
