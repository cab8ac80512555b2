/*
 * Builds stroked icons from SVG path data; each accessor creates its icon in a function-local
 * static on the first call and returns a reference to that same object from then on.
 */
#include "features/ai_chat/ai_chat_icons.h"

namespace terrakit {

const AppIconDescription& chatHistoryIcon() {
  static const AppIconDescription icon = appStrokedIcon(
      {appSvgPath("M3 12a9 9 0 1 0 3-6.7"), appSvgPath("M3 4v4h4"), appSvgPath("M12 7v5l3 2")});
  return icon;
}

const AppIconDescription& chatCloseIcon() {
  static const AppIconDescription icon =
      appStrokedIcon({appSvgPath("M6 6l12 12"), appSvgPath("M18 6L6 18")});
  return icon;
}

const AppIconDescription& chatZoomIcon() {
  static const AppIconDescription icon =
      appStrokedIcon({appSvgCircle("11", "11", "7"), appSvgPath("M20 20l-4-4")});
  return icon;
}

// The same two paths as the history icon, without the clock hands.
const AppIconDescription& chatResetIcon() {
  static const AppIconDescription icon =
      appStrokedIcon({appSvgPath("M3 12a9 9 0 1 0 3-6.7"), appSvgPath("M3 4v4h4")});
  return icon;
}

}  // namespace terrakit
