// The panels part's own work: toasts, the fit to every layer, removing, sinking and showing
// layer-list entries, the title-bar toolbar's hand-over, the base-map card's list, and the
// attribute table's side (which layer it shows, its rows, selecting from a row, its CSV export).
// The title-bar toolbar's choice and the background picker are in the workbench.
#include "features/map/parts/map_panels_part.h"

#include "core/async/when_finished.h"
#include "core/platform/platform_services.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_toast.h"
#include "core/widgets/layer_action_icons.h"
#include "features/attributes/attribute_table_csv.h"
#include "features/basemaps/base_map_source.h"
#include "features/editing/edit_session.h"
#include "features/export/export_formats.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/export_gate.h"
#include "features/map/map_terrain_3d.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_label_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/raster/raster_overlay.h"

#include <QDebug>
#include <QMenu>
#include <QPointer>
#include <QSaveFile>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

namespace terrakit {

namespace {

// The edit session when it edits `layer`, else null.
EditSession* sessionOn(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  // Compares the layer objects themselves, so another MapLayer with equal contents doesn't count
  // as the edited one.
  EditSession* s = map.editSession();
  return s && layer && s->layer == layer ? s : nullptr;
}

// Icons are data; two are the same icon when every element matches.
bool sameIcon(const AppIconDescription& a, const AppIconDescription& b) {
  // Passing both end iterators makes the lengths count as well, so an icon that is only the
  // beginning of another one doesn't match.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const AppSvgElement& x, const AppSvgElement& y) {
                      return x.tag == y.tag && x.attributes == y.attributes;
                    });
}

}  // namespace

MapPanelsPart::MapPanelsPart(MapViewState& map) : _map(map) {}

void MapPanelsPart::toast(const QString& message, UserMessageKind kind) {
  // Without a mounted map the message is dropped entirely: lastToast keeps its earlier text and
  // nothing is logged.
  if (!_map.mounted()) return;
  lastToast = message;
  lastToastKind = kind;
  qInfo().noquote() << message;
  // Indexed by the numeric value of the message kind, so this order must follow the order of
  // UserMessageKind.
  static constexpr AppToastKind kinds[] = {AppToastKind::info, AppToastKind::success,
                                           AppToastKind::warning, AppToastKind::error};
  AppToast::show(_map.host(), message, kinds[int(kind)]);
}

void MapPanelsPart::_toast(const QString& message, std::optional<QColor> icon,
                           const AppIconDescription& iconData) {
  switch (_toastKind(iconData, icon)) {
    case AppToastKind::success:
      return success(message);
    case AppToastKind::warning:
      return warning(message);
    case AppToastKind::error:
      return error(message);
    default:
      return toast(message);
  }
}

AppToastKind MapPanelsPart::_toastKind(const AppIconDescription& iconData,
                                       std::optional<QColor> icon) {
  // Icons are tested before the colour, so a warning triangle drawn in the danger red still gives
  // a warning.
  if (sameIcon(iconData, AppIcons::checkCircle())) return AppToastKind::success;
  if (sameIcon(iconData, AppIcons::warningTriangle())) return AppToastKind::warning;
  if (sameIcon(iconData, AppIcons::alertCircle())) return AppToastKind::error;
  if (icon && icon->rgba() == kMapToastDangerRed) return AppToastKind::error;
  return AppToastKind::info;
}

void MapPanelsPart::_fitWorkbenchLayers() {
  if (_map.layers().isEmpty()) {
    warning(QStringLiteral("请先加载图层后再定位全图"));
    return;
  }
  QList<LRefPtr> entries;
  for (const auto& ref : _map.layers())
    if (ref->visible()) entries << ref;
  if (entries.isEmpty()) entries = _map.layers().entries();
  // Tile entries take their extent from the MBTiles metadata there.
  _map._fitEntries(entries);
}

void MapPanelsPart::_removeItem(const LRefPtr& item) {
  // An entry that has already left the list is ignored, so a late or repeated request does none of
  // the follow-up work below.
  if (!item || _map.layers().indexOf(item.get()) < 0) return;
  _map.setState([&] {
    // The raster's resources and the selection's hold on the layer are released while the entry is
    // still listed; the entry itself goes last.
    if (item->isRaster()) _map.raster()._disposeRasterEntry(*item->overlay());
    if (item->isVector()) {
      if (const auto& layer = item->layer()) _map.selection().forgetLayer(*layer);
    }
    _map.layers().remove(item);
  });
  // The follow-ups run after the state change because they have to see the list without the entry.
  _map.render()._pushStats();
  _map.render()._scheduleGpu();
  _map.labels()._reselectIfLabeled();
  _map._scheduleRecentLayersPersist();
  _map._syncUnsavedWork();
  _map.terrain3DView()._bumpDrapeEpoch();
}

QFuture<void> MapPanelsPart::_confirmRemoveItem(const LRefPtr& item) {
  if (!item || !_map.host()) return QtFuture::makeReadyFuture();
  AppConfirmDialogOptions o;
  o.title = QStringLiteral("移除图层");
  o.message = QStringLiteral("确定要移除图层「") + item->name() +
              QStringLiteral("」吗？\n该操作不会删除源文件，但需要重新加载才能恢复显示。");
  o.confirmLabel = QStringLiteral("移除");
  o.tone = AppFeedbackTone::danger;
  Completer<void> done;
  whenFinished(showAppConfirmDialog(_map.host(), o), &_map,
               [this, item, done](const QFuture<bool>& f) {
                 // The entry may have been removed while the dialog was open; _removeItem checks
                 // for that again. A dialog that fails or is cancelled removes nothing.
                 if (futureBool(f) && _map.mounted()) _removeItem(item);
                 done.complete();
               });
  return done.future();
}

void MapPanelsPart::_sendItemToBottom(const LRefPtr& item) {
  if (!item || _map.layers().indexOf(item.get()) < 0) return;
  // The last position is the bottom of the stack: with five entries the item moves to index 4.
  _map.setState([&] { _map.layers().moveEntry(item, int(_map.layers().size()) - 1); });
  _map.render()._scheduleGpu();
  _toast(QStringLiteral("已置底「") + item->name() + QStringLiteral("」"), std::nullopt,
         LayerActionIcons::stackedSquares());
}

void MapPanelsPart::_toggleSelectionVisible(const QList<LRefPtr>& items) {
  if (items.isEmpty()) return;
  // One visible entry is enough to make the target "hidden". A visible and a hidden entry together
  // are therefore both hidden, and the next call shows both.
  const bool target =
      std::none_of(items.begin(), items.end(), [](const LRefPtr& r) { return r->visible(); });
  bool vectorChanged = false;
  _map.setState([&] {
    for (const auto& r : items) {
      // The old visibility must be read before setVisible overwrites it. Only vector entries that
      // really change ask for the GPU work below.
      if (r->visible() != target && r->isVector()) vectorChanged = true;
      r->setVisible(target);
    }
    if (vectorChanged) _map.layers().markChanged(LayerChange::visibility);
  });
  if (vectorChanged) _map.render()._scheduleGpu();
  _map.labels()._reselectIfLabeled();
  _map._scheduleRecentLayersPersist();
  _map.terrain3DView()._bumpDrapeEpoch();
}

void MapPanelsPart::_publishTitleToolbar(QWidget* content, const std::optional<QString>& sig) {
  // The stored signature starts as none, so a publish without a signature before any other counts
  // as unchanged and goes no further.
  if (sig == _lastTitleToolbarSig) {
    // Content made for an unchanged signature goes unused.
    if (content && !content->parent()) delete content;
    return;
  }
  // Recorded when the publish is queued, not when the toolbar is shown, so a repeat within the
  // same frame is already recognised as unchanged.
  _lastTitleToolbarSig = sig;
  // Held by the map widget, hidden, until the title bar takes it; it goes with the map
  // widget when the publish is dropped.
  if (content && !content->parent() && _map.host()) {
    content->hide();
    content->setParent(_map.host());
  }
  // The notifier is set after the frame, never while the map screen is being built. Each
  // publish is its own call, so several in one frame land in order and the last one wins.
  QPointer<QWidget> host(_map.host());
  // The widget can be destroyed before the queued call runs; the guarded pointer then reads null
  // instead of dangling. The host is guarded for the same reason.
  QPointer<QWidget> shown(content);
  QMetaObject::invokeMethod(
      &_map,
      [this, host, shown] {
        if (host && _map.mounted()) _showTitleToolbar(shown);
      },
      Qt::QueuedConnection);
}

void MapPanelsPart::_showTitleToolbar(QWidget* content) {
  ValueNotifier<QPointer<QWidget>>* tray = _map.params().titleToolbar;
  if (!tray) return;
  QWidget* current = tray->value().data();
  // Only a different widget with the same object name may have to wait. Empty content, or a
  // toolbar with another name, replaces the shown one at once, even under an open menu.
  if (current && content && current != content && current->objectName() == content->objectName()) {
    // An open menu, or a slider being dragged, keeps its toolbar until it is let go; the newest
    // content is shown then.
    QObject* holder = nullptr;
    for (QMenu* menu : current->findChildren<QMenu*>()) {
      if (menu->isVisible()) {
        holder = menu;
        break;
      }
    }
    // Sliders are looked at only when no menu is open; one holder is enough to make the content
    // wait.
    if (!holder) {
      for (QSlider* slider : current->findChildren<QSlider*>()) {
        if (slider->isSliderDown()) {
          holder = slider;
          break;
        }
      }
    }
    if (holder) {
      // A toolbar that waited and was never shown is superseded.
      if (_heldTitleToolbar && _heldTitleToolbar != content) _heldTitleToolbar->deleteLater();
      _heldTitleToolbar = content;
      // One connection per holder is enough. If three publishes arrive while the same menu is
      // open, the first connects and the other two only replace the waiting content.
      if (_heldForMenu != holder) {
        _heldForMenu = holder;
        const auto release = [this] {
          // Both fields are emptied before the toolbar is shown again, because _showTitleToolbar
          // may find another menu or slider in use and must then be able to hold the content anew.
          _heldForMenu.clear();
          QPointer<QWidget> held = std::exchange(_heldTitleToolbar, nullptr);
          if (held && _map.mounted()) _showTitleToolbar(held);
        };
        // aboutToHide is emitted while the menu is still visible, so a direct call would find it
        // open and wait again; queuing lets it close first. The connection is single-shot because
        // the same menu can be opened and closed many times.
        const auto once = Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection);
        if (auto* menu = qobject_cast<QMenu*>(holder)) {
          QObject::connect(menu, &QMenu::aboutToHide, &_map, release, once);
        } else {
          QObject::connect(static_cast<QSlider*>(holder), &QSlider::sliderReleased, &_map, release,
                           once);
        }
      }
      return;
    }
  }
  // The content now going in makes an older waiting toolbar obsolete. It is deleted unless it is
  // the same widget that is about to be shown.
  if (_heldTitleToolbar && _heldTitleToolbar != content) _heldTitleToolbar->deleteLater();
  _heldTitleToolbar.clear();
  tray->setValue(content);
}

void MapPanelsPart::_setBaseMapCardShown(bool shown) { _baseMapCardShown = shown; }

void MapPanelsPart::_setBaseMapVisible(int index, bool visible) {
  if (index < 0 || index >= _map.layers().baseMaps().size()) return;
  _map.setState([&] { _map.layers().baseMaps()[index]->visible = visible; });
}

void MapPanelsPart::_reorderBaseMaps(int from, int dropGap) {
  const qsizetype count = _map.layers().baseMaps().size();
  if (from < 0 || from >= count || dropGap < 0 || dropGap > count) return;
  // Gaps are counted with the dragged row still in place, so a move down loses one. Row 1 dropped
  // in gap 3 lands at 2, and row 3 dropped in gap 1 lands at 1. Gaps 1 and 2 both touch row 1 and
  // leave it where it is.
  const int to = dropGap > from ? dropGap - 1 : dropGap;
  if (to == from) return;
  _map.setState([&] { _map.layers().moveBaseMap(from, to); });
}

void MapPanelsPart::dispose() {
  _baseMapCardShown = false;
  // Also releases whatever the hook captured; _tableSource falls back to the layer's own rows from
  // here on.
  tableSourceHook = nullptr;
}

// ---- Which layer, which rows -------------------------------------------------------------

std::shared_ptr<MapLayer> MapPanelsPart::_tableLayer() const {
  MapViewState& map = _map;
  // A running edit session wins over everything else, so the table stays on the edited layer even
  // when another entry is made active.
  if (const EditSession* s = map.editSession(); s && s->layer) return s->layer;
  if (map.layers().active() && map.layers().active()->isVector())
    return map.layers().active()->layer();
  if (map.selection().layer()) return map.selection().layer();
  for (const auto& ref : map.layers()) {
    // The first match in list order is the topmost one. The layer's data must be there to know its
    // geometry, and the substring test accepts "MultiPolygon" as well as "Polygon".
    if (ref->isVector() && ref->visible() && ref->layer()->data &&
        ref->layer()->data->geometryType.toLower().contains(u"polygon")) {
      return ref->layer();
    }
  }
  // The last resort walks up from the bottom and takes a vector layer even if it is hidden or has
  // no data yet.
  for (auto it = map.layers().crbegin(); it != map.layers().crend(); ++it) {
    if ((*it)->isVector()) return (*it)->layer();
  }
  return nullptr;
}

double MapPanelsPart::_clampAttrTableHeight(double height, double available) {
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow. With 1000 available the limit is 650; with 200 it would be 130, so the height is
  // fixed at 180.
  return std::clamp(height, 180.0, std::max(180.0, 0.65 * available));
}

AttributeTableSource MapPanelsPart::_tableSource(const std::shared_ptr<MapLayer>& layer) {
  // The hook is asked only about a real layer; a null layer gives a source with zero rows.
  if (tableSourceHook && layer) {
    if (auto source = tableSourceHook(layer)) return *source;
  }
  AttributeTableSource source;
  source.rowCount = layer && layer->data ? layer->data->featureCount : 0;
  // The callbacks hold the layer by shared pointer, so it lives as long as the source does. They
  // hold this part by plain pointer, so a source must not be used after the part is gone.
  source.record = [this, layer](int i) { return _tableAttrsOf(layer, i); };
  source.recordIfLoaded = [this, layer](int i) { return _tableAttrsForSearch(layer, i); };
  return source;
}

AttrMap MapPanelsPart::_tableAttrsOf(const std::shared_ptr<MapLayer>& layer, int index) {
  if (EditSession* s = sessionOn(_map, layer); s && index >= 0 && index < s->working.length()) {
    // The session's copy comes first so that the table shows unsaved edits. A feature the session
    // has not unpacked yields null here, and its attributes come from the layer instead.
    if (const EditableFeature* f = s->working.peek(index)) return f->attrs;
  }
  return _map.attributes()._attrsOf(layer, index);
}

// Returns a borrowed pointer into the session's feature or the layer's data, or null when no
// record is at hand. Use it before either of them changes; _tableAttrsOf gives a copy instead.
const AttrMap* MapPanelsPart::_tableAttrsForSearch(const std::shared_ptr<MapLayer>& layer,
                                                   int index) {
  if (EditSession* s = sessionOn(_map, layer); s && index >= 0 && index < s->working.length()) {
    if (const EditableFeature* f = s->working.peek(index)) return &f->attrs;
  }
  return layer && layer->data ? layer->data->attrsAt(index) : nullptr;
}

void MapPanelsPart::_setAttrTableZoom(double zoom) {
  const double z = std::clamp(zoom, 0.6, 2.5);
  // At a limit, further zoom steps clamp to the same value, so this skips a needless state change:
  // 2.7 becomes 2.5, which is already set.
  if (z == _attrTableZoom) return;
  _map.setState([&] { _attrTableZoom = z; });
}

// ---- Selecting from a row ----------------------------------------------------------------

void MapPanelsPart::_selectFromTable(const std::shared_ptr<MapLayer>& layer, int index) {
  if (!layer || index < 0) return;
  const bool multi = _map._multiSelectModifier();
  EditSession* session = sessionOn(_map, layer);
  _map.setState([&] {
    // While the layer is being edited, a row selects in the session and the map's own selection is
    // left alone.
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
    // The row's layer becomes the selected list entry in the same state change, so the list and
    // the feature selection move together.
    _map.layers().selectOnly(layer->id);
  });
  _map.render()._pushStats();

  // Camera: the working feature's box in a session, else the packed feature's box.
  if (session) {
    if (index < session->working.length()) {
      constexpr double inf = std::numeric_limits<double>::infinity();
      // Starts inverted so that the first point sets all four sides. A feature without points
      // leaves the minimum above the maximum, and the test below then keeps the camera still.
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
        // Rings that can't be read only cost the camera move; the selection made above stays.
        return;
      }
      if (box[0] <= box[2]) _map._fitBounds(box);
    }
    return;
  }
  const Float32Array& boxes = layer->data ? layer->data->featureBboxes : Float32Array();
  // Each feature takes four consecutive numbers, so index 2 uses 8 to 11 and needs at least 12 in
  // the array. The index is widened before multiplying so that a large one can't overflow int.
  // Missing data gives an empty array, which fails this test.
  if (4 * qsizetype(index) + 3 < boxes.size()) {
    const double box[4] = {boxes[4 * index], boxes[4 * index + 1], boxes[4 * index + 2],
                           boxes[4 * index + 3]};
    _map._fitBounds(box);
  }
}

// ---- The attribute table's CSV export ----------------------------------------------------
// Every record written where the user says, once the export gate lets it.

QFuture<void> MapPanelsPart::_exportTableCsv(const std::shared_ptr<MapLayer>& layer) {
  Completer<void> done;
  // A layer without data ends at once with a finished future and no message.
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
        // Fills in the indices 0 to count - 1, so the loader is asked for every row of the table.
        std::iota(all.begin(), all.end(), 0);
        whenFinished(_map.attributes()._ensureAttrsForIndicesAsync(layer, all), &_map,
                     [this, layer, done](const QFuture<void>&) {
                       if (!_map.mounted()) {
                         done.complete();
                         return;
                       }
                       // Asked for again after the wait, since the hook's answer or the edit
                       // session may have changed while the records were loading.
                       const AttributeTableSource source = _tableSource(layer);
                       // A file with empty cells where records failed to load would pass for a
                       // complete table: nothing is written unless every record is at hand.
                       int missing = 0;
                       if (layer->sourcePath) {
                         for (int i = 0; i < source.rowCount; ++i) {
                           if (!source.recordIfLoaded(i)) ++missing;
                         }
                       }
                       if (missing > 0) {
                         // One missing record is enough to stop: with 3 of 500 unread, the message
                         // names 3 and no file dialog opens.
                         error(QStringLiteral("导出失败: 有 %1 条要素的属性未能读取，请稍后重试")
                                   .arg(missing));
                         done.complete();
                         return;
                       }
                       const QStringList fields = layer->data->fieldNames;
                       // The bytes are built before the user is asked for a place, so the file
                       // holds the table as it stood at this moment.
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
                       // Without a file picker, or when the user cancels, the export ends quietly:
                       // no file and no message.
                       if (!chosen || chosen->isEmpty()) {
                         done.complete();
                         return;
                       }
                       const QString path = csvExportPath(*chosen);
                       // QSaveFile writes to a temporary file and replaces the target only on
                       // commit, so a failed export leaves an existing file as it was.
                       QSaveFile file(path);
                       bool ok = file.open(QIODevice::WriteOnly);
                       // A short write counts as a failure. The chained conditions then skip the
                       // commit, and the temporary file is discarded when the object goes out of
                       // scope.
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
