// The built-in workflow guides: exact-key lookup after trimming, the catalogue line of the
// system prompt, and the bodies' layout (indented continuation lines, a closing line feed).
#include "core/agent/workflow_skills.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace terrakit;

// Only the blanks around the key are forgiven: " net-area " finds its guide, while the upper-case
// form and an empty string give no value. A change that ignored letter case would break this test.
TEST(WorkflowSkillStore, KeysAreTrimmedThenMatchedExactly) {
  const std::optional<WorkflowSkill> net = WorkflowSkillStore::byKey(QStringLiteral(" net-area "));
  ASSERT_TRUE(net);
  EXPECT_EQ(net->key, "net-area");
  EXPECT_EQ(net->label, QStringLiteral("净面积计算"));
  EXPECT_FALSE(WorkflowSkillStore::byKey(QStringLiteral("NET-AREA")));
  EXPECT_FALSE(WorkflowSkillStore::byKey(QString()));
  EXPECT_EQ(WorkflowSkillStore::byKey(QStringLiteral("annual-change-qc"))->label,
            QStringLiteral("年度变更质检"));
}

TEST(WorkflowSkillStore, CatalogueLineListsTheGuidesInOrder) {
  // The whole line is compared, so rewording, adding or reordering a guide means changing this
  // text too. Each entry is the key, then label and summary in ASCII brackets, with a full-width
  // semicolon between entries.
  EXPECT_EQ(WorkflowSkillStore::catalogDigest(),
            QStringLiteral("annual-change-qc(年度变更质检：前后两期小班数据对比、变化图斑提取与质"
                           "检汇总)；net-area(净面积计算：叠加扣除压占（道路/水域等）后计算小班净"
                           "面积并汇总)"));
}

TEST(WorkflowSkillStore, BodiesKeepTheirLinesAndIndents) {
  struct Case {
    const char* key;
    int lines;
    int line;  // 1-based
    QString text;
  };
  const Case cases[] = {
      {"annual-change-qc", 24, 1, QStringLiteral("# 年度变更质检流程")},
      {"annual-change-qc", 24, 2, QString()},
      {"annual-change-qc", 24, 8,
       QStringLiteral("   不需要看图时可走后台路线）。分不清哪期是前期时，先向用户确认，")},
      {"annual-change-qc", 24, 19,
       QStringLiteral("   用户要成果文件时用 generate_qc_report 或导出工具，导出前确认路径。")},
      {"annual-change-qc", 24, 24,
       QStringLiteral("- 修复、写回、覆盖导出均为破坏性操作，必须逐项经用户确认。")},
      {"net-area", 22, 10,
       QStringLiteral("   坐标系与带号一致；不一致先用 transform_crs 转为一致坐标系")},
      {"net-area", 22, 13,
       QStringLiteral("4. **净面积计算**：用 net_area 计算净面积；需要把结果写回属性字段时，")},
      {"net-area", 22, 22, QStringLiteral("  必要时先对压占图层做融合处理再扣除。")},
  };
  for (const Case& c : cases) {
    // The optional is dereferenced unchecked, so every key in the table must name an existing
    // guide.
    const QString body = WorkflowSkillStore::byKey(QString::fromUtf8(c.key))->body;
    ASSERT_TRUE(body.endsWith(u'\n')) << c.key;
    // Dropping the closing line feed first keeps split from adding an empty last element: "a\nb\n"
    // would otherwise count as three lines.
    const QStringList lines = body.chopped(1).split(u'\n');
    // A wrong count ends the test here, before the index below could run past the list.
    ASSERT_EQ(lines.size(), c.lines) << c.key;
    EXPECT_EQ(lines[c.line - 1], c.text) << c.key << " line " << c.line;
  }
}
