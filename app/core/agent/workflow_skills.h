#pragma once
// The built-in step-by-step guides of special workflows the assistant reads before it starts one
// (annual change checks, net areas), and the one-line catalogue of them that goes into the
// system prompt.
#include <QList>
#include <QString>

#include <optional>

namespace terrakit {

struct WorkflowSkill {
  QString key;
  QString label;
  QString summary;
  QString body;  // Markdown, ending with a line feed
};

class WorkflowSkillStore {
public:
  // The guides in catalogue order.
  static const QList<WorkflowSkill>& all();
  // The guide whose key is exactly the trimmed text; keys are matched case-sensitively.
  static std::optional<WorkflowSkill> byKey(const QString& key);
  // "key(label：summary)" per guide in catalogue order, joined by "；".
  static QString catalogDigest();
};

}  // namespace terrakit
