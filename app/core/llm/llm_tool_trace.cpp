/*
 * Reads tool-trace records from JSON into typed values, writes them back, and picks a map box from
 * them. The list parser hands each record on to the nested region and search-result readers, which
 * share a few typed lookup helpers. Those helpers treat missing and null alike as no value but
 * throw on a wrong type, and nothing here catches that, so one such field ends the whole parse.
 * Flags, and a region's centre, box and boundary, are instead left unset when the value found is
 * of the wrong kind.
 */
#include "core/llm/llm_tool_trace.h"

#include <cmath>
#include <stdexcept>

namespace terrakit {

namespace {

// The value under the first spelling that holds one; a null counts as missing.
const Json* lookup(const Json& map, const char* key, const char* alternative = nullptr) {
  // The callers in this file test for an object first, so this throw concerns direct calls to the
  // public fromJson functions.
  if (!map.is_object()) throw std::runtime_error("a trace record is not an object");
  // The first spelling wins when both hold a value. With page_size null and pageSize 20, the null
  // is passed over and 20 is returned.
  for (const char* k : {key, alternative}) {
    if (!k) continue;
    const auto it = map.find(k);
    // The pointer leads into the caller's map, so it holds only while that value lives unchanged.
    if (it != map.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

std::optional<QString> text(const Json& map, const char* key, const char* alternative = nullptr) {
  const Json* v = lookup(map, key, alternative);
  if (!v) return std::nullopt;
  // The error names the first spelling even when the value was found under the alternative.
  if (!v->is_string()) throw std::runtime_error(std::string(key) + " is not a text");
  return fromStd(v->get<std::string>());
}

std::optional<double> number(const Json& map, const char* key, const char* alternative = nullptr) {
  const Json* v = lookup(map, key, alternative);
  if (!v) return std::nullopt;
  if (!v->is_number()) throw std::runtime_error(std::string(key) + " is not a number");
  return v->get<double>();
}

// Whole numbers; a fraction is dropped.
std::optional<qint64> integer(const Json& map, const char* key, const char* alternative) {
  const Json* v = lookup(map, key, alternative);
  if (!v) return std::nullopt;
  // Taken directly, because a detour through double would lose digits above 2^53.
  if (v->is_number_integer()) return v->get<qint64>();
  if (!v->is_number()) throw std::runtime_error(std::string(key) + " is not a number");
  // Truncation goes toward zero: 12.9 gives 12 and -12.9 gives -12.
  const double d = std::trunc(v->get<double>());
  // The bound lies just under the qint64 limit of about 9.22e18; converting a double beyond that
  // limit is undefined.
  if (!std::isfinite(d) || std::fabs(d) > 9.0e18)
    throw std::runtime_error(std::string(key) + " is out of range");
  return qint64(d);
}

std::optional<bool> boolean(const Json& map, const char* key) {
  const Json* v = lookup(map, key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) throw std::runtime_error(std::string(key) + " is not a bool");
  return v->get<bool>();
}

// True only for the value true under the first spelling that is present.
bool flag(const Json& map, const char* key, const char* alternative) {
  // Unlike boolean(), a value of another type, such as 1 or the text "true", reads as false and
  // does not throw.
  const Json* v = lookup(map, key, alternative);
  return v && v->is_boolean() && v->get<bool>();
}

const Json* list(const Json& map, const char* key) {
  const Json* v = lookup(map, key);
  if (!v) return nullptr;
  if (!v->is_array()) throw std::runtime_error(std::string(key) + " is not a list");
  return v;
}

void put(Json& out, const char* key, const std::optional<QString>& value) {
  if (value) out[key] = toStd(*value);
}

// For example 116.39740049 is scaled to 116397400.49, rounded to 116397400 and returned as
// 116.3974.
double round6(double v) { return std::round(v * 1'000'000.0) / 1'000'000.0; }

}  // namespace

// ---- TraceCenter ----

WgsBounds TraceCenter::toSmallBounds() const {
  // A centre at lng 116.4, lat 39.9 gives [116.37, 39.87, 116.43, 39.93]; rounding removes the
  // tails that floating-point sums leave.
  return {round6(lng - 0.03), round6(lat - 0.03), round6(lng + 0.03), round6(lat + 0.03)};
}

Json TraceCenter::toJson() const { return Json{{"lng", lng}, {"lat", lat}}; }

TraceCenter TraceCenter::fromJson(const Json& map) {
  TraceCenter c;
  // A missing or null coordinate becomes 0, while one that is not a number throws.
  c.lng = number(map, "lng").value_or(0);
  c.lat = number(map, "lat").value_or(0);
  return c;
}

// ---- WebSearchTraceResult ----

Json WebSearchTraceResult::toJson() const {
  Json out = Json::object();
  put(out, "title", title);
  put(out, "url", url);
  put(out, "content", content);
  return out;
}

WebSearchTraceResult WebSearchTraceResult::fromJson(const Json& map) {
  WebSearchTraceResult r;
  r.title = text(map, "title");
  r.url = text(map, "url");
  r.content = text(map, "content");
  return r;
}

// ---- RegionTrace ----

Json RegionTrace::toJson() const {
  // An absent value or a false flag leaves no key at all. Where fromJson knows two spellings, the
  // camelCase one written here is the one it tries first.
  Json out = Json::object();
  put(out, "name", name);
  put(out, "level", level);
  put(out, "code", code);
  put(out, "path", path);
  if (center) out["center"] = center->toJson();
  if (bbox) out["bbox"] = Json::array({(*bbox)[0], (*bbox)[1], (*bbox)[2], (*bbox)[3]});
  if (area) out["area"] = *area;
  if (boundary) out["boundary"] = *boundary;
  if (boundaryOmitted) out["boundaryOmitted"] = true;
  put(out, "boundaryOmittedReason", boundaryOmittedReason);
  put(out, "boundaryCacheKey", boundaryCacheKey);
  if (boundarySimplify) out["boundarySimplify"] = *boundarySimplify;
  if (boundaryVertexCount) out["boundaryVertexCount"] = *boundaryVertexCount;
  if (boundaryBytes) out["boundaryBytes"] = *boundaryBytes;
  if (boundaryCached) out["boundaryCached"] = true;
  return out;
}

RegionTrace RegionTrace::fromJson(const Json& map) {
  RegionTrace r;
  r.name = text(map, "name");
  r.level = text(map, "level");
  r.code = text(map, "code");
  r.path = text(map, "path");
  if (const Json* c = lookup(map, "center"); c && c->is_object())
    r.center = TraceCenter::fromJson(*c);
  // The box counts only with exactly four numbers. Anything else leaves it unset without an error,
  // and firstRegionBounds can then fall back on the centre.
  if (const Json* b = lookup(map, "bbox"); b && b->is_array() && b->size() == 4) {
    bool numbers = true;
    for (const Json& v : *b) numbers = numbers && v.is_number();
    if (numbers)
      r.bbox = WgsBounds{(*b)[0].get<double>(), (*b)[1].get<double>(), (*b)[2].get<double>(),
                         (*b)[3].get<double>()};
  }
  r.area = number(map, "area");
  // Any object is kept as it is; its geometry is not examined here.
  if (const Json* g = lookup(map, "boundary"); g && g->is_object()) r.boundary = *g;
  r.boundaryOmitted = flag(map, "boundaryOmitted", "boundary_omitted");
  r.boundaryOmittedReason = text(map, "boundaryOmittedReason", "boundary_omitted_reason");
  r.boundaryCacheKey = text(map, "boundaryCacheKey", "boundary_cache_key");
  r.boundarySimplify = number(map, "boundarySimplify", "boundary_simplify");
  r.boundaryVertexCount = integer(map, "boundaryVertexCount", "boundary_vertex_count");
  r.boundaryBytes = integer(map, "boundaryBytes", "boundary_bytes");
  r.boundaryCached = flag(map, "boundaryCached", "boundary_cached");
  return r;
}

// ---- LlmToolTraceEntry ----

Json LlmToolTraceEntry::toJson() const {
  // Here the snake_case spelling is written, unlike in RegionTrace, and it is again the one
  // fromJson tries first. The tool key is written even when empty.
  Json out = Json::object();
  out["tool"] = toStd(tool);
  put(out, "name", name);
  put(out, "child_level", childLevel);
  if (!regions.isEmpty()) {
    Json list = Json::array();
    for (const auto& r : regions) list.push_back(r.toJson());
    out["regions"] = std::move(list);
  }
  put(out, "next_cursor", nextCursor);
  if (complete) out["complete"] = *complete;
  if (pageSize) out["page_size"] = *pageSize;
  put(out, "query", query);
  if (!results.isEmpty()) {
    Json list = Json::array();
    for (const auto& r : results) list.push_back(r.toJson());
    out["results"] = std::move(list);
  }
  return out;
}

LlmToolTraceEntry LlmToolTraceEntry::fromJson(const Json& map) {
  LlmToolTraceEntry e;
  e.tool = text(map, "tool").value_or(QString());
  e.name = text(map, "name");
  e.childLevel = text(map, "child_level", "childLevel");
  // Elements that are not objects are passed over, but a wrong-typed field inside an object still
  // throws through here and ends the record.
  if (const Json* regions = list(map, "regions"))
    for (const Json& r : *regions)
      if (r.is_object()) e.regions.append(RegionTrace::fromJson(r));
  e.nextCursor = text(map, "next_cursor", "nextCursor");
  e.complete = boolean(map, "complete");
  e.pageSize = integer(map, "page_size", "pageSize");
  e.query = text(map, "query");
  if (const Json* results = list(map, "results"))
    for (const Json& r : *results)
      if (r.is_object()) e.results.append(WebSearchTraceResult::fromJson(r));
  return e;
}

QList<LlmToolTraceEntry> parseLlmToolTrace(const Json& value) {
  QList<LlmToolTraceEntry> entries;
  if (!value.is_array()) return entries;
  for (const Json& element : value) {
    if (!element.is_object()) continue;
    LlmToolTraceEntry e = LlmToolTraceEntry::fromJson(element);
    // Tested after the whole record is read, so a wrong-typed field throws even in a record that
    // would be dropped for having no tool.
    if (!e.tool.isEmpty()) entries.append(std::move(e));
  }
  return entries;
}

std::optional<WgsBounds> firstRegionBounds(const QList<LlmToolTraceEntry>& entries) {
  for (const auto& entry : entries)
    for (const auto& region : entry.regions) {
      // Both are tried before moving on, and a region with neither is passed over.
      if (region.bbox) return region.bbox;
      if (region.center) return region.center->toSmallBounds();
    }
  return std::nullopt;
}

}  // namespace terrakit
