/*
 * Turns the chat panel's state and the area's size into rectangles. resolveChatPlacement picks the
 * mode and places the map and a docked or overlaid panel; a floating card comes from
 * floatingChatRect, which settles the size first because the corner's limits depend on it.
 */
#include "main/chat_placement.h"

#include <algorithm>

namespace terrakit {
namespace {

// Clamp that tolerates an upper bound below the lower one (the lower bound wins), as an
// area narrower than the minimum would give.
double clampTo(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

double chatDockedLimit(double areaWidth) {
  return clampTo(areaWidth - 200, kChatMinWidth, kChatMaxWidth);
}

ChatPlacement resolveChatPlacement(const ChatPlacementInput& in) {
  const double w = in.area.width();
  const double h = in.area.height();
  ChatPlacement out;
  const double requested = in.chatWidthSet ? in.chatWidth : in.metrics.chatPanelWidth;
  const auto decision = resolveWorkbenchLayout(in.docked, in.shown, in.metrics, in.area, requested);
  out.dockedLimit = chatDockedLimit(w);
  out.panelWidth = clampTo(decision.chatWidth, kChatMinWidth, out.dockedLimit);
  out.mapRect = QRectF(0, 0, w, h);

  if (!in.shown) {
    out.mode = ChatPlacementMode::hidden;
  } else if (!in.docked) {
    out.mode = ChatPlacementMode::floating;
  } else if (decision.chatAsOverlay) {
    out.mode = ChatPlacementMode::overlay;
    // An area up to 420 wide is covered whole. At 800, a 600 wide panel passes the docked limit
    // (800 − 200) but is cut to 460 here, since 0.88 × 800 = 704 lies above that cap.
    const double maxOverlay = clampTo(0.88 * w, kChatMinWidth, 460);
    const double pw = w <= 420 ? w : clampTo(out.panelWidth, kChatMinWidth, maxOverlay);
    out.panelRect = QRectF(w - pw, 0, pw, h);
  } else {
    out.mode = ChatPlacementMode::docked;
    const double pw = out.panelWidth;
    // With w = 1000 and a 360 panel the map gets 630, the handle starts at 630 and the panel at
    // 640. An area narrower than panel and handle together gives the map width 0, not a negative
    // one.
    out.mapRect = QRectF(0, 0, std::max(0.0, w - pw - kChatResizeHandleWidth), h);
    out.handleRect = QRectF(w - pw - kChatResizeHandleWidth, 0, kChatResizeHandleWidth, h);
    out.panelRect = QRectF(w - pw, 0, pw, h);
  }
  return out;
}

QSizeF floatingChatSize(QSizeF area, double width, double height) {
  return {clampTo(width, kFloatingChatMinWidth, area.width()),
          clampTo(height, kFloatingChatMinHeight, area.height())};
}

QPointF floatingChatDefaultCorner(QSizeF area, QSizeF card) {
  return {clampTo(area.width() - card.width() - kFloatingChatMargin, 0, area.width()),
          kFloatingChatMargin};
}

QPointF clampFloatingChatCorner(QPointF corner, QSizeF area, QSizeF card) {
  // A card larger than the area gets 0 as its limit, which pins it to the left edge.
  const double maxX = clampTo(area.width() - card.width(), 0, area.width());
  const double maxY = clampTo(area.height() - card.height(), 0, area.height());
  return {clampTo(corner.x(), 0, maxX), clampTo(corner.y(), 0, maxY)};
}

QRectF floatingChatRect(QSizeF area, double width, double height, std::optional<QPointF> offset) {
  const QSizeF card = floatingChatSize(area, width, height);
  const QPointF corner =
      clampFloatingChatCorner(offset.value_or(floatingChatDefaultCorner(area, card)), area, card);
  return {corner, card};
}

}  // namespace terrakit
