#pragma once
// The system prompt of one assistant run and the short state reminder that a summary compaction
// appends: who the assistant is, its rules, the built-in dictionaries and workflow guides, the
// background file route, and the open map as JSON cut to its own budget.
#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace terrakit {

class AgentMapBridge;
class AgentSessionState;
struct MapSnapshot;

// What the prompt reads from parts that live outside the assistant's core: the digests of the
// built-in forestry dictionaries and workflow guides, and the schemas of the tables a session
// registered from files (each an object with at least "table" and "feature_count"). The owners
// install their readers at start; an unset digest reads as empty, an unset schema reader reads
// the session's own registered tables.
struct AgentPromptSources {
  std::function<QString()> forestryDictDigest;
  std::function<QString()> workflowSkillDigest;
  std::function<QList<Json>(const AgentSessionState&)> headlessSchemas;

  static const AgentPromptSources& current();
  // Replaces the readers as a whole (tests restore the previous ones afterwards).
  static void install(AgentPromptSources sources);

  QString forestryDigest() const { return forestryDictDigest ? forestryDictDigest() : QString(); }
  QString workflowDigest() const { return workflowSkillDigest ? workflowSkillDigest() : QString(); }
  QList<Json> schemasOf(const AgentSessionState& session) const;
};

// Base rules, dictionaries, workflow guides, background files, and the map (or its absence).
// `map` null: no map is open.
QString _buildSystemPrompt(AgentMapBridge* map, const AgentSessionState& session);

// The snapshot's JSON with its layers (at most 12) and selected feature indices (at most 20) cut
// to a 20,000-character budget, and a "truncations" list naming what was cut.
Json _snapshotJsonForPrompt(const MapSnapshot& snapshot);

// Lines on the map, the active and multi-selected layers, the selected features, the registered
// tables, the project codebook and the run's artifacts; each only when it applies.
QString _buildStateReminder(AgentMapBridge* map, const AgentSessionState& session,
                            const QStringList& artifacts);

}  // namespace terrakit
