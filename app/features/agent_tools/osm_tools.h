#pragma once
// The assistant's OpenStreetMap lookups over the public services, without a key: a place name
// to coordinates, a coordinate to a place name, and an Overpass QL query. Every request goes
// through AgentHttp with the assistant's network settings; nothing on the map changes.
#include "core/agent/agent_tool.h"

namespace terrakit {

class OsmGeocodeTool : public AgentTool {
public:
  static constexpr int kDefaultLimit = 1;
  static constexpr int kMaxLimit = 5;
  QString name() const override { return QStringLiteral("osm_geocode"); }
  QString description() const override;
  Json parameters() const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;
};

class OsmReverseGeocodeTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("osm_reverse_geocode"); }
  QString description() const override;
  Json parameters() const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;
};

class OsmOverpassTool : public AgentTool {
public:
  static constexpr int kDefaultLimit = 50;
  static constexpr int kMaxLimit = 200;
  QString name() const override { return QStringLiteral("osm_overpass"); }
  QString description() const override;
  Json parameters() const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;
};

namespace osm_tools {
// A coordinate as the services read it: the shortest text that reads back to the same double,
// "120.0" for a whole number.
QString _coordinateText(double value);
}  // namespace osm_tools

// Hands the OSM tools to the tool registry.
void provideOsmTools();

}  // namespace terrakit
