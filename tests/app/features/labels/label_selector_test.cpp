#include "features/labels/label_selector.h"

#include <gtest/gtest.h>

#include "features/labels/label_engine.h"
#include "support/label_test_font.h"
#include "support/map_paint_test_data.h"

namespace terrakit {
namespace {

using test::kPaintScale;
using test::kPaintSide;
using test::screenBox;
using test::ScreenFeature;
using test::screenLayer;

const QSizeF kView(kPaintSide, kPaintSide);

class LabelSelectorTest : public ::testing::Test {
protected:
  void SetUp() override { test::useCjkTestFont(); }

  // Labels every feature, anchored at its box centre, with `texts` (one per feature, or the
  // feature's number) in `style`.
  static std::shared_ptr<MapLayer> labelled(std::shared_ptr<MapLayer> layer,
                                            const QString& styleId = QStringLiteral("standard"),
                                            QStringList texts = {}) {
    const LayerData& d = *layer->data;
    if (texts.isEmpty()) {
      for (int i = 0; i < d.featureCount; ++i) texts << QString::number(i);
    }
    layer->labelConfig = LabelConfig{true, QStringLiteral("{id}"), labelStyleById(styleId)};
    layer->labelAnchors = labelAnchorsFromBoxes(d);
    layer->labelTexts = texts;
    return layer;
  }
  static std::shared_ptr<MapLayer> squares(const std::vector<ScreenFeature>& features) {
    return screenLayer(features, QStringLiteral("Polygon"));
  }

  QList<PlacedLabel> select(const QList<std::shared_ptr<MapLayer>>& layers, QSizeF view = kView,
                            double scale = kPaintScale) {
    return selector.select(MapViewport{QPointF(0, 0), scale, 0, view}, layers);
  }
  // The screen centre of a placed label.
  static QPointF centreOf(const PlacedLabel& l, QSizeF view = kView) {
    return QPointF(view.width() / 2 + l.x * kPaintScale + l.offset.x(),
                   view.height() / 2 - l.y * kPaintScale + l.offset.y());
  }

  LabelSelector selector;
};

TEST_F(LabelSelectorTest, NothingWithoutAViewOrScale) {
  const auto layer = labelled(squares({{screenBox(20, 20, 180, 180)}}));
  EXPECT_EQ(select({layer}).size(), 1);
  EXPECT_TRUE(select({layer}, QSizeF(0, 0)).isEmpty());
  EXPECT_TRUE(select({layer}, kView, 0).isEmpty());
  EXPECT_TRUE(select({layer}, kView, -5).isEmpty());
}

TEST_F(LabelSelectorTest, AtMost400LabelsPerLayerAndPass) {
  // 1 000 squares of 50 px, 100 px apart: every one qualifies and none would collide.
  const QSizeF view(4000, 2500);
  std::vector<ScreenFeature> features;
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 40; ++c) {
      features.push_back({screenBox(c * 100 + 25, r * 100 + 25, c * 100 + 75, r * 100 + 75)});
    }
  }
  const auto layer = labelled(screenLayer(features, QStringLiteral("Polygon"), Qt::blue, view));
  EXPECT_EQ(select({layer}, view).size(), 400);
  // A second layer has its own count.
  const auto other = labelled(screenLayer(features, QStringLiteral("Polygon"), Qt::blue, view));
  EXPECT_EQ(select({layer, other}, view).size(), 800);
}

TEST_F(LabelSelectorTest, CollisionGridCountsTouchingAsFree) {
  LabelCollisionGrid grid;
  grid.add(QRectF(0, 0, 10, 10));
  EXPECT_FALSE(grid.collides(QRectF(10, 0, 10, 10)));   // shares the right edge
  EXPECT_FALSE(grid.collides(QRectF(0, -10, 10, 10)));  // shares the top edge
  EXPECT_TRUE(grid.collides(QRectF(9.5, 9.5, 10, 10)));
  // Rectangles across cell borders and at negative coordinates are found in every cell.
  grid.add(QRectF(-70, -70, 140, 20));
  EXPECT_TRUE(grid.collides(QRectF(60, -60, 5, 5)));
  EXPECT_TRUE(grid.collides(QRectF(-69, -69, 1, 1)));
  EXPECT_FALSE(grid.collides(QRectF(-69, -49, 1, 1)));
  EXPECT_EQ(LabelCollisionGrid::cellKey(-1, -1), 0xFFFFFFFFu);
  EXPECT_EQ(LabelCollisionGrid::cellKey(1, 2), 0x00010002u);
  EXPECT_EQ(LabelCollisionGrid::cellKey(65537, 2), 0x00010002u);
}

TEST_F(LabelSelectorTest, CandidateOffsetsInOrder) {
  const auto o = LabelSelector::_candidateOffsets(QSizeF(40, 16));
  const std::array<QPointF, 9> expected{QPointF(0, 0),   QPointF(0, -24),   QPointF(0, 24),
                                        QPointF(52, 0),  QPointF(-52, 0),   QPointF(52, -24),
                                        QPointF(52, 24), QPointF(-52, -24), QPointF(-52, 24)};
  EXPECT_EQ(o, expected);
}

TEST_F(LabelSelectorTest, LargerFeatureKeepsTheCentreAndTouchingLabelsBothPlace) {
  // Both centred on (100, 100): the smaller one is tried second and moves up.
  const auto layer =
      labelled(squares({{screenBox(60, 60, 140, 140)}, {screenBox(20, 20, 180, 180)}}), "standard",
               {QStringLiteral("小班"), QStringLiteral("林班")});
  const QList<PlacedLabel> placed = select({layer});
  ASSERT_EQ(placed.size(), 2);
  EXPECT_EQ(placed[0].offset, QPointF(0, 0));
  EXPECT_NEAR(centreOf(placed[0]).x(), 100, 0.01);
  const auto offsets = LabelSelector::_candidateOffsets(placed[1].size);
  EXPECT_EQ(placed[1].offset, offsets[1]);  // above
  // Neighbouring positions leave 4 px between the padded boxes (2 px padding each).
  const double gap = centreOf(placed[0]).y() - centreOf(placed[1]).y() - placed[0].size.height();
  EXPECT_NEAR(gap, 8, 0.01);
}

TEST_F(LabelSelectorTest, BoxesSharingAnEdgeBothPlace) {
  // Two labels whose padded boxes, centred on their anchors, meet exactly. At 1024 px per unit
  // and text widths in 1/64 px the screen positions are exact.
  const double w =
      selector._paragraph(QStringLiteral("X"), labelStyleById("plate")).size.width() + 8;
  const auto layer =
      labelled(screenLayer({{{{100, 100}}}, {{{130, 100}}}}, "Point"), "plate", {"X", "X"});
  layer->labelAnchors = Float32Array{0, 0, float(w / 1024), 0};
  const QList<PlacedLabel> placed = select({layer}, kView, 1024);
  ASSERT_EQ(placed.size(), 2);
  EXPECT_EQ(placed[0].offset, QPointF(0, 0));
  EXPECT_EQ(placed[1].offset, QPointF(0, 0));
  // A hair closer and the second one moves.
  layer->labelAnchors = Float32Array{0, 0, float((w - 0.25) / 1024), 0};
  EXPECT_NE(select({layer}, kView, 1024)[1].offset, QPointF(0, 0));
}

TEST_F(LabelSelectorTest, UpperLayerKeepsItsPlace) {
  const auto upper = labelled(squares({{screenBox(75, 75, 125, 125)}}), "standard", {"上"});
  const auto lower = labelled(squares({{screenBox(10, 10, 190, 190)}}), "standard", {"下"});
  const QList<PlacedLabel> placed = select({upper, lower});
  ASSERT_EQ(placed.size(), 2);
  EXPECT_EQ(placed[0].offset, QPointF(0, 0));  // the upper layer's small feature
  EXPECT_NE(placed[1].offset, QPointF(0, 0));
  EXPECT_EQ(placed[1].text->size(), placed[1].size);
}

TEST_F(LabelSelectorTest, CandidateRules) {
  auto layer = labelled(squares({{screenBox(10, 10, 90, 90)},        // 0: filtered out
                                 {screenBox(110, 10, 190, 90)},      // 1: no text
                                 {screenBox(10, 110, 40, 140)},      // 2: 30 px, too small
                                 {screenBox(110, 110, 190, 190)},    // 3: labelled
                                 {screenBox(400, 400, 480, 480)}}),  // 4: off screen
                        "standard", {"0", "", "2", "3", "4"});
  layer->filterMask = QList<bool>{false, true, true, true, true};
  QList<PlacedLabel> placed = select({layer});
  ASSERT_EQ(placed.size(), 1);
  EXPECT_NEAR(centreOf(placed[0]).x(), 150, 0.01);

  // A shorter mask hides the features beyond it; no mask shows feature 0 again.
  layer->filterMask = QList<bool>{true};
  EXPECT_EQ(select({layer}).size(), 1);
  layer->filterMask.reset();
  EXPECT_EQ(select({layer}).size(), 2);

  // Within the 5 % margin outside the view a feature still gets its label.
  auto edge = labelled(squares({{screenBox(201, 60, 250, 140)}}));
  EXPECT_EQ(select({edge}).size(), 1);

  // A configured layer without anchors (after an edit) is skipped.
  layer->labelAnchors.reset();
  EXPECT_TRUE(select({layer}).isEmpty());
}

TEST_F(LabelSelectorTest, PointsAreLabelledWhateverTheirSize) {
  const auto points = labelled(screenLayer({{{{50, 50}}}, {{{150, 150}}}}, QStringLiteral("Point")),
                               "standard", {QStringLiteral("井1"), QStringLiteral("井2")});
  const QList<PlacedLabel> placed = select({points});
  ASSERT_EQ(placed.size(), 2);
  EXPECT_NEAR(centreOf(placed[0]).x(), 50, 0.01);
  EXPECT_NEAR(centreOf(placed[1]).y(), 150, 0.01);
}

TEST_F(LabelSelectorTest, OutsideAnchorMovesInsideAndIsWrittenBack) {
  // A C open to the right: the vertex mean lies in the opening.
  const ScreenFeature c{
      {{10, 10}, {190, 10}, {190, 70}, {70, 70}, {70, 130}, {190, 130}, {190, 190}, {10, 190}}};
  const auto layer = labelled(squares({c}), "standard", {QStringLiteral("C")});
  const float before[2] = {(*layer->labelAnchors)[0], (*layer->labelAnchors)[1]};
  ASSERT_FALSE(_pointInFeature(*layer->data, 0, before[0], before[1]));
  const QList<PlacedLabel> placed = select({layer});
  ASSERT_EQ(placed.size(), 1);
  const Float32Array& after = *layer->labelAnchors;
  EXPECT_TRUE(_pointInFeature(*layer->data, 0, after[0], after[1]));
  EXPECT_NEAR(placed[0].x, after[0], 1e-6);
  EXPECT_NEAR(placed[0].y, after[1], 1e-6);
  const std::optional<QPointF> best = _interiorPoint(*layer->data, 0);
  ASSERT_TRUE(best);
  EXPECT_FLOAT_EQ(after[0], float(best->x()));
  // The next pass starts from the stored point.
  EXPECT_EQ(select({layer})[0].x, double(after[0]));
}

TEST_F(LabelSelectorTest, ParagraphsAndTheirCache) {
  const LabelStyle standard = labelStyleById(QStringLiteral("standard"));
  const LabelStyle plate = labelStyleById(QStringLiteral("plate"));
  QStringList ten;
  for (int i = 0; i < 10; ++i) ten << QStringLiteral("第%1行").arg(i);
  const LabelParaEntry& tall = selector._paragraph(ten.join(u'\n'), standard);
  EXPECT_EQ(tall.text->lineCount(), 8);
  EXPECT_NEAR(tall.size.height(), 8 * 1.1 * 12, 0.01);
  ASSERT_TRUE(tall.halo);
  EXPECT_TRUE(tall.halo->isHalo());

  // The title style: 14 px first line, 11 px for the rest.
  const LabelParaEntry& title =
      selector._paragraph(QStringLiteral("一\n二\n三"), labelStyleById(QStringLiteral("title")));
  EXPECT_NEAR(title.size.height(), 1.1 * (14 + 11 + 11), 0.01);

  // One text in two styles is two entries; the plate style has no halo.
  selector = LabelSelector();
  const LabelParaEntry& a = selector._paragraph(QStringLiteral("林班"), standard);
  EXPECT_GT(a.size.width(), 20);
  const LabelParaEntry& b = selector._paragraph(QStringLiteral("林班"), plate);
  EXPECT_FALSE(b.halo);
  EXPECT_EQ(selector.cacheSize(), 2);
  const auto first = selector._paragraph(QStringLiteral("林班"), standard).text;
  EXPECT_EQ(selector.cacheSize(), 2);
  for (int i = 2; i < LabelSelector::kCacheLimit; ++i)
    selector._paragraph(QString::number(i), plate);
  EXPECT_EQ(selector.cacheSize(), 2000);
  EXPECT_EQ(selector._paragraph(QStringLiteral("林班"), standard).text, first);  // a hit
  selector._paragraph(QStringLiteral("新"), plate);  // the 2001st distinct entry
  EXPECT_EQ(selector.cacheSize(), 1);
  EXPECT_NE(selector._paragraph(QStringLiteral("林班"), standard).text, first);
}

}  // namespace
}  // namespace terrakit
