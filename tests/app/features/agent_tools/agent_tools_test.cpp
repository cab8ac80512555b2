// The App's built-in tools as the registry holds them: every name of the fixed list, each by a
// tool of that name, in that order. A family whose provider is not called, or a factory missing
// for one name, would drop its tools from the assistant without a word.
#include "features/agent_tools/agent_tools.h"

#include "core/agent/tool_registry.h"

#include <QSet>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// The tools the assistant offers, in the order the run loop meets them.
const QStringList kToolOrder{"list_layers",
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

}  // namespace

// Three lists have to agree, place by place: the names written out above, the names ToolRegistry
// gives without an instance, and the names of the tools a freshly built registry really holds. The
// comparisons are between ordered lists, so two tools that change places fail here just as a lost
// tool does. A new tool therefore has to be entered in the list above at its proper position, and
// the two counts below raised with it.
TEST(AgentTools, TheDefaultRegistryHoldsEveryBuiltInToolInItsOrder) {
  // The count is written out apart from the list, so a name added to or dropped from the list by
  // accident stops the test here, before the longer comparisons print two whole lists.
  ASSERT_EQ(kToolOrder.size(), 123);
  // A set folds repeated names together. If one name were pasted over another, the list would
  // still have 123 entries, but the set only 122.
  ASSERT_EQ(QSet<QString>(kToolOrder.begin(), kToolOrder.end()).size(), 123);
  // This list comes from a static function and is compared before any registry exists, so a
  // failure here points to the declared names and not to how the tools are built.
  EXPECT_EQ(ToolRegistry::builtInToolNames(), kToolOrder);

  // The families are provided before the registry is built, since the registry is put together
  // from what they supplied. With the two calls swapped, the lists below could come out short.
  provideAgentTools();
  const ToolRegistry registry = buildDefaultToolRegistry();
  QStringList held;
  // The name is asked of the tool object itself. A factory entered under one name that makes a
  // tool with another name is therefore noticed, which a check of the registered names alone would
  // miss.
  for (const AgentToolPtr& tool : registry.tools()) held << tool->name();
  // One missing tool shifts every later entry, so this failure can print two long lists that
  // differ in many places. The lookup below tells which names are really gone.
  EXPECT_EQ(held, kToolOrder);
  // Names that cannot be found are gathered first and reported together, so one run shows the
  // whole gap and not just its first name. It also checks lookup by name, a different way into the
  // registry from walking tools().
  QStringList missing;
  for (const QString& name : kToolOrder)
    if (!registry.lookup(name)) missing << name;
  // The joined names are the failure message; without them the result would only say that a list
  // was not empty.
  EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
  // These are EXPECT checks, so the loop goes on after a bad tool and each one at fault is printed
  // with its name.
  for (const AgentToolPtr& tool : registry.tools()) {
    // The text is trimmed first, so a description made only of spaces or line breaks counts as
    // blank.
    EXPECT_FALSE(tool->description().trimmed().isEmpty()) << tool->name().toStdString();
    // Only the outer shape is checked: a null, an array or a string fails, while an empty object
    // passes.
    EXPECT_TRUE(tool->parameters().is_object()) << tool->name().toStdString();
  }
}

}  // namespace terrakit
