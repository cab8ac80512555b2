// Written GeoJSON read back by GDAL: multi-part polygons keep their area, lines and points
// their geometry types.
#include <gtest/gtest.h>

#include <ogr_api.h>

#include <cmath>

#include "features/layers/layer_geojson.h"
#include "support/gdal_fixtures.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

// Lets a unique_ptr own an OGR geometry. The handle is opaque, so it is held as void* and cast
// back here; unique_ptr does not call this for a null pointer.
struct GeometryDestroyer {
  void operator()(void* g) const { OGR_G_DestroyGeometry(static_cast<OGRGeometryH>(g)); }
};
using Geometry = std::unique_ptr<void, GeometryDestroyer>;

// OGR_G_CreateFromWkt moves the pointer it is given past the text it has read, hence the local
// non-const copy; the characters themselves are not changed. Text that cannot be read leaves g
// null, so the result is empty and the caller has to check it.
Geometry fromWkt(const char* wkt) {
  OGRGeometryH g = nullptr;
  char* text = const_cast<char*>(wkt);
  OGR_G_CreateFromWkt(&text, nullptr, &g);
  return Geometry(g);
}

// Packs polygons and multi-polygons the way the loaders do: one feature per geometry, outer
// rings flagged 0 and their holes 1, float32 Mercator plus float64 longitude/latitude.
LayerData packOgrPolygons(const std::vector<OGRGeometryH>& geoms) {
  Float32Array xy, boxes;
  Float64Array src;
  // Both offset arrays start with 0 and get one end per entry, so item i spans offsets i to i + 1.
  // The three sources used below have 3, 4 and 2 rings, which makes fro {0, 3, 7, 9}.
  Uint32Array counts, holes, fro{0}, rvo{0};
  const auto addRing = [&](OGRGeometryH ring, bool hole) {
    const int n = OGR_G_GetPointCount(ring);
    for (int i = 0; i < n; ++i) {
      const QPointF m = lngLatToMercator(OGR_G_GetX(ring, i), OGR_G_GetY(ring, i));
      xy << float(m.x()) << float(m.y());
      src << OGR_G_GetX(ring, i) << OGR_G_GetY(ring, i);
    }
    counts << quint32(n);
    holes << (hole ? 1u : 0u);
    rvo << rvo.last() + quint32(n);
  };
  const auto addPolygon = [&](OGRGeometryH poly) {
    // OGR gives the outer ring of a polygon as its child 0 and the holes after it, so r > 0 is the
    // hole flag.
    for (int r = 0; r < OGR_G_GetGeometryCount(poly); ++r)
      addRing(OGR_G_GetGeometryRef(poly, r), r > 0);
  };
  for (OGRGeometryH g : geoms) {
    // wkbFlatten drops the Z and M variants of the type, so a multi-polygon with heights would
    // take this branch too.
    if (wkbFlatten(OGR_G_GetGeometryType(g)) == wkbMultiPolygon) {
      for (int p = 0; p < OGR_G_GetGeometryCount(g); ++p) addPolygon(OGR_G_GetGeometryRef(g, p));
    } else {
      addPolygon(g);
    }
    // Pushed once per geometry, after all its parts: the parts of a multi-polygon stay in one
    // feature and only the hole flags tell them apart.
    fro << quint32(counts.size());
    boxes << 0 << 0 << 0 << 0;
  }
  LayerDataOptions o;
  o.srcXY = src;
  return LayerData(4326, int(geoms.size()), QStringLiteral("Polygon"), {}, xy, counts, holes,
                   {0, 0, 0, 0}, {}, fro, rvo, boxes, std::move(o));
}

// The geometries of a GeoJSON text as GDAL reads it from a file.
std::vector<Geometry> gdalRead(const test::TempDir& dir, const QString& text) {
  const QString file = dir.write(QStringLiteral("out.geojson"), text.toUtf8());
  auto ds = test::openForReading(file);
  std::vector<Geometry> out;
  // A file GDAL cannot open gives an empty list, which the size checks of the callers turn into a
  // failure.
  if (!ds) return out;
  OGRLayerH layer = GDALDatasetGetLayer(static_cast<GDALDatasetH>(ds.get()), 0);
  OGR_L_ResetReading(layer);
  while (test::OgrFeature f{OGR_L_GetNextFeature(layer)}) {
    OGRGeometryH g = OGR_F_GetGeometryRef(static_cast<OGRFeatureH>(f.get()));
    // The geometry belongs to its feature, which is destroyed at the end of this pass, so a clone
    // is kept. A feature without geometry still adds an empty entry, so positions match the
    // written features.
    out.emplace_back(g ? OGR_G_Clone(g) : nullptr);
  }
  return out;
}

TEST(GeoJsonGdal, TwoPartPolygonsKeepTheirAreaThroughGdal) {
  test::registerGdal();
  test::TempDir dir;
  const char* sources[] = {
      // Two parts, the first with a hole.
      "MULTIPOLYGON (((100 30,104 30,104 34,100 34,100 30),(101 31,102 31,102 32,101 32,101 31)),"
      "((110 30,114 30,114 34,110 34,110 30)))",
      // Two parts, each with a hole.
      "MULTIPOLYGON (((0 0,10 0,10 10,0 10,0 0),(2 2,3 2,3 3,2 3,2 2)),"
      "((20 0,30 0,30 10,20 10,20 0),(22 2,23 2,23 3,22 3,22 2)))",
      "POLYGON ((5 5,6 5,6 6,5 6,5 5),(5.2 5.2,5.4 5.2,5.4 5.4,5.2 5.2))",
  };
  std::vector<Geometry> owned;
  // Borrowed handles: owned must live as long as geoms is used.
  std::vector<OGRGeometryH> geoms;
  for (const char* wkt : sources) {
    owned.push_back(fromWkt(wkt));
    ASSERT_TRUE(owned.back()) << wkt;
    geoms.push_back(static_cast<OGRGeometryH>(owned.back().get()));
  }
  // Every polygon a feature of its own, as the compact load delivers multi-part features.
  const LayerData data = packOgrPolygons(geoms);
  // The same layer goes through both writers, one taking the coordinates from the layer and one
  // being handed them.
  for (const QString& text : {layerDataToGeoJson(data), geoJsonFromSrc(data, data.srcXY)}) {
    const std::vector<Geometry> back = gdalRead(dir, text);
    ASSERT_EQ(back.size(), geoms.size());
    for (size_t i = 0; i < geoms.size(); ++i) {
      ASSERT_TRUE(back[i]);
      OGRGeometryH g = static_cast<OGRGeometryH>(back[i].get());
      EXPECT_TRUE(OGR_G_IsValid(g)) << sources[i];
      // Planar area in square degrees: the first source is 16 - 1 + 16 = 31. A hole taken for a
      // part, or a part taken for a hole, would change the sum.
      EXPECT_NEAR(OGR_G_Area(g), OGR_G_Area(geoms[i]), 1e-9) << sources[i];
      EXPECT_TRUE(OGR_G_Equals(g, geoms[i])) << sources[i];
    }
  }
}

TEST(GeoJsonGdal, LinesAndPointsAreReadAsLinesAndPoints) {
  test::TempDir dir;
  const auto [lines, linesSrc] = geoJsonToLayerDataAny(QStringLiteral(R"({"features":[
    {"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}},
    {"geometry":{"type":"MultiLineString","coordinates":[[[0,0],[1,1]],[[2,2],[3,3]]]}}]})"));
  const std::vector<Geometry> l = gdalRead(dir, layerDataToGeoJson(lines));
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(wkbFlatten(OGR_G_GetGeometryType(static_cast<OGRGeometryH>(l[0].get()))),
            wkbLineString);
  EXPECT_EQ(wkbFlatten(OGR_G_GetGeometryType(static_cast<OGRGeometryH>(l[1].get()))),
            wkbMultiLineString);
  // Both parts are unit diagonals of length sqrt(2), so a lost part would halve the total.
  EXPECT_NEAR(OGR_G_Length(static_cast<OGRGeometryH>(l[1].get())), 2 * std::sqrt(2.0), 1e-12);

  const auto [points, pointsSrc] = geoJsonToLayerDataAny(QStringLiteral(R"({"features":[
    {"geometry":{"type":"Point","coordinates":[114.1,30.2]}},
    {"geometry":{"type":"MultiPoint","coordinates":[[1,2],[3,4]]}}]})"));
  const std::vector<Geometry> p = gdalRead(dir, layerDataToGeoJson(points));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(wkbFlatten(OGR_G_GetGeometryType(static_cast<OGRGeometryH>(p[0].get()))), wkbPoint);
  // Compared exactly: the longitude has to come from the float64 source, as a detour through
  // float32 Mercator would move it.
  EXPECT_EQ(OGR_G_GetX(static_cast<OGRGeometryH>(p[0].get()), 0), 114.1);
  EXPECT_EQ(wkbFlatten(OGR_G_GetGeometryType(static_cast<OGRGeometryH>(p[1].get()))),
            wkbMultiPoint);
}

}  // namespace
}  // namespace terrakit
