#pragma once
// A raster-tile base map: an online service addressed by a URL template, or a local MBTiles
// file. The map view's base-map list holds these, and an MBTiles file opened as a data set
// becomes a tile entry of the layer list holding one.
#include <QString>

#include <optional>

namespace terrakit {

struct BaseMapSource {
  // Identity of the source, fixed for its lifetime and never shown. Selection refers to a
  // source by this id, not by its name: two MBTiles files of the same name stay apart, and a
  // rename keeps the source selected.
  QString id = newId();
  QString name;
  QString url;  // "{z}", "{x}", "{y}" placeholders; empty for an MBTiles source
  bool flipY = false;
  int maxZoom = 18;
  bool visible = false;
  double opacity = 1.0;
  std::optional<QString> mbtilesPath;
  bool userDefined = false;

  bool isMbtiles() const { return mbtilesPath.has_value(); }

  // "tile:<n>": process-unique, and never a decimal number, so it cannot collide with the
  // microsecond ids of vector and raster layers.
  static QString newId();
};

}  // namespace terrakit
