// Points by typed distance and angle, the finishing rules of a sketch, and the "定长定角" dialog.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <cmath>

#include "core/async/when_finished.h"
#include "features/editing/edit_session.h"
#include "features/editing/precise_sketch.h"
#include "features/editing/precise_sketch_dialog.h"
#include "features/layers/layer_data.h"
#include "support/wait.h"

namespace terrakit {
namespace {

TEST(PreciseSketch, DistanceAndAngleOnTheMercatorPlane) {
  const QPointF p = lngLatToMercator(20, 60);
  // Mercator stretches lengths by 1/cos(latitude). At 60° the cosine is 0.5, so 100 m takes twice
  // the map units it would at the equator, about 3.14e-5.
  const double l = normalizedMercatorDistanceForGroundMeters(100, 60);
  EXPECT_NEAR(l, 100 / (0.5 * 6378137), 1e-15);
  struct Case {
    double angle;
    QPointF expected;
  };
  // Angles are in degrees from +x towards +y, and negative ones turn the other way. At 45° each
  // axis gets l/√2, which keeps the step length at l.
  const Case cases[] = {{0, p + QPointF(l, 0)},
                        {90, p + QPointF(0, l)},
                        {-90, p - QPointF(0, l)},
                        {180, p - QPointF(l, 0)},
                        {45, p + QPointF(l, l) / std::sqrt(2.0)}};
  // The sine and cosine of right angles are not exactly 0 in floating point, hence a tolerance
  // instead of equality.
  for (const Case& c : cases) {
    const QPointF q = nextSketchPointByDistanceAngle(p, c.angle, l);
    EXPECT_NEAR(q.x(), c.expected.x(), 1e-15) << c.angle;
    EXPECT_NEAR(q.y(), c.expected.y(), 1e-15) << c.angle;
  }
  // At the equator the map unit is the radius; at a pole the cosine stops at 1e-6.
  EXPECT_DOUBLE_EQ(normalizedMercatorDistanceForGroundMeters(6378137, 0), 1);
  // 6.378137 / (6378137 × 1e-6) = 1; without the floor the division would be by almost zero.
  EXPECT_DOUBLE_EQ(normalizedMercatorDistanceForGroundMeters(6.378137, 90), 1);
  // cos(-120°) is -0.5, and the expected 2 is 1/0.5, so the cosine's magnitude counts. Flooring
  // the signed value would give 1,000,000.
  EXPECT_NEAR(normalizedMercatorDistanceForGroundMeters(6378137, -120), 2, 1e-12);
}

TEST(PreciseSketch, FinishingRules) {
  for (EditMode m : {EditMode::createLine, EditMode::cutSplitLine, EditMode::reshapeBoundary,
                     EditMode::bufferDrawLine})
    EXPECT_EQ(editModeMinSketchPoints(m), 2) << int(m);
  for (EditMode m : {EditMode::createPolygon, EditMode::cutHole, EditMode::cutClip,
                     EditMode::cutSplitPoly, EditMode::fillHoles, EditMode::select})
    EXPECT_EQ(editModeMinSketchPoints(m), 3) << int(m);

  const QList<QPointF> sketch{{0, 0}, {1, 0}};
  // The finish point lies exactly 0.5 from the last point (1, 0), so it counts as a repeat and is
  // dropped; at 0.51 it is appended.
  EXPECT_EQ(sketchWithFinishPoint(sketch, {1, 0.5}, 0.5), sketch) << "inclusive";
  EXPECT_EQ(sketchWithFinishPoint(sketch, {1, 0.51}, 0.5),
            (QList<QPointF>{{0, 0}, {1, 0}, {1, 0.51}}));
  EXPECT_EQ(sketchWithFinishPoint(sketch, {0, 0}, 0.5), (QList<QPointF>{{0, 0}, {1, 0}, {0, 0}}))
      << "only the last point counts";
  // An empty sketch has no last point to compare with, so the finish point is kept whatever the
  // tolerance.
  EXPECT_EQ(sketchWithFinishPoint({}, {3, 3}, 10), (QList<QPointF>{{3, 3}}));
}

TEST(PreciseSketch, ParsingTheDialogsTexts) {
  struct Case {
    const char* distance;
    const char* angle;
    std::optional<PreciseSketchParams> expected;
  };
  const Case cases[] = {
      {"10", "0", PreciseSketchParams{10, 0}},
      {" 12.5 ", " -30 ", PreciseSketchParams{12.5, -30}},
      {"0", "0", std::nullopt},
      {"-5", "0", std::nullopt},
      {"abc", "0", std::nullopt},
      {"10", "北", std::nullopt},
      {"", "0", std::nullopt},
      {"inf", "0", std::nullopt},
      {"10", "nan", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parsePreciseSketchParams(QString::fromUtf8(c.distance), QString::fromUtf8(c.angle)),
              c.expected)
        << c.distance << " / " << c.angle;

  // The preferred 320 holds while the screen has room and shrinks on a narrow one, but not below
  // 180, even where that exceeds the screen.
  EXPECT_EQ(adaptiveDialogWidthForScreen(1920, 320), 320);
  EXPECT_EQ(adaptiveDialogWidthForScreen(300, 320), 252);
  EXPECT_EQ(adaptiveDialogWidthForScreen(100, 320), 180);
}

class PreciseSketchDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    host.resize(800, 600);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host, test::kHangGuardMs));
  }
  // The open dialog over the host (a closed one may wait for deletion).
  PreciseSketchDialog* dialog() {
    // Dialogs are found as children of the host, so the host must outlive them. Null means none is
    // visible, which the test below polls on.
    for (PreciseSketchDialog* d : host.findChildren<PreciseSketchDialog*>())
      if (d->isVisible()) return d;
    return nullptr;
  }
  QWidget host;
};

TEST_F(PreciseSketchDialogTest, StaysOpenOnBadInputAndAnswersTheValues) {
  // The dialog is looked up without waiting, so it must already be visible when this call returns.
  QFuture<std::optional<PreciseSketchParams>> f = promptPreciseSketchParams(&host);
  PreciseSketchDialog* d = dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), QStringLiteral("定长定角"));
  EXPECT_EQ(d->distanceField()->text(), QStringLiteral("10"));
  EXPECT_EQ(d->angleField()->text(), QStringLiteral("0"));
  EXPECT_EQ(d->addButton()->text(), QStringLiteral("添加点"));
  EXPECT_EQ(d->cancelButton()->text(), QStringLiteral("取消"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->distanceField()->hasFocus(); }, test::kHangGuardMs));

  // "0" is a number but out of range, "abc" is no number. Events are processed after each click so
  // that a queued close or answer would show up in the checks.
  for (const char* bad : {"0", "abc"}) {
    d->distanceField()->setText(QString::fromUtf8(bad));
    d->addButton()->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(d->isVisible()) << bad;
    EXPECT_FALSE(f.isFinished()) << bad;
  }
  d->distanceField()->setText(QStringLiteral("25"));
  d->angleField()->setText(QStringLiteral("-90"));
  QTest::keyClick(d->angleField(), Qt::Key_Return);
  // QFuture::result() blocks until there is a result, so the wait must succeed before it is read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  EXPECT_EQ(f.result(), (PreciseSketchParams{25, -90}));

  // Cancelling answers nothing; the texts start afresh.
  f = promptPreciseSketchParams(&host);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() != nullptr; }, test::kHangGuardMs));
  // The pointer is fetched again because the first dialog may already be deleted.
  d = dialog();
  EXPECT_EQ(d->distanceField()->text(), QStringLiteral("10"));
  d->cancelButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  // Cancelling still finishes the future with a result, an empty optional.
  EXPECT_EQ(f.result(), std::nullopt);
}

}  // namespace
}  // namespace terrakit
