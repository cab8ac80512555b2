// The allow list of read-only spatial SQL. A function gets here only after it has been read for
// what it does with its arguments: nothing that takes a path, a URL, a PROJ string or an XML
// document (schemas are fetched from where the document says), nothing that changes how later
// calls behave (buffer options, decimal precision, sequences, the PROJ database path, GeoPackage
// modes), nothing that runs SQL of its own, and none of the parsers or generators known to crash
// on hostile input (KML, GML and GeoJSON readers, segmentize, make-valid, the topology and
// network functions). Functions not listed are refused by the query's authorizer before the
// statement runs.
#include "sql_allow.h"

#include <algorithm>
#include <array>
#include <string>

namespace mivo::sql {
namespace {

// Sorted at first use; lower-case.
// clang-format off
constexpr std::array kAllowed = {
    // SQLite: core scalar functions. randomblob and casts to blob are left out: they would make
    // arbitrary blobs that the geometry readers then see.
    "abs", "char", "coalesce", "format", "glob", "hex", "ifnull", "iif", "instr", "length", "like",
    "likelihood", "likely", "lower", "ltrim", "max", "min", "nullif", "printf", "quote", "replace",
    "round", "rtrim", "sign", "substr", "substring", "trim", "typeof", "unicode", "unlikely",
    "upper", "zeroblob",
    // SQLite: aggregate and window functions.
    "avg", "count", "group_concat", "sum", "total", "row_number", "rank", "dense_rank",
    "percent_rank", "cume_dist", "ntile", "lag", "lead", "first_value", "last_value", "nth_value",
    // SQLite: date and time.
    "date", "time", "datetime", "julianday", "strftime", "unixepoch", "current_date",
    "current_time", "current_timestamp",
    // SQLite and SpatiaLite: mathematics.
    "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "ceil", "ceiling", "cos", "cosh",
    "cot", "degrees", "exp", "floor", "ln", "log", "log10", "log2", "mod", "pi", "pow", "power",
    "radians", "sin", "sinh", "sqrt", "tan", "tanh", "trunc", "stddev_pop", "stddev_samp",
    "var_pop", "var_samp",
    // SQLite: JSON (depth-limited by SQLite itself).
    "json", "json_array", "json_array_length", "json_extract", "json_insert", "json_object",
    "json_patch", "json_quote", "json_remove", "json_replace", "json_set", "json_type",
    "json_valid", "json_group_array", "json_group_object", "->", "->>",
    // SpatiaLite: constructors from numbers and from WKT.
    "makepoint", "makepointz", "makepointm", "makepointzm", "st_point", "makeline", "makepolygon",
    "st_makepolygon", "buildmbr", "buildcirclembr", "geomfromtext", "st_geomfromtext",
    "geometryfromtext", "st_geometryfromtext", "st_wkttosql", "pointfromtext", "st_pointfromtext",
    "linefromtext", "st_linefromtext", "linestringfromtext", "st_linestringfromtext",
    "polyfromtext", "st_polyfromtext", "polygonfromtext", "st_polygonfromtext", "mpointfromtext",
    "st_mpointfromtext", "multipointfromtext", "st_multipointfromtext", "mlinefromtext",
    "st_mlinefromtext", "multilinestringfromtext", "st_multilinestringfromtext", "mpolyfromtext",
    "st_mpolyfromtext", "multipolygonfromtext", "st_multipolygonfromtext", "geomcollfromtext",
    "st_geomcollfromtext", "geometrycollectionfromtext", "st_geometrycollectionfromtext",
    "geomfromewkt",
    // SpatiaLite: casts of plain values (its own lookups use them too) and between geometry kinds
    // and SRIDs.
    "casttotext", "casttointeger", "casttodouble",
    "casttoxy", "casttopoint", "casttolinestring", "casttopolygon", "casttomulti",
    "casttomultipoint", "casttomultilinestring", "casttomultipolygon", "casttogeometrycollection",
    "casttosingle", "st_multi", "setsrid", "srid", "st_srid",
    // SpatiaLite: output as text or WKB.
    "astext", "st_astext", "aswkt", "asewkt", "asgeojson", "asbinary", "st_asbinary", "askml",
    "asgml", "assvg",
    // SpatiaLite: accessors.
    "geometrytype", "st_geometrytype", "dimension", "st_dimension", "coorddimension", "st_ndims",
    "st_is3d", "st_ismeasured", "x", "y", "z", "m", "st_x", "st_y", "st_z", "st_m", "numpoints",
    "st_numpoints", "st_npoints", "st_nrings", "numgeometries", "st_numgeometries", "geometryn",
    "st_geometryn", "exteriorring", "st_exteriorring", "numinteriorring", "numinteriorrings",
    "st_numinteriorring", "interiorringn", "st_interiorringn", "pointn", "st_pointn", "startpoint",
    "st_startpoint", "endpoint", "st_endpoint", "isempty", "st_isempty", "isclosed", "st_isclosed",
    "issimple", "st_issimple", "isring", "st_isring", "isvalid", "st_isvalid", "isvalidreason",
    "st_isvalidreason", "envelope", "st_envelope", "mbrminx", "mbrminy", "mbrmaxx", "mbrmaxy",
    "st_minx", "st_miny", "st_maxx", "st_maxy", "st_minz", "st_maxz", "extent",
    // SpatiaLite: measures.
    "area", "st_area", "glength", "st_length", "perimeter", "st_perimeter", "distance",
    "st_distance", "ptdistwithin", "azimuth", "st_azimuth", "geodesiclength", "greatcirclelength",
    "hausdorffdistance", "st_hausdorffdistance",
    // SpatiaLite: predicates.
    "equals", "st_equals", "disjoint", "st_disjoint", "intersects", "st_intersects", "touches",
    "st_touches", "crosses", "st_crosses", "within", "st_within", "overlaps", "st_overlaps",
    "contains", "st_contains", "covers", "st_covers", "coveredby", "st_coveredby", "relate",
    "st_relate", "mbrequal", "mbrdisjoint", "mbrtouches", "mbrwithin", "mbroverlaps",
    "mbrintersects", "mbrcontains", "st_envintersects", "st_envelopesintersects",
    // SpatiaLite: operations. ST_Transform is registered again at open so that only the
    // two-argument form (SRID to SRID) remains; the others take PROJ strings.
    "buffer", "st_buffer", "intersection", "st_intersection", "difference", "st_difference",
    "gunion", "st_union", "symdifference", "st_symdifference", "unaryunion", "st_unaryunion",
    "convexhull", "st_convexhull", "centroid", "st_centroid", "pointonsurface", "st_pointonsurface",
    "boundary", "st_boundary", "simplify", "st_simplify", "st_generalize",
    "simplifypreservetopology", "st_simplifypreservetopology", "collect", "st_collect", "transform",
    "st_transform", "linemerge", "st_linemerge", "st_reverse", "st_forcepolygonccw",
    "st_forcepolygoncw", "sharedpaths", "st_sharedpaths", "closestpoint", "st_closestpoint",
    "shortestline", "st_shortestline", "shiftcoords", "shiftcoordinates", "st_translate",
    "scalecoords", "scalecoordinates", "rotatecoords", "rotatecoordinates", "st_expand",
    "buildarea", "st_buildarea",
};
// clang-format on

const std::array<std::string_view, kAllowed.size()>& sortedNames() {
  static const auto sorted = [] {
    std::array<std::string_view, kAllowed.size()> names;
    std::copy(kAllowed.begin(), kAllowed.end(), names.begin());
    std::sort(names.begin(), names.end());
    return names;
  }();
  return sorted;
}

}  // namespace

bool functionAllowed(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const auto& names = sortedNames();
  return std::binary_search(names.begin(), names.end(), std::string_view(lower));
}

}  // namespace mivo::sql
