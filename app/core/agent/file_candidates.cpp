/*
 * Turns a tool's file listing into a JSON array of entries with a fixed set of keys, dropping
 * items that have no usable path.
 */
#include "core/agent/file_candidates.h"

#include <QString>

#include <cmath>

namespace terrakit {

namespace {

// A JSON value as text: strings as they are, numbers and others in their JSON form.
QString valueText(const Json& value) {
  if (value.is_string()) return fromStd(value.get<std::string>());
  if (value.is_null()) return {};
  return fromStd(value.dump());
}

}  // namespace

Json fileCandidateEntries(const Json& toolData) {
  Json entries = Json::array();
  const Json* files = jsonField(toolData, "files");
  if (!files || !files->is_array()) return entries;
  int walked = 0;
  for (const Json& item : *files) {
    // Counts items looked at, not entries kept: if 3 of the first 20 have no path, 17 come back
    // and the 21st is not tried.
    if (walked++ >= kMaxFileCandidates) break;
    if (!item.is_object()) continue;
    const Json* pathValue = jsonField(item, "path");
    const QString path = pathValue ? valueText(*pathValue).trimmed() : QString();
    if (path.isEmpty()) continue;
    Json entry = Json::object();
    const Json* index = jsonField(item, "index");
    // A fractional number is cut, 3.7 to 3. Without one the place among kept entries counts, so
    // skipped items leave no gap.
    if (index && index->is_number())
      entry["index"] = qint64(std::trunc(index->get<double>()));
    else
      entry["index"] = qint64(entries.size()) + 1;
    entry["path"] = toStd(path);
    for (const char* key : {"name", "kind", "ext"}) {
      const Json* v = jsonField(item, key);
      const QString text = v ? valueText(*v) : QString();
      if (!text.trimmed().isEmpty()) entry[key] = toStd(text);
    }
    // Left out unless it is a real boolean, so "unknown" stays distinct from false.
    if (const Json* exists = jsonField(item, "exists"); exists && exists->is_boolean())
      entry["exists"] = exists->get<bool>();
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace terrakit
