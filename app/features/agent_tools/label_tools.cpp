/*
 * Switches a vector layer's text labels on or off when the model asks, and reports success only
 * after reading the layer back. Both tools turn the JSON arguments into trimmed text, pass the
 * change to the map bridge, then look the layer up again and judge the outcome by its label
 * template. Switching on is asynchronous, so its check runs as a continuation of the bridge's
 * future; switching off is checked straight after the call. The registration function at the end
 * must run before the registry can offer either tool.
 */
#include "features/agent_tools/label_tools.h"

#include "core/agent/agent_tool.h"
#include "core/agent/tool_registry.h"
#include "features/agent_tools/tool_args.h"
#include "features/agent_tools/tool_result_verifiers.h"
#include "features/layers/label_style.h"

#include <algorithm>
#include <memory>

namespace terrakit {

namespace {

using tool_args::ready;

// A missing key and an explicit null both give an empty string, so callers need one isEmpty()
// test. Other non-string values are taken as their JSON text: a layer_id of 12 becomes "12".
QString trimmedText(const Json& args, const char* key) {
  const Json* v = jsonField(args, key);
  if (!v || v->is_null()) return QString();
  return (v->is_string() ? fromStd(v->get<std::string>()) : fromStd(v->dump())).trimmed();
}

// Strings are read directly because dump() would wrap them in quotes, turning #FF0000 into
// "#FF0000" with the quote marks included.
QString anyText(const Json& v) {
  return v.is_string() ? fromStd(v.get<std::string>()) : fromStd(v.dump());
}

class SetLayerLabelTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("set_layer_label"); }
  QString description() const override {
    return QStringLiteral(
        "给矢量图层开启/更新文字标注（按字段标注要素，如小班名称）。template 为文本模板，用 "
        "{字段名} 占位（字段名取自 list_layers/get_layer_info 的 fieldNames）。多个字段分行显示时"
        "用真实换行或 \\n 分隔（如 {XBH}\\n{MIANJI}㎡，会自动换行）。style 取预设：standard（黑字白"
        "描边，亮底图）/imagery（白字深描边，影像）/plate（白字深底板）/accent（黑字黄底板）/title"
        "（首行大字加粗、次行小字），默认 standard。line_styles 可选：逐行样式数组（第 i 项对应模板"
        "第 i 行），每项可含 color（#RRGGBB）、size（字号）、bold（是否加粗），省略的项沿用预设值。"
        "如“小班号红色大字、地类和面积蓝色小字”这类要求，请一次调用传入多条逐行样式，不要分多次调用"
        "（后者会互相覆盖）。colors 为旧参数（仅逐行颜色），与 line_styles 同时提供时 line_styles "
        "优先。只有要素在屏幕上足够大时才显示标注（自动避让重叠）。");
  }
  Json parameters() const override {
    const Json lineStyle{
        {"type", "object"},
        {"properties",
         {{"color", {{"type", "string"}, {"description", "文字颜色 #RRGGBB（可选）"}}},
          {"size", {{"type", "number"}, {"description", "字号 10-28（可选）"}}},
          {"bold", {{"type", "boolean"}, {"description", "是否加粗（可选）"}}}}}};
    return Json{{"type", "object"},
                {"properties",
                 {{"layer_id", {{"type", "string"}, {"description", "目标矢量图层 id"}}},
                  {"template",
                   {{"type", "string"},
                    {"description", "文本模板，{字段名} 占位，多行用 \\n，如 {XBH}\\n{MIANJI}"}}},
                  {"style",
                   {{"type", "string"},
                    {"enum", Json::array({"standard", "imagery", "plate", "accent", "title"})},
                    {"description", "样式预设（默认 standard）"}}},
                  {"colors",
                   {{"type", "array"},
                    {"items", {{"type", "string"}}},
                    {"description", "逐行文字颜色 #RRGGBB（可选；第 i 个对应第 i 行）"}}},
                  {"line_styles",
                   {{"type", "array"},
                    {"items", lineStyle},
                    {"description", "逐行样式（可选；第 i 项对应模板第 i 行，省略项沿用预设）"}}}}},
                {"required", Json::array({"layer_id", "template"})}};
  }

  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = trimmedText(args, "layer_id");
    const QString tmpl = trimmedText(args, "template");
    if (layerId.isEmpty()) return ready(ToolResult::failure(QStringLiteral("未提供 layer_id。")));
    // The text is already trimmed, so a template of only spaces is refused here too.
    if (tmpl.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("未提供标注模板 template。")));
    QString style = trimmedText(args, "style");

    QList<quint32> colors;
    if (const Json* list = jsonField(args, "colors"); list && list->is_array()) {
      for (const Json& item : *list) {
        if (item.is_null()) continue;
        if (const auto argb = label_tools::_parseHexArgb(anyText(item))) colors << *argb;
      }
    }
    // Stays unset for a missing, non-array or empty "line_styles", so an empty list reaches the
    // bridge as if none had been given.
    std::optional<QList<Json>> lineMaps;
    if (const Json* list = jsonField(args, "line_styles");
        list && list->is_array() && !list->empty()) {
      QList<Json> maps;
      // Each element keeps its place, because position i styles template line i. For [5, {"bold":
      // true}] the first entry becomes {} and the bold still falls on the second line.
      for (const Json& item : *list) maps << _lineStyleRequest(item);
      lineMaps = maps;
    }

    AgentMapBridge& map = context.requireBridge();
    if (style.isEmpty()) style = QStringLiteral("standard");
    const std::optional<QList<quint32>> lineColors =
        colors.isEmpty() ? std::nullopt : std::optional(colors);

    // The continuation may run after execute has returned, so it captures this pointer and copies
    // of both strings. The bridge itself must still exist when the future finishes.
    AgentMapBridge* bridge = &map;
    return map.setLayerLabel(layerId, tmpl, style, lineColors, lineMaps)
        .then(QtFuture::Launch::Sync, [bridge, layerId, tmpl](bool applied) {
          if (!applied) return ToolResult::failure(tool_texts::labelVectorLayerNotFound(layerId));
          // The layer stores the template with its escapes turned into line breaks and tabs.
          const std::optional<LayerSummary> layer = layerByIdFromBridge(*bridge, layerId);
          // A layer that has vanished and a layer without a template both end up as nullopt, and
          // both lead to the unconfirmed failure below.
          const std::optional<QString> actual = layer ? layer->labelTemplate : std::nullopt;
          // Comparing with the raw argument would reject a good result: {A}\n{B} sent with a
          // backslash and an n is stored with a real line break.
          if (actual && *actual == unescapeTemplate(tmpl)) {
            return ToolResult::success(QStringLiteral("已开启图层标注（") + tmpl +
                                       QStringLiteral("）。"));
          }
          // "actual_template" is added only when the layer has one, so its absence tells the
          // reader that no template was found.
          Json data{{"layer_id", toStd(layerId)}, {"expected_template", toStd(tmpl)}};
          if (actual) data["actual_template"] = toStd(*actual);
          return ToolResult::failure(
              QStringLiteral("已发起开启标注操作，但未能确认图层标注已生效。"), data);
        });
  }

  // {"color"?, "size"? (8…48), "bold"?} of one "line_styles" element; a non-object is {}.
  static Json _lineStyleRequest(const Json& item) {
    // Keys that are absent or of the wrong type are left out, not filled with a default, so the
    // preset can supply them. The colour is stored as the parsed number, not as text.
    Json out = Json::object();
    if (!item.is_object()) return out;
    if (const Json* c = jsonField(item, "color"); c && !c->is_null()) {
      if (const auto argb = label_tools::_parseHexArgb(anyText(*c))) out["color"] = *argb;
    }
    // Out-of-range numbers are pulled to the nearest limit, so 60 becomes 48 and 4 becomes 8. A
    // size sent as the string "20" is ignored.
    if (const Json* size = jsonField(item, "size"); size && size->is_number())
      out["size"] = std::clamp(size->get<double>(), 8.0, 48.0);
    if (const Json* bold = jsonField(item, "bold"); bold && bold->is_boolean())
      out["bold"] = bold->get<bool>();
    return out;
  }
};

class ClearLayerLabelTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("clear_layer_label"); }
  QString description() const override {
    return QStringLiteral("关闭并清除指定矢量图层的文字标注。");
  }
  Json parameters() const override {
    return Json{
        {"type", "object"},
        {"properties", {{"layer_id", {{"type", "string"}, {"description", "目标矢量图层 id"}}}}},
        {"required", Json::array({"layer_id"})}};
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = trimmedText(args, "layer_id");
    AgentMapBridge& map = context.requireBridge();
    if (!map.clearLayerLabel(layerId))
      return ready(ToolResult::failure(tool_texts::labelVectorLayerNotFound(layerId)));
    const std::optional<LayerSummary> layer = layerByIdFromBridge(map, layerId);
    // Tests whether a template is present, not what it holds, so even an empty one counts as still
    // set. A layer no longer in the snapshot passes as cleared.
    if (layer && layer->labelTemplate) {
      return ready(ToolResult::failure(
          QStringLiteral("已发起关闭标注操作，但未能确认图层标注已关闭。"),
          Json{{"layer_id", toStd(layerId)}, {"actual_template", toStd(*layer->labelTemplate)}}));
    }
    return ready(ToolResult::success(QStringLiteral("已关闭图层标注。")));
  }
};

// Builds one instance, takes the registry key from its own name(), and hands that same instance
// out on each factory call. Tools must therefore keep no state between calls, which the const type
// helps to enforce.
template <class T>
void provide() {
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

// A tool class added above needs its own line here, since nothing else in these sources registers
// it.
void provideLabelTools() {
  provide<SetLayerLabelTool>();
  provide<ClearLayerLabelTool>();
}

}  // namespace terrakit
