/*
 * Finds out whether selected polygons form exactly one connected group, and supplies the
 * attributes and the dialog texts for merging them. The plan reduces each feature to its solid
 * rings, tests the features pair by pair, joins touching pairs in a union-find and then reads the
 * groups off the roots. A pair goes through a cheap box test, then segment contact, then
 * containment. Attribute choice and texts are separate steps that take their counts and features
 * from the caller. The functions keep no state between calls.
 */
#include "features/editing/merge_features.h"

#include <QMap>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace terrakit {

namespace {

constexpr double kEps = kMergeEpsilon;

// Starts inverted, so the first point sets both ends of each axis: a lone point with x 0.5 gives
// minX = maxX = 0.5. The flag marks a box that no point has entered, whose infinities must not be
// read as bounds.
struct Box {
  double minX = std::numeric_limits<double>::infinity();
  double minY = std::numeric_limits<double>::infinity();
  double maxX = -std::numeric_limits<double>::infinity();
  double maxY = -std::numeric_limits<double>::infinity();
  bool empty = true;
};

double _cross(const EditPoint& o, const EditPoint& a, const EditPoint& b) {
  return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
}

// Each axis is compared on its own, so the reach is a square: a point off by kEps on both axes at
// once still matches.
bool _pointsNear(const EditPoint& a, const EditPoint& b) {
  return std::abs(a.x() - b.x()) <= kEps && std::abs(a.y() - b.y()) <= kEps;
}

// A ring stored closed (last point repeating the first) has one segment fewer than points;
// an open one wraps around.
int _segmentCount(const EditRing& ring) {
  const int n = int(ring.size());
  if (n < 2) return 0;
  // A square stored closed with 5 points gives 4, and so does the same square stored open with 4.
  // Callers take the end index modulo the ring size, which closes the open form.
  return _pointsNear(ring.first(), ring.last()) ? n - 1 : n;
}

// Leaves out the repeated closing point, so that closed and open rings look alike to the ray
// casting in _pointInRing.
int _uniquePointCount(const EditRing& ring) {
  const int n = int(ring.size());
  if (n >= 2 && _pointsNear(ring.first(), ring.last())) return n - 1;
  return n;
}

bool _pointOnSegment(const EditPoint& p, const EditPoint& a, const EditPoint& b) {
  if (std::abs(_cross(a, b, p)) > kEps) return false;
  return p.x() >= std::min(a.x(), b.x()) - kEps && p.x() <= std::max(a.x(), b.x()) + kEps &&
         p.y() >= std::min(a.y(), b.y()) - kEps && p.y() <= std::max(a.y(), b.y()) + kEps;
}

bool _segmentsIntersectOrTouch(const EditPoint& p1, const EditPoint& p2, const EditPoint& p3,
                               const EditPoint& p4) {
  // Ends lying on the other segment are checked first, since T-shaped contacts and collinear
  // overlaps do not put the ends strictly on opposite sides, as the crossing test below demands.
  if (_pointOnSegment(p3, p1, p2) || _pointOnSegment(p4, p1, p2) || _pointOnSegment(p1, p3, p4) ||
      _pointOnSegment(p2, p3, p4))
    return true;
  const auto opposite = [](double u, double v) {
    return (u > kEps && v < -kEps) || (u < -kEps && v > kEps);
  };
  return opposite(_cross(p1, p2, p3), _cross(p1, p2, p4)) &&
         opposite(_cross(p3, p4, p1), _cross(p3, p4, p2));
}

bool _pointInRing(const EditPoint& p, const EditRing& ring) {
  const int n = _uniquePointCount(ring);
  if (n < 3) return false;
  bool inside = false;
  // j trails i by one and starts at the last point, so the edge from the last point back to the
  // first is tested too.
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const EditPoint& pi = ring[i];
    const EditPoint& pj = ring[j];
    // Only edges with their ends on different sides of p's horizontal line count, which skips
    // horizontal edges and keeps the divisor from being zero. Because the comparison is strict at
    // one end only, a boundary passing through the line at a vertex is counted once, not twice.
    if ((pi.y() > p.y()) != (pj.y() > p.y()) &&
        p.x() < (pj.x() - pi.x()) * (p.y() - pi.y()) / (pj.y() - pi.y()) + pi.x() + kEps)
      inside = !inside;
  }
  return inside;
}

Box _ringsBounds(const QList<EditRing>& rings) {
  Box b;
  for (const EditRing& ring : rings)
    for (const EditPoint& p : ring) {
      b.minX = std::min(b.minX, p.x());
      b.minY = std::min(b.minY, p.y());
      b.maxX = std::max(b.maxX, p.x());
      b.maxY = std::max(b.maxY, p.y());
      b.empty = false;
    }
  return b;
}

// Widened by kEps, so the quick rejection does not drop boxes whose gap is within the tolerance.
bool _boundsMayTouch(const Box& a, const Box& b) {
  return a.minX <= b.maxX + kEps && b.minX <= a.maxX + kEps && a.minY <= b.maxY + kEps &&
         b.minY <= a.maxY + kEps;
}

// Some vertex of `a` lies on a segment of, or inside, a ring of `b`.
bool anyVertexOnOrIn(const QList<EditRing>& a, const QList<EditRing>& b) {
  for (const EditRing& ra : a)
    for (const EditPoint& p : ra)
      for (const EditRing& rb : b) {
        const int segs = _segmentCount(rb);
        const int n = int(rb.size());
        // Boundary contact is looked for before the inside test, because ray casting gives no
        // dependable answer for a point on an edge.
        for (int s = 0; s < segs; ++s)
          if (_pointOnSegment(p, rb[s], rb[(s + 1) % n])) return true;
        if (_pointInRing(p, rb)) return true;
      }
  return false;
}

// Path-compressing union-find over 0 … n − 1.
class UnionFind {
public:
  // Each element begins as its own root, that is, as a group of one.
  explicit UnionFind(int n) : _parent(n) { std::iota(_parent.begin(), _parent.end(), 0); }
  int find(int x) {
    int root = x;
    while (_parent[root] != root) root = _parent[root];
    // A second walk hangs every element passed directly under the root. With the chain 3 → 2 → 1 →
    // 0, find(3) leaves 3, 2 and 1 all pointing at 0.
    while (_parent[x] != root) {
      const int next = _parent[x];
      _parent[x] = root;
      x = next;
    }
    return root;
  }
  // k's root goes under j's.
  void join(int j, int k) {
    const int rj = find(j), rk = find(k);
    if (rj != rk) _parent[rk] = rj;
  }

private:
  std::vector<int> _parent;
};

// Fills each field from the earliest feature with a value for it. If three features hold "", "x"
// and "y" under one key, the empty text goes in first, "x" replaces it, and "y" is passed over.
AttrMap _mergeNonEmptyFirst(const QList<EditableFeature>& features) {
  AttrMap out;
  for (const EditableFeature& f : features)
    for (auto it = f.attrs.cbegin(); it != f.attrs.cend(); ++it) {
      const auto have = out.constFind(it.key());
      if (have != out.cend() && !have->isEmpty()) continue;
      // An empty value enters only under a key not seen before, so a field left empty by all
      // features still exists in the result.
      if (!it.value().isEmpty() || have == out.cend()) out.insert(it.key(), it.value());
    }
  return out;
}

}  // namespace

QList<MergeAttrPolicy> mergeAttrPolicies() {
  return {MergeAttrPolicy::first, MergeAttrPolicy::largestArea, MergeAttrPolicy::nonEmptyFirst,
          MergeAttrPolicy::empty};
}

QString mergeAttrPolicyTitle(MergeAttrPolicy policy) {
  switch (policy) {
    case MergeAttrPolicy::first:
      return QStringLiteral("使用首个参与合并的要素属性");
    case MergeAttrPolicy::largestArea:
      return QStringLiteral("使用面积最大要素属性");
    case MergeAttrPolicy::nonEmptyFirst:
      return QStringLiteral("每个字段取第一个非空值");
    // This case shares the return below the switch with any value outside the enumeration.
    case MergeAttrPolicy::empty:
      break;
  }
  return QStringLiteral("合并后属性留空");
}

QString mergeAttrPolicySubtitle(MergeAttrPolicy policy) {
  switch (policy) {
    case MergeAttrPolicy::first:
      return QStringLiteral("适合以当前主要小班为准。");
    case MergeAttrPolicy::largestArea:
      return QStringLiteral("适合以最大面积的小班为准。");
    case MergeAttrPolicy::nonEmptyFirst:
      return QStringLiteral("尽量保留已有属性，空值向后补。");
    case MergeAttrPolicy::empty:
      break;
  }
  return QStringLiteral("合并后再手工填写属性。");
}

QList<EditRing> _solidRings(const EditableFeature& feature) {
  QList<EditRing> out;
  for (qsizetype i = 0; i < feature.rings.size(); ++i)
    if (!feature.holeAt(i) && feature.rings[i].size() >= 3) out << feature.rings[i];
  return out;
}

bool _polygonRingsTouchOrOverlap(const QList<EditRing>& a, const QList<EditRing>& b) {
  const Box ba = _ringsBounds(a), bb = _ringsBounds(b);
  // Rejects distant pairs before the nested segment loops, whose cost is the product of the two
  // segment counts.
  if (ba.empty || bb.empty || !_boundsMayTouch(ba, bb)) return false;
  for (const EditRing& ra : a) {
    const int na = int(ra.size()), sa = _segmentCount(ra);
    for (int i = 0; i < sa; ++i)
      for (const EditRing& rb : b) {
        const int nb = int(rb.size()), sb = _segmentCount(rb);
        for (int k = 0; k < sb; ++k)
          if (_segmentsIntersectOrTouch(ra[i], ra[(i + 1) % na], rb[k], rb[(k + 1) % nb]))
            return true;
      }
  }
  // Without any segment contact, one polygon may still lie wholly inside the other. Either can be
  // the inner one, so the vertex test runs both ways.
  return anyVertexOnOrIn(a, b) || anyVertexOnOrIn(b, a);
}

SelectedPolygonMergePlan selectedPolygonMergePlan(const QList<EditableFeature>& features) {
  const int n = int(features.size());
  // The answer for every early exit: all n features count as skipped and there is no group.
  const SelectedPolygonMergePlan none{{}, n, 0};
  if (n < 2) return none;
  QList<QList<EditRing>> solid;
  solid.reserve(n);
  for (const EditableFeature& f : features) {
    if (!f.isPolygon()) return none;
    solid << _solidRings(f);
    if (solid.last().isEmpty()) return none;
  }
  UnionFind groups(n);
  // Each unordered pair is tested once. Contact carries over through the union-find: if 0 touches
  // 2 and 2 touches 4, all three share a root although 0 and 4 never meet.
  for (int j = 0; j < n; ++j)
    for (int k = j + 1; k < n; ++k)
      if (_polygonRingsTouchOrOverlap(solid[j], solid[k])) groups.join(j, k);

  QMap<int, QList<int>> members;  // root → positions, ascending
  // Running i upwards is what keeps each group's positions ascending.
  for (int i = 0; i < n; ++i) members[groups.find(i)] << i;
  SelectedPolygonMergePlan plan;
  QList<int> only;
  // Of five polygons where 0, 2 and 4 are connected and 1 and 3 stand alone, the loop counts one
  // group and two skipped, and the plan's indices become 0, 2, 4.
  for (const QList<int>& m : std::as_const(members)) {
    if (m.size() < 2) {
      ++plan.skippedCount;
      continue;
    }
    ++plan.groupCount;
    // Holds the group seen last, so it means something only when the final count is exactly one,
    // as checked below.
    only = m;
  }
  if (plan.groupCount == 1) plan.indices = only;
  return plan;
}

// The sign follows the winding. The square (0,0), (1,0), (1,1), (0,1) has the terms 0, 1, 1, 0 and
// so the area 1; reversed it gives -1. In a closed ring the wrapped term pairs two equal points
// and adds nothing.
double _ringArea(const EditRing& ring) {
  const qsizetype n = ring.size();
  if (n < 3) return 0;
  double sum = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const EditPoint& p = ring[i];
    const EditPoint& q = ring[(i + 1) % n];
    sum += p.x() * q.y() - q.x() * p.y();
  }
  return sum / 2;
}

double _featureArea(const EditableFeature& feature) {
  double sum = 0;
  for (qsizetype i = 0; i < feature.rings.size(); ++i) {
    // The absolute value is taken ring by ring, so the stored winding cannot matter and only the
    // hole flag decides the sign: an outer ring of 10 with a hole of 3 gives 7.
    const double a = std::abs(_ringArea(feature.rings[i]));
    sum += feature.holeAt(i) ? -a : a;
  }
  return std::abs(sum);
}

int _largestAreaFeature(const QList<EditableFeature>& features) {
  if (features.isEmpty()) return -1;
  int best = 0;
  double bestArea = _featureArea(features[0]);
  for (int i = 1; i < features.size(); ++i) {
    const double a = _featureArea(features[i]);
    // Strictly greater, so that an equal area does not displace an earlier feature.
    if (a > bestArea) {
      best = i;
      bestArea = a;
    }
  }
  return best;
}

AttrMap mergeAttrsByPolicy(const QList<EditableFeature>& features, MergeAttrPolicy policy) {
  // Besides giving an empty result, this keeps the lookups below in range: first() needs an
  // element, and _largestAreaFeature returns -1 for an empty list.
  if (features.isEmpty()) return {};
  switch (policy) {
    case MergeAttrPolicy::first:
      return features.first().attrs;
    case MergeAttrPolicy::largestArea:
      return features[_largestAreaFeature(features)].attrs;
    case MergeAttrPolicy::nonEmptyFirst:
      return _mergeNonEmptyFirst(features);
    case MergeAttrPolicy::empty:
      break;
  }
  return {};
}

QString mergeDialogStatusText(int skippedCount, int mergeCount, int selectedCount) {
  // The number shown is capped at the number of selected polygons.
  const int m = std::min(mergeCount, selectedCount);
  if (skippedCount < 1) return QStringLiteral("将合并 %1 个面。").arg(m);
  return QStringLiteral("可合并 %1 个相邻/相交面；另有 %2 个无法参与本次合并。")
      .arg(m)
      .arg(skippedCount);
}

QString mergeDialogConfirmLabel(int skippedCount, int mergeCount) {
  if (skippedCount < 1) return QStringLiteral("合并 %1 个").arg(mergeCount);
  return QStringLiteral("仅合并可合并的 %1 个").arg(mergeCount);
}

QString mergeDialogCancelLabel(int skippedCount) {
  return skippedCount >= 1 ? QStringLiteral("取消并重新选择") : QStringLiteral("取消");
}

// Each arg call fills the lowest place marker left, so the selected count must come before the
// group count.
QString mergeSeveralGroupsMessage(int selectedCount, int groupCount) {
  return QStringLiteral(
             "选中的 %1 个面分为 %2 组相邻/相交区域，不能作为一次合并。请只保留其中一组后重试。")
      .arg(selectedCount)
      .arg(groupCount);
}

QString mergeNoGroupMessage(int selectedCount) {
  return QStringLiteral("选中的 %1 个面彼此不相邻/不相交，无法合并。请重新选择一组相邻面。")
      .arg(selectedCount);
}

}  // namespace terrakit
