/*
 * Turns a target into layer ids of the snapshot, or into a Chinese message saying why it cannot.
 * The target's dynamic type selects the lookup: names are scored against each layer, positions are
 * indexed and the active id is checked against the list. The last field of a result is true only
 * when several layers tie for a name; the ids then hold all of them, so ids alone do not mean that
 * one layer was found.
 */
#include "core/agent/intent/layer_target_resolver.h"

#include "core/agent/intent/command_text.h"
#include "core/agent/map_snapshot.h"

namespace terrakit {

namespace {

LayerTargetResolution unresolved(const QString& message) { return {{}, message, false}; }

LayerTargetResolution resolveName(const QString& name, const MapSnapshot& snapshot) {
  const QString key = LayerTargetResolver::_nameKey(name);
  // An empty key, as from the bare word "图层", must stop here: every string contains the empty one,
  // so each layer would score at least 80.
  if (key.isEmpty()) return unresolved(QStringLiteral("没有提供图层名称。"));
  int best = 0;
  QList<const LayerSummary*> winners;
  for (const LayerSummary& layer : snapshot.layers) {
    const int score = LayerTargetResolver::_matchScore(layer, key);
    // Only the layers sharing the highest score survive, whatever their order. For "道路", a layer
    // "道路" (100) beats "道路中心线" (80), while "道路A" and "道路B" alone tie at 80 and are both returned.
    if (score == 0 || score < best) continue;
    if (score > best) {
      best = score;
      winners.clear();
    }
    winners.append(&layer);
  }
  if (winners.isEmpty())
    return unresolved(QStringLiteral("没有找到名称包含「") + name + QStringLiteral("」的图层。"));
  if (winners.size() == 1) return {{winners.first()->id}, {}, false};
  QStringList ids;
  QStringList names;
  for (const LayerSummary* layer : winners) {
    ids << layer->id;
    names << QStringLiteral("「") + layer->name + QStringLiteral("」");
  }
  return {ids, QStringLiteral("找到多个可能的图层：") + names.join(u'、') + QStringLiteral("。"),
          true};
}

LayerTargetResolution resolveOrdinal(int ordinal, const MapSnapshot& snapshot) {
  const auto count = snapshot.layers.size();
  // Positions count from 1 and the list from 0. Zero, negative numbers and anything past the end
  // get the message, as does every position when no layer is loaded.
  if (ordinal >= 1 && ordinal <= count) return {{snapshot.layers[ordinal - 1].id}, {}, false};
  return unresolved(
      QStringLiteral("没有找到第 %1 个图层，当前共有 %2 个图层。").arg(ordinal).arg(count));
}

LayerTargetResolution resolveActive(const MapSnapshot& snapshot) {
  const QString id = snapshot.activeLayerId.value_or(QString()).trimmed();
  if (id.isEmpty()) return unresolved(QStringLiteral("当前没有活动图层。"));
  // The active id can name a layer that the list no longer holds, so it is returned only after a
  // match.
  for (const LayerSummary& layer : snapshot.layers)
    if (layer.id == id) return {{id}, {}, false};
  return unresolved(QStringLiteral("当前活动图层「") + id + QStringLiteral("」已不在图层列表中。"));
}

}  // namespace

QString LayerTargetResolver::_nameKey(const QString& text) {
  // The word is removed after compacting, so "道路 图层" and "道路" give the same key.
  return command_text::compact(text).remove(QStringLiteral("图层"));
}

int LayerTargetResolver::_matchScore(const LayerSummary& layer, const QString& requestedKey) {
  static const QRegularExpression extension =
      command_text::pattern(QStringLiteral("\\.(shp|tif|tiff|geojson|gpkg|kml)$"));
  const QString key = _nameKey(layer.name);
  // The extension has to be cut before the key is made, because compacting drops the dot the
  // pattern needs. "Roads.shp" has the key "roadsshp" and the stem "roads", so asking for
  // "roads.shp" scores 100 and "roads" 96.
  const QString stem = _nameKey(layer.name.toLower().remove(extension));
  if (key == requestedKey) return 100;
  if (stem == requestedKey) return 96;
  if (key.contains(requestedKey)) return 80;
  if (stem.contains(requestedKey)) return 78;
  // Here the request is longer than the name, as "道路数据" is for a layer "道路". The stem must not be
  // empty, or a layer called just "图层" would match every request.
  if (!stem.isEmpty() && requestedKey.contains(stem)) return 70;
  return 0;
}

bool LayerTargetResolver::_requestIsOnlyTheLayer(const QString& requestedName,
                                                 const LayerSummary& layer) {
  static const QRegularExpression extension =
      command_text::pattern(QStringLiteral("\\.(shp|tif|tiff|geojson|gpkg|kml)$"));
  static const QString filler = QStringLiteral("的这个该那数据文件层");
  const QString key = _nameKey(requestedName);
  const int score = _matchScore(layer, key);
  // From 78 up the request equals the layer's name or is a part of it, so it holds no further
  // words.
  if (score >= 78) return true;
  if (score == 0) return false;
  const QString stem = _nameKey(layer.name.toLower().remove(extension));
  QString rest = key;
  // The remaining score, 70, guarantees that the stem occurs in the key, so indexOf finds it. For
  // a layer "道路", "这个道路数据" leaves "这个数据", all filler, and passes; "道路缓冲" leaves "缓冲" and fails.
  rest.remove(rest.indexOf(stem), stem.size());
  for (const QChar c : rest)
    if (!filler.contains(c)) return false;
  return true;
}

LayerTargetResolution LayerTargetResolver::resolve(const AgentTargetRef* target,
                                                   const MapSnapshot& snapshot) {
  // A null target is allowed: each dynamic_cast on it gives null, and control reaches the last
  // return.
  if (dynamic_cast<const BaseMapTargetRef*>(target))
    return unresolved(QStringLiteral("底图不是已加载数据图层，无法从图层列表中解析。"));
  if (dynamic_cast<const SetLayersVisibilityTargetRef*>(target))
    return unresolved(QStringLiteral("批量图层显隐需要由批量图层操作解析。"));
  if (dynamic_cast<const FileTypeTargetRef*>(target))
    return unresolved(QStringLiteral("文件类型不是已加载图层，无法从当前图层中解析。"));
  if (auto name = dynamic_cast<const LayerNameTargetRef*>(target))
    return resolveName(name->name, snapshot);
  if (auto ordinal = dynamic_cast<const LayerOrdinalTargetRef*>(target))
    return resolveOrdinal(ordinal->ordinal, snapshot);
  if (dynamic_cast<const ActiveLayerTargetRef*>(target)) return resolveActive(snapshot);
  // No target, or a selector that only the batch operation reads.
  return unresolved(QStringLiteral("没有提供明确的图层。"));
}

}  // namespace terrakit
