#pragma once
// The assistant's state for one conversation, shared by every tool call of its runs: the project
// codebook, the files registered as SQL tables, the recently addressed layers and the attribute
// edits that can still be undone.
#include "core/agent/agent_edit_checkpoint.h"
#include "core/agent/conversation_entity_memory.h"
#include "core/agent/headless_source_namespace.h"
#include "core/agent/initial_messages.h"
#include "core/agent/project_codebook.h"

#include <QString>

#include <memory>

namespace terrakit {

class AgentSessionState {
public:
  explicit AgentSessionState(QString id = {}) : _id(std::move(id)), _headless(_id) {}
  const QString& id() const { return _id; }

  const ProjectCodebook& codebook() const { return _codebook; }
  // Replaces the codebook as a whole, as restoring a stored conversation does.
  void setCodebook(ProjectCodebook codebook) { _codebook = std::move(codebook); }
  // The codebook becomes the merge of the current one with `codebook`.
  void mergeCodebook(const ProjectCodebook& codebook) { _codebook = _codebook.merge(codebook); }

  HeadlessSourceNamespace& headless() { return _headless; }
  const HeadlessSourceNamespace& headless() const { return _headless; }
  ConversationEntityMemory& entityMemory() { return _entityMemory; }
  const ConversationEntityMemory& entityMemory() const { return _entityMemory; }
  AgentCheckpointStore& checkpoints() { return _checkpoints; }
  const AgentCheckpointStore& checkpoints() const { return _checkpoints; }
  // What cutting this conversation's history to the window has read, for its next runs. Shared:
  // a worker may still be reading a finished answer into it.
  const std::shared_ptr<HistoryCutMemo>& historyCut() const { return _historyCut; }

  // Forgets the registered tables and the undoable edits; the codebook and the remembered layers
  // stay.
  void clearEphemeralState() {
    _headless.clear();
    _checkpoints.clear();
  }

private:
  QString _id;
  ProjectCodebook _codebook;
  HeadlessSourceNamespace _headless;
  ConversationEntityMemory _entityMemory;
  AgentCheckpointStore _checkpoints;
  std::shared_ptr<HistoryCutMemo> _historyCut = std::make_shared<HistoryCutMemo>();
};

}  // namespace terrakit
