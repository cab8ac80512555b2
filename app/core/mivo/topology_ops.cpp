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
    // The engine's count has reached its end: what follows is the check of its answer, which
    // counts its features.
    if (feedback->total() > 0)
      feedback->beginStep(0, QStringLiteral("检查修复结果"), QStringLiteral("个要素"));
    TaskFeedbackScope current(feedback);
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

namespace {

// The verdict on a reply: a layer when its top level is an object with a "features" list, else
// the engine's "error" text, else the missing list.
void judgeRepairReply(bool object, bool features, const std::string& error) {
  if (object && features) return;
  if (object && !error.empty()) throw MivoError(QString::fromStdString(error));
  // Taken as a layer this would empty it while reporting success.
  throw MivoError(QStringLiteral("修复结果缺少要素列表"));
}

// Reads a reply through without building it (a repaired layer is a long text): whether its top
// level is an object, whether its "features" is a list and its "error" text, the last of
// repeated keys counting, as a parsed document keeps them. Looks at the cancel of this
// thread's task every thousand objects; a step of that task without a total of its own hears
// every feature read, so that a long reply moves its count.
class RepairReplyShape final : public nlohmann::json_sax<Json> {
public:
  explicit RepairReplyShape(TaskFeedback* feedback)
      : _feedback(feedback), _countFeatures(feedback && feedback->total() == 0) {}
  bool object = false;
  bool features = false;
  std::string error;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar(nullptr); }
  bool number_integer(number_integer_t) override { return scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
  bool string(string_t& text) override { return scalar(&text); }
  bool binary(binary_t&) override { return scalar(nullptr); }
  bool start_object(std::size_t) override {
    if (_depth == 0) object = true;
    topValue(false, nullptr);
    ++_depth;
    return true;
  }
  bool key(string_t& name) override {
    if (_depth == 1) _key = name;
    return true;
  }
  bool end_object() override {
    --_depth;
    if (_countFeatures && _depth == 2 && _inFeatures) _feedback->addProcessed(1);
    if (_feedback && (++_objects & 0x3FF) == 0) _feedback->throwIfCancelled();
    return true;
  }
  bool start_array(std::size_t) override {
    topValue(true, nullptr);
    if (_depth == 1) _inFeatures = _key == "features";
    ++_depth;
    return true;
  }
  bool end_array() override {
    if (--_depth == 1) _inFeatures = false;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

private:
  bool scalar(const std::string* text) {
    topValue(false, text);
    return true;
  }
  // A value of the top-level object under the key just read.
  void topValue(bool list, const std::string* text) {
    if (_depth != 1) return;
    if (_key == "features") features = list;
    if (_key == "error") error = text ? *text : std::string();
  }

  TaskFeedback* _feedback;
  const bool _countFeatures;
  bool _inFeatures = false;  // inside the top-level "features" list
  size_t _depth = 0;
  size_t _objects = 0;
  std::string _key;
};

}  // namespace

QString checkedRepairReply(const QString& reply) {
  const TaskFeedbackPtr feedback = currentTaskFeedback();
  RepairReplyShape shape(feedback.get());
  if (!Json::sax_parse(reply.toStdString(), &shape))
    throw MivoError(QStringLiteral("修复结果不是有效的 JSON"));
  judgeRepairReply(shape.object, shape.features, shape.error);
  return reply;
}

void checkRepairReply(const Json& doc) {
  bool features = false;
  std::string error;
  if (doc.is_object()) {
    auto list = doc.find("features");
    features = list != doc.end() && list->is_array();
    auto text = doc.find("error");
    if (text != doc.end() && text->is_string()) error = text->get<std::string>();
  }
  judgeRepairReply(doc.is_object(), features, error);
}

}  // namespace terrakit
