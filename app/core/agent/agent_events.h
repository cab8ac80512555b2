#pragma once
// What one assistant run tells the chat panel, in order: reply text, tool trace lines, refusals,
// retries, notices and how the run ended. Every event is an immutable value.
#include "core/json.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace terrakit {

struct ToolResult;

class AgentEvent {
public:
  virtual ~AgentEvent() = default;

protected:
  AgentEvent() = default;
};

using AgentEventPtr = std::shared_ptr<const AgentEvent>;

// The run ended normally.
class AgentDone final : public AgentEvent {
public:
  static std::shared_ptr<const AgentDone> instance();
};

// Cancellation stopped a run after tools had produced artifact references (copied, in order).
class AgentPartiallyCompleted final : public AgentEvent {
public:
  explicit AgentPartiallyCompleted(QStringList artifacts) : artifacts(std::move(artifacts)) {}
  const QStringList artifacts;
};

// Cancellation stopped a run that had produced no artifact reference.
class AgentCancelled final : public AgentEvent {
public:
  static std::shared_ptr<const AgentCancelled> instance();
};

// Cancellation was noticed; comes right before AgentPartiallyCompleted or AgentCancelled.
class AgentCancelling final : public AgentEvent {
public:
  static std::shared_ptr<const AgentCancelling> instance();
};

// The run ends with an error shown as a warning line; followed by AgentDone.
class AgentError final : public AgentEvent {
public:
  explicit AgentError(QString message) : message(std::move(message)) {}
  const QString message;
};

// The run hit its round limit; followed by AgentDone. Made anew each time.
class AgentLimitReached final : public AgentEvent {};

// A model call failed transiently and is retried (attempt counts the retries from 1), or the run
// switches to a local re-run of the request.
class AgentStreamRetry final : public AgentEvent {
public:
  AgentStreamRetry(int attempt, QString reason) : attempt(attempt), reason(std::move(reason)) {}
  const int attempt;
  const QString reason;
};

// Information for the user that does not end the run.
class AgentNotice final : public AgentEvent {
public:
  explicit AgentNotice(QString message) : message(std::move(message)) {}
  const QString message;
  // The reply was cut by the model's output length limit.
  static std::shared_ptr<const AgentNotice> truncatedReply();
};

// The user refused (or approval could not be had for) a call that needed approval.
class AgentToolBlocked final : public AgentEvent {
public:
  AgentToolBlocked(QString callId, QString name, Json args)
      : callId(std::move(callId)), name(std::move(name)), args(std::move(args)) {}
  const QString callId;
  const QString name;
  const Json args;
};

// A tool call ended, whatever its outcome (also calls rejected before they ran).
class AgentToolFinished final : public AgentEvent {
public:
  AgentToolFinished(QString callId, std::shared_ptr<const ToolResult> result)
      : callId(std::move(callId)), result(std::move(result)) {}
  const QString callId;
  const std::shared_ptr<const ToolResult> result;
};

// One progress line of a running tool.
class AgentToolProgress final : public AgentEvent {
public:
  AgentToolProgress(QString name, QString line) : name(std::move(name)), line(std::move(line)) {}
  const QString name;
  const QString line;
};

// A tool call is about to run (after validation, preflight and approval).
class AgentToolStarted final : public AgentEvent {
public:
  AgentToolStarted(QString callId, QString name, Json args)
      : callId(std::move(callId)), name(std::move(name)), args(std::move(args)) {}
  const QString callId;
  const QString name;
  const Json args;
};

// A piece of the assistant's reply, in streaming order (also whole local replies).
class AgentTextDelta final : public AgentEvent {
public:
  explicit AgentTextDelta(QString text) : text(std::move(text)) {}
  const QString text;
};

}  // namespace terrakit
