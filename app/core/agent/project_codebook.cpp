/*
 * Reads, writes, searches and merges code labels kept as insertion-ordered lists of pairs.
 * fromJson builds a codebook through readLayerMaps and readFieldMaps, which drop unusable entries,
 * and toJson writes it back. Lookups go through lookupIn and merges through mergeFieldMaps; both
 * find a column with findFolded, so they agree on which spellings mean the same column. Searches
 * are linear and the first match wins, so the order of the pairs decides between entries that
 * match alike.
 */
#include "core/agent/project_codebook.h"

#include <algorithm>

namespace terrakit {

namespace {

// Counts code pairs, not columns: two columns with 3 and 4 codes give 7.
int countFieldEntries(const ProjectCodebook::FieldMaps& maps) {
  int n = 0;
  for (const auto& [column, codes] : maps) n += int(codes.size());
  return n;
}

// Both sides are trimmed and upper-cased for the comparison, so " type" finds "Type". The result
// is the index of the first match, or -1.
template <typename Pairs>
qsizetype findFolded(const Pairs& pairs, const QString& key) {
  const QString want = key.trimmed().toUpper();
  for (qsizetype i = 0; i < pairs.size(); ++i)
    if (pairs[i].first.trimmed().toUpper() == want) return i;
  return -1;
}

// `base` is taken by value and changed in place, so the caller's map stays as it was. Merging a
// column " TYPE " with code "1" and label " Road " into a base that has "Type" puts "Road" under
// "Type"; an unknown column goes to the end.
ProjectCodebook::FieldMaps mergeFieldMaps(ProjectCodebook::FieldMaps base,
                                          const ProjectCodebook::FieldMaps& incoming) {
  for (const auto& [name, codes] : incoming) {
    const QString column = name.trimmed();
    if (column.isEmpty()) continue;
    qsizetype at = findFolded(base, column);
    if (at < 0) {
      base.append({column, {}});
      at = base.size() - 1;
    }
    // Taken only after the append above, which may move the pairs and would leave an earlier
    // reference dangling.
    ProjectCodebook::CodeMap& target = base[at].second;
    for (const auto& [rawCode, rawLabel] : codes) {
      const QString code = rawCode.trimmed(), label = rawLabel.trimmed();
      if (code.isEmpty() || label.isEmpty()) continue;
      // The stored key is compared as it stands, so a stored " 1" stays beside a new "1"; lookupIn
      // tries exact keys first and then finds the new one.
      auto it = std::find_if(target.begin(), target.end(),
                             [&](const auto& entry) { return entry.first == code; });
      if (it != target.end())
        it->second = label;
      else
        target.append({code, label});
    }
  }
  return base;
}

// The column map of a JSON object; see fromJson.
ProjectCodebook::FieldMaps readFieldMaps(const Json& json) {
  ProjectCodebook::FieldMaps out;
  if (!json.is_object()) return out;
  for (const auto& [rawColumn, codes] : json.items()) {
    const QString column = fromStd(rawColumn).trimmed();
    if (column.isEmpty() || !codes.is_object()) continue;
    ProjectCodebook::CodeMap kept;
    for (const auto& [rawCode, rawLabel] : codes.items()) {
      const QString code = fromStd(rawCode).trimmed();
      // A label that is not text becomes an empty string here and is dropped by the next test.
      const QString label =
          rawLabel.is_string() ? fromStd(rawLabel.get<std::string>()).trimmed() : QString();
      if (code.isEmpty() || label.isEmpty()) continue;
      kept.append({code, label});
    }
    // A column read from JSON is therefore never kept without at least one label.
    if (kept.isEmpty()) continue;
    // A later column of the same trimmed name replaces the earlier one.
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const auto& entry) { return entry.first == column; });
    if (same != out.end())
      same->second = std::move(kept);
    else
      out.append({column, std::move(kept)});
  }
  return out;
}

ProjectCodebook::LayerMaps readLayerMaps(const Json& json) {
  ProjectCodebook::LayerMaps out;
  if (!json.is_object()) return out;
  for (const auto& [rawId, columns] : json.items()) {
    const QString id = fromStd(rawId).trimmed();
    ProjectCodebook::FieldMaps maps = readFieldMaps(columns);
    // A layer whose columns all dropped out is not kept. Ids that differ in case stay separate
    // entries here.
    if (id.isEmpty() || maps.isEmpty()) continue;
    auto same =
        std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == id; });
    if (same != out.end())
      same->second = std::move(maps);
    else
      out.append({id, std::move(maps)});
  }
  return out;
}

Json fieldMapsJson(const ProjectCodebook::FieldMaps& maps) {
  Json out = Json::object();
  for (const auto& [column, codes] : maps) {
    Json inner = Json::object();
    for (const auto& [code, label] : codes) inner[toStd(code)] = toStd(label);
    out[toStd(column)] = std::move(inner);
  }
  return out;
}

// The code map of the first column whose trimmed, upper-cased name is the one asked for.
const ProjectCodebook::CodeMap* fieldValues(const ProjectCodebook::FieldMaps& maps,
                                            const QString& column) {
  const qsizetype at = findFolded(maps, column);
  return at < 0 ? nullptr : &maps[at].second;
}

// The label of a trimmed code in one column map: the exact key first, then trimmed keys.
std::optional<QString> lookupIn(const ProjectCodebook::FieldMaps& maps, const QString& column,
                                const QString& code) {
  if (maps.isEmpty()) return std::nullopt;
  const ProjectCodebook::CodeMap* codes = fieldValues(maps, column);
  if (!codes) return std::nullopt;
  for (const auto& [key, label] : *codes)
    if (key == code) return label;
  for (const auto& [key, label] : *codes)
    if (key.trimmed() == code) return label;
  return std::nullopt;
}

}  // namespace

ProjectCodebook ProjectCodebook::fromJson(const Json& json) {
  if (!json.is_object()) return {};
  const Json* fields = jsonField(json, "fields");
  const Json* layers = jsonField(json, "layerFields");
  return ProjectCodebook(fields ? readFieldMaps(*fields) : FieldMaps(),
                         layers ? readLayerMaps(*layers) : LayerMaps());
}

Json ProjectCodebook::toJson() const {
  Json layers = Json::object();
  for (const auto& [id, maps] : _layerFields) layers[toStd(id)] = fieldMapsJson(maps);
  Json out = Json::object();
  out["fields"] = fieldMapsJson(_fields);
  out["layerFields"] = std::move(layers);
  return out;
}

std::optional<QString> ProjectCodebook::lookup(const QString& column, const QString& code,
                                               const std::optional<QString>& layerId) const {
  const QString trimmed = code.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  if (layerId) {
    // A layer without a label for this code does not hide the global one: once its entry has been
    // tried the loop ends and _fields is searched.
    for (const auto& [id, maps] : _layerFields) {
      if (id != *layerId) continue;
      if (auto label = lookupIn(maps, column, trimmed)) return label;
      break;
    }
  }
  return lookupIn(_fields, column, trimmed);
}

QList<QPair<QString, QString>> ProjectCodebook::labelsForField(
    const QString& column, const QStringList& values, const std::optional<QString>& layerId) const {
  QList<QPair<QString, QString>> out;
  for (const QString& value : values) {
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) continue;
    const std::optional<QString> label = lookup(column, trimmed, layerId);
    if (!label || label->isEmpty()) continue;
    // The values " 1" and "1" trim to the same code and give one pair, at the place of the first.
    auto seen = std::find_if(out.begin(), out.end(),
                             [&](const auto& entry) { return entry.first == trimmed; });
    if (seen != out.end())
      seen->second = *label;
    else
      out.append({trimmed, *label});
  }
  return out;
}

int ProjectCodebook::layerEntryCount() const {
  int n = 0;
  for (const auto& [layer, maps] : _layerFields) n += countFieldEntries(maps);
  return n;
}

int ProjectCodebook::entryCount() const { return countFieldEntries(_fields) + layerEntryCount(); }

ProjectCodebook ProjectCodebook::merge(const ProjectCodebook& other) const {
  // When one side is empty the other is returned as it stands, without the trimming that a real
  // merge does on incoming names.
  if (other.isEmpty()) return *this;
  if (isEmpty()) return other;
  LayerMaps layers = _layerFields;
  for (const auto& [rawId, maps] : other._layerFields) {
    const QString id = rawId.trimmed();
    if (id.isEmpty()) continue;
    // Ids match case-blind here, while lookup compares them exactly: labels merged from "roads"
    // into an existing "Roads" are found under "Roads".
    qsizetype at = findFolded(layers, id);
    if (at < 0) {
      layers.append({id, {}});
      at = layers.size() - 1;
    }
    layers[at].second = mergeFieldMaps(layers[at].second, maps);
  }
  return ProjectCodebook(mergeFieldMaps(_fields, other._fields), std::move(layers));
}

}  // namespace terrakit
