#pragma once
// Splits a command of the form "先 A 再 B" or "A 然后 B" into its two step texts, so that each
// can run as its own local call; "除了 A 都 B" is one step and never split. Holds no state.
#include <QList>
#include <QString>

#include <optional>

namespace terrakit {

struct IntentPlanStep {
  QString text;
};

struct IntentPlan {
  QList<IntentPlanStep> steps;
  bool readOnly = false;  // the whole command names no write action

  static std::optional<IntentPlan> tryParse(const QString& text);

  // Whether the text asks to delete, remove, modify, edit, overwrite or clear something.
  static bool _hasWriteAction(const QString& text);
};

}  // namespace terrakit
