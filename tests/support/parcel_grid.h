#pragma once
// A surveyor's small data set: twelve forest parcels (小班 XB-001 … XB-012) in a 4 × 3 grid,
// written as a shapefile in CGCS2000 / 3-degree Gauss-Krüger zone 39 (EPSG:4527) close to its
// central meridian, so that planar and ellipsoidal areas agree to well under 0.01 亩. The
// parcels share their edges and corners as a coverage does; every side also carries a vertex
// halfway along it, where the neighbour has one too.
#include <QString>

#include <cstdio>
#include <string>
#include <vector>

#include "support/gdal_fixtures.h"

namespace terrakit::test {

// Column widths in metres; every row is 450 m high, so XB-001 is 371.25 亩 and XB-003 344.25.
inline const std::vector<double>& parcelColumnWidths() {
  static const std::vector<double> widths{550, 480, 510, 600};
  return widths;
}

// The parcel's outline in EPSG:4527 metres, counter-clockwise from its south-west corner, with
// a vertex halfway along each side.
inline std::vector<std::pair<double, double>> parcelOutline(int index) {
  const double x0 = 39501000, y0 = 3320000, h = 450;
  double x = x0;
  for (int c = 0; c < index % 4; ++c) x += parcelColumnWidths()[size_t(c)];
  const double w = parcelColumnWidths()[size_t(index % 4)];
  const double y = y0 + (index / 4) * h;
  return {{x, y},         {x + w / 2, y},     {x + w, y}, {x + w, y + h / 2},
          {x + w, y + h}, {x + w / 2, y + h}, {x, y + h}, {x, y + h / 2}};
}

inline std::string parcelWkt(int index) {
  std::string wkt = "POLYGON ((";
  const auto outline = parcelOutline(index);
  for (size_t k = 0; k <= outline.size(); ++k) {
    const auto& [x, y] = outline[k % outline.size()];
    if (k > 0) wkt += ", ";
    wkt += std::to_string(x) + " " + std::to_string(y);
  }
  return wkt + "))";
}

// Writes the grid as a shapefile at `path` with the field "XBH" holding XB-001 … XB-012.
inline bool writeParcelGrid(const QString& path, std::string* error = nullptr) {
  FixtureLayer layer;
  layer.name = "parcels";
  layer.epsg = 4527;
  layer.geometryType = 3;  // wkbPolygon
  layer.fields = {{"XBH", 4 /* OFTString */}};
  for (int i = 0; i < 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "XB-%03d", i + 1);
    layer.features.push_back({parcelWkt(i), {std::string(name)}});
  }
  return writeFixture(path, "ESRI Shapefile", {layer}, error);
}

// The land class, the owner and the stored area of parcel `index` of the survey set below.
inline std::string parcelLandClass(int index) {
  static const char* const classes[] = {"乔木林地", "灌木林地", "其他林地"};
  return classes[index % 3];
}
inline std::string parcelOwner(int index) { return index < 6 ? "张家村" : "李家村"; }
inline double parcelAreaM2(int index) { return parcelColumnWidths()[size_t(index % 4)] * 450; }

// The grid as a surveyor hands it over: a UTF-8 shapefile at `path` with the fields "XBH",
// "地类" (three classes), "面积" (a real, m²) and "权属人".
inline bool writeSurveyParcels(const QString& path, std::string* error = nullptr) {
  FixtureLayer layer;
  layer.name = "parcels";
  layer.epsg = 4527;
  layer.geometryType = 3;  // wkbPolygon
  layer.fields = {
      {"XBH", 4 /* OFTString */}, {"地类", 4}, {"面积", 2 /* OFTReal */}, {"权属人", 4}};
  for (int i = 0; i < 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "XB-%03d", i + 1);
    char area[32];
    std::snprintf(area, sizeof area, "%.1f", parcelAreaM2(i));
    layer.features.push_back(
        {parcelWkt(i), {std::string(name), parcelLandClass(i), std::string(area), parcelOwner(i)}});
  }
  return writeFixture(path, "ESRI Shapefile", {layer}, error, {"ENCODING=UTF-8"});
}

}  // namespace terrakit::test
