#pragma once
// The enumerations of a print layout. Stored values are written and read by the value names
// exactly as they are spelled here, so renaming a value breaks stored layouts.

namespace terrakit {

// a4 is 210 × 297 mm, a3 297 × 420 mm (width × height upright).
enum class PrintPageSize { a4, a3 };

// Landscape swaps width and height.
enum class PrintPageOrientation { portrait, landscape };

// Which part of the map the map frame shows.
enum class PrintLayoutRangeMode { currentView, visibleLayers, selectedLayers };

// An automatic scale from the range, or the page's own scale denominator.
enum class PrintScaleMode { fitExtent, fixedScale };

// The output of an export; the map capture uses it too.
enum class PrintExportFormat { png, jpeg, pdf };

// A page template; never stored.
enum class PrintLayoutTemplateId { generalTopographic, landUseCurrent, forestrySurvey };

// The kind of a page item.
enum class MapDecorationType {
  mapFrame,
  title,
  legend,
  scaleBar,
  northArrow,
  neatline,
  grid,
  remark,
  metadata
};

// The eight handles of a selected item.
enum class DecorationResizeHandle {
  topLeft,
  top,
  topRight,
  right,
  bottomRight,
  bottom,
  bottomLeft,
  left
};

}  // namespace terrakit
