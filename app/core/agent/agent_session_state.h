#pragma once
// The assistant's state for one conversation, shared by every tool call of its runs.
#include "core/agent/project_codebook.h"

#include <QString>

namespace terrakit {

class AgentSessionState {
public:
  explicit AgentSessionState(QString id = {}) : _id(std::move(id)) {}
  const QString& id() const { return _id; }

  const ProjectCodebook& codebook() const { return _codebook; }
  // The codebook becomes the merge of the current one with `codebook`.
  void mergeCodebook(const ProjectCodebook& codebook) { _codebook = _codebook.merge(codebook); }

private:
  QString _id;
  ProjectCodebook _codebook;
};

}  // namespace terrakit
