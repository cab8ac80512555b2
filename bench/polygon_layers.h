#pragma once
// Shared by the benchmarks: wavy forest-stand rings on a grid in longitude/latitude over
// south-east China, and the peak resident memory of a piece of work.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace terrakit::bench {

// A grid of rings: ring i is centred on cell (i % side, i / side), cells `step` degrees apart
// from (x0, y0); its radius wavers by 15 % around `radius`.
struct RingGrid {
  int side;
  double x0, y0, step, radius;
  int points;  // distinct points of a ring; the ring is closed by repeating the first

  // The closed ring of polygon i as longitude, latitude pairs.
  std::vector<std::pair<double, double>> ring(int i) const {
    std::vector<std::pair<double, double>> out;
    out.reserve(size_t(points) + 1);
    const double cx = x0 + (i % side) * step, cy = y0 + (i / side) * step;
    for (int k = 0; k < points; ++k) {
      const double a = -2 * M_PI * k / points;
      const double r = radius * (1 + 0.15 * std::sin(5 * a + i));
      out.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    out.push_back(out.front());
    return out;
  }
};

// A FeatureCollection of rings [0, count) of the grid, with an id and a name each.
inline std::string ringCollection(const RingGrid& grid, int count) {
  const auto number = [](std::string& out, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  };
  std::string out = R"({"type":"FeatureCollection","features":[)";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    out += R"({"type":"Feature","properties":{"id":)";
    out += std::to_string(i);
    out += R"(,"name":"小班 )";
    out += std::to_string(i);
    out += R"("},"geometry":{"type":"Polygon","coordinates":[[)";
    bool first = true;
    for (const auto& [x, y] : grid.ring(i)) {
      if (!first) out += ',';
      first = false;
      out += '[';
      number(out, x);
      out += ',';
      number(out, y);
      out += ']';
    }
    out += "]]}}";
  }
  out += "]}";
  return out;
}

// A country layer as a detailed boundary data set holds it, in the way of the export
// benchmark's layer: 250 multipolygons on a 25 x 10 grid two degrees apart, each a wavy ring that
// overlaps its neighbours, a small island in the gap at its north-east corner, and in every
// seventh a lake no neighbour reaches. The first three rings have 1.5 million vertices each
// (detailed coastlines), the others about 13,700: 8 million vertices in all. `scale` (0, 1]
// scales the vertex counts.
struct CountryLayer {
  std::vector<double> lngLat;
  std::vector<uint32_t> ringCounts;
  std::vector<uint32_t> ringHoles;  // 1 for a lake
  std::vector<uint32_t> featureRingOffsets{0};
  std::vector<std::string> names;
};

inline CountryLayer countryLayer(double scale = 1.0) {
  CountryLayer out;
  const auto ring = [&](double cx, double cy, double radius, int n, int seed, bool hole) {
    const size_t first = out.lngLat.size();
    for (int k = 0; k < n; ++k) {
      const double a = (hole ? -2 : 2) * M_PI * k / n;
      const double r = radius * (1 + 0.1 * std::sin(40 * a + seed));
      out.lngLat.push_back(cx + r * std::cos(a));
      out.lngLat.push_back(cy + r * std::sin(a));
    }
    out.lngLat.push_back(out.lngLat[first]);
    out.lngLat.push_back(out.lngLat[first + 1]);
    out.ringCounts.push_back(uint32_t(n + 1));
    out.ringHoles.push_back(hole ? 1 : 0);
  };
  const auto scaled = [scale](int n) { return std::max(64, int(n * scale)); };
  for (int f = 0; f < 250; ++f) {
    const double cx = 80 + (f % 25) * 2.0, cy = 20 + (f / 25) * 2.0;
    ring(cx, cy, 1.2, scaled(f < 3 ? 1500000 : 13700), f, false);
    if (f % 7 == 0) ring(cx, cy, 0.3, scaled(200), f, true);
    ring(cx + 1, cy + 1, 0.05, scaled(400), f, false);
    out.featureRingOffsets.push_back(uint32_t(out.ringCounts.size()));
    out.names.push_back("国家" + std::to_string(f));
  }
  return out;
}

// A layer as surveyors bring it from public boundary data sets, with what makes such a layer
// hard to dissolve: `cols` x `rows` features on cells two degrees apart, each a multipolygon of
// one shell along its cell's border, an inland sea (a large hole) holding islands, and many
// small lakes (holes). Neighbours' common borders carry different vertices a few metres apart,
// so they cross each other every few kilometres (slivers and overlaps between them). Two thirds
// of the features are invalid: their shell crosses itself in bow-ties reaching into the
// neighbour below, loops back to touch itself (a lobe outside and a pocket inside) and a few of
// their islands are figure-eights. Every tenth feature has thousands of lakes and islands. The
// first three, all invalid, are the large countries of such data: shells of 120,000 vertices
// holding 191,000, 141,000 and 88,000 lakes of six vertices, some pairs of which touch at a
// vertex, some touching the shell at one of its vertices and some crossing it. At `scale` 1 and
// 25 x 10 features: about 9.6 million vertices, 84,000 polygons and 510,000 holes. Apart from
// the lakes that cross the shell, a feature's parts never overlap each other and its lakes lie
// inside its shell, so a feature's even-odd reading is its plain one.
inline CountryLayer realLikeLayer(double scale = 1.0, int cols = 25, int rows = 10) {
  CountryLayer out;
  scale = std::clamp(scale, 0.001, 1.0);
  const auto add = [&](double x, double y) {
    out.lngLat.push_back(x);
    out.lngLat.push_back(y);
  };
  const auto close = [&](size_t first, bool hole) {
    add(out.lngLat[2 * first], out.lngLat[2 * first + 1]);
    out.ringCounts.push_back(uint32_t(out.lngLat.size() / 2 - first));
    out.ringHoles.push_back(hole ? 1 : 0);
  };
  // A small ring of `n` vertices around (x, y); a figure-eight when `eight`.
  const auto blob = [&](double x, double y, double r, int n, bool hole, bool eight, int seed) {
    const size_t first = out.lngLat.size() / 2;
    if (eight) {
      add(x - r, y - r);
      add(x + r, y + r);
      add(x + r, y - r);
      add(x - r, y + r);
    } else {
      for (int k = 0; k < n; ++k) {
        const double a = (hole ? -2 : 2) * M_PI * k / n;
        const double rr = r * (1 + 0.2 * std::sin(3 * a + seed));
        add(x + rr * std::cos(a), y + rr * std::sin(a));
      }
    }
    close(first, hole);
  };
  const double cell = 2.0;
  const double amp = 3e-5;  // about 3 m
  constexpr int kLargeLakes[] = {191000, 141000, 88000};
  for (int f = 0; f < cols * rows; ++f) {
    const double x0 = 80 + (f % cols) * cell, y0 = 20 + (f / cols) * cell;
    const bool large = f < 3;
    const bool invalid = f % 3 != 0 || large;
    const bool rich = f % 10 == 5;
    const int side = std::max(24, int((large ? 30000 : 4000) * scale));
    // The shell, counter-clockwise along the four sides. A side's vertices and its waves depend
    // on the feature, so the two features along a border place it differently.
    const size_t first = out.lngLat.size() / 2;
    const double phase = 0.37 * f + 0.11 * (f * f % 7);
    std::vector<std::pair<double, double>> top;  // the vertices of the top side
    for (int s = 0; s < 4; ++s) {
      const double sx = s == 0 ? x0 : s == 1 ? x0 + cell : s == 2 ? x0 + cell : x0;
      const double sy = s == 0 ? y0 : s == 1 ? y0 : s == 2 ? y0 + cell : y0 + cell;
      const double dx = s == 0 ? 1 : s == 2 ? -1 : 0, dy = s == 1 ? 1 : s == 3 ? -1 : 0;
      // The outward normal is (dy, -dx).
      for (int k = 0; k < side; ++k) {
        const double t = (k + (k ? 0.5 * std::sin(phase + k) * 0.5 + 0.25 : 0)) / side;
        const double w = amp * std::sin(M_PI * t) *
                         (std::sin(2 * M_PI * 60 * t + phase + s) + 0.3 * std::sin(k * 1.7 + f));
        const double px = sx + dx * cell * t + dy * w, py = sy + dy * cell * t - dx * w;
        add(px, py);
        if (s == 2) top.emplace_back(px, py);
        if (s != 0 || !invalid) continue;
        const double d = 0.3 * cell / side;
        // Bow-ties reaching into the neighbour below, every eighth of the bottom side, and a
        // lobe outside and a pocket inside that touch the shell where they leave it.
        if (k > 0 && k % std::max(1, side / 8) == 0 && k < side - side / 8) {
          add(px + d, py - d);
          add(px, py - d);
          add(px + d, py);
        } else if (k == side / 16) {
          add(px, py - d);
          add(px + d, py - d);
          add(px, py);
        } else if (k == 3 * side / 16) {
          add(px + d, py + d);
          add(px, py + d);
          add(px, py);
        }
      }
    }
    close(first, false);
    // The inland sea and the lakes around it on a grid, the islands in the sea.
    const double cxm = x0 + cell / 2, cym = y0 + cell / 2, sea = 0.4;
    {
      const size_t s0 = out.lngLat.size() / 2;
      const int n = std::max(32, int(2000 * scale));
      for (int k = 0; k < n; ++k) {
        const double a = -2 * M_PI * k / n;
        const double r = sea * (1 + 0.05 * std::sin(7 * a + f));
        add(cxm + r * std::cos(a), cym + r * std::sin(a));
      }
      close(s0, true);
    }
    const int islands = std::max(4, int((rich || large ? 2000 : 150) * scale));
    const int count = large ? std::max(64, int(kLargeLakes[f] * scale)) : islands;
    const int grid = std::max(2, int(std::ceil(std::sqrt(count * 1.6))));
    // Lakes over the land between 0.1 and 0.95 from the centre, away from the sea. In a large
    // country every 61st lake and the next one in its row are diamonds whose corners meet.
    const double lakeStep = 1.7 / grid;
    const auto lakeX = [&](int i) { return x0 + 0.15 + i * lakeStep; };
    for (int j = 0, made = 0; j < grid && made < count; ++j) {
      bool touching = false;
      for (int i = 0; i < grid && made < count; ++i) {
        const double x = lakeX(i) + 0.5 * lakeStep, y = y0 + 0.15 + (j + 0.5) * lakeStep;
        if (std::hypot(x - cxm, y - cym) < sea * 1.1 + lakeStep) {
          touching = false;
          continue;
        }
        const bool startsPair = large && made % 61 == 7 && i + 1 < grid;
        if (touching || startsPair) {
          const size_t l0 = out.lngLat.size() / 2;
          const double r = 0.3 * lakeStep;
          add(lakeX(i + 1), y);  // the corner the next lake meets
          add(x, y - r);
          add(touching ? lakeX(i) : x - r, y);
          add(x, y + r);
          close(l0, true);
        } else {
          blob(x, y, 0.3 * lakeStep, large ? 6 : 10, true, false, f + made);
        }
        touching = startsPair;
        ++made;
      }
    }
    if (large) {
      // Lakes whose corner is a vertex of the shell's top side, and lakes across its left side.
      const int edge = std::max(2, count / 1000);
      const double r = 0.3 * lakeStep;
      for (int k = 0; k < edge; ++k) {
        const auto [px, py] = top[size_t(k + 1) * top.size() / size_t(edge + 1)];
        const size_t l0 = out.lngLat.size() / 2;
        add(px, py);
        add(px + r, py - 2 * r);
        add(px - r, py - 2 * r);
        close(l0, true);
        blob(x0, y0 + cell * (k + 0.5) / edge, r, 6, true, false, f + k);
      }
    }
    // The islands, parts of their own (each a feature's part after its shell).
    const int igrid = std::max(2, int(std::ceil(std::sqrt(islands * 1.3))));
    const double islandStep = 2 * sea * 0.68 / igrid;
    for (int j = 0, made = 0; j < igrid && made < islands; ++j)
      for (int i = 0; i < igrid && made < islands; ++i) {
        const double x = cxm - sea * 0.68 + (i + 0.5) * islandStep;
        const double y = cym - sea * 0.68 + (j + 0.5) * islandStep;
        blob(x, y, 0.3 * islandStep, 10, false, invalid && made % 20 == 7, f + made);
        ++made;
      }
    out.featureRingOffsets.push_back(uint32_t(out.ringCounts.size()));
    out.names.push_back("地区" + std::to_string(f));
  }
  return out;
}

// Peak resident memory while `work` runs, sampled every millisecond.
class PeakRss {
public:
  void start() {
    _peak = current();
    _base = _peak;
    _running = true;
    _thread = std::thread([this] {
      while (_running) {
        _peak = std::max<long>(_peak, current());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void stop() {
    _running = false;
    _thread.join();
    _peak = std::max<long>(_peak, current());
  }
  double peakMiB() const { return double(_peak) / (1 << 20); }
  double growthMiB() const { return double(_peak - _base) / (1 << 20); }

private:
  static long current() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
  }
  std::atomic<bool> _running{false};
  std::atomic<long> _peak{0};
  long _base = 0;
  std::thread _thread;
};

}  // namespace terrakit::bench
