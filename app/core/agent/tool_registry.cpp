/*
 * Holds the tools by name and runs them, turning each failure of a running call into a result
 * instead of an exception. Factories are collected first in a process-wide map, then registerAll
 * creates the tools in the order of a fixed name list. Dispatch looks a tool up, checks the
 * arguments against its schema, checks for cancellation and only then executes it. What the tool
 * throws, at once or through its future, goes through one translator that tells cancellation,
 * state errors and other errors apart.
 */
#include "core/agent/tool_registry.h"

#include "core/agent/tool_schema_validator.h"
#include "core/error.h"

#include <QException>
#include <QMap>
#include <QtConcurrent/QtConcurrent>

namespace terrakit {

namespace {

// A static inside a function is built on first use, so a factory can be provided even during
// static initialisation, whatever the order of the source files. The map has no lock of its own,
// so providing factories must not overlap with registerAll on another thread.
QMap<QString, std::function<AgentToolPtr()>>& builtInFactories() {
  static QMap<QString, std::function<AgentToolPtr()>> factories;
  return factories;
}

// The result of a call that ended by throwing.
ToolResult resultOfThrown(std::exception_ptr error) {
  try {
    // Throwing the stored exception again is the way to get its type back, so that the catch
    // clauses can sort it. A state error shows its own message, while an unexpected one gets a
    // general prefix. A wrapped exception is sorted by what it contains: a ToolStateError thrown
    // inside a worker gives the same result as one thrown directly.
    std::rethrow_exception(error);
  } catch (const AgentCancelledException&) {
    return ToolResult::cancelled(AgentCancelledException::text());
  } catch (const ToolStateError& e) {
    return ToolResult::failure(e.message());
  } catch (const QUnhandledException& e) {
    // A plain exception thrown inside a worker arrives wrapped.
    if (e.exception()) return resultOfThrown(e.exception());
    // Reached only when the wrapper holds no inner exception; the wrapper itself is then
    // described.
    return ToolResult::failure(QStringLiteral("工具执行出错：") + errorText(error));
  } catch (...) {
    return ToolResult::failure(QStringLiteral("工具执行出错：") + errorText(error));
  }
}

}  // namespace

// The order here is the order in which registerAll adds tools, and therefore the order tools()
// returns them in. A name without a factory is skipped, and a factory whose name is not listed is
// never called by registerAll, so a new built-in tool needs both.
const QStringList& ToolRegistry::builtInToolNames() {
  static const QStringList names = {"list_layers",
                                    "get_layer_info",
                                    "get_viewport",
                                    "get_selected_feature",
                                    "get_active_layer",
                                    "ask_user",
                                    "read_workflow",
                                    "open_file",
                                    "zoom_to",
                                    "locate_place",
                                    "set_layer_style",
                                    "set_layers_visibility",
                                    "show_only_layer",
                                    "remove_layer",
                                    "reorder_layer",
                                    "highlight_features",
                                    "set_active_layer",
                                    "select_features",
                                    "clear_selection",
                                    "rename_layer",
                                    "duplicate_layer",
                                    "batch_rename_layers",
                                    "query_attributes",
                                    "summarize_field",
                                    "export_table_csv",
                                    "filter_features",
                                    "clear_filter",
                                    "classify_render",
                                    "clear_classification",
                                    "set_feature_colors",
                                    "advanced_query",
                                    "export_filtered",
                                    "save_style_filter",
                                    "apply_style_filter",
                                    "list_style_filters",
                                    "fit_all",
                                    "set_map_background",
                                    "list_basemaps",
                                    "set_basemap",
                                    "set_basemaps_visibility",
                                    "reorder_basemap",
                                    "list_forestry_dicts",
                                    "lookup_forestry_code",
                                    "search_forestry_dict",
                                    "lookup_field_name",
                                    "load_project_codebook",
                                    "detect_topology",
                                    "fix_topology",
                                    "generate_qc_report",
                                    "detect_topology_file",
                                    "measure",
                                    "spatial_relate",
                                    "buffer",
                                    "overlay",
                                    "clip",
                                    "dissolve",
                                    "simplify",
                                    "make_valid",
                                    "convert_geometry",
                                    "spatial_join",
                                    "select_by_location",
                                    "eliminate",
                                    "merge_split",
                                    "sql_list_tables",
                                    "sql_query",
                                    "sql_to_layer",
                                    "sql_scalar",
                                    "sql_register_file",
                                    "transform_crs",
                                    "export_layer",
                                    "convert_vector_file",
                                    "add_feature",
                                    "delete_features",
                                    "move_feature",
                                    "edit_attributes",
                                    "batch_assign_field",
                                    "field_calculator",
                                    "manage_fields",
                                    "merge_features",
                                    "geometry_cut",
                                    "fill_holes",
                                    "manage_geometry_parts",
                                    "get_edit_history",
                                    "add_precise_sketch_point",
                                    "undo_agent_edit",
                                    "overlay_analysis",
                                    "change_detection",
                                    "net_area",
                                    "group_summary",
                                    "region_summary",
                                    "renumber_features",
                                    "identify_crs_zone",
                                    "import_coordinate_table",
                                    "web_search",
                                    "fetch_web_content",
                                    "osm_geocode",
                                    "osm_reverse_geocode",
                                    "osm_overpass",
                                    "scan_gis_files",
                                    "list_recent_files",
                                    "open_recent_file",
                                    "peek_datasource",
                                    "read_text_file",
                                    "write_file",
                                    "manage_files",
                                    "reveal_in_explorer",
                                    "open_with_default",
                                    "clipboard",
                                    "capture_map",
                                    "set_raster_display",
                                    "build_raster_overviews",
                                    "generate_hillshade",
                                    "terrain_analysis",
                                    "generate_contours",
                                    "set_elevation_coloring",
                                    "add_marker",
                                    "list_markers",
                                    "update_marker",
                                    "remove_marker",
                                    "clear_markers",
                                    "export_markers",
                                    "set_layer_label",
                                    "clear_layer_label"};
  return names;
}

// Stores the factory without calling it. A second factory under the same name replaces the first,
// and one provided after registerAll has run has no effect until it runs again.
void ToolRegistry::provideBuiltInTool(const QString& name, std::function<AgentToolPtr()> make) {
  builtInFactories().insert(name, std::move(make));
}

// A null tool is ignored. A tool whose name is already known takes over the old one's place, so
// with a, b, c registered a new b stays second and the positions in the index remain right.
void ToolRegistry::registerTool(AgentToolPtr tool) {
  if (!tool) return;
  const QString name = tool->name();
  if (auto it = _index.constFind(name); it != _index.constEnd()) {
    _tools[*it] = std::move(tool);
    return;
  }
  // The size before the push is the new tool's position: with 3 tools held, the next one is
  // indexed as 3. Swapping these two lines would make the index point one past the tool.
  _index.insert(name, _tools.size());
  _tools.push_back(std::move(tool));
}

// Safe to repeat in terms of order, because tools that report the same names replace the earlier
// ones in place.
void ToolRegistry::registerAll() {
  const auto& factories = builtInFactories();
  for (const QString& name : builtInToolNames()) {
    if (auto it = factories.constFind(name); it != factories.constEnd() && *it) {
      // A factory may return null, and that tool is then left out. The tool is indexed under the
      // name it reports itself, not the list's name, so the two have to agree for lookups by the
      // listed name to work.
      if (AgentToolPtr tool = (*it)()) registerTool(std::move(tool));
    }
  }
}

// Gives null for an unknown name, which callers must test. The returned pointer shares ownership,
// so the tool survives being replaced in the registry while a caller still holds it.
AgentToolPtr ToolRegistry::lookup(const QString& name) const {
  auto it = _index.constFind(name);
  return it == _index.constEnd() ? nullptr : _tools[*it];
}

// A separate list in registration order; tools registered later do not appear in a list already
// handed out.
QList<AgentToolPtr> ToolRegistry::tools() const {
  return QList<AgentToolPtr>(_tools.begin(), _tools.end());
}

// An empty list means the arguments are accepted, and dispatch relies on that. An unknown name
// therefore has to return a message, since an empty list would read as valid.
QStringList ToolRegistry::validateArguments(const QString& name, const Json& args) const {
  const AgentToolPtr tool = lookup(name);
  if (!tool) return {QStringLiteral("未知操作。")};
  return ToolSchemaValidator::validate(tool->parameters(), args);
}

// An unknown tool or rejected arguments give a future that is already finished, so callers handle
// all outcomes in the same way. These two checks come before the cancellation check, so a
// cancelled call with bad arguments reports the bad arguments.
QFuture<ToolResult> ToolRegistry::dispatch(const QString& name, const Json& args,
                                           const ToolContext& context) const {
  const AgentToolPtr tool = lookup(name);
  if (!tool)
    return QtFuture::makeReadyFuture(ToolResult::failure(QStringLiteral("未知工具：") + name));
  const QStringList errors = validateArguments(name, args);
  if (!errors.isEmpty()) {
    // The messages are sent twice: joined into one readable sentence, and as separate items under
    // "validation_errors" for code that needs them one by one.
    Json list = Json::array();
    for (const QString& e : errors) list.push_back(toStd(e));
    return QtFuture::makeReadyFuture(
        ToolResult::failure(QStringLiteral("参数不符合要求：") + errors.join(QStringLiteral("；")),
                            Json{{"validation_errors", std::move(list)}}));
  }
  QFuture<ToolResult> running;
  try {
    // Stops a call cancelled beforehand from starting at all. It stands inside the try so that its
    // exception becomes a cancelled result like any other, as does anything execute throws before
    // it returns a future.
    context.throwIfCancellationRequested();
    running = tool->execute(args, context);
  } catch (...) {
    return QtFuture::makeReadyFuture(resultOfThrown(std::current_exception()));
  }
  // The tool stays alive until its call has ended.
  return running
      .then(QtFuture::Launch::Sync,
            [tool](QFuture<ToolResult> f) {
              try {
                f.waitForFinished();  // rethrows what the call threw
                // Asking for a result that was never stored is not allowed, so a future that
                // finished empty is reported as cancelled before result() is reached. A future
                // cancelled without an exception does not run this continuation at all; the
                // onCanceled handler at the end gives the same result for that case.
                if (f.isCanceled() || f.resultCount() < 1)
                  return ToolResult::cancelled(AgentCancelledException::text());
                return f.result();
              } catch (...) {
                return resultOfThrown(std::current_exception());
              }
            })
      .onCanceled([] { return ToolResult::cancelled(AgentCancelledException::text()); });
}

// Contains only tools whose factories were provided before this call.
ToolRegistry buildDefaultToolRegistry() {
  ToolRegistry registry;
  registry.registerAll();
  return registry;
}

}  // namespace terrakit
