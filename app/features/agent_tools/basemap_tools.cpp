/*
 * Lets the agent fit the map, set its background colour, and list, show, hide and reorder
 * basemaps. The tools that change the background or the basemaps share one path: check the
 * arguments, ask the context's map bridge for the change, then read the state back from the
 * bridge. Success with "verified" depends on that second reading, not only on the bridge accepting
 * the call; a mismatch becomes a failure carrying the expected and actual values. Basemap names
 * are loosely matched by _findBaseMap, so results usually report the stored name beside or instead
 * of the requested one. provideBaseMapTools has to run for the registry to know these tools.
 */
#include "features/agent_tools/basemap_tools.h"

#include "core/agent/agent_tool.h"
#include "core/agent/tool_registry.h"
#include "features/agent_tools/map_state_tools.h"
#include "features/agent_tools/tool_args.h"

#include <algorithm>
#include <memory>

namespace terrakit {

namespace {

using tool_args::ready;

// Schema of one name/visible pair, used both as the whole parameter object of "set_basemap" and as
// the array item of "set_basemaps_visibility", so a change here alters both tools.
Json nameAndVisibleItem(const char* nameDescription) {
  return Json{{"type", "object"},
              {"properties",
               {{"name", {{"type", "string"}, {"description", nameDescription}}},
                {"visible", {{"type", "boolean"}, {"description", "是否显示"}}}}},
              {"required", Json::array({"name", "visible"})}};
}

QString onOff(bool visible) { return visible ? QStringLiteral("打开") : QStringLiteral("关闭"); }

class FitAllTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("fit_all"); }
  QString description() const override {
    return QStringLiteral("缩放地图以显示全部已加载图层（状态栏的「全图」按钮）。");
  }
  // The arguments are ignored: this is "zoom_to" without any.
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    (void)args;
    return _zoomTo->execute(Json::object(), context);
  }

private:
  // Fetched when the tool is constructed, which happens inside provide<FitAllTool>() at
  // registration, so _zoomToTool() must already work by then. The same instance serves every call.
  std::shared_ptr<const AgentTool> _zoomTo = map_state_tools::_zoomToTool();
};

class SetMapBackgroundTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("set_map_background"); }
  QString description() const override {
    return QStringLiteral(
        "设置地图底色（无底图时的背景色），颜色用十六进制 #RRGGBB，如 #FFFFFF 白、#000000 黑。");
  }
  Json parameters() const override {
    return Json{{"type", "object"},
                {"properties", {{"color", {{"type", "string"}, {"description", "底色 #RRGGBB"}}}}},
                {"required", Json::array({"color"})}};
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString color = tool_args::text(args, "color");
    // Parsed before the bridge is requested, so a malformed colour is reported without touching
    // the map.
    const std::optional<quint32> argb = basemap_tools::_parseHexColor(color);
    if (!argb) {
      return ready(ToolResult::failure(QStringLiteral("颜色格式无效：\"") + color +
                                       QStringLiteral("\"，应为 #RRGGBB。")));
    }
    AgentMapBridge& map = context.requireBridge();
    map.setMapBackground(*argb);
    // The expected text is rebuilt from the parsed value, not taken from the argument, so the
    // comparison below does not depend on how the caller typed the colour.
    const QString expected = basemap_tools::_rgbHexFromArgb(*argb);
    // Taken after the change. A snapshot without a background colour counts as unverified and is
    // reported as null.
    const std::optional<QString> actual = map.snapshot().backgroundColor;
    if (actual && basemap_tools::_sameHex(expected, *actual)) {
      return ready(
          ToolResult::success(QStringLiteral("已设置地图底色为 ") + color + QStringLiteral("。"),
                              Json{{"action", "set_map_background"},
                                   {"verified", true},
                                   {"background_color", toStd(*actual)}}));
    }
    return ready(ToolResult::failure(
        tool_texts::unverified(QStringLiteral("地图底色设置操作"),
                               QStringLiteral("地图状态已更新")),
        Json{{"expected_background_color", toStd(expected)},
             {"actual_background_color", actual ? Json(toStd(*actual)) : Json(nullptr)}}));
  }
};

class ListBaseMapsTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("list_basemaps"); }
  QString description() const override {
    return QStringLiteral(
        "列出内置影像/底图源（如星图影像、天地图影像、吉林一号）及其开关状态与层序。");
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    (void)args;
    const QList<BaseMapInfo> list = context.requireBridge().baseMaps();
    Json items = Json::array();
    for (int i = 0; i < list.size(); ++i) {
      // "order" is the position in the bridge's list, the same index that "reorder_basemap" checks
      // after a move; 0 is the topmost basemap.
      items.push_back(
          Json{{"order", i}, {"name", toStd(list[i].name)}, {"visible", list[i].visible}});
    }
    return ready(ToolResult::success(QStringLiteral("共 %1 个底图源。").arg(list.size()),
                                     Json{{"baseMaps", std::move(items)}}));
  }
};

class SetBaseMapTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("set_basemap"); }
  QString description() const override {
    return QStringLiteral(
        "打开或关闭某个影像/底图源（如\"打开星图影像\"\"关闭天地图影像\"）。名称可用 "
        "list_basemaps 查询；可同时显示多个，靠前者覆盖靠后者。");
  }
  Json parameters() const override {
    Json schema = nameAndVisibleItem("底图源名称，如 星图影像、天地图影像、吉林一号");
    return schema;
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString name = tool_args::text(args, "name");
    // When strictBool yields no value the basemap is switched on, so a call with just a name means
    // "open it".
    const bool visible = tool_args::strictBool(args, "visible").value_or(true);
    AgentMapBridge& map = context.requireBridge();
    if (!map.setBaseMapVisible(name, visible)) {
      return ready(ToolResult::failure(tool_texts::baseMapNotFound(name) +
                                       QStringLiteral("可用 list_basemaps 查看。")));
    }
    const QList<BaseMapInfo> list = map.baseMaps();
    // Looks the name up in the fresh list, since the bridge's return value does not say which
    // entry it changed. No match here leads to the unverified failure below, with null for the
    // matched name and actual state.
    const std::optional<int> at = basemap_tools::_findBaseMap(list, name);
    if (at && list[*at].visible == visible) {
      return ready(ToolResult::success(QStringLiteral("已") + onOff(visible) +
                                           QStringLiteral("底图「") + list[*at].name +
                                           QStringLiteral("」。"),
                                       Json{{"action", "set_basemap"},
                                            {"verified", true},
                                            {"name", toStd(list[*at].name)},
                                            {"visible", list[*at].visible}}));
    }
    return ready(ToolResult::failure(
        QStringLiteral("已发起底图") + onOff(visible) +
            QStringLiteral("操作，但未能确认地图状态已更新。"),
        Json{{"requested_name", toStd(name)},
             {"matched_name", at ? Json(toStd(list[*at].name)) : Json(nullptr)},
             {"expected_visible", visible},
             {"actual_visible", at ? Json(list[*at].visible) : Json(nullptr)}}));
  }
};

class SetBaseMapsVisibilityTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("set_basemaps_visibility"); }
  QString description() const override {
    return QStringLiteral(
        "批量打开或关闭多个影像/底图源。适用于“只保留影像底图”等需要一次调整多个底图状态的"
        "场景。");
  }
  Json parameters() const override {
    return Json{{"type", "object"},
                {"properties",
                 {{"operations",
                   {{"type", "array"},
                    {"description", "底图开关操作列表"},
                    {"items", nameAndVisibleItem("底图源名称")}}}}},
                {"required", Json::array({"operations"})}};
  }
  // Works in three passes: collect the usable operations, apply them in order, then check them all
  // against one final list. Nothing is rolled back, so after a failure the operations that did
  // take effect stay in place.
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const auto ops = args.find("operations");
    if (ops == args.end() || !ops->is_array() || ops->empty())
      return ready(ToolResult::failure(QStringLiteral("未提供需要调整的底图列表。")));
    struct Op {
      QString name;
      bool visible;
    };
    QList<Op> valid;
    for (const Json& item : *ops) {
      if (!item.is_object()) continue;
      const auto name = item.find("name");
      const auto visible = item.find("visible");
      // Visibility must be a real JSON boolean: an item with "true" as a string or 1 is passed
      // over rather than guessed, unlike in "set_basemap", which falls back to true. The call is
      // refused only if no item survives.
      if (name == item.end() || visible == item.end() || !visible->is_boolean()) continue;
      // A name that is not a string is used as its JSON text, so 7 becomes "7".
      const QString text =
          (name->is_string() ? fromStd(name->get<std::string>()) : fromStd(name->dump())).trimmed();
      if (text.isEmpty()) continue;
      valid << Op{text, visible->get<bool>()};
    }
    if (valid.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("未提供有效的底图开关操作。")));

    AgentMapBridge& map = context.requireBridge();
    Json failed = Json::array();
    for (const Op& op : valid) {
      const bool found = basemap_tools::_findBaseMap(map.baseMaps(), op.name).has_value();
      // The lookup comes first and short-circuits, so a name without a match never reaches the
      // bridge. A failed operation does not stop the ones after it.
      if (!found || !map.setBaseMapVisible(op.name, op.visible)) {
        failed.push_back(Json{{"name", toStd(op.name)},
                              {"expected_visible", op.visible},
                              {"reason", "not_found_or_rejected"}});
      }
    }
    // Read once, after the last change, so the check sees the combined outcome. If one basemap is
    // listed as on and then off and both are applied, it ends off and the first operation is
    // reported as "state_unchanged".
    const QList<BaseMapInfo> list = map.baseMaps();
    for (const Op& op : valid) {
      const std::optional<int> at = basemap_tools::_findBaseMap(list, op.name);
      if (at && list[*at].visible == op.visible) continue;
      failed.push_back(Json{{"name", toStd(op.name)},
                            {"expected_visible", op.visible},
                            {"actual_visible", at ? Json(list[*at].visible) : Json(nullptr)},
                            {"reason", at ? "state_unchanged" : "not_found_after_update"}});
    }
    if (!failed.empty()) {
      return ready(
          ToolResult::failure(QStringLiteral("已发起底图批量调整，但未能确认所有底图状态已更新。"),
                              Json{{"action", "set_basemaps_visibility"},
                                   {"verified", false},
                                   {"failed", std::move(failed)}}));
    }
    Json done = Json::array();
    for (const Op& op : valid)
      done.push_back(Json{{"name", toStd(op.name)}, {"visible", op.visible}});
    return ready(
        ToolResult::success(QStringLiteral("已完成 %1 个底图源的显示状态调整。").arg(valid.size()),
                            Json{{"action", "set_basemaps_visibility"},
                                 {"verified", true},
                                 {"operations", std::move(done)}}));
  }
};

class ReorderBaseMapTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("reorder_basemap"); }
  QString description() const override {
    return QStringLiteral(
        "调整底图源的叠放层序。to_index 为目标位置，0 = 最上层（覆盖其他底图）。");
  }
  Json parameters() const override {
    return Json{{"type", "object"},
                {"properties",
                 {{"name", {{"type", "string"}, {"description", "底图源名称"}}},
                  {"to_index", {{"type", "integer"}, {"description", "目标层序，0 = 最上层"}}}}},
                {"required", Json::array({"name", "to_index"})}};
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString name = tool_args::text(args, "name");
    const int toIndex = tool_args::integer(args, "to_index", 0);
    AgentMapBridge& map = context.requireBridge();
    const QList<BaseMapInfo> before = map.baseMaps();
    // Resolved before the move because partial matches depend on order. With A1, A2 and the name
    // "A", this finds A1; once A1 has moved to index 1, the same search would find A2.
    const std::optional<int> found = basemap_tools::_findBaseMap(before, name);
    const bool moved = map.reorderBaseMap(name, toIndex);
    if (!moved || !found) return ready(ToolResult::failure(tool_texts::baseMapNotFound(name)));
    const QString matched = before[*found].name;
    const QList<BaseMapInfo> after = map.baseMaps();
    // Out-of-range targets are expected to land at the nearest end: with three basemaps, 9 gives 2
    // and -1 gives 0. The inner max keeps the upper bound at 0 for an empty list, as std::clamp
    // needs a low bound not above the high one.
    const int expected = std::clamp(toIndex, 0, std::max(0, int(after.size()) - 1));
    std::optional<int> actual;
    // Compares with the full stored name, not the caller's text, and stops at the first hit.
    for (int i = 0; i < after.size() && !actual; ++i)
      if (after[i].name == matched) actual = i;
    // An empty optional never equals a number, so a basemap missing from the new list takes the
    // failure path and *actual is read only when it holds a value.
    if (actual == expected) {
      return ready(ToolResult::success(
          QStringLiteral("已调整底图「") + matched + QStringLiteral("」的层序。"),
          Json{{"action", "reorder_basemap"},
               {"verified", true},
               {"name", toStd(matched)},
               {"index", *actual}}));
    }
    Json order = Json::array();
    for (const BaseMapInfo& b : after) order.push_back(toStd(b.name));
    return ready(
        ToolResult::failure(QStringLiteral("已发起底图层序调整操作，但未能确认底图顺序已更新。"),
                            Json{{"name", toStd(matched)},
                                 {"expected_index", expected},
                                 {"actual_index", actual ? Json(*actual) : Json(nullptr)},
                                 {"actual_order", std::move(order)}}));
  }
};

// Builds one instance and registers it under its own name. The factory lambda keeps a shared
// pointer and hands out that same instance each time, so tools registered here must not keep
// per-call state.
template <class T>
void provide() {
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

namespace basemap_tools {

// Finds the index of the basemap meant by a loosely given name, or none. An exact match anywhere
// wins over a partial one: in A10, A1 the name "A1" gives 1, although A10 comes first and contains
// it. Comparison is case-sensitive.
std::optional<int> _findBaseMap(const QList<BaseMapInfo>& baseMaps, const QString& name) {
  const QString text = name.trimmed();
  // Every string contains the empty string, so without this exit a blank name would match the
  // first named basemap.
  if (text.isEmpty()) return std::nullopt;
  for (int i = 0; i < baseMaps.size(); ++i)
    if (baseMaps[i].name == text) return i;
  for (int i = 0; i < baseMaps.size(); ++i) {
    const QString& candidate = baseMaps[i].name;
    // Guards the reverse test below, where an unnamed basemap would be contained in any requested
    // text.
    if (candidate.trimmed().isEmpty()) continue;
    // Containment counts in both directions: "A" finds "A1", and "A1 layer" finds it too. Among
    // several partial matches the one nearest the top of the list is taken.
    if (candidate.contains(text) || text.contains(candidate)) return i;
  }
  return std::nullopt;
}

}  // namespace basemap_tools

void provideBaseMapTools() {
  provide<FitAllTool>();
  provide<SetMapBackgroundTool>();
  provide<ListBaseMapsTool>();
  provide<SetBaseMapTool>();
  provide<SetBaseMapsVisibilityTool>();
  provide<ReorderBaseMapTool>();
}

}  // namespace terrakit
