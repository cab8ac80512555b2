#pragma once
// One entry of the map view's layer list: exactly one vector layer, raster overlay or tile
// source. Entries are held by shared pointer and compared by identity: the active entry is
// the very object in the list, never an equal copy.
#include <QString>

#include <memory>

namespace terrakit {

class MapLayer;
struct RasterOverlay;
struct BaseMapSource;

// Code that branches on the numeric value treats 2 as tile, 1 as raster and below as vector.
enum class LKind { vector = 0, raster = 1, tile = 2 };

class LRef {
public:
  static std::shared_ptr<LRef> vector(std::shared_ptr<MapLayer> layer);
  static std::shared_ptr<LRef> raster(std::shared_ptr<RasterOverlay> overlay);
  static std::shared_ptr<LRef> tile(std::shared_ptr<BaseMapSource> source);

  LKind kind() const { return _kind; }
  bool isVector() const { return _kind == LKind::vector; }
  bool isRaster() const { return _kind == LKind::raster; }
  bool isTile() const { return _kind == LKind::tile; }

  // Set exactly for their own kind.
  const std::shared_ptr<MapLayer>& layer() const { return _layer; }
  const std::shared_ptr<RasterOverlay>& overlay() const { return _overlay; }
  const std::shared_ptr<BaseMapSource>& source() const { return _source; }

  // The layer's or overlay's id; for a tile entry its source's id (not its name, so a rename
  // never changes which entry an id names).
  QString id() const;
  QString name() const;
  // Writes the name of whatever the entry refers to.
  void setName(const QString& name);
  bool visible() const;
  // Writes the visible flag of whatever the entry refers to and nothing else.
  void setVisible(bool visible);

  LRef(const LRef&) = delete;
  LRef& operator=(const LRef&) = delete;

private:
  LRef() = default;

  LKind _kind = LKind::vector;
  std::shared_ptr<MapLayer> _layer;
  std::shared_ptr<RasterOverlay> _overlay;
  std::shared_ptr<BaseMapSource> _source;
};

using LRefPtr = std::shared_ptr<LRef>;

// A layer-panel row: the entry and its position in the layer list.
struct IndexedLRef {
  int index = 0;
  LRefPtr item;
};

}  // namespace terrakit
