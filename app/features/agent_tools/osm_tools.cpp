/*
 * Queries OpenStreetMap services over HTTP and shapes their JSON into short results for the model.
 * Each execute checks its arguments and the configured service address before it sends, so a call
 * that cannot work ends without a request. The pending request then goes to answer() together with
 * a prefix for error texts and a lambda that reads the reply. Those lambdas run later, so they
 * capture what they need by value. The two geocoding tools share a host setting and a URL builder,
 * while Overpass has an endpoint of its own.
 */
#include "features/agent_tools/osm_tools.h"

#include "core/agent/agent_http.h"
#include "core/agent/agent_net_config.h"
#include "core/agent/tool_registry.h"
#include "features/agent_tools/service_answer.h"
#include "features/agent_tools/tool_args.h"

#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace terrakit {

namespace {

using service_answer::answer;
using service_answer::asText;

std::optional<double> asDouble(const Json* v) {
  if (!v || v->is_null()) return std::nullopt;
  bool ok = false;
  const double d = asText(v).trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

// This name and the variable below go to notConfigured in both geocoding tools.
const QString kGeocoderName = QStringLiteral("OSM 地理编码服务");
constexpr const char* kGeocoderEnv = "TERRAKIT_OSM_GEOCODER_HOST";

// "https://<host>", or the setting itself when it carries a scheme.
QString geocoderOrigin() {
  // Read on each call, so a changed setting applies from the next request on.
  const QString h = AgentNetConfig::instance().osmGeocoderHost.trimmed();
  // An empty origin is the sign for "not configured"; both geocoding tools test for it before they
  // build a URL.
  if (h.isEmpty()) return {};
  // The paths passed to geocoderUrl start with "/", so a trailing one is cut here to avoid
  // "//search".
  if (h.contains(QLatin1String("://"))) return h.endsWith(QLatin1Char('/')) ? h.chopped(1) : h;
  return QStringLiteral("https://") + h;
}

// The service URL with its query; every value percent-encoded whole, so no text of the model
// can add or change a parameter.
QUrl geocoderUrl(const QString& path, const QList<QPair<QString, QString>>& items) {
  QByteArray query;
  for (const auto& [key, value] : items) {
    if (!query.isEmpty()) query += '&';
    // A place named "a&limit=9" is sent as "a%26limit%3D9" and stays one value.
    query += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
  }
  QUrl url(geocoderOrigin() + path);
  // The query is already encoded and pure ASCII, so Latin-1 loses nothing, and strict mode keeps
  // Qt from trying to repair the percent signs.
  url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
  return url;
}

}  // namespace

namespace osm_tools {

// Writes the shortest text that reads back as the same double, with a decimal point for whole
// numbers: 24.9 gives "24.9" and 102 gives "102.0". A text with an exponent, an infinity or NaN is
// left alone, since ".0" behind it would not be a number.
QString _coordinateText(double value) {
  QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
  if (std::isfinite(value) && !text.contains(QLatin1Char('.')) &&
      !text.contains(QLatin1Char('e'))) {
    text += QStringLiteral(".0");
  }
  return text;
}

}  // namespace osm_tools

// ---- osm_geocode ----

QString OsmGeocodeTool::description() const {
  return QStringLiteral(
      "地名→坐标（OSM Nominatim，免 key，WGS84）。返回经纬度与包围盒，可据此调 zoom_to 定位。"
      "适合查地点坐标；纯飞行定位也可直接用 locate_place。");
}

// The default and the maximum in the text are those execute takes from kDefaultLimit and
// kMaxLimit; keep them in step.
Json OsmGeocodeTool::parameters() const {
  using namespace tool_args;
  return schema(Json{{"place", property("string", "地名/地址")},
                     {"limit", property("integer", "候选数（默认 1，最多 5）")}},
                {"place"});
}

QFuture<ToolResult> OsmGeocodeTool::execute(const Json& args, const ToolContext&) const {
  const QString place = tool_args::text(args, "place").trimmed();
  if (place.isEmpty()) return tool_args::ready(ToolResult::failure(QStringLiteral("地名为空。")));
  // Has to come before geocoderUrl: with an empty origin the URL would be just "/search", without
  // a host.
  if (geocoderOrigin().isEmpty())
    return service_answer::notConfigured(QStringLiteral("地理编码不可用："), kGeocoderName,
                                         kGeocoderEnv);
  // Out-of-range requests are pulled in rather than refused: 0 or -3 becomes 1.
  const int limit = std::clamp(tool_args::integer(args, "limit", kDefaultLimit), 1, kMaxLimit);
  const QUrl url = geocoderUrl(QStringLiteral("/search"),
                               {{QStringLiteral("q"), place},
                                {QStringLiteral("format"), QStringLiteral("jsonv2")},
                                {QStringLiteral("limit"), QString::number(limit)},
                                {QStringLiteral("accept-language"), QStringLiteral("zh-CN")}});
  return answer(
      AgentHttp::get(url), QStringLiteral("地理编码不可用："), [place, limit](const Json& root) {
        if (!root.is_array() || root.empty()) {
          return ToolResult::failure(QStringLiteral("没有找到「") + place + QStringLiteral("」。"));
        }
        Json results = Json::array();
        // The limit is applied again in case the service sends more than it was asked for. It
        // counts entries looked at, so a skipped entry is not replaced by a later one.
        for (size_t i = 0; i < root.size() && i < size_t(limit); ++i) {
          const Json& item = root[i];
          if (!item.is_object()) continue;
          const auto lat = asDouble(jsonField(item, "lat"));
          const auto lon = asDouble(jsonField(item, "lon"));
          // A hit without both coordinates is of no use for moving the map, so it is dropped.
          if (!lat || !lon) continue;
          Json hit = Json::object();
          hit["name"] = toStd(asText(jsonField(item, "display_name")));
          hit["lng"] = *lon;
          hit["lat"] = *lat;
          // The service gives [south, north, west, east].
          if (const Json* box = jsonField(item, "boundingbox");
              box && box->is_array() && box->size() == 4) {
            // Reorders to west, south, east, north: ["24.8", "25.2", "102.5", "103.0"] becomes
            // [102.5, 24.8, 103.0, 25.2]. If one side cannot be read, the box is left out and the
            // hit is kept.
            std::array<std::optional<double>, 4> v;
            for (size_t k = 0; k < 4; ++k) v[k] = asDouble(&(*box)[k]);
            if (v[0] && v[1] && v[2] && v[3])
              hit["boundsWgs84"] = Json::array({*v[2], *v[0], *v[3], *v[1]});
          }
          results.push_back(std::move(hit));
        }
        // Differs from "not found" above: the service did send entries, but none had usable
        // coordinates.
        if (results.empty()) return ToolResult::failure(QStringLiteral("结果解析为空。"));
        // Counted before the call below, because the order in which arguments are evaluated is not
        // fixed and the list is moved away there.
        const auto n = results.size();
        return ToolResult::success(QStringLiteral("找到 %1 个匹配。").arg(n),
                                   Json{{"results", std::move(results)}});
      });
}

// ---- osm_reverse_geocode ----

QString OsmReverseGeocodeTool::description() const {
  return QStringLiteral("坐标→地名（OSM Nominatim 反向地理编码，免 key）。");
}

Json OsmReverseGeocodeTool::parameters() const {
  using namespace tool_args;
  return schema(Json{{"lng", property("number", "经度（WGS84）")},
                     {"lat", property("number", "纬度（WGS84）")}},
                {"lng", "lat"});
}

QFuture<ToolResult> OsmReverseGeocodeTool::execute(const Json& args, const ToolContext&) const {
  const Json* lng = jsonField(args, "lng");
  const Json* lat = jsonField(args, "lat");
  // Takes JSON numbers only: a text such as "102.6" is refused here, although asDouble would read
  // it in a reply.
  if (!lng || !lat || !lng->is_number() || !lat->is_number()) {
    return tool_args::ready(ToolResult::failure(QStringLiteral("需要 lng 与 lat。")));
  }
  if (geocoderOrigin().isEmpty())
    return service_answer::notConfigured(QStringLiteral("反向地理编码不可用："), kGeocoderName,
                                         kGeocoderEnv);
  // The service calls the longitude "lon", while the tool's own argument is "lng".
  const QUrl url =
      geocoderUrl(QStringLiteral("/reverse"),
                  {{QStringLiteral("lon"), osm_tools::_coordinateText(lng->get<double>())},
                   {QStringLiteral("lat"), osm_tools::_coordinateText(lat->get<double>())},
                   {QStringLiteral("format"), QStringLiteral("jsonv2")},
                   {QStringLiteral("accept-language"), QStringLiteral("zh-CN")}});
  return answer(AgentHttp::get(url), QStringLiteral("反向地理编码不可用："), [](const Json& root) {
    if (!root.is_object()) return ToolResult::failure(QStringLiteral("结果解析失败。"));
    const QString name = asText(jsonField(root, "display_name"));
    // Nominatim answers a point without a match with an object that has no display_name, so an
    // empty name means "no match" and not a broken reply.
    if (name.isEmpty()) return ToolResult::failure(QStringLiteral("该坐标无匹配地名。"));
    return ToolResult::success(name, Json{{"name", toStd(name)}});
  });
}

// ---- osm_overpass ----

QString OsmOverpassTool::description() const {
  return QStringLiteral(
      "用 Overpass QL 查询 OSM 开放数据（POI、道路、行政边界等，免 key）。直接传完整 Overpass QL"
      "（建议带 [out:json][timeout:25]; 并限定范围）。例：[out:json][timeout:25];"
      "node[\"amenity\"=\"hospital\"](24.9,102.6,25.1,102.8);out 50;");
}

// As with osm_geocode, the default in the text has to follow kDefaultLimit.
Json OsmOverpassTool::parameters() const {
  using namespace tool_args;
  return schema(Json{{"query", property("string", "完整 Overpass QL 查询语句")},
                     {"limit", property("integer", "返回要素上限（默认 50）")}},
                {"query"});
}

QFuture<ToolResult> OsmOverpassTool::execute(const Json& args, const ToolContext&) const {
  const QString query = tool_args::text(args, "query").trimmed();
  if (query.isEmpty()) {
    return tool_args::ready(ToolResult::failure(QStringLiteral("Overpass QL 为空。")));
  }
  const int limit = std::clamp(tool_args::integer(args, "limit", kDefaultLimit), 1, kMaxLimit);
  // Sent as one form field. Encoding keeps characters such as "&" and "+" in the query from
  // splitting or changing the field.
  const QString body =
      QStringLiteral("data=") + QString::fromLatin1(QUrl::toPercentEncoding(query));
  // The setting is taken as a complete URL; no scheme is added as there is for the geocoder host.
  const QUrl url(AgentNetConfig::instance().overpassEndpoint.trimmed());
  if (url.isEmpty())
    return service_answer::notConfigured(QStringLiteral("Overpass 查询不可用："),
                                         QStringLiteral("Overpass 服务地址"),
                                         "TERRAKIT_OVERPASS_ENDPOINT");
  return answer(AgentHttp::postText(url, body), QStringLiteral("Overpass 查询不可用："),
                [limit](const Json& root) {
                  const Json* elements = jsonField(root, "elements");
                  if (!elements || !elements->is_array() || elements->empty()) {
                    // An empty result is a success, so the model does not take a valid query for a
                    // failed one.
                    return ToolResult::success(QStringLiteral("查询成功，但无匹配要素。"));
                  }
                  // The number the service sent, not the number passed on. With 120 elements and a
                  // limit of 50 the summary names both, and "elements" holds at most 50.
                  const int count = int(elements->size());
                  Json shaped = Json::array();
                  // The limit cuts the reply after it has arrived; to make the download smaller,
                  // the query itself has to ask for less.
                  for (int i = 0; i < count && i < limit; ++i) {
                    const Json& e = (*elements)[size_t(i)];
                    if (!e.is_object()) continue;
                    Json out = Json::object();
                    // Type and id are present in each shaped element, as null when the service
                    // left them out; the fields below appear only when they have a value.
                    out["type"] = e.contains("type") ? e["type"] : Json();
                    out["id"] = e.contains("id") ? e["id"] : Json();
                    // Nodes carry their own position; ways and relations usually have none at this
                    // level and go out without one.
                    if (const Json* v = jsonField(e, "lat"); v && !v->is_null()) out["lat"] = *v;
                    if (const Json* v = jsonField(e, "lon"); v && !v->is_null()) out["lon"] = *v;
                    if (const Json* tags = jsonField(e, "tags"); tags && tags->is_object()) {
                      // The first tag with a value wins: a road without a name but with ref "G56"
                      // is listed as "G56". The other tags are not passed on, which keeps the
                      // reply short.
                      for (const char* key : {"name", "name:zh", "ref"}) {
                        if (const Json* v = jsonField(*tags, key); v && !v->is_null()) {
                          out["name"] = toStd(asText(v));
                          break;
                        }
                      }
                    }
                    shaped.push_back(std::move(out));
                  }
                  QString summary = QStringLiteral("返回 %1 个要素").arg(count);
                  if (limit < count) summary += QStringLiteral("（已截断 %1）").arg(limit);
                  summary += QStringLiteral("。");
                  return ToolResult::success(
                      summary, Json{{"count", count}, {"elements", std::move(shaped)}});
                });
}

// These factories create a new tool on each call, so the names are written out here instead of
// being asked from an instance.
void provideOsmTools() {
  ToolRegistry::provideBuiltInTool(QStringLiteral("osm_geocode"),
                                   [] { return std::make_shared<const OsmGeocodeTool>(); });
  ToolRegistry::provideBuiltInTool(QStringLiteral("osm_reverse_geocode"),
                                   [] { return std::make_shared<const OsmReverseGeocodeTool>(); });
  ToolRegistry::provideBuiltInTool(QStringLiteral("osm_overpass"),
                                   [] { return std::make_shared<const OsmOverpassTool>(); });
}

}  // namespace terrakit
