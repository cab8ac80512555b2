/*
 * Checks the two cards a chat shows when it needs the user: one asks to allow an operation, the
 * other asks a question. Each card is built straight from a request and callbacks, without a panel
 * around it. The tests read its labels and press its buttons, and the callbacks note what came
 * back and in which order. Parts a request has no use for are expected to be missing, with a null
 * accessor, not merely hidden.
 */
#include "features/ai_chat/ai_chat_cards.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

ToolApprovalRequest approval(const QString& summary, std::optional<ToolTargetSummary> target = {},
                             QStringList details = {}) {
  ToolApprovalRequest r;
  r.preflight.summary = summary;
  r.preflight.target = std::move(target);
  r.preflight.details = std::move(details);
  return r;
}

// Each part may be absent, and the card writes a line only for a part with content. A blank name
// therefore counts like a missing one, and a target without a single line gets no box at all.
ToolTargetSummary target(std::optional<QString> name, std::optional<QString> path,
                         std::optional<int> count) {
  ToolTargetSummary t;
  t.kind = "layer";
  t.name = std::move(name);
  t.path = std::move(path);
  t.count = count;
  return t;
}

TEST(ApprovalCard, ShowsTheImpactTargetAndDetailsItWasGiven) {
  struct Case {
    const char* what;
    ToolApprovalRequest request;
    QString impact;
    std::optional<QString> targets;  // none: no target box
    std::optional<QString> details;  // none: no detail box
  };
  // The last case has a detail that repeats the target's path, 文件路径：/data/小班.shp. It is dropped
  // because the target box already shows that path, while 另存为 names a different path and stays.
  const QList<Case> cases = {
      {"empty summary", approval("  "), "这项操作会改变现有数据，请确认后继续。", {}, {}},
      {"summary trimmed", approval(" 将删除图层 "), "影响范围：将删除图层", {}, {}},
      {"name and count",
       approval("删除要素", target(" 地块 ", std::nullopt, 12)),
       "影响范围：删除要素",
       "目标：地块\n数量：12 项",
       {}},
      {"blank name, path",
       approval("写文件", target("  ", " /out/a.csv ", std::nullopt)),
       "影响范围：写文件",
       "路径：/out/a.csv",
       {}},
      {"target without lines",
       approval("x", target(std::nullopt, std::nullopt, std::nullopt)),
       "影响范围：x",
       {},
       {}},
      {"blank details", approval("x", {}, {" ", "", "\t"}), "影响范围：x", {}, {}},
      {"details trimmed",
       approval("x", {}, {" 要素 #1：name a → b ", "", "共 3 项"}),
       "影响范围：x",
       {},
       "要素 #1：name a → b\n共 3 项"},
      {"the path named once",
       approval("打开文件", target(std::nullopt, "/data/小班.shp", std::nullopt),
                {"文件路径：/data/小班.shp", "另存为：/data/out/小班.shp"}),
       "影响范围：打开文件", "路径：/data/小班.shp", "另存为：/data/out/小班.shp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ApprovalCard card(c.request, {}, {});
    EXPECT_EQ(card.impactLabel()->text(), c.impact);
    // Stops the test on a mismatch, because the label read next would be a null pointer.
    ASSERT_EQ(card.targetLabel() != nullptr, c.targets.has_value());
    if (c.targets) {
      EXPECT_EQ(card.targetLabel()->text(), *c.targets);
    }
    ASSERT_EQ(card.detailLabel() != nullptr, c.details.has_value());
    if (c.details) {
      EXPECT_EQ(card.detailLabel()->text(), *c.details);
    }
  }
}

TEST(ApprovalCard, ButtonsRunTheirActions) {
  QStringList pressed;
  // Cancel is pressed before allow, so the recorded order shows that each button runs its own
  // callback. The card does not lock itself after the first press.
  ApprovalCard card(
      approval("x"), [&] { pressed << "allow"; }, [&] { pressed << "cancel"; });
  EXPECT_EQ(card.allowButton()->text(), "允许一次");
  EXPECT_EQ(card.cancelButton()->text(), "取消");
  QTest::mouseClick(card.cancelButton(), Qt::LeftButton);
  QTest::mouseClick(card.allowButton(), Qt::LeftButton);
  EXPECT_EQ(pressed, QStringList({"cancel", "allow"}));
}

struct Answers {
  QList<std::optional<QString>> given;
  std::function<void(const std::optional<QString>&)> fn() {
    // The callback keeps a pointer to this object, so an Answers must outlive the card it is given
    // to. The tests declare it before the card for that reason.
    return [this](const std::optional<QString>& a) { given.append(a); };
  }
};

TEST(AskUserCard, OptionsWithoutFreeTextShowOnlyTheOptionsAndSkip) {
  Answers answers;
  AskUserCard card({"哪个图层？", {"道路", "河流"}, false}, answers.fn());
  EXPECT_EQ(card.questionLabel()->text(), "哪个图层？");
  ASSERT_EQ(card.optionButtons().size(), 2);
  EXPECT_EQ(card.optionButtons().at(0)->text(), "道路");
  EXPECT_EQ(card.answerField(), nullptr);
  EXPECT_EQ(card.answerButton(), nullptr);
  EXPECT_EQ(card.skipButton()->text(), "跳过");
  QTest::mouseClick(card.optionButtons().at(1), Qt::LeftButton);
  QTest::mouseClick(card.skipButton(), Qt::LeftButton);
  // An option answers with its text and 跳过 with an empty optional, so a skipped question can be
  // told from an empty string.
  ASSERT_EQ(answers.given.size(), 2);
  EXPECT_EQ(answers.given.at(0), QString("河流"));
  EXPECT_EQ(answers.given.at(1), std::nullopt) << "跳过 answers nothing";
}

TEST(AskUserCard, TheFreeAnswerIsTrimmedAndABlankOneDoesNothing) {
  Answers answers;
  AskUserCard card({"范围？", {}, true}, answers.fn());
  EXPECT_TRUE(card.optionButtons().isEmpty());
  ASSERT_NE(card.answerField(), nullptr);
  EXPECT_EQ(card.answerField()->placeholderText(), "或输入你的回答…");
  EXPECT_EQ(card.answerButton()->text(), "回答");

  card.answerField()->setText("   ");
  // The button and the Return key are both tried, since either one can submit the field.
  QTest::mouseClick(card.answerButton(), Qt::LeftButton);
  QTest::keyClick(card.answerField(), Qt::Key_Return);
  EXPECT_TRUE(answers.given.isEmpty()) << "blanks answer nothing";
  EXPECT_EQ(card.answerField()->text(), "   ") << "the card stays as it was";

  card.answerField()->setText(" 北京市 ");
  QTest::keyClick(card.answerField(), Qt::Key_Return);
  // The card takes a second answer after the first one, so closing it or ignoring repeats is up to
  // its owner.
  card.answerField()->setText("上海");
  QTest::mouseClick(card.answerButton(), Qt::LeftButton);
  ASSERT_EQ(answers.given.size(), 2);
  EXPECT_EQ(answers.given.at(0), QString("北京市"));
  EXPECT_EQ(answers.given.at(1), QString("上海"));
}

}  // namespace
}  // namespace terrakit
