#pragma once
// Internal to the runner and its tool-call pipeline: the runner's fixed parts, the state of one
// run, and the awaits that race the run's cancellation token.
#include "core/agent/agent_runner.h"
#include "core/agent/geocoders.h"
#include "core/app_clock.h"
#include "core/async/coro_task.h"
#include "core/async/when_finished.h"

#include <QHash>
#include <QPointer>

namespace terrakit::detail {

struct AgentRunnerCore {
  AgentRunner::ConfirmDestructive confirmDestructive;
  AgentRunner::AskUser askUser;
  AgentRunner::RequireExportPermission requireExportPermission;
  QPointer<LlmClient> llm;
  ToolRegistry registry;
  AgentRunnerHooks hooks;
  // Made once per runner and handed to every tool call.
  std::shared_ptr<CompositeGeocoder> geocoder;

  AppClock* clock() const { return hooks.clock ? hooks.clock : AppClock::current(); }
};

// Everything one run carries from step to step; nothing of it outlives the run.
struct AgentRunState {
  AgentRunState(std::shared_ptr<const AgentRunnerCore> core, AgentEventSink sink)
      : core(std::move(core)), sink(std::move(sink)) {}

  std::shared_ptr<const AgentRunnerCore> core;
  AgentEventSink sink;
  AgentMapBridge* map = nullptr;
  std::shared_ptr<AgentSessionState> session;
  AgentCancellationToken token;
  LlmModel model;
  QList<LlmMessage> history;
  QString userText;
  std::shared_ptr<QStringList> artifacts = std::make_shared<QStringList>();
  QList<LlmMessage> messages;
  QList<LlmToolSpec> toolSpecs;
  QStringList exposedNames;  // insertion order, no repeats
  QHash<QString, int> callCounts;
  int temporaryEnables = 0;
  int corrections = 0;
  int round = 0;

  void send(AgentEventPtr event) const { sink.send(std::move(event)); }
};

// The finished future, or none when the token was cancelled and the future did not finish
// within `graceMs` after that (0: at once).
template <typename T>
SuspendUntil<std::optional<QFuture<T>>> raceToken(QFuture<T> future, AgentCancellationToken token,
                                                  qint64 graceMs, AppClock* clock) {
  using Answer = std::optional<QFuture<T>>;
  return suspendUntil<Answer>([future, token, graceMs, clock](Resumer<Answer> resume) {
    struct Race {
      AgentCancellationRegistration registration;
      std::unique_ptr<AppTimer> grace;
    };
    auto race = std::make_shared<Race>();
    whenFinished(future, QCoreApplication::instance(), [race, resume](QFuture<T> f) {
      if (resume.isDone()) return;
      race->registration.dispose();
      race->grace.reset();
      resume(Answer(std::move(f)));
    });
    if (resume.isDone()) return;
    race->registration = token.addCancellationListener([race, resume, graceMs, clock] {
      if (resume.isDone()) return;
      if (graceMs <= 0) return resume(Answer());
      race->grace = std::make_unique<AppTimer>(clock);
      race->grace->start(graceMs, [resume] { resume(Answer()); });
    });
  });
}

// Waits `ms` on the clock; answers true when the token was cancelled first.
inline SuspendUntil<bool> waitOrCancelled(qint64 ms, AgentCancellationToken token,
                                          AppClock* clock) {
  return suspendUntil<bool>([ms, token, clock](Resumer<bool> resume) {
    struct Wait {
      AgentCancellationRegistration registration;
      AppTimer timer;
      explicit Wait(AppClock* c) : timer(c) {}
    };
    auto wait = std::make_shared<Wait>(clock);
    wait->registration = token.addCancellationListener([wait, resume] {
      wait->timer.stop();
      resume(true);
    });
    if (resume.isDone()) return;
    wait->timer.start(ms, [wait, resume] {
      wait->registration.dispose();
      resume(false);
    });
  });
}

}  // namespace terrakit::detail
