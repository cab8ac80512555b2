/*
 * Runs the print layout mode of a map view: a page of items around a map frame, edited on screen
 * and exported as a picture or a PDF. Changes to the page go through the map's setState into one
 * replace step, which also stores the page, its settings and a flag telling whether the user
 * arranged the items. When the extent of the frame is worked out again, the old preview is usually
 * invalidated first and a new capture follows after the next painted frame, with a generation
 * number marking late results as stale. For previews and page exports the layers are gathered on
 * the UI thread and painted on a worker, so the workers hold copies and not the live page.
 */
#include "features/map/parts/map_print_part.h"

#include "core/agent/agent_fs_config.h"
#include "core/app_prefs.h"
#include "core/async/parallel.h"
#include "core/async/when_finished.h"
#include "core/platform/platform_services.h"
#include "core/widgets/app_dialogs.h"
#include "features/layers/map_layer.h"
#include "features/layout/print_layout_dialog.h"
#include "features/layout/print_layout_export_dialog.h"
#include "features/layout/print_layout_exporter.h"
#include "features/layout/print_layout_pdf_exporter.h"
#include "features/layout/print_legend_dialog.h"
#include "features/map/export_gate.h"
#include "features/map/layer_ref.h"
#include "features/map/map_layer_stack.h"
#include "features/map/map_view_state.h"
#include "features/map/viewport_capture.h"
#include "features/raster/raster_overlay.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace terrakit {

MapPrintPart::MapPrintPart(MapViewState& map) : _map(map) {}

namespace {

constexpr qint64 kRefreshDelayMs = 400;
// Zoom factors relative to the page fitted into the viewport, so 1.0 is the fitted page and 0.25 a
// quarter of that size.
constexpr double kMinPrintZoom = 0.25;
constexpr double kMaxPrintZoom = 6.0;

// The result is wrapped in a JSON string when it is stored, so the preference holds text
// containing JSON. The check for unreadable text relies on that, because it reads the same keys
// with getString.
QString storedJsonText(const Json& json) { return QString::fromStdString(json.dump()); }

// An empty first rectangle yields the second, so a loop can start from nothing. Otherwise each
// side takes the outer value: {0, 0, 10, 10} with {5, -5, 20, 8} gives {0, -5, 20, 10}.
PrintRect unite(const std::optional<PrintRect>& a, const PrintRect& b) {
  if (!a) return b;
  return {std::min(a->left, b.left), std::min(a->top, b.top), std::max(a->right, b.right),
          std::max(a->bottom, b.bottom)};
}

// Exact comparison is enough here, since the rectangle under test is a plain copy of the
// viewport's when it came from there.
bool sameRect(const PrintRect& a, const PrintRect& b) { return a == b; }

// The stored text under `key` is present but not readable.
bool unreadableStoredText(const QString& key, bool readable) {
  // Blank text counts as absent, so it may be overwritten. Only real text that could not be parsed
  // is worth keeping.
  const std::optional<QString> text = AppPrefs::instance().getString(key);
  return !readable && text && !text->trimmed().isEmpty();
}

}  // namespace

namespace {

// The map of a frame: the stack for a view centred on the extent at the scale that fits it
// into `frameSize`, the CPU painters drawing the vectors. Built on the UI thread.
struct FrameStack {
  // Layers and view are held by value, which lets a worker lambda capture the whole struct.
  QList<MapStackItem> stack;
  MapViewport view;
  // The frame's y is drawn scaled by this (printFrameYScale): the view is that much taller
  // than the frame, so that north-south and east-west ground show at the same scale.
  double yScale = 1;
};

// Turns an extent and a frame size into something paintable. An extent 1000 units wide in a frame
// 500 wide gives a scale of 0.5. If the y scale were 0.8 and the frame 400 high, the view would be
// 500 high, and drawing it scaled by 0.8 fills the 400 again.
FrameStack frameStackFor(MapViewState& map, const PrintRect& e, QSizeF frameSize) {
  const double w = std::abs(e.right - e.left);
  // At least one unit each way, so an empty frame never gives a view of zero size.
  const double width = std::max(1.0, frameSize.width());
  const double height = std::max(1.0, frameSize.height());
  const double yScale = printFrameYScale(e);
  // The extent's width across the frame's width is the page's one scale: the scale bar, the
  // legend and the grid read it too. The height follows from the frame's own.
  const double scale = w > 0 ? width / w : map.camera().scale();
  // The view is centred on the extent with no rotation. An extent without width has already fallen
  // back to the camera's scale, which avoids a division by zero.
  const MapViewport view{e.center(), scale, 0, QSizeF(width, height / yScale)};
  return {buildMapLayers(map, false, view.focus, view.scale, 0.0, false), view, yScale};
}

// Paints `paint` (which draws the frame's view) with the frame's y scale applied.
template <typename Paint>
void withFrameYScale(QPainter& painter, const FrameStack& frame, Paint&& paint) {
  // With a factor of exactly 1 there is nothing to undo, so the painter's state is left alone.
  if (frame.yScale == 1) {
    paint();
    return;
  }
  // The save and restore keep the stretch from reaching whatever is painted after the map.
  painter.save();
  painter.scale(1, frame.yScale);
  paint();
  painter.restore();
}

}  // namespace

// An open edit session keeps the layout mode from being entered; both entry steps ask this.
bool MapPrintPart::_editing() const { return _map.editSession() != nullptr; }

void MapPrintPart::_onPrintLayoutSignal() {
  if (_editing()) {
    _map.messages().toast(QStringLiteral("编辑中不能进入布局，请先应用或放弃编辑。"));
    return;
  }
  _showPrintLegendOnMap();
}

// Needs at least one layer. The mode is switched on first and the settings dialog opened second,
// so the dialog works on a page that already exists.
void MapPrintPart::_showPrintLegendOnMap() {
  if (_map.layers().empty()) {
    _map.messages().warning(QStringLiteral("请先加载或新建图层后再制图"));
    return;
  }
  _ensurePrintLayoutDecorations();
  if (!_printLayoutMode) return;  // refused (an edit session opened meanwhile)
  _editPrintLayoutDecoration();
}

// Opens the settings dialog. Export and template choices arrive through callbacks while it is in
// use, and the accepted settings arrive at the end. The returned future completes in either case,
// also when the user cancels.
QFuture<void> MapPrintPart::_editPrintLayoutDecoration() {
  Completer<void> done;
  // The guard turns null when the map object is destroyed. The dialog's callbacks can come late,
  // so they test it before they touch this object.
  QPointer<MapViewState> guard(&_map);
  const auto live = [guard] { return guard && guard->mounted() && !guard->disposed(); };
  whenFinished(showPrintLayoutDialog(
                   _map.host(),
                   [this, live](const PrintLayoutSpec& printSettings, PrintExportFormat format) {
                     if (live()) _exportPrintLayout(format, printSettings);
                   },
                   [this, live](const PrintLayoutTemplate& layoutTemplate) {
                     if (live()) _applyPrintLayoutTemplate(layoutTemplate);
                   },
                   _printLayoutSpec),
               &_map, [this, done, live](const QFuture<std::optional<PrintLayoutSpec>>& f) {
                 const std::optional<PrintLayoutSpec> printSettings =
                     resultOf(f).value_or(std::nullopt);
                 if (printSettings && live()) _applyPrintLayoutSpec(*printSettings);
                 done.complete();
               });
  return done.future();
}

// Opens the legend editor and takes over its result. A cancelled dialog or a null template changes
// nothing. The accepted legend stays in memory only: it is not among the values that are stored
// with the layout.
QFuture<void> MapPrintPart::_editPrintLegendDecoration() {
  Completer<void> done;
  QPointer<MapViewState> guard(&_map);
  const auto live = [guard] { return guard && guard->mounted() && !guard->disposed(); };
  // The generator reads the open map when the editor asks, on the UI thread.
  PrintLegendDraftGenerator generate = [this, live](const PrintLegendTemplate& legend) {
    // With the map gone there are no layers to read, so the editor gets its own template back as
    // an unchanged copy.
    return live() ? _generatePrintLegendDraft(legend) : legend.copyWith({});
  };
  // The editor shows the legend at the scale the page prints it at, as the page draws it.
  whenFinished(showPrintLegendDialog(_map.host(), std::move(generate),
                                     _withActualPrintScale(*_printLegendTemplate)),
               &_map, [this, done, live](const QFuture<std::optional<PrintLegendTemplatePtr>>& f) {
                 const std::optional<PrintLegendTemplatePtr> legend =
                     resultOf(f).value_or(std::nullopt);
                 if (legend && *legend && live()) {
                   _map.setState([this, &legend] { _printLegendTemplate = *legend; });
                 }
                 done.complete();
               });
  return done.future();
}

// Drops everything that could still call back or hold pixels: the refresh timer, the callbacks
// waiting for a frame, and the preview images. The preview goes at once, since no later frame will
// come to release it.
void MapPrintPart::dispose() {
  _printLayoutRefreshTimer.stop();
  _afterFrame.clear();
  _disposePrintLayoutMapPreview(true);
  _retiredPreviews.clear();
}

// ---- The mode --------------------------------------------------------------------------------

void MapPrintPart::_ensurePrintLayoutDecorations() {
  // Asked again because an edit session can open between the first check and this call. Returning
  // here leaves the mode flag as it was, and the caller reads that flag to see whether to go on.
  if (_editing()) {
    _map.messages().toast(QStringLiteral("编辑中不能进入布局，请先应用或放弃编辑。"));
    return;
  }
  // The mode, the view, the panel tab and the page change inside one state change. The page comes
  // from the stored page if it can be read, else from a default layout with the stored settings,
  // else from a default layout with the settings in memory.
  _map.setState([this] {
    _printLayoutMode = true;
    _printLayoutZoom = 1.0;
    _printLayoutPan = QPointF(0, 0);
    _invalidatePrintLayoutMapPreview();
    _map.panelLayout().collapsed = false;
    _map.panelLayout().tab = LayerPanelTab::layout;
    if (const std::optional<PrintLayoutPage> stored = _restorePersistedPrintLayoutPage()) {
      _printLayoutSpec = _autofillPrintLayoutSpec(stored->settings());
      // A stored page without a stored flag is taken as arranged by the user, so a later change of
      // settings keeps its items instead of laying them out afresh. The flag has to be set before
      // the page is replaced, because replacing also stores it.
      _printLayoutCustomized = AppPrefs::instance()
                                   .getBool(QString::fromLatin1(PrefKeys::printLayoutCustomized))
                                   .value_or(true);
      // The frame shows the map as it is now, not the stored extent.
      _replacePrintLayoutPage(_withFrameContext(stored->copyWith({.settings = _printLayoutSpec})));
    } else {
      const PrintLayoutSpec settings =
          _restorePersistedPrintLayoutSpec().value_or(_printLayoutSpec);
      _printLayoutSpec = _autofillPrintLayoutSpec(settings);
      _printLayoutCustomized = false;
      _replacePrintLayoutPage(_withFrameContext(PrintLayoutPage::defaultLayout(
          _printLayoutSpec, QString::fromLatin1(PrintLayoutPage::kLegendId))));
    }
  });
  // Scheduled after the state change, since that change asks for the frame the capture waits for.
  _schedulePrintLayoutMapPreviewCapture();
}

// Fills in only the fields that still hold their placeholder text, so wording typed by the user
// stays. Once filled, a field no longer equals its placeholder and is not updated on a later entry
// into the mode.
PrintLayoutSpec MapPrintPart::_autofillPrintLayoutSpec(const PrintLayoutSpec& settings) const {
  PrintLayoutSpecChanges changes;
  if (settings.crsDescription() == QStringLiteral("坐标系说明")) {
    // Without a known coordinate system the placeholder stays and can be filled another time.
    if (const std::optional<QString> crs = _printLayoutCrsDescription()) {
      changes.crsDescription = *crs;
    }
  }
  if (settings.dateText() == QStringLiteral("制图日期")) {
    // Today comes from the map's clock in local time. Month and day are written without leading
    // zeros.
    const QDate today = QDateTime::fromMSecsSinceEpoch(_map.clock()->nowMs()).toLocalTime().date();
    changes.dateText =
        QStringLiteral("%1年%2月%3日").arg(today.year()).arg(today.month()).arg(today.day());
  }
  return settings.copyWith(changes);
}

// Looks for a coordinate system name first on the active layer, then on the visible layers in
// stack order, and takes the first that is not blank. Entries that are not vector layers, or have
// no data, are passed over.
std::optional<QString> MapPrintPart::_printLayoutCrsDescription() const {
  const auto crsOf = [](const LRefPtr& ref) -> std::optional<QString> {
    if (!ref || !ref->isVector() || !ref->layer() || !ref->layer()->data) return std::nullopt;
    const QString name = ref->layer()->data->crsName.trimmed();
    if (name.isEmpty()) return std::nullopt;
    return name;
  };
  // The active layer counts even when hidden.
  if (const std::optional<QString> active = crsOf(_map.layers().active())) return active;
  for (const LRefPtr& ref : _map.layers()) {
    if (!ref->visible()) continue;
    if (const std::optional<QString> name = crsOf(ref)) return name;
  }
  return std::nullopt;
}

// Reads the stored settings and notes whether there was text that could not be read. While that
// note is set, storing skips this key, so merely entering the mode does not wipe out the old text.
// The page below is handled in the same way.
std::optional<PrintLayoutSpec> MapPrintPart::_restorePersistedPrintLayoutSpec() {
  const std::optional<PrintLayoutSpec> settings = PrintLayoutSpec::readStored(AppPrefs::instance());
  _keepStoredSpecText =
      unreadableStoredText(QString::fromLatin1(PrefKeys::printLayoutSpec), settings.has_value());
  return settings;
}

std::optional<PrintLayoutPage> MapPrintPart::_restorePersistedPrintLayoutPage() {
  const std::optional<PrintLayoutPage> page = PrintLayoutPage::readStored(AppPrefs::instance());
  _keepStoredPageText =
      unreadableStoredText(QString::fromLatin1(PrefKeys::printLayoutPage), page.has_value());
  return page;
}

// Writes what is in memory, except over text that could not be read. That protection ends when the
// user changes the layout, since those commands clear the two keep flags first. Without a page the
// stored page is left as it is.
void MapPrintPart::_persistPrintLayoutState() {
  AppPrefs& prefs = AppPrefs::instance();
  if (!_keepStoredSpecText) {
    prefs.set(QString::fromLatin1(PrefKeys::printLayoutSpec),
              Json(storedJsonText(_printLayoutSpec.toJson()).toStdString()));
  }
  prefs.set(QString::fromLatin1(PrefKeys::printLayoutCustomized), Json(_printLayoutCustomized));
  if (_printLayoutPage && !_keepStoredPageText) {
    prefs.set(QString::fromLatin1(PrefKeys::printLayoutPage),
              Json(storedJsonText(_printLayoutPage->toJson()).toStdString()));
  }
}

// Keeps the page, the selection and the stored values in step. It stores at once, so callers must
// set the settings, the customised flag and the keep flags before they call it.
void MapPrintPart::_replacePrintLayoutPage(const PrintLayoutPage& page) {
  _printLayoutPage = page;
  _selectedDecorationId = page.selectedItemId();
  _persistPrintLayoutState();
}

void MapPrintPart::_exitPrintLayoutMode() {
  // Stored before the page is reset below, because a missing page is skipped when storing.
  _persistPrintLayoutState();
  _printLayoutRefreshTimer.stop();
  _map.setState([this] {
    _printLayoutMode = false;
    _selectedDecorationId.reset();
    _printLayoutPage.reset();
    _invalidatePrintLayoutMapPreview();
    // The tab changes only if the layout tab is still open, so a tab the user has moved to stays
    // in front.
    if (_map.panelLayout().tab == LayerPanelTab::layout)
      _map.panelLayout().tab = LayerPanelTab::layers;
  });
}

void MapPrintPart::_applyPrintLayoutSpec(const PrintLayoutSpec& settings) {
  // Taken before the state change. Without a page only the settings in memory change: nothing is
  // stored and there is nothing to capture.
  const bool hadPage = _printLayoutPage.has_value();
  _map.setState([this, &settings] {
    _printLayoutSpec = settings;
    if (!_printLayoutPage) return;
    // The user chose these settings: from now on the layout is theirs to store.
    _keepStoredSpecText = _keepStoredPageText = false;
    // Dropped before the new page goes in. A capture is refused while a preview image is held, so
    // the old picture would otherwise stay. A customised page then keeps its items under the new
    // settings, while a default one is laid out again with the same selection.
    _invalidatePrintLayoutMapPreview();
    // The extent is made for the frame the new page has, so a new sheet keeps the scale.
    _replacePrintLayoutPage(_withFrameContext(
        _printLayoutCustomized
            ? _printLayoutPage->copyWith({.settings = settings})
            : PrintLayoutPage::defaultLayout(settings, _printLayoutPage->selectedItemId())));
  });
  if (hadPage) _schedulePrintLayoutMapPreviewCapture();
}

// Applies a template to the settings and the legend even when no page is open. With a page, its
// items keep their places and only their visibility follows the template.
void MapPrintPart::_applyPrintLayoutTemplate(const PrintLayoutTemplate& layoutTemplate) {
  _map.setState([this, &layoutTemplate] {
    _printLayoutSpec = layoutTemplate.applyToSpec(_printLayoutSpec);
    _printLegendTemplate = layoutTemplate.applyToLegend(*_printLegendTemplate);
    if (!_printLayoutPage) return;
    _keepStoredSpecText = _keepStoredPageText = false;
    QList<PrintLayoutItem> items;
    for (const PrintLayoutItem& item : _printLayoutPage->items()) {
      // An item becomes visible exactly when the template lists its type, so this can show items
      // the user had hidden as well as hide others.
      items.append(item.copyWith({.visible = layoutTemplate.visibleTypes.contains(item.type)}));
    }
    const PrintLayoutPage page = _withFrameContext(
        _printLayoutPage->copyWith({.settings = _printLayoutSpec, .items = items}));
    _replacePrintLayoutPage(page);
    // If the template hid the selected item, the selection is cleared, so that no item is selected
    // that cannot be seen.
    if (const std::optional<QString>& selected = page.selectedItemId()) {
      const bool shown = std::any_of(items.cbegin(), items.cend(), [&](const PrintLayoutItem& i) {
        return i.visible && i.id == *selected;
      });
      if (!shown) _replacePrintLayoutPage(page.selectItem(std::nullopt));
    }
  });
}

// Counts as a change by the user, so the page is treated as customised afterwards.
void MapPrintPart::_restorePrintLayoutElement(MapDecorationType type) {
  if (!_printLayoutPage) return;
  installCustomised(_printLayoutPage->restoreDefaultItem(type));
}

// Asks before throwing away the arrangement. With no page there is nothing to reset and the future
// is ready at once; otherwise it completes after the answer, whichever it is.
QFuture<void> MapPrintPart::_resetPrintLayoutPage() {
  if (!_printLayoutPage) return QtFuture::makeReadyFuture();
  AppConfirmDialogOptions options;
  options.title = QStringLiteral("重置版面");
  options.message = QStringLiteral(
      "将恢复默认版面布局，当前元素的位置、大小与显隐调整会丢失；图签文字与页面设置保留。");
  options.confirmLabel = QStringLiteral("重置");
  options.cancelLabel = QStringLiteral("取消");
  options.tone = AppFeedbackTone::warning;
  Completer<void> done;
  whenFinished(showAppConfirmDialog(_map.host(), options), &_map,
               [this, done](const QFuture<bool>& answer) {
                 // The page is tested again because the layout mode can be left while the question
                 // is open.
                 if (futureBool(answer) && !_map.disposed() && _printLayoutPage) {
                   _map.setState([this] {
                     _keepStoredSpecText = _keepStoredPageText = false;
                     // Back to default items, so later changes of settings lay the page out afresh
                     // again.
                     _printLayoutCustomized = false;
                     _invalidatePrintLayoutMapPreview();
                     _replacePrintLayoutPage(_withFrameContext(PrintLayoutPage::defaultLayout(
                         _printLayoutSpec, QString::fromLatin1(PrintLayoutPage::kLegendId))));
                   });
                   _schedulePrintLayoutMapPreviewCapture();
                 }
                 done.complete();
               });
  return done.future();
}

namespace {

// A page without a frame gives the invalid default size, so two such pages compare as equal and no
// new extent is made. QSizeF compares approximately, which keeps tiny rounding differences from
// counting as a resize.
QSizeF frameSizeMm(const std::optional<PrintLayoutItem>& frame) {
  return frame ? QSizeF(frame->rectMm.width(), frame->rectMm.height()) : QSizeF();
}

}  // namespace

// The common last step of the item commands: marks the page as customised, installs it and stores
// it. Moving a 180 by 120 mm frame leaves its size alone, so extent and preview are kept. Resizing
// it to 200 by 120 mm gives a new extent and a new capture.
void MapPrintPart::installCustomised(const PrintLayoutPage& page) {
  // A frame of another size shows another extent at the page's scale.
  const bool reframed = _printLayoutPage && frameSizeMm(_printLayoutPage->mapFrameItem()) !=
                                                frameSizeMm(page.mapFrameItem());
  _map.setState([this, &page, reframed] {
    _keepStoredSpecText = _keepStoredPageText = false;
    _printLayoutCustomized = true;
    if (reframed) _invalidatePrintLayoutMapPreview();
    _replacePrintLayoutPage(reframed ? _withFrameContext(page) : page);
  });
  if (reframed) _schedulePrintLayoutMapPreviewCapture();
}

// ---- Item commands ---------------------------------------------------------------------------

void MapPrintPart::_moveDecoration(const QString& id, QPointF deltaPx) {
  if (!_printLayoutPage) return;
  // The reference points into the page that is about to be replaced. That works because the
  // changed page is built in full, as a new value, before it is installed.
  const PrintLayoutPage& page = *_printLayoutPage;
  installCustomised(page.moveItem(id, deltaPx, _printLayoutTransform(page)).selectItem(id));
}

// Works like a move, but a resized map frame also changes size, which makes the install step
// compute a new extent and preview.
void MapPrintPart::_resizeDecoration(const QString& id, DecorationResizeHandle handle,
                                     QPointF deltaPx) {
  if (!_printLayoutPage) return;
  const PrintLayoutPage& page = *_printLayoutPage;
  installCustomised(
      page.resizeItem(id, handle, deltaPx, _printLayoutTransform(page)).selectItem(id));
}

// Flips an item between shown and hidden. An unknown id is ignored, so it does not mark the page
// as customised.
void MapPrintPart::_toggleDecorationVisible(const QString& id) {
  if (!_printLayoutPage) return;
  const QList<PrintLayoutItem>& items = _printLayoutPage->items();
  const auto it = std::find_if(items.cbegin(), items.cend(),
                               [&](const PrintLayoutItem& item) { return item.id == id; });
  if (it == items.cend()) return;
  const bool visible = !it->visible;
  // An item that is shown becomes the selection. Hiding clears the selection, whichever item held
  // it.
  installCustomised(_printLayoutPage->setItemVisible(id, visible)
                        .selectItem(visible ? std::optional<QString>(id) : std::nullopt));
}

void MapPrintPart::_hideDecoration(const QString& id) {
  if (!_printLayoutPage) return;
  installCustomised(_printLayoutPage->setItemVisible(id, false).selectItem(std::nullopt));
}

void MapPrintPart::_toggleDecorationLock(const QString& id) {
  if (!_printLayoutPage) return;
  installCustomised(_printLayoutPage->toggleItemLock(id).selectItem(id));
}

void MapPrintPart::_bringDecorationToFront(const QString& id) {
  if (!_printLayoutPage) return;
  installCustomised(_printLayoutPage->bringItemToFront(id).selectItem(id));
}

void MapPrintPart::_sendDecorationToBack(const QString& id) {
  if (!_printLayoutPage) return;
  installCustomised(_printLayoutPage->sendItemToBack(id).selectItem(id));
}

// The selection is whatever the page reports after the removal; the install step copies it from
// there.
void MapPrintPart::_deleteDecoration(const QString& id) {
  if (!_printLayoutPage) return;
  installCustomised(_printLayoutPage->removeItem(id));
}

// Moves the view only, in screen pixels. The page is not changed and nothing is stored.
void MapPrintPart::_panPrintLayoutView(QPointF deltaPx) {
  if (deltaPx.isNull()) return;
  _map.setState([this, deltaPx] { _printLayoutPan += deltaPx; });
}

// Zooms while keeping the page point under the anchor where it is on the screen. A factor that is
// zero, negative, infinite or not a number is ignored.
void MapPrintPart::_zoomPrintLayoutViewAt(QPointF anchorPx, double factor) {
  if (!std::isfinite(factor) || !(factor > 0) || !_printLayoutPage) return;
  const double zoom = std::clamp(_printLayoutZoom * factor, kMinPrintZoom, kMaxPrintZoom);
  // At a limit the clamped zoom equals the present one, and then nothing is redrawn. A zoom of 5
  // with a factor of 2 gives 6; the next step up ends here.
  if (std::abs(zoom - _printLayoutZoom) < 0.001) return;
  const PrintLayoutPage& page = *_printLayoutPage;
  // Read with the old zoom and pan, before either changes.
  const QPointF pageMm = _printLayoutTransform(page).screenToPage(anchorPx);
  const PrintLayoutViewportTransform base =
      PrintLayoutViewportTransform::fit(page.pageSizeMm(), _printViewportSize(), zoom);
  // Solves anchor = point * scale + origin + pan for the pan. With the point at 100 mm, a new
  // scale of 3 pixels per mm, an origin of 50 and the anchor at 400, the pan is 400 - 300 - 50 =
  // 50.
  const QPointF pan = anchorPx - pageMm * base.pixelsPerMm() - base.originPx();
  _map.setState([this, zoom, pan] {
    _printLayoutZoom = zoom;
    _printLayoutPan = pan;
  });
}

// The middle of the viewport is the fixed point, for zooming without a pointer position.
void MapPrintPart::_zoomPrintLayoutViewBy(double factor) {
  const QSizeF size = _printViewportSize();
  _zoomPrintLayoutViewAt(QPointF(size.width() / 2, size.height() / 2), factor);
}

void MapPrintPart::_resetPrintLayoutView() {
  _map.setState([this] {
    _printLayoutZoom = 1.0;
    _printLayoutPan = QPointF(0, 0);
  });
}

// Places the items with the same zoom and pan as the item commands use, so what is drawn matches
// what is dragged. Without a page the list is empty.
QList<MapDecorationItem> MapPrintPart::_printLayoutScreenItems() const {
  if (!_printLayoutPage) return {};
  return _printLayoutPage->toScreenDecorations(_printLayoutTransform(*_printLayoutPage));
}

// ---- The map-frame preview -------------------------------------------------------------------

void MapPrintPart::_schedulePrintLayoutAutoRefresh() {
  // Nothing is queued while a picture is being captured or outside the mode.
  if (!_printLayoutMode || !_printLayoutPage || _map.capturing()) return;
  // The last request of a burst wins.
  _printLayoutRefreshTimer.start(kRefreshDelayMs, [this] {
    // Asked again when the delay ends, since the mode can be left or a capture begin within it.
    if (_map.disposed() || !_printLayoutMode || !_printLayoutPage || _map.capturing()) return;
    _refreshPrintLayoutMapPreview();
  });
}

// Computes the extent again from the map as it is now and draws a new preview. The old one must go
// first, because scheduling is refused while an image is held or a capture is pending.
void MapPrintPart::_refreshPrintLayoutMapPreview() {
  if (!_printLayoutMode || !_printLayoutPage) return;
  ++_printLayoutRefreshCount;
  _map.setState([this] {
    _invalidatePrintLayoutMapPreview();
    _replacePrintLayoutPage(_withFrameContext(*_printLayoutPage));
  });
  _schedulePrintLayoutMapPreviewCapture();
}

void MapPrintPart::_invalidatePrintLayoutMapPreview() {
  // Raising the number makes a capture already under way stale. Clearing the pending flag lets a
  // new one start without waiting for it.
  ++_mapFramePreviewGeneration;
  _mapFramePreviewPending = false;
  _disposePrintLayoutMapPreview();
}

// Takes the image out of the member, so the member is null afterwards. Unless it has to go at
// once, the image is parked in a list that is emptied when the next frame has been painted.
void MapPrintPart::_disposePrintLayoutMapPreview(bool immediate) {
  QImage image = std::exchange(_mapFramePreviewImage, QImage());
  if (image.isNull()) return;
  // The frame being drawn may still show it: it goes after the next frame.
  if (!immediate && !_map.disposed()) _retiredPreviews.append(std::move(image));
}

// Starts at most one capture at a time, and none while an image is held. To replace a preview,
// invalidate it first.
void MapPrintPart::_schedulePrintLayoutMapPreviewCapture() {
  if (_map.disposed() || _map.capturing() || !_printLayoutMode || !_printLayoutPage ||
      !_mapFramePreviewImage.isNull() || _mapFramePreviewPending) {
    return;
  }
  _mapFramePreviewPending = true;
  // The number is the ticket of this capture. With ticket 8 under way, an invalidation moves the
  // counter to 9 and the result for 8 is dropped.
  const int generation = ++_mapFramePreviewGeneration;
  afterNextFrame([this, generation] { _capturePrintLayoutMapPreview(generation); });
}

// Draws the preview in two steps: the layers are gathered here, and the picture is painted on a
// worker at the frame's present size on the screen. The ticket is checked before the work starts
// and again when the picture comes back.
void MapPrintPart::_capturePrintLayoutMapPreview(int generation) {
  if (_map.disposed() || generation != _mapFramePreviewGeneration) return;
  if (!_printLayoutPage) {
    _mapFramePreviewPending = false;
    return;
  }
  const PrintLayoutPage page = *_printLayoutPage;
  const std::optional<QRectF> frameRect =
      printLayoutMapFrameRect(page, _printLayoutTransform(page));
  const QSize size = frameRect ? frameRect->size().toSize() : QSize();
  if (size.isEmpty() || !_map.mounted()) {
    // Nothing on the screen to capture yet: try again after the next frame.
    _mapFramePreviewPending = false;
    // The pending flag had to be cleared first, or this call would return without scheduling
    // anything.
    _schedulePrintLayoutMapPreviewCapture();
    return;
  }
  // The layers are gathered here; the picture is painted on a worker.
  const FrameStack frame = frameStackFor(_map, page.mapFrameContext().mapExtent, QSizeF(size));
  // The lambda holds copies of the stack and the size and does not reach for the page or this
  // object, both of which may change while it runs.
  QFuture<QImage> picture = QtConcurrent::run(&workPool(), [frame, size] {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // QImage is null when its memory cannot be had. A painter cannot draw on it, so the null image
    // is returned and treated as a failed capture.
    if (image.isNull()) return image;
    // A new QImage has undefined pixels, and the layers may not cover all of it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    withFrameYScale(p, frame, [&] { paintMapStack(p, frame.stack, frame.view, frame.view.size); });
    // Painting has to end before the image is handed on.
    p.end();
    return image;
  });
  whenFinished(picture, &_map, [this, generation](const QFuture<QImage>& done) {
    if (_map.disposed() || generation != _mapFramePreviewGeneration) return;  // stale: dropped
    const std::optional<QImage> image = resultOf(done);
    if (!image || image->isNull()) {
      _mapFramePreviewPending = false;  // the live map stays; no retry until invalidated
      return;
    }
    _map.setState([this, &image] {
      _disposePrintLayoutMapPreview();
      _mapFramePreviewImage = *image;
      _mapFramePreviewPending = false;
    });
  });
}

void MapPrintPart::afterNextFrame(std::function<void()> fn) {
  // No frame is asked for here: the state change before a scheduling asks for one, and
  // otherwise the next frame drawn for any reason runs it.
  _afterFrame.append(std::move(fn));
}

void MapPrintPart::_onFramePainted() {
  // A frame has just been drawn without the replaced previews, so they can be released.
  _retiredPreviews.clear();
  if (_afterFrame.isEmpty()) return;
  // Later events of the loop, not inside the paint.
  const QList<std::function<void()>> due = std::exchange(_afterFrame, {});
  // With the map as its context, the timer does not fire once the map has been destroyed.
  QTimer::singleShot(0, &_map, [due] {
    for (const auto& fn : due) fn();
  });
}

// ---- What the page reads from the map --------------------------------------------------------

QSizeF MapPrintPart::_printViewportSize() const {
  const QSizeF size = _map.camera().viewSize();
  if (size.width() <= 0 || size.height() <= 0) return {960, 640};
  return size;
}

// Maps page millimetres to screen pixels. During a capture, or when the caller asks for it, zoom
// and pan are left out, so the output does not depend on how the user has the page on the screen.
PrintLayoutViewportTransform MapPrintPart::_printLayoutTransform(const PrintLayoutPage& page,
                                                                 bool useView) const {
  const bool view = useView && !_map.capturing();
  return PrintLayoutViewportTransform::fit(page.pageSizeMm(), _printViewportSize(),
                                           view ? _printLayoutZoom : 1.0,
                                           view ? _printLayoutPan : QPointF(0, 0));
}

// Describes the printed map to the scale bar and the legend. With a map frame it uses the frame's
// extent and its size on paper. Without a page or a frame it falls back to the map viewport.
PrintLayoutContext MapPrintPart::_printLayoutContext() const {
  if (_printLayoutPage) {
    if (const std::optional<PrintLayoutItem> frame = _printLayoutPage->mapFrameItem()) {
      return PrintLayoutContext::fromMapFrame(_printLayoutPage->mapFrameContext().mapExtent,
                                              frame->rectMm.width(), frame->rectMm.height());
    }
  }
  return PrintLayoutContext::fromMap(_printViewportSize(), _legendViewportBounds());
}

PrintLegendTemplatePtr MapPrintPart::_withActualPrintScale(
    const PrintLegendTemplate& legend) const {
  // The denominator is taken from the same scale bar as the page has, so the legend cannot state
  // another scale.
  const int n = _printLayoutContext().scaleBar().scaleDenominator();
  return legend.copyWith({.scaleDenominator = n});
}

// The legend as it should appear now. It is made again from the layers only if it follows them,
// updates by itself and has no manual edits. An edited legend keeps its entries, yet still gets
// the actual scale. The stored template is not changed.
PrintLegendTemplatePtr MapPrintPart::_effectivePrintLegendTemplate() const {
  PrintLegendTemplatePtr legend = _printLegendTemplate;
  if (legend->sourceMode() == PrintLegendSourceMode::visibleLayers && legend->autoUpdate() &&
      !legend->hasManualEdits()) {
    legend = _generatePrintLegendDraft(*legend);
  }
  return _withActualPrintScale(*legend);
}

// Feature boxes are collected only if the legend is limited to the current extent, which spares a
// walk over the features otherwise.
PrintLegendTemplatePtr MapPrintPart::_generatePrintLegendDraft(
    const PrintLegendTemplate& legend) const {
  const std::optional<QRectF> bounds = _printLegendBounds();
  return PrintLegendGenerator::generate(_legendLayerDrafts(legend.currentExtentOnly()), legend,
                                        bounds);
}

std::optional<QRectF> MapPrintPart::_printLegendBounds() const {
  std::optional<PrintRect> rect;
  if (!_printLayoutPage) {
    rect = _legendViewportBounds();
  } else {
    rect = _printLayoutPage->mapFrameContext().mapExtent;
  }
  if (!rect) return std::nullopt;
  // Normalising swaps edges that are the wrong way round, so width and height are not negative.
  return QRectF(QPointF(rect->left, rect->top), QPointF(rect->right, rect->bottom)).normalized();
}

// Sets the legend to follow the visible layers again before it is generated, so it goes on
// updating by itself afterwards.
void MapPrintPart::_regeneratePrintLegendFromLayers() {
  _map.setState([this] {
    const PrintLegendTemplatePtr following = _printLegendTemplate->copyWith(
        {.sourceMode = PrintLegendSourceMode::visibleLayers, .autoUpdate = true});
    _printLegendTemplate = _generatePrintLegendDraft(*following);
  });
}

std::optional<PrintRect> MapPrintPart::_legendViewportBounds() const {
  const MapViewport view = _map.viewport();
  // Without a view size there are no visible bounds, and callers go on to their next choice.
  if (view.size.width() <= 0 || view.size.height() <= 0) return std::nullopt;
  const MercatorRect r = view.visibleBounds();
  return PrintRect{r.left, r.top, r.right, r.bottom};
}

// Accepts two opposite corners in either order: {10, 5, 2, 8} gives left 2, top 5, right 10,
// bottom 8. Fewer than four values, or one that is not finite, gives nothing, so a bad box cannot
// spoil a union.
std::optional<PrintRect> MapPrintPart::_rectFromMercatorBounds(const std::vector<double>& b) {
  if (b.size() < 4) return std::nullopt;
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(b[size_t(i)])) return std::nullopt;
  }
  return PrintRect{std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]),
                   std::max(b[1], b[3])};
}

namespace {

// The stored bounds of a visible entry: a vector layer's data with features, a raster's
// Mercator box; tile base maps give none.
std::optional<PrintRect> entryBounds(const LRef& ref) {
  if (!ref.visible()) return std::nullopt;
  // A layer without features is left out, so its stored box does not widen the result.
  if (ref.isVector() && ref.layer() && ref.layer()->data && ref.layer()->data->featureCount > 0) {
    const auto& b = ref.layer()->data->bounds;
    return MapPrintPart::_rectFromMercatorBounds({b[0], b[1], b[2], b[3]});
  }
  if (ref.isRaster() && ref.overlay()) {
    return MapPrintPart::_rectFromMercatorBounds(ref.overlay()->mercBounds);
  }
  return std::nullopt;
}

}  // namespace

// The union over the visible entries that have bounds, or nothing if none has.
std::optional<PrintRect> MapPrintPart::_visibleDataMercatorBounds() const {
  std::optional<PrintRect> out;
  for (const LRefPtr& ref : _map.layers()) {
    if (const std::optional<PrintRect> b = entryBounds(*ref)) out = unite(out, *b);
  }
  return out;
}

// As above, but for selected entries. A selected layer that is hidden adds nothing, because its
// bounds are refused, and a selection without bounds sends the caller on to the visible data.
std::optional<PrintRect> MapPrintPart::_selectedDataMercatorBounds() const {
  if (_map.layers().selectedIds().isEmpty()) return std::nullopt;
  std::optional<PrintRect> out;
  for (const LRefPtr& ref : _map.layers()) {
    // A tile entry can be selected by its name as well as by its id.
    const bool selected = _map.layers().selectedIds().contains(ref->id()) ||
                          (ref->isTile() && _map.layers().selectedIds().contains(ref->name()));
    if (!selected) continue;
    if (const std::optional<PrintRect> b = entryBounds(*ref)) out = unite(out, *b);
  }
  return out;
}

std::optional<PrintLayoutItem> MapPrintPart::_printLayoutMapFrameForSpec(
    const PrintLayoutSpec& settings) const {
  // The frame the page takes with these settings: a page of default items is laid out afresh
  // for the sheet, a customised one keeps its items, rescaled to it.
  if (!_printLayoutPage || (!_printLayoutCustomized && settings != _printLayoutPage->settings()))
    return PrintLayoutPage::defaultLayout(settings).mapFrameItem();
  // A default page with unchanged settings also ends here, as its present frame is already the
  // right one.
  return _printLayoutPage->copyWith({.settings = settings}).mapFrameItem();
}

// Answers for settings that may not be applied yet, without touching the page; without an argument
// it uses the present ones.
PrintMapFrameContext MapPrintPart::_currentPrintMapFrameContext(
    const std::optional<PrintLayoutSpec>& given) const {
  const PrintLayoutSpec settings = given.value_or(_printLayoutSpec);
  return _printMapFrameContextFor(settings, _printLayoutMapFrameForSpec(settings));
}

// Gives a page the extent that suits its own settings and frame. Items and settings stay as they
// are.
PrintLayoutPage MapPrintPart::_withFrameContext(const PrintLayoutPage& page) const {
  return page.copyWith(
      {.mapFrameContext = _printMapFrameContextFor(page.settings(), page.mapFrameItem())});
}

// Picks the ground the frame shows: first a source rectangle by range mode, then an extent with
// the frame's shape around it. A frame of 180 by 120 mm has an aspect of 1.5; without a usable
// frame the aspect is 1.
PrintMapFrameContext MapPrintPart::_printMapFrameContextFor(
    const PrintLayoutSpec& settings, const std::optional<PrintLayoutItem>& frame) const {
  const double aspect =
      frame && frame->rectMm.height() > 0 ? frame->rectMm.width() / frame->rectMm.height() : 1.0;
  const std::optional<PrintRect> viewport = _legendViewportBounds();
  std::optional<PrintRect> source;
  const auto firstOf = [](std::initializer_list<std::optional<PrintRect>> candidates) {
    for (const auto& c : candidates) {
      if (c) return c;
    }
    return std::optional<PrintRect>();
  };
  // Each mode has fallbacks, tried in order. With selected layers chosen but nothing usable
  // selected, the visible data is used, and after that the viewport.
  switch (settings.rangeMode()) {
    case PrintLayoutRangeMode::currentView:
      source = firstOf({viewport, _visibleDataMercatorBounds()});
      break;
    case PrintLayoutRangeMode::visibleLayers:
      source = firstOf({_visibleDataMercatorBounds(), viewport});
      break;
    case PrintLayoutRangeMode::selectedLayers:
      source = firstOf({_selectedDataMercatorBounds(), _visibleDataMercatorBounds(), viewport});
      break;
  }
  // The last resort when there is neither data nor a viewport, so the extent is not empty.
  const PrintRect bounds = source.value_or(PrintRect{0, 0, 1000, 1000});
  PrintMapFrameContext context;
  // At a fixed scale only the centre of the source counts. The size follows from the denominator
  // and the frame's width on paper, so data may reach beyond the frame.
  if (settings.scaleMode() == PrintScaleMode::fixedScale) {
    context.mapExtent =
        printLayoutExtentForFixedScale(bounds.center(), settings.scaleDenominator(), aspect,
                                       frame ? frame->rectMm.width() : 180.0);
  } else {
    // Depends on where the rectangle came from, not on the mode: visible layers falling back to
    // the viewport get 0.02, while data and the last resort get 0.1.
    const bool isViewport = viewport && source && sameRect(*source, *viewport);
    // Drawn at the round scale the page states, not at whatever the data's box comes to.
    context.mapExtent = printLayoutExtentAtRoundScale(
        printLayoutExtentForBounds(bounds, aspect, isViewport ? 0.02 : 0.1), aspect,
        frame ? frame->rectMm.width() : 180.0);
  }
  context.crsLabel = settings.crsDescription();
  return context;
}

namespace {

// What the PDF worker made: the document, or why there is none.
struct PdfOutcome {
  // Kept apart from the error text, since a page that could not be drawn and a PDF that could not
  // be built lead to different messages.
  bool pageMissing = false;
  QByteArray pdf;
  QString error;
};

// The stack of a frame. With `parallel` (the export, where the frame has the output's size)
// the vectors are drawn in bands on every core into their own picture, which is then laid
// into the page; otherwise everything is painted straight through the painter.
void paintFrameView(QPainter& painter, const FrameStack& frame, bool parallel) {
  if (!parallel) {
    paintMapStack(painter, frame.stack, frame.view, frame.view.size);
    return;
  }
  const QSizeF size = frame.view.size;
  // Items are drawn one by one in stack order, so the picture route below does not change what
  // covers what. Other kinds of item take the ordinary route alone.
  for (const MapStackItem& item : frame.stack) {
    if (item.kind != MapStackKind::vectorComposite || item.vectorBase != VectorBaseKind::cpu ||
        !item.vectorPainter) {
      paintMapStack(painter, {item}, frame.view, size);
      continue;
    }
    painter.save();
    // Multiplied into the opacity the painter already has: 0.5 with an item at 0.8 gives 0.4. The
    // restore below takes it back for the next item.
    painter.setOpacity(painter.opacity() * item.opacity);
    {
      const QImage vectors = item.vectorPainter->renderImage(size.toSize());
      if (vectors.isNull()) {
        item.vectorPainter->paint(painter, size);  // no memory for the picture: straight
      } else {
        // The picture has whole pixels while the frame may not, so it is fitted to the exact frame
        // rectangle.
        painter.drawImage(QRectF(QPointF(0, 0), size), vectors);
      }
    }
    // Drawn after the vectors, so the outlines lie on top of them.
    if (item.outlinePainter) item.outlinePainter->paint(painter, size);
    painter.restore();
  }
}

void paintFrame(QPainter& painter, const FrameStack& frame, bool parallel) {
  withFrameYScale(painter, frame, [&] { paintFrameView(painter, frame, parallel); });
}

}  // namespace

// The extent is fixed when the painter is made, but the layers are gathered anew on each call.
// Such a painter therefore belongs on the UI thread and must not outlive the map. The page
// renderer further down gathers its layers up front instead.
PrintMapFramePainter MapPrintPart::_printLayoutMapFramePainter(const PrintLayoutPage& page,
                                                               bool parallel) const {
  MapViewState& map = _map;
  const PrintRect extent = page.mapFrameContext().mapExtent;
  return [&map, extent, parallel](QPainter& painter, QSizeF frameSize) {
    paintFrame(painter, frameStackFor(map, extent, frameSize), parallel);
  };
}

// Collects what the items need to draw themselves. The frame's width is set only if the page has a
// frame; otherwise the default of the struct stands.
MapDecorationInputs MapPrintPart::_printLayoutDecorationInputs() const {
  MapDecorationInputs inputs{
      .printSettings = _printLayoutPage ? _printLayoutPage->settings() : _printLayoutSpec,
      .legend = _effectivePrintLegendTemplate(),
      .context = _printLayoutContext()};
  if (_printLayoutPage) {
    if (const std::optional<PrintLayoutItem> frame = _printLayoutPage->mapFrameItem()) {
      inputs.frameWidthMm = frame->rectMm.width();
    }
  }
  return inputs;
}

// ---- Export ----------------------------------------------------------------------------------

std::function<QImage()> MapPrintPart::_printLayoutPageRenderer() const {
  if (!_printLayoutPage) return {};
  const PrintLayoutPage page = *_printLayoutPage;
  const QSize pixels = printLayoutPixelSize(page.settings());
  // The pixel width divided by this width is the scale of the picture: 2970 pixels over 297 mm
  // make 10 pixels per mm.
  const QSizeF mm = page.pageSizeMm();
  // A page without a usable size gives a null picture, which callers report like any other page
  // that could not be drawn.
  if (pixels.isEmpty() || !(mm.width() > 0)) return [] { return QImage(); };
  // The frame as the page picture lays it out; its layers are gathered here, on the UI thread.
  const PrintLayoutViewportTransform transform(mm, pixels.width() / mm.width(), QPointF(0, 0));
  std::optional<FrameStack> frame;
  if (const std::optional<QRectF> rect = printLayoutMapFrameRect(page, transform)) {
    frame = frameStackFor(_map, page.mapFrameContext().mapExtent, rect->size());
  }
  // The items as the page view shows them at zoom 1, enlarged to the picture.
  const MapDecorationInputs decorations = _printLayoutDecorationInputs();
  // Taken without zoom and pan. Text and lines keep their proportion to the page however the user
  // has zoomed.
  const double logicalPixelsPerMm = _printLayoutTransform(page, false).pixelsPerMm();
  return [page, pixels, frame, decorations, logicalPixelsPerMm] {
    try {
      return renderPrintLayoutPage(
          page, pixels,
          [&frame](QPainter& painter, QSizeF) {
            // The size passed in is ignored, because the stack was already built for the frame's
            // rectangle in this picture.
            if (frame) paintFrame(painter, *frame, true);
          },
          &decorations, logicalPixelsPerMm);
    } catch (const std::bad_alloc&) {
      // A large page can exhaust the memory. That becomes a null picture instead of an exception
      // leaving the worker.
      return QImage();
    }
  };
}

// Draws on the calling thread, so the caller waits for the whole page.
QImage MapPrintPart::_renderPrintLayoutPage() const {
  const std::function<QImage()> render = _printLayoutPageRenderer();
  return render ? render() : QImage();
}

QFuture<std::optional<QByteArray>> MapPrintPart::_capturePrintLayoutPagePng() {
  if (!_printLayoutPage) {
    return _map.viewportCapture().captureViewportPng();
  }
  // Only the call that raised the flag lowers it again, so a capture started inside another does
  // not end the outer one early.
  const bool raised = !_map.capturing();
  if (raised) _map.setState([this] { _map.setCapturing(true); });
  // Drawn and encoded on a worker: a large page takes seconds, and the map stays responsive.
  const std::function<QImage()> render = _printLayoutPageRenderer();
  QFuture<std::optional<QByteArray>> work =
      QtConcurrent::run(&workPool(), [render]() -> std::optional<QByteArray> {
        try {
          const QByteArray bytes = PrintLayoutExporter::encodePagePng(render());
          // An empty encoding means the page was not drawn or not encoded; callers get no value
          // rather than empty bytes.
          if (bytes.isEmpty()) return std::nullopt;
          return bytes;
        } catch (...) {
          return std::nullopt;
        }
      });
  Completer<std::optional<QByteArray>> done;
  whenFinished(work, &_map, [this, raised, done](const QFuture<std::optional<QByteArray>>& f) {
    // Runs after failures too, since the worker turns its exceptions into an empty result. The
    // flag does not stay raised.
    if (raised && !_map.disposed()) _map.setState([this] { _map.setCapturing(false); });
    done.complete(resultOf(f).value_or(std::nullopt));
  });
  return done.future();
}

QFuture<void> MapPrintPart::_exportPrintLayout(PrintExportFormat format,
                                               std::optional<PrintLayoutSpec> settings) {
  // Applied before the legend is read below, so the scale shown in the dialog is that of the page
  // to be exported.
  if (settings) _applyPrintLayoutSpec(*settings);
  const PrintLegendTemplatePtr legend = _effectivePrintLegendTemplate();
  const PrintLayoutSpec printSettings = settings.value_or(_printLayoutSpec);
  QString rangeText;
  switch (printSettings.rangeMode()) {
    case PrintLayoutRangeMode::currentView:
      rangeText = QStringLiteral("当前视图");
      break;
    case PrintLayoutRangeMode::visibleLayers:
      rangeText = QStringLiteral("全部可见图层");
      break;
    case PrintLayoutRangeMode::selectedLayers:
      rangeText = QStringLiteral("选中图层");
      break;
  }
  // A fixed scale is stated as the user set it. An automatic one is read from the legend, which
  // carries the actual scale of the frame.
  const QString scaleText = printSettings.scaleMode() == PrintScaleMode::fixedScale
                                ? QStringLiteral("固定比例尺 ") + printSettings.scaleLabel()
                                : QStringLiteral("自动比例尺 ") + legend->scaleRatioText();
  Completer<void> done;
  whenFinished(showPrintLayoutExportDialog(_map.host(), format, *legend, rangeText, scaleText,
                                           printSettings),
               &_map, [this, done](const QFuture<std::optional<PrintExportFormat>>& f) {
                 const std::optional<PrintExportFormat> chosen = resultOf(f).value_or(std::nullopt);
                 // A cancelled dialog still completes the future, so whoever waits for it goes on.
                 if (!_map.mounted() || _map.disposed() || !chosen) {
                   done.complete();
                   return;
                 }
                 QFuture<void> work;
                 // The format chosen in the dialog counts, which can differ from the one it was
                 // opened with.
                 if (*chosen == PrintExportFormat::pdf) {
                   work = _exportPrintLayoutPdfFile();
                 } else {
                   CaptureToFileOptions options;
                   options.printLayoutPage = true;
                   options.imageFormat = *chosen;
                   options.dialogTitle = *chosen == PrintExportFormat::jpeg
                                             ? QStringLiteral("导出制图成果 JPEG")
                                             : QStringLiteral("导出制图成果 PNG");
                   options.fileNamePrefix = QStringLiteral("制图成果");
                   options.captureFailureMessage = QStringLiteral("导出失败：制图页面不可用。");
                   options.savedMessagePrefix = QStringLiteral("已导出制图成果");
                   work = _map.viewportCapture().captureToFileAndClipboard(options);
                 }
                 // The returned future waits for the export itself, not just for the dialog.
                 whenFinished(work, &_map, [done](const QFuture<void>&) { done.complete(); });
               });
  return done.future();
}

// Runs as a chain: permission, the page picture, the PDF on a worker, then the file dialog and the
// write. Each branch that stops early completes the future, and messages are shown only while the
// map is still mounted.
QFuture<void> MapPrintPart::_exportPrintLayoutPdfFile() {
  Completer<void> done;
  const auto tell = [this](const QString& text, UserMessageKind kind) {
    if (_map.mounted() && !_map.disposed()) _map.messages().toast(text, kind);
  };
  whenFinished(
      ensureExportAllowed(_map.params()), &_map, [this, done, tell](const QFuture<bool>& gate) {
        if (!futureBool(gate)) {  // the gate tells the user itself
          done.complete();
          return;
        }
        // The page picture goes to the PDF as it is; without a page, the map viewport's picture.
        const PrintLayoutSpec printSettings =
            _printLayoutPage ? _printLayoutPage->settings() : _printLayoutSpec;
        // The page picture goes to the PDF as it is; without a page, the map viewport's PNG.
        QFuture<std::optional<QByteArray>> png;
        std::function<QImage()> render;
        bool raised = false;
        if (_printLayoutPage) {
          raised = !_map.capturing();
          if (raised) _map.setState([this] { _map.setCapturing(true); });
          render = _printLayoutPageRenderer();
          // A ready placeholder, so both routes meet in the same next step. The worker sees the
          // renderer and does not look at these empty bytes.
          png = QtFuture::makeReadyFuture(std::optional<QByteArray>(QByteArray()));
        } else {
          png = _capturePrintLayoutPagePng();
        }
        whenFinished(
            png, &_map,
            [this, done, tell, printSettings, render,
             raised](const QFuture<std::optional<QByteArray>>& captured) {
              const std::optional<QByteArray> bytes = resultOf(captured).value_or(std::nullopt);
              // Happens when the viewport could not be captured. The capturing flag was not raised
              // here in that case, so there is nothing to lower.
              if (!bytes) {
                tell(QStringLiteral("PDF 导出失败：制图页面不可用。"), UserMessageKind::error);
                done.complete();
                return;
              }
              // Drawn and made into a PDF on a worker; a page that cannot be drawn is told apart.
              QFuture<PdfOutcome> made =
                  QtConcurrent::run(&workPool(), [render, png = *bytes, printSettings] {
                    PdfOutcome out;
                    // The renderer is used if there is a page; otherwise the captured viewport is
                    // decoded back into an image.
                    const QImage page =
                        render ? render() : PrintLayoutExporter::decodeCapturedPng(png);
                    if (page.isNull()) {
                      out.pageMissing = true;
                      return out;
                    }
                    try {
                      out.pdf = PrintLayoutPdfExporter::buildSinglePagePdfNow(page, printSettings);
                    } catch (...) {
                      // Turned into text on the worker, as the message itself has to be shown back
                      // on the map's side.
                      out.error = errorText(std::current_exception());
                    }
                    return out;
                  });
              whenFinished(made, &_map, [this, done, tell, raised](const QFuture<PdfOutcome>& f) {
                // Lowered before any message or the file dialog, on success as well as on failure.
                if (raised && !_map.disposed()) _map.setState([this] { _map.setCapturing(false); });
                // A worker that left no result counts as a page that could not be drawn.
                const PdfOutcome out = resultOf(f).value_or(PdfOutcome{true, {}, {}});
                if (out.pageMissing) {
                  tell(QStringLiteral("PDF 导出失败：制图页面不可用。"), UserMessageKind::error);
                  done.complete();
                  return;
                }
                if (!out.error.isEmpty() || out.pdf.isEmpty()) {
                  tell(QStringLiteral("PDF 生成失败：") + out.error, UserMessageKind::error);
                  done.complete();
                  return;
                }
                _savePrintLayoutPdf(out.pdf);
                done.complete();
              });
            });
      });
  return done.future();
}

// Asks for a path and writes the document there. A missing file picker ends like a cancelled
// dialog, with the same message.
void MapPrintPart::_savePrintLayoutPdf(const QByteArray& bytes) {
  const auto tell = [this](const QString& text, UserMessageKind kind) {
    if (_map.mounted() && !_map.disposed()) _map.messages().toast(text, kind);
  };
  const QString suggested =
      captureFileName(QStringLiteral("制图成果"), _map.clock()->nowMs(), PrintExportFormat::pdf);
  std::optional<QString> path;
  if (FilePickerService* picker = PlatformServices::instance().filePicker()) {
    path = picker->saveFile(QStringLiteral("导出制图成果 PDF"), suggested,
                            {FileDialogFilter{QStringLiteral("PDF"), {QStringLiteral("pdf")}}});
  }
  if (!path || path->isEmpty()) {
    tell(QStringLiteral("已取消导出。"), UserMessageKind::info);
    return;
  }
  // The test ignores case: "map.PDF" stays as it is and "map" becomes "map.pdf".
  if (!path->toLower().endsWith(QStringLiteral(".pdf"))) *path += QStringLiteral(".pdf");
  // Written whole or not at all: a failed write leaves no partial file behind.
  QSaveFile file(*path);
  bool ok = file.open(QIODevice::WriteOnly);
  // A short write counts as a failure. Then commit is not called, and the temporary file is
  // dropped with the object.
  ok = ok && file.write(bytes) == bytes.size();
  ok = ok && file.commit();
  if (!ok) {
    tell(QStringLiteral("PDF 保存失败：") + file.errorString(), UserMessageKind::error);
    return;
  }
  // Reached only after the commit has succeeded, so a failed save authorizes nothing.
  AgentFsConfig::instance().authorizeFile(*path);
  tell(QStringLiteral("已导出制图成果 PDF：") + *path, UserMessageKind::success);
}

namespace {

// A layer without data, or whose data is none of the three plain kinds, counts as mixed.
CartographicGeometryKind legendGeometryKind(const MapLayer& layer) {
  if (!layer.data) return CartographicGeometryKind::mixed;
  if (layer.data->isPoint()) return CartographicGeometryKind::point;
  if (layer.data->isLine()) return CartographicGeometryKind::line;
  if (layer.data->isPolygon()) return CartographicGeometryKind::polygon;
  return CartographicGeometryKind::mixed;
}

}  // namespace

// Describes the vector layers for the legend, in the reverse of the stack's order. Hidden layers
// are included and marked as such. Feature boxes are filled in only when the legend is to be
// filtered by extent.
QList<PrintLegendLayerDraft> MapPrintPart::_legendLayerDrafts(bool extentFilter) const {
  QList<PrintLegendLayerDraft> drafts;
  for (auto it = _map.layers().crbegin(); it != _map.layers().crend(); ++it) {
    const LRefPtr& ref = *it;
    if (!ref->isVector() || !ref->layer()) continue;
    const MapLayer& layer = *ref->layer();
    PrintLegendLayerDraft draft;
    draft.name = layer.name;
    draft.geometryKind = legendGeometryKind(layer);
    draft.fillArgb = layer.color.rgba();
    if (layer.borderColor) draft.strokeArgb = layer.borderColor->rgba();
    draft.visible = layer.visible;
    if (extentFilter) draft.featureBounds = _legendFeatureBounds(layer);
    draft.classes = _legendClassDrafts(layer);
    drafts.append(std::move(draft));
  }
  return drafts;
}

QList<PrintLegendClassDraft> MapPrintPart::_legendClassDrafts(const MapLayer& layer) const {
  QList<PrintLegendClassDraft> drafts;
  if (!layer.classification) return drafts;
  for (const ClassEntry& entry : layer.classification->classes) {
    // A class colour that cannot be read falls back to the layer's own colour, so the class keeps
    // its entry.
    const std::optional<QColor> colour = MapViewState::_hexToColor(entry.colorText);
    drafts.append({entry.label, (colour ? *colour : layer.color).rgba()});
  }
  return drafts;
}

// Returns one box for each feature that passes the layer's filter. The boxes lie in a flat list,
// four numbers each.
QList<QRectF> MapPrintPart::_legendFeatureBounds(const MapLayer& layer) const {
  QList<QRectF> bounds;
  if (!layer.data) return bounds;
  const LayerData& data = *layer.data;
  const qsizetype boxes = data.featureBboxes.size() / 4;
  // The smaller count wins if the two disagree: 5 features with 12 numbers give 3 boxes, so
  // reading stays inside the list.
  const qsizetype count = std::min<qsizetype>(data.featureCount, boxes);
  for (qsizetype i = 0; i < count; ++i) {
    // Without a mask every feature counts. With one, a feature past its end is left out like one
    // that is switched off.
    if (layer.filterMask && (i >= layer.filterMask->size() || !(*layer.filterMask)[i])) continue;
    // Feature 2 starts at index 8, with its first corner at 8 and 9 and the opposite one at 10 and
    // 11.
    const qsizetype at = i * 4;
    bounds.append(QRectF(QPointF(data.featureBboxes[at], data.featureBboxes[at + 1]),
                         QPointF(data.featureBboxes[at + 2], data.featureBboxes[at + 3])));
  }
  return bounds;
}

}  // namespace terrakit
