#include "main/chat_placement.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

ChatPlacementInput input(double w, double h, bool shown = true, bool docked = true,
                         std::optional<double> width = std::nullopt) {
  ChatPlacementInput in;
  in.shown = shown;
  in.docked = docked;
  in.chatWidth = width.value_or(360);
  in.chatWidthSet = width.has_value();
  in.metrics = AppUiMetrics::standard();
  in.area = QSizeF(w, h);
  return in;
}

}  // namespace

TEST(ChatPlacement, DockedLimitAndPanelWidth) {
  struct Case {
    double areaWidth;
    std::optional<double> stored;
    double limit;
    double panelWidth;
  };
  const Case cases[] = {
      {900, 720, 700, 700},           // the stored width is shown narrower, not changed
      {900, std::nullopt, 700, 360},  // default of the standard metrics
      {400, 360, 280, 280},           // 200 → 280
      {1400, 100, 720, 280},          // requested 100 → 280
      {1400, 900, 720, 720},          // requested 900 → 720
      {1000, 720, 720, 720},          // 800 → 720
  };
  for (const auto& c : cases) {
    const auto p = resolveChatPlacement(input(c.areaWidth, 600, true, true, c.stored));
    EXPECT_DOUBLE_EQ(p.dockedLimit, c.limit) << c.areaWidth;
    EXPECT_DOUBLE_EQ(p.panelWidth, c.panelWidth) << c.areaWidth;
  }
}

TEST(ChatPlacement, ModesAndRectangles) {
  // Hidden and floating leave the map the whole area.
  for (bool docked : {true, false}) {
    const auto p = resolveChatPlacement(input(1400, 700, /*shown=*/!docked, docked));
    EXPECT_EQ(p.mode, docked ? ChatPlacementMode::hidden : ChatPlacementMode::floating);
    EXPECT_EQ(p.mapRect, QRectF(0, 0, 1400, 700));
    EXPECT_TRUE(p.panelRect.isEmpty());
    EXPECT_TRUE(p.handleRect.isEmpty());
  }

  // Docked: 1400 − 288 − 10 − 360 = 742 ≥ 600. The map narrows by the panel plus the handle.
  auto d = resolveChatPlacement(input(1400, 700));
  EXPECT_EQ(d.mode, ChatPlacementMode::docked);
  EXPECT_EQ(d.mapRect, QRectF(0, 0, 1030, 700));
  EXPECT_EQ(d.handleRect, QRectF(1030, 0, 10, 700));
  EXPECT_EQ(d.panelRect, QRectF(1040, 0, 360, 700));

  // 1250 − 288 − 10 − 360 = 592 < 600: the same panel goes over the map.
  EXPECT_EQ(resolveChatPlacement(input(1258, 700)).mode, ChatPlacementMode::docked);
  auto o = resolveChatPlacement(input(1250, 700));
  EXPECT_EQ(o.mode, ChatPlacementMode::overlay);
  EXPECT_EQ(o.mapRect, QRectF(0, 0, 1250, 700));
  EXPECT_EQ(o.panelRect, QRectF(890, 0, 360, 700));
  EXPECT_TRUE(o.handleRect.isEmpty());

  // Overlay widths: the full width up to 420; at most 0.88·W, and never beyond 460.
  struct Case {
    double w;
    std::optional<double> stored;
    double overlayWidth;
  };
  const Case cases[] = {
      {400, std::nullopt, 400}, {420, 720, 420}, {1000, 720, 460},
      {900, 720, 460},          {500, 720, 300}, {600, std::nullopt, 360},
  };
  for (const auto& c : cases) {
    const auto p = resolveChatPlacement(input(c.w, 700, true, true, c.stored));
    ASSERT_EQ(p.mode, ChatPlacementMode::overlay) << c.w;
    EXPECT_DOUBLE_EQ(p.panelRect.width(), c.overlayWidth) << c.w;
    EXPECT_DOUBLE_EQ(p.panelRect.right(), c.w) << c.w;
  }
}

TEST(ChatPlacement, FloatingCardStaysInsideTheArea) {
  // Default corner: 24 from the right and top edges.
  EXPECT_EQ(floatingChatRect({1200, 800}, 380, 560, std::nullopt), QRectF(796, 24, 380, 560));
  // A stored corner beyond the edges is pulled back inside.
  EXPECT_EQ(floatingChatRect({1200, 800}, 380, 560, QPointF(5000, 5000)),
            QRectF(820, 240, 380, 560));
  EXPECT_EQ(floatingChatRect({1200, 800}, 380, 560, QPointF(-40, -10)), QRectF(0, 0, 380, 560));
  // A shrinking area shrinks the card to the area, never below 300 × 320.
  EXPECT_EQ(floatingChatRect({350, 400}, 380, 560, QPointF(100, 100)), QRectF(0, 0, 350, 400));
  EXPECT_EQ(floatingChatRect({900, 500}, 100, 100, std::nullopt), QRectF(576, 24, 300, 320));
  // The default corner of a card as wide as the area is its left edge.
  EXPECT_EQ(floatingChatDefaultCorner({350, 400}, {350, 400}), QPointF(0, 24));
}
