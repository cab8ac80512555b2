#include "features/agent_tools/agent_tools.h"

#include "features/agent_tools/editing_tools.h"
#include "features/agent_tools/file_tools.h"
#include "features/agent_tools/forestry_dict_tools.h"
#include "features/agent_tools/geometry_tools.h"
#include "features/agent_tools/industry_tools.h"
#include "features/agent_tools/layer_tools.h"
#include "features/agent_tools/map_state_tools.h"
#include "features/agent_tools/osm_tools.h"
#include "features/agent_tools/project_codebook_tools.h"
#include "features/agent_tools/recent_file_tools.h"
#include "features/agent_tools/spatial_sql_tools.h"
#include "features/agent_tools/toolbar_tools.h"
#include "features/agent_tools/topology_tools.h"
#include "features/agent_tools/web_tools.h"

namespace terrakit {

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
  provideOsmTools();
  provideWebTools();
}

}  // namespace terrakit
