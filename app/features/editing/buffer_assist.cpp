/*
 * Checks the buffer distance a user types, supplies the dialog texts that go with it, and computes
 * Mercator boxes of GeoJSON. Typed text is parsed first and then put through the same validity
 * rule that callers can use directly. The box code walks nested coordinate arrays and grows one
 * optional box, which stays empty until a position is met. Nothing here keeps state between calls.
 */
#include "features/editing/buffer_assist.h"

#include <algorithm>
#include <cmath>

#include "core/json.h"
#include "features/layers/layer_data.h"

namespace terrakit {

namespace {

// Serves both as the standing note for lines and as the error for a line distance of 0 or below.
const QString kLineNote = QStringLiteral("线要素只支持正向缓冲。");

// Adds every position under `node` to the box.
void scanCoordinates(const Json& node, std::optional<MercBox>& box) {
  if (!node.is_array()) return;
  // Two leading numbers mark a position, whatever the nesting depth, so points, lines and polygons
  // need no separate cases. Further numbers, such as a height, are ignored.
  if (node.size() >= 2 && node[0].is_number() && node[1].is_number()) {
    const QPointF p = lngLatToMercator(node[0].get<double>(), node[1].get<double>());
    if (!box) {
      box = MercBox{p.x(), p.y(), p.x(), p.y()};
      return;
    }
    *box = _unionBboxMerc(*box, {p.x(), p.y(), p.x(), p.y()});
    return;
  }
  for (const Json& entry : node) scanCoordinates(entry, box);
}

}  // namespace

QString editBufferDistanceNote(bool isLine) {
  return isLine ? kLineNote : QStringLiteral("正数向外扩张，负数向内收缩。");
}

// The cast relies on the enumerators' order: round, the first, gives 1. Reordering either enum
// changes the codes sent on.
int editBufferJoinCode(EditBufferJoinStyle style) { return int(style) + 1; }
int editBufferCapCode(EditBufferCapStyle style) { return int(style) + 1; }

bool isEditBufferDistanceValid(bool isLine, double distanceM) {
  if (!std::isfinite(distanceM) || distanceM == 0) return false;
  return !isLine || distanceM > 0;
}

EditBufferDistanceInput parseEditBufferDistance(bool isLine, const QString& text) {
  bool ok = false;
  const double d = text.trimmed().toDouble(&ok);
  // "inf" and "nan" read as numbers but are none a user would mean.
  if (!ok || !std::isfinite(d)) return {std::nullopt, QStringLiteral("请输入有效数字。")};
  if (!isEditBufferDistanceValid(isLine, d))
    return {std::nullopt, isLine ? kLineNote : QStringLiteral("缓冲距离不能为 0。")};
  return {d, QString()};
}

EditBufferTopologyTexts editBufferTopologyTexts(int neighbours, EditBufferShrinkPolicy policy,
                                                double distanceM) {
  // Growing ignores the policy, which only matters for shrinking. A distance of 0 would get a
  // shrinking text, so validate it beforehand.
  if (distanceM > 0)
    return {QStringLiteral("拓扑联动已开启。本次会扩大目标要素，并裁剪 %1 "
                           "个相邻/相交面，避免产生重叠。是否继续？")
                .arg(neighbours),
            QStringLiteral("裁剪相邻面")};
  if (policy == EditBufferShrinkPolicy::splitByNeighbors)
    return {QStringLiteral("拓扑联动已开启。本次会收缩目标要素，并按共享边/拓扑关系把空带拆分给 "
                           "%1 个候选相邻面承接。是否继续？")
                .arg(neighbours),
            QStringLiteral("自动承接")};
  return {
      QStringLiteral("拓扑联动已开启。本次只收缩目标要素，不处理相邻面，可能形成空白。是否继续？"),
      QStringLiteral("继续收缩")};
}

std::optional<MercBox> _featureCollectionBboxMerc(const QString& collection) {
  // With exceptions turned off, malformed text yields a discarded value instead of a throw.
  const Json doc = Json::parse(collection.toStdString(), nullptr, false);
  const Json* features = jsonField(doc, "features");
  if (!features || !features->is_array()) return std::nullopt;
  std::optional<MercBox> box;
  for (const Json& feature : *features) {
    const Json* geometry = jsonField(feature, "geometry");
    if (!geometry || !geometry->is_object()) continue;
    if (const Json* coords = jsonField(*geometry, "coordinates")) scanCoordinates(*coords, box);
  }
  return box;
}

// Works slot by slot, minima first: [0,0,2,1] and [1,-1,3,0] give [0,-1,3,1].
MercBox _unionBboxMerc(const MercBox& a, const MercBox& b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}

}  // namespace terrakit
