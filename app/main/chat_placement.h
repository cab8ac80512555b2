#pragma once
// Where the assistant's chat panel goes in the area above the status bar: hidden, floating
// over the map, laid over the map's right part, or docked at the right edge with the map
// narrowed beside it. Pure geometry, so every rule can be checked without widgets.
#include "core/theme/app_ui_metrics.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace terrakit {

enum class ChatPlacementMode { hidden, floating, overlay, docked };

inline constexpr double kChatMinWidth = 280;
inline constexpr double kChatMaxWidth = 720;
inline constexpr double kChatResizeHandleWidth = 10;
inline constexpr double kFloatingChatMinWidth = 300;
inline constexpr double kFloatingChatMinHeight = 320;
inline constexpr double kFloatingChatMargin = 24;

struct ChatPlacementInput {
  bool shown = false;
  bool docked = true;
  double chatWidth = 360;
  bool chatWidthSet = false;
  AppUiMetrics metrics;
  QSizeF area;
};

struct ChatPlacement {
  ChatPlacementMode mode = ChatPlacementMode::hidden;
  double dockedLimit = kChatMinWidth;  // widest docked panel for this area
  double panelWidth = kChatMinWidth;   // the docked width after every clamp
  QRectF mapRect;                      // the map view
  QRectF panelRect;                    // docked or overlay panel; empty otherwise
  QRectF handleRect;                   // docked resize handle; empty otherwise
};

// W − 200 clamped to 280..720.
double chatDockedLimit(double areaWidth);
ChatPlacement resolveChatPlacement(const ChatPlacementInput& in);

// The floating card's size for an area: the stored size clamped to 300..W and 320..H.
QSizeF floatingChatSize(QSizeF area, double width, double height);
// 24 from the right and top edges.
QPointF floatingChatDefaultCorner(QSizeF area, QSizeF card);
// Keeps a card of `card` size inside the area.
QPointF clampFloatingChatCorner(QPointF corner, QSizeF area, QSizeF card);
// The card's rectangle: the stored corner (or the default one) kept inside the area.
QRectF floatingChatRect(QSizeF area, double width, double height, std::optional<QPointF> offset);

}  // namespace terrakit
