// The geometry operations as parts of a task: they take the feedback that is current where they
// are started, count their steps on it, and once it is cancelled fail with TaskCancelled,
// handing back nothing.
#include <gtest/gtest.h>

#include "support/wait.h"

#include <QTest>

#include <functional>

#include "core/async/task_feedback.h"
#include "core/mivo/mivo_native.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"
#include "geom_ops_test_data.h"

using namespace terrakit;
using namespace terrakit::test;

namespace {

// `n` adjacent 100 m squares in a row, each with its own "class".
QString row(int n) {
  Json features = Json::array();
  // The class cycles through 0, 1 and 2, so squares 0, 3 and 6 share a value and a dissolve by
  // "class" has real groups to merge, while "id" is unique.
  for (int i = 0; i < n; ++i)
    features.push_back(featureOf(rectPolygon(100.0 * i, 0, 100.0 * (i + 1), 100),
                                 Json{{"class", i % 3}, {"id", i}}));
  Json out = Json::object();
  out["type"] = "FeatureCollection";
  out["features"] = std::move(features);
  return QString::fromStdString(out.dump());
}

// How a finished future ended: "result", "cancelled" or "failed".
template <typename T>
QString outcome(QFuture<T> f) {
  // qWaitFor keeps processing events while it polls, so work that needs this thread's event loop
  // can still finish. A future that stays unfinished is reported as "running" instead of hanging
  // the test.
  if (!QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs))
    return QStringLiteral("running");
  try {
    // An exception stored in the future is rethrown here, which is how the handlers below get to
    // see it.
    f.waitForFinished();
    // A future can finish with neither a result nor an exception; "empty" keeps that apart from a
    // real answer.
    return f.resultCount() > 0 ? QStringLiteral("result") : QStringLiteral("empty");
  } catch (const TaskCancelled&) {
    return QStringLiteral("cancelled");
  } catch (...) {
    return QStringLiteral("failed");
  }
}

struct Op {
  const char* name;
  // Starting is deferred to the call, because the operation picks up the feedback current at that
  // moment. Futures started while the list was being built would miss the scope set up by the
  // test.
  std::function<QString()> startAndWait;  // starts the entry where it is called, waits for it
};

QList<Op> operations() {
  const QString a = row(40);
  // The rectangle overlaps squares 0 to 14 of the 40, so the operations on two layers meet both
  // matching and non-matching features.
  const QString b = fc({featureOf(rectPolygon(50, 20, 1500, 80))});
  return {
      {"make valid", [a] { return outcome(makeValidGeoJsonAsync(a)); }},
      {"simplify", [a] { return outcome(optimizeVerticesGeoJsonAsync(a, 0.5)); }},
      {"dissolve", [a] { return outcome(dissolveGeoJsonAsync(a, std::nullopt)); }},
      {"dissolve by field",
       [a] { return outcome(dissolveGeoJsonAsync(a, QStringLiteral("class"))); }},
      {"overlay",
       [a, b] { return outcome(overlayGeoJsonAsync(a, b, QStringLiteral("intersection"))); }},
      {"clip", [a, b] { return outcome(clipGeoJsonAsync(a, b)); }},
      {"spatial join",
       [a, b] { return outcome(spatialJoinGeoJsonAsync(a, b, QStringLiteral("intersects"), {})); }},
      {"buffer", [a] { return outcome(bufferGeoJsonAsync(a, false, 5)); }},
      {"outlines", [a] { return outcome(extractOutlineLineFromGeoJsonAsync(a, false)); }},
  };
}

}  // namespace

TEST(GeomOpsCancel, ACancelledTaskGetsNoResultFromAnyOperation) {
  for (const Op& op : operations()) {
    SCOPED_TRACE(op.name);
    const TaskFeedbackPtr feedback = makeTaskFeedback();
    feedback->cancel();
    // The scope has to exist before the operation starts and last through the call. The feedback
    // is already cancelled at this point, so no operation may answer even once.
    TaskFeedbackScope scope(feedback);
    EXPECT_EQ(op.startAndWait(), QStringLiteral("cancelled"));
  }
}

// Counterpart of the test above, which would also pass if the operations reported a cancel under
// any feedback at all.
TEST(GeomOpsCancel, WithoutACancelEveryOperationStillAnswers) {
  for (const Op& op : operations()) {
    SCOPED_TRACE(op.name);
    TaskFeedbackScope scope(makeTaskFeedback());
    EXPECT_EQ(op.startAndWait(), QStringLiteral("result"));
  }
}

TEST(GeomOpsCancel, AFeatureByFeatureOperationCountsItsFeaturesOnTheTask) {
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  QFuture<MakeValidResult> run;
  {
    TaskFeedbackScope scope(feedback);  // taken along when the operation starts
    run = makeValidGeoJsonAsync(row(150));
  }
  // The scope has ended by now, so the counts checked below can arrive only if the operation kept
  // hold of the feedback it started with.
  ASSERT_EQ(outcome(run), QStringLiteral("result"));
  EXPECT_EQ(run.result().inputCount, 150);
  // The total equals the number of features, one step for each, and a completed run has processed
  // them all.
  EXPECT_EQ(feedback->total(), 150);
  EXPECT_EQ(feedback->processed(), 150);
  EXPECT_DOUBLE_EQ(feedback->progress(), 1.0);
}

TEST(GeomOpsCancel, ACancelWhileTheWorkRunsStopsItAtTheNextFeature) {
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  // The first outline the engine reads cancels the task, as a press of "取消" would.
  const TextStep boundary = [&feedback](const QString& wkt) {
    // The step cancels and then still returns a proper boundary, so the stop has to come from the
    // check on the feedback and not from a failed conversion.
    feedback->cancel();
    return MivoNative::instance().boundary(wkt);
  };
  TaskFeedbackScope scope(feedback);
  int converted = 0;
  // This entry is called directly instead of through a future, so the exception leaves the call
  // itself.
  EXPECT_THROW(boundaryPolygonGeoJsonToOutlineLineGeoJson(
                   row(30), boundary, false,
                   [&converted](const QString& g) {
                     ++converted;
                     return MivoNative::instance().geoJsonToWkt(g);
                   },
                   [](const QString& wkt) { return MivoNative::instance().wktToGeoJson(wkt); }),
               TaskCancelled);
  // Feature 1 is converted, its boundary step cancels, and the second of the 30 is not converted
  // any more. The total is nevertheless 30, since it is set for the whole layer and not for the
  // part that was done.
  EXPECT_EQ(converted, 1);
  EXPECT_EQ(feedback->total(), 30);
}

TEST(GeomOpsCancel, ACollectionIsWrittenTheSameUnderATask) {
  const Json features = geom_ops::featuresOf(geom_ops::decodeCollection(row(2500)));
  // Escaped quotes, non-ASCII keys, a decimal fraction and a feature without properties are cases
  // where a second way of writing could differ in its bytes.
  Json odd = Json::array({featureOf(nullptr, Json{{"名称", "小班 \"1\""}, {"v", 0.1}}),
                          Json{{"type", "Feature"}, {"geometry", nullptr}}});
  for (const Json& list : {features, odd, Json::array()}) {
    // Written before any scope exists in this round, so it is the reference text for the run under
    // a task.
    const QString plain = geom_ops::collectionText(list);
    const TaskFeedbackPtr feedback = makeTaskFeedback();
    TaskFeedbackScope scope(feedback);
    EXPECT_EQ(geom_ops::collectionText(list), plain);
    feedback->cancel();
    // The empty list is exempt: with no feature to write, the test does not require a cancel to be
    // noticed.
    if (!list.empty()) {
      EXPECT_THROW(geom_ops::collectionText(list), TaskCancelled);
    }
  }
}
