#pragma once
// The issue kinds of the topology workbench and the summary of its last check: counts, the gap
// parameters used and the texts the workbench panel, the title-bar toolbar and the report show.
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace terrakit {

// In this order; a spike covers slivers too, a kink is a self-intersection.
enum class TopologyIssueKind { gap, overlap, spike, kink };

// Two decimals, then trailing zeros (and a point left bare) dropped: 0.5, 0, 10, 0.01.
QString topologyFmtCompact(double value);
// The gap check's bound in words: gaps wider than the tolerance (metres) are not looked for.
QString topologyGapScopeNote(double toleranceM);

// "缝隙", "重叠", "突刺", "扭结".
QString topologyIssueLabel(TopologyIssueKind kind);

struct TopologyIssueGroup {
  TopologyIssueKind kind = TopologyIssueKind::gap;
  QString label;
  int count = 0;
  bool operator==(const TopologyIssueGroup&) const = default;
};

// The four groups in kind order, each with its count.
QList<TopologyIssueGroup> topologyWorkbenchGroups(int gapCount, int overlapCount, int spikeCount,
                                                  int kinkCount);

class TopologyWorkbenchSummary {
public:
  int gapCount = 0;
  int overlapCount = 0;
  int spikeCount = 0;
  int kinkCount = 0;
  double tolerance = 0.5;  // metres
  double minArea = 0;      // m²
  QString scopeLabel = QStringLiteral("当前图层");
  // While work runs, what it is doing ("检查缝隙…"): the counts are not yet a result.
  QString runningLabel;
  // The last full check stopped before every detector had ended.
  bool incomplete = false;
  // Which kinds, by kind index, were checked on the layer as it now is. A count of a kind not
  // checked is no finding: a one-kind check empties the other lists, and so do the checks that
  // follow a repair.
  std::array<bool, 4> checked{true, true, true, true};

  int total() const { return gapCount + overlapCount + spikeCount + kinkCount; }
  bool isChecked(TopologyIssueKind kind) const { return checked[size_t(kind)]; }
  bool allChecked() const;
  // The labels of the kinds checked (or not), in kind order.
  QStringList checkedLabels(bool wasChecked = true) const;
  // "发现 7 处问题", or "未发现问题" once every kind was checked and nothing found; while work
  // runs, what it does; after a check stopped early with nothing found, "质检未完成"; nothing
  // checked, "尚未质检"; some kinds checked with nothing found, "已查重叠：无问题".
  QString statusLabel() const;
  // The report's result: the status, and the kinds left unchecked ("（未检查：缝隙、突刺）").
  QString resultLabel() const;
  // "当前图层 · 容差 0.5m · 最小面积 0m²".
  QString parameterLabel() const;
  // What the gap check leaves out: gaps wider than the tolerance, which is also the largest
  // width the check measures.
  QString gapScopeLabel() const;
  // What to deal with first, as one sentence, led by what was checked when not every kind
  // was; empty while work runs.
  QString aiSuggestion() const;
  // The first and second groups in kind order that hold issues.
  std::optional<TopologyIssueGroup> _primaryGroup() const;
  std::optional<TopologyIssueGroup> _secondaryGroup() const;

private:
  QList<TopologyIssueGroup> groupsWithIssues() const;
};

}  // namespace terrakit
