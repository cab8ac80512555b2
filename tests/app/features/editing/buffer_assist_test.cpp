// Buffer assist's choices, dialog, confirmation texts and boxes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <limits>

#include "features/editing/buffer_assist_dialog.h"
#include "features/layers/layer_data.h"
#include "support/open_dialog.h"
#include "support/wait.h"

namespace terrakit {
namespace {

// Checks the buffer tool from its plain helper functions up to the dialog that collects the user's
// choices. The helper tests pass values in and compare codes, confirmation texts and Mercator
// boxes. The dialog tests act on the widgets, setting the distance text and clicking buttons, and
// then read result(), which holds a value only once a confirmation has been accepted. The bool
// given to the dialog and to the distance rule marks a line target, which changes both the
// accepted sign and the choices offered. The last test goes through showEditBufferDialog, where
// the answer arrives in a future.
TEST(EditBufferAssist, EngineCodesAndDistanceRule) {
  EXPECT_EQ(editBufferJoinCode(EditBufferJoinStyle::round), 1);
  EXPECT_EQ(editBufferJoinCode(EditBufferJoinStyle::miter), 2);
  EXPECT_EQ(editBufferJoinCode(EditBufferJoinStyle::bevel), 3);
  // Round is 1 in both sets, but 2 and 3 name different shapes for joins and caps, so the two
  // codes cannot be swapped for each other.
  EXPECT_EQ(editBufferCapCode(EditBufferCapStyle::round), 1);
  EXPECT_EQ(editBufferCapCode(EditBufferCapStyle::flat), 2);
  EXPECT_EQ(editBufferCapCode(EditBufferCapStyle::square), 3);

  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    bool line;
    double d;
    bool valid;
  };
  // A polygon may shrink, so -4 is valid there while -2 is refused for a line; 0 is refused for
  // both. Infinity and NaN need a check of their own, because both compare as different from 0.
  const Case cases[] = {{false, 4, true},    {false, -4, true},   {false, 0, false},
                        {false, inf, false}, {false, NAN, false}, {true, 3, true},
                        {true, -2, false},   {true, 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(isEditBufferDistanceValid(c.line, c.d), c.valid) << c.line << " " << c.d;
}

TEST(EditBufferAssist, TopologyTexts) {
  // The sign picks the wording first: at +4 the text is about trimming neighbours although the
  // policy is keepGap. The policy makes its difference in the two -4 cases below.
  const EditBufferTopologyTexts grow =
      editBufferTopologyTexts(2, EditBufferShrinkPolicy::keepGap, 4);
  EXPECT_EQ(grow.impact, QStringLiteral("拓扑联动已开启。本次会扩大目标要素，并裁剪 2 "
                                        "个相邻/相交面，避免产生重叠。是否继续？"));
  EXPECT_EQ(grow.confirmLabel, QStringLiteral("裁剪相邻面"));
  const EditBufferTopologyTexts split =
      editBufferTopologyTexts(3, EditBufferShrinkPolicy::splitByNeighbors, -4);
  EXPECT_EQ(split.impact,
            QStringLiteral("拓扑联动已开启。本次会收缩目标要素，并按共享边/拓扑关系把空带拆分给 3 "
                           "个候选相邻面承接。是否继续？"));
  EXPECT_EQ(split.confirmLabel, QStringLiteral("自动承接"));
  const EditBufferTopologyTexts gap =
      editBufferTopologyTexts(3, EditBufferShrinkPolicy::keepGap, -4);
  // This text carries no number, although a count of 3 is passed, because no neighbour is changed.
  EXPECT_EQ(
      gap.impact,
      QStringLiteral("拓扑联动已开启。本次只收缩目标要素，不处理相邻面，可能形成空白。是否继续？"));
  EXPECT_EQ(gap.confirmLabel, QStringLiteral("继续收缩"));
}

TEST(EditBufferAssist, CollectionBoxes) {
  // The three positions supply different sides of the box: a gives the least x, b the greatest y,
  // and c both the greatest x and the least y.
  const QPointF a = lngLatToMercator(110, 30), b = lngLatToMercator(111, 31),
                c = lngLatToMercator(112, 29);
  // Covers coordinates nested to different depths, a third ordinate (5) that must not widen the
  // box, a null geometry, and a position starting with a string. The last two are skipped without
  // losing the rest.
  const QString fc = QStringLiteral(
      R"({"type":"FeatureCollection","features":[
        {"type":"Feature","geometry":{"type":"MultiPolygon","coordinates":
          [[[[110,30],[111,30],[111,31],[110,30]]]]}},
        {"type":"Feature","geometry":{"type":"Point","coordinates":[112,29,5]}},
        {"type":"Feature","geometry":null},
        {"type":"Feature","geometry":{"type":"Point","coordinates":["x",1]}}]})");
  const std::optional<MercBox> box = _featureCollectionBboxMerc(fc);
  ASSERT_TRUE(box);
  EXPECT_DOUBLE_EQ((*box)[0], a.x());
  EXPECT_DOUBLE_EQ((*box)[1], c.y());
  EXPECT_DOUBLE_EQ((*box)[2], c.x());
  EXPECT_DOUBLE_EQ((*box)[3], b.y());

  // None of these holds a usable position: an empty list, empty coordinates, an object in place of
  // the feature array, text that does not parse, and a top-level array. Each gives no box instead
  // of an exception.
  for (const char* empty : {R"({"type":"FeatureCollection","features":[]})",
                            R"({"features":[{"geometry":{"type":"Polygon","coordinates":[]}}]})",
                            R"({"features":{}})", "not json", "[]"})
    EXPECT_FALSE(_featureCollectionBboxMerc(QString::fromUtf8(empty))) << empty;

  EXPECT_EQ(_unionBboxMerc({0, 0, 1, 1}, {-1, 0.5, 0.5, 2}), (MercBox{-1, 0, 1, 2}));
}

TEST(EditBufferDialogTest, ErrorsKeepTheDialogOpen) {
  struct Case {
    bool line;
    const char* text;
    QString error;  // empty: accepted
    double distance;
  };
  // An infinite value gets the invalid number message even though Qt can parse "inf", and spaces
  // around a number are accepted. The distance in the rows with an error is filler and is not
  // compared.
  const Case cases[] = {
      {false, "0", QStringLiteral("缓冲距离不能为 0。"), 0},
      {true, "-2", QStringLiteral("线要素只支持正向缓冲。"), 0},
      {false, "abc", QStringLiteral("请输入有效数字。"), 0},
      {true, "abc", QStringLiteral("请输入有效数字。"), 0},
      {false, "", QStringLiteral("请输入有效数字。"), 0},
      {false, "inf", QStringLiteral("请输入有效数字。"), 0},
      {false, " -4.5 ", QString(), -4.5},
      {true, "3", QString(), 3},
  };
  for (const Case& c : cases) {
    // A new dialog for each case keeps an accepted result or an error note from reaching the next
    // one.
    EditBufferDialog d(c.line);
    d.distanceField()->setText(QString::fromUtf8(c.text));
    d.confirmButton()->click();
    if (c.error.isEmpty()) {
      ASSERT_TRUE(d.result()) << c.text;
      EXPECT_EQ(d.result()->distanceM, c.distance);
    } else {
      EXPECT_FALSE(d.result()) << c.text;
      // The label that first shows the hint is reused for the error.
      EXPECT_EQ(d.noteLabel()->text(), c.error) << c.text;
    }
  }
}

TEST(EditBufferDialogTest, ChoicesByTargetKind) {
  EditBufferDialog polygon(false);
  EXPECT_EQ(polygon.windowTitle(), QStringLiteral("缓冲调整"));
  EXPECT_EQ(polygon.maxWidth(), 360);
  EXPECT_EQ(polygon.distanceField()->text(), QStringLiteral("4"));
  EXPECT_EQ(polygon.noteLabel()->text(), QStringLiteral("正数向外扩张，负数向内收缩。"));
  ASSERT_EQ(polygon.joinButtons().size(), 3);
  EXPECT_TRUE(polygon.joinButtons()[1]->isChecked());
  EXPECT_EQ(polygon.joinButtons()[1]->text(), QStringLiteral("尖角"));
  EXPECT_TRUE(polygon.capButtons().isEmpty());
  ASSERT_EQ(polygon.shrinkButtons().size(), 2);
  EXPECT_TRUE(polygon.shrinkButtons()[0]->isChecked());
  EXPECT_EQ(polygon.shrinkButtons()[0]->text(), QStringLiteral("相邻面自动承接"));
  polygon.confirmButton()->click();
  // The result is always complete: a polygon dialog has no cap buttons, yet it reports the flat
  // cap.
  EXPECT_EQ(polygon.result(),
            (EditBufferDialogResult{4, EditBufferJoinStyle::miter, EditBufferCapStyle::flat,
                                    EditBufferShrinkPolicy::splitByNeighbors}));

  EditBufferDialog line(true);
  EXPECT_EQ(line.noteLabel()->text(), QStringLiteral("线要素只支持正向缓冲。"));
  EXPECT_TRUE(line.shrinkButtons().isEmpty());
  ASSERT_EQ(line.capButtons().size(), 3);
  EXPECT_TRUE(line.capButtons()[1]->isChecked());
  EXPECT_EQ(line.capButtons()[1]->text(), QStringLiteral("平头"));
  // Both clicks move away from the checked defaults, so the result below must come from the
  // buttons. The shrink policy, which a line cannot choose, keeps its default.
  line.joinButtons()[0]->click();
  line.capButtons()[2]->click();
  line.distanceField()->setText(QStringLiteral("3"));
  line.confirmButton()->click();
  EXPECT_EQ(line.result(),
            (EditBufferDialogResult{3, EditBufferJoinStyle::round, EditBufferCapStyle::square,
                                    EditBufferShrinkPolicy::splitByNeighbors}));
}

TEST(EditBufferDialogTest, OpenedOverAWindow) {
  QWidget host;
  host.resize(800, 600);
  host.show();
  QFuture<std::optional<EditBufferDialogResult>> answer = showEditBufferDialog(&host, false);
  auto* d = test::waitForOpenDialog<EditBufferDialog>();
  ASSERT_NE(d, nullptr);
  // Focus arrives through the event loop, so it is polled for instead of being read once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->distanceField()->hasFocus(); }, test::kHangGuardMs));
  d->shrinkButtons()[1]->click();
  d->distanceField()->setText(QStringLiteral("-4"));
  d->confirmButton()->click();
  // qWaitFor keeps processing events while it waits; blocking on the future in this thread would
  // stop the dialog from finishing it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.isFinished(); }, test::kHangGuardMs));
  ASSERT_TRUE(answer.result());
  EXPECT_EQ(answer.result()->distanceM, -4);
  EXPECT_EQ(answer.result()->shrinkPolicy, EditBufferShrinkPolicy::keepGap);

  answer = showEditBufferDialog(&host, true);
  d = test::waitForOpenDialog<EditBufferDialog>();
  ASSERT_NE(d, nullptr);
  d->cancelButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.isFinished(); }, test::kHangGuardMs));
  // Cancelling still finishes the future, with an empty optional, so a caller is not left waiting.
  EXPECT_FALSE(answer.result());
}

}  // namespace
}  // namespace terrakit
