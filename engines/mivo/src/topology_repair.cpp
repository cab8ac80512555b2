#include "topology_repair.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string_view>

#include "cancel.h"
#include "progress.h"
#include "topology_detect.h"
#include "topology_layer.h"

namespace mivo::topo {

namespace {

// Rounds of repair and re-check: the second and third only mop up what the first left at the
// level of rounding (a few nanometres), so that a check right after the repair finds nothing.
constexpr int kRounds = 3;
// Shares of a repair's progress: the layer read into geometries up to kReadShare, the repair,
// then the answer written from kWriteFrom, so that the caller's count reaches its end only with
// the answer.
constexpr double kReadShare = 0.05;
constexpr double kWriteFrom = 0.9;
// Features read or written between two reports.
constexpr size_t kFeaturesPerReport = 64;
// The share of a GeoJSON layer's text read into a document, in the reading's share.
constexpr double kParseShare = 0.03;
// Objects of a GeoJSON text read between two reports.
constexpr size_t kObjectsPerReport = 1024;

// The JSON library's document builder telling each run of objects read on `steps` (which
// throws Cancelled once the caller has stopped the work).
class CountingDocumentParser : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
  CountingDocumentParser(Json& root, ProgressSteps& steps)
      : json_sax_dom_parser(root), _steps(steps) {}
  bool end_object() {
    if (++_objects % kObjectsPerReport == 0) _steps.add(kObjectsPerReport);
    return json_sax_dom_parser::end_object();
  }

private:
  ProgressSteps& _steps;
  size_t _objects = 0;
};
// A gap edge lying on a feature's edge is within rounding of it.
constexpr double kOnEdgeDeg = 1e-9;

GeomPtr intersectionOf(const GEOSGeometry* a, const GEOSGeometry* b) {
  GEOSContextHandle_t h = geosContext();
  if (GeomPtr r = own(GEOSIntersection_r(h, a, b))) return r;
  GeomPtr va = makeValid(a);
  GeomPtr vb = makeValid(b);
  if (!va || !vb) return nullptr;
  return own(GEOSIntersection_r(h, va.get(), vb.get()));
}

GeomPtr differenceOf(const GEOSGeometry* a, const GEOSGeometry* b) {
  GEOSContextHandle_t h = geosContext();
  if (GeomPtr r = own(GEOSDifference_r(h, a, b))) return r;
  GeomPtr va = makeValid(a);
  GeomPtr vb = makeValid(b);
  if (!va || !vb) return nullptr;
  return own(GEOSDifference_r(h, va.get(), vb.get()));
}

GeomPtr unionOf(const GEOSGeometry* a, const GEOSGeometry* b) {
  GEOSContextHandle_t h = geosContext();
  if (GeomPtr r = own(GEOSUnion_r(h, a, b))) return r;
  GeomPtr va = makeValid(a);
  GeomPtr vb = makeValid(b);
  if (!va || !vb) return nullptr;
  return own(GEOSUnion_r(h, va.get(), vb.get()));
}

// The polygons of an overlay result; null when it has none.
GeomPtr polygonal(GeomPtr g) {
  if (!g) return nullptr;
  return polygonsToGeometry(polygonParts(g.get()));
}

std::vector<std::vector<Pt>> cleanRingsOf(const GEOSGeometry* polygon) {
  std::vector<std::vector<Pt>> raw;
  appendRings(polygon, raw);
  std::vector<std::vector<Pt>> out;
  for (const auto& r : raw) out.push_back(cleanRing(r));
  return out;
}

// How long each neighbour runs along the gap's edge, in metres.
std::map<size_t, double> sharedEdges(const GEOSGeometry* gap, const std::vector<size_t>& near,
                                     const RepairLayer& layer) {
  GEOSContextHandle_t h = geosContext();
  std::map<size_t, double> shared;
  std::vector<std::vector<Pt>> rings;
  appendRings(gap, rings);
  const LocalFrame frame = LocalFrame::around(boxOf(gap));
  for (size_t c : near) {
    const GEOSGeometry* g = layer.geometry(c);
    if (!g) continue;
    PreparedPtr prepared(GEOSPrepare_r(h, g));
    if (!prepared) continue;
    double length = 0;
    for (const auto& ring : rings) {
      for (size_t i = 0; i + 1 < ring.size(); ++i) {
        const Pt& a = ring[i];
        const Pt& b = ring[i + 1];
        GeomPtr mid = own(GEOSGeom_createPointFromXY_r(h, (a.x + b.x) / 2, (a.y + b.y) / 2));
        if (mid && GEOSPreparedDistanceWithin_r(h, prepared.get(), mid.get(), kOnEdgeDeg) == 1)
          length += std::hypot(frame.toX(b.x) - frame.toX(a.x), frame.toY(b.y) - frame.toY(a.y));
      }
    }
    if (length > 0) shared[c] = length;
  }
  return shared;
}

}  // namespace

// --- RepairLayer ---------------------------------------------------------------------------

RepairLayer::RepairLayer(const char* featureCollection) {
  if (!featureCollection) throw std::invalid_argument("no collection");
  // Deeper text is refused before the parser (and the copies of its result) recurse into it.
  if (!nestingWithin(featureCollection)) throw std::invalid_argument("nested too deep");
  Json doc;
  {
    // A layer's text takes a while to read: its objects count as they are read, the text's
    // opening braces (near enough) their total.
    ProgressWindow window(0, kParseShare);
    const std::string_view text(featureCollection);
    ProgressSteps steps(uint64_t(std::count(text.begin(), text.end(), '{')), true);
    try {
      CountingDocumentParser parser(doc, steps);
      Json::sax_parse(text, &parser);
    } catch (const Json::exception&) {
      throw std::invalid_argument("not JSON");
    }
  }
  if (!doc.is_object() || doc.value("type", std::string()) != "FeatureCollection")
    throw std::invalid_argument("not a feature collection");
  auto it = doc.find("features");
  if (it == doc.end() || !it->is_array()) throw std::invalid_argument("no features");
  _features = std::move(*it);
  ProgressWindow window(kParseShare, kReadShare);
  ProgressSteps steps(_features.size(), true);
  _geoms.reserve(_features.size());
  for (const Json& f : _features) {
    GeomPtr g;
    if (f.is_object()) {
      auto geom = f.find("geometry");
      if (geom != f.end()) {
        if (!positionsWorkable(*geom)) throw BadPositions(_geoms.size());
        g = polygonalFromJson(*geom);
      }
    }
    _geoms.push_back(std::move(g));
    if (_geoms.size() % kFeaturesPerReport == 0) steps.add(kFeaturesPerReport);
  }
  steps.add(_geoms.size() % kFeaturesPerReport);
  _changed.assign(_geoms.size(), false);
}

RepairLayer::RepairLayer(std::vector<GeomPtr> geometries) : _geoms(std::move(geometries)) {
  ProgressWindow window(0, kReadShare);
  ProgressSteps steps(_geoms.size(), true);
  for (size_t i = 0; i < _geoms.size(); ++i) {
    _features.push_back(Json{{"type", "Feature"},
                             {"properties", {{"feat_index", i}}},
                             {"geometry", _geoms[i] ? geometryJson(_geoms[i].get()) : Json()}});
    if ((i + 1) % kFeaturesPerReport == 0) steps.add(kFeaturesPerReport);
  }
  steps.add(_geoms.size() % kFeaturesPerReport);
  _changed.assign(_geoms.size(), false);
}

std::vector<const GEOSGeometry*> RepairLayer::geometries() const {
  std::vector<const GEOSGeometry*> out;
  out.reserve(_geoms.size());
  for (const auto& g : _geoms) out.push_back(g.get());
  return out;
}

void RepairLayer::replace(size_t i, GeomPtr g) {
  // A repair never empties a feature.
  if (!g || GEOSisEmpty_r(geosContext(), g.get()) == 1) return;
  _geoms[i] = std::move(g);
  _changed[i] = true;
}

std::string RepairLayer::text() const {
  // Feature by feature, as collectionText writes them: the count moves while a large layer is
  // written, and a cancel stops it between features.
  ProgressWindow window(kWriteFrom, 1);
  ProgressSteps steps(_features.size(), true);
  std::string out = R"({"type":"FeatureCollection","features":[)";
  for (size_t i = 0; i < _features.size(); ++i) {
    if (i > 0) out += ',';
    const auto write = [&out](const Json& feature) {
      out += feature.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    if (_changed[i]) {
      Json feature = _features[i];
      feature["geometry"] = geometryJson(_geoms[i].get());
      feature.erase("bbox");  // it described the old geometry
      write(feature);
    } else {
      write(_features[i]);
    }
    if ((i + 1) % kFeaturesPerReport == 0) steps.add(kFeaturesPerReport);
  }
  out += "]}";
  steps.add(_features.size() % kFeaturesPerReport);
  return out;
}

// --- gaps ----------------------------------------------------------------------------------

void repairGaps(RepairLayer& layer, const GapRepairOptions& o) {
  if (!(o.toleranceM > 0) || !std::isfinite(o.toleranceM)) return;
  ProgressWindow window(kReadShare, kWriteFrom);
  for (int round = 0; round < kRounds; ++round) {
    const FlatLayer flat(layer.geometries());
    std::vector<GapIssue> gaps = findGaps(flat, o.toleranceM);
    std::erase_if(gaps, [&](const GapIssue& g) {
      return (o.maxAreaM2 > 0 && g.areaM2 > o.maxAreaM2) ||
             (o.maxWidthM > 0 && g.widthM > o.maxWidthM);
    });
    if (gaps.empty()) return;
    BoxTree tree;
    for (uint32_t f = 0; f < flat.featureCount(); ++f) tree.insert(flat.box(f), f);

    bool filled = false;
    // The first round does the work worth telling; the later ones only mop up.
    ProgressSteps steps(gaps.size(), round == 0);
    for (size_t k = 0; k < gaps.size(); ++k) {
      if (k > 0) steps.add(1);
      throwIfCancelled();
      const GapIssue& gap = gaps[k];
      Box near = boxOf(gap.geometry.get());
      near = {near.minX - 1e-8, near.minY - 1e-8, near.maxX + 1e-8, near.maxY + 1e-8};
      const std::map<size_t, double> shared =
          sharedEdges(gap.geometry.get(), tree.query(near), layer);
      if (shared.empty()) continue;
      std::vector<size_t> order;
      for (const auto& [c, len] : shared) order.push_back(c);
      // Longest shared edge first; ties go to the earlier feature.
      std::stable_sort(order.begin(), order.end(),
                       [&](size_t l, size_t r) { return shared.at(l) > shared.at(r); });

      std::vector<std::pair<size_t, GeomPtr>> pieces;
      if (o.method == 2) {
        size_t best = order.front();
        double bestArea = geodesicAreaM2(layer.geometry(best));
        for (size_t c : order) {
          const double a = geodesicAreaM2(layer.geometry(c));
          if (a < bestArea) {
            best = c;
            bestArea = a;
          }
        }
        pieces.emplace_back(best, clone(gap.geometry.get()));
      } else if (o.method == 3 && order.size() > 1) {
        // Every neighbour grows by half the gap's width and takes what it reaches, the longer
        // shared edges first; what nobody reaches goes to the longest shared edge.
        const LocalFrame frame = LocalFrame::around(boxOf(gap.geometry.get()));
        const double reach = std::max(gap.widthM * 0.5, 1e-6) * 1.01;
        const double padX = 4 * reach / frame.metresPerDegLon();
        const double padY = 4 * reach / frame.metresPerDegLat();
        const Box area = boxOf(gap.geometry.get());
        GeomPtr rest = clone(gap.geometry.get());
        for (size_t c : order) {
          if (!rest) break;
          GeomPtr local =
              own(GEOSClipByRect_r(geosContext(), layer.geometry(c), area.minX - padX,
                                   area.minY - padY, area.maxX + padX, area.maxY + padY));
          if (!local || GEOSisEmpty_r(geosContext(), local.get()) == 1) continue;
          GeomPtr metric = frame.toMetres(local.get());
          if (!metric) continue;
          GeomPtr grown = own(GEOSBuffer_r(geosContext(), metric.get(), reach, 8));
          if (!grown) continue;
          GeomPtr region = frame.toDegrees(grown.get());
          if (!region) continue;
          GeomPtr piece = polygonal(intersectionOf(rest.get(), region.get()));
          if (!piece) continue;
          rest = polygonal(differenceOf(rest.get(), region.get()));
          pieces.emplace_back(c, std::move(piece));
        }
        if (rest) pieces.emplace_back(order.front(), std::move(rest));
      } else {
        pieces.emplace_back(order.front(), clone(gap.geometry.get()));
      }
      for (auto& [c, piece] : pieces) {
        GeomPtr merged = polygonal(unionOf(layer.geometry(c), piece.get()));
        if (!merged) continue;
        layer.replace(c, std::move(merged));
        filled = true;
      }
    }
    if (!gaps.empty()) steps.add(1);
    if (!filled) return;
  }
}

// --- overlaps ------------------------------------------------------------------------------

namespace {

// Loser vertices this close (degrees, about a millimetre) to the winner's outline are moved onto
// it before the cut, so that a boundary the two almost share becomes one and no hairline strip
// of the loser is left along it.
constexpr double kSnapDeg = 1e-8;
// A piece of a cut smaller than this (far below any overlap worth listing) or thinner on
// average (twice its area over its outline) is a sliver the cut left where the two outlines
// run along each other a rounding apart, never a part of the parcel.
constexpr double kCutSliverAreaM2 = 1e-3;
constexpr double kCutSliverWidthM = 1e-3;

size_t partCount(const GEOSGeometry* g) { return g ? polygonParts(g).size() : 0; }

// Each round of the overlap repair in its share of the progress: the search for pairs (which
// tells nothing on its way) from `from`, the cuts from `cutFrom` to `to`. The first round
// finds the pairs of the whole layer and cuts them all; the later ones are quick.
struct OverlapRoundShares {
  double from, cutFrom, to;
};
constexpr OverlapRoundShares kOverlapRoundShares[kRounds] = {
    {kReadShare, 0.15, 0.8}, {0.8, 0.82, 0.85}, {0.85, 0.87, kWriteFrom}};

// `share` of the whole work told to this thread's report, if any; throws Cancelled once the
// caller has stopped the work.
void reportShare(double share) {
  if (ProgressReport* report = progressReport()) report->report(share);
  throwIfCancelled();
}

// Pairs of features whose boxes overlap (not merely touch) and one of which is `cut`, each
// pair once, the lower index first, in index order.
std::vector<std::pair<size_t, size_t>> pairsAround(const RepairLayer& layer,
                                                   const std::vector<bool>& cut) {
  std::vector<Box> boxes(layer.size());
  BoxTree tree;
  for (size_t f = 0; f < layer.size(); ++f) {
    if (!layer.geometry(f)) continue;
    boxes[f] = boxOf(layer.geometry(f));
    if (!boxes[f].empty()) tree.insert(boxes[f], f);
  }
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t f = 0; f < cut.size(); ++f) {
    if (!cut[f] || boxes[f].empty()) continue;
    const Box& a = boxes[f];
    for (size_t g : tree.query(a)) {
      if (g == f || (cut[g] && g < f)) continue;  // a pair of two cut features once
      const Box& b = boxes[g];
      if (std::min(a.maxX, b.maxX) <= std::max(a.minX, b.minX) ||
          std::min(a.maxY, b.maxY) <= std::max(a.minY, b.minY))
        continue;
      pairs.emplace_back(std::min(f, g), std::max(f, g));
    }
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

bool isCutSliver(const GEOSGeometry* part) {
  GEOSContextHandle_t h = geosContext();
  if (geodesicAreaM2(part) < kCutSliverAreaM2) return true;
  const LocalFrame frame = LocalFrame::around(boxOf(part));
  GeomPtr m = frame.toMetres(part);
  double area = 0, perimeter = 0;
  if (!m || GEOSArea_r(h, m.get(), &area) != 1 || GEOSLength_r(h, m.get(), &perimeter) != 1)
    return false;  // cannot tell: the part stays
  return perimeter > 0 && 2 * area / perimeter < kCutSliverWidthM;
}

// `loser` without what `winner` covers: the cut runs along the winner's outline with the
// winner's own vertices. The slivers the cut leaves are left out; null when nothing else is.
GeomPtr cutAlong(const GEOSGeometry* loser, const GEOSGeometry* winner) {
  GEOSContextHandle_t h = geosContext();
  GeomPtr snapped = own(GEOSSnap_r(h, loser, winner, kSnapDeg));
  if (snapped && GEOSisValid_r(h, snapped.get()) != 1) snapped.reset();
  GeomPtr rest = polygonal(differenceOf(snapped ? snapped.get() : loser, winner));
  if (!rest) return nullptr;
  std::vector<GeomPtr> kept;
  for (auto& part : polygonParts(rest.get()))
    if (!isCutSliver(part.get())) kept.push_back(std::move(part));
  return polygonsToGeometry(std::move(kept));
}

}  // namespace

void repairOverlaps(RepairLayer& layer) {
  std::vector<bool> cutBefore;  // the features the round before cut
  for (int round = 0; round < kRounds; ++round) {
    const OverlapRoundShares& shares = kOverlapRoundShares[round];
    reportShare(shares.from);
    // The first round finds every overlap of the layer; a later one can only find what the
    // cuts before it left, so it looks only where a feature was cut.
    std::vector<std::pair<size_t, size_t>> overlaps;
    if (round == 0) {
      const FlatLayer flat(layer.geometries());
      for (const OverlapIssue& o : findOverlaps(flat)) overlaps.emplace_back(o.first, o.second);
    } else {
      overlaps = pairsAround(layer, cutBefore);
    }
    if (overlaps.empty()) return;
    std::vector<double> areas(layer.size(), -1);
    auto areaOf = [&](size_t i) {
      if (areas[i] < 0) areas[i] = geodesicAreaM2(layer.geometry(i));
      return areas[i];
    };
    bool cut = false;
    cutBefore.assign(layer.size(), false);
    // The cuts count pair by pair, each round in its own share.
    ProgressWindow window(shares.cutFrom, shares.to);
    ProgressSteps steps(overlaps.size(), true);
    for (size_t k = 0; k < overlaps.size(); ++k) {
      if (k > 0) steps.add(1);
      throwIfCancelled();
      const auto& o = overlaps[k];
      const GEOSGeometry* a = layer.geometry(o.first);
      const GEOSGeometry* b = layer.geometry(o.second);
      if (!a || !b) continue;
      // Earlier cuts may have settled this pair already.
      GeomPtr common = polygonal(intersectionOf(a, b));
      if (!common || geodesicAreaM2(common.get()) < kMinOverlapAreaM2) continue;
      // The shared area goes whole to one side: the larger feature keeps it and the smaller is
      // cut along the larger's outline. The other way round when the smaller would fall into
      // pieces (each would be a feature of its own) and the larger stays whole, or when the
      // smaller would be left with nothing.
      const size_t smaller = areaOf(o.first) < areaOf(o.second) ? o.first : o.second;
      const size_t larger = smaller == o.first ? o.second : o.first;
      size_t loser = smaller;
      size_t winner = larger;
      GeomPtr rest = cutAlong(layer.geometry(loser), layer.geometry(winner));
      const bool splits = !rest || partCount(rest.get()) > partCount(layer.geometry(loser));
      if (splits) {
        GeomPtr other = cutAlong(layer.geometry(larger), layer.geometry(smaller));
        if (other && (!rest || partCount(other.get()) <= partCount(layer.geometry(larger)))) {
          loser = larger;
          winner = smaller;
          rest = std::move(other);
        }
      }
      if (!rest) continue;  // the same shape twice: nothing can go without emptying one
      // Every polygon part of a repaired feature becomes a feature of its own where the layer
      // is rebuilt: a cut that splits both sides would add a feature, so the pair is left for
      // the user (the check lists the overlap again).
      if (partCount(rest.get()) > partCount(layer.geometry(loser))) continue;
      layer.replace(loser, std::move(rest));
      areas[loser] = -1;
      cutBefore[loser] = true;
      cut = true;
    }
    steps.add(1);
    if (!cut) return;
  }
}

// --- spikes --------------------------------------------------------------------------------

void repairSpikes(RepairLayer& layer, double angleDeg, double minLengthM) {
  ProgressWindow window(kReadShare, kWriteFrom);
  ProgressSteps steps(layer.size(), true);
  for (size_t f = 0; f < layer.size(); ++f) {
    if (f > 0) steps.add(1);
    throwIfCancelled();
    const GEOSGeometry* g = layer.geometry(f);
    if (!g) continue;
    bool changed = false;
    std::vector<GeomPtr> polys;
    for (const auto& part : polygonParts(g)) {
      std::vector<std::vector<Pt>> rings = cleanRingsOf(part.get());
      for (auto& ring : rings) {
        // Cutting a spike can bare another behind it; go on until none is left.
        for (int pass = 0; pass < 100; ++pass) {
          const std::vector<SpikeHit> hits = ringSpikes(ring, angleDeg, minLengthM);
          if (hits.empty()) break;
          std::vector<char> drop(ring.size(), 0);
          size_t left = ring.size();
          for (const SpikeHit& hit : hits) {
            if (left - hit.count < 3) continue;  // the ring itself is the needle: keep it
            for (size_t k = 0; k < hit.count; ++k) drop[(hit.first + k) % ring.size()] = 1;
            left -= hit.count;
          }
          if (left == ring.size()) break;
          std::vector<Pt> kept;
          for (size_t i = 0; i < ring.size(); ++i)
            if (!drop[i]) kept.push_back(ring[i]);
          ring = cleanRing(kept);
          changed = true;
        }
      }
      std::vector<const std::vector<Pt>*> holes;
      for (size_t i = 1; i < rings.size(); ++i)
        if (rings[i].size() >= 3) holes.push_back(&rings[i]);
      GeomPtr rebuilt = rings.empty() ? nullptr : makePolygon(rings[0], holes);
      polys.push_back(rebuilt ? std::move(rebuilt) : clone(part.get()));
    }
    if (changed) layer.replace(f, polygonsToGeometry(std::move(polys)));
  }
}

// --- kinks ---------------------------------------------------------------------------------

void repairKinks(RepairLayer& layer, bool keepLargest) {
  ProgressWindow window(kReadShare, kWriteFrom);
  ProgressSteps steps(layer.size(), true);
  for (size_t f = 0; f < layer.size(); ++f) {
    if (f > 0) steps.add(1);
    throwIfCancelled();
    const GEOSGeometry* g = layer.geometry(f);
    if (!g) continue;
    // Only features that cross themselves are touched.
    std::vector<std::vector<Pt>> rings;
    for (const auto& part : polygonParts(g))
      for (auto& r : cleanRingsOf(part.get())) rings.push_back(std::move(r));
    if (featureKinks(rings).empty()) continue;
    GeomPtr valid = makeValid(g);
    if (!valid) continue;
    std::vector<GeomPtr> parts = polygonParts(valid.get());
    if (parts.empty()) continue;
    if (keepLargest && parts.size() > 1) {
      size_t best = 0;
      double bestArea = -1;
      for (size_t i = 0; i < parts.size(); ++i) {
        const double a = geodesicAreaM2(parts[i].get());
        if (a > bestArea) {
          best = i;
          bestArea = a;
        }
      }
      GeomPtr largest = std::move(parts[best]);
      parts.clear();
      parts.push_back(std::move(largest));
    }
    layer.replace(f, polygonsToGeometry(std::move(parts)));
  }
}

}  // namespace mivo::topo
