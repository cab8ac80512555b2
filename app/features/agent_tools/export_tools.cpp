/*
 * Runs an export through the map bridge as a coroutine and turns its outcome into a tool result.
 * execute starts run, which asks whether export is denied, reads and checks the arguments, waits
 * for the bridge to write the file, and has the returned data verified before it reports success.
 * Each step that fails ends the run with a failure text, so nothing after it happens.
 * provideExportTools builds one tool object and gives the registry a callback that returns it.
 */
#include "features/agent_tools/export_tools.h"

#include "core/agent/agent_tool.h"
#include "core/agent/tool_registry.h"
#include "core/async/coro_task.h"
#include "core/async/future_awaits.h"
#include "core/async/when_finished.h"
#include "features/agent_tools/tool_args.h"
#include "features/agent_tools/tool_result_verifiers.h"

#include <memory>

namespace terrakit {

namespace {

using tool_args::startCall;

class ExportFilteredTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("export_filtered"); }
  QString description() const override {
    return QStringLiteral(
        "导出图层要素到文件（弹保存对话框）。scope：filtered=当前筛选可见的要素、selected=当前选中"
        "要素、all=全部；format：geojson 或 csv。（shp/gpkg 暂不支持，后续版本补充。）");
  }
  Json parameters() const override {
    return tool_args::schema(
        Json{{"layer_id", tool_args::property("string", "目标图层 id")},
             {"format", tool_args::enumProperty({"geojson", "csv"}, "导出格式（默认 geojson）")},
             {"scope", tool_args::enumProperty({"filtered", "selected", "all"},
                                               "导出范围（默认 filtered）")}},
        {"layer_id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    return startCall(run(args, context));
  }

private:
  // Takes both arguments by value, because the coroutine outlives the call to execute and the
  // references given there may be gone when it resumes.
  static Task<ToolResult> run(Json args, ToolContext context) {
    const std::optional<QString> denied =
        finishedValue(co_await untilFinished(context.exportDeniedReason()));
    if (denied) co_return ToolResult::failure(*denied);

    const QString id = tool_args::text(args, "layer_id");
    const QString format = tool_args::optionalText(args, "format").value_or("geojson");
    // Any word but "filtered" or "selected" exports every feature.
    const QString scope = tool_args::optionalText(args, "scope").value_or("filtered");
    if (format != u"geojson" && format != u"csv")
      co_return ToolResult::failure(QStringLiteral("format 仅支持 geojson 或 csv。"));

    AgentMapBridge& map = context.requireBridge();
    std::optional<Json> written =
        finishedValue(co_await untilFinished(map.exportFeatures(id, format, scope)));
    if (!written) {
      co_return ToolResult::failure(
          QStringLiteral("导出未完成：图层不存在、没有可导出的要素，或已取消。"));
    }
    // Has to come before the summary, which takes "path" as a text without a further check.
    if (std::optional<ToolResult> unproven = verifyOutputFileResult(*written))
      co_return std::move(*unproven);
    const Json* count = jsonField(*written, "feature_count");
    // The count may arrive as a text or a number: "12" and 12 both read 12, and a missing one
    // reads 0.
    const QString countText =
        count ? (count->is_string() ? fromStd(count->get<std::string>()) : fromStd(count->dump()))
              : QStringLiteral("0");
    const QString path = fromStd((*written)["path"].get<std::string>());
    co_return ToolResult::success(
        QStringLiteral("已导出 ") + countText + QStringLiteral(" 个要素到 ") + path + "。",
        std::move(*written));
  }
};

}  // namespace

void provideExportTools() {
  const auto tool = std::make_shared<const ExportFilteredTool>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace terrakit
