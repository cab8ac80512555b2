// The MBTiles reader on files that GDAL writes: XYZ addressing, metadata, unreadable files and
// many threads reading at once.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <sqlite3.h>

#include <atomic>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "mivo_render.h"
#include "support/mbtiles_fixtures.h"
#include "support/test_env.h"

namespace {

using terrakit::test::TempDir;
using Key = std::tuple<uint32_t, uint32_t, uint32_t>;  // z, x, y (XYZ)

// Checks the C functions for MBTiles against an independent view of the same files. The fixture
// has GDAL write one raster and one vector file; tilesOf and metadataRows read them directly with
// SQLite, readTile and readMeta go through the library, and the tests compare both sides. Files
// crafted by the tests themselves cover the limits on work, tile size and metadata rows. The two
// library helpers release what the library allocated before they return, so the tests built on
// them hold ordinary Qt and JSON values.
constexpr char kWorldEdge[] = "20037508.342789244";

// Records a test failure with the tool's error output if it cannot start, takes over two minutes,
// crashes or exits non-zero. ADD_FAILURE does not stop the caller, which gets false back.
bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return false;
  }
  return true;
}

// The file's own tiles, read with SQLite, keyed by their XYZ address.
std::map<Key, QByteArray> tilesOf(const QString& path) {
  std::map<Key, QByteArray> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles", -1,
                       &st, nullptr);
    // st stays null when the statement cannot be prepared, for instance without a tiles table; the
    // loop is then skipped and the map comes back empty.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      const auto z = uint32_t(sqlite3_column_int(st, 0));
      const auto x = uint32_t(sqlite3_column_int(st, 1));
      const auto row = uint32_t(sqlite3_column_int(st, 2));
      // MBTiles counts rows from the south and XYZ from the north, so the row is mirrored within
      // its level: at z = 3, row 2 becomes y = 8 - 1 - 2 = 5. The blob is copied because SQLite's
      // pointer does not outlive the next step.
      out[{z, x, (1u << z) - 1 - row}] = QByteArray(
          static_cast<const char*>(sqlite3_column_blob(st, 3)), sqlite3_column_bytes(st, 3));
    }
    sqlite3_finalize(st);
  }
  // SQLite can hand back a handle even when opening fails, so the close stands outside the success
  // branch; closing null does nothing.
  sqlite3_close(db);
  return out;
}

std::map<std::string, std::string> metadataRows(const QString& path) {
  std::map<std::string, std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, value FROM metadata", -1, &st, nullptr);
    // Assigning by name means a repeated name keeps the value of the row read last.
    while (st && sqlite3_step(st) == SQLITE_ROW)
      out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] =
          reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

std::optional<QByteArray> readTile(const QString& path, uint32_t z, uint32_t x, uint32_t y) {
  // The non-zero start gives the check below its meaning: a null result must come with the length
  // set to 0, not left untouched.
  uint32_t len = 12345;
  uint8_t* p = mivor_mbtiles_read_tile(path.toUtf8().constData(), z, x, y, &len);
  if (!p) {
    EXPECT_EQ(len, 0u);
    return std::nullopt;
  }
  QByteArray bytes(reinterpret_cast<const char*>(p), int(len));
  // The release takes the length along with the pointer, so len must still be the value the read
  // wrote.
  mivor_mbtiles_free(p, len);
  return bytes;
}

std::optional<terrakit::Json> readMeta(const QString& path) {
  char* text = mivor_mbtiles_meta(path.toUtf8().constData());
  if (!text) return std::nullopt;
  terrakit::Json j = terrakit::Json::parse(text);
  mivor_free_cstring(text);
  return j;
}

// A world image of four coloured quadrants and a vector layer, written as MBTiles by GDAL once for
// the whole program.
class MbtilesFiles : public ::testing::Test {
protected:
  // gtest builds a new fixture object for each test, so the shared files live in static members. A
  // failed run is recorded, but the setup carries on.
  static void SetUpTestSuite() {
    dir = new TempDir();
    QImage world(512, 512, QImage::Format_RGBA8888);
    QPainter painter(&world);
    painter.fillRect(0, 0, 256, 256, Qt::red);         // north-west
    painter.fillRect(256, 0, 256, 256, Qt::green);     // north-east
    painter.fillRect(0, 256, 256, 256, Qt::blue);      // south-west
    painter.fillRect(256, 256, 256, 256, Qt::yellow);  // south-east
    painter.end();
    const QString png = dir->file("world.png");
    world.save(png);
    raster = new QString(dir->file("world.mbtiles"));
    const QString e = kWorldEdge, m = QStringLiteral("-") + kWorldEdge;
    // -a_ullr takes the upper-left x and y, then the lower-right, so m, e, e, m spreads the image
    // from -kWorldEdge to kWorldEdge on both axes. 512 pixels make two 256-pixel tiles each way,
    // which puts each coloured quadrant in one tile of level 1.
    run("gdal_translate",
        {"-q", "-of", "MBTILES", "-a_srs", "EPSG:3857", "-a_ullr", m, e, e, m, png, *raster});
    vector = new QString(dir->file("roads.mbtiles"));
    const QString geojson = dir->write("roads.geojson",
                                       R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"name":"a"},"geometry":{"type":"LineString","coordinates":[[100,20],[120,40],[140,30]]}},
{"type":"Feature","properties":{"name":"b"},"geometry":{"type":"Polygon","coordinates":[[[-60,-10],[-40,-10],[-40,10],[-60,10],[-60,-10]]]}}]})");
    run("ogr2ogr", {"-f", "MBTILES", *vector, geojson, "-dsco", "MAXZOOM=3"});
  }
  static void TearDownTestSuite() {
    delete raster;
    delete vector;
    delete dir;
  }
  static TempDir* dir;
  static QString* raster;
  static QString* vector;
};
TempDir* MbtilesFiles::dir = nullptr;
QString* MbtilesFiles::raster = nullptr;
QString* MbtilesFiles::vector = nullptr;

TEST_F(MbtilesFiles, RasterTilesAreReadByXyzAddress) {
  const auto own = tilesOf(*raster);
  ASSERT_EQ(own.count({1, 0, 0}), 1u) << "GDAL wrote level 1";
  struct Case {
    uint32_t x, y;
    QColor color;
  };
  for (const Case& c :
       {Case{0, 0, Qt::red}, Case{1, 0, Qt::green}, Case{0, 1, Qt::blue}, Case{1, 1, Qt::yellow}}) {
    SCOPED_TRACE(::testing::Message() << "tile 1/" << c.x << "/" << c.y);
    const auto bytes = readTile(*raster, 1, c.x, c.y);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, own.at({1, c.x, c.y}));
    const QImage tile = QImage::fromData(*bytes);
    ASSERT_FALSE(tile.isNull());
    // The colour checks the address without relying on tilesOf: with the row flip left out, 1/0/0
    // would give the southern blue tile instead of the red one. The centre pixel lies well away
    // from the quadrant borders.
    EXPECT_EQ(tile.pixelColor(128, 128).rgb(), c.color.rgb());
  }
}

TEST_F(MbtilesFiles, VectorTilesComeBackAsStored) {
  const auto own = tilesOf(*vector);
  // An empty map would let the loop below pass without comparing anything.
  ASSERT_FALSE(own.empty());
  for (const auto& [key, blob] : own) {
    const auto [z, x, y] = key;
    const auto bytes = readTile(*vector, z, x, y);
    ASSERT_TRUE(bytes) << z << "/" << x << "/" << y;
    EXPECT_EQ(*bytes, blob);
  }
}

TEST_F(MbtilesFiles, MissingTilesAndUnreadableFilesGiveNull) {
  EXPECT_FALSE(readTile(*raster, 5, 0, 0)) << "level not in the file";
  EXPECT_FALSE(readTile(*raster, 1, 2, 0)) << "column outside the level";
  // Mirroring this row gives 2 - 1 - 2 = -1, which wraps to 4294967295 in uint32_t; it must still
  // end as a missing tile.
  EXPECT_FALSE(readTile(*raster, 1, 0, 2)) << "row outside the level";
  // Shifting a 32-bit 1 by 40 is undefined, so a level this high cannot go through the row
  // arithmetic used in tilesOf.
  EXPECT_FALSE(readTile(*raster, 40, 0, 0));
  const QString text = dir->write("notes.mbtiles", "this is not a database\n");
  EXPECT_FALSE(readTile(text, 0, 0, 0));
  EXPECT_FALSE(readMeta(text));
  EXPECT_FALSE(readTile(dir->file("absent.mbtiles"), 0, 0, 0));
  EXPECT_FALSE(readMeta(dir->file("absent.mbtiles")));
  EXPECT_FALSE(readMeta(dir->path()));
  // SQLite can take names starting with "file:" as URIs. Here the whole string must count as a
  // plain file name, although the part after the prefix is a readable file.
  EXPECT_FALSE(readTile(QStringLiteral("file:") + *raster, 1, 0, 0)) << "no URIs";
  EXPECT_EQ(mivor_mbtiles_read_tile(nullptr, 0, 0, 0, nullptr), nullptr);
  EXPECT_EQ(mivor_mbtiles_meta(nullptr), nullptr);
  mivor_mbtiles_free(nullptr, 0);
  mivor_free_cstring(nullptr);
}

// Files made as a hostile source would make them: every read ends, within its work and bytes.
TEST(CraftedMbtiles, ReadsEndWithinTheirBoundsAndGiveNothingPastThem) {
  using terrakit::test::CraftedMbtiles;
  using terrakit::test::writeCraftedMbtiles;
  TempDir dir;
  constexpr qint64 kBound = qint64(4) << 20;

  // An endless "tiles" view: the read is interrupted, and the file's tiles are not read again;
  // its ordinary metadata still reads.
  const QString endlessTiles = dir.file("endless_tiles.mbtiles");
  ASSERT_EQ(writeCraftedMbtiles(endlessTiles, CraftedMbtiles::endlessTiles), "");
  // The small size shows that the endless work comes from the view's query, not from the amount of
  // stored data.
  EXPECT_LT(QFileInfo(endlessTiles).size(), 64 * 1024);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(readTile(endlessTiles, 0, 0, 0));
  const auto meta = readMeta(endlessTiles);
  ASSERT_TRUE(meta);
  EXPECT_EQ((*meta)["max_zoom"], 3);

  // An endless "metadata" view: no metadata, and the tiles still read.
  const QString endlessMeta = dir.file("endless_meta.mbtiles");
  ASSERT_EQ(writeCraftedMbtiles(endlessMeta, CraftedMbtiles::endlessMetadata), "");
  EXPECT_FALSE(readMeta(endlessMeta));
  EXPECT_FALSE(readMeta(endlessMeta));
  const auto png = readTile(endlessMeta, 0, 0, 0);
  ASSERT_TRUE(png);
  EXPECT_FALSE(QImage::fromData(*png).isNull());

  // A tile one byte past the bound is never handed out; one exactly at it is.
  const QString oversized = dir.file("oversized.mbtiles");
  ASSERT_EQ(writeCraftedMbtiles(oversized, CraftedMbtiles::oversizedTiles, kBound), "");
  // With kBound at 4 * 1,048,576 = 4,194,304 bytes, the level 0 tile has 4,194,305 and the level 1
  // tile exactly 4,194,304.
  EXPECT_FALSE(readTile(oversized, 0, 0, 0));
  const auto atBound = readTile(oversized, 1, 0, 0);
  ASSERT_TRUE(atBound);
  EXPECT_EQ(atBound->size(), kBound);

  // Rewritten as an ordinary file, the same path reads again.
  ASSERT_EQ(writeCraftedMbtiles(endlessTiles, CraftedMbtiles::endlessMetadata), "");
  // This path was refused above, so a refusal remembered by path alone would still give null here.
  EXPECT_TRUE(readTile(endlessTiles, 0, 0, 0));
}

// Metadata tables are read within a row budget (and the byte budget), and built in time linear
// in their rows: up to the budget every row is there, past it the metadata is unreadable.
TEST(CraftedMbtiles, MetadataIsReadWithinARowBudget) {
  TempDir dir;
  // The budget includes the five rows already there: 4091 + 5 = 4096 is readable, 4092 + 5 = 4097
  // is not. The 5000 rows sharing one name are refused too, because rows are counted rather than
  // distinct keys.
  const struct {
    const char* name;
    int rows;       // rows added to the crafted file's five
    bool distinct;  // every added row has a name of its own
    bool readable;
  } cases[] = {
      {"most distinct rows", 4096 - 5, true, true},
      {"one row more", 4096 - 4, true, false},
      {"one name over and over", 5000, false, false},
      {"the 150,000-row table", 150'000, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.file(QStringLiteral("rows_%1_%2.mbtiles").arg(c.rows).arg(c.distinct));
    // This kind of crafted file keeps its metadata in an ordinary table, so rows can be inserted;
    // in the endlessMetadata kind it is a view.
    ASSERT_EQ(
        terrakit::test::writeCraftedMbtiles(path, terrakit::test::CraftedMbtiles::endlessTiles),
        "");
    // The recursive query counts n from 1 to c.rows and adds one row for each: n = 3 gives key3
    // with "value 3", or plain key when the name is shared.
    ASSERT_EQ(
        terrakit::test::execSqlite(
            path, QStringLiteral("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
                                 "FROM c WHERE n < %1) INSERT INTO metadata SELECT %2, "
                                 "'value ' || n FROM c;")
                      .arg(c.rows)
                      .arg(c.distinct ? QStringLiteral("'key' || n") : QStringLiteral("'key'"))),
        "");
    const auto meta = readMeta(path);
    ASSERT_EQ(meta.has_value(), c.readable);
    if (!meta) continue;
    // The well-known keys, then every row in the table's order.
    // max_zoom, min_zoom, bounds, format; the rows name, minzoom, maxzoom; the added rows.
    ASSERT_EQ(meta->size(), size_t(7 + c.rows));
    EXPECT_EQ((*meta)["max_zoom"], 3);
    EXPECT_EQ((*meta)["name"], "crafted");
    auto it = meta->begin();
    // Skips the four well-known keys and the three original rows with keys of their own. This
    // relies on the JSON object keeping insertion order; sorted by name, key1 would not be at this
    // position.
    std::advance(it, 7);
    EXPECT_EQ(it.key(), "key1");
    EXPECT_EQ((*meta)["key" + std::to_string(c.rows)], "value " + std::to_string(c.rows));
  }
}

TEST_F(MbtilesFiles, MetadataCarriesTheKeysAndEveryRow) {
  for (const QString* path : {raster, vector}) {
    SCOPED_TRACE(path->toStdString());
    const auto rows = metadataRows(*path);
    const auto meta = readMeta(*path);
    ASSERT_TRUE(meta);
    ASSERT_TRUE(meta->is_object());
    ASSERT_TRUE((*meta)["max_zoom"].is_number());
    ASSERT_TRUE((*meta)["min_zoom"].is_number());
    // The table holds the zoom levels as text while the library gives numbers, so the text is
    // converted before comparing.
    EXPECT_EQ((*meta)["max_zoom"].get<double>(), std::stod(rows.at("maxzoom")));
    EXPECT_EQ((*meta)["min_zoom"].get<double>(), std::stod(rows.at("minzoom")));
    EXPECT_EQ((*meta)["format"], rows.at("format"));
    const auto& bounds = (*meta)["bounds"];
    ASSERT_TRUE(bounds.is_array());
    ASSERT_EQ(bounds.size(), 4u);
    const QStringList parts = QString::fromStdString(rows.at("bounds")).split(',');
    ASSERT_EQ(parts.size(), 4);
    for (int i = 0; i < 4; ++i)
      EXPECT_DOUBLE_EQ(bounds[size_t(i)].get<double>(), parts[i].toDouble());
    EXPECT_EQ((*meta)["name"], rows.at("name"));
  }
  EXPECT_EQ((*readMeta(*vector))["format"], "pbf");
  EXPECT_EQ((*readMeta(*raster))["format"], "png");
}

TEST_F(MbtilesFiles, AFileRewrittenInPlaceIsReadAfresh) {
  const QString copy = dir->file("copy.mbtiles");
  // QFile::copy does not overwrite an existing file, so the target has to be removed before each
  // copy.
  QFile::remove(copy);
  ASSERT_TRUE(QFile::copy(*raster, copy));
  ASSERT_TRUE(readTile(copy, 1, 0, 0));
  ASSERT_TRUE(QFile::remove(copy));
  ASSERT_TRUE(QFile::copy(*vector, copy));
  // Either no tile or a tile that is not a PNG passes; a PNG here would have come from the
  // replaced raster file.
  EXPECT_FALSE(readTile(copy, 1, 0, 0) && readTile(copy, 1, 0, 0)->startsWith("\x89PNG"));
  EXPECT_EQ((*readMeta(copy))["format"], "pbf");
}

TEST_F(MbtilesFiles, ManyThreadsReadingAtOnceStayConsistent) {
  const auto rasterTiles = tilesOf(*raster);
  const auto vectorTiles = tilesOf(*vector);
  const QByteArray rasterPath = raster->toUtf8(), vectorPath = vector->toUtf8();
  const auto expectedMeta = readMeta(*raster)->dump();
  constexpr int kThreads = 8, kRounds = 300;
  std::atomic<int> wrong{0}, reads{0};
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The latch holds each thread until all eight have arrived, so that their reads overlap from
      // the first round.
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        // Neighbouring threads use different files in the same round, and each thread switches
        // file every round.
        const bool useVector = (t + i) % 2 == 1;
        const auto& tiles = useVector ? vectorTiles : rasterTiles;
        auto it = tiles.begin();
        std::advance(it, (t * 7 + i) % int(tiles.size()));
        const auto [z, x, y] = it->first;
        uint32_t len = 0;
        uint8_t* p = mivor_mbtiles_read_tile((useVector ? vectorPath : rasterPath).constData(), z,
                                             x, y, &len);
        // Threads count mismatches in an atomic, and the main thread asserts on the total after
        // joining them.
        if (!p || QByteArray(reinterpret_cast<const char*>(p), int(len)) != it->second) ++wrong;
        // Must come before the next read, which writes len again. A null p is accepted, as the
        // null release in the missing-tile test shows.
        mivor_mbtiles_free(p, len);
        // A missing tile, and now and then the metadata.
        if (mivor_mbtiles_read_tile(rasterPath.constData(), 9, 1, 1, &len) != nullptr) ++wrong;
        if (i % 10 == 0) {
          char* m = mivor_mbtiles_meta(rasterPath.constData());
          if (!m || terrakit::Json::parse(m).dump() != expectedMeta) ++wrong;
          mivor_free_cstring(m);
        }
        ++reads;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // 8 * 300 = 2400 completed rounds show that no thread left its loop early.
  EXPECT_EQ(reads.load(), kThreads * kRounds);
}

}  // namespace
