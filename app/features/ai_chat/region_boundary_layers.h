#pragma once
// Region boundaries of the AI service's answers as map layers: one layer per region looked up,
// or one layer of all child regions of a parent (its further pages fetched from the service).
// A boundary layer already on the map is shown again instead of added twice, older layers of the
// same region drawn another way are replaced, colour, width and dash words of the user's text
// style the layers, and every boundary is kept in the local region-boundary cache. When nothing
// can be drawn the view moves to the first region and a pin marks it.
#include "core/agent/agent_map_provider.h"
#include "core/agent/map_snapshot.h"
#include "core/async/coro_task.h"
#include "core/json.h"
#include "core/llm/llm_tool_trace.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

class AgentMapBridge;
class LlmClient;
class RegionBoundaryCache;

// What the user's text asks of the boundary style; a request with nothing set is not made.
struct BoundaryLayerStyleRequest {
  std::optional<quint32> strokeColor;     // 0xAARRGGBB
  std::optional<quint32> fillColor;       // set exactly when strokeColor is
  std::optional<double> lineWidth;        // pixels, > 0
  std::optional<QList<double>> lineDash;  // empty: a solid line
};

std::optional<BoundaryLayerStyleRequest> parseBoundaryLayerStyleFromText(const QString& text);
std::optional<quint32> _parseBoundaryStyleColor(const QString& squeezed);
std::optional<double> _parseBoundaryStyleWidth(const QString& squeezed);
// The colour with the fill alpha 0x4D.
quint32 _withBoundaryFillOpacity(quint32 argb);
// "#RRGGBB" or "RRGGBB" as an opaque colour.
std::optional<quint32> _argbFromRgbHex(const QString& text);

// Drops plain look-ups of a region whose children are looked up in the same answer.
QList<LlmToolTraceEntry> boundaryApplicationTraces(const QList<LlmToolTraceEntry>& traces);

std::optional<QString> findExistingRegionBoundaryLayerId(const MapSnapshot& snapshot,
                                                         const Json& metadata);
QStringList staleRegionBoundaryLayerIds(const MapSnapshot& snapshot, const Json& metadata);
QStringList staleRegionChildrenBoundaryLayerIds(const MapSnapshot& snapshot, const Json& metadata);

// The region's boundary as a GeoJSON Feature; none unless it is a Polygon or MultiPolygon.
std::optional<Json> _regionBoundaryFeature(const RegionTrace& region);
// The feature in a FeatureCollection's JSON text.
std::optional<QString> regionBoundaryFeatureCollection(const RegionTrace& region);
std::optional<Json> _firstFeatureFromGeojson(const QString& text);
// "县区", "乡镇" or "下级行政区".
QString regionChildBoundaryLayerSuffix(const QString& childLevel);

inline constexpr int kMaxRegionChildPages = 40;

// Where the boundaries go and come from.
struct RegionBoundaryTargets {
  AgentMapStateProvider map;  // asked afresh after every wait; null: no open map
  RegionBoundaryCache* cache = nullptr;
  LlmClient* llm = nullptr;
};

// The child regions of the entry with all their further pages; none when a page fails, an empty
// page still points further, or more than kMaxRegionChildPages pages would be needed.
Task<std::optional<QList<RegionTrace>>> _completeRegionChildrenBoundaryPages(
    RegionBoundaryTargets targets, LlmToolTraceEntry entry);

// Puts the traces' boundaries on the open map; the names of the regions (and the labels of
// child-region layers) whose layers were added or shown again.
Task<QStringList> _applyServiceTraceToMap(RegionBoundaryTargets targets,
                                          QList<LlmToolTraceEntry> traces,
                                          std::optional<BoundaryLayerStyleRequest> style);

}  // namespace terrakit
