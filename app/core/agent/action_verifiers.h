#pragma once
// The checks after a tool reported success, so that the assistant never claims a change the map
// does not show and learns of data problems a change may have left:
// - PostEditVerifier: a quick topology check of a polygon layer after a geometry edit;
// - AttributeDomainVerifier: after an attribute edit, whether every value of a field that has a
//   code dictionary is a known code;
// - ActionVerifier: after a local map command, whether a fresh snapshot shows what it asked for.
// The first two only add information (reported under "post_check"); they never fail a call.
#include "core/agent/intent/agent_intent.h"
#include "core/agent/map_snapshot.h"
#include "core/json.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace terrakit {

class AgentMapBridge;
class AppClock;

// The code dictionary a field is checked against.
struct AgentFieldDomain {
  QString key;    // names the code table
  QString label;  // what the user reads
};

// What the domain check reads from the dictionaries, which live outside the assistant's core.
// Their owner installs the readers at start; unset readers know no domain.
struct AgentDomainSources {
  // The dictionary of a field, or none.
  std::function<std::optional<AgentFieldDomain>(const QString& field)> resolve;
  // Whether the table `key` has an entry for `code`; a failed future counts as a failed lookup.
  std::function<QFuture<bool>(const QString& key, const QString& code)> knowsCode;

  static const AgentDomainSources& current();
  // Replaces the readers as a whole (tests restore the previous ones afterwards).
  static void install(AgentDomainSources sources);
};

class PostEditVerifier {
public:
  static constexpr int maxFeatures = 50000;
  static constexpr int maxIssues = 5;
  static constexpr qint64 timeoutMs = 10000;

  // Nothing for an absent layer id, a layer the snapshot lacks or a layer that is not a polygon
  // layer; {"skipped": true, "reason"} over 50,000 features; else the counts of the map's
  // detection, or nothing when it fails or takes longer than 10 s on `clock` (null: the current
  // clock), whose detectors still to come are then stopped and whose late answer is dropped.
  static QFuture<std::optional<Json>> verify(AgentMapBridge& map, const QString& layerId,
                                             const MapSnapshot& snapshot,
                                             AppClock* clock = nullptr);
};

class AttributeDomainVerifier {
public:
  static constexpr int maxFeatures = 50000;
  static constexpr int maxDistinctValues = 500;
  static constexpr int maxSamples = 5;

  // Nothing for an absent layer id or field, a field without a dictionary, no rows or more than
  // 50,000, no value, more than 500 distinct values or a failed lookup; else whether every
  // distinct trimmed value is a known code, with the invalid ones counted.
  static QFuture<std::optional<Json>> verify(AgentMapBridge& map, const QString& field,
                                             const QString& layerId);
};

struct ActionVerificationResult {
  bool verified = false;
  QString message;
};

class ActionVerifier {
public:
  // Whether the snapshot shows the state the intent asked of the target layers; `toolData` is
  // the tool result's data (its "target_bounds" serve a zoom when the layer has no bounds).
  static ActionVerificationResult verify(const MapSnapshot& snapshot,
                                         const ParsedAgentIntent& intent,
                                         const QStringList& targetIds, const Json& toolData);
};

}  // namespace terrakit
