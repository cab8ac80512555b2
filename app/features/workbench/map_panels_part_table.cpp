// The attribute table's side of the panels part: which layer it shows, its rows and records,
// lazy reads of records by source feature id, selecting from a row and the CSV export.
#include "features/map/parts/map_panels_part.h"

#include "core/async/when_finished.h"
#include "core/platform/platform_services.h"
#include "features/attributes/attribute_table_csv.h"
#include "features/editing/edit_session.h"
#include "features/export/export_formats.h"
#include "features/layers/layer_source_reads.h"
#include "features/layers/map_layer.h"
#include "features/map/export_gate.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_edit_part.h"
#include "features/map/parts/map_render_part.h"

#include <QSaveFile>

#include <algorithm>
#include <limits>
#include <numeric>

namespace terrakit {

namespace {

// The edit session when it edits `layer`, else null.
EditSession* sessionOn(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  EditSession* s = map.edit()._editSession.get();
  // Layers are matched by pointer identity, and a null `layer` never matches, so callers that get
  // a session back know its working features belong to the layer they asked about.
  return s && layer && s->layer == layer ? s : nullptr;
}

// A layer whose records are read from its source by feature id, one id per feature.
bool readsBySourceId(const MapLayer& layer) {
  // The id count must equal the feature count exactly; that lets callers use any feature index
  // below `featureCount` directly as an index into `srcFid`.
  return layer.sourcePath && layer.data && layer.data->featureCount > 0 &&
         layer.data->srcFid.size() == layer.data->featureCount;
}

}  // namespace

// ---- Which layer, which rows -------------------------------------------------------------

std::shared_ptr<MapLayer> MapPanelsPart::_tableLayer() const {
  // The first candidate that exists wins: the edited layer, the active vector entry, the
  // selection's layer, the first visible polygon layer in stack order, then the last vector entry.
  MapViewState& map = _map;
  if (const auto& s = map.edit()._editSession; s && s->layer) return s->layer;
  if (map._activeRef && map._activeRef->isVector()) return map._activeRef->layer();
  if (map.selection().layer()) return map.selection().layer();
  for (const auto& ref : map._layers) {
    if (ref->isVector() && ref->visible() && ref->layer()->data &&
        ref->layer()->data->geometryType.toLower().contains(u"polygon")) {
      return ref->layer();
    }
  }
  // This last resort ignores visibility and geometry type, so null is returned only when the stack
  // holds no vector entry.
  for (auto it = map._layers.crbegin(); it != map._layers.crend(); ++it) {
    if ((*it)->isVector()) return (*it)->layer();
  }
  return nullptr;
}

double MapPanelsPart::_clampAttrTableHeight(double height, double available) {
  // With 1000 available the upper bound is 650. With 200 it would be 130, below the minimum, so
  // the inner max lifts it to 180; std::clamp requires that its bounds never cross.
  return std::clamp(height, 180.0, std::max(180.0, 0.65 * available));
}

AttributeTableSource MapPanelsPart::_tableSource(const std::shared_ptr<MapLayer>& layer) {
  // A hook that returns no source for this layer falls through to the default one below.
  if (tableSourceHook && layer) {
    if (auto source = tableSourceHook(layer)) return *source;
  }
  AttributeTableSource source;
  source.rowCount = layer && layer->data ? layer->data->featureCount : 0;
  // The two callbacks differ on a missing record: `record` starts a block read and returns an
  // empty map for now, while `recordIfLoaded` only looks and returns null. Both hold the layer by
  // shared pointer, but also the bare `this`, so the source must not outlive the part.
  source.record = [this, layer](int i) { return _tableAttrsOf(layer, i); };
  source.recordIfLoaded = [this, layer](int i) { return _tableAttrsForSearch(layer, i); };
  return source;
}

AttrMap MapPanelsPart::_tableAttrsOf(const std::shared_ptr<MapLayer>& layer, int index) {
  // During a session the working feature's attributes take precedence, so the table shows edits
  // not yet applied. Without a working feature at this index the layer's own record is used.
  if (EditSession* s = sessionOn(_map, layer); s && index >= 0 && index < s->working.length()) {
    if (const EditableFeature* f = s->working.peek(index)) return f->attrs;
  }
  return _attrsOf(layer, index);
}

const AttrMap* MapPanelsPart::_tableAttrsForSearch(const std::shared_ptr<MapLayer>& layer,
                                                   int index) {
  // The returned pointer is borrowed from the working features or the layer data and must not be
  // kept across a change to either. Null means the record is not loaded, which differs from a
  // loaded record without values.
  if (EditSession* s = sessionOn(_map, layer); s && index >= 0 && index < s->working.length()) {
    if (const EditableFeature* f = s->working.peek(index)) return &f->attrs;
  }
  return layer && layer->data ? layer->data->attrsAt(index) : nullptr;
}

void MapPanelsPart::_setAttrTableZoom(double zoom) {
  const double z = std::clamp(zoom, 0.6, 2.5);
  // The comparison uses the clamped value, so a request for 3.0 while already at 2.5 causes no
  // state change.
  if (z == _attrTableZoom) return;
  _map.setState([&] { _attrTableZoom = z; });
}

// ---- Lazy records ------------------------------------------------------------------------

AttrMap MapPanelsPart::_attrsOf(const std::shared_ptr<MapLayer>& layer, int index) {
  if (!layer || !layer->data) return {};
  if (const AttrMap* a = layer->data->attrsAt(index)) return *a;
  // The caller gets an empty map now; when the block read ends, the state change it triggers gives
  // the table a chance to ask again.
  _fetchAttrsAround(layer, index);
  return {};
}

QFuture<void> MapPanelsPart::readIntoCache(const std::shared_ptr<MapLayer>& layer,
                                           const QList<int>& indices) {
  // The records go into the data object they were asked for: data replaced meanwhile (an
  // applied edit) numbers its features differently.
  const std::shared_ptr<LayerData> data = layer->data;
  // Callers must have checked that layer, data and source path exist and that each index lies
  // within `srcFid`; nothing is checked here.
  Int64Array fids;
  fids.reserve(indices.size());
  for (int i : indices) fids << data->srcFid[i];
  QFuture<QList<AttrMap>> read;
  try {
    read = _readAttrsByFid ? _readAttrsByFid(*layer->sourcePath, fids, layer->layerIndex)
                           : loadAttrsByFidAsync(*layer->sourcePath, fids, layer->layerIndex);
  } catch (...) {
    // A read that cannot even start looks like a finished one. Completion therefore never proves
    // that records arrived; callers that depend on them must look in the cache.
    return QtFuture::makeReadyFuture();
  }
  Completer<void> done;
  whenFinished(
      read, &_map,
      [data, indices, done](const QFuture<QList<AttrMap>>& f) {
        if (const auto records = resultOf(f)) {
          // Records are paired with indices by position, and a shorter answer fills only the
          // leading ones. Without a result nothing is stored, yet the future still completes.
          const qsizetype n = std::min(records->size(), indices.size());
          for (qsizetype k = 0; k < n; ++k) data->fetchedAttrs.insert(indices[k], records->at(k));
        }
        done.complete();
      },
      Delivery::queued);  // never inside the model read that asked for it
  return done.future();
}

void MapPanelsPart::_fetchAttrsAround(const std::shared_ptr<MapLayer>& layer, int index) {
  if (!layer || !layer->sourcePath || !layer->data) return;
  const LayerData& data = *layer->data;
  if (data.srcFid.isEmpty() || index < 0 || index >= data.featureCount) return;
  // Integer division rounds down to the start of the block: if blocks held 100 features, index 250
  // would give start 200 and the read would cover 200 to 299, cut off at the feature count.
  const int start = index / kAttrBlockSize * kAttrBlockSize;
  const QString key = layer->id + QLatin1Char(':') + QString::number(start);
  // Neighbouring rows ask for the same block while it loads; the key of layer id and block start
  // keeps that to one read.
  if (_inFlightAttrBlocks.contains(key)) return;
  QList<int> missing;
  const int end = std::min(start + kAttrBlockSize, data.featureCount);
  for (int i = start; i < end; ++i) {
    if (!data.fetchedAttrs.contains(i)) missing << i;
  }
  if (missing.isEmpty()) return;
  // A block that reaches past the id list fails as a whole.
  if (missing.last() >= data.srcFid.size()) return;
  // The key goes in before the read starts and comes out when it ends, even if no records arrived,
  // so a later lookup can request the block again.
  _inFlightAttrBlocks.insert(key);
  whenFinished(readIntoCache(layer, missing), &_map, [this, key](const QFuture<void>&) {
    _inFlightAttrBlocks.remove(key);
    if (_map.mounted()) _map.setState();
  });
}

QFuture<void> MapPanelsPart::_prefetchAttrsIfNeeded(const std::shared_ptr<MapLayer>& layer) {
  // Any record already held in `attrs` makes this a no-op; otherwise every feature not yet cached
  // is requested in a single read.
  if (!layer || !layer->data || !layer->data->attrs.isEmpty() || !readsBySourceId(*layer))
    return QtFuture::makeReadyFuture();
  QList<int> missing;
  for (int i = 0; i < layer->data->featureCount; ++i) {
    if (!layer->data->fetchedAttrs.contains(i)) missing << i;
  }
  if (missing.isEmpty()) return QtFuture::makeReadyFuture();
  return readIntoCache(layer, missing);
}

QFuture<void> MapPanelsPart::_ensureAttrsForIndicesAsync(const std::shared_ptr<MapLayer>& layer,
                                                         const QList<int>& indices) {
  if (!layer || !layer->data || !readsBySourceId(*layer)) return QtFuture::makeReadyFuture();
  const LayerData& data = *layer->data;
  QList<int> missing;
  QSet<int> seen;
  for (int i : indices) {
    // Records in `attrs` are indexed from zero, so an index below its size is already in memory
    // and needs no read.
    if (i < 0 || i >= data.featureCount || i < data.attrs.size()) continue;
    // Duplicates are dropped while the order is kept: 5, 5, 7 with nothing cached requests 5 and
    // 7.
    if (data.fetchedAttrs.contains(i) || seen.contains(i)) continue;
    seen.insert(i);
    missing << i;
  }
  if (missing.isEmpty()) return QtFuture::makeReadyFuture();
  return readIntoCache(layer, missing);
}

QList<AttrMap*> MapPanelsPart::_allAttrMaps(LayerData& data) {
  // The pointers lead into the two containers of `data` and hold only until either is modified.
  QList<AttrMap*> out;
  out.reserve(data.attrs.size() + data.fetchedAttrs.size());
  for (AttrMap& a : data.attrs) out << &a;
  // The cache keeps no insertion order; ascending feature order is the stable stand-in.
  QList<int> keys = data.fetchedAttrs.keys();
  std::sort(keys.begin(), keys.end());
  for (int k : keys) out << &data.fetchedAttrs[k];
  return out;
}

// ---- Selecting from a row ----------------------------------------------------------------

void MapPanelsPart::_selectFromTable(const std::shared_ptr<MapLayer>& layer, int index) {
  if (!layer || index < 0) return;
  const bool multi = _map._multiSelectModifier();
  EditSession* session = sessionOn(_map, layer);
  _map.setState([&] {
    // In a session the row selects within the session's working features; otherwise it changes the
    // map's own selection. Both ways also make this layer the only selected one, in the same state
    // change.
    if (session) {
      if (multi) {
        session->toggleSelect(index);
      } else {
        session->selectOnly(index);
      }
    } else if (multi) {
      _map.selection().toggleFeature(layer, index);
    } else {
      _map.selection().selectFeature(layer, index);
    }
    _map._selectOnlyLayerId(layer->id);
  });
  _map.render()._pushStats();

  // Camera: the working feature's box in a session, else the packed feature's box.
  if (session) {
    if (index < session->working.length()) {
      constexpr double inf = std::numeric_limits<double>::infinity();
      // The box starts inverted so the first point sets all four sides. A feature without points
      // leaves it inverted, fails the check below and does not move the camera; a single point
      // passes, since both sides are equal.
      double box[4] = {inf, inf, -inf, -inf};
      try {
        for (const EditRing& ring : session->working[index].rings) {
          for (const EditPoint& p : ring) {
            box[0] = std::min(box[0], p.x());
            box[1] = std::min(box[1], p.y());
            box[2] = std::max(box[2], p.x());
            box[3] = std::max(box[3], p.y());
          }
        }
      } catch (const std::exception&) {
        return;
      }
      if (box[0] <= box[2]) _map._fitBounds(box);
    }
    // The packed boxes are never consulted during a session, even when the working feature yielded
    // no box.
    return;
  }
  const Float32Array& boxes = layer->data ? layer->data->featureBboxes : Float32Array();
  // Each feature takes four values, so index 2 reads positions 8 to 11 and needs at least 12.
  // Widening before the multiplication keeps this check from overflowing.
  if (4 * qsizetype(index) + 3 < boxes.size()) {
    const double box[4] = {boxes[4 * index], boxes[4 * index + 1], boxes[4 * index + 2],
                           boxes[4 * index + 3]};
    _map._fitBounds(box);
  }
}

// ---- CSV export --------------------------------------------------------------------------

QFuture<void> MapPanelsPart::_exportTableCsv(const std::shared_ptr<MapLayer>& layer) {
  // Every exit below completes `done`, whether the export succeeded, failed or was cancelled; a
  // path that forgot it would leave the caller waiting.
  Completer<void> done;
  if (!layer || !layer->data) {
    done.complete();
    return done.future();
  }
  whenFinished(
      ensureExportAllowed(_map.params()), &_map, [this, layer, done](const QFuture<bool>& gate) {
        if (!futureBool(gate) || !_map.mounted()) {  // the gate tells the user itself
          done.complete();
          return;
        }
        const int count = _tableSource(layer).rowCount;
        QList<int> all(count);
        std::iota(all.begin(), all.end(), 0);
        whenFinished(_ensureAttrsForIndicesAsync(layer, all), &_map,
                     [this, layer, done](const QFuture<void>&) {
                       if (!_map.mounted()) {
                         done.complete();
                         return;
                       }
                       // The source is taken again after the wait, so row count and records
                       // reflect the layer as it is now.
                       const AttributeTableSource source = _tableSource(layer);
                       // A file with empty cells where records failed to load would pass for a
                       // complete table: nothing is written unless every record is at hand.
                       int missing = 0;
                       if (layer->sourcePath) {
                         for (int i = 0; i < source.rowCount; ++i) {
                           // `record` would be wrong here: it returns an empty map for a missing
                           // record, hiding the gap, and starts further reads.
                           if (!source.recordIfLoaded(i)) ++missing;
                         }
                       }
                       if (missing > 0) {
                         error(QStringLiteral("导出失败: 有 %1 条要素的属性未能读取，请稍后重试")
                                   .arg(missing));
                         done.complete();
                         return;
                       }
                       const QStringList fields = layer->data->fieldNames;
                       // The bytes are built before the dialog opens, so what gets written is the
                       // table that was just checked.
                       const QByteArray bytes =
                           buildAttributeTableCsv(fields, source.rowCount,
                                                  [&](int i) { return source.recordIfLoaded(i); });
                       std::optional<QString> chosen;
                       if (FilePickerService* picker = PlatformServices::instance().filePicker()) {
                         chosen = picker->saveFile(
                             QStringLiteral("导出属性表为 CSV"),
                             sanitizeExportFileName(layer->name) + QStringLiteral(".csv"),
                             {FileDialogFilter{QStringLiteral("CSV"), {QStringLiteral("csv")}}});
                       }
                       // A missing file picker ends here too, just like a cancelled dialog,
                       // without a message.
                       if (!chosen || chosen->isEmpty()) {
                         done.complete();
                         return;
                       }
                       const QString path = csvExportPath(*chosen);
                       // QSaveFile replaces the target only on commit, so a failed or short write
                       // leaves an existing file untouched.
                       QSaveFile file(path);
                       bool ok = file.open(QIODevice::WriteOnly);
                       ok = ok && file.write(bytes) == bytes.size();
                       ok = ok && file.commit();
                       if (ok) {
                         success(QStringLiteral("已导出 ") + path);
                       } else {
                         error(QStringLiteral("导出失败: ") + file.errorString());
                       }
                       done.complete();
                     });
      });
  return done.future();
}

}  // namespace terrakit
