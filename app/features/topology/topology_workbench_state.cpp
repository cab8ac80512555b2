/*
 * Turns the counts and flags of the last topology check into the short texts that are shown for
 * it. Each text is computed afresh from the summary's fields, with nothing cached, so a changed
 * field shows at the next call. The list of four groups fixes the kind order, and the labels, the
 * checked and unchecked lists and the choice of what to repair first all follow it. Running work
 * outranks every result, and an issue count outranks the note that a check was incomplete.
 */
#include "features/topology/topology_workbench_state.h"

#include <QRegularExpression>

#include <algorithm>

namespace terrakit {

QString topologyFmtCompact(double value) {
  QString text = QString::number(value, 'f', 2);
  if (text.contains(u'.')) {
    // The point is optional in the pattern so that it goes along with a fraction of zeros: "10.00"
    // loses ".00" and "0.50" only its last zero. The match must reach the end of the text, so the
    // zero of the 10 itself stays.
    static const QRegularExpression trailing(QStringLiteral("\\.?0+$"));
    const QRegularExpressionMatch m = trailing.match(text);
    if (m.hasMatch()) text.remove(m.capturedStart(), m.capturedLength());
  }
  return text;
}

QString topologyIssueLabel(TopologyIssueKind kind) {
  switch (kind) {
    case TopologyIssueKind::gap:
      return QStringLiteral("缝隙");
    case TopologyIssueKind::overlap:
      return QStringLiteral("重叠");
    case TopologyIssueKind::spike:
      return QStringLiteral("突刺");
    case TopologyIssueKind::kink:
      return QStringLiteral("扭结");
  }
  return {};
}

QList<TopologyIssueGroup> topologyWorkbenchGroups(int gapCount, int overlapCount, int spikeCount,
                                                  int kinkCount) {
  using K = TopologyIssueKind;
  // This order must stay that of the enum, whose values index the checked flags. It also ranks the
  // repairs, because the first group with issues is suggested first.
  return {{K::gap, topologyIssueLabel(K::gap), gapCount},
          {K::overlap, topologyIssueLabel(K::overlap), overlapCount},
          {K::spike, topologyIssueLabel(K::spike), spikeCount},
          {K::kink, topologyIssueLabel(K::kink), kinkCount}};
}

QList<TopologyIssueGroup> TopologyWorkbenchSummary::groupsWithIssues() const {
  QList<TopologyIssueGroup> out;
  for (const TopologyIssueGroup& g :
       topologyWorkbenchGroups(gapCount, overlapCount, spikeCount, kinkCount))
    if (g.count >= 1) out << g;
  return out;
}

// First means first in kind order, not largest: with 1 gap and 50 overlaps this is the gap group.
std::optional<TopologyIssueGroup> TopologyWorkbenchSummary::_primaryGroup() const {
  const QList<TopologyIssueGroup> groups = groupsWithIssues();
  if (groups.isEmpty()) return std::nullopt;
  return groups[0];
}

std::optional<TopologyIssueGroup> TopologyWorkbenchSummary::_secondaryGroup() const {
  const QList<TopologyIssueGroup> groups = groupsWithIssues();
  if (groups.size() < 2) return std::nullopt;
  return groups[1];
}

bool TopologyWorkbenchSummary::allChecked() const {
  return std::all_of(checked.begin(), checked.end(), [](bool c) { return c; });
}

QStringList TopologyWorkbenchSummary::checkedLabels(bool wasChecked) const {
  QStringList out;
  // The zero counts are placeholders; only the kinds and labels of the groups are used here.
  for (const TopologyIssueGroup& g : topologyWorkbenchGroups(0, 0, 0, 0))
    if (isChecked(g.kind) == wasChecked) out << g.label;
  return out;
}

QString TopologyWorkbenchSummary::statusLabel() const {
  if (!runningLabel.isEmpty()) return runningLabel;
  const int n = total();
  // Comes before the incomplete test, so a stopped check that found something reports its count;
  // resultLabel() adds the missing note.
  if (n > 0) return QStringLiteral("发现 ") + QString::number(n) + QStringLiteral(" 处问题");
  if (incomplete) return QStringLiteral("质检未完成");
  if (allChecked()) return QStringLiteral("未发现问题");
  const QStringList done = checkedLabels();
  if (done.isEmpty()) return QStringLiteral("尚未质检");
  return QStringLiteral("已查") + done.join(QStringLiteral("、")) + QStringLiteral("：无问题");
}

QString TopologyWorkbenchSummary::resultLabel() const {
  if (!runningLabel.isEmpty() || allChecked()) return statusLabel();
  // The prefix is added only when there are issues, since without them the status already says the
  // check was incomplete. With 3 issues and kinks unchecked the result is "质检未完成，发现 3
  // 处问题（未检查：扭结）".
  const QString status =
      incomplete && total() > 0 ? QStringLiteral("质检未完成，") + statusLabel() : statusLabel();
  return status + QStringLiteral("（未检查：") + checkedLabels(false).join(QStringLiteral("、")) +
         QStringLiteral("）");
}

QString TopologyWorkbenchSummary::parameterLabel() const {
  return scopeLabel + QStringLiteral(" · 容差 ") + topologyFmtCompact(tolerance) +
         QStringLiteral("m · 最小面积 ") + topologyFmtCompact(minArea) + QStringLiteral("m²");
}

QString TopologyWorkbenchSummary::gapScopeLabel() const { return topologyGapScopeNote(tolerance); }

QString topologyGapScopeNote(double toleranceM) {
  const QString width = topologyFmtCompact(toleranceM) + QStringLiteral("m");
  return QStringLiteral("缝隙只查宽度 ≤ ") + width + QStringLiteral(" 的；宽于 ") + width +
         QStringLiteral(" 的缝隙不在检查范围内，可调大容差后重查");
}

// Builds a lead about what was checked, then adds either a closing remark or the suggested order
// of repair. With only overlaps checked and 3 found, the opening claim is cleared, the lead names
// the checked and unchecked kinds, and the text ends with "建议先处理 3 处重叠。".
QString TopologyWorkbenchSummary::aiSuggestion() const {
  if (!runningLabel.isEmpty()) return {};
  const QString sep = QStringLiteral("、");
  const QStringList done = checkedLabels();
  QString lead = incomplete ? QStringLiteral("当前图层拓扑质检未完成，结果不全。")
                            : QStringLiteral("已完成当前图层拓扑质检。");
  // Only a check of every kind on the layer as it now is completes it; otherwise say what was
  // checked and what was not.
  if (!incomplete && !allChecked()) lead.clear();
  if (!allChecked() && !done.isEmpty()) {
    lead += QStringLiteral("已检查") + done.join(sep) + QStringLiteral("，未检查") +
            checkedLabels(false).join(sep) + QStringLiteral("。");
  } else if (done.isEmpty() && total() > 0) {
    // Lists of the layer as it was before a change: none of them is a check of it now.
    lead += QStringLiteral("所列问题是图层修改前查出的，当前图层尚未重新检查。");
  }
  const std::optional<TopologyIssueGroup> primary = _primaryGroup();
  // Past this return the primary group is known to exist, which the dereferences below rely on.
  if (total() <= 0 || !primary) {
    if (allChecked() && !incomplete) return lead + QStringLiteral("未发现需要处理的问题。");
    // The lead is still empty in this case, so leaving it out loses nothing.
    if (done.isEmpty() && !incomplete) return QStringLiteral("尚未检查当前图层，可开始质检。");
    if (incomplete) return lead + QStringLiteral("可重新开始质检。");
    // Reached when some kinds but not all were checked, the check was not cut short and nothing
    // was found.
    return lead + QStringLiteral("已检查的类型未发现问题，可开始质检检查全部类型。");
  }
  const QString first = lead + QStringLiteral("建议先处理 ") + QString::number(primary->count) +
                        QStringLiteral(" 处") + primary->label;
  const std::optional<TopologyIssueGroup> secondary = _secondaryGroup();
  if (!secondary) return first + QStringLiteral("。");
  return first + QStringLiteral("，再处理") + secondary->label + QStringLiteral("问题。");
}

}  // namespace terrakit
