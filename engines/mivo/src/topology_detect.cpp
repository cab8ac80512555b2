#include "topology_detect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "cancel.h"
#include "topology_json.h"

namespace mivo::topo {

namespace {

constexpr double kRadToDeg = 180.0 / std::numbers::pi;
// Features per gap tile: small enough for quick local unions, large enough that the margins
// shared with the neighbouring tiles stay a small part of the work.
constexpr size_t kFeaturesPerTile = 256;
// Gap pieces of neighbouring tiles overlap by this much so that their union joins them.
constexpr double kSeamDeg = 1e-9;
// GEOS simplifies what it offsets by a hundredth of the offset distance, dropping shallower
// dents of the outline.
constexpr double kOffsetSmoothing = 0.01;
// The mouths of a crack, where it opens to the outside, span its width at either end, or a
// little more where it ends at a slant; a thin piece with longer mouths lies along the outside
// of the covered area (see findGaps).
constexpr double kCrackMouthWidths = 4;

struct BufferParams {
  GEOSBufferParams* p;
  BufferParams() : p(GEOSBufferParams_create_r(geosContext())) {
    if (!p) throw std::runtime_error("buffer parameters");
    GEOSContextHandle_t h = geosContext();
    // Mitred offsets keep straight edges and right angles exact, so the closing adds nothing
    // along edges and corners and a strip between two parallel edges comes out as the strip.
    GEOSBufferParams_setJoinStyle_r(h, p, GEOSBUF_JOIN_MITRE);
    GEOSBufferParams_setMitreLimit_r(h, p, 2.0);
    GEOSBufferParams_setQuadrantSegments_r(h, p, 8);
  }
  ~BufferParams() { GEOSBufferParams_destroy_r(geosContext(), p); }
};

// Overlay that survives invalid input by repairing both sides once.
enum class Op { Intersection, Difference, Union };

GeomPtr overlayOnce(Op op, const GEOSGeometry* a, const GEOSGeometry* b) {
  GEOSContextHandle_t h = geosContext();
  switch (op) {
    case Op::Intersection:
      return own(GEOSIntersection_r(h, a, b));
    case Op::Difference:
      return own(GEOSDifference_r(h, a, b));
    case Op::Union:
      return own(GEOSUnion_r(h, a, b));
  }
  return nullptr;
}

// The polygons of `g` inside the box, by a full overlay (the quick rectangle clip of GEOS can
// lose parts of polygons that are invalid in the small); null when none or on failure.
GeomPtr clipToBox(const GEOSGeometry* g, const Box& b) {
  GEOSContextHandle_t h = geosContext();
  GeomPtr rect = own(GEOSGeom_createRectangle_r(h, b.minX, b.minY, b.maxX, b.maxY));
  if (!rect) return nullptr;
  GeomPtr c = overlayOnce(Op::Intersection, g, rect.get());
  if (!c) {
    GeomPtr valid = makeValid(g);
    if (valid) c = overlayOnce(Op::Intersection, valid.get(), rect.get());
  }
  if (!c) return nullptr;
  return polygonsToGeometry(polygonParts(c.get()));
}

Box grow(const Box& b, double dx, double dy) {
  return {b.minX - dx, b.minY - dy, b.maxX + dx, b.maxY + dy};
}

Json pointJson(const Pt& p) { return Json::array({p.x, p.y}); }

// Union of polygons that tile the plane without overlapping and meet along identical edges,
// as stand and parcel layers mostly do: shared edges are dropped instead of overlaid, many
// times faster. Null when the polygons are not such a coverage here (the result is then not a
// valid polygon of their summed area), and the caller takes the full union.
GeomPtr coverageUnion(const GEOSGeometry* polygons) {
  GEOSContextHandle_t h = geosContext();
  GeomPtr u = own(GEOSCoverageUnion_r(h, polygons));
  if (!u || GEOSisValid_r(h, u.get()) != 1) return nullptr;
  double sum = 0;
  const int n = GEOSGetNumGeometries_r(h, polygons);
  for (int i = 0; i < n; ++i) {
    double a = 0;
    if (GEOSArea_r(h, GEOSGetGeometryN_r(h, polygons, i), &a) != 1) return nullptr;
    sum += a;
  }
  double area = 0;
  if (GEOSArea_r(h, u.get(), &area) != 1 || std::abs(area - sum) > sum * 1e-9) return nullptr;
  return u;
}

// The closing of `covered` (longitude/latitude) by a disc of `radiusM`, done in a metric frame
// around `around`: what it adds to `covered` is the space too narrow for the disc.
GeomPtr closingOf(const GEOSGeometry* covered, const Box& around, double radiusM) {
  GEOSContextHandle_t h = geosContext();
  const LocalFrame frame = LocalFrame::around(around);
  GeomPtr metric = frame.toMetres(covered);
  if (!metric) throw std::runtime_error("transform");
  BufferParams params;
  GeomPtr dilated = own(GEOSBufferWithParams_r(h, metric.get(), params.p, radiusM));
  if (!dilated) throw std::runtime_error("buffer");
  GeomPtr closed = own(GEOSBufferWithParams_r(h, dilated.get(), params.p, -radiusM));
  if (!closed) throw std::runtime_error("buffer");
  GeomPtr closedDeg = frame.toDegrees(closed.get());
  if (!closedDeg) throw std::runtime_error("transform");
  // The closed outline comes back from the metric frame a fraction of a millimetre off the
  // features' edges it runs along; moved onto their vertices, it runs on those edges, and the
  // difference leaves no thread along them.
  const double snapDeg = std::min(1e-8, radiusM * 1e-3 / metresPerDegLat(around.minY));
  if (GeomPtr snapped = own(GEOSSnap_r(h, closedDeg.get(), covered, snapDeg));
      snapped && GEOSisValid_r(h, snapped.get()) == 1)
    closedDeg = std::move(snapped);
  return closedDeg;
}

// The gaps of one tile, clipped to its core.
std::vector<GeomPtr> tileGaps(const FlatLayer& layer, const std::vector<size_t>& ids,
                              const Box& core, const Box& grown, double radiusM) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> polys;
  for (size_t id : ids) {
    GeomPtr g = layer.polygon(uint32_t(id));
    if (!g) continue;
    // Far parts of features larger than the tile do not matter here; cutting them keeps the
    // union small. Smaller ones go in whole.
    const Box& b = layer.box(uint32_t(id));
    if (b.maxX - b.minX > grown.maxX - grown.minX || b.maxY - b.minY > grown.maxY - grown.minY) {
      GeomPtr c = clipToBox(g.get(), grown);
      if (c) g = std::move(c);
    }
    polys.push_back(std::move(g));
  }
  std::vector<GeomPtr> out;
  if (polys.empty()) return out;
  GeomPtr all = collect(GEOS_GEOMETRYCOLLECTION, std::move(polys));
  if (!all) throw std::runtime_error("collect");
  GeomPtr covered = coverageUnion(all.get());
  if (!covered) covered = robustUnion(all.get());
  if (!covered) throw std::runtime_error("union");

  GeomPtr closedDeg = closingOf(covered.get(), core, radiusM);
  // The difference in degrees keeps the features' own vertices on the gaps' edges.
  GeomPtr gaps = overlayOnce(Op::Difference, closedDeg.get(), covered.get());
  if (!gaps) {
    GeomPtr closedValid = makeValid(closedDeg.get());
    GeomPtr coveredValid = makeValid(covered.get());
    if (closedValid && coveredValid)
      gaps = overlayOnce(Op::Difference, closedValid.get(), coveredValid.get());
  }
  if (!gaps) throw std::runtime_error("difference");
  if (GEOSisEmpty_r(h, gaps.get()) == 1) return out;
  GeomPtr clipped = clipToBox(gaps.get(), grow(core, kSeamDeg, kSeamDeg));
  if (!clipped) return out;
  return polygonParts(clipped.get());
}

}  // namespace

// A grid of tiles over the layer's extent, about `perTile` features each, square in metres.
struct TileGrid {
  Box extent;
  size_t nx = 1;
  size_t ny = 1;
  double dx = 0;
  double dy = 0;

  TileGrid(const Box& e, size_t features, size_t perTile) : extent(e) {
    // No feature with a usable ring: one tile, and no width to divide.
    if (extent.empty()) return;
    const size_t tiles = std::max<size_t>(1, (features + perTile - 1) / perTile);
    const LocalFrame mid = LocalFrame::around(extent);
    const double wM = std::max((extent.maxX - extent.minX) * mid.metresPerDegLon(), 1e-9);
    const double hM = std::max((extent.maxY - extent.minY) * mid.metresPerDegLat(), 1e-9);
    nx = size_t(std::clamp(std::round(std::sqrt(double(tiles) * wM / hM)), 1.0, double(tiles)));
    ny = std::max<size_t>(1, (tiles + nx - 1) / nx);
    dx = (extent.maxX - extent.minX) / double(nx);
    dy = (extent.maxY - extent.minY) / double(ny);
  }

  Box core(size_t tx, size_t ty) const {
    return {extent.minX + dx * double(tx), extent.minY + dy * double(ty),
            tx + 1 == nx ? extent.maxX : extent.minX + dx * double(tx + 1),
            ty + 1 == ny ? extent.maxY : extent.minY + dy * double(ty + 1)};
  }

  size_t indexOf(double x, double y) const {
    const auto cell = [](double v, double lo, double step, size_t n) {
      if (!(step > 0)) return size_t(0);
      return size_t(std::clamp(std::floor((v - lo) / step), 0.0, double(n - 1)));
    };
    return cell(y, extent.minY, dy, ny) * nx + cell(x, extent.minX, dx, nx);
  }
};

// --- gaps ----------------------------------------------------------------------------------

namespace {

// The widest-disc search halves an interval of radii until it is this small a share of the
// radius found, or this small in metres (both far below what a width is shown to), and takes
// no more than kMaxDiscSteps erosions whatever the piece's shape.
constexpr double kDiscRelativePrecision = 1e-3;
constexpr double kDiscPrecisionM = 1e-7;
constexpr int kMaxDiscSteps = 48;
// Arcs of the inner offsets: they round a reflex corner to within 0.2 % of the radius.
constexpr int kDiscQuadrantSegments = 16;

}  // namespace

// The disc's radius is the largest distance at which the piece's inner offset (a negative
// buffer) is not empty. Each step is one buffer, so the cost grows with the piece's vertices
// and the number of steps, never with how thin or how long the piece is; a grid search to a
// fixed precision would split cells along the whole length of a hairline sliver instead.
InscribedDisc inscribedDisc(const GEOSGeometry* lonLatPolygon, double minDiameterM) {
  GEOSContextHandle_t h = geosContext();
  InscribedDisc out;
  Box b;
  if (GEOSGeom_getXMin_r(h, lonLatPolygon, &b.minX) != 1 ||
      GEOSGeom_getYMin_r(h, lonLatPolygon, &b.minY) != 1 ||
      GEOSGeom_getXMax_r(h, lonLatPolygon, &b.maxX) != 1 ||
      GEOSGeom_getYMax_r(h, lonLatPolygon, &b.maxY) != 1)
    return out;
  out.centre = {(b.minX + b.maxX) / 2, (b.minY + b.maxY) / 2};
  const LocalFrame frame = LocalFrame::around(b);
  GeomPtr m = frame.toMetres(lonLatPolygon);
  if (!m) return out;
  double area = 0;
  if (GEOSArea_r(h, m.get(), &area) != 1 || !(area > 0)) return out;
  auto erosion = [&](double radius) {
    return own(GEOSBuffer_r(h, m.get(), -radius, kDiscQuadrantSegments));
  };
  GeomPtr inner;  // the last inner offset found not empty
  double lo = 0;
  // No disc inside is larger than the piece's own area.
  double hi = std::sqrt(area / std::numbers::pi);
  if (minDiameterM > 0) {
    // One erosion tells a piece too thin to report.
    if (!(minDiameterM / 2 < hi)) return out;
    inner = erosion(minDiameterM / 2);
    if (!inner || GEOSisEmpty_r(h, inner.get()) == 1) return out;
    lo = minDiameterM / 2;
  }
  for (int step = 0;
       step < kMaxDiscSteps && hi - lo > std::max(lo * kDiscRelativePrecision, kDiscPrecisionM);
       ++step) {
    const double mid = (lo + hi) / 2;
    GeomPtr e = erosion(mid);
    if (!e) break;  // GEOS gave up (or the work is being cancelled): keep what is known
    if (GEOSisEmpty_r(h, e.get()) == 1) {
      hi = mid;
    } else {
      lo = mid;
      inner = std::move(e);
    }
  }
  if (!inner) return out;
  out.diameterM = lo + hi;
  if (GeomPtr p = own(GEOSPointOnSurface_r(h, inner.get()))) {
    double x = 0, y = 0;
    if (GEOSGeomGetX_r(h, p.get(), &x) == 1 && GEOSGeomGetY_r(h, p.get(), &y) == 1)
      out.centre = {frame.toLon(x), frame.toLat(y)};
  }
  return out;
}

namespace {

// How close (degrees, about a centimetre) a gap piece and a feature or a crossing point must be
// to count as touching: the pieces are cut out along the features' own edges.
constexpr double kTouchDeg = 1e-7;

// The features within touching distance of a gap piece, ascending. The piece is first shrunk
// by `shrinkDeg` (a quarter of its width): threads of rounding width that its outline may
// trail along the features' edges are gone then and touch nothing.
std::vector<uint32_t> touchingFeatures(const FlatLayer& layer, const BoxTree& tree,
                                       const GEOSGeometry* piece, double shrinkDeg) {
  GEOSContextHandle_t h = geosContext();
  std::vector<uint32_t> out;
  GeomPtr core = shrinkDeg > 0 ? own(GEOSBuffer_r(h, piece, -shrinkDeg, 4)) : nullptr;
  const bool shrunk = core && GEOSisEmpty_r(h, core.get()) == 0;
  const GEOSGeometry* probe = shrunk ? core.get() : piece;
  const double reach = (shrunk ? 1.5 * shrinkDeg : 0) + kTouchDeg;
  Box b;
  if (GEOSGeom_getXMin_r(h, probe, &b.minX) != 1 || GEOSGeom_getYMin_r(h, probe, &b.minY) != 1 ||
      GEOSGeom_getXMax_r(h, probe, &b.maxX) != 1 || GEOSGeom_getYMax_r(h, probe, &b.maxY) != 1)
    return out;
  // Prepared once: each distance then walks the feature's edges against an index of the
  // probe's, not every pair of edges.
  PreparedPtr prepared(GEOSPrepare_r(h, probe));
  if (!prepared) return out;
  for (size_t id : tree.query(grow(b, reach, reach))) {
    GeomPtr g = layer.polygon(uint32_t(id));
    if (g && GEOSPreparedDistanceWithin_r(h, prepared.get(), g.get(), reach) == 1)
      out.push_back(uint32_t(id));
  }
  return out;
}

// Whether a point lies inside one of the features: uncovered space never does.
bool insideFeature(const FlatLayer& layer, const BoxTree& tree, const Pt& p) {
  GEOSContextHandle_t h = geosContext();
  GeomPtr point = own(GEOSGeom_createPointFromXY_r(h, p.x, p.y));
  if (!point) return false;
  for (size_t id : tree.query(Box{p.x, p.y, p.x, p.y})) {
    GeomPtr g = layer.polygon(uint32_t(id));
    if (g && GEOSContains_r(h, g.get(), point.get()) == 1) return true;
  }
  return false;
}

// An edge of a gap piece whose middle lies this close (degrees, about a micrometre) to a
// feature runs along that feature: the pieces are cut out along the features' own edges.
constexpr double kAlongFeatureDeg = 1e-11;

// How long a piece's outline runs along no feature, in metres: the lines the closing drew
// across the mouths of the space it filled.
double mouthLengthM(const FlatLayer& layer, const BoxTree& tree, const GEOSGeometry* piece) {
  GEOSContextHandle_t h = geosContext();
  std::vector<std::vector<Pt>> rings;
  appendRings(piece, rings);
  Box b;
  for (const auto& ring : rings)
    for (const Pt& p : ring) b.add(p.x, p.y);
  if (b.empty()) return 0;
  std::vector<GeomPtr> near;
  std::vector<PreparedPtr> prepared;
  for (size_t id : tree.query(grow(b, kAlongFeatureDeg, kAlongFeatureDeg))) {
    GeomPtr g = layer.polygon(uint32_t(id));
    if (!g) continue;
    prepared.emplace_back(GEOSPrepare_r(h, g.get()));
    near.push_back(std::move(g));
  }
  const LocalFrame frame = LocalFrame::around(b);
  double open = 0;
  for (const auto& ring : rings) {
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
      const Pt& a = ring[i];
      const Pt& c = ring[i + 1];
      GeomPtr mid = own(GEOSGeom_createPointFromXY_r(h, (a.x + c.x) / 2, (a.y + c.y) / 2));
      bool along = false;
      for (const PreparedPtr& f : prepared)
        along =
            along || (f && mid &&
                      GEOSPreparedDistanceWithin_r(h, f.get(), mid.get(), kAlongFeatureDeg) == 1);
      if (!along)
        open += std::hypot(frame.toX(c.x) - frame.toX(a.x), frame.toY(c.y) - frame.toY(a.y));
    }
  }
  return open;
}

// A piece that opens onto wider ground is a gap only as a channel: one that keeps most of its
// width over several times that width. Shrunk by kChannelCoreShare of its widest disc, a
// channel keeps a core along its length, at least kChannelWidths of that disc long; the corner
// where two edges of wider ground meet narrows steadily to its point, and only a stub by its
// mouth is left, or nothing.
constexpr double kChannelCoreShare = 0.4;
constexpr double kChannelWidths = 2;
// Outline on no feature shorter than this share of the piece's width is rounding, not a mouth.
constexpr double kMouthShare = 0.5;

bool isChannel(const GEOSGeometry* piece, double diameterM) {
  GEOSContextHandle_t h = geosContext();
  Box b;
  if (GEOSGeom_getXMin_r(h, piece, &b.minX) != 1 || GEOSGeom_getYMin_r(h, piece, &b.minY) != 1 ||
      GEOSGeom_getXMax_r(h, piece, &b.maxX) != 1 || GEOSGeom_getYMax_r(h, piece, &b.maxY) != 1)
    return true;  // cannot tell: the piece stays
  const LocalFrame frame = LocalFrame::around(b);
  GeomPtr m = frame.toMetres(piece);
  if (!m) return true;
  GeomPtr core = own(GEOSBuffer_r(h, m.get(), -kChannelCoreShare * diameterM, 8));
  if (!core) return true;
  if (GEOSisEmpty_r(h, core.get()) == 1) return false;
  double perimeter = 0;
  if (GEOSLength_r(h, core.get(), &perimeter) != 1) return true;
  // A thin core is about half its outline long.
  return perimeter / 2 >= kChannelWidths * diameterM;
}

// A part of the space between a gap's sides is that gap when it shares more than this share of
// the piece the check found: rounding slivers along the sides share next to nothing.
constexpr double kOwnSpaceShare = 1e-3;

// The area of a gap by itself: the space that the closing of the features along its edge, and
// of no other, leaves between them around the piece. Where the closing of the whole tile draws
// a gap's mouths depends on whatever else lies there: the sharp point of another feature at a
// mouth (the lobe of a bow-tie) bends the closed outline into the gap and cuts a corner
// off it. Closed over its sides alone, a strip between two parcels is the strip from mouth to
// mouth. Other features that reach into that space are taken out of it. The piece's own area
// when the closing fails or holds nothing of the piece.
double ownGapAreaM2(const FlatLayer& layer, const BoxTree& tree, const GEOSGeometry* piece,
                    const std::vector<uint32_t>& sides, double radiusM, double pieceAreaM2) {
  const Box b = boxOf(piece);
  if (b.empty() || sides.size() < 2) return pieceAreaM2;
  // Three tolerances around the piece, as a tile's margin: the sides' cut edges lie beyond the
  // closing's reach.
  const double reachM = 6 * radiusM;
  const double marginLat = reachM / metresPerDegLat((b.minY + b.maxY) / 2);
  const double farLat =
      std::min(89.0, std::max(std::abs(b.minY - marginLat), std::abs(b.maxY + marginLat)));
  const Box near = grow(b, std::min(360.0, reachM / metresPerDegLon(farLat)), marginLat);
  try {
    std::vector<GeomPtr> polys;
    for (uint32_t id : sides) {
      GeomPtr g = layer.polygon(id);
      if (!g) continue;
      if (GeomPtr c = clipToBox(g.get(), near)) polys.push_back(std::move(c));
    }
    if (polys.size() < 2) return pieceAreaM2;
    GeomPtr bag = collect(GEOS_GEOMETRYCOLLECTION, std::move(polys));
    if (!bag) return pieceAreaM2;
    GeomPtr covered = coverageUnion(bag.get());
    if (!covered) covered = robustUnion(bag.get());
    if (!covered) return pieceAreaM2;
    GeomPtr closed = closingOf(covered.get(), b, radiusM);
    GeomPtr space = overlayOnce(Op::Difference, closed.get(), covered.get());
    if (!space) return pieceAreaM2;
    std::vector<GeomPtr> held;
    for (auto& part : polygonParts(space.get())) {
      GeomPtr common = overlayOnce(Op::Intersection, part.get(), piece);
      if (common && geodesicAreaM2(common.get()) > kOwnSpaceShare * pieceAreaM2)
        held.push_back(std::move(part));
    }
    GeomPtr gap = polygonsToGeometry(std::move(held));
    if (!gap) return pieceAreaM2;
    for (size_t id : tree.query(boxOf(gap.get()))) {
      if (std::find(sides.begin(), sides.end(), uint32_t(id)) != sides.end()) continue;
      GeomPtr other = layer.polygon(uint32_t(id));
      if (!other) continue;
      // Another feature may cross itself (a bow-tie): the overlay then takes it repaired.
      GeomPtr valid =
          GEOSisValid_r(geosContext(), other.get()) == 1 ? nullptr : makeValid(other.get());
      const GEOSGeometry* o = valid ? valid.get() : other.get();
      GeomPtr inside =
          polygonsToGeometry(polygonParts(overlayOnce(Op::Intersection, gap.get(), o).get()));
      if (!inside) continue;  // it only touches the gap
      gap = polygonsToGeometry(polygonParts(overlayOnce(Op::Difference, gap.get(), o).get()));
      if (!gap) return pieceAreaM2;
    }
    return geodesicAreaM2(gap.get());
  } catch (const std::runtime_error&) {
    return pieceAreaM2;  // a failed overlay (or one stopped by a cancel, heard by the caller)
  }
}

}  // namespace

Pt centreOf(const GEOSGeometry* lonLatPolygon, const InscribedDisc* disc) {
  GEOSContextHandle_t h = geosContext();
  GeomPtr c = own(GEOSGetCentroid_r(h, lonLatPolygon));
  double x = 0, y = 0;
  if (c && GEOSisEmpty_r(h, c.get()) == 0 && GEOSIntersects_r(h, lonLatPolygon, c.get()) == 1 &&
      GEOSGeomGetX_r(h, c.get(), &x) == 1 && GEOSGeomGetY_r(h, c.get(), &y) == 1)
    return {x, y};
  return disc ? disc->centre : inscribedDisc(lonLatPolygon, 0).centre;
}

std::vector<GapIssue> findGaps(const FlatLayer& layer, double toleranceM) {
  std::vector<GapIssue> result;
  if (!(toleranceM > 0) || !std::isfinite(toleranceM)) return result;
  const Box extent = layer.extent();
  if (extent.empty()) return result;

  size_t used = 0;
  for (uint32_t f = 0; f < layer.featureCount(); ++f) used += layer.box(f).empty() ? 0 : 1;
  const TileGrid grid(extent, used, kFeaturesPerTile);

  BoxTree tree;
  for (uint32_t f = 0; f < layer.featureCount(); ++f) tree.insert(layer.box(f), f);

  struct Tile {
    Box core;
    Box grown;
    std::vector<size_t> ids;
  };
  std::vector<Tile> work;
  for (size_t ty = 0; ty < grid.ny; ++ty) {
    for (size_t tx = 0; tx < grid.nx; ++tx) {
      const Box core = grid.core(tx, ty);
      // The closing at a point depends on what lies within the tolerance of it; three
      // tolerances of margin leave room for the clipped features' cut edges.
      const double marginLat = 3 * toleranceM / metresPerDegLat((core.minY + core.maxY) / 2);
      const double farLat = std::min(
          89.0, std::max(std::abs(core.minY - marginLat), std::abs(core.maxY + marginLat)));
      const double marginLon = std::min(360.0, 3 * toleranceM / metresPerDegLon(farLat));
      Tile t{core, grow(core, marginLon, marginLat), {}};
      t.ids = tree.query(t.grown);
      if (!t.ids.empty()) work.push_back(std::move(t));
    }
  }

  std::vector<std::vector<GeomPtr>> pieces(work.size());
  // A gap exactly as wide as the tolerance is inside the check: the two offsets must meet
  // across it with room to spare, not stop a rounding short of each other. Mitred offsets
  // close a strip between parallel edges whole, its mouths cut straight from corner to corner.
  const double radiusM = toleranceM * 0.5 * (1 + kToleranceSlack);
  parallelChunks(work.size(), 1, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i)
      pieces[i] = tileGaps(layer, work[i].ids, work[i].core, work[i].grown, radiusM);
  });

  std::vector<GeomPtr> all;
  for (auto& list : pieces)
    for (auto& p : list) all.push_back(std::move(p));
  if (all.empty()) return result;
  GeomPtr merged;
  if (all.size() == 1) {
    merged = std::move(all[0]);
  } else {
    GeomPtr bag = collect(GEOS_GEOMETRYCOLLECTION, std::move(all));
    if (!bag) throw std::runtime_error("collect");
    merged = robustUnion(bag.get());
    if (!merged) throw std::runtime_error("union");
  }
  // GEOS's offsets smooth away dents of an outline shallower than a hundredth of their distance,
  // so the closing also lays thin slivers along the outside of the covered area, mostly where
  // the edges of overlapping or adjoining features run along each other a rounding apart. A
  // piece no wider than twice that whose mouths (where it opens to the outside) are far longer
  // than it is wide is such a sliver: the outline's own shape, never space between features. A
  // crack as thin opens, if at all, only across its own width at its ends, and stays a gap.
  const double smoothedM = 2 * kOffsetSmoothing * radiusM;
  // Piece by piece, cheapest test first; a cancel is heard between pieces, and no test takes
  // more than a bounded number of passes over the piece's vertices.
  for (auto& part : polygonParts(merged.get())) {
    throwIfCancelled();
    const double area = geodesicAreaM2(part.get());
    if (area < kMinGapAreaM2) continue;
    const InscribedDisc disc = inscribedDisc(part.get(), kMinGapWidthM);
    if (disc.diameterM < kMinGapWidthM) continue;
    if (insideFeature(layer, tree, disc.centre)) continue;
    const double mouthM = mouthLengthM(layer, tree, part.get());
    if (disc.diameterM <= smoothedM && mouthM > kCrackMouthWidths * disc.diameterM) continue;
    // Open onto wider ground (a clearing between parcels, or the layer's outside): only a
    // channel is a gap, never a corner of that ground.
    if (mouthM > kMouthShare * disc.diameterM && !isChannel(part.get(), disc.diameterM)) continue;
    // Space next to one feature only is the corner of its own outline.
    const double shrinkDeg = disc.diameterM / 4 / metresPerDegLon(disc.centre.y);
    std::vector<uint32_t> around = touchingFeatures(layer, tree, part.get(), shrinkDeg);
    if (around.size() < 2) continue;
    const Pt centre = centreOf(part.get(), &disc);
    const double own = ownGapAreaM2(layer, tree, part.get(), around, radiusM, area);
    result.push_back({std::move(part), own, disc.diameterM, centre, std::move(around)});
  }
  return result;
}

// --- overlaps ------------------------------------------------------------------------------

std::vector<OverlapIssue> findOverlaps(const FlatLayer& layer) {
  const uint32_t n = layer.featureCount();
  BoxTree tree;
  for (uint32_t f = 0; f < n; ++f) tree.insert(layer.box(f), f);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (uint32_t i = 0; i < n; ++i) {
    if (layer.box(i).empty()) continue;
    const Box& bi = layer.box(i);
    for (size_t j : tree.query(bi)) {
      if (j <= i) continue;
      // Boxes that only touch (neighbours of a grid) cannot hold a shared area.
      const Box& bj = layer.box(uint32_t(j));
      if (std::min(bi.maxX, bj.maxX) <= std::max(bi.minX, bj.minX) ||
          std::min(bi.maxY, bj.maxY) <= std::max(bi.minY, bj.minY))
        continue;
      pairs.emplace_back(i, uint32_t(j));
    }
  }

  // Pairs by the tile of their first feature. A tile whose features (with their partners)
  // form a clean coverage has no overlap among them, and its pairs need no overlay.
  const TileGrid grid(layer.extent(), n, kFeaturesPerTile);
  auto tileOf = [&](uint32_t f) {
    const Box& b = layer.box(f);
    return grid.indexOf((b.minX + b.maxX) / 2, (b.minY + b.maxY) / 2);
  };
  std::stable_sort(pairs.begin(), pairs.end(),
                   [&](const auto& l, const auto& r) { return tileOf(l.first) < tileOf(r.first); });
  std::vector<std::pair<size_t, size_t>> groups;
  for (size_t k = 0; k < pairs.size();) {
    size_t e = k + 1;
    const size_t tile = tileOf(pairs[k].first);
    while (e < pairs.size() && tileOf(pairs[e].first) == tile) ++e;
    groups.emplace_back(k, e);
    k = e;
  }

  std::vector<std::vector<OverlapIssue>> found(groups.size());
  parallelChunks(groups.size(), 1, [&](size_t, size_t begin, size_t end) {
    GEOSContextHandle_t h = geosContext();
    for (size_t g = begin; g < end; ++g) {
      const auto [first, last] = groups[g];
      std::vector<uint32_t> ids;
      for (size_t k = first; k < last; ++k) {
        ids.push_back(pairs[k].first);
        ids.push_back(pairs[k].second);
      }
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      std::vector<GeomPtr> polys;
      std::vector<int> partOf(ids.size(), -1);
      for (size_t k = 0; k < ids.size(); ++k) {
        if (GeomPtr p = layer.polygon(ids[k])) {
          partOf[k] = int(polys.size());
          polys.push_back(std::move(p));
        }
      }
      GeomPtr bag = collect(GEOS_GEOMETRYCOLLECTION, std::move(polys));
      if (!bag) throw std::runtime_error("collect");
      if (coverageUnion(bag.get())) continue;
      auto geometry = [&](uint32_t f) -> const GEOSGeometry* {
        const size_t k = size_t(std::lower_bound(ids.begin(), ids.end(), f) - ids.begin());
        return partOf[k] < 0 ? nullptr : GEOSGetGeometryN_r(h, bag.get(), partOf[k]);
      };
      uint32_t preparedFor = UINT32_MAX;
      PreparedPtr prepared;
      for (size_t k = first; k < last; ++k) {
        const auto [i, j] = pairs[k];
        const GEOSGeometry* a = geometry(i);
        const GEOSGeometry* b = geometry(j);
        if (!a || !b) continue;
        if (preparedFor != i) {
          prepared.reset(GEOSPrepare_r(h, a));
          preparedFor = i;
        }
        if (prepared && GEOSPreparedIntersects_r(h, prepared.get(), b) != 1) continue;
        GeomPtr common = overlayOnce(Op::Intersection, a, b);
        if (!common) {
          GeomPtr va = makeValid(a);
          GeomPtr vb = makeValid(b);
          if (va && vb) common = overlayOnce(Op::Intersection, va.get(), vb.get());
        }
        if (!common) continue;
        GeomPtr area = polygonsToGeometry(polygonParts(common.get()));
        if (!area) continue;
        const double m2 = geodesicAreaM2(area.get());
        if (m2 < kMinOverlapAreaM2) continue;
        const Pt centre = centreOf(area.get());
        found[g].push_back({std::move(area), m2, i, j, centre});
      }
    }
  });
  std::vector<OverlapIssue> result;
  for (auto& list : found)
    for (auto& o : list) result.push_back(std::move(o));
  std::sort(result.begin(), result.end(), [](const OverlapIssue& l, const OverlapIssue& r) {
    return std::pair(l.first, l.second) < std::pair(r.first, r.second);
  });
  return result;
}

// --- spikes --------------------------------------------------------------------------------

std::vector<SpikeHit> ringSpikes(const std::vector<Pt>& ring, double angleDeg, double minLengthM) {
  std::vector<SpikeHit> hits;
  const size_t n = ring.size();
  if (n < 3 || !(angleDeg > 0)) return hits;
  const double limit = angleDeg / kRadToDeg;
  std::vector<char> used(n, 0);
  auto at = [&](size_t i) -> const Pt& { return ring[i % n]; };

  // Single-vertex spikes first, then slivers with blunt tips of two and three vertices.
  const size_t maxTip = std::min<size_t>(3, n - 2);
  for (size_t count = 1; count <= maxTip; ++count) {
    for (size_t i = 0; i < n; ++i) {
      bool clash = false;
      for (size_t k = 0; k < count; ++k) clash = clash || used[(i + k) % n];
      if (clash) continue;
      const Pt& a = at(i);
      const Pt& b = at(i + count - 1);
      const Pt& p = at(i + n - 1);
      const Pt& q = at(i + count);
      // Arms from the tip back to the base, in metres of a frame at the tip.
      const double kx = metresPerDegLon(a.y);
      const double ky = metresPerDegLat(a.y);
      const double ux = (p.x - a.x) * kx, uy = (p.y - a.y) * ky;
      const double wx = (q.x - b.x) * kx, wy = (q.y - b.y) * ky;
      const double lu = std::hypot(ux, uy);
      const double lw = std::hypot(wx, wy);
      if (!(lu > 0) || !(lw > 0)) continue;
      const double theta = std::atan2(std::abs(ux * wy - uy * wx), ux * wx + uy * wy);
      if (theta >= limit * 1.02) continue;
      double tip = 0;
      for (size_t k = 0; k + 1 < count; ++k) {
        const Pt& s = at(i + k);
        const Pt& e = at(i + k + 1);
        tip += std::hypot((e.x - s.x) * kx, (e.y - s.y) * ky);
      }
      // A blunt tip is a sliver only when it looks as sharp as a spike from its base.
      if (count > 1 && std::atan2(tip, std::min(lu, lw)) >= limit) continue;

      // Exact measures on the ellipsoid for the decision and the report.
      double angle = theta * kRadToDeg;
      if (count == 1) {
        angle = std::abs(geodesicAzimuthDeg(a, p) - geodesicAzimuthDeg(a, q));
        if (angle > 180) angle = 360 - angle;
      }
      if (angle >= angleDeg) continue;
      const double length = std::min(geodesicDistanceM(a, p), geodesicDistanceM(b, q));
      if (length < minLengthM) continue;
      hits.push_back({i, count, angle, length});
      for (size_t k = 0; k < count; ++k) used[(i + k) % n] = 1;
    }
  }
  std::sort(hits.begin(), hits.end(),
            [](const SpikeHit& l, const SpikeHit& r) { return l.first < r.first; });
  return hits;
}

std::vector<PointIssue> findSpikes(const FlatLayer& layer, double angleDeg, double minLengthM) {
  const uint32_t n = layer.featureCount();
  constexpr size_t kChunk = 2048;
  std::vector<std::vector<PointIssue>> found((n + kChunk - 1) / kChunk);
  parallelChunks(n, kChunk, [&](size_t, size_t begin, size_t end) {
    std::vector<PointIssue>& out = found[begin / kChunk];
    for (size_t f = begin; f < end; ++f) {
      for (uint32_t r = layer.ringBegin(uint32_t(f)); r < layer.ringEnd(uint32_t(f)); ++r) {
        const std::vector<Pt> ring = cleanRing(layer.ringXy(r), layer.ringSize(r));
        for (const SpikeHit& hit : ringSpikes(ring, angleDeg, minLengthM)) {
          const size_t m = ring.size();
          PointIssue issue;
          issue.feature = uint32_t(f);
          issue.line.push_back(ring[(hit.first + m - 1) % m]);
          for (size_t k = 0; k < hit.count; ++k) issue.line.push_back(ring[(hit.first + k) % m]);
          issue.line.push_back(ring[(hit.first + hit.count) % m]);
          if (hit.count == 1) {
            issue.point = ring[hit.first];
          } else {
            const Pt& s = ring[hit.first];
            const Pt& e = ring[(hit.first + hit.count - 1) % m];
            issue.point = {(s.x + e.x) / 2, (s.y + e.y) / 2};
          }
          issue.angleDeg = hit.angleDeg;
          issue.lengthM = hit.lengthM;
          issue.kind = hit.count == 1 ? "spike" : "sliver";
          out.push_back(std::move(issue));
        }
      }
    }
  });
  std::vector<PointIssue> result;
  for (auto& list : found)
    for (auto& i : list) result.push_back(std::move(i));
  return result;
}

// --- kinks ---------------------------------------------------------------------------------

namespace {

struct Seg {
  Pt a, b;
  uint32_t ring;
  uint32_t index;
  double minX, maxX, minY, maxY;
};

int orient(const Pt& a, const Pt& b, const Pt& c) {
  const int o = GEOSOrientationIndex_r(geosContext(), a.x, a.y, b.x, b.y, c.x, c.y);
  return o == 2 ? 0 : o;
}

bool between(const Seg& s, const Pt& p) {
  return p.x >= s.minX && p.x <= s.maxX && p.y >= s.minY && p.y <= s.maxY;
}

double crossingAngleDeg(const Seg& s, const Seg& t) {
  const double kx = metresPerDegLon(s.a.y);
  const double ky = metresPerDegLat(s.a.y);
  const double ux = (s.b.x - s.a.x) * kx, uy = (s.b.y - s.a.y) * ky;
  const double vx = (t.b.x - t.a.x) * kx, vy = (t.b.y - t.a.y) * ky;
  const double angle = std::atan2(std::abs(ux * vy - uy * vx), std::abs(ux * vx + uy * vy));
  return angle * kRadToDeg;
}

}  // namespace

std::vector<KinkHit> featureKinks(const std::vector<std::vector<Pt>>& rings) {
  std::vector<Seg> segs;
  std::vector<size_t> ringSizes;
  for (uint32_t r = 0; r < rings.size(); ++r) {
    const auto& ring = rings[r];
    ringSizes.push_back(ring.size());
    if (ring.size() < 3) continue;
    for (uint32_t i = 0; i < ring.size(); ++i) {
      const Pt& a = ring[i];
      const Pt& b = ring[(i + 1) % ring.size()];
      segs.push_back({a, b, r, i, std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y),
                      std::max(a.y, b.y)});
    }
  }
  std::sort(segs.begin(), segs.end(), [](const Seg& l, const Seg& r) { return l.minX < r.minX; });

  std::vector<KinkHit> hits;
  auto report = [&](const Pt& p, double angle) {
    for (const auto& h : hits)
      if (h.point == p) return;
    hits.push_back({p, angle});
  };
  std::vector<const Seg*> active;
  for (const Seg& s : segs) {
    active.erase(std::remove_if(active.begin(), active.end(),
                                [&](const Seg* t) { return t->maxX < s.minX; }),
                 active.end());
    for (const Seg* tp : active) {
      const Seg& t = *tp;
      if (t.maxY < s.minY || t.minY > s.maxY) continue;
      const bool sameRing = s.ring == t.ring;
      if (sameRing) {
        const size_t m = ringSizes[s.ring];
        const size_t d = s.index > t.index ? s.index - t.index : t.index - s.index;
        if (d == 1 || d == m - 1) continue;  // neighbours share their vertex
      }
      const int d1 = orient(t.a, t.b, s.a);
      const int d2 = orient(t.a, t.b, s.b);
      const int d3 = orient(s.a, s.b, t.a);
      const int d4 = orient(s.a, s.b, t.b);
      if (d1 * d2 < 0 && d3 * d4 < 0) {
        // Proper crossing.
        const double ex = s.b.x - s.a.x, ey = s.b.y - s.a.y;
        const double fx = t.b.x - t.a.x, fy = t.b.y - t.a.y;
        const double den = ex * fy - ey * fx;
        const double k = ((t.a.x - s.a.x) * fy - (t.a.y - s.a.y) * fx) / den;
        report({s.a.x + k * ex, s.a.y + k * ey}, crossingAngleDeg(s, t));
        continue;
      }
      if (d1 == 0 && d2 == 0) {
        // Collinear: edges running along each other are a fault wherever they are.
        const bool alongX = std::abs(s.b.x - s.a.x) >= std::abs(s.b.y - s.a.y);
        const double lo = alongX ? std::max(s.minX, t.minX) : std::max(s.minY, t.minY);
        const double hi = alongX ? std::min(s.maxX, t.maxX) : std::min(s.maxY, t.maxY);
        if (hi > lo) {
          const double mid = (lo + hi) / 2;
          const double f =
              alongX ? (mid - s.a.x) / (s.b.x - s.a.x) : (mid - s.a.y) / (s.b.y - s.a.y);
          report({s.a.x + f * (s.b.x - s.a.x), s.a.y + f * (s.b.y - s.a.y)}, 0);
          continue;
        }
      }
      if (!sameRing) continue;  // rings of a feature may touch at a point
      // A ring touching itself: a vertex on another of its edges.
      if (d1 == 0 && between(t, s.a))
        report(s.a, crossingAngleDeg(s, t));
      else if (d2 == 0 && between(t, s.b))
        report(s.b, crossingAngleDeg(s, t));
      else if (d3 == 0 && between(s, t.a))
        report(t.a, crossingAngleDeg(s, t));
      else if (d4 == 0 && between(s, t.b))
        report(t.b, crossingAngleDeg(s, t));
    }
    active.push_back(&s);
  }
  return hits;
}

std::vector<PointIssue> findKinks(const FlatLayer& layer) {
  const uint32_t n = layer.featureCount();
  constexpr size_t kChunk = 2048;
  std::vector<std::vector<PointIssue>> found((n + kChunk - 1) / kChunk);
  parallelChunks(n, kChunk, [&](size_t, size_t begin, size_t end) {
    std::vector<PointIssue>& out = found[begin / kChunk];
    std::vector<std::vector<Pt>> rings;
    for (size_t f = begin; f < end; ++f) {
      rings.clear();
      for (uint32_t r = layer.ringBegin(uint32_t(f)); r < layer.ringEnd(uint32_t(f)); ++r)
        rings.push_back(cleanRing(layer.ringXy(r), layer.ringSize(r)));
      for (const KinkHit& hit : featureKinks(rings)) {
        PointIssue issue;
        issue.feature = uint32_t(f);
        issue.point = hit.point;
        issue.angleDeg = hit.angleDeg;
        issue.kind = "self_intersection";
        out.push_back(std::move(issue));
      }
    }
  });
  std::vector<PointIssue> result;
  for (auto& list : found)
    for (auto& i : list) result.push_back(std::move(i));
  return result;
}

// --- answers -------------------------------------------------------------------------------

std::string gapsJson(const std::vector<GapIssue>& gaps) {
  Json features = Json::array();
  for (const auto& g : gaps) {
    features.push_back(Json{{"type", "Feature"},
                            {"geometry", geometryJson(g.geometry.get())},
                            {"properties",
                             {{"area_m2", g.areaM2},
                              {"width_m", g.widthM},
                              {"center", pointJson(g.centre)},
                              {"features", g.features}}}});
  }
  return collectionText(std::move(features));
}

std::string overlapsJson(const std::vector<OverlapIssue>& overlaps) {
  Json features = Json::array();
  for (const auto& o : overlaps) {
    features.push_back(Json{{"type", "Feature"},
                            {"geometry", geometryJson(o.geometry.get())},
                            {"properties",
                             {{"area_m2", o.areaM2},
                              {"feat_index", o.first},
                              {"other_index", o.second},
                              {"center", pointJson(o.centre)},
                              {"features", Json::array({o.first, o.second})}}}});
  }
  return collectionText(std::move(features));
}

std::string pointIssuesJson(const std::vector<PointIssue>& issues) {
  Json features = Json::array();
  for (const auto& i : issues) {
    Json geometry;
    if (i.line.size() >= 2) {
      Json coords = Json::array();
      for (const Pt& p : i.line) coords.push_back(pointJson(p));
      geometry = Json{{"type", "LineString"}, {"coordinates", std::move(coords)}};
    } else {
      geometry = Json{{"type", "Point"}, {"coordinates", pointJson(i.point)}};
    }
    features.push_back(Json{{"type", "Feature"},
                            {"geometry", std::move(geometry)},
                            {"properties",
                             {{"point", pointJson(i.point)},
                              {"feat_index", i.feature},
                              {"angle_deg", i.angleDeg},
                              {"length_m", i.lengthM},
                              {"kind", i.kind}}}});
  }
  return collectionText(std::move(features));
}

}  // namespace mivo::topo
