#pragma once
// MBTiles files for the tests: written by GDAL's MBTILES driver from a small one-colour raster,
// then adjusted with plain SQL where a test needs odd metadata.
#include <QByteArray>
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

// MBTiles files made as a hostile source would make them, with SQLite alone. Each has ordinary
// metadata (levels 0 to 3, bounds around (116°E, 40°N)) unless its kind says otherwise.
enum class CraftedMbtiles {
  endlessTiles,     // "tiles" is a recursive view that never ends (the file is a few KB)
  endlessMetadata,  // "metadata" is such a view; tile 0/0/0 is an ordinary PNG
  oversizedTiles,   // tile 0/0/0 is one byte longer than `tileBound`, 1/0/0 exactly that long
  hugeImages,       // the level-1 tiles are small PNGs that decode to 5,700 × 5,700 pixels
};
// Returns the error text, empty on success.
QString writeCraftedMbtiles(const QString& path, CraftedMbtiles kind,
                            qint64 tileBound = qint64(4) << 20);
// A PNG of `width` × `height` pixels of one colour (palette-less one-bit data stays small).
QByteArray onePng(int width, int height);

}  // namespace terrakit::test
