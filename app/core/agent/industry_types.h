#pragma once
// What the land statistics hand back: a table with its row cap, the three area units and the
// CGCS2000 3-degree zone of a longitude.
#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

struct TabularResult {
  // Column keys in display order.
  QStringList columns;
  // One object per row keyed by the column keys: the first kMaxRows of the sorted table.
  QList<Json> rows;
  // The number of rows before the cut.
  int totalRows = 0;
  std::optional<QString> resultLayerId;
  std::optional<QString> csvPath;
  // Figures over every row, counted before the cut: the sum of "area_mu", and the number of
  // distinct "source" values of a table with that column. None where the table's maker did
  // not count them (a total of the net-area items would mean nothing).
  std::optional<double> totalAreaMu;
  std::optional<int> distinctSources;
  // The basis of the areas in words ("EPSG:4527 投影平面面积（图层坐标系）", "WGS 84 椭球面积"),
  // named in every answer; none where the maker did not say.
  std::optional<QString> areaBasis;

  static constexpr int kMaxRows = 100;
};

// Square metres in the units the statistics report, never rounded.
class AreaUnits {
public:
  static constexpr double kSquareMetresPerMu = 666.6666666667;
  static constexpr double kSquareMetresPerHectare = 10000.0;

  static double toMu(double m2) { return m2 / kSquareMetresPerMu; }
  static double toHectares(double m2) { return m2 / kSquareMetresPerHectare; }
  // {"area_m2", "area_mu", "area_ha"} in this order.
  static Json describe(double m2);
};

// EPSG names each CGCS2000 3-degree zone twice: 4513..4533 put the zone number in front of the
// easting (zone 34: false easting 34,500,000), 4534..4554 are named by the central meridian and
// keep the plain 500,000.
struct CrsZoneGuess {
  int zoneNumber = 0;
  int epsgWithZonePrefix = 0;  // 4488 + zone
  int epsgCmNoPrefix = 0;      // 4509 + zone
  // The longitude lies within kConfidentMarginDeg of the zone's central meridian.
  bool confident = false;
};

// How far from its zone's central meridian (at most 1.5°) a longitude still counts as clear of
// the zone's edges.
inline constexpr double kConfidentMarginDeg = 1.2;

// The CGCS2000 3-degree Gauss-Kruger zone of a longitude: the longitude / 3 rounded half away
// from zero, with its two EPSG codes (zone 25: 4513 and 4534, zone 45: 4533 and 4554).
CrsZoneGuess identifyCrsZone(double longitude);

}  // namespace terrakit
