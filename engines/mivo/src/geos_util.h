#pragma once
// GEOS helpers on this thread's context: owned geometries, exact WKT and GeoJSON text, and the
// small shape utilities that the geometry operations share. Geometries never leave the thread
// that made them.
#include <geos_c.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"

namespace mivo {

struct GeomDeleter {
  void operator()(GEOSGeometry* g) const noexcept;
};
using GeomPtr = std::unique_ptr<GEOSGeometry, GeomDeleter>;

struct PreparedDeleter {
  void operator()(const GEOSPreparedGeometry* g) const noexcept;
};
using PreparedPtr = std::unique_ptr<const GEOSPreparedGeometry, PreparedDeleter>;

inline GeomPtr own(GEOSGeometry* g) { return GeomPtr(g); }

// Deepest bracket nesting ([, {, () that a geometry or JSON text may have. Parsers recurse per
// level, so deeper text is refused before it is parsed; real data stays far below it (a
// MultiPolygon feature collection nests 8 deep).
constexpr int kMaxTextNesting = 128;

// Whether the bracket nesting of a JSON or WKT text (brackets inside JSON strings do not
// count) stays within `limit`.
bool nestingWithin(std::string_view text, int limit = kMaxTextNesting);

// Largest coordinate magnitude the geometry operations take, and the largest distance,
// tolerance or box edge. GEOS squares and multiplies coordinates (orientation tests, distances,
// areas); from about 1e154 on a square is no longer a finite double and some of its algorithms
// never end (a topology-preserving simplification runs on for good). Far beyond any real
// coordinate, with squares and products of these still well inside the range of a double.
constexpr double kMaxCoordinate = 1e100;
// Finite and within kMaxCoordinate either side of 0.
inline bool inCoordinateRange(double v) { return v >= -kMaxCoordinate && v <= kMaxCoordinate; }
// Whether each of the `count` doubles from `values` is within the range; NaN and infinities are
// left to the caller's own handling (they are not "out of range" here).
bool finiteValuesInRange(const double* values, uint64_t count);

// Null for null, empty, unreadable or too deeply nested text, and for geometries with a NaN,
// infinite or out-of-range coordinate (see kMaxCoordinate).
GeomPtr readWkt(const char* wkt);

// Whether every position of a GeoJSON geometry object (or of a Feature's geometry, or of each
// feature of a FeatureCollection) is two or three finite numbers within kMaxCoordinate, at the
// depth its type puts them; a null geometry has none, a Point's [] is the empty point, and a
// type GeoJSON does not know is left to the reader. GEOS's reader takes positions as they come:
// an empty one in a ring reads past its end, and numbers out of range go on to algorithms that
// are not made for them.
bool positionsWorkable(const nlohmann::json& geometry);
bool positionsWorkable(const nlohmann::ordered_json& geometry);

// The first feature (counted from 0) of a GeoJSON text with a position that is not workable
// (see positionsWorkable): a member of a FeatureCollection's "features", or the text itself
// when it is one Feature or geometry. Member and type names count in any case, as GDAL's
// reader takes them. The text is checked as it is parsed, without building any of it, so that
// a layer of any size is checked quickly in little memory. `malformed` when the text is no JSON,
// nests deeper than kMaxTextNesting or a member of "features" is no object.
struct FeaturePositions {
  bool malformed = false;
  std::optional<size_t> badFeature;
};
FeaturePositions checkFeaturePositions(std::string_view geojson);

// What the user is told of such a feature: its number from 1 and the rule, then `outcome`, what
// became of the work ("图层未作修改", "未写出文件").
std::string badPositionsMessage(size_t feature, std::string_view outcome);

// A GeoJSON geometry object (not a Feature); null when it cannot be read, nests too deep or has
// a position that is not workable (see positionsWorkable).
GeomPtr readGeoJson(std::string_view geojson);
// The same for a geometry object already parsed.
GeomPtr readGeoJsonValue(const nlohmann::ordered_json& geometry);

// WKT whose numbers read back to the very same doubles (shortest round-trip form), with Z when
// the geometry has it.
std::string writeWkt(const GEOSGeometry* g);
// GeoJSON geometry object text; numbers read back exactly.
std::string writeGeoJson(const GEOSGeometry* g);
// The same text appended to `out`; polygons, the bulk of layer results, are written straight
// from their coordinates.
void appendGeoJson(std::string& out, const GEOSGeometry* g);
// A finite number as the JSON library writes it (shortest form that reads back, "1.0" for
// whole numbers), so that texts written straight match the ones written through it.
void appendJsonNumber(std::string& out, double v);

// A geometry's bounding box.
struct GeosExtent {
  double minX, minY, maxX, maxY;
};
// Throws when GEOS cannot tell it (an empty geometry).
GeosExtent extentOf(const GEOSGeometry* g);

// Owned copies of the parts of a collection (a single geometry gives itself).
std::vector<GeomPtr> parts(const GEOSGeometry* g);
GeomPtr clone(const GEOSGeometry* g);
// A collection of `type` built from the given geometries (taken over).
GeomPtr collect(int type, std::vector<GeomPtr> geoms);
// Polygons of a geometry, collections searched recursively: MultiPolygon, or null when none.
GeomPtr polygonalPart(const GEOSGeometry* g);
// The parts whose dimension is `dim` (0 points, 1 lines, 2 polygons) as a Multi* geometry of
// that kind, or null when none. Mixed overlay results keep only what the input had.
GeomPtr partsOfDimension(const GEOSGeometry* g, int dim);
// Lines of a geometry: the boundary of its polygons and its own lines; null when none.
GeomPtr linework(const GEOSGeometry* g);
// Unary union that survives invalid input: on failure each input part is repaired first.
GeomPtr robustUnion(const GEOSGeometry* g);
// Repairs invalid polygons, keeping the structure of rings where it can.
GeomPtr makeValid(const GEOSGeometry* g);

// Geometries indexed by extent (an STRtree), used on the thread that built it; the geometries
// outlive the index.
class ExtentTree {
public:
  ExtentTree();
  ~ExtentTree();
  ExtentTree(const ExtentTree&) = delete;
  ExtentTree& operator=(const ExtentTree&) = delete;
  void insert(const GEOSGeometry* g, size_t id);
  // The ids of the geometries whose extent meets g's, ascending; valid until the next call.
  const std::vector<size_t>& hits(const GEOSGeometry* g);

private:
  GEOSSTRtree* _tree;
  size_t _size = 0;
  std::vector<size_t> _hits;
};

// Hands the whole free pages of every thread's heap back to the system. The unions of millions of
// vertices follow work on several threads, and the memory those threads freed stays with their
// own heaps, where a union on another thread cannot reuse it: without this the process would hold
// the freed memory and the union's working memory at once.
void releaseFreedPages();

// The area a polygon encloses by the even-odd rule of each of its rings, the area its holes
// enclose taken out, as valid polygons whose union it is (they may share edges; a valid
// polygon comes back alone, as it was). Each ring that crosses or touches itself is noded and
// polygonized once, and each face kept when a point inside it lies inside the ring an odd
// number of times: the work grows with the ring's vertices and crossings. A hole that lies
// inside a face and apart from every other hole goes back into that face as it is, found
// through indexes; the others are taken out by overlays of at most a few hundred holes each,
// the face cut into parts where it has more. `done`, where given, hears the weight of the
// work as it goes: each ring's positions and 16, at most what the polygon's rings weigh.
std::vector<GeomPtr> evenOddPolygons(GeomPtr polygon,
                                     const std::function<void(uint64_t)>& done = {});

// Area below which a piece of an overlay or split of a polygon of area `area` is rounding left
// over where two outlines run along each other (a cut snapped onto a neighbour's edge), not a
// piece of the data: such pieces are dropped rather than handed back as slivers or as rings
// of one repeated position.
inline double negligibleAreaFor(double area) { return area * 1e-9; }
// The polygonal parts of `g` whose area is above `minArea`, as a MultiPolygon; null when none.
GeomPtr polygonsAbove(const GEOSGeometry* g, double minArea);

// Polygon overlays that stay clean where the two outlines run along each other within rounding
// (a cut drawn onto a neighbour's edge): computed on a fine grid, where snap-rounding nodes
// near-coincident lines together, after which every vertex that stands for an input vertex
// gets that vertex's exact coordinates back, those of `a` before those of `b`. Null when the
// overlay fails or gives nothing valid; callers then keep to the plain overlay.
enum class GridOverlay { intersection, difference };
GeomPtr overlayOnGrid(const GEOSGeometry* a, const GEOSGeometry* b, GridOverlay op);

// Splits a polygonal geometry along lines: the faces of the noded outline and cut lines that
// lie inside the polygon, in the order the polygonizer gives them, leaving out faces of
// negligible area. Fewer than two faces means the lines did not cut it; the caller then keeps
// the original.
std::vector<GeomPtr> splitPolygonByLines(const GEOSGeometry* polygon, const GEOSGeometry* lines);

// Text result for the C boundary: the WKT of `g`, or null when `g` is null.
char* wktResult(const GeomPtr& g);

}  // namespace mivo
