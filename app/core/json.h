#pragma once
// JSON for the whole application: keys keep insertion order, as stored files and the
// service protocols expect.
#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace terrakit {

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString& s) { return s.toStdString(); }
inline QString fromStd(const std::string& s) { return QString::fromStdString(s); }

// The value under `key` when `map` is an object that has it, else null.
inline const Json* jsonField(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

// The text under `key`; nothing when it is missing or not a string.
inline std::optional<QString> jsonText(const Json& map, const char* key) {
  const Json* v = jsonField(map, key);
  if (!v || !v->is_string()) return std::nullopt;
  return fromStd(v->get<std::string>());
}

// A text as a JSON string, escaped the way the JSON library escapes (non-ASCII as it is). A lone
// surrogate half, which a preview cut inside a pair leaves, is written as a \u escape so the
// result stays valid JSON.
QString jsonString(const QString& text);

}  // namespace terrakit
