#include "core/mivo/topology_ops.h"

#include "core/async/parallel.h"

#include <QtConcurrent/QtConcurrent>

#include "core/async/task_feedback.h"
#include "core/json.h"
#include "core/mivo/mivo_error.h"
#include "core/mivo/mivo_native.h"
#include "core/mivo/mivo_progress.h"

#include <optional>

namespace terrakit {

namespace {

// Runs one check on a worker for the task whose feedback is current on the calling thread, when
// there is one: cancelling that task stops the engine's work through its cancel flag, and the
// check then fails with TaskCancelled whatever the engine answered.
template <typename Check>
QFuture<QString> runCheck(Check check) {
  TaskFeedbackPtr feedback = currentTaskFeedback();
  return QtConcurrent::run(&workPool(), [feedback, check = std::move(check)]() -> QString {
    MivoNative& engine = MivoNative::instance();
    if (!feedback) return check(engine);
    feedback->throwIfCancelled();
    QString answer;
    {
      MivoCancelScope cancel(engine, feedback.get());
      try {
        answer = check(engine);
      } catch (...) {
        feedback->throwIfCancelled();  // the engine stopped on the cancel
        throw;
      }
    }
    feedback->throwIfCancelled();
    return answer;
  });
}

// Runs one repair on a worker like a check: a task current on the calling thread stops it with
// its cancel, and the step that task began (the issues the caller counts) follows the engine's
// share of the work. The reply must be a repaired layer.
template <typename Repair>
QFuture<QString> runRepair(Repair repair) {
  TaskFeedbackPtr feedback = currentTaskFeedback();
  return QtConcurrent::run(&workPool(), [feedback, repair = std::move(repair)]() -> QString {
    MivoNative& engine = MivoNative::instance();
    if (!feedback) return checkedRepairReply(repair(engine));
    feedback->throwIfCancelled();
    QString reply;
    {
      MivoCancelScope cancel(engine, feedback.get());
      std::optional<MivoProgressScope> progress;
      if (feedback->total() > 0) progress.emplace(engine, feedback.get(), feedback->total());
      try {
        reply = repair(engine);
      } catch (...) {
        feedback->throwIfCancelled();
        throw;
      }
    }
    feedback->throwIfCancelled();
    return checkedRepairReply(reply);
  });
}

}  // namespace

QFuture<QString> detectGapsAsync(const Float64Array& xy, const Uint32Array& ringCounts,
                                 const Uint32Array& featureRingOffsets, double toleranceDeg) {
  return runCheck([xy, ringCounts, featureRingOffsets, toleranceDeg](MivoNative& engine) {
    return engine.detectGapsF64(xy, ringCounts, featureRingOffsets, toleranceDeg);
  });
}

QFuture<QString> detectOverlapsAsync(const Float64Array& xy, const Uint32Array& ringCounts,
                                     const Uint32Array& featureRingOffsets) {
  return runCheck([xy, ringCounts, featureRingOffsets](MivoNative& engine) {
    return engine.detectOverlapsF64(xy, ringCounts, featureRingOffsets);
  });
}

QFuture<QString> detectSpikesAsync(const Float64Array& xy, const Uint32Array& ringCounts,
                                   const Uint32Array& featureRingOffsets, double angleDeg,
                                   double minLengthM) {
  return runCheck([xy, ringCounts, featureRingOffsets, angleDeg, minLengthM](MivoNative& engine) {
    return engine.detectSpikesF64(xy, ringCounts, featureRingOffsets, angleDeg, minLengthM);
  });
}

QFuture<QString> detectKinksAsync(const Float64Array& xy, const Uint32Array& ringCounts,
                                  const Uint32Array& featureRingOffsets) {
  return runCheck([xy, ringCounts, featureRingOffsets](MivoNative& engine) {
    return engine.detectKinksF64(xy, ringCounts, featureRingOffsets);
  });
}

QFuture<QString> fixGapsAsync(const QString& featureCollection, const QString& optionsJson) {
  return runRepair([featureCollection, optionsJson](MivoNative& engine) {
    return engine.fixGapsGeoJson(featureCollection, optionsJson);
  });
}

QFuture<QString> fixSpikesAsync(const QString& featureCollection, const QString& optionsJson) {
  return runRepair([featureCollection, optionsJson](MivoNative& engine) {
    return engine.fixSpikesGeoJson(featureCollection, optionsJson);
  });
}

QFuture<QString> fixKinksAsync(const QString& featureCollection, const QString& optionsJson) {
  return runRepair([featureCollection, optionsJson](MivoNative& engine) {
    return engine.fixKinksGeoJson(featureCollection, optionsJson);
  });
}

QFuture<QString> fixOverlapsAsync(const QString& featureCollection) {
  return runRepair([featureCollection](MivoNative& engine) {
    return engine.fixOverlapsGeoJson(featureCollection);
  });
}

QString checkedRepairReply(const QString& reply) {
  const Json doc = Json::parse(reply.toStdString(), nullptr, false);
  if (doc.is_discarded()) throw MivoError(QStringLiteral("修复结果不是有效的 JSON"));
  if (doc.is_object()) {
    auto features = doc.find("features");
    if (features != doc.end() && features->is_array()) return reply;
    auto error = doc.find("error");
    if (error != doc.end() && error->is_string() && !error->get<std::string>().empty())
      throw MivoError(QString::fromStdString(error->get<std::string>()));
  }
  // Taken as a layer this would empty it while reporting success.
  throw MivoError(QStringLiteral("修复结果缺少要素列表"));
}

}  // namespace terrakit
