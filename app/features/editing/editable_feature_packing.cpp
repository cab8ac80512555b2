// Packing edited features into layer data, and the area totals that travel with it.
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "core/mivo/mivo_native.h"
#include "features/editing/edit_sliced_task.h"
#include "features/editing/editable_feature.h"
#include "features/layers/map_crs.h"

namespace terrakit {

namespace {

// Handed to the sliced runner for both loops of the asynchronous packing; the blocking form runs
// straight through without it.
constexpr qsizetype kPackSlice = 512;
// Start value for running minima and maxima: the first real number replaces it, and a minimum
// still above its maximum means that no point was seen.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A substring test, so "MultiPolygon" and "polygon" both count.
bool isPolygonType(const QString& type) { return type.contains(u"polygon", Qt::CaseInsensitive); }

// Both passes of packing. The first sizes every array exactly; the second writes into them.
struct Packer {
  QList<EditableFeature> features;
  QStringList fieldNames;
  QString geometryType;
  qint64 epsg = 0;
  std::optional<EditableLayerAreaMetadata> meta;
  // Filled by the asynchronous entry point; the blocking one leaves it empty.
  Float64Array featurePlanarAreaM2{};
  bool allowLocalPlanarFallback = false;

  // From here on the fields are working state that callers don't set. The order is count() for
  // every feature, allocate(), write() for every feature, then build() once.
  bool polygonLayer = false;
  qsizetype ringTotal = 0, pointTotal = 0;
  Float32Array xy{}, boxes{};
  Float64Array srcXY{};
  Uint32Array ringCounts{}, ringHoles{}, ringVertexOffsets{}, featureRingOffsets{};
  QList<AttrMap> attrs{};
  // Index of the next ring and the next point over the whole layer. They carry over from one
  // write() to the next, so features must be written once each and in ascending order.
  qsizetype r = 0, p = 0;
  bool anyPoint = false;
  double minX = kInf, minY = kInf, maxX = -kInf, maxY = -kInf;

  void count(qsizetype k) {
    const EditableFeature& f = features[k];
    ringTotal += f.rings.size();
    for (const EditRing& ring : f.rings) pointTotal += ring.size();
  }

  // Needs the totals of every feature. Both offset arrays get one entry more than they have items,
  // so item i ends where item i + 1 starts: two features with 1 and 2 rings give ring offsets 0,
  // 1, 3.
  void allocate() {
    polygonLayer = isPolygonType(geometryType);
    const qsizetype n = features.size();
    xy.resize(2 * pointTotal);
    srcXY.resize(2 * pointTotal);
    ringCounts.resize(ringTotal);
    ringHoles.resize(ringTotal);
    ringVertexOffsets.resize(ringTotal + 1);
    featureRingOffsets.resize(n + 1);
    // Four numbers per feature: min x, min y, max x, max y. write() leaves them untouched for a
    // feature without points.
    boxes.resize(4 * n);
    attrs.reserve(n);
  }

  void write(qsizetype k) {
    const EditableFeature& f = features[k];
    // Stored before the rings are walked. A feature without rings therefore shares its start with
    // the next one and reads as an empty range.
    featureRingOffsets[k] = quint32(r);
    attrs << f.attrs;
    bool fAny = false;
    double fx0 = kInf, fy0 = kInf, fx1 = -kInf, fy1 = -kInf;
    for (qsizetype m = 0; m < f.rings.size(); ++m) {
      const EditRing& ring = f.rings[m];
      ringVertexOffsets[r] = quint32(p);
      ringCounts[r] = quint32(ring.size());
      // A hole flag counts on polygon layers; for other types the array holds 0 whatever the
      // feature says.
      ringHoles[r] = polygonLayer && f.holeAt(m) ? 1u : 0u;
      ++r;
      // Raw pointers: the arrays were sized by the first pass and are not shared.
      float* xyOut = xy.data() + 2 * p;
      // Runs in step with xyOut: each point is stored as its own x and y narrowed to float, and as
      // longitude and latitude in full double precision.
      double* srcOut = srcXY.data() + 2 * p;
      for (const EditPoint& pt : ring) {
        const QPointF ll = pt.lngLat();
        *xyOut++ = float(pt.x());
        *xyOut++ = float(pt.y());
        *srcOut++ = ll.x();
        *srcOut++ = ll.y();
        ++p;
        // The box is taken from the double values, before narrowing. A NaN coordinate loses the
        // comparison, so the earlier bound stays.
        fx0 = std::min(fx0, pt.x());
        fy0 = std::min(fy0, pt.y());
        fx1 = std::max(fx1, pt.x());
        fy1 = std::max(fy1, pt.y());
        fAny = true;
      }
    }
    // Without this test an empty feature would write the infinite start values into its box.
    if (fAny) {
      boxes[4 * k] = float(fx0);
      boxes[4 * k + 1] = float(fy0);
      boxes[4 * k + 2] = float(fx1);
      boxes[4 * k + 3] = float(fy1);
      minX = std::min(minX, fx0);
      minY = std::min(minY, fy0);
      maxX = std::max(maxX, fx1);
      maxY = std::max(maxY, fy1);
      anyPoint = true;
    }
  }

  // Moves the arrays out, so the packer can't be used again afterwards.
  LayerData build() {
    const qsizetype n = features.size();
    // Closes both offset arrays; write() sets the starts and leaves this last entry open.
    featureRingOffsets[n] = quint32(ringTotal);
    ringVertexOffsets[ringTotal] = quint32(pointTotal);
    // A layer without points reports a zero box instead of the inverted infinite one.
    const std::array<double, 4> bounds = anyPoint ? std::array<double, 4>{minX, minY, maxX, maxY}
                                                  : std::array<double, 4>{0, 0, 0, 0};
    LayerDataOptions o;
    o.featurePlanarAreaM2 = std::move(featurePlanarAreaM2);
    if (meta) {
      o.geodesicAreaM2 = meta->geodesicAreaM2;
      o.planarAreaM2 = meta->planarAreaM2;
      o.sourceIsProjected = meta->sourceIsProjected;
      o.crsName = meta->crsName;
      o.recommendedAreaMode = meta->recommendedAreaMode;
    }
    o.allowLocalPlanarFallback = allowLocalPlanarFallback;
    o.srcXY = std::move(srcXY);
    return LayerData(epsg, int(n), geometryType, fieldNames, std::move(xy), std::move(ringCounts),
                     std::move(ringHoles), bounds, std::move(attrs), std::move(featureRingOffsets),
                     std::move(ringVertexOffsets), std::move(boxes), std::move(o));
  }
};

// Shortest text that reads back as the same double; a whole number keeps one decimal (120.0).
void appendWktNumber(QString& out, double v) {
  // The shortest form of a double takes at most 24 characters, so the call can't run out of room
  // and its error code isn't looked at.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, size_t(res.ptr - buf));
  out += QLatin1String(text.data(), qsizetype(text.size()));
  // Digits and a minus sign alone mean a whole number: 120 becomes 120.0, while 0.5, 1e+22 and nan
  // already hold another character and stay as they are.
  if (text.find_first_not_of("-0123456789") == std::string_view::npos) out += QLatin1String(".0");
}

// Sums the areas of the polygon features, one feature at a time.
struct AreaSummer {
  QList<EditableFeature> features;
  QString crsName, geometryType;
  int recommendedAreaMode = 1;
  int epsg = 0;
  bool sourceIsProjected = false;
  // Null means the shared instance.
  MivoNative* engine = nullptr;

  bool active = false;
  bool failed = false;
  int effectiveEpsg = 0;
  double geodesic = 0, planar = 0;

  // Must run before the first feature(): until then `active` is false and features are skipped.
  // Areas are summed for polygon layers with a projected source and a known EPSG code.
  void start() {
    effectiveEpsg = _effectiveEditableSourceEpsg(features, epsg, crsName);
    active = isPolygonType(geometryType) && sourceIsProjected && effectiveEpsg >= 1;
  }

  void feature(qsizetype k) {
    if (!active || failed) return;
    const std::optional<QStringList> parts = _editableFeaturePolygonWkt(features[k]);
    // A feature that isn't a polygon, or has no ring large enough to write, adds nothing and isn't
    // a failure.
    if (!parts) return;
    try {
      MivoNative& m = engine ? *engine : MivoNative::instance();
      for (const QString& text : *parts) {
        // The sign is dropped, so a negative area can't cancel out another part's.
        const double g = std::abs(m.geodesicArea(text));
        // The text is in longitude and latitude, which is EPSG 4326 already; other codes need the
        // transform before the planar area means anything.
        const QString projected =
            effectiveEpsg == 4326 ? text : m.transformWkt(text, 4326, effectiveEpsg);
        const double a = std::abs(m.area(projected));
        // The two sums are guarded separately: a part with an unusable geodesic area can still add
        // its planar one.
        if (std::isfinite(g) && g > 0) geodesic += g;
        if (std::isfinite(a) && a > 0) planar += a;
      }
    } catch (...) {
      // One failed call makes both totals unknown: report none rather than a part.
      failed = true;
    }
  }

  // Zero stands for "unknown" here, both when summing was never active and when a call failed. The
  // CRS fields pass through either way.
  EditableLayerAreaMetadata result() const {
    const bool ok = active && !failed;
    return {ok ? geodesic : 0.0, ok ? planar : 0.0, sourceIsProjected, crsName,
            recommendedAreaMode};
  }
};

}  // namespace

// ---- packing

LayerData packEditableFeatures(const QList<EditableFeature>& features,
                               const QStringList& fieldNames, const QString& geometryType,
                               qint64 epsg,
                               const std::optional<EditableLayerAreaMetadata>& areaMetadata,
                               bool allowLocalPlanarFallback) {
  Packer packer{.features = features,
                .fieldNames = fieldNames,
                .geometryType = geometryType,
                .epsg = epsg,
                .meta = areaMetadata,
                .allowLocalPlanarFallback = allowLocalPlanarFallback};
  // Two separate loops, because allocate() needs the totals of every feature before the first
  // write.
  for (qsizetype k = 0; k < features.size(); ++k) packer.count(k);
  packer.allocate();
  for (qsizetype k = 0; k < features.size(); ++k) packer.write(k);
  return packer.build();
}

QFuture<LayerData> packEditableFeaturesAsync(QList<EditableFeature> features,
                                             QStringList fieldNames, QString geometryType,
                                             qint64 epsg, EditableLayerAreaMetadata areaMetadata,
                                             Float64Array featurePlanarAreaM2,
                                             bool allowLocalPlanarFallback) {
  // Shared by the loop callbacks and the final one, which are still needed after this function has
  // returned.
  auto packer =
      std::make_shared<Packer>(Packer{.features = std::move(features),
                                      .fieldNames = std::move(fieldNames),
                                      .geometryType = std::move(geometryType),
                                      .epsg = epsg,
                                      .meta = std::move(areaMetadata),
                                      .featurePlanarAreaM2 = std::move(featurePlanarAreaM2),
                                      .allowLocalPlanarFallback = allowLocalPlanarFallback});
  // allocate() sits in the second loop's length callback, so that callback has to run once, after
  // the counting loop has finished.
  std::vector<SlicedLoop> loops{
      {[packer] { return packer->features.size(); }, [packer](qsizetype k) { packer->count(k); }},
      {[packer] {
         packer->allocate();
         return packer->features.size();
       },
       [packer](qsizetype k) { packer->write(k); }},
  };
  return runSlicedOnThisThread<LayerData>(std::move(loops), kPackSlice,
                                          [packer] { return packer->build(); });
}

// ---- area metadata

EditableLayerAreaMetadata computeEditableLayerAreaMetadata(
    const QList<EditableFeature>& features, const QString& crsName, const QString& geometryType,
    int recommendedAreaMode, int epsg, bool sourceIsProjected, MivoNative* engine) {
  AreaSummer s{.features = features,
               .crsName = crsName,
               .geometryType = geometryType,
               .recommendedAreaMode = recommendedAreaMode,
               .epsg = epsg,
               .sourceIsProjected = sourceIsProjected,
               .engine = engine};
  // Has to come before the loop; it decides whether feature() does any work.
  s.start();
  for (qsizetype k = 0; k < features.size(); ++k) s.feature(k);
  return s.result();
}

QFuture<EditableLayerAreaMetadata> computeEditableLayerAreaMetadataAsync(
    QList<EditableFeature> features, int yieldInterval, QString crsName, QString geometryType,
    int recommendedAreaMode, int epsg, bool sourceIsProjected, MivoNative* engine) {
  auto s = std::make_shared<AreaSummer>(AreaSummer{.features = std::move(features),
                                                   .crsName = std::move(crsName),
                                                   .geometryType = std::move(geometryType),
                                                   .recommendedAreaMode = recommendedAreaMode,
                                                   .epsg = epsg,
                                                   .sourceIsProjected = sourceIsProjected,
                                                   .engine = engine});
  // The length callback doubles as the setup step: start() runs there, ahead of the first feature.
  std::vector<SlicedLoop> loops{{[s] {
                                   s->start();
                                   return s->features.size();
                                 },
                                 [s](qsizetype k) { s->feature(k); }}};
  return runSlicedOnThisThread<EditableLayerAreaMetadata>(std::move(loops), yieldInterval,
                                                          [s] { return s->result(); });
}

// ---- polygon text and coordinate system

QList<QPointF> _closedRingLngLatCoords(const EditRing& ring) {
  QList<QPointF> out;
  if (ring.isEmpty()) return out;
  out.reserve(ring.size() + 1);
  for (const EditPoint& p : ring) out << p.lngLat();
  // Repeats the first point unless the ring is closed already: A, B, C gives A, B, C, A, while A,
  // B, C, A stays as it is. A single point equals itself and isn't repeated.
  if (out.first().x() != out.last().x() || out.first().y() != out.last().y()) out << out.first();
  return out;
}

// Gives one POLYGON text per outer ring together with the holes that follow it. Hole flags no,
// yes, no give the parts {0, 1} and {2}, so two texts.
std::optional<QStringList> _editableFeaturePolygonWkt(const EditableFeature& feature) {
  if (!feature.isPolygon()) return std::nullopt;
  // A ring starts a new part unless it is a hole following a part.
  QList<QList<qsizetype>> parts;
  for (qsizetype r = 0; r < feature.rings.size(); ++r) {
    // The test for an empty list lets a leading ring marked as a hole open a part too;
    // parts.last() would have nothing to return otherwise.
    if (!feature.holeAt(r) || parts.isEmpty()) parts.append(QList<qsizetype>{});
    parts.last() << r;
  }
  QStringList texts;
  for (const QList<qsizetype>& part : parts) {
    QString text;
    for (qsizetype j = 0; j < part.size(); ++j) {
      const QList<QPointF> coords = _closedRingLngLatCoords(feature.rings[part[j]]);
      // A closed triangle has 4 points, the least that encloses an area. A smaller hole is skipped
      // on its own.
      if (coords.size() < 4) {
        // Holes of an outer ring too small to write would stand alone as outer rings and
        // count as area: the whole part is left out.
        if (j == 0) break;
        continue;
      }
      // An empty text means that the part's first ring is being written; later rings are appended
      // as holes, as in "POLYGON((...), (...))".
      text += text.isEmpty() ? QLatin1String("POLYGON((") : QLatin1String(", (");
      for (qsizetype i = 0; i < coords.size(); ++i) {
        if (i > 0) text += QLatin1String(", ");
        appendWktNumber(text, coords[i].x());
        text += QLatin1Char(' ');
        appendWktNumber(text, coords[i].y());
      }
      text += QLatin1Char(')');
    }
    if (!text.isEmpty()) texts << text + QLatin1Char(')');
  }
  // Callers get no value instead of an empty list, so one test covers every case with nothing to
  // measure.
  if (texts.isEmpty()) return std::nullopt;
  return texts;
}

// The middle of the longitude range, not the mean of the points: 100, 101 and 110 give 105.
// Non-finite longitudes are ignored.
std::optional<double> _editableFeaturesCenterLng(const QList<EditableFeature>& features) {
  double lo = kInf, hi = -kInf;
  for (const EditableFeature& f : features)
    for (const EditRing& ring : f.rings)
      for (const EditPoint& p : ring) {
        const double lng = p.lngLat().x();
        if (!std::isfinite(lng)) continue;
        lo = std::min(lo, lng);
        hi = std::max(hi, lng);
      }
  // Still inverted, so no finite longitude was found.
  if (lo > hi) return std::nullopt;
  return (lo + hi) / 2.0;
}

int _effectiveEditableSourceEpsg(const QList<EditableFeature>& features, int epsg,
                                 const QString& crsName) {
  // A given code wins, then one inferred from the CRS name. The scan over every point for the
  // centre longitude is left to the last resort.
  if (epsg > 0) return epsg;
  if (const std::optional<int> named = inferEpsgFromCrsName(crsName); named && *named > 0)
    return *named;
  return effectiveSourceEpsgForCrs(epsg, crsName, _editableFeaturesCenterLng(features));
}

}  // namespace terrakit
