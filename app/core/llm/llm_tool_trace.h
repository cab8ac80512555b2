#pragma once
// What the AI service reports of the tools it ran itself (web search, administrative-region
// lookups): one record per tool call or per page of region results, read from the service's
// snake_case or camelCase keys and written back in one spelling for the conversation file.
#include "core/json.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace terrakit {

using WgsBounds = std::array<double, 4>;  // [west, south, east, north], degrees

struct TraceCenter {
  double lng = 0;
  double lat = 0;

  // A box 0.06° wide and high around the point, each value rounded to 6 decimals.
  WgsBounds toSmallBounds() const;
  Json toJson() const;
  // Throws std::exception for a value of the wrong kind.
  static TraceCenter fromJson(const Json& map);
};

struct WebSearchTraceResult {
  std::optional<QString> title;
  std::optional<QString> url;
  std::optional<QString> content;

  Json toJson() const;
  static WebSearchTraceResult fromJson(const Json& map);
};

struct RegionTrace {
  std::optional<QString> name;
  std::optional<QString> level;
  std::optional<QString> code;
  std::optional<QString> path;
  std::optional<TraceCenter> center;
  std::optional<WgsBounds> bbox;
  std::optional<double> area;
  std::optional<Json> boundary;  // a GeoJSON geometry object
  bool boundaryOmitted = false;
  std::optional<QString> boundaryOmittedReason;
  std::optional<QString> boundaryCacheKey;
  std::optional<double> boundarySimplify;
  std::optional<qint64> boundaryVertexCount;
  std::optional<qint64> boundaryBytes;
  bool boundaryCached = false;

  Json toJson() const;
  static RegionTrace fromJson(const Json& map);
};

struct LlmToolTraceEntry {
  QString tool;
  std::optional<QString> name;
  std::optional<QString> childLevel;
  QList<RegionTrace> regions;
  std::optional<QString> nextCursor;
  std::optional<bool> complete;
  std::optional<qint64> pageSize;
  std::optional<QString> query;
  QList<WebSearchTraceResult> results;

  Json toJson() const;
  // Throws std::exception when a value has the wrong kind (a number under "name", an object
  // under "regions").
  static LlmToolTraceEntry fromJson(const Json& map);
};

struct LlmCompletionResult {
  QString content;
  QList<LlmToolTraceEntry> toolTrace;
};

// The entries of a "tool_trace" value: nothing unless it is a list; entries without a tool are
// dropped. Throws like LlmToolTraceEntry::fromJson.
QList<LlmToolTraceEntry> parseLlmToolTrace(const Json& value);

// The first region's box, in entry and region order; a region before it with only a centre
// gives that centre's small box.
std::optional<WgsBounds> firstRegionBounds(const QList<LlmToolTraceEntry>& entries);

}  // namespace terrakit
