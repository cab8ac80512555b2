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
