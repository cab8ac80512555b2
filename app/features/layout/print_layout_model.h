#pragma once
// The print page: its settings, its items, the map extent its frame shows, the nine-item
// default page, the editor's item operations and the JSON kept in the preference store.
//
// Every value is immutable: an operation returns a new value and leaves its receiver alone.
// Lengths are millimetres from the sheet's top-left corner, x right and y down.
//
// Stored JSON is read tolerantly: a bad setting falls back to its default, an item that
// cannot be placed (no id, an unknown type, no rectangle) is dropped and the rest survive.
// Only a value of the wrong kind in an item's flags or the page's own texts makes the whole
// page unreadable, and an unreadable page is reported as none, never as a failure.
#include "core/error.h"
#include "core/json.h"
#include "features/layout/print_layout_enums.h"
#include "features/layout/print_layout_geometry.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace terrakit {

class AppPrefs;

// The page settings as given; the defaults are a new page's.
struct PrintLayoutSpecFields {
  PrintPageSize pageSize = PrintPageSize::a4;
  PrintPageOrientation orientation = PrintPageOrientation::portrait;
  PrintLayoutRangeMode rangeMode = PrintLayoutRangeMode::currentView;
  PrintScaleMode scaleMode = PrintScaleMode::fitExtent;
  int scaleDenominator = 10000;
  double marginMm = 10.0;
  int dpi = 300;
  PrintExportFormat exportFormat = PrintExportFormat::png;
  QString title = QStringLiteral("制图成果");
  QString organization = QStringLiteral("制图单位");
  // "制图日期" and "坐标系说明" are placeholders that the mode fills in on entry.
  QString dateText = QStringLiteral("制图日期");
  QString crsDescription = QStringLiteral("坐标系说明");
  QString remark = QStringLiteral("备注");

  bool operator==(const PrintLayoutSpecFields&) const = default;
};

// The fields a copy replaces; unset ones are carried over.
struct PrintLayoutSpecChanges {
  std::optional<PrintPageSize> pageSize = std::nullopt;
  std::optional<PrintPageOrientation> orientation = std::nullopt;
  std::optional<PrintLayoutRangeMode> rangeMode = std::nullopt;
  std::optional<PrintScaleMode> scaleMode = std::nullopt;
  std::optional<int> scaleDenominator = std::nullopt;
  std::optional<double> marginMm = std::nullopt;
  std::optional<int> dpi = std::nullopt;
  std::optional<PrintExportFormat> exportFormat = std::nullopt;
  std::optional<QString> title = std::nullopt;
  std::optional<QString> organization = std::nullopt;
  std::optional<QString> dateText = std::nullopt;
  std::optional<QString> crsDescription = std::nullopt;
  std::optional<QString> remark = std::nullopt;
};

// The page settings and the texts of the title block.
class PrintLayoutSpec {
public:
  static constexpr int kMinScaleDenominator = 100, kMaxScaleDenominator = 1000000;
  static constexpr double kMinMarginMm = 0, kMaxMarginMm = 40;
  static constexpr int kMinDpi = 96, kMaxDpi = 600;

  // Scale denominator 100..1000000, margin 0..40 mm, dpi 96..600.
  explicit PrintLayoutSpec(PrintLayoutSpecFields fields = {});

  PrintPageSize pageSize() const { return _f.pageSize; }
  PrintPageOrientation orientation() const { return _f.orientation; }
  PrintLayoutRangeMode rangeMode() const { return _f.rangeMode; }
  PrintScaleMode scaleMode() const { return _f.scaleMode; }
  int scaleDenominator() const { return _f.scaleDenominator; }
  double marginMm() const { return _f.marginMm; }
  int dpi() const { return _f.dpi; }
  PrintExportFormat exportFormat() const { return _f.exportFormat; }
  const QString& title() const { return _f.title; }
  const QString& organization() const { return _f.organization; }
  const QString& dateText() const { return _f.dateText; }
  const QString& crsDescription() const { return _f.crsDescription; }
  const QString& remark() const { return _f.remark; }
  const PrintLayoutSpecFields& fields() const { return _f; }

  // The sheet: a4 210 × 297, a3 297 × 420, swapped for landscape.
  double widthMm() const;
  double heightMm() const;
  QSizeF pageSizeMm() const { return {widthMm(), heightMm()}; }
  // The exported picture's size in pixels at the settings' dpi, each side rounded half away
  // from zero: A4 portrait at 300 dpi is 2480 × 3508.
  QSizeF pixelSize() const;
  // "1:10,000" for a fixed scale, "自动比例" for a fitted one.
  QString scaleLabel() const;
  // Thousands separated by ",": 500, 25,000, 1,000,000.
  static QString formatScaleDenominator(int denominator);

  // A copy with the given fields replaced, clamped again.
  PrintLayoutSpec copyWith(const PrintLayoutSpecChanges& changes) const;

  Json toJson() const;
  // Never fails: each field that is missing or unreadable takes its default.
  static PrintLayoutSpec fromJson(const Json& json);
  // The stored text of the settings; none when it is absent, empty, not JSON or not an object.
  static std::optional<PrintLayoutSpec> fromStoredText(const std::optional<QString>& text);
  // The settings kept under "print_layout.spec.v1", read as `fromStoredText` reads it.
  static std::optional<PrintLayoutSpec> readStored(const AppPrefs& prefs);

  bool operator==(const PrintLayoutSpec&) const = default;

private:
  PrintLayoutSpecFields _f;
};

// The fields of an item that a copy replaces; id and type never change.
struct PrintLayoutItemChanges {
  std::optional<PrintRect> rectMm = std::nullopt;
  std::optional<bool> visible = std::nullopt;
  std::optional<bool> locked = std::nullopt;
  std::optional<int> zIndex = std::nullopt;
};

// One element of the page.
struct PrintLayoutItem {
  QString id;
  MapDecorationType type = MapDecorationType::mapFrame;
  PrintRect rectMm;
  // Hidden items stay on the page but are not drawn or exported.
  bool visible = true;
  // Locked items are neither moved nor resized.
  bool locked = false;
  // Items are drawn in ascending zIndex: larger values lie above.
  int zIndex = 0;

  PrintLayoutItem copyWith(const PrintLayoutItemChanges& changes) const;

  Json toJson() const;
  // None when the item cannot be placed: no id, an unknown type or an unreadable rectangle.
  // A flag, id or zIndex of the wrong JSON kind throws PrintLayoutReadError.
  static std::optional<PrintLayoutItem> fromJson(const Json& json);

  bool operator==(const PrintLayoutItem&) const = default;
};

// A stored page that cannot be read at all.
class PrintLayoutReadError : public ErrorOf<PrintLayoutReadError> {
public:
  PrintLayoutReadError() : ErrorOf(QStringLiteral("保存的打印版面无法读取。"), ErrorKind::format) {}
};

// The part of the map the map frame shows: map coordinates (Mercator radians as the map view
// uses them, or projected metres), and the CRS text shown with the frame.
struct PrintMapFrameContext {
  PrintRect mapExtent{0, 0, 1000, 1000};
  QString crsLabel;

  Json toJson() const;
  // An unreadable extent gives (0, 0, 1000, 1000); a crsLabel of the wrong JSON kind throws
  // PrintLayoutReadError.
  static PrintMapFrameContext fromJson(const Json& json);

  bool operator==(const PrintMapFrameContext&) const = default;
};

// A page item placed on the screen, for the page view and the item panel.
struct MapDecorationItem {
  QString id;
  MapDecorationType type = MapDecorationType::mapFrame;
  QRectF rect;  // logical pixels
  bool visible = true;
  bool locked = false;
  int zIndex = 0;

  bool operator==(const MapDecorationItem&) const = default;
};

// The fields a page copy replaces; the selection is always carried over.
struct PrintLayoutPageChanges {
  std::optional<PrintLayoutSpec> settings = std::nullopt;
  // Without items the page's own are fitted to the (new) sheet.
  std::optional<QList<PrintLayoutItem>> items = std::nullopt;
  std::optional<PrintMapFrameContext> mapFrameContext = std::nullopt;
};

class PrintLayoutPage {
public:
  // The nine default ids.
  static constexpr const char* kNeatlineId = "print_neatline";
  static constexpr const char* kMapFrameId = "print_map_frame";
  static constexpr const char* kGridId = "print_grid";
  static constexpr const char* kTitleId = "print_title";
  static constexpr const char* kLegendId = "standard_print_legend";
  static constexpr const char* kScaleBarId = "print_scale_bar";
  static constexpr const char* kNorthArrowId = "print_north_arrow";
  static constexpr const char* kRemarkId = "print_remark";
  static constexpr const char* kMetadataId = "print_metadata";
  // No item is resized below this.
  static constexpr double kMinItemSizeMm = 8;

  PrintLayoutPage(PrintLayoutSpec settings, QList<PrintLayoutItem> items,
                  std::optional<QString> selectedItemId = std::nullopt,
                  PrintMapFrameContext mapFrameContext = {});

  // The nine standard items placed for the sheet and margin of `settings`.
  static QList<PrintLayoutItem> defaultItemsForSpec(const PrintLayoutSpec& settings);
  // A page of the default items; the legend selected unless told otherwise.
  static PrintLayoutPage defaultLayout(
      const PrintLayoutSpec& settings,
      std::optional<QString> selectedItemId = QString::fromLatin1(kLegendId),
      PrintMapFrameContext mapFrameContext = {});

  const PrintLayoutSpec& settings() const { return _settings; }
  // In list order; zIndex, not the order, decides the drawing.
  const QList<PrintLayoutItem>& items() const { return _items; }
  // May name no item on the page.
  const std::optional<QString>& selectedItemId() const { return _selectedItemId; }
  const PrintMapFrameContext& mapFrameContext() const { return _mapFrameContext; }
  QSizeF pageSizeMm() const { return _settings.pageSizeMm(); }
  // The first item of type mapFrame.
  std::optional<PrintLayoutItem> mapFrameItem() const;

  // A copy with new settings, items or frame context. Without items, a different sheet size
  // scales every item's rectangle with the sheet.
  PrintLayoutPage copyWith(const PrintLayoutPageChanges& changes) const;
  // The page's items fitted to the sheet of `settings`: unchanged for the same size, else scaled.
  QList<PrintLayoutItem> _itemsForSpec(const PrintLayoutSpec& settings) const;

  // Makes every item of the type visible, appending the default one when the page has none,
  // and selects the default item's id.
  PrintLayoutPage restoreDefaultItem(MapDecorationType type) const;
  PrintLayoutPage selectItem(std::optional<QString> id) const;
  // The movement is in screen pixels; locked items stay; the item is kept on the sheet.
  PrintLayoutPage moveItem(const QString& id, QPointF deltaPx,
                           const PrintLayoutViewportTransform& transform) const;
  // Moves the handle's edges, keeps 8 × 8 mm at least and the item on the sheet; locked
  // items stay.
  PrintLayoutPage resizeItem(const QString& id, DecorationResizeHandle handle, QPointF deltaPx,
                             const PrintLayoutViewportTransform& transform) const;
  // Below every item (and below 0).
  PrintLayoutPage sendItemToBack(const QString& id) const;
  // Above every item (and above 0).
  PrintLayoutPage bringItemToFront(const QString& id) const;
  PrintLayoutPage setItemVisible(const QString& id, bool visible) const;
  PrintLayoutPage toggleItemLock(const QString& id) const;
  // Removes every item with the id; a selection of that id is cleared.
  PrintLayoutPage removeItem(const QString& id) const;

  // One screen item per page item, in item order.
  QList<MapDecorationItem> toScreenDecorations(const PrintLayoutViewportTransform& transform) const;

  Json toJson() const;
  // None unless `json` is an object with a "settings" object and an "items" array holding at
  // least one readable item, or when a field has the wrong JSON kind.
  static std::optional<PrintLayoutPage> fromJson(const Json& json);
  // The stored text of the page; none when it is absent, empty or unreadable.
  static std::optional<PrintLayoutPage> fromStoredText(const std::optional<QString>& text);
  // The page kept under "print_layout.page.v1", read as `fromStoredText` reads it.
  static std::optional<PrintLayoutPage> readStored(const AppPrefs& prefs);

  static double _clampDouble(double value, double lower, double upper);
  // Keeps the rectangle on the sheet: its size limited to 1 mm .. the sheet, then shifted
  // inside at that size.
  PrintRect _clampRect(const PrintRect& rectMm) const;

  bool operator==(const PrintLayoutPage&) const = default;

private:
  PrintLayoutPage _updateItem(
      const QString& id,
      const std::function<PrintLayoutItem(const PrintLayoutItem&)>& change) const;

  PrintLayoutSpec _settings;
  QList<PrintLayoutItem> _items;
  std::optional<QString> _selectedItemId;
  PrintMapFrameContext _mapFrameContext;
};

}  // namespace terrakit
