/*
 * Moves the map to a place given by name. The name goes to the context's geocoder for one hit, and
 * a continuation zooms to the hit's bounds, or to a small box around its point, and reports what
 * was matched. Blank names are refused first; no geocoder, no hit and a failed search all end in
 * the same answer.
 */
#include "features/agent_tools/locate_tools.h"

#include "core/agent/agent_tool.h"
#include "core/agent/geocoders.h"
#include "core/agent/tool_registry.h"
#include "features/agent_tools/tool_args.h"

#include <QCoreApplication>

#include <memory>

namespace terrakit {

namespace {

using tool_args::ready;

// Half the side of the box shown around a place that comes without bounds, in degrees.
constexpr double kPointBoxHalfDeg = 0.05;

class LocatePlaceTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("locate_place"); }
  QString description() const override {
    return QStringLiteral(
        "把地图定位（飞行）到指定地名，如\"昆明市\"、\"五华区\"、\"滇池\"。通过在线地理编码解析地名"
        "为"
        "经纬度与范围，再缩放过去。适用于跳转到行政区/地点；定位到已加载的图层请用 zoom_to。");
  }
  Json parameters() const override {
    return tool_args::schema(
        Json{{"place", tool_args::property("string", "地名，如 昆明市、昆明市五华区、滇池")}},
        {"place"});
  }

  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString place = tool_args::text(args, "place").trimmed();
    if (place.isEmpty()) return ready(ToolResult::failure(QStringLiteral("未提供地名。")));
    AgentMapBridge* map = &context.requireBridge();
    // Holds its own copy of place, because it is also called from the continuation after execute
    // has returned.
    const auto noMatch = [place] {
      return ToolResult::failure(QStringLiteral("没有找到地名「") + place +
                                 QStringLiteral("」。请换个更具体的名称试试。"));
    };
    if (!context.geocoder) return ready(noMatch());
    // A geocoder that fails or is stopped counts as one that found nothing.
    return context.geocoder->search(place, 1).then(
        QCoreApplication::instance(), [map, place, noMatch](QFuture<QList<GeoPlace>> done) {
          // Taking the future instead of its list lets the continuation run after a cancelled or
          // failed search too. The application object as context puts it on that object's thread.
          QList<GeoPlace> places;
          try {
            // result() rethrows an exception stored by the search, hence the catch; the two tests
            // keep it from being called without a result.
            if (!done.isCanceled() && done.resultCount() > 0) places = done.result();
          } catch (...) {
            places.clear();
          }
          if (places.isEmpty()) return noMatch();
          const GeoPlace& hit = places.first();
          // The order is west, south, east, north. A hit at 102.70, 25.00 without bounds gives
          // 102.65, 24.95, 102.75, 25.05.
          const std::array<double, 4> box = hit.boundsWgs84.value_or(
              std::array<double, 4>{hit.lng - kPointBoxHalfDeg, hit.lat - kPointBoxHalfDeg,
                                    hit.lng + kPointBoxHalfDeg, hit.lat + kPointBoxHalfDeg});
          map->zoomToBounds({box[0], box[1], box[2], box[3]});
          Json data = Json::object();
          // Carries the geocoder's own name for the hit, while the summary repeats the requested
          // one, so a wrong match can be noticed.
          data["matched"] = toStd(hit.displayName);
          data["center"] = Json::array({hit.lng, hit.lat});
          data["boundsWgs84"] = Json::array({box[0], box[1], box[2], box[3]});
          return ToolResult::success(QStringLiteral("已定位到「") + place + QStringLiteral("」。"),
                                     std::move(data));
        });
  }
};

}  // namespace

void provideLocateTools() {
  const auto tool = std::make_shared<const LocatePlaceTool>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace terrakit
