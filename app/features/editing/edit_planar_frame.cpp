/*
 * Moves GeoJSON positions between WGS 84 degrees and one projected plane, and remembers the
 * degrees behind each plane position. Pointers to the positions are collected from the parsed
 * document, converted as one batch through the engine and written back by index. toPlane and
 * sketchCoordinates fill the shared memory that fromPlane looks up, so they must run first, on the
 * same frame or a copy of it.
 */
#include "features/editing/edit_planar_frame.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/json.h"
#include "core/mivo/mivo_error.h"
#include "core/mivo/mivo_native.h"
#include "features/layers/layer_data.h"

namespace terrakit {

namespace {

constexpr int kWgs84 = 4326;

// Further numbers, such as a height, are accepted and stay as they are, since only the first two
// are ever overwritten.
bool isPosition(const Json& v) {
  return v.is_array() && v.size() >= 2 && v[0].is_number() && v[1].is_number();
}

// Recurses until an array starts with two numbers, so one walk serves every nesting depth from a
// point to a multipolygon.
void collectCoordinates(Json& coords, std::vector<Json*>& out) {
  if (isPosition(coords)) {
    out.push_back(&coords);
    return;
  }
  if (!coords.is_array()) return;
  for (Json& c : coords) collectCoordinates(c, out);
}

void collectGeometry(Json& geometry, std::vector<Json*>& out) {
  if (!geometry.is_object()) return;
  if (auto it = geometry.find("coordinates"); it != geometry.end()) collectCoordinates(*it, out);
  if (auto it = geometry.find("geometries"); it != geometry.end() && it->is_array())
    for (Json& g : *it) collectGeometry(g, out);
}

// Every position of the collection's (or feature's) geometries.
std::vector<Json*> positionsOf(Json& doc) {
  // The pointers lead into doc, so they hold only while doc lives and its arrays are not resized;
  // callers just overwrite numbers in place.
  std::vector<Json*> out;
  const auto feature = [&](Json& f) {
    if (f.is_object())
      if (auto it = f.find("geometry"); it != f.end()) collectGeometry(*it, out);
  };
  if (auto it = doc.find("features"); it != doc.end() && it->is_array()) {
    for (Json& f : *it) feature(f);
  } else {
    feature(doc);
  }
  return out;
}

// 17 significant digits are enough for a double to survive the trip through text unchanged.
QString number(double v) { return QString::number(v, 'g', 17); }

// The points converted from one CRS to another through the engine, in order. Throws when the
// engine cannot convert every one of them.
std::vector<QPointF> transformed(const std::vector<QPointF>& points, int from, int to) {
  if (points.empty()) return {};
  QString wkt = QStringLiteral("MULTIPOINT (");
  for (size_t i = 0; i < points.size(); ++i) {
    if (i) wkt += QStringLiteral(", ");
    wkt += number(points[i].x()) + QLatin1Char(' ') + number(points[i].y());
  }
  wkt += QLatin1Char(')');
  const std::string text = MivoNative::instance().transformWkt(wkt, from, to).toStdString();
  std::vector<double> values;
  const char* p = text.c_str();
  while (*p) {
    // Skips whatever cannot begin a number: the keyword, brackets, commas and spaces. A word such
    // as nan is skipped too and then shows up as a missing value in the count below.
    if (std::strchr("0123456789+-.", *p) == nullptr) {
      ++p;
      continue;
    }
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    // A lone sign or dot parses as nothing; without this step the loop would stay on it forever.
    if (end == p) {
      ++p;
      continue;
    }
    values.push_back(v);
    p = end;
  }
  // Three points must give exactly six numbers. A dropped point or an extra ordinate would
  // otherwise shift all later pairs.
  if (values.size() != points.size() * 2) throw MivoError(QStringLiteral("坐标转换结果不完整"));
  std::vector<QPointF> out;
  out.reserve(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const double x = values[2 * i], y = values[2 * i + 1];
    if (!std::isfinite(x) || !std::isfinite(y)) throw MivoError(QStringLiteral("坐标转换失败"));
    out.emplace_back(x, y);
  }
  return out;
}

}  // namespace

std::optional<EditPlanarFrame> EditPlanarFrame::forData(const LayerData& data) {
  if (!data.sourceIsProjected || data.epsg <= 0 || data.epsg == kWgs84) return std::nullopt;
  return EditPlanarFrame(int(data.epsg));
}

EditPlanarFrame::EditPlanarFrame(int epsg)
    : _epsg(epsg), _cameFrom(std::make_shared<QHash<Key, QPointF>>()) {}

// The key is the bit pattern of both doubles, so a lookup has no tolerance: a position that
// differs in its last bit counts as new.
EditPlanarFrame::Key EditPlanarFrame::keyOf(double x, double y) {
  Key k;
  std::memcpy(&k.x, &x, sizeof x);
  std::memcpy(&k.y, &y, sizeof y);
  return k;
}

QString EditPlanarFrame::toPlane(const QString& collection) const {
  Json doc = Json::parse(toStd(collection));
  const std::vector<Json*> positions = positionsOf(doc);
  std::vector<QPointF> degrees;
  degrees.reserve(positions.size());
  for (const Json* p : positions)
    degrees.emplace_back((*p)[0].get<double>(), (*p)[1].get<double>());
  const std::vector<QPointF> plane = transformed(degrees, kWgs84, _epsg);
  for (size_t i = 0; i < positions.size(); ++i) {
    (*positions[i])[0] = plane[i].x();
    (*positions[i])[1] = plane[i].y();
    // If two inputs land on the same plane position, the later one's degrees are kept.
    _cameFrom->insert(keyOf(plane[i].x(), plane[i].y()), degrees[i]);
  }
  return fromStd(doc.dump());
}

Json EditPlanarFrame::sketchCoordinates(const QList<EditSketchVertex>& sketch, bool close) const {
  // Every position needed at once: each point's degrees, then the ends of its side.
  std::vector<QPointF> degrees;
  for (const EditSketchVertex& v : sketch) {
    degrees.push_back(v.lngLat);
    if (v.side) {
      degrees.push_back((*v.side)[0]);
      degrees.push_back((*v.side)[1]);
    }
  }
  // The results come back in input order, so the loop below must consume them just as the loop
  // above added them: one for a plain point, three for a point with a side.
  const std::vector<QPointF> plane = transformed(degrees, kWgs84, _epsg);
  Json out = Json::array();
  size_t at = 0;
  for (const EditSketchVertex& v : sketch) {
    QPointF p = plane[at++];
    if (v.side) {
      const QPointF a = plane[at++], b = plane[at++];
      // With along 0.25 between (0, 0) and (100, 40) the point becomes (25, 10). It replaces the
      // point's own converted position, so its original degrees are not remembered.
      p = a + v.along * (b - a);
    } else {
      _cameFrom->insert(keyOf(p.x(), p.y()), v.lngLat);
    }
    out.push_back(Json::array({p.x(), p.y()}));
  }
  // A sketch whose ends already coincide gets no second closing point, and an empty one stays
  // empty.
  if (close && !out.empty() && out.back() != out.front()) out.push_back(out.front());
  return out;
}

QString EditPlanarFrame::fromPlane(const QString& collection) const {
  Json doc = Json::parse(toStd(collection));
  const std::vector<Json*> positions = positionsOf(doc);
  std::vector<Json*> fresh;
  std::vector<QPointF> freshPlane;
  for (Json* p : positions) {
    const double x = (*p)[0].get<double>(), y = (*p)[1].get<double>();
    const auto it = _cameFrom->constFind(keyOf(x, y));
    if (it != _cameFrom->constEnd()) {
      (*p)[0] = it->x();
      (*p)[1] = it->y();
    } else {
      // Both lists grow together, so index i below names the same position in each. If every
      // position was remembered they stay empty and the engine is not called.
      fresh.push_back(p);
      freshPlane.emplace_back(x, y);
    }
  }
  const std::vector<QPointF> degrees = transformed(freshPlane, _epsg, kWgs84);
  for (size_t i = 0; i < fresh.size(); ++i) {
    (*fresh[i])[0] = degrees[i].x();
    (*fresh[i])[1] = degrees[i].y();
  }
  return fromStd(doc.dump());
}

}  // namespace terrakit
