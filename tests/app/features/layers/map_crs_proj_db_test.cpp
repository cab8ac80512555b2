// The catalogue's facts (names, projected or not, which Gauss-Krüger family carries the zone
// number in its easting) checked against PROJ's database rather than by hand.
#include "features/layers/map_crs.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <optional>

using namespace terrakit;

namespace {

// The path is fixed, and the first test fails rather than skips when the database is not there.
const char* const kProjDb = "/usr/share/proj/proj.db";

// A geographic system leaves both numbers at 0; only projected ones have them read from the
// database.
struct ProjCrs {
  QString name;
  bool projected = false;
  double centralMeridian = 0;
  double falseEasting = 0;
};

class ProjDb {
public:
  ProjDb() {
    if (sqlite3_open_v2(kProjDb, &_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // SQLite can hand out a handle even when opening fails, so it is closed here, and the null
      // pointer is what isOpen() tests.
      sqlite3_close(_db);
      _db = nullptr;
    }
  }
  ~ProjDb() { sqlite3_close(_db); }
  bool isOpen() const { return _db != nullptr; }

  // Tries the geographic 2D table first and the projected table second, so the table that has the
  // code decides the projected flag. Returns nothing when neither has it.
  std::optional<ProjCrs> lookup(int code) const {
    const QByteArray c = QByteArray::number(code);
    if (auto name = text("SELECT name FROM geodetic_crs WHERE auth_name='EPSG' AND code=?1 "
                         "AND type='geographic 2D'",
                         c))
      return ProjCrs{*name, false, 0, 0};
    auto name = text("SELECT name FROM projected_crs WHERE auth_name='EPSG' AND code=?1", c);
    if (!name) return std::nullopt;
    ProjCrs crs{*name, true, 0, 0};
    // EPSG 8802: longitude of natural origin; 8806: false easting.
    const char* param =
        "SELECT CASE WHEN t.param1_code=?2 THEN t.param1_value WHEN t.param2_code=?2 THEN "
        "t.param2_value WHEN t.param3_code=?2 THEN t.param3_value WHEN t.param4_code=?2 THEN "
        "t.param4_value WHEN t.param5_code=?2 THEN t.param5_value END FROM projected_crs p "
        "JOIN conversion_table t ON t.auth_name=p.conversion_auth_name AND "
        "t.code=p.conversion_code WHERE p.auth_name='EPSG' AND p.code=?1";
    // One statement serves both parameters: ?2 picks whichever of the five slots holds that
    // parameter code. For 4527 the two calls give 117 and 39500000. The fallbacks -999 and -1
    // match no expected value, so a missing parameter shows up as a failed comparison and not as a
    // plausible 0.
    crs.centralMeridian = number(param, c, "8802").value_or(-999);
    crs.falseEasting = number(param, c, "8806").value_or(-1);
    return crs;
  }

private:
  // Returns null if the SQL does not compile. Otherwise the caller owns the statement and must
  // finalize it. An empty b leaves ?2 unbound, which suits the name queries that have no second
  // parameter.
  sqlite3_stmt* prepare(const char* sql, const QByteArray& a, const QByteArray& b) const {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(_db, sql, -1, &st, nullptr) != SQLITE_OK) return nullptr;
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the statement does not depend on how long
    // the QByteArray lives.
    sqlite3_bind_text(st, 1, a.constData(), -1, SQLITE_TRANSIENT);
    if (!b.isEmpty()) sqlite3_bind_text(st, 2, b.constData(), -1, SQLITE_TRANSIENT);
    return st;
  }
  std::optional<QString> text(const char* sql, const QByteArray& a) const {
    sqlite3_stmt* st = prepare(sql, a, {});
    std::optional<QString> out;
    // The text belongs to the statement, so it is copied into a QString before the finalize below.
    // Finalizing a null statement does nothing, which lets the failure path share the same exit.
    if (st && sqlite3_step(st) == SQLITE_ROW)
      out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
  }
  std::optional<double> number(const char* sql, const QByteArray& a, const QByteArray& b) const {
    sqlite3_stmt* st = prepare(sql, a, b);
    std::optional<double> out;
    // The CASE has no ELSE, so it yields NULL when no slot matches. Without the type check,
    // sqlite3_column_double() would turn that NULL into 0.
    if (st && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
      out = sqlite3_column_double(st, 0);
    sqlite3_finalize(st);
    return out;
  }
  sqlite3* _db = nullptr;
};

// The label pattern has either a zone or a central meridian, so exactly one of the two optionals
// is set.
struct LabelFacts {
  QString datum;  // as PROJ spells it
  bool degree3 = false;
  std::optional<int> zone;
  std::optional<int> cm;
};

// What a Gauss-Krüger label claims, e.g. "西安80 3°带 CM 117E (EPSG:2384)".
std::optional<LabelFacts> gaussLabelFacts(const QString& label) {
  static const QRegularExpression re(
      QStringLiteral("^(CGCS2000|西安80|北京54) ([36])°带 (?:(\\d+) 带|CM (\\d+)E)"));
  const auto m = re.match(label);
  if (!m.hasMatch()) return std::nullopt;
  LabelFacts f;
  const QString d = m.captured(1);
  // The pattern admits three datum names, so the last branch can only be 北京54.
  f.datum = d == QStringLiteral("CGCS2000") ? QStringLiteral("CGCS2000")
            : d == QStringLiteral("西安80") ? QStringLiteral("Xian 1980")
                                            : QStringLiteral("Beijing 1954");
  f.degree3 = m.captured(2) == QStringLiteral("3");
  if (!m.captured(3).isEmpty()) f.zone = m.captured(3).toInt();
  if (!m.captured(4).isEmpty()) f.cm = m.captured(4).toInt();
  return f;
}

}  // namespace

// Each row goes down one of three paths, Gauss-Krüger, UTM or the fixed list, and is compared with
// PROJ's name for the same code.
TEST(CrsCatalogProjDb, EveryRowAgreesWithProj) {
  ASSERT_TRUE(QFileInfo::exists(kProjDb)) << kProjDb;
  ProjDb db;
  ASSERT_TRUE(db.isOpen());
  const auto rows = commonCrsCatalog(117);
  // 5 fixed rows, 21 * 6 three-degree rows, 11 * 6 six-degree rows and 60 * 2 UTM rows make 317.
  ASSERT_EQ(rows.size(), 317);
  int gaussRows = 0;
  for (const CrsCatalogEntry& row : rows) {
    const int code = row.crs.epsg;
    SCOPED_TRACE(row.crs.label.toStdString());
    const auto crs = db.lookup(code);
    ASSERT_TRUE(crs) << "EPSG:" << code << " is not in proj.db";
    EXPECT_EQ(row.crs.projected, crs->projected);
    EXPECT_EQ(row.kind == CrsKind::projected, crs->projected);
    EXPECT_TRUE(row.crs.label.endsWith(QStringLiteral("(EPSG:%1)").arg(code)));

    if (const auto f = gaussLabelFacts(row.crs.label)) {
      ++gaussRows;
      const QString family =
          f->degree3 ? QStringLiteral("3-degree Gauss-Kruger") : QStringLiteral("Gauss-Kruger");
      const QString expected =
          f->zone ? QStringLiteral("%1 / %2 zone %3").arg(f->datum, family).arg(*f->zone)
                  : QStringLiteral("%1 / %2 CM %3E").arg(f->datum, family).arg(*f->cm);
      EXPECT_EQ(crs->name, expected);
      // Zone codes carry the zone number in front of the easting; CM codes do not.
      const int zone = f->zone ? *f->zone : (f->degree3 ? *f->cm / 3 : (*f->cm + 3) / 6);
      // Zone and meridian are worked out from each other: CM 117 gives zone 39 at 3° and (117 + 3)
      // / 6 = 20 at 6°, and both lead back to 117. The false easting is then 39500000 for 3° zone
      // 39, but 500000 for a CM label.
      const double cm = f->degree3 ? 3.0 * zone : 6.0 * zone - 3;
      EXPECT_DOUBLE_EQ(crs->centralMeridian, cm);
      EXPECT_DOUBLE_EQ(crs->falseEasting, f->zone ? zone * 1e6 + 500000 : 500000);
      // Only this family spells out in its label whether the easting has the zone number. 1e6
      // separates the two cases, 500000 and 25500000 upward.
      if (f->datum == QStringLiteral("CGCS2000") && f->degree3) {
        EXPECT_EQ(row.crs.label.contains(QStringLiteral("（含带号）")), crs->falseEasting > 1e6);
        EXPECT_EQ(row.crs.label.contains(QStringLiteral("（不含带号）")), crs->falseEasting < 1e6);
      }
      continue;
    }
    static const QRegularExpression utm(QStringLiteral("^WGS84 / UTM (\\d+)([NS]) "));
    if (const auto m = utm.match(row.crs.label); m.hasMatch()) {
      EXPECT_EQ(crs->name,
                QStringLiteral("WGS 84 / UTM zone %1%2").arg(m.captured(1), m.captured(2)));
      continue;
    }
    const QHash<int, QString> fixed{{4326, "WGS 84"},
                                    {4490, "China Geodetic Coordinate System 2000"},
                                    {4610, "Xian 1980"},
                                    {4214, "Beijing 1954"},
                                    {3857, "WGS 84 / Pseudo-Mercator"}};
    // A row of a new kind stops the test here until its PROJ name is listed.
    ASSERT_TRUE(fixed.contains(code)) << code;
    EXPECT_EQ(crs->name, fixed.value(code));
  }
  // Three datums times two label styles give six rows per zone, 192 in total.
  EXPECT_EQ(gaussRows, 21 * 6 + 11 * 6);
}

TEST(CrsCatalogProjDb, ProjNamesOfCgcs2000ThreeDegreeZonesInferBackToTheirCodes) {
  ProjDb db;
  ASSERT_TRUE(db.isOpen());
  for (int code = 4513; code <= 4554; ++code) {
    const auto crs = db.lookup(code);
    ASSERT_TRUE(crs) << code;
    EXPECT_EQ(inferEpsgFromCrsName(crs->name), code) << crs->name.toStdString();
    // The auto choice and the label helpers name the same system as PROJ.
    const int zone = code <= 4533 ? code - 4488 : code - 4509;
    // Both families cover zones 25 to 45. Code 4527 is zone 39 with the zone number in the
    // easting, and 4548 is the same zone without it. cgcs2000Zone3Crs() must return the first kind
    // and cgcs2000Zone3WithPrefixCrs() the second.
    EXPECT_EQ((code <= 4533 ? cgcs2000Zone3Crs(zone) : cgcs2000Zone3WithPrefixCrs(zone)).epsg,
              code);
  }
}
