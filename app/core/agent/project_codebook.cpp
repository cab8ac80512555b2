#include "core/agent/project_codebook.h"

#include <algorithm>

namespace terrakit {

namespace {

int countFieldEntries(const ProjectCodebook::FieldMaps& maps) {
  int n = 0;
  for (const auto& [column, codes] : maps) n += int(codes.size());
  return n;
}

template <typename Pairs>
qsizetype findFolded(const Pairs& pairs, const QString& key) {
  const QString want = key.trimmed().toUpper();
  for (qsizetype i = 0; i < pairs.size(); ++i)
    if (pairs[i].first.trimmed().toUpper() == want) return i;
  return -1;
}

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
    ProjectCodebook::CodeMap& target = base[at].second;
    for (const auto& [rawCode, rawLabel] : codes) {
      const QString code = rawCode.trimmed(), label = rawLabel.trimmed();
      if (code.isEmpty() || label.isEmpty()) continue;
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

}  // namespace

int ProjectCodebook::layerEntryCount() const {
  int n = 0;
  for (const auto& [layer, maps] : _layerFields) n += countFieldEntries(maps);
  return n;
}

int ProjectCodebook::entryCount() const { return countFieldEntries(_fields) + layerEntryCount(); }

ProjectCodebook ProjectCodebook::merge(const ProjectCodebook& other) const {
  if (other.isEmpty()) return *this;
  if (isEmpty()) return other;
  LayerMaps layers = _layerFields;
  for (const auto& [rawId, maps] : other._layerFields) {
    const QString id = rawId.trimmed();
    if (id.isEmpty()) continue;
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
