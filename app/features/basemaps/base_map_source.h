#pragma once
// A raster-tile base map: an online service addressed by a URL template, or a local MBTiles
// file. The map view's base-map list holds these, and an MBTiles file opened as a data set
// becomes a tile entry of the layer list holding one.
#include <QString>

#include <array>
#include <optional>

#include "core/json.h"

namespace terrakit {

struct BaseMapSource {
  // Identity of the source, fixed for its lifetime and never shown. Selection refers to a
  // source by this id, not by its name: two MBTiles files of the same name stay apart, and a
  // rename keeps the source selected. Tile images in memory are keyed by it too.
  QString id = newId();
  QString name;
  QString url;  // "{z}", "{x}", "{y}" placeholders; empty for an MBTiles source
  bool flipY = false;
  int maxZoom = 18;
  bool visible = false;
  double opacity = 1.0;
  std::optional<QString> mbtilesPath;
  bool userDefined = false;
  // False for a built-in service whose host or access keys are not configured on this
  // installation: it is listed but never drawn and never asked for tiles.
  bool available = true;

  bool isMbtiles() const { return mbtilesPath.has_value(); }

  // The URL of the tile at level z, column x and row y (rows counted from the top). A TMS
  // source flips the row; "{z}", "{x}" and "{y}" are replaced wherever they occur, nothing is
  // escaped.
  QString tileUrl(int z, int x, int y) const;

  // {"name", "url", "flipY", "maxZoom", "visible", "opacity"}; the MBTiles path and the
  // user-defined flag are not written.
  Json toJson() const;
  // A user-defined source. Missing or null fields take their defaults; a field of another JSON
  // type throws std::invalid_argument.
  static BaseMapSource fromJson(const Json& json);

  // "tile:<n>": process-unique, and never a decimal number, so it cannot collide with the
  // microsecond ids of vector and raster layers.
  static QString newId();
};

// The Mercator box of MBTiles metadata "bounds" (west, south, east, north; corners in any
// order) as [minX, minY, maxX, maxY]; none without a list of at least four numbers.
std::optional<std::array<double, 4>> tileMercatorBoundsFromMeta(const Json& meta);

}  // namespace terrakit
