/*
 * Builds a catalogue of coordinate systems ordered around a longitude, searches it, and decides
 * which EPSG code a layer or an export gets. Everything rests on simple arithmetic: a zone number
 * comes from a longitude, and zone plus a family offset gives the code. Layer facts enter as
 * candidates, whose code is either given or inferred from the CRS name; unusable candidates fall
 * through to a default. The functions share only constants and compiled patterns, so they can be
 * called in any order.
 */
#include "features/layers/map_crs.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace terrakit {

QString newLayerCrsModeName(NewLayerCrsMode mode) {
  switch (mode) {
    case NewLayerCrsMode::followCurrent:
      return QStringLiteral("followCurrent");
    case NewLayerCrsMode::cgcs2000Auto:
      return QStringLiteral("cgcs2000Auto");
    case NewLayerCrsMode::wgs84:
      return QStringLiteral("wgs84");
    case NewLayerCrsMode::manualEpsg:
      return QStringLiteral("manualEpsg");
  }
  // Reached only by a value outside the enum, for example one cast from an integer; it then reads
  // as the default mode.
  return QStringLiteral("followCurrent");
}

namespace {

constexpr int kWgs84 = 4326;
constexpr int kCgcs2000 = 4490;
constexpr int kXian1980 = 4610;
constexpr int kBeijing1954 = 4214;
constexpr int kWebMercator = 3857;

// The 3° zones 25..45 have central meridians 75°E..135°E (3 × zone), and the 6° zones 13..23 cover
// the same meridian range (6 × zone − 3). Both pairs bound the catalogue loops, so changing them
// changes the number of rows.
constexpr int kZone3Min = 25;
constexpr int kZone3Max = 45;
constexpr int kZone6Min = 13;
constexpr int kZone6Max = 23;
// Lies on the central meridian of 3° zone 34 (102 / 3), which gives code 4522 in the zone-prefixed
// family.
constexpr double kChinaFallbackLng = 102;

// Zone + offset gives the EPSG code of each Gauss-Krüger family.
constexpr int kCgcs3ZoneBase = 4488;  // zone-prefixed easting
// The two offsets differ by 21, the number of zones, so the families adjoin without overlapping:
// zones 25..45 give 4513..4533 with the first and 4534..4554 with this one.
constexpr int kCgcs3CmBase = 4509;    // central meridian, plain 500 000 easting

bool isGeographicCode(int epsg) {
  return epsg == kWgs84 || epsg == kCgcs2000 || epsg == kXian1980 || epsg == kBeijing1954;
}

QString num(int v) { return QString::number(v); }

// Nearest integer with halves away from zero, or nothing when it would not fit an int.
std::optional<int> nearestInt(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  const double r = std::round(x);
  // The range is tested while the value is still a double, because converting an out-of-range
  // double to int is undefined behaviour.
  if (r < double(std::numeric_limits<int>::min()) || r > double(std::numeric_limits<int>::max()))
    return std::nullopt;
  return int(r);
}

bool isChinaZone3(const std::optional<int>& zone) {
  return zone && *zone >= kZone3Min && *zone <= kZone3Max;
}

double _usableCgcs2000Longitude(double lng) {
  // Tests the rounded zone, not the longitude itself, so 73.5 is still accepted (24.5 rounds to
  // 25) while 73 becomes 102.
  return isChinaZone3(crsZone3ForLongitude(lng)) ? lng : kChinaFallbackLng;
}

// Zones lo..hi by distance from the centre, the lower one first at equal distance.
QList<int> _orderedZoneRange(int centre, int lo, int hi) {
  // The clamp keeps the start inside the range, which the loop needs to end: it then walks outward
  // until each zone has been added once. For centre 34 in 25..45 the order is 34, 33, 35, 32, 36
  // and so on; once 25 is reached on the low side, only the high side goes on to 45.
  const int c = std::clamp(centre, lo, hi);
  QList<int> out{c};
  const int count = hi - lo + 1;
  for (int e = 1; out.size() < count; ++e) {
    if (c - e >= lo) out.append(c - e);
    if (c + e <= hi) out.append(c + e);
  }
  return out;
}

QList<int> _orderedCgcs2000Zones(int zone) { return _orderedZoneRange(zone, kZone3Min, kZone3Max); }

QStringList _gaussAliases(const QString& base, int zone, int cm) {
  QStringList out{base, num(zone) + QStringLiteral(" 带"), num(zone) + QStringLiteral("带"),
                  QStringLiteral("zone ") + num(zone)};
  // The base text itself tells the families apart: callers append 中央经线 for the rows named by
  // meridian, and only those get the meridian aliases. A search for "102E" therefore does not
  // bring up the zone-prefixed row of zone 34, while "34带" finds both.
  if (base.contains(QStringLiteral("中央经线")) || base.toLower().contains(QLatin1String("cm"))) {
    out << QStringLiteral("CM ") + num(cm) + QStringLiteral("E") << num(cm) + QStringLiteral("E")
        << QStringLiteral("中央经线 ") + num(cm);
  }
  return out;
}

CrsCatalogEntry _crsEntry(int code, const QString& label, CrsKind kind, const QString& group,
                          const QStringList& aliases,
                          std::optional<int> recommendedAreaMode = std::nullopt) {
  const bool projected = kind == CrsKind::projected;
  CrsCatalogEntry e;
  // Without an explicit mode a projected system recommends planar area and a geographic one
  // ellipsoidal area. Web Mercator has to pass 0 itself, because it is projected but unsuitable
  // for planar areas.
  e.crs = {code, projected, label, recommendedAreaMode.value_or(projected ? 1 : 0)};
  e.kind = kind;
  e.group = group;
  e.aliases = aliases;
  return e;
}

CrsCatalogEntry _utmEntry(int zone, bool north) {
  // Zone 48 gives 32648 in the north and 32748 in the south.
  const int code = zone + (north ? 32600 : 32700);
  const QString h = north ? QStringLiteral("N") : QStringLiteral("S");
  return _crsEntry(
      code,
      QStringLiteral("WGS84 / UTM ") + num(zone) + h + QStringLiteral(" (EPSG:") + num(code) +
          QStringLiteral(")"),
      CrsKind::projected, QStringLiteral("WGS84 UTM"),
      {QStringLiteral("UTM ") + num(zone) + h,
       QStringLiteral("UTM zone ") + num(zone) + QStringLiteral(" ") + h,
       QStringLiteral("WGS84 UTM"), north ? QStringLiteral("北半球") : QStringLiteral("南半球")},
      1);
}

QString _epsgLabel(int code) {
  switch (code) {
    case kWgs84:
      return QStringLiteral("WGS84 经纬度 (EPSG:4326)");
    case kCgcs2000:
      return QStringLiteral("CGCS2000 经纬度 (EPSG:4490)");
    case kXian1980:
      return QStringLiteral("西安80 经纬度 (EPSG:4610)");
    case kBeijing1954:
      return QStringLiteral("北京54 经纬度 (EPSG:4214)");
    case kWebMercator:
      return QStringLiteral("WGS84 Web 墨卡托 (EPSG:3857)");
    default:
      return QStringLiteral("EPSG:") + num(code);
  }
}

QString _normalizeCrsSearch(const QString& text) {
  // Row texts and query pieces both pass through here, so a change applies to both sides of the
  // match. Case, spacing and the listed punctuation vanish and the degree sign becomes 度: "3°带 CM
  // 102E" and "3度带cm102e" end up equal.
  static const QRegularExpression kDrop(QStringLiteral("[\\s/_\\-():：，,]+"));
  QString s = text.toLower();
  s.replace(QStringLiteral("°"), QStringLiteral("度"));
  s.remove(kDrop);
  return s;
}

// The first capture of `re` in `text`, if the pattern matches at all.
std::optional<QString> firstCapture(const QRegularExpression& re, const QString& text) {
  // The pattern must have a capturing group, since group 1 is what gets returned.
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1);
}

// Nothing is returned both when the pattern does not match and when the captured digits do not
// convert to an int.
std::optional<int> _firstInt(const QRegularExpression& re, const QString& text) {
  const std::optional<QString> s = firstCapture(re, text);
  if (!s) return std::nullopt;
  bool ok = false;
  const int v = s->toInt(&ok);
  return ok ? std::optional<int>(v) : std::nullopt;
}

std::optional<double> _firstNumber(const QRegularExpression& re, const QString& text) {
  const std::optional<QString> s = firstCapture(re, text);
  if (!s) return std::nullopt;
  bool ok = false;
  const double v = s->toDouble(&ok);
  return ok ? std::optional<double>(v) : std::nullopt;
}

// A selection decides only when it is unambiguous: one usable layer, or several that resolve to
// the same code, in which case the first supplies the label and area mode. With mixed codes, or no
// usable layer selected, the active layer is tried. Unusable layers are left out first, so they
// cannot cause a disagreement.
std::optional<LayerCrsSpec> _followCurrentCrs(const QList<LayerCrsCandidate>& selected,
                                              const std::optional<LayerCrsCandidate>& active) {
  QList<LayerCrsCandidate> usable;
  for (const LayerCrsCandidate& c : selected) {
    if (c.isUsable()) usable.append(c);
  }
  if (usable.size() == 1) return usable.first().toSpec();
  if (usable.size() >= 2) {
    const int first = usable.first().resolvedSourceEpsg();
    const bool same = std::all_of(usable.begin(), usable.end(), [first](const auto& c) {
      return c.resolvedSourceEpsg() == first;
    });
    if (same) return usable.first().toSpec();
  }
  if (active && active->isUsable()) return active->toSpec();
  return std::nullopt;
}

}  // namespace

// ---- zone helpers ----

std::optional<int> crsZone3ForLongitude(double lng) { return nearestInt(lng / 3); }

int utmZoneForLongitude(double lng) {
  // Checked before the conversion to int below, which would be undefined for NaN or a huge value.
  if (!std::isfinite(lng) || lng < -180 || lng > 180) return 48;
  // Longitude 102 gives floor(282 / 6) = 47 and so zone 48. Exactly 180 would give index 60, which
  // the clamp brings back to 59, so it lands in zone 60.
  return std::clamp(int(std::floor((lng + 180) / 6)), 0, 59) + 1;
}

// ---- catalogue rows ----

QString CrsCatalogEntry::areaHint() const {
  if (kind == CrsKind::geographic) return QStringLiteral("经纬度 / 椭球面积");
  // Has to be tested by code, because its kind is projected and it would otherwise get the planar
  // area hint below.
  if (crs.epsg == kWebMercator) return QStringLiteral("显示投影 / 不建议正式面积");
  return QStringLiteral("投影 / 平面面积");
}

QString CrsCatalogEntry::searchText() const {
  QStringList parts{crs.label, num(crs.epsg), QStringLiteral("EPSG:") + num(crs.epsg), group,
                    kind == CrsKind::geographic ? QStringLiteral("椭球 经纬度 地理")
                                                : QStringLiteral("投影 平面")};
  parts += aliases;
  return _normalizeCrsSearch(parts.join(QLatin1Char(' ')));
}

LayerCrsSpec cgcs2000Zone3Crs(int zone) {
  const int z = std::clamp(zone, kZone3Min, kZone3Max);
  const int code = z + kCgcs3ZoneBase;
  // The label says the easting carries the zone number, so the two CGCS2000 3° families
  // are told apart at a glance.
  return {code, true,
          QStringLiteral("CGCS2000 3°带 ") + num(z) + QStringLiteral(" 带（含带号）(EPSG:") +
              num(code) + QStringLiteral(")"),
          1};
}

LayerCrsSpec cgcs2000Zone3WithPrefixCrs(int zone) {
  // Clamping keeps the code inside its family: zone 46 would otherwise give 4534, the first code
  // of the central meridian family.
  const int z = std::clamp(zone, kZone3Min, kZone3Max);
  const int code = z + kCgcs3CmBase;
  return {code, true,
          QStringLiteral("CGCS2000 3°带 CM ") + num(3 * z) + QStringLiteral("E（不含带号）(EPSG:") +
              num(code) + QStringLiteral(")"),
          1};
}

// Longitude 116.4 gives 38.8, hence zone 39 and code 4527. A longitude outside the Chinese zones
// is first replaced by 102, so the result does not drift to the nearest edge zone.
LayerCrsSpec cgcs2000AutoCrsForLongitude(double lng) {
  return cgcs2000Zone3Crs(crsZone3ForLongitude(_usableCgcs2000Longitude(lng)).value_or(34));
}

// Longitude changes only the order of the rows, never which rows exist. The fixed geographic
// systems and Web Mercator come first, then the 3° zones, the 6° zones and UTM, each group running
// outward from its centre zone.
QList<CrsCatalogEntry> commonCrsCatalog(double lng) {
  QList<CrsCatalogEntry> rows;
  // Five fixed rows, 21 zones × 6, 11 zones × 6 and 60 UTM zones × 2 make 5 + 126 + 66 + 120 =
  // 317.
  rows.reserve(317);
  std::set<int> seen;
  auto add = [&](CrsCatalogEntry e) {
    // The first row with a code wins, which keeps codes unique for the lookups that stop at the
    // first match.
    if (seen.insert(e.crs.epsg).second) rows.append(std::move(e));
  };
  const auto geo = CrsKind::geographic;
  const auto proj = CrsKind::projected;

  add(_crsEntry(kWgs84, _epsgLabel(kWgs84), geo, QStringLiteral("全球通用"),
                {QStringLiteral("WGS84"), QStringLiteral("GPS"), QStringLiteral("经纬度"),
                 QStringLiteral("地理坐标系")},
                0));
  add(_crsEntry(
      kCgcs2000, _epsgLabel(kCgcs2000), geo, QStringLiteral("国内常用"),
      {QStringLiteral("国家2000"), QStringLiteral("2000国家大地坐标系"), QStringLiteral("经纬度")},
      0));
  add(_crsEntry(
      kXian1980, _epsgLabel(kXian1980), geo, QStringLiteral("国内常用"),
      {QStringLiteral("Xian 1980"), QStringLiteral("西安1980"), QStringLiteral("西安坐标系")}, 0));
  add(_crsEntry(
      kBeijing1954, _epsgLabel(kBeijing1954), geo, QStringLiteral("国内常用"),
      {QStringLiteral("Beijing 1954"), QStringLiteral("北京1954"), QStringLiteral("北京坐标系")},
      0));
  add(_crsEntry(kWebMercator, _epsgLabel(kWebMercator), proj, QStringLiteral("全球通用"),
                {QStringLiteral("Web Mercator"), QStringLiteral("Pseudo Mercator"),
                 QStringLiteral("3857"), QStringLiteral("底图")},
                0));

  // A Gauss-Krüger row labelled "<prefix> <zone> 带" or "<prefix> CM <cm>E".
  auto gauss = [&](int code, const QString& labelPrefix, bool byMeridian, int zone, int cm,
                   const QString& group, const QString& aliasBase) {
    const QString label = labelPrefix +
                          (byMeridian ? QStringLiteral("CM ") + num(cm) + QStringLiteral("E")
                                      : num(zone) + QStringLiteral(" 带")) +
                          QStringLiteral(" (EPSG:") + num(code) + QStringLiteral(")");
    add(_crsEntry(code, label, proj, group, _gaussAliases(aliasBase, zone, cm), 1));
  };

  const int z3 = crsZone3ForLongitude(_usableCgcs2000Longitude(lng)).value_or(34);
  const QString cgcs3 = QStringLiteral("CGCS2000 3°带");
  const QString xian3 = QStringLiteral("西安80 3°带");
  const QString bj3 = QStringLiteral("北京54 3°带");
  // Each zone puts its six rows side by side: zone-prefixed then central meridian, for CGCS2000,
  // Xian 1980 and Beijing 1954. Zone 34 yields 4522, 4543, 2358, 2379, 2410 and 2431.
  for (int z : _orderedCgcs2000Zones(z3)) {
    const int cm = 3 * z;
    const QString cgcsAlias = QStringLiteral("CGCS2000 国家2000 3度带 3°带");
    LayerCrsSpec zoneSpec = cgcs2000Zone3Crs(z);
    add(_crsEntry(zoneSpec.epsg, zoneSpec.label, proj, cgcs3, _gaussAliases(cgcsAlias, z, cm), 1));
    LayerCrsSpec cmSpec = cgcs2000Zone3WithPrefixCrs(z);
    add(_crsEntry(cmSpec.epsg, cmSpec.label, proj, cgcs3,
                  _gaussAliases(cgcsAlias + QStringLiteral(" 中央经线"), z, cm), 1));
    const QString xianAlias = QStringLiteral("Xian 1980 西安1980 西安80 3度带 3°带");
    gauss(z + 2324, xian3 + QLatin1Char(' '), false, z, cm, xian3, xianAlias);
    gauss(z + 2345, xian3 + QLatin1Char(' '), true, z, cm, xian3,
          xianAlias + QStringLiteral(" 中央经线"));
    const QString bjAlias = QStringLiteral("Beijing 1954 北京1954 北京54 3度带 3°带");
    gauss(z + 2376, bj3 + QLatin1Char(' '), false, z, cm, bj3, bjAlias);
    gauss(z + 2397, bj3 + QLatin1Char(' '), true, z, cm, bj3,
          bjAlias + QStringLiteral(" 中央经线"));
  }

  const QString cgcs6 = QStringLiteral("CGCS2000 6°带");
  const QString xian6 = QStringLiteral("西安80 6°带");
  const QString bj6 = QStringLiteral("北京54 6°带");
  // Halving the 3° zone gives the 6° zone around it. Zone 35 (105°E) gives 17.5, which rounds up
  // to 18, whose meridian 6 × 18 − 3 is also 105. Zone 34 gives 17; its meridian 102°E is the
  // border between 6° zones 17 and 18.
  for (int m : _orderedZoneRange(nearestInt(z3 / 2.0).value_or(17), kZone6Min, kZone6Max)) {
    const int cm = 6 * m - 3;
    const QString cgcsAlias = QStringLiteral("CGCS2000 国家2000 6度带 6°带");
    gauss(m + 4478, cgcs6 + QLatin1Char(' '), false, m, cm, cgcs6, cgcsAlias);
    gauss(m + 4489, cgcs6 + QLatin1Char(' '), true, m, cm, cgcs6,
          cgcsAlias + QStringLiteral(" 中央经线"));
    const QString xianAlias = QStringLiteral("Xian 1980 西安1980 西安80 6度带 6°带");
    gauss(m + 2314, xian6 + QLatin1Char(' '), false, m, cm, xian6, xianAlias);
    gauss(m + 2325, xian6 + QLatin1Char(' '), true, m, cm, xian6,
          xianAlias + QStringLiteral(" 中央经线"));
    const QString bjAlias = QStringLiteral("Beijing 1954 北京1954 北京54 6度带 6°带");
    gauss(m + 21400, bj6 + QLatin1Char(' '), false, m, cm, bj6, bjAlias);
    gauss(m + 21440, bj6 + QLatin1Char(' '), true, m, cm, bj6,
          bjAlias + QStringLiteral(" 中央经线"));
  }

  // Uses the longitude as passed, not the 102 fallback, because UTM zones cover the whole globe.
  for (int u : _orderedZoneRange(utmZoneForLongitude(lng), 1, 60)) {
    add(_utmEntry(u, true));
    add(_utmEntry(u, false));
  }
  return rows;
}

QList<CrsCatalogEntry> searchCrsCatalog(const QList<CrsCatalogEntry>& catalog,
                                        const QString& query) {
  static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
  QStringList pieces;
  // The query is split before normalising, because normalising removes the whitespace that
  // separates the pieces.
  for (const QString& piece : query.trimmed().split(kSpaces, Qt::SkipEmptyParts)) {
    const QString n = _normalizeCrsSearch(piece);
    // A piece made only of dropped punctuation, such as "-", normalises to nothing and is skipped;
    // a query holding nothing else returns the whole catalogue.
    if (!n.isEmpty()) pieces << n;
  }
  if (pieces.isEmpty()) return catalog;
  QList<CrsCatalogEntry> out;
  for (const CrsCatalogEntry& row : catalog) {
    const QString text = row.searchText();
    // Each piece has to occur, in whatever order, and the rows keep their catalogue order, so the
    // nearest zones stay on top.
    if (std::all_of(pieces.begin(), pieces.end(),
                    [&](const QString& p) { return text.contains(p); }))
      out.append(row);
  }
  return out;
}

// ---- coordinate systems by code ----

LayerCrsSpec manualEpsgCrs(int epsg) {
  // Zero and negative codes mean that none was set. Only the four codes known to isGeographicCode
  // are marked geographic here.
  const int code = epsg < 1 ? kDefaultNewLayerEpsg : epsg;
  const bool projected = !isGeographicCode(code);
  return {code, projected, _epsgLabel(code), projected ? 1 : 0};
}

// The catalogue row is preferred for its full label and its own area mode: 3857 found there
// recommends 0, while manualEpsgCrs would give it 1. Since codes are unique and the set of rows is
// fixed, the longitude does not affect the result. The whole catalogue is built on each call, so
// avoid calling this in a tight loop.
LayerCrsSpec crsSpecForEpsg(int epsg, double centerLng) {
  for (const CrsCatalogEntry& row : commonCrsCatalog(centerLng)) {
    if (row.crs.epsg == epsg) return row.crs;
  }
  return manualEpsgCrs(epsg);
}

// ---- inference from names ----

std::optional<int> inferEpsgFromCrsName(const QString& rawName, std::optional<double> fallbackLng) {
  const QString name = rawName.trimmed();
  if (name.isEmpty()) return std::nullopt;
  const auto ci = QRegularExpression::CaseInsensitiveOption;

  // An explicit code; more digits than six make it no code at all rather than a cut-off one.
  static const QRegularExpression kEpsg(QStringLiteral("epsg\\s*[:：]?\\s*([0-9]{4,6})(?![0-9])"),
                                        ci);
  if (const auto code = _firstInt(kEpsg, name); code && *code > 0) return *code;

  const QString lower = name.toLower();
  const bool cgcs2000 = lower.contains(QLatin1String("cgcs2000")) ||
                        lower.contains(QLatin1String("china geodetic coordinate system 2000"));
  const bool degree3 = lower.contains(QLatin1String("3-degree")) ||
                       lower.contains(QLatin1String("3 degree")) ||
                       name.contains(QStringLiteral("3°")) || name.contains(QStringLiteral("3度"));
  // The remaining steps know only the CGCS2000 3° families. Other names stop here, so the fallback
  // longitude never turns an unrelated name into a Chinese zone.
  if (!cgcs2000 || !degree3) return std::nullopt;

  // A name that gives the central meridian means the CM family (plain 500 000 easting);
  // the zone-prefixed code would shift every exported easting by zone × 1 000 km.
  static const QRegularExpression kCmWord(
      QStringLiteral("(?:cm|central\\s+meridian|中央经线|中央子午线)\\s*[:：]?\\s*"
                     "([0-9]+(?:\\.[0-9]+)?)"),
      ci);
  static const QRegularExpression kCmEast(
      QStringLiteral("([0-9]{2,3}(?:\\.[0-9]+)?)\\s*[°度]?\\s*[Ee]"));
  std::optional<double> cm = _firstNumber(kCmWord, name);
  // The looser pattern, a number followed by E, is tried only if no worded meridian was found, so
  // it cannot override one that was written out.
  if (!cm && !kCmWord.match(name).hasMatch()) cm = _firstNumber(kCmEast, name);
  if (cm && *cm >= 72 && *cm <= 135) {
    const std::optional<int> zone = crsZone3ForLongitude(*cm);
    // The zone check is tighter than the longitude range above: 72 passes the range but gives zone
    // 24. Such a name goes on to the zone patterns instead of being rejected.
    if (isChinaZone3(zone)) return *zone + kCgcs3CmBase;
  }

  static const QRegularExpression kZoneWord(QStringLiteral("(?:zone|带)\\s*[:：]?\\s*([0-9]{2})"),
                                            ci);
  static const QRegularExpression kZoneBand(QStringLiteral("([0-9]{2})\\s*带"));
  std::optional<int> zone = _firstInt(kZoneWord, name);
  // Covers names with the number in front, such as "34带"; the first pattern wants it after the
  // word.
  if (!zone && !kZoneWord.match(name).hasMatch()) zone = _firstInt(kZoneBand, name);
  if (isChinaZone3(zone)) return *zone + kCgcs3ZoneBase;

  if (fallbackLng && std::isfinite(*fallbackLng)) {
    const std::optional<int> fz = crsZone3ForLongitude(*fallbackLng);
    // A longitude alone cannot tell which family is meant, so the zone-prefixed one is used.
    // Outside the Chinese zones nothing is returned; the 102° default is not applied here.
    if (isChinaZone3(fz)) return *fz + kCgcs3ZoneBase;
  }
  return std::nullopt;
}

int effectiveSourceEpsgForCrs(int epsg, const QString& name, std::optional<double> fallbackLng) {
  // A positive code from the source is final, even when the name says something else. Zero is the
  // shared sign for "unresolved" that isUsable tests.
  if (epsg > 0) return epsg;
  return inferEpsgFromCrsName(name, fallbackLng).value_or(0);
}

// ---- candidates and resolution ----

int LayerCrsCandidate::resolvedSourceEpsg() const {
  return effectiveSourceEpsgForCrs(epsg, crsName, fallbackLng);
}

LayerCrsSpec LayerCrsCandidate::toSpec() const {
  const int e = resolvedSourceEpsg();
  // The code outweighs the stored flag: the four geographic codes are never projected, and other
  // positive codes count as projected. The flag itself matters only while the code is unresolved.
  const bool proj = isGeographicCode(e) ? false : (projected || e >= 1);
  const QString label = crsName.trimmed().isEmpty() ? _epsgLabel(e) : crsName;
  // A geographic layer that explicitly recommends planar area keeps that choice; a projected one
  // gets planar area whatever it recommends.
  const int mode = proj || recommendedAreaMode == 1 ? 1 : 0;
  return {e, proj, label, mode};
}

LayerCrsSpec resolveVectorExportCrs(const LayerCrsCandidate& candidate, double centerLng) {
  // A layer whose system is unknown is exported as WGS 84 instead of with code 0.
  return candidate.isUsable() ? candidate.toSpec() : crsSpecForEpsg(kWgs84, centerLng);
}

LayerCrsSpec resolveNewLayerCrs(const std::optional<LayerCrsCandidate>& active, int manualEpsg,
                                NewLayerCrsMode mode, const QList<LayerCrsCandidate>& selected,
                                double centerLng) {
  switch (mode) {
    case NewLayerCrsMode::followCurrent:
      // An empty answer means that neither the selection nor the active layer has a usable system;
      // the new layer then takes the zone of the map centre.
      if (auto followed = _followCurrentCrs(selected, active)) return *followed;
      return cgcs2000AutoCrsForLongitude(centerLng);
    case NewLayerCrsMode::cgcs2000Auto:
      return cgcs2000AutoCrsForLongitude(centerLng);
    case NewLayerCrsMode::wgs84:
      return crsSpecForEpsg(kWgs84, centerLng);
    case NewLayerCrsMode::manualEpsg:
      // A code below 1 matches no catalogue row and ends in manualEpsgCrs, which substitutes
      // kDefaultNewLayerEpsg.
      return crsSpecForEpsg(manualEpsg, centerLng);
  }
  return cgcs2000AutoCrsForLongitude(centerLng);
}

}  // namespace terrakit
