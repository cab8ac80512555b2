#pragma once
// Snapping: moving a pointer position (unit-sphere Mercator) onto a nearby vertex or segment of
// the features shown on the map, and the two ring hit tests of the edit gestures.
//
// A tolerance in screen pixels becomes map units by dividing it by the view scale (pixels per
// map unit). Distances are compared squared and inclusively: a candidate exactly at the
// tolerance qualifies.
#include <QList>
#include <QPointF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/typed_arrays.h"
#include "features/editing/editable_feature.h"

namespace terrakit {

class EditSpatialIndex;
class LayerData;
struct EditSession;

// The snap settings of a map view, kept for its whole life.
struct SnapConfig {
  bool enabled = true;
  double tolerance = 12;  // snap radius on screen, logical pixels

  bool operator==(const SnapConfig&) const = default;
};

// What a snap landed on.
enum class SnapKind { vertex, segment };

// One snap: where the position moved to (Mercator) and onto what.
struct SnapResult {
  QPointF point;
  SnapKind kind = SnapKind::vertex;

  bool operator==(const SnapResult&) const = default;
};

// The snap candidates of one layer, in one of two forms.
struct SnapLayerCandidates {
  // Packed: a layer's data with its WGS 84 source coordinates (one longitude/latitude pair per
  // packed vertex; used only when the length matches the Float32 list). With an index, only the
  // features whose box lies near the point are read; without one every box is tested.
  static SnapLayerCandidates packed(std::shared_ptr<const LayerData> data,
                                    std::optional<Float64Array> srcLngLat = std::nullopt,
                                    std::shared_ptr<const EditSpatialIndex> index = nullptr);
  // Working: the features of the edit session, given by their working indices and read only
  // when the snap walks them.
  static SnapLayerCandidates working(QList<int> indices,
                                     std::function<const EditableFeature&(int)> featureAt);

  bool isPacked() const { return data != nullptr; }

  std::shared_ptr<const LayerData> data;
  std::optional<Float64Array> srcLngLat;
  std::shared_ptr<const EditSpatialIndex> index;

  QList<int> workingIndices;
  std::function<const EditableFeature&(int)> workingFeature;
};

// The snap of `p` among the candidates, the layers in list order (top of the map first): a
// vertex within the tolerance wins over any segment point; ties go to the earlier layer, the
// lower feature index, then the earlier ring and vertex. None when snapping is off, the scale is
// not above 0 or nothing lies within the tolerance.
std::optional<SnapResult> snapWithCandidates(QPointF p, const QList<SnapLayerCandidates>& layers,
                                             const SnapConfig& config, double scale);

struct RingVertexHit {
  int ring = 0;
  int vertex = 0;
  bool operator==(const RingVertexHit&) const = default;
};

struct RingSegmentHit {
  QPointF point;  // the foot of `p` on the segment
  int ring = 0;
  int segment = 0;  // joins vertices `segment` and `segment + 1`
  bool operator==(const RingSegmentHit&) const = default;
};

// The vertex nearest to `p` when within `pixels` on screen (the first of equals).
std::optional<RingVertexHit> nearestVertexInRings(const QList<EditRing>& rings, QPointF p,
                                                  double scale, double pixels);
// The segment whose foot of `p` is nearest, when within 10 px on screen. A ring's closing
// segment counts only when the ring repeats its first point at its end.
std::optional<RingSegmentHit> nearestSegmentInRings(const QList<EditRing>& rings, QPointF p,
                                                    double scale);

// The radius of nearestSegmentInRings, whatever the snap tolerance.
inline constexpr double kSegmentHitPixels = 10;

// The working feature under `p`, the highest working index first (the one added last wins): a
// polygon when `p` lies inside it, another feature when one of its vertices lies within 12 px or,
// for a line, one of its segments within 10 px. Candidates come from the session's bounds query.
std::optional<int> pickWorkingFeature(EditSession& session, QPointF p, double scale);

// The nearest point of the segment a→b to p (a itself for a segment of zero length).
QPointF _projectOnSegment(QPointF p, QPointF a, QPointF b);
// Whether the WGS 84 list can stand for the packed vertices of `data`.
bool _usableSourceLngLat(const LayerData& data, const std::optional<Float64Array>& srcLngLat);
// Vertex i of packed data: from the source longitude/latitude when `src` is given (double
// precision), else the Float32 pair widened.
QPointF _candidatePoint(const LayerData& data, const Float64Array* src, int i);
// The spatial indexes of packed layer data for snapping: one per data object, built on its
// first use and dropped once the data is gone. UI thread only.
class SnapIndexCache {
public:
  std::shared_ptr<const EditSpatialIndex> indexFor(const std::shared_ptr<const LayerData>& data);
  int size() const { return int(_entries.size()); }

private:
  struct Entry {
    std::weak_ptr<const LayerData> data;
    std::shared_ptr<const EditSpatialIndex> index;
  };
  std::unordered_map<std::uint64_t, Entry> _entries;  // by data serial
};

}  // namespace terrakit
