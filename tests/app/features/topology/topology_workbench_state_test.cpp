// The summary of a topology check: status, parameter line, groups and the suggestion.
#include "features/topology/topology_workbench_state.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// Sets the four counts and leaves the rest at its defaults. That includes the checked flags, whose
// default reads as all four kinds checked, so a plain summary describes a completed check.
TopologyWorkbenchSummary summary(int gaps, int overlaps, int spikes, int kinks) {
  TopologyWorkbenchSummary s;
  s.gapCount = gaps;
  s.overlapCount = overlaps;
  s.spikeCount = spikes;
  s.kinkCount = kinks;
  return s;
}

// One row of the table below: the counts, then the two texts expected for them. The last two
// members have defaults, so rows for a finished check can leave them out.
struct SuggestionCase {
  int gaps, overlaps, spikes, kinks;
  const char* status;
  const char* suggestion;
  const char* running = "";  // what runs meanwhile
  bool incomplete = false;   // the last check stopped early
};

class TopologySummaryTexts : public ::testing::TestWithParam<SuggestionCase> {};

// A running label takes precedence over the other states: it becomes the status itself and the
// suggestion stays empty, even with 2 gaps counted and the incomplete flag set. Once nothing runs,
// an incomplete check without findings says so in its status, while one with findings shows their
// number and leaves the warning to the suggestion.
TEST_P(TopologySummaryTexts, StatusAndSuggestionFollowTheCounts) {
  const SuggestionCase& c = GetParam();
  TopologyWorkbenchSummary s = summary(c.gaps, c.overlaps, c.spikes, c.kinks);
  s.runningLabel = QString::fromUtf8(c.running);
  s.incomplete = c.incomplete;
  EXPECT_EQ(s.statusLabel(), QString::fromUtf8(c.status));
  EXPECT_EQ(s.aiSuggestion(), QString::fromUtf8(c.suggestion));
}

// The status adds up all kinds, so 5 gaps and 2 spikes give 7. The suggestion names the first kind
// with its count and the second by name only, and leaves out the second part when just one kind
// has issues.
INSTANTIATE_TEST_SUITE_P(
    Counts, TopologySummaryTexts,
    ::testing::Values(
        SuggestionCase{5, 0, 2, 0, "发现 7 处问题",
                       "已完成当前图层拓扑质检。建议先处理 5 处缝隙，再处理突刺问题。"},
        SuggestionCase{0, 0, 0, 3, "发现 3 处问题",
                       "已完成当前图层拓扑质检。建议先处理 3 处扭结。"},
        SuggestionCase{0, 4, 0, 1, "发现 5 处问题",
                       "已完成当前图层拓扑质检。建议先处理 4 处重叠，再处理扭结问题。"},
        SuggestionCase{0, 0, 0, 0, "未发现问题", "已完成当前图层拓扑质检。未发现需要处理的问题。"},
        // Nothing is a result while the detectors run, nor after a check stopped early.
        SuggestionCase{0, 0, 0, 0, "检查重叠…", "", "检查重叠…"},
        SuggestionCase{2, 0, 0, 0, "检查重叠…", "", "检查重叠…", true},
        SuggestionCase{0, 0, 0, 0, "质检未完成",
                       "当前图层拓扑质检未完成，结果不全。可重新开始质检。", "", true},
        SuggestionCase{2, 0, 0, 0, "发现 2 处问题",
                       "当前图层拓扑质检未完成，结果不全。建议先处理 2 处缝隙。", "", true}));

// Which kinds were checked on the layer as it is: a count of a kind never checked is no
// finding, and only a check of all four completes the layer's check.
TEST(TopologySummary, KindsNotCheckedAreNamedNotCountedAsClean) {
  struct Case {
    int gaps, overlaps, spikes, kinks;
    // The flags follow the order gap, overlap, spike, kink, the same as the counts; {false, true,
    // false, false} means that only overlaps were checked.
    std::array<bool, 4> checked;
    bool incomplete;
    const char* status;
    const char* result;
    const char* suggestion;
  };
  // The last row has counts but no checked kind: its findings date from before the layer was
  // edited. They are still listed, yet all four kinds are named as unchecked and the suggestion
  // says the results are from before the change.
  const Case cases[] = {
      {0,
       0,
       0,
       0,
       {false, true, false, false},
       false,
       "已查重叠：无问题",
       "已查重叠：无问题（未检查：缝隙、突刺、扭结）",
       "已检查重叠，未检查缝隙、突刺、扭结。已检查的类型未发现问题，可开始质检检查全部类型。"},
      {0,
       0,
       0,
       0,
       {true, true, true, false},
       false,
       "已查缝隙、重叠、突刺：无问题",
       "已查缝隙、重叠、突刺：无问题（未检查：扭结）",
       "已检查缝隙、重叠、突刺，未检查扭结。已检查的类型未发现问题，可开始质检检查全部类型。"},
      {0,
       0,
       0,
       0,
       {false, false, false, false},
       false,
       "尚未质检",
       "尚未质检（未检查：缝隙、重叠、突刺、扭结）",
       "尚未检查当前图层，可开始质检。"},
      {0,
       2,
       0,
       0,
       {false, true, false, false},
       false,
       "发现 2 处问题",
       "发现 2 处问题（未检查：缝隙、突刺、扭结）",
       "已检查重叠，未检查缝隙、突刺、扭结。建议先处理 2 处重叠。"},
      {2,
       0,
       0,
       0,
       {true, false, false, false},
       true,
       "发现 2 处问题",
       "质检未完成，发现 2 处问题（未检查：重叠、突刺、扭结）",
       "当前图层拓扑质检未完成，结果不全。已检查缝隙，未检查重叠、突刺、扭结。建议先处理 2 "
       "处缝隙。"},
      {0,
       1,
       1,
       0,
       {false, false, false, false},
       false,
       "发现 2 处问题",
       "发现 2 处问题（未检查：缝隙、重叠、突刺、扭结）",
       "所列问题是图层修改前查出的，当前图层尚未重新检查。建议先处理 1 处重叠，再处理突刺问题。"},
  };
  for (const Case& c : cases) {
    TopologyWorkbenchSummary s = summary(c.gaps, c.overlaps, c.spikes, c.kinks);
    s.checked = c.checked;
    s.incomplete = c.incomplete;
    EXPECT_EQ(s.statusLabel(), QString::fromUtf8(c.status));
    // The result line extends the status with a note of the unchecked kinds. It also puts the
    // unfinished state in front of the count, which the status leaves out: compare the row with 2
    // gaps and the incomplete flag.
    EXPECT_EQ(s.resultLabel(), QString::fromUtf8(c.result));
    EXPECT_EQ(s.aiSuggestion(), QString::fromUtf8(c.suggestion));
    // No row has all four kinds checked, so the word for a completed check must not turn up in any
    // suggestion.
    EXPECT_FALSE(s.aiSuggestion().contains(QStringLiteral("已完成"))) << c.status;
  }
  // Every kind checked: the texts of a completed check, the result line without a note.
  TopologyWorkbenchSummary all = summary(0, 0, 0, 0);
  EXPECT_EQ(all.resultLabel(), QStringLiteral("未发现问题"));
}

// The group list keeps kinds with a count of 0, so it has four entries for every summary here. The
// primary and secondary groups skip them: with 5, 0, 2, 0 they are gaps and spikes, passing over
// the overlaps between.
TEST(TopologySummary, GroupsCountEveryKindInOrder) {
  const TopologyWorkbenchSummary s = summary(5, 0, 2, 0);
  using K = TopologyIssueKind;
  const QList<TopologyIssueGroup> expected{{K::gap, QStringLiteral("缝隙"), 5},
                                           {K::overlap, QStringLiteral("重叠"), 0},
                                           {K::spike, QStringLiteral("突刺"), 2},
                                           {K::kink, QStringLiteral("扭结"), 0}};
  EXPECT_EQ(topologyWorkbenchGroups(5, 0, 2, 0), expected);
  // The group is optional and empty when nothing was found, so it must be asserted before it is
  // dereferenced.
  ASSERT_TRUE(s._primaryGroup());
  EXPECT_EQ(s._primaryGroup()->kind, K::gap);
  ASSERT_TRUE(s._secondaryGroup());
  EXPECT_EQ(s._secondaryGroup()->kind, K::spike);
  EXPECT_FALSE(summary(0, 0, 0, 3)._secondaryGroup());
  EXPECT_FALSE(summary(0, 0, 0, 0)._primaryGroup());
}

// Numbers are rounded to two decimals and then lose their trailing zeros: 0.004 becomes 0.00 and
// then 0, while 100 keeps its zeros because they stand before the point. A minimum area shown as 0
// may therefore still be a small positive value.
TEST(TopologySummary, ParameterLineWritesNumbersCompactly) {
  struct Case {
    double tolerance, minArea;
    const char* line;
  };
  for (const Case& c : {Case{0.5, 0, "当前图层 · 容差 0.5m · 最小面积 0m²"},
                        Case{1.25, 0.5, "当前图层 · 容差 1.25m · 最小面积 0.5m²"},
                        Case{100, 12.3, "当前图层 · 容差 100m · 最小面积 12.3m²"},
                        Case{0.01, 0.004, "当前图层 · 容差 0.01m · 最小面积 0m²"},
                        Case{2, 10.10, "当前图层 · 容差 2m · 最小面积 10.1m²"}}) {
    TopologyWorkbenchSummary s;
    s.tolerance = c.tolerance;
    s.minArea = c.minArea;
    EXPECT_EQ(s.parameterLabel(), QString::fromUtf8(c.line)) << c.tolerance << " " << c.minArea;
  }
}

// The summary says what the gap check leaves out: gaps wider than the tolerance.
TEST(TopologySummary, GapScopeNamesTheToleranceAsTheWidestGap) {
  TopologyWorkbenchSummary s;
  s.tolerance = 0.5;
  EXPECT_EQ(
      s.gapScopeLabel(),
      QStringLiteral("缝隙只查宽度 ≤ 0.5m 的；宽于 0.5m 的缝隙不在检查范围内，可调大容差后重查"));
  // Changing the tolerance on the same summary changes the label, in both places where it stands,
  // so the text has to be built from the current value on each call.
  s.tolerance = 2;
  EXPECT_EQ(s.gapScopeLabel(),
            QStringLiteral("缝隙只查宽度 ≤ 2m 的；宽于 2m 的缝隙不在检查范围内，可调大容差后重查"));
}

}  // namespace
}  // namespace terrakit
