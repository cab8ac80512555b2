// Geometry conversion, spatial join and sliver elimination.
#include <algorithm>
#include <vector>

#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"

namespace terrakit {

using namespace geom_ops;

namespace {

// The match is exact and case-sensitive: "covered_by" is known, "Intersects" is not. The join uses
// this to skip the engine for a name it does not know, and then no feature finds a match.
bool isKnownPredicate(const QString& name) {
  static const QStringList names{QStringLiteral("intersects"), QStringLiteral("contains"),
                                 QStringLiteral("within"),     QStringLiteral("touches"),
                                 QStringLiteral("crosses"),    QStringLiteral("overlaps"),
                                 QStringLiteral("equals"),     QStringLiteral("disjoint"),
                                 QStringLiteral("covers"),     QStringLiteral("covered_by")};
  return names.contains(name);
}

// The indices that `index` answers for `box`, with the items that have no box (never skipped)
// merged in, ascending.
std::vector<qsizetype> candidatesFor(const BoxIndex& index, const std::optional<Box>& box,
                                     const std::vector<qsizetype>& unboxed, qsizetype all) {
  std::vector<qsizetype> out;
  // Without a box nothing can be ruled out, so all positions from 0 to all - 1 are returned.
  if (!box) {
    out.resize(size_t(all));
    for (qsizetype i = 0; i < all; ++i) out[size_t(i)] = i;
    return out;
  }
  out = index.query(*box);
  // The order matters because the join stops at its first hit. With a query result of 1 and 4 and
  // an unboxed item 2, the sorted list is 1, 2, 4, so item 2 is tried before item 4. When there
  // are no unboxed items the query's own order is passed on, so it must already be ascending.
  if (!unboxed.empty()) {
    out.insert(out.end(), unboxed.begin(), unboxed.end());
    std::sort(out.begin(), out.end());
  }
  return out;
}

}  // namespace

QFuture<QString> convertGeometryGeoJsonAsync(const QString& collection, const QString& mode) {
  return runGeomOp([collection, mode]() -> QString {
    const Json features = featuresOf(decodeCollection(collection));
    // The results are dropped on purpose: the call is made for its input check, in input order,
    // before the work is split into chunks. Which bad feature fails the call then does not depend
    // on how the chunks run.
    for (const Json& f : features) geometryOf(f);
    MivoNative::instance();
    using Step = QString (MivoNative::*)(const QString&);
    Step step = nullptr;
    if (mode == QLatin1String("boundary")) step = &MivoNative::boundary;
    if (mode == QLatin1String("centroid")) step = &MivoNative::centroid;
    if (mode == QLatin1String("point_on_surface")) step = &MivoNative::pointOnSurface;
    if (mode == QLatin1String("convex_hull")) step = &MivoNative::convexHull;
    // An unknown mode gives an empty collection, but only after the input checks above have
    // passed.
    if (!step) return emptyCollectionText();
    // One slot per input feature. Each worker call writes only its own slot, so no lock is needed
    // and the input order survives. A slot left empty, for a null geometry, a failed conversion or
    // a failed engine call, is dropped when the list is built.
    std::vector<std::optional<Json>> out(features.size());
    forEachIndexChunked(qsizetype(features.size()), [&](qsizetype i, MivoNative& tm) {
      const Json& f = features[size_t(i)];
      const Json& g = geometryOf(f);
      if (g.is_null()) return;
      const auto wkt = geometryToWkt(tm, g);
      if (!wkt) return;
      const auto result = _try([&] { return (tm.*step)(*wkt); });
      if (!result) return;
      auto geometry = wktToGeometry(tm, *result);
      if (!geometry) return;
      const auto p = f.find("properties");
      out[size_t(i)] =
          featureJson(p == f.end() || p->is_null() ? Json::object() : *p, std::move(*geometry));
    });
    Json list = Json::array();
    for (auto& f : out)
      if (f) list.push_back(std::move(*f));
    return collectionText(std::move(list));
  });
}

namespace geom_ops {

// Works as a left join: each A feature comes out once, in input order, with or without a match. At
// most one B feature is attached, the first in B's order that satisfies the predicate, and
// "matched" counts the A features that got one.
QString _spatialJoinGeoJson(const QString& a, const QString& b, const QString& predicate,
                            const QStringList& fields) {
  {
    const Json aFeatures = featuresOf(decodeCollection(a));
    const Json bFeatures = featuresOf(decodeCollection(b));
    for (const Json& f : aFeatures) geometryOf(f);
    for (const Json& f : bFeatures) geometryOf(f);
    MivoNative::instance();

    // The B candidates: those whose geometry converts, with their properties and boxes.
    struct Candidate {
      QString wkt;
      Json properties;
      std::optional<Box> box;
    };
    std::vector<std::optional<Candidate>> converted(bFeatures.size());
    forEachIndexChunked(qsizetype(bFeatures.size()), [&](qsizetype i, MivoNative& tm) {
      const Json& f = bFeatures[size_t(i)];
      const Json& g = geometryOf(f);
      if (g.is_null()) return;
      auto wkt = geometryToWkt(tm, g);
      if (!wkt) return;
      const auto p = f.find("properties");
      converted[size_t(i)] = Candidate{
          std::move(*wkt), p == f.end() || p->is_null() ? Json::object() : *p, boxOfGeometry(g)};
    });
    // Packing the slots keeps B's order but changes the numbering. If the second of three B
    // features has a null geometry, candidates 0 and 1 are B's features 0 and 2. The boxes, the
    // index and unboxed all use the candidate position, not the position in bFeatures.
    std::vector<Candidate> candidates;
    for (auto& c : converted)
      if (c) candidates.push_back(std::move(*c));
    std::vector<std::optional<Box>> boxes;
    std::vector<qsizetype> unboxed;
    for (size_t k = 0; k < candidates.size(); ++k) {
      boxes.push_back(candidates[k].box);
      if (!candidates[k].box) unboxed.push_back(qsizetype(k));
    }
    const BoxIndex index(boxes);
    const bool known = isKnownPredicate(predicate);
    // This predicate cannot use the index, which finds boxes that meet, while a disjoint pair
    // usually has boxes that do not. The other known predicates need geometries that share points,
    // so for them the box query is a valid first filter.
    const bool disjoint = predicate == QLatin1String("disjoint");

    std::vector<Json> out(aFeatures.size());
    // char and not bool: vector<bool> packs several flags into one byte, and workers writing
    // neighbouring flags would race.
    std::vector<char> matched(aFeatures.size(), 0);
    forEachIndexChunked(qsizetype(aFeatures.size()), [&](qsizetype i, MivoNative& tm) {
      const Json& f = aFeatures[size_t(i)];
      const Json& g = geometryOf(f);
      const auto p = f.find("properties");
      Json props = p == f.end() || p->is_null() ? Json::object() : *p;
      const Candidate* hit = nullptr;
      std::optional<QString> wkt;
      // With an unknown predicate or a null geometry wkt stays empty, the search is skipped and
      // the feature passes through with its own properties.
      if (known && !g.is_null()) wkt = geometryToWkt(tm, g);
      if (wkt) {
        const auto box = boxOfGeometry(g);
        if (disjoint) {
          // Boxes apart are disjoint without asking the engine; the first in B's order wins.
          for (const Candidate& c : candidates) {
            if ((box && c.box && !boxesMeet(*box, *c.box)) ||
                tm.relate(predicate, *wkt, c.wkt) == 1) {
              hit = &c;
              break;
            }
          }
        } else {
          for (qsizetype k : candidatesFor(index, box, unboxed, qsizetype(candidates.size()))) {
            // Only an answer of 1 is a match; any other value moves on to the next candidate.
            if (tm.relate(predicate, *wkt, candidates[size_t(k)].wkt) == 1) {
              hit = &candidates[size_t(k)];
              break;
            }
          }
        }
      }
      if (hit) {
        // The prefix keeps B's values apart from A's: B's "name" is stored as "b_name" beside A's
        // "name". If A already has a "b_name", it is overwritten. A requested field that the match
        // lacks is left out, not written as null.
        const auto copy = [&](const std::string& name) {
          const auto v = hit->properties.find(name);
          if (v != hit->properties.end()) props["b_" + name] = *v;
        };
        if (fields.isEmpty()) {
          for (auto it = hit->properties.begin(); it != hit->properties.end(); ++it) copy(it.key());
        } else {
          for (const QString& name : fields) copy(name.toStdString());
        }
        matched[size_t(i)] = 1;
      }
      out[size_t(i)] = featureJson(std::move(props), g);
    });
    Json list = Json::array();
    int count = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      count += matched[i];
      list.push_back(std::move(out[i]));
    }
    Json doc = Json::object();
    doc["type"] = "FeatureCollection";
    doc["features"] = std::move(list);
    doc["matched"] = count;
    return QString::fromStdString(doc.dump());
  }
}

}  // namespace geom_ops

QFuture<QString> spatialJoinGeoJsonAsync(const QString& a, const QString& b,
                                         const QString& predicate, const QStringList& fields) {
  return runGeomOp(
      [a, b, predicate, fields] { return _spatialJoinGeoJson(a, b, predicate, fields); });
}

namespace geom_ops {

// Merges each polygon below the area limit into the large polygon it shares the longest boundary
// with. Measuring and converting back run in chunks, but the merging between them is sequential,
// since each union changes what later slivers are compared with.
QString _eliminateGeoJson(const QString& collection, double maxAreaM2) {
  const Json features = featuresOf(decodeCollection(collection));
  // The input text is returned as it stands, with no "eliminated" count added.
  if (features.empty()) return collection;
  for (const Json& f : features) geometryOf(f);
  MivoNative& m = MivoNative::instance();
  // Areas after a reprojection that did not happen would be in square degrees, and every
  // polygon would look like a sliver: such data is measured in the local metric frame.
  const MetricFrame frame = MetricFrame::choose(m, features);

  struct Part {
    // Empty when the geometry is null or cannot be brought into the metric frame. Such a feature
    // is neither small nor large and goes to the end of the output unchanged.
    std::optional<QString> metric;
    std::optional<Box> box;
    double area = 0;
    Json properties;
  };
  std::vector<Part> parts(features.size());
  forEachIndexChunked(qsizetype(features.size()), [&](qsizetype i, MivoNative& tm) {
    const Json& f = features[size_t(i)];
    const Json& g = geometryOf(f);
    if (g.is_null()) return;
    Part& p = parts[size_t(i)];
    p.metric = frame.geomToMetricWkt(tm, g);
    if (!p.metric) return;
    p.area = tm.area(*p.metric);
    p.box = boxOfWkt(*p.metric);
    const auto props = f.find("properties");
    p.properties = props == f.end() || props->is_null() ? Json::object() : *props;
  });

  // Three numberings are in use from here on: the feature index for parts, current and eliminated;
  // the position in large for largeBoxes, best and the values of takenBy; and the position in
  // small for smallBoxes and the subscripts of takenBy. The limit itself counts as large: with a
  // limit of 100, an area of 99.9 is small and 100 is large.
  std::vector<size_t> small, large;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i].metric) continue;
    (parts[i].area < maxAreaM2 ? small : large).push_back(i);
  }
  // Holds the growing WKT of the large polygons by feature index. Entries of slivers stay empty,
  // and the conversion back uses that to fall back to their measured geometry.
  std::vector<QString> current(features.size());
  std::vector<std::optional<Box>> largeBoxes, smallBoxes;
  for (size_t j : large) {
    current[j] = *parts[j].metric;
    largeBoxes.push_back(parts[j].box);
  }
  for (size_t s : small) smallBoxes.push_back(parts[s].box);
  // A large polygon grows by the slivers it takes, so a later sliver meets it when it meets
  // its own box or the box of a sliver it took.
  const BoxIndex largeIndex(largeBoxes);
  const BoxIndex smallIndex(smallBoxes);
  std::vector<qsizetype> unboxedLarge;
  for (size_t k = 0; k < large.size(); ++k)
    if (!largeBoxes[k]) unboxedLarge.push_back(qsizetype(k));
  std::vector<qsizetype> takenBy(small.size(), -1);  // position in `large`
  std::vector<char> eliminated(features.size(), 0);
  int count = 0;
  for (size_t k = 0; k < small.size(); ++k) {
    const size_t s = small[k];
    const QString& sliver = *parts[s].metric;
    std::vector<qsizetype> near =
        candidatesFor(largeIndex, parts[s].box, unboxedLarge, qsizetype(large.size()));
    if (parts[s].box) {
      // If sliver 0 was taken by the large polygon at position 3 and its box meets this one,
      // position 3 becomes a candidate even when its original box lies elsewhere. The query can
      // also return the current sliver, but its takenBy is still -1, so it adds nothing.
      for (qsizetype other : smallIndex.query(*parts[s].box))
        if (takenBy[size_t(other)] >= 0) near.push_back(takenBy[size_t(other)]);
      std::sort(near.begin(), near.end());
      // A large polygon can arrive from both queries. Removing repeats avoids asking the engine
      // twice, and the ascending order decides ties below.
      near.erase(std::unique(near.begin(), near.end()), near.end());
    }
    qsizetype best = -1;
    double bestLength = 0;
    for (qsizetype pos : near) {
      const QString& g = current[large[size_t(pos)]];
      if (m.intersects(sliver, g) != 1) continue;
      const auto shared = _try([&] { return m.sharedPaths(sliver, g); });
      const double length = shared ? m.length(*shared) : 0;
      // The strict comparison starting at 0 means that a neighbour touching only at a point, or
      // one whose shared path failed, is not chosen. On a tie the lower position wins: lengths of
      // 12, 30 and 30 select the second.
      if (length > bestLength) {
        best = pos;
        bestLength = length;
      }
    }
    if (best < 0) continue;
    const size_t j = large[size_t(best)];
    // A failed union keeps the sliver as it was: removing it would lose its area.
    const auto grown = _try([&] { return m.union_(current[j], sliver); });
    if (!grown) continue;
    current[j] = *grown;
    // Recorded only after the union succeeded, because later slivers use it to reach the grown
    // polygon through this sliver's box.
    takenBy[k] = best;
    eliminated[s] = 1;
    ++count;
  }

  // Large polygons come first, then the slivers that found no neighbour, so the output order can
  // differ from the input order.
  std::vector<size_t> order = large;
  for (size_t s : small)
    if (!eliminated[s]) order.push_back(s);
  std::vector<std::optional<Json>> geometries(order.size());
  forEachIndexChunked(qsizetype(order.size()), [&](qsizetype k, MivoNative& tm) {
    const size_t i = order[size_t(k)];
    const QString& wkt = current[i].isEmpty() ? *parts[i].metric : current[i];
    geometries[size_t(k)] = frame.metricWktToWgs84Geometry(tm, wkt);
  });
  Json out = Json::array();
  std::vector<char> emitted(features.size(), 0);
  for (size_t k = 0; k < order.size(); ++k) {
    if (!geometries[k]) continue;
    const size_t i = order[k];
    emitted[i] = 1;
    out.push_back(featureJson(std::move(parts[i].properties), std::move(*geometries[k])));
  }
  // Features that could not be measured or brought back come last, as they were.
  for (size_t i = 0; i < features.size(); ++i)
    if (!emitted[i] && !eliminated[i]) out.push_back(features[i]);
  Json doc = Json::object();
  doc["type"] = "FeatureCollection";
  doc["features"] = std::move(out);
  doc["eliminated"] = count;
  return QString::fromStdString(doc.dump());
}

}  // namespace geom_ops

QFuture<QString> eliminateGeoJsonAsync(const QString& collection, double maxAreaM2) {
  return runGeomOp([collection, maxAreaM2] { return _eliminateGeoJson(collection, maxAreaM2); });
}

}  // namespace terrakit
