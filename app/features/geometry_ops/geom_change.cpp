// Split by layer, change detection between two periods, and polygons from coordinate tables.
#include <QFuture>

#include <charconv>
#include <vector>

#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"

namespace terrakit {

using namespace geom_ops;

namespace {

// The class text of a feature: its field value's text form; "" when the properties are null,
// lack the field or hold null there.
QString classText(const Json& feature, const std::string& field) {
  const auto props = feature.find("properties");
  if (props == feature.end() || !props->is_object()) return {};
  const auto value = props->find(field);
  if (value == props->end() || value->is_null()) return {};
  return mivoValueText(*value);
}

// The shortest text that reads back to the same number.
QString numberText(double v) {
  // The shortest form of a double takes at most 24 characters, so it fits. to_chars() writes no
  // terminating zero, hence the length from r.ptr, and it ignores the locale, so the decimal sign
  // is a point, as WKT needs.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return QString::fromLatin1(buf, int(r.ptr - buf));
}

// Cuts each position to its first two values, dropping a height or anything after it.
CoordRing xyCopy(const CoordRing& ring) {
  CoordRing out;
  out.reserve(ring.size());
  for (const QList<double>& p : ring) out.append(p.mid(0, 2));
  return out;
}

}  // namespace

QFuture<QString> splitByLayerAsync(const QString& targets, const QString& cutters) {
  return runGeomOp([targets, cutters] {
    return explainingBadPositions({&targets, &cutters}, [&] {
      return MivoNative::instance().splitByPolygonGeoJson(targets, cutters);
    });
  });
}

// Cuts each earlier feature with the later ones and emits every overlap that has an area, with
// both classes and its size. An earlier "forest" over a later "forest" and "urban" gives two
// pieces: equal classes are reported too, while ground covered in only one period yields nothing.
QFuture<QString> changeDetectionGeoJsonAsync(const QString& earlier, const QString& later,
                                             const QString& classField) {
  return runGeomOp([earlier, later, classField]() -> QString {
    const Json before = featuresOf(decodeCollection(earlier));
    const Json after = featuresOf(decodeCollection(later));
    if (before.empty() || after.empty()) return emptyCollectionText();
    // The results are dropped: these calls check every geometry in input order before the work is
    // split over threads.
    for (const Json& f : before) geometryOf(f);
    for (const Json& f : after) geometryOf(f);
    MivoNative& m = MivoNative::instance();
    Json both = before;
    for (const Json& f : after) both.push_back(f);
    // Areas after a reprojection that did not happen would be in square degrees.
    const MetricFrame frame = MetricFrame::choose(m, both);
    const std::string field = classField.toStdString();

    // A later feature prepared once, so that the pair loop need not convert it again for each
    // earlier one. Without wkt it takes part in no pair; with wkt but no box it is tried against
    // every earlier feature.
    struct Later {
      std::optional<QString> wkt;
      std::optional<Box> box;
      QString cls;
    };
    std::vector<Later> laters(after.size());
    // Each index writes only its own slot of a vector sized beforehand, so the threads need no
    // lock.
    forEachIndexChunked(qsizetype(after.size()), [&](qsizetype i, MivoNative& tm) {
      const Json& f = after[size_t(i)];
      Later& l = laters[size_t(i)];
      l.cls = classText(f, field);
      const Json& g = geometryOf(f);
      if (g.is_null()) return;
      l.wkt = geometryToWkt(tm, g);
      l.box = boxOfGeometry(g);
    });
    std::vector<std::optional<Box>> boxes;
    std::vector<qsizetype> unboxed;
    for (size_t i = 0; i < laters.size(); ++i) {
      // Every later feature gets an entry, even an empty one, because the index's answers are used
      // as positions in laters.
      boxes.push_back(laters[i].wkt ? laters[i].box : std::nullopt);
      if (laters[i].wkt && !laters[i].box) unboxed.push_back(qsizetype(i));
    }
    const BoxIndex index(boxes);

    // One list per earlier feature keeps the output in input order, whichever thread finishes
    // first.
    std::vector<Json> pieces(before.size(), Json::array());
    forEachIndexChunked(qsizetype(before.size()), [&](qsizetype e, MivoNative& tm) {
      const Json& f = before[size_t(e)];
      const Json& g = geometryOf(f);
      if (g.is_null()) return;
      const auto wkt = geometryToWkt(tm, g);
      if (!wkt) return;
      const auto box = boxOfGeometry(g);
      const QString from = classText(f, field);
      std::vector<qsizetype> near;
      if (box) {
        // Pairs whose boxes are apart never overlap.
        near = index.query(*box);
        near.insert(near.end(), unboxed.begin(), unboxed.end());
        // Puts the unboxed ones back among the others, so pieces follow the order of the later
        // features.
        std::sort(near.begin(), near.end());
      } else {
        for (size_t i = 0; i < laters.size(); ++i) near.push_back(qsizetype(i));
      }
      for (qsizetype i : near) {
        const Later& l = laters[size_t(i)];
        if (!l.wkt) continue;
        // Only 1 counts as a yes; any other result skips the pair before the intersection is
        // computed.
        if (tm.intersects(*wkt, *l.wkt) != 1) continue;
        const auto piece = _try([&] { return tm.intersection(*wkt, *l.wkt); });
        if (!piece) continue;
        // The metric copy serves the area alone; the emitted geometry is made from the piece in
        // its original coordinates.
        const auto metric = frame.wktToMetric(tm, *piece);
        if (!metric) continue;
        const double area = tm.area(*metric);
        if (!(area > 0)) continue;  // edge and point contacts
        auto geometry = wktToGeometry(tm, *piece);
        if (!geometry) continue;
        Json props = Json::object();
        props["from"] = from.toStdString();
        props["to"] = l.cls.toStdString();
        props["area_m2"] = area;
        pieces[size_t(e)].push_back(featureJson(std::move(props), std::move(*geometry)));
      }
    });
    Json out = Json::array();
    for (Json& list : pieces)
      for (Json& p : list) out.push_back(std::move(p));
    return collectionText(std::move(out));
  });
}

// Keeps the usable groups as closed rings, with indices[k] telling which group rings[k] came from.
// Open groups of 4, 2 and 3 points give rings of 5 and 4 points, indices 0 and 2, and skipped 1.
CoordRings prepareCoordRings(const QList<QList<QList<double>>>& groups) {
  CoordRings out;
  for (qsizetype i = 0; i < groups.size(); ++i) {
    CoordRing ring;
    for (const QList<double>& p : groups[i])
      if (p.size() >= 2) ring.append({p[0], p[1]});
    if (ring.size() < 3) {
      ++out.skipped;
      continue;
    }
    // The comparison is exact: an end that is merely close to the start still gets the closing
    // point.
    if (ring.first()[0] != ring.last()[0] || ring.first()[1] != ring.last()[1])
      ring.append(ring.first());
    out.rings.append(ring);
    out.indices.append(int(i));
  }
  return out;
}

// Returns one entry per ring in the given order, empty where the transformation failed, so callers
// can match results by position. Rings already in 4326 skip the engine and are only cut to x and
// y.
QFuture<QList<CoordRing>> transformPolygonsAsync(const QList<CoordRing>& rings, int sourceEpsg) {
  if (sourceEpsg == 4326) {
    QList<CoordRing> out;
    for (const CoordRing& r : rings) out.append(xyCopy(r));
    return QtFuture::makeReadyFuture(out);
  }
  return runGeomOp([rings, sourceEpsg]() -> QList<CoordRing> {
    MivoNative::instance();
    std::vector<CoordRing> out(size_t(rings.size()));
    forEachIndexChunked(rings.size(), [&](qsizetype k, MivoNative& tm) {
      try {
        QStringList positions;
        // value() yields 0 for a coordinate that is not there, where plain indexing would be out
        // of range.
        for (const QList<double>& p : rings[k])
          positions << numberText(p.value(0)) + u' ' + numberText(p.value(1));
        const QString wkt = QStringLiteral("POLYGON((") + positions.join(QStringLiteral(", ")) +
                            QStringLiteral("))");
        const auto t = _try([&] { return tm.transformWkt(wkt, sourceEpsg, 4326); });
        if (!t) return;
        const auto g = wktToGeometry(tm, *t);
        if (!g || !g->is_object()) return;
        const auto coords = g->find("coordinates");
        if (coords == g->end() || !coords->is_array() || coords->empty()) return;
        CoordRing ring;
        // The WKT was written with one ring, so the first ring is the whole polygon. A position
        // with fewer than two numbers throws here and empties this entry.
        for (const Json& p : coords->front())
          ring.append({p.at(0).get<double>(), p.at(1).get<double>()});
        out[size_t(k)] = ring;
      } catch (...) {
        out[size_t(k)] = {};  // this ring failed; the others keep their places
      }
    });
    return QList<CoordRing>(out.begin(), out.end());
  });
}

}  // namespace terrakit
