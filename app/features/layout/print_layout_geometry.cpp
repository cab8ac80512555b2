/*
 * Computes the numbers behind a print page: where the page lies on the screen, which map extent a
 * frame shows, and the scale bar and grid labels that describe it. Extents are either metres or
 * Mercator radians, told apart by magnitude, and the radian case is converted with the ellipsoid's
 * radius at the extent's centre. PrintLayoutContext ties the parts together: it settles the extent
 * first, then derives the scale bar from its ground width and the grid from its edges, so both
 * describe the same area. Unusable input mostly gives way to fallback values.
 */
#include "features/layout/print_layout_geometry.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <utility>

namespace terrakit {

namespace {

constexpr double kPi = std::numbers::pi;

// NaN, infinities, zero and negative numbers all fail, so one test guards the divisions in this
// code.
bool finitePositive(double v) { return std::isfinite(v) && v > 0; }

// Latitude in radians of a Mercator y.
double latitudeOfMercatorY(double y) {
  // The inverse of y = ln(tan(π/4 + φ/2)). Clamping y to ±π keeps the exponential finite and the
  // latitude within about ±85.05°; y = 0 gives the equator.
  return 2 * std::atan(std::exp(std::clamp(y, -kPi, kPi))) - kPi / 2;
}

// Stands in when a context is made without bounds, or for a frame extent with no width or no
// height.
const PrintRect kFallbackExtent{0, 0, 1000, 1000};

// WGS 84's first eccentricity squared.
constexpr double kE2 = 0.00669437999014132;

// The unit is not stored with a rectangle, so it is judged by size: all four edges and the width
// must be finite and within the limit, otherwise the values are treated as metres.
bool isRadianRect(const PrintRect& b) {
  for (const double v : {b.left, b.top, b.right, b.bottom, b.width()}) {
    if (!std::isfinite(v) || std::abs(v) > kPrintRadianLimit) return false;
  }
  return true;
}

}  // namespace

double printParallelRadiusM(double phi) {
  const double s = std::sin(phi);
  // The radius of the circle of latitude on the ellipsoid. The cosine is kept at 0.000001 or more
  // so that the result stays above zero near the poles, because printLayoutExtentForFixedScale
  // divides by it.
  const double r = kPrintEarthRadiusM * std::clamp(std::abs(std::cos(phi)), 0.000001, 1.0) /
                   std::sqrt(1 - kE2 * s * s);
  return r;
}

double printFrameYScale(const PrintRect& extent) {
  if (!isRadianRect(extent)) return 1;
  const double s = std::sin(latitudeOfMercatorY((extent.top + extent.bottom) / 2));
  // The ratio of the ellipsoid's north-south radius of curvature to its east-west one. The plane
  // comes from a spherical formula, so its y needs this factor for one scale to hold both ways:
  // about 0.9933 at the equator, 0.9966 at 45° and close to 1 towards the poles.
  const double k = (1 - kE2) / (1 - kE2 * s * s);
  return std::isfinite(k) && k > 0 ? k : 1;
}

// ---- Page on the screen ---------------------------------------------------------------------

PrintLayoutViewportTransform::PrintLayoutViewportTransform(QSizeF pageSizeMm, double pixelsPerMm,
                                                           QPointF originPx)
    : _pageSizeMm(pageSizeMm),
      _pixelsPerMm(finitePositive(pixelsPerMm) ? pixelsPerMm : 1),
      _originPx(originPx) {}

PrintLayoutViewportTransform PrintLayoutViewportTransform::fit(QSizeF pageSizeMm, QSizeF viewportPx,
                                                               double zoom, QPointF viewOffsetPx) {
  // Leaves 32 pixels free on each side at zoom 1; the lower bound of 1 keeps a tiny viewport from
  // giving a negative size.
  const double availableW = std::max(1.0, viewportPx.width() - 64);
  const double availableH = std::max(1.0, viewportPx.height() - 64);
  // The tighter direction decides, so the whole page fits at zoom 1. For a 210 × 297 mm page in
  // 800 × 658 pixels the choices are 736 / 210 ≈ 3.5 and 594 / 297 = 2, so 2 pixels per mm is
  // used.
  double ppm = std::min(availableW / pageSizeMm.width(), availableH / pageSizeMm.height()) * zoom;
  if (!finitePositive(ppm)) ppm = 1;
  // Centres the page before the view offset is added; in the same example the origin is (190, 32).
  const QPointF origin((viewportPx.width() - pageSizeMm.width() * ppm) / 2,
                       (viewportPx.height() - pageSizeMm.height() * ppm) / 2);
  return PrintLayoutViewportTransform(pageSizeMm, ppm, origin + viewOffsetPx);
}

QRectF PrintLayoutViewportTransform::pageToScreenRect(const PrintRect& r) const {
  return QRectF(
      QPointF(_originPx.x() + r.left * _pixelsPerMm, _originPx.y() + r.top * _pixelsPerMm),
      QPointF(_originPx.x() + r.right * _pixelsPerMm, _originPx.y() + r.bottom * _pixelsPerMm));
}

QPointF PrintLayoutViewportTransform::screenToPage(QPointF px) const {
  // The inverse of pageToScreenRect. The constructor replaces an unusable scale by 1, so the
  // division is always defined.
  return (px - _originPx) / _pixelsPerMm;
}

QPointF PrintLayoutViewportTransform::screenDeltaToPage(QPointF deltaPx) const {
  // A movement has no origin, so only the scale applies; subtracting the origin here would make
  // dragged items jump.
  return deltaPx / _pixelsPerMm;
}

QRectF PrintLayoutViewportTransform::pageRectPx() const {
  return QRectF(_originPx, _pageSizeMm * _pixelsPerMm);
}

// ---- Extents --------------------------------------------------------------------------------

PrintRect printLayoutExtentForBounds(const PrintRect& bounds, double aspect,
                                     double enlargeFraction) {
  // The steps below go in this order: sort the edges, give an empty side a size, add the margin,
  // then widen one side to reach the frame's aspect.
  if (!finitePositive(aspect)) aspect = 1;
  // The fraction is added on both sides, and a value that is not finite becomes 0.08.
  const double fraction =
      std::isfinite(enlargeFraction) ? std::clamp(enlargeFraction, 0.0, 0.45) : 0.08;
  // The edges may come in either order, as y grows upwards in some extents and downwards in
  // others; the result always has left ≤ right and top ≤ bottom.
  const double left = std::min(bounds.left, bounds.right);
  const double right = std::max(bounds.left, bounds.right);
  const double top = std::min(bounds.top, bounds.bottom);
  const double bottom = std::max(bounds.top, bounds.bottom);
  const QPointF c((left + right) / 2, (top + bottom) / 2);
  double w = right - left;
  double h = bottom - top;
  // A single point has no size to scale, so it gets a width of 1 in the extent's own unit. A line
  // takes its missing side from the aspect, which also keeps w / h below from dividing by zero.
  if (w <= 0 && h <= 0) {
    w = 1;
    h = 1 / aspect;
  } else if (w <= 0) {
    w = h * aspect;
  } else if (h <= 0) {
    h = w / aspect;
  }
  w *= 1 + 2 * fraction;
  h *= 1 + 2 * fraction;
  // Only ever enlarges a side, so the bounds stay inside. Bounds of 100 × 50 with a fraction of
  // 0.05 become 110 × 55; an aspect of 1 then raises the height to 110.
  if (aspect > w / h) {
    w = h * aspect;
  } else {
    h = w / aspect;
  }
  return {c.x() - w / 2, c.y() - h / 2, c.x() + w / 2, c.y() + h / 2};
}

PrintRect printLayoutExtentForFixedScale(QPointF center, double scaleDenominator, double aspect,
                                         double frameWidthMm) {
  if (!finitePositive(aspect)) aspect = 1;
  if (!finitePositive(frameWidthMm)) frameWidthMm = 180;
  // qBound leaves a NaN at the lower limit.
  const double denominator = qBound(1.0, scaleDenominator, 1e9);
  // Paper millimetres times the denominator, in metres: 180 mm at 1:50,000 covers 9,000 m.
  double d = frameWidthMm * denominator / 1000;
  double yScale = 1;
  // A centre within the limit is taken as radians, so the ground distance is turned into an angle
  // along the centre's parallel. Otherwise d stays in metres and yScale stays 1.
  if (std::abs(center.x()) <= kPrintRadianLimit && std::abs(center.y()) <= kPrintRadianLimit) {
    d /= printParallelRadiusM(latitudeOfMercatorY(center.y()));
    // A rectangle of no size is enough here, because the factor depends only on the middle between
    // top and bottom.
    yScale = printFrameYScale({center.x(), center.y(), center.x(), center.y()});
  }
  if (!finitePositive(d)) d = 1;
  // The frame's y is drawn scaled by yScale, so its height shows that much more of the plane.
  const double h = d / aspect / yScale;
  return {center.x() - d / 2, center.y() - h / 2, center.x() + d / 2, center.y() + h / 2};
}

PrintRect printLayoutExtentAtRoundScale(const PrintRect& extent, double aspect,
                                        double frameWidthMm) {
  if (!finitePositive(aspect)) aspect = 1;
  if (!finitePositive(frameWidthMm)) return extent;
  // Zero or unusable ground width leaves the extent as it was, as does an extent without height.
  const double ground = PrintLayoutContext::_groundWidthMetersForBounds(extent);
  if (!finitePositive(ground) || !finitePositive(extent.height())) return extent;
  // The frame must show the extent's whole width and whole height.
  const double heightGround =
      ground / std::abs(extent.width()) * std::abs(extent.height()) * printFrameYScale(extent);
  // Both values are ground metres per paper millimetre, and the larger one lets the whole extent
  // fit. A 180 × 120 mm frame for 8,200 × 5,000 m needs max(45.56, 41.67).
  const double needed = std::max(ground / frameWidthMm, heightGround / (frameWidthMm / aspect));
  // Metres per millimetre times 1000 is the scale denominator. Rounding goes up because a smaller
  // one would cut off the edges: 45,556 becomes 46,000, which shows 8,280 m across 180 mm.
  const int denominator = PrintScaleBarSpec::_roundScaleDenominatorUp(needed * 1000);
  return printLayoutExtentForFixedScale(extent.center(), denominator, aspect, frameWidthMm);
}

PrintRect printFrameShownExtent(const PrintRect& extent, QSizeF frameSizeMm) {
  const double w = std::abs(extent.width());
  if (!finitePositive(frameSizeMm.width()) || !finitePositive(frameSizeMm.height()) ||
      !finitePositive(w))
    return extent;
  // The width is kept and the height follows from the frame's shape, around the same centre. A
  // 9,000 m wide extent in a 180 × 120 mm frame is shown 6,000 m high, whatever height was asked
  // for.
  const double h = w * frameSizeMm.height() / frameSizeMm.width() / printFrameYScale(extent);
  const double cy = (extent.top + extent.bottom) / 2;
  // The extent's own orientation of y is kept.
  const double half = extent.bottom >= extent.top ? h / 2 : -h / 2;
  return {extent.left, cy - half, extent.right, cy + half};
}

// ---- Scale bar ------------------------------------------------------------------------------

PrintScaleBarSpec::PrintScaleBarSpec(double barLength, QString label, QString halfLabel,
                                     int scaleDenominator)
    : _barLength(barLength),
      _label(std::move(label)),
      _halfLabel(std::move(halfLabel)),
      _scaleDenominator(scaleDenominator) {}

PrintScaleBarSpec PrintScaleBarSpec::fromMap(double viewportWidthPx, double groundWidthM) {
  if (!finitePositive(groundWidthM) || !finitePositive(viewportWidthPx)) return {};
  // Ground metres per pixel. With 1,000 pixels for 10,000 m it is 10, the target is 2,200 m, and
  // the nice distance of 2,000 m gives a bar of 200 pixels labelled 2 km with 1 km at its half.
  const double m = groundWidthM / viewportWidthPx;
  const double distance = _niceDistance(m * 220);
  return PrintScaleBarSpec(std::clamp(distance / m, 72.0, 220.0), _formatDistance(distance),
                           _formatDistance(distance / 2), _safeScaleDenominator(m / 0.00028));
}

PrintScaleBarSpec PrintScaleBarSpec::fromMapFrame(double frameWidthMm, double groundWidthM) {
  if (!finitePositive(groundWidthM) || !finitePositive(frameWidthMm)) return {};
  // Ground metres per paper millimetre. For 9,000 m on 180 mm it is 50, the target is 2,250 m, and
  // the nice distance of 2,000 m gives a 40 mm bar and a stated scale of 1:50,000.
  const double m = groundWidthM / frameWidthMm;
  const double distance = _niceDistance(m * 45);
  // At least 12 mm, but a frame narrower than that (unlocked and shrunk to its 8 mm minimum)
  // bounds the bar: it never reaches past the frame. The labels keep the nice distance.
  const double bar = std::min(std::max(distance / m, 12.0), frameWidthMm);
  // The scale the frame is drawn at, not a rounded neighbour of it.
  return PrintScaleBarSpec(bar, _formatDistance(distance), _formatDistance(distance / 2),
                           _statedScaleDenominator(m * 1000));
}

double PrintScaleBarSpec::_niceDistance(double target) {
  if (!(target > 0) || !std::isfinite(target)) return 1000;
  // The power of ten at or below the target. The small addition keeps a target such as 1000 in its
  // own decade if its logarithm comes out a hair under 3.
  const double base = std::pow(10.0, std::floor(std::log10(target) + 1e-9));
  double best = 0;
  bool found = false;
  // The factor 10 reaches the next decade, so 9,500 becomes 10,000 instead of 8,000. From 1 m up,
  // half of each such distance needs at most one decimal, which suits the half label.
  for (const double factor : {1.0, 2.0, 4.0, 6.0, 8.0, 10.0}) {
    const double candidate = factor * base;
    if (!finitePositive(candidate)) continue;
    const double gap = std::abs(candidate - target);
    const double bestGap = std::abs(best - target);
    // Candidates rise, so a tie within 1e-9 goes to the later, larger one.
    if (!found || gap < bestGap || std::abs(gap - bestGap) <= 1e-9) {
      best = candidate;
      found = true;
    }
  }
  return found ? best : 1000;
}

QString PrintScaleBarSpec::_formatDistance(double meters) {
  // The unit is chosen for each text on its own: a 1,000 m bar reads "1 km" at its end and "500 m"
  // at its half.
  const bool km = meters >= 1000;
  const double value = km ? meters / 1000 : meters;
  const bool whole = std::abs(value - std::round(value)) < 1e-9;
  return QString::number(value, 'f', whole ? 0 : 1) +
         (km ? QStringLiteral(" km") : QStringLiteral(" m"));
}

int PrintScaleBarSpec::_safeScaleDenominator(double value) {
  if (!finitePositive(value)) return 1;
  const double step = value >= 1000 ? 1000 : value >= 100 ? 100 : 1;
  // Rounds to the nearest step, which grows with the value: 35,714 gives 36,000, 640 gives 600 and
  // 47.3 gives 47.
  const double rounded = step * std::round(value / step);
  if (rounded <= 0) return 1;
  // Tested before the conversion, because turning a double outside the range of int into an int is
  // undefined.
  if (rounded >= 1e9) return 999999999;
  return int(rounded);
}

int PrintScaleBarSpec::_roundScaleDenominatorUp(double value) {
  if (!finitePositive(value)) return 1;
  const double step = value >= 1000 ? 1000 : value >= 100 ? 100 : 1;
  // A hair above a round value (from the arithmetic of the extent) is that value.
  const double rounded = step * std::ceil(value / step - 1e-9);
  if (rounded <= 0) return 1;
  if (rounded >= 1e9) return 999999999;
  return int(rounded);
}

int PrintScaleBarSpec::_statedScaleDenominator(double value) {
  if (!finitePositive(value)) return 1;
  // Rounds to a whole number only, so 49,873.4 is stated as 49,873 where the nearest-step rounding
  // would give 50,000.
  const double rounded = std::round(value);
  if (rounded <= 0) return 1;
  if (rounded >= 1e9) return 999999999;
  return int(rounded);
}

// ---- Grid -----------------------------------------------------------------------------------

namespace {

// Evenly from 0 to 1, one alone in the middle.
QList<double> evenPositions(qsizetype n) {
  QList<double> out;
  // Four labels stand at 0, 1/3, 2/3 and 1. The test for one label also avoids dividing by zero.
  for (qsizetype i = 0; i < n; ++i) out << (n <= 1 ? 0.5 : double(i) / double(n - 1));
  return out;
}

// The steps a graticule is drawn at, in seconds of arc: the round values a reader counts in.
constexpr double kDegreeGridSteps[] = {0.001, 0.002, 0.005, 0.01,  0.02,  0.05,   0.1,    0.2,
                                       0.5,   1,     2,     5,     10,    15,     20,     30,
                                       60,    120,   300,   600,   900,   1200,   1800,   3600,
                                       7200,  10800, 18000, 36000, 54000, 108000, 162000, 324000};
// The table must stay in ascending order, since the search moves to a higher index for a coarser
// step and to a lower one for a finer step. Steps from 60 upwards have to be whole minutes to be
// labelled without seconds.
constexpr int kDegreeGridStepCount = int(std::size(kDegreeGridSteps));

// The multiples k of `step` with low ≤ k × step ≤ high, as the first k and how many.
std::pair<double, double> multiplesIn(double low, double high, double step) {
  // The tolerance of 1e-9 of a step keeps a line lying exactly on an edge. From 10 to 25 a step of
  // 5 gives the first multiple 2 and a count of 4; a step of 30 gives a count of 0.
  const double first = std::ceil(low / step - 1e-9);
  const double last = std::floor(high / step + 1e-9);
  return {first, std::max(0.0, last - first + 1)};
}

}  // namespace

PrintGridSpec::PrintGridSpec(QStringList xLabels, QStringList yLabels)
    : _xLabels(std::move(xLabels)),
      _xPositions(evenPositions(_xLabels.size())),
      _yLabels(std::move(yLabels)),
      _yPositions(evenPositions(_yLabels.size())) {}

PrintGridSpec::PrintGridSpec(QStringList xLabels, QList<double> xPositions, QStringList yLabels,
                             QList<double> yPositions)
    : _xLabels(std::move(xLabels)),
      _xPositions(std::move(xPositions)),
      _yLabels(std::move(yLabels)),
      _yPositions(std::move(yPositions)) {
  // Labels and positions are paired by index, so a caller has to fill both lists together; the
  // check is absent from builds with Qt's assertions turned off.
  Q_ASSERT(_xLabels.size() == _xPositions.size() && _yLabels.size() == _yPositions.size());
}

PrintGridSpec PrintGridSpec::fromBounds(const PrintRect& b) {
  // Four and three intervals give five and four labels, evenly spaced in value, which matches the
  // even positions the two-list constructor assigns. From 0 to 1000 the x labels are 0, 250, 500,
  // 750 and 1000.
  return PrintGridSpec(_labels(4, b.left, b.right), _labels(3, b.top, b.bottom));
}

double PrintGridSpec::_degreeStepSeconds(double low, double high, double target) {
  // A step of 0 tells fromMercatorBounds to draw no lines in that direction.
  if (!std::isfinite(low) || !std::isfinite(high) || !finitePositive(target)) return 0;
  // The step nearest the target on a ratio scale.
  int at = 0;
  // Comparing logarithms measures the ratio to the target. For a target of 450 seconds, 300 and
  // 600 are equally far by difference, but 600 is closer by ratio and wins.
  for (int i = 1; i < kDegreeGridStepCount; ++i) {
    if (std::abs(std::log(kDegreeGridSteps[i] / target)) <
        std::abs(std::log(kDegreeGridSteps[at] / target)))
      at = i;
  }
  // A narrow frame may hold more lines than its labels have room for; a step that misses the
  // span altogether gives way to a finer one.
  while (at + 1 < kDegreeGridStepCount && multiplesIn(low, high, kDegreeGridSteps[at]).second > 8)
    ++at;
  // Goes finer only while no line falls in the span, and stops if the finer step would bring more
  // than 8, so it cannot undo the loop above.
  while (at > 0 && multiplesIn(low, high, kDegreeGridSteps[at]).second < 1 &&
         multiplesIn(low, high, kDegreeGridSteps[at - 1]).second <= 8)
    --at;
  return kDegreeGridSteps[at];
}

int PrintGridSpec::_stepDecimals(double step) {
  // The value −1 selects labels without seconds. A step of 0 lands here too, which does no harm
  // because no label is made for it.
  if (std::fmod(step, 60) == 0) return -1;
  int decimals = 0;
  // The steps are 1, 2 or 5 times a power of ten below a second: found within a few tries.
  while (decimals < 3 && std::abs(step * std::pow(10.0, decimals) -
                                  std::round(step * std::pow(10.0, decimals))) > 1e-6)
    ++decimals;
  // A step of 30 needs 0 decimals, 0.5 needs 1, 0.02 needs 2 and 0.005 needs 3.
  return decimals;
}

PrintGridSpec PrintGridSpec::fromMercatorBounds(const PrintRect& b) {
  // The frame shows the Mercator plane evenly: a line stands where its longitude or its
  // latitude's Mercator y falls between the edges, and carries that value exactly.
  const double west = std::min(b.left, b.right), east = std::max(b.left, b.right);
  // North is the larger y whichever edge holds it, so both orientations of the extent give the
  // same grid.
  const double north = std::max(b.top, b.bottom), south = std::min(b.top, b.bottom);
  const double toSeconds = 180 / kPi * 3600;
  QStringList xLabels, yLabels;
  QList<double> xPositions, yPositions;
  if (east > west) {
    const double low = west * toSeconds, high = east * toSeconds;
    // Aims at about four intervals across; a span of 1,800 seconds has the target 450 and gets
    // lines every 600.
    const double step = _degreeStepSeconds(low, high, (high - low) / 4);
    const int decimals = _stepDecimals(step);
    const auto [first, count] = step > 0 ? multiplesIn(low, high, step) : std::pair{0.0, 0.0};
    for (int i = 0; i < int(count); ++i) {
      const double seconds = (first + i) * step;
      // The view may show the world more than once across: the text wraps into −180..180.
      xLabels << _formatDegreesMinutesSeconds(std::remainder(seconds / 3600, 360.0), decimals);
      // Longitude is linear in the plane, so the position is a plain fraction of the width. The
      // clamp catches a line that the tolerance admitted just outside an edge.
      xPositions << std::clamp((seconds / toSeconds - west) / (east - west), 0.0, 1.0);
    }
  }
  if (north > south) {
    // Latitude is not linear in y, so the multiples are sought between the two edge latitudes and
    // each line is projected back to y below.
    const double low = latitudeOfMercatorY(south) * toSeconds;
    const double high = latitudeOfMercatorY(north) * toSeconds;
    // Edges that both lie beyond the same ±π limit clamp to one latitude, and then no lines are
    // drawn.
    const double step = high > low ? _degreeStepSeconds(low, high, (high - low) / 3) : 0;
    const int decimals = _stepDecimals(step);
    const auto [first, count] = step > 0 ? multiplesIn(low, high, step) : std::pair{0.0, 0.0};
    // North first, as the left edge reads them from the top.
    for (int i = int(count) - 1; i >= 0; --i) {
      const double seconds = (first + i) * step;
      const double y = std::log(std::tan(kPi / 4 + seconds / toSeconds / 2));
      yLabels << _formatDegreesMinutesSeconds(seconds / 3600, decimals);
      // Measured from the north edge, so 0 is the top of the frame and 1 the bottom.
      yPositions << std::clamp((north - y) / (north - south), 0.0, 1.0);
    }
  }
  return PrintGridSpec(xLabels, xPositions, yLabels, yPositions);
}

QString PrintGridSpec::_formatDegreesMinutesSeconds(double degrees, int secondDecimals) {
  if (secondDecimals < 0) return _formatDegreesMinutes(degrees);
  if (!std::isfinite(degrees)) return QString();
  const double unit = std::pow(10.0, secondDecimals);
  // The whole angle is rounded once as an integer, and the parts are split from that. With one
  // decimal, 1.99999° becomes 72,000 tenths and reads 2°00′00.0″; rounding the seconds alone could
  // show 60.
  const long long total = std::llround(std::abs(degrees) * 3600 * unit);  // in 1/unit seconds
  // The sign depends on the rounded value, so a tiny negative angle does not read as minus zero.
  const QString sign = degrees < 0 && total > 0 ? QStringLiteral("-") : QString();
  const long long perMinute = 60 * (long long)unit;
  const long long d = total / (60 * perMinute);
  const long long m = (total / perMinute) % 60;
  const double sec = double(total % perMinute) / unit;
  // Two digits, the point and the decimals, so that 5 seconds with one decimal are padded to 05.0.
  const int width = secondDecimals > 0 ? 3 + secondDecimals : 2;
  return sign + QString::number(d) + QChar(0x00B0) +
         QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')) + QChar(0x2032) +
         QStringLiteral("%1").arg(sec, width, 'f', secondDecimals, QLatin1Char('0')) +
         QChar(0x2033);
}

QStringList PrintGridSpec::_labels(int count, double from, double to) {
  const int n = std::clamp(count, 1, 8);
  QStringList out;
  // Runs to n inclusive, because n intervals have n + 1 ends.
  for (int i = 0; i <= n; ++i) out << _format(from + (to - from) * i / n);
  return out;
}

QString PrintGridSpec::_format(double v) {
  const double a = std::abs(v);
  if (a >= 1000) return QString::number(v, 'f', 0);
  // Larger numbers get fewer decimals: 1234.5 has none, 12.34 reads 12.3, and 2.50 is trimmed to
  // 2.5 below.
  QString text = QString::number(v, 'f', a >= 10 ? 1 : 2);
  if (a >= 10) {
    if (text.endsWith(QLatin1String(".0"))) text.chop(2);
    return text;
  }
  while (text.endsWith(QLatin1Char('0'))) text.chop(1);
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  // A small negative value such as −0.001 rounds to "-0.00" and is trimmed to "-0" before it gets
  // here.
  if (text == QLatin1String("-0")) text = QStringLiteral("0");
  return text;
}

QString PrintGridSpec::_formatDegreesMinutes(double degrees) {
  if (!std::isfinite(degrees)) return QString();
  // Rounded to whole minutes before splitting, so 12.9999° becomes 780 minutes and reads 13°00′,
  // never 12°60′.
  const long long totalMinutes = std::llround(std::abs(degrees) * 60);
  const QString sign = degrees < 0 && totalMinutes > 0 ? QStringLiteral("-") : QString();
  return sign + QString::number(totalMinutes / 60) + QChar(0x00B0) +
         QStringLiteral("%1").arg(totalMinutes % 60, 2, 10, QLatin1Char('0')) + QChar(0x2032);
}

// ---- Print context --------------------------------------------------------------------------

PrintLayoutContext::PrintLayoutContext(PrintScaleBarSpec scaleBar, PrintGridSpec grid,
                                       PrintRect extent)
    : _scaleBar(std::move(scaleBar)), _grid(std::move(grid)), _extent(extent) {}

PrintLayoutContext PrintLayoutContext::fromMap(QSizeF viewportPx,
                                               const std::optional<PrintRect>& bounds) {
  const PrintRect b = bounds.value_or(kFallbackExtent);
  return PrintLayoutContext(
      PrintScaleBarSpec::fromMap(viewportPx.width(), _groundWidthMetersForBounds(b)), _gridFor(b),
      b);
}

PrintLayoutContext PrintLayoutContext::fromMapFrame(const PrintRect& extent, double frameWidthMm,
                                                    double frameHeightMm) {
  // The extent is corrected to what the frame really shows before anything is derived from it;
  // with the requested one, the latitude labels would belong to a different height than the one
  // drawn.
  const PrintRect e = extent.width() == 0 || extent.height() == 0
                          ? kFallbackExtent
                          : printFrameShownExtent(extent, QSizeF(frameWidthMm, frameHeightMm));
  return PrintLayoutContext(
      PrintScaleBarSpec::fromMapFrame(frameWidthMm, _groundWidthMetersForBounds(e)), _gridFor(e),
      e);
}

double PrintLayoutContext::_groundWidthMetersForBounds(const PrintRect& b) {
  const double w = std::abs(b.right - b.left);
  // The negated test also turns a NaN width into 0, which the scale bar's factories answer with a
  // default bar.
  if (!(w > 0)) return 0;
  // A width beyond the limit cannot be radians and already is a ground width in metres.
  if (w > kPrintRadianLimit) return w;
  // Along the centre's parallel on the ellipsoid: what the frame's width is on the ground.
  const double g = w * printParallelRadiusM(latitudeOfMercatorY((b.top + b.bottom) / 2));
  return finitePositive(g) ? g : w;
}

bool PrintLayoutContext::_isRadianExtent(const PrintRect& b) { return isRadianRect(b); }

PrintGridSpec PrintLayoutContext::_gridFor(const PrintRect& b) {
  // Mercator radians mean nothing to a reader of the paper; metres are shown as they are.
  return _isRadianExtent(b) ? PrintGridSpec::fromMercatorBounds(b) : PrintGridSpec::fromBounds(b);
}

}  // namespace terrakit
