/*
 * Makes small MBTiles files on disk in two ways: by copying an in-memory raster through GDAL's
 * MBTILES driver, or by writing the tables with SQLite alone. Other helpers run SQL on such a
 * file, read back the address of one tile and encode one-colour PNGs to serve as tile data. The
 * writing functions report errors as text, with an empty string for success. Each exported
 * function that works on a database opens and closes its own connection, so no state passes
 * between calls except through the file.
 */
#include "support/mbtiles_fixtures.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_srs_api.h>
#include <sqlite3.h>

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <vector>

#include "support/gdal_fixtures.h"
#include "support/wait.h"

namespace terrakit::test {

QString writeGdalMbtiles(const QString& path, QColor color, const QStringList& options) {
  registerGdal();
  GDALDriverH mem = GDALGetDriverByName("MEM");
  GDALDriverH mbtiles = GDALGetDriverByName("MBTILES");
  if (!mem || !mbtiles) return QStringLiteral("GDAL has no MEM or MBTILES driver");
  GDALDatasetH src = GDALCreate(mem, "", 256, 256, 3, GDT_Byte, nullptr);
  // In GDAL's order: left edge, pixel width, row skew, top edge, column skew, pixel height. The
  // height is negative because rows run south, so 256 pixels reach from 12,900,000 to 12,902,560
  // in x and from 4,860,000 down to 4,857,440 in y.
  double transform[6] = {12'900'000, 10, 0, 4'860'000, 0, -10};  // 10 m pixels, EPSG:3857
  GDALSetGeoTransform(src, transform);
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, 3857);
  char* wkt = nullptr;
  OSRExportToWkt(srs, &wkt);
  GDALSetProjection(src, wkt);
  CPLFree(wkt);
  OSRDestroySpatialReference(srs);
  const int rgb[3] = {color.red(), color.green(), color.blue()};
  std::vector<unsigned char> band(256 * 256);
  // GDAL numbers bands from 1, hence `b + 1`; one buffer is refilled for each channel.
  for (int b = 0; b < 3; ++b) {
    std::fill(band.begin(), band.end(), static_cast<unsigned char>(rgb[b]));
    CPLErr err = GDALRasterIO(GDALGetRasterBand(src, b + 1), GF_Write, 0, 0, 256, 256, band.data(),
                              256, 256, GDT_Byte, 0, 0);
    (void)err;
  }
  // GDAL takes options as a null-terminated array of `char*`. `held` owns the UTF-8 bytes that
  // `opts` points into, so it must live until the copy is done.
  std::vector<QByteArray> held;
  std::vector<char*> opts;
  for (const QString& o : options) held.push_back(o.toUtf8());
  for (QByteArray& h : held) opts.push_back(h.data());
  opts.push_back(nullptr);
  // Clears any earlier message, so that the text read after a failed copy belongs to this copy.
  CPLErrorReset();
  GDALDatasetH out = GDALCreateCopy(mbtiles, QFile::encodeName(path).constData(), src, FALSE,
                                    opts.data(), nullptr, nullptr);
  QString error;
  if (!out) error = QString::fromUtf8(CPLGetLastErrorMsg());
  // Closing flushes what the driver still holds; the file is complete only from here on.
  if (out) GDALClose(out);
  GDALClose(src);
  return error;
}

// Several statements may be passed, separated by semicolons. SQLite stops at the first that fails,
// and those before it stay applied unless the SQL opened a transaction.
QString execSqlite(const QString& path, const QString& sql) {
  sqlite3* db = nullptr;
  QString error;
  // Without the CREATE flag a missing file is an error instead of a new empty database.
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    error = QStringLiteral("cannot open");
  } else {
    // The workbench may be reading tiles from the same file on a worker just then: wait for
    // its read to end instead of failing on the lock.
    sqlite3_busy_timeout(db, test::kHangGuardMs);
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &msg) != SQLITE_OK) {
      error = QString::fromUtf8(msg ? msg : "error");
      sqlite3_free(msg);
    }
  }
  // SQLite usually hands out a handle even when opening fails, so the close runs on both paths;
  // closing null does nothing.
  sqlite3_close(db);
  return error;
}

// Picks a tile of the deepest level. The result is empty if the file can't be opened, has no
// `tiles` table or holds no tile.
std::optional<std::array<int, 3>> firstMbtilesTile(const QString& path) {
  sqlite3* db = nullptr;
  std::optional<std::array<int, 3>> out;
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT zoom_level, tile_column, tile_row FROM tiles "
                           "ORDER BY zoom_level DESC LIMIT 1",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const int z = sqlite3_column_int(st, 0);
      // MBTiles counts rows from the bottom, XYZ from the top. Level 3 has 8 rows, so stored row 6
      // becomes 8 - 1 - 6 = 1.
      out = std::array<int, 3>{z, sqlite3_column_int(st, 1),
                               (1 << z) - 1 - sqlite3_column_int(st, 2)};
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

QByteArray onePng(int width, int height) {
  // One bit per pixel keeps even the 5,700 × 5,700 image near 4 MB in memory before compression,
  // while the same image at four bytes per pixel takes 129,960,000 bytes.
  QImage image(width, height, QImage::Format_Mono);
  image.fill(1);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

namespace {

// Takes the row as MBTiles stores it, counted from the bottom. The values go in by position, so
// the table's columns must stand in the order level, column, row, data.
QString insertTile(sqlite3* db, int z, int x, int tmsRow, const QByteArray& bytes) {
  sqlite3_stmt* st = nullptr;
  QString error;
  if (sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (?1, ?2, ?3, ?4)", -1, &st, nullptr) !=
      SQLITE_OK) {
    error = QString::fromUtf8(sqlite3_errmsg(db));
  } else {
    sqlite3_bind_int(st, 1, z);
    sqlite3_bind_int(st, 2, x);
    sqlite3_bind_int(st, 3, tmsRow);
    // SQLITE_STATIC makes SQLite read the caller's bytes without copying them, so they must stay
    // unchanged until the statement is finalized.
    sqlite3_bind_blob64(st, 4, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) error = QString::fromUtf8(sqlite3_errmsg(db));
  }
  sqlite3_finalize(st);
  return error;
}

}  // namespace

QString writeCraftedMbtiles(const QString& path, CraftedMbtiles kind, qint64 tileBound) {
  // A file left from an earlier run would make the CREATE statements below fail.
  QFile::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return QStringLiteral("cannot create");
  }
  // The recursion has no limit and `n` starts at 1 and grows, so the filter `n < 0` never lets a
  // row out and a reader's first step keeps running. Creating the view stores only its text, which
  // is why writing the file is quick.
  const char* endless = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) ";
  QByteArray schema;
  if (kind == CraftedMbtiles::endlessMetadata) {
    schema += QByteArray("CREATE VIEW metadata AS ") + endless +
              "SELECT 'name' AS name, 'x' AS value FROM c WHERE n < 0;";
  } else {
    schema +=
        "CREATE TABLE metadata (name TEXT, value TEXT);"
        "INSERT INTO metadata VALUES ('name', 'crafted'), ('format', 'png'), "
        "('minzoom', '0'), ('maxzoom', '3'), ('bounds', '115.9,39.9,116.1,40.1');";
  }
  if (kind == CraftedMbtiles::endlessTiles) {
    schema += QByteArray("CREATE VIEW tiles AS ") + endless +
              "SELECT 0 AS zoom_level, 0 AS tile_column, 0 AS tile_row, x'00' AS tile_data "
              "FROM c WHERE n < 0;";
  } else {
    schema +=
        "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
        "tile_data BLOB);"
        "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row);";
  }
  QString error;
  char* msg = nullptr;
  if (sqlite3_exec(db, schema.constData(), nullptr, nullptr, &msg) != SQLITE_OK) {
    error = QString::fromUtf8(msg ? msg : "error");
    sqlite3_free(msg);
  }
  if (error.isEmpty()) {
    switch (kind) {
      case CraftedMbtiles::endlessTiles:
        // Here `tiles` is a view, which takes no INSERT.
        break;
      case CraftedMbtiles::endlessMetadata:
        error = insertTile(db, 0, 0, 0, onePng(256, 256));
        break;
      case CraftedMbtiles::oversizedTiles:
        // With the default bound of 4,194,304 this blob has 4,194,305 bytes and the next one
        // exactly 4,194,304. The next is stored in row 1 of level 1, which is y = 0 counted from
        // the top.
        error = insertTile(db, 0, 0, 0, QByteArray(qsizetype(tileBound + 1), '\0'));
        if (error.isEmpty())
          error = insertTile(db, 1, 0, 1, QByteArray(qsizetype(tileBound), '\0'));
        break;
      case CraftedMbtiles::hugeImages: {
        // Encoded once and stored four times, filling the 2 × 2 grid of level 1; the loops stop at
        // the first error.
        const QByteArray huge = onePng(5700, 5700);
        for (int x = 0; x < 2 && error.isEmpty(); ++x)
          for (int y = 0; y < 2 && error.isEmpty(); ++y) error = insertTile(db, 1, x, y, huge);
        break;
      }
    }
  }
  sqlite3_close(db);
  return error;
}

}  // namespace terrakit::test
