#pragma once
// The workbench's knowledge of coordinate systems: a catalogue of the systems used in Chinese
// survey and forestry work (WGS 84, CGCS2000, Xian 1980, Beijing 1954, Web Mercator, their
// 3° and 6° Gauss-Krüger zones, UTM), ordered outward from the data's longitude; a search over
// it; guessing an EPSG code from a CRS name; and the rules that pick the system of an export
// and of a new layer. Pure computation, no PROJ calls.
//
// Gauss-Krüger families: the "zone" codes (CGCS2000 3° EPSG 4513–4533, 6° 4491–4501, and the
// Xian/Beijing counterparts) put the zone number in front of the easting (false easting
// zone × 1 000 000 + 500 000); the "CM" codes (CGCS2000 3° 4534–4554, 6° 4502–4512, …) use a
// plain 500 000. Mixing them up moves coordinates by thousands of kilometres.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

// How a new empty layer gets its coordinate system. The stored form is the value's name.
enum class NewLayerCrsMode {
  followCurrent,  // the selected (or active) vector layers' system, else as cgcs2000Auto
  cgcs2000Auto,   // the CGCS2000 3° Gauss-Krüger zone of the map centre
  wgs84,          // EPSG 4326
  manualEpsg,     // newLayerManualEpsg
};

QString newLayerCrsModeName(NewLayerCrsMode mode);

// The system a new layer gets in manualEpsg mode when none was set (CGCS2000 3° zone 34).
inline constexpr int kDefaultNewLayerEpsg = 4522;

enum class CrsKind { geographic, projected };

// One chosen system.
struct LayerCrsSpec {
  int epsg = 0;  // 0: nothing could be resolved
  bool projected = false;
  QString label;
  int recommendedAreaMode = 0;  // 1 planar, 0 ellipsoidal

  bool operator==(const LayerCrsSpec&) const = default;
};

// One catalogue row.
struct CrsCatalogEntry {
  LayerCrsSpec crs;
  CrsKind kind = CrsKind::geographic;
  QString group;        // shown under the name
  QStringList aliases;  // extra search words

  QString areaHint() const;
  // What the search matches against, already normalised.
  QString searchText() const;
};

// The CRS facts of a layer from which a system is chosen.
struct LayerCrsCandidate {
  int epsg = 0;  // the source code; 0 when the engine found none
  bool projected = false;
  QString crsName;
  int recommendedAreaMode = 0;
  std::optional<double> fallbackLng;  // longitude of the layer's centre

  int resolvedSourceEpsg() const;
  bool isUsable() const { return resolvedSourceEpsg() >= 1; }
  LayerCrsSpec toSpec() const;
};

// The 317 rows, ordered by closeness to `centerLng` (Chinese zones around 102° when the
// longitude lies outside them). Built afresh on every call.
QList<CrsCatalogEntry> commonCrsCatalog(double centerLng);

// The rows containing every whitespace-separated piece of `query` (normalised); the whole
// catalogue for a blank query.
QList<CrsCatalogEntry> searchCrsCatalog(const QList<CrsCatalogEntry>& catalog,
                                        const QString& query);

LayerCrsSpec crsSpecForEpsg(int epsg, double centerLng = 102);
LayerCrsSpec manualEpsgCrs(int epsg);

// CGCS2000 3° zone (25..45, clamped): the zone-prefixed code zone + 4488.
LayerCrsSpec cgcs2000Zone3Crs(int zone);
// CGCS2000 3° zone (25..45, clamped) by central meridian: code zone + 4509, false easting
// 500 000 without the zone number in front.
LayerCrsSpec cgcs2000Zone3WithPrefixCrs(int zone);
// The zone-prefixed CGCS2000 3° system containing `lng`; zone 34 (4522) outside China's zones.
LayerCrsSpec cgcs2000AutoCrsForLongitude(double lng);

// The EPSG code a CRS name stands for: an explicit "EPSG:n", else a CGCS2000 3° system named
// by central meridian or zone, else the zone of `fallbackLng`.
std::optional<int> inferEpsgFromCrsName(const QString& name,
                                        std::optional<double> fallbackLng = std::nullopt);
int effectiveSourceEpsgForCrs(int epsg, const QString& name, std::optional<double> fallbackLng);

LayerCrsSpec resolveVectorExportCrs(const LayerCrsCandidate& candidate, double centerLng);
LayerCrsSpec resolveNewLayerCrs(const std::optional<LayerCrsCandidate>& active, int manualEpsg,
                                NewLayerCrsMode mode, const QList<LayerCrsCandidate>& selected,
                                double centerLng);

// Zone helpers.
// The CGCS2000 3° zone of a longitude: nearest(lng / 3), halves away from zero; nothing when
// the longitude is not finite or the zone would not fit an int.
std::optional<int> crsZone3ForLongitude(double lng);
// UTM zone 1..60 of a longitude; 48 when it is not finite or outside −180..180.
int utmZoneForLongitude(double lng);

}  // namespace terrakit
