/*
 * Builds layer list entries and passes id, name and visibility through to the object behind them.
 * A factory sets the kind together with its one pointer. The accessors test the pointers rather
 * than the kind, so an entry made from a null pointer gives an empty id and name, reads as hidden
 * and ignores writes.
 */
#include "features/map/layer_ref.h"

#include "features/basemaps/base_map_source.h"
#include "features/layers/map_layer.h"
#include "features/raster/raster_overlay.h"

namespace terrakit {

LRefPtr LRef::vector(std::shared_ptr<MapLayer> layer) {
  // The constructor is private, so std::make_shared could not reach it; a static member may call
  // new itself.
  LRefPtr r(new LRef);
  r->_kind = LKind::vector;
  r->_layer = std::move(layer);
  return r;
}

LRefPtr LRef::raster(std::shared_ptr<RasterOverlay> overlay) {
  LRefPtr r(new LRef);
  r->_kind = LKind::raster;
  r->_overlay = std::move(overlay);
  return r;
}

LRefPtr LRef::tile(std::shared_ptr<BaseMapSource> source) {
  LRefPtr r(new LRef);
  r->_kind = LKind::tile;
  r->_source = std::move(source);
  return r;
}

QString LRef::id() const {
  if (_layer) return _layer->id;
  if (_overlay) return _overlay->id;
  if (_source) return _source->id;
  return {};
}

QString LRef::name() const {
  if (_layer) return _layer->name;
  if (_overlay) return _overlay->name;
  if (_source) return _source->name;
  return {};
}

void LRef::setName(const QString& name) {
  if (_layer) {
    _layer->name = name;
  } else if (_overlay) {
    _overlay->name = name;
  } else if (_source) {
    _source->name = name;
  }
}

bool LRef::visible() const {
  if (_layer) return _layer->visible;
  if (_overlay) return _overlay->visible;
  if (_source) return _source->visible;
  return false;
}

void LRef::setVisible(bool visible) {
  if (_layer) {
    _layer->visible = visible;
  } else if (_overlay) {
    _overlay->visible = visible;
  } else if (_source) {
    _source->visible = visible;
  }
}

}  // namespace terrakit
