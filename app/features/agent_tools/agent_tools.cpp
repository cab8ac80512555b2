/*
 * Gathers the tool families of this folder into a single registration step. Each include declares
 * a family's provide function, and provideAgentTools() calls them one after another; it keeps no
 * state of its own and returns nothing. A family such as ask_user answers its call by giving
 * ToolRegistry::provideBuiltInTool a tool name and a factory, so the tools reach the model through
 * the registry and not through this function.
 */
#include "features/agent_tools/agent_tools.h"

#include "features/agent_tools/advanced_query_tools.h"
#include "features/agent_tools/ask_user_tool.h"
#include "features/agent_tools/attribute_tools.h"
#include "features/agent_tools/crs_export_tools.h"
#include "features/agent_tools/editing_tools.h"
#include "features/agent_tools/export_tools.h"
#include "features/agent_tools/file_tools.h"
#include "features/agent_tools/filter_classify_tools.h"
#include "features/agent_tools/forestry_dict_tools.h"
#include "features/agent_tools/geometry_tools.h"
#include "features/agent_tools/industry_survey_tools.h"
#include "features/agent_tools/industry_tools.h"
#include "features/agent_tools/label_tools.h"
#include "features/agent_tools/layer_tools.h"
#include "features/agent_tools/locate_tools.h"
#include "features/agent_tools/map_state_tools.h"
#include "features/agent_tools/marker_tools.h"
#include "features/agent_tools/osm_tools.h"
#include "features/agent_tools/project_codebook_tools.h"
#include "features/agent_tools/recent_file_tools.h"
#include "features/agent_tools/spatial_sql_tools.h"
#include "features/agent_tools/style_scheme_tools.h"
#include "features/agent_tools/system_tools.h"
#include "features/agent_tools/toolbar_tools.h"
#include "features/agent_tools/topology_tools.h"
#include "features/agent_tools/web_tools.h"
#include "features/agent_tools/workflow_tools.h"

namespace terrakit {

// A new family needs both its include above and a call here: without the call its header still
// compiles, but this function hands none of its tools over.
void provideAgentTools() {
  // One call per tool family; the registry orders them by ToolRegistry::builtInToolNames().
  provideLayerInfoTools();
  provideLayerListTools();
  provideFileTools();
  provideRecentFileTools();
  provideForestryDictTools();
  provideGeometryTools();
  provideMapStateTools();
  provideEditingTools();
  provideToolbarTools();
  provideIndustryTools();
  provideProjectCodebookTools();
  provideSpatialSqlTools();
  provideTopologyTools();
  provideLabelTools();
  provideStyleSchemeTools();
  provideFilterClassifyTools();
  provideExportTools();
  provideIndustrySurveyTools();
  provideAskUserTool();
  provideWorkflowTools();
  provideLocateTools();
  provideMarkerTools();
  provideSystemTools();
  // One call can hand over several tools: this one gives query_attributes, summarize_field and
  // export_table_csv, while provideAskUserTool() gives just ask_user.
  provideAttributeTools();
  provideAdvancedQueryTools();
  provideCrsExportTools();
  provideOsmTools();
  provideWebTools();
}

}  // namespace terrakit
