#pragma once
// MBTiles files for the tests: written by GDAL's MBTILES driver from a small one-colour raster,
// then adjusted with plain SQL where a test needs odd metadata.
#include <QColor>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace terrakit::test {

// A 256×256 raster of `color` near (116°E, 40°N), written as MBTiles at `path` with GDAL's
// creation options (e.g. "WRITE_MINMAXZOOM=NO"). Returns GDAL's message, empty on success.
QString writeGdalMbtiles(const QString& path, QColor color, const QStringList& options = {});
// Runs SQL statements on the SQLite file; returns the error text, empty on success.
QString execSqlite(const QString& path, const QString& sql);
// The XYZ address (z, x, y counted from the top) of some tile stored in the file.
std::optional<std::array<int, 3>> firstMbtilesTile(const QString& path);

}  // namespace terrakit::test
