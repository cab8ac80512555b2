#pragma once
// Heights to pixels on the CPU: a percentile stretch of the heights onto one of four named
// colour ramps, a hillshade of the same grid, and the blend of the two. The DEM layer colours
// its preview and every tile with these. Pure functions; pixel buffers are RGBA, 4 bytes per
// height, in the grid's order (rows from the top).
#include <QByteArray>
#include <QColor>
#include <QString>

#include <optional>
#include <vector>

#include "core/typed_arrays.h"

namespace terrakit {

struct ElevationStats;

struct ElevationRampStop {
  double t = 0;  // position in [0, 1], ascending along the ramp
  int r = 0;
  int g = 0;
  int b = 0;
};

struct ElevationRamp {
  QString name;   // key: "terrain", "spectral", "gray", "bluyl"
  QString label;  // shown to the user
  std::vector<ElevationRampStop> stops;

  // The colour at position x: NaN counts as 0, anything else is clamped to [0, 1]; linear
  // between the stops on either side, channels rounded half away from zero.
  QColor sample(double x) const;
};

// The four ramps, in the order the user is offered them.
const std::vector<ElevationRamp>& elevationRamps();
// The ramp of that name; the terrain ramp for any other name (other letter case included).
const ElevationRamp& elevationRampByName(const QString& name);

// The hillshade strength the map blends with.
inline constexpr double kHillshadeStrength = 0.85;

// RGBA of the heights: the valid ones stretched between the 2nd and 98th percentiles of
// `stats` (by rank, 96 equal steps, linear within a step) onto `ramp`, opaque; invalid ones
// (not finite, or nodata) transparent.
QByteArray colorizeElevation(const Float64Array& heights, std::optional<double> nodata,
                             const ElevationRamp& ramp, const ElevationStats& stats);

// Shade in [0, 1] per height (Horn's gradients, light from the north-west at 45°). Cells with
// an invalid neighbour, and whole grids under 3 × 3 or with a non-positive cell size, keep
// 1.0; the border copies its inner neighbours.
std::vector<double> hillshadeFromElevation(const Float64Array& heights, int width, int height,
                                           std::optional<double> nodata, double cellWidthM,
                                           double cellHeightM);

// Darkens the opaque-ish pixels of `rgba` by their shade: factor (1 − s) + s × (0.15 + 0.85 ×
// shade). Transparent pixels and alpha stay as they are. Returns `rgba`.
QByteArray& blendHillshade(QByteArray& rgba, const std::vector<double>& shade,
                           double strength = kHillshadeStrength);

}  // namespace terrakit
