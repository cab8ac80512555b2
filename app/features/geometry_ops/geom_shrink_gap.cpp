// Handing the strip that a shrunk polygon gave up to its touching neighbours.
#include <algorithm>
#include <vector>

#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"

namespace terrakit {

using namespace geom_ops;

namespace {

// Works out the area that polygons lost between their unshrunk and shrunk forms and adds pieces of
// it to neighbouring features. All geometry is first brought into one metric frame, where the gap
// is the unshrunk union minus the shrunk union. Each neighbour becomes a record holding its
// contact with the unshrunk outline. The records are then served from longest contact to shortest,
// each taking what earlier ones left. Only neighbours that gain a piece appear in the result, with
// their own properties and the enlarged geometry in WGS84.
struct _ShrinkGapNeighbor {
  Json properties;
  QString metricWkt;
  QString contactWkt;
  double sharedLength = 0;
};

// A fold of pairwise unions over the features' metric geometries; none when nothing converts.
std::optional<QString> unionMetricFeatures(MivoNative& m, const MetricFrame& frame,
                                           const Json& features) {
  std::optional<QString> acc;
  for (const Json& f : features) {
    if (!f.is_object()) continue;
    const auto wkt = frame.geomToMetricWkt(m, geometryOf(f));
    if (!wkt) continue;
    if (!acc) {
      acc = wkt;
    } else if (auto joined = _try([&] { return m.union_(*acc, *wkt); })) {
      acc = joined;
    }
  }
  return acc;
}

}  // namespace

QFuture<QString> assignShrinkGapToNeighborsAsync(const QString& neighbours, const QString& shrunk,
                                                 const QString& unshrunk, double distanceM) {
  return runGeomOp([neighbours, shrunk, unshrunk, distanceM]() -> QString {
    const Json neighbourList = featuresOf(decodeCollection(neighbours));
    const Json shrunkList = featuresOf(decodeCollection(shrunk));
    const Json unshrunkList = featuresOf(decodeCollection(unshrunk));
    if (neighbourList.empty() || shrunkList.empty() || unshrunkList.empty())
      return emptyCollectionText();
    MivoNative& m = MivoNative::instance();

    // The centre covers both the unshrunk features and the neighbours, because their geometries
    // are later intersected and united and so must share one frame.
    Json both = unshrunkList;
    for (const Json& f : neighbourList) both.push_back(f);
    const LngLat centre = _bboxCenter(both);
    const int epsg = utmEpsgFor(centre.lng, centre.lat);

    // The frame is chosen once, on the first unshrunk geometry.
    bool local = true;
    const Json& first = geometryOf(unshrunkList[0]);
    if (first.is_object()) {
      const auto wkt = geometryToWkt(m, first);
      const auto projected =
          wkt ? _try([&] { return m.transformWkt(*wkt, 4326, epsg); }) : std::nullopt;
      // The local frame is used when the UTM projection fails or its result still looks like
      // degrees, since the buffer distance below is in metres.
      local = !projected || _projectedWktStillLooksGeographic(m, *projected);
    }
    const MetricFrame frame(centre, epsg, local);

    const auto before = unionMetricFeatures(m, frame, unshrunkList);
    const auto after = unionMetricFeatures(m, frame, shrunkList);
    if (!before || !after) return emptyCollectionText();
    const auto gap = _try([&] { return m.difference(*before, *after); });
    if (!gap || _isEmptyWktGeometry(m, *gap)) return emptyCollectionText();
    const auto outline = _try([&] { return m.boundary(*before); });

    std::vector<_ShrinkGapNeighbor> records;
    for (const Json& f : neighbourList) {
      if (!f.is_object()) continue;
      const auto metricWkt = frame.geomToMetricWkt(m, geometryOf(f));
      if (!metricWkt) continue;
      // The contact starts as the whole neighbour, so one without a measurable shared edge can
      // still claim gap area within reach of its shape.
      _ShrinkGapNeighbor r{propertiesOf(f), *metricWkt, *metricWkt, 0};
      if (outline) {
        const auto ownOutline = _try([&] { return m.boundary(*metricWkt); });
        const auto shared =
            ownOutline ? _try([&] { return m.sharedPaths(*outline, *ownOutline); }) : std::nullopt;
        if (shared) {
          // A failed length measurement leaves 0, which keeps the whole-geometry contact set
          // above.
          double length = 0;
          try {
            length = m.length(*shared);
          } catch (...) {
          }
          if (length > 0) {
            r.contactWkt = *shared;
            r.sharedLength = length;
          }
        }
      }
      records.push_back(std::move(r));
    }
    if (records.empty()) return emptyCollectionText();
    // Order decides who wins contested area: the longest shared edge goes first and zero-length
    // contacts last. Being stable, the sort keeps input order between equal lengths.
    std::stable_sort(records.begin(), records.end(),
                     [](const _ShrinkGapNeighbor& a, const _ShrinkGapNeighbor& b) {
                       return a.sharedLength > b.sharedLength;
                     });

    // The sign of the distance is dropped and a small margin added, so that the zone spans the
    // full strip: 10 or -10 both give 10.501.
    const double reach = std::abs(distanceM) * 1.05 + 0.001;
    QList<QString> assigned;
    Json out = Json::array();
    for (const _ShrinkGapNeighbor& r : records) {
      const auto zone = _try([&] { return m.buffer(r.contactWkt, reach); });
      if (!zone) continue;
      auto piece = _try([&] { return m.intersection(*gap, *zone); });
      if (!piece || _isEmptyWktGeometry(m, *piece)) continue;
      // Subtracting the pieces already handed out keeps neighbours from being given the same
      // ground twice.
      for (const QString& taken : assigned) {
        if (_isEmptyWktGeometry(m, *piece)) break;
        if (auto rest = _try([&] { return m.difference(*piece, taken); })) piece = rest;
      }
      if (_isEmptyWktGeometry(m, *piece)) continue;
      const auto grown = _try([&] { return m.union_(r.metricWkt, *piece); });
      if (!grown || _isEmptyWktGeometry(m, *grown)) continue;
      auto geometry = frame.metricWktToWgs84Geometry(m, *grown);
      if (!geometry) continue;
      out.push_back(featureJson(r.properties, std::move(*geometry)));
      // A piece is recorded as taken only once its feature is in the output, so a neighbour
      // skipped by a failed union or conversion leaves its share to later ones.
      assigned.append(*piece);
    }
    return collectionText(std::move(out));
  });
}

}  // namespace terrakit
