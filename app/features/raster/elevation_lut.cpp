/*
 * Makes pixels from heights in two passes. colorizeElevation turns a valid height into its rank
 * among the percentiles and looks that up on a ramp; blendHillshade then darkens the same bytes
 * with the values of hillshadeFromElevation. The passes are linked by alpha: an invalid height is
 * left at 0 and the blend skips it. Colouring and shading share one validity test, so nodata
 * neither gets a colour nor bends the slopes around it.
 */
#include "features/raster/elevation_lut.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "features/raster/elevation_source.h"

namespace terrakit {

namespace {

// NaN and infinities are invalid even when the band has no nodata value, so the stretch and the
// gradients only see finite numbers.
bool validHeight(double h, const std::optional<double>& nodata) {
  return std::isfinite(h) && !(nodata && matchesNodata(h, *nodata));
}

// Position of a height on the ramp: 0 up to the 2nd percentile, 1 from the 98th, otherwise its
// rank between the two.
double stretch(double h, const std::array<double, 101>& p) {
  if (h <= p[2]) return 0;
  if (h >= p[98]) return 1;
  int lo = 2;
  int hi = 98;
  // The returns above leave p[2] < h < p[98], and the loop keeps p[lo] <= h < p[hi]. In a run of
  // equal percentiles lo therefore ends on the last of them.
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (h >= p[size_t(mid)]) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const double plo = p[size_t(lo)];
  const double phi = p[size_t(hi)];
  const double f = phi > plo ? (h - plo) / (phi - plo) : 0;
  // A height halfway between p[50] and p[51] has lo = 50 and f = 0.5, which gives 48.5 / 96, about
  // 0.505.
  return (lo - 2 + f) / 96;
}

}  // namespace

QColor ElevationRamp::sample(double x) const {
  if (stops.empty()) return QColor(0, 0, 0);
  const double t = std::isnan(x) ? 0 : std::clamp(x, 0.0, 1.0);
  for (size_t k = 1; k < stops.size(); ++k) {
    const ElevationRampStop& b = stops[k];
    // Stops ascend, so the first one not below t closes the segment. On "spectral", t = 0.125 lies
    // halfway between the first two stops and gives (102, 175, 169).
    if (t > b.t) continue;
    const ElevationRampStop& a = stops[k - 1];
    const double f = b.t > a.t ? (t - a.t) / (b.t - a.t) : 0;
    const auto mix = [f](int ca, int cb) { return int(std::round(ca + (cb - ca) * f)); };
    return QColor(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b));
  }
  const ElevationRampStop& last = stops.back();
  return QColor(last.r, last.g, last.b);
}

const std::vector<ElevationRamp>& elevationRamps() {
  // Built on the first call and kept until the program ends, so references and pointers to a ramp
  // stay valid, also on worker threads.
  static const std::vector<ElevationRamp> ramps{
      {QStringLiteral("terrain"),
       QStringLiteral("地形"),
       {{0.0, 51, 102, 153},
        {0.1, 68, 149, 106},
        {0.3, 139, 179, 95},
        {0.5, 222, 214, 163},
        {0.7, 184, 141, 90},
        {0.88, 130, 90, 60},
        {1.0, 245, 245, 245}}},
      {QStringLiteral("spectral"),
       QStringLiteral("光谱"),
       {{0.0, 50, 136, 189},
        {0.25, 153, 213, 148},
        {0.5, 255, 255, 191},
        {0.75, 252, 141, 89},
        {1.0, 213, 62, 79}}},
      {QStringLiteral("gray"), QStringLiteral("灰度"), {{0.0, 20, 20, 20}, {1.0, 240, 240, 240}}},
      {QStringLiteral("bluyl"),
       QStringLiteral("蓝黄"),
       {{0.0, 42, 72, 88}, {0.5, 106, 168, 156}, {1.0, 250, 230, 130}}},
  };
  return ramps;
}

const ElevationRamp& elevationRampByName(const QString& name) {
  const std::vector<ElevationRamp>& ramps = elevationRamps();
  for (const ElevationRamp& ramp : ramps)
    if (ramp.name == name) return ramp;
  // The fallback is whichever ramp stands first in the table, so reordering the table changes it.
  return ramps.front();
}

QByteArray colorizeElevation(const Float64Array& heights, std::optional<double> nodata,
                             const ElevationRamp& ramp, const ElevationStats& stats) {
  // Zero-filled, so a height skipped below stays fully transparent.
  QByteArray rgba(heights.size() * 4, '\0');
  auto* out = reinterpret_cast<uchar*>(rgba.data());
  for (qsizetype i = 0; i < heights.size(); ++i) {
    const double h = heights[i];
    if (!validHeight(h, nodata)) continue;
    const QColor c = ramp.sample(stretch(h, stats.percentiles));
    uchar* px = out + i * 4;
    px[0] = uchar(c.red());
    px[1] = uchar(c.green());
    px[2] = uchar(c.blue());
    px[3] = 255;
  }
  return rgba;
}

std::vector<double> hillshadeFromElevation(const Float64Array& heights, int width, int height,
                                           std::optional<double> nodata, double cellWidthM,
                                           double cellHeightM) {
  const size_t n = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
  std::vector<double> shade(n, 1.0);
  // Written as !(x > 0) so that a NaN cell size is turned away as well.
  if (width < 3 || height < 3 || !(cellWidthM > 0) || !(cellHeightM > 0) ||
      heights.size() < qsizetype(n))
    return shade;

  constexpr double kAzimuth = 3 * std::numbers::pi / 4;  // 315° as a mathematical angle
  const double sinAlt = std::sin(std::numbers::pi / 4);
  const double cosAlt = std::cos(std::numbers::pi / 4);
  const auto at = [&](int x, int y) { return heights[qsizetype(y) * width + x]; };

  for (int y = 1; y < height - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      double z[9];
      bool valid = true;
      for (int k = 0; k < 9 && valid; ++k) {
        z[k] = at(x - 1 + k % 3, y - 1 + k / 3);
        valid = validHeight(z[k], nodata);
      }
      if (!valid) continue;
      const auto [a, b, c, d, e, f, g, h, i] = z;
      (void)e;
      // The weights on either side add up to 4 and the columns lie two cells apart, hence the 8.
      // Heights rising by 10 per column on 10 m cells give (80 − 0) / 80 = 1, a slope of 45°.
      const double dzdx = ((c + 2 * f + i) - (a + 2 * d + g)) / (8 * cellWidthM);
      const double dzdy = ((g + 2 * h + i) - (a + 2 * b + c)) / (8 * cellHeightM);
      const double slope = std::atan(std::sqrt(dzdx * dzdx + dzdy * dzdy));
      // Direction of descent, counter-clockwise from east. Rows run downwards, so a positive dzdy
      // means ground that falls to the north.
      double aspect = std::atan2(dzdy, -dzdx);
      if (aspect < 0) aspect += 2 * std::numbers::pi;
      // Level ground gets sin 45°, about 0.71, not 1. The 45° slope above faces west and gets 0.5
      // + 0.354, about 0.85.
      const double s =
          sinAlt * std::cos(slope) + cosAlt * std::sin(slope) * std::cos(kAzimuth - aspect);
      shade[size_t(y) * width + x] = std::clamp(s, 0.0, 1.0);
    }
  }
  // The border has no full neighbourhood: it repeats its inner neighbours.
  for (int x = 0; x < width; ++x) {
    shade[size_t(x)] = shade[size_t(width) + x];
    shade[size_t(height - 1) * width + x] = shade[size_t(height - 2) * width + x];
  }
  // Runs after the rows: a corner then copies a border cell that is already filled, and so ends up
  // with the value of its diagonal inner neighbour.
  for (int y = 0; y < height; ++y) {
    const size_t row = size_t(y) * width;
    shade[row] = shade[row + 1];
    shade[row + width - 1] = shade[row + width - 2];
  }
  return shade;
}

QByteArray& blendHillshade(QByteArray& rgba, const std::vector<double>& shade, double strength) {
  const size_t count = std::min(shade.size(), size_t(rgba.size() / 4));
  auto* px = reinterpret_cast<uchar*>(rgba.data());
  for (size_t i = 0; i < count; ++i, px += 4) {
    if (px[3] == 0) continue;
    // At strength 0.85 a shade of 0 leaves 0.2775 of the colour and a shade of 1 leaves it
    // unchanged, so shadows never turn fully black.
    const double factor = (1 - strength) + strength * (0.15 + 0.85 * shade[i]);
    for (int c = 0; c < 3; ++c) px[c] = uchar(std::clamp(std::round(px[c] * factor), 0.0, 255.0));
  }
  return rgba;
}

}  // namespace terrakit
