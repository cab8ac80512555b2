/*
 * Splits a command by matching it against a few sentence forms, tried in a fixed order, and marks
 * the whole command as read-only or not. Text that fits no form, or does not fall cleanly into two
 * steps, gives nullopt.
 */
#include "core/agent/intent/intent_plan.h"

#include "core/agent/intent/command_text.h"

namespace terrakit {

bool IntentPlan::_hasWriteAction(const QString& text) {
  static const QRegularExpression writeWords =
      command_text::pattern(QStringLiteral("删除|移除|修改|编辑|覆盖|清空"));
  return writeWords.match(text).hasMatch();
}

std::optional<IntentPlan> IntentPlan::tryParse(const QString& input) {
  using command_text::pattern;
  static const QRegularExpression allBut = pattern(QStringLiteral("^除了(.+?)都(.+)$"));
  // The lazy first group leaves a comma before 再 outside the step: "先A，再B" gives "A" and "B".
  static const QRegularExpression firstThen = pattern(QStringLiteral("^先(.+?)[，,]?再(.+)$"));
  static const QRegularExpression andThen = pattern(QStringLiteral("^(.+?)然后(.+)$"));
  static const QRegularExpression anotherThen = pattern(QStringLiteral("[，,]再"));

  const QString text = input.trimmed();
  if (text.isEmpty() || text.count(QStringLiteral("不是")) >= 2) return std::nullopt;
  const bool readOnly = !_hasWriteAction(text);
  // Tested before the two-step forms, so that a 然后 inside such a sentence does not split it.
  if (allBut.match(text).hasMatch()) return IntentPlan{{{text}}, readOnly};
  QRegularExpressionMatch m = firstThen.match(text);
  if (!m.hasMatch()) m = andThen.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QString first = m.captured(1).trimmed();
  const QString second = m.captured(2).trimmed();
  // A third step is refused: "先A，再B，再C" captures "B，再C" as its second part, which still holds
  // ",再".
  if (first.isEmpty() || second.isEmpty() || first.contains(u"然后") || second.contains(u"然后") ||
      anotherThen.match(second).hasMatch())
    return std::nullopt;
  return IntentPlan{{{first}, {second}}, readOnly};
}

}  // namespace terrakit
