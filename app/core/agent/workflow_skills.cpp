/*
 * Keeps the workflow guides in one fixed table and serves them as a list, by key, or as a one-line
 * digest. The bodies are Chinese Markdown assembled from lists of lines. all() builds the table at
 * its first call and keeps it; byKey() and catalogDigest() both read it, so a guide added there
 * shows up in both. The digest carries the keys that byKey() takes, but not the bodies.
 */
#include "core/agent/workflow_skills.h"

#include <QHash>
#include <QStringList>

namespace terrakit {

namespace {

// A guide's body from its lines: each ends with a line feed, the last one too.
QString bodyOf(const QStringList& lines) { return lines.join(u'\n') + u'\n'; }

// The order of steps matters: field meanings are settled before changes are extracted, and repairs
// wait for the user's consent. Tool names such as change_detection are plain text here, so
// renaming a tool means editing the guide by hand.
QString annualChangeQcBody() {
  return bodyOf({
      QStringLiteral("# 年度变更质检流程"),
      QString(),
      QStringLiteral("适用：用户要对比前后两期小班/地类数据，提取变化图斑并质检汇总。"),
      QString(),
      QStringLiteral("## 步骤"),
      QString(),
      QStringLiteral("1. **确认两期数据**：确认前期、本期图层均已加载（用户只给文件路径且"),
      QStringLiteral("   不需要看图时可走后台路线）。分不清哪期是前期时，先向用户确认，"),
      QStringLiteral("   不要按图层顺序猜。"),
      QStringLiteral("2. **口径核对**：用 get_layer_info 确认两期的关键字段与口径一致——"),
      QStringLiteral("   林业地类（DI_LEI）与国土地类（DLBM/DLMC）口径不能混用；"),
      QStringLiteral("   字段名不一致时先向用户确认对应关系。"),
      QStringLiteral("3. **变化提取**：用 change_detection 提取新增、减少、属性变化图斑。"),
      QStringLiteral("4. **拓扑质检**：对变化结果用 detect_topology 检查重叠/缝隙/自相交；"),
      QStringLiteral("   发现问题先向用户说明数量与影响，征得同意后再 fix_topology。"),
      QStringLiteral("5. **属性校验**：变化图斑的关键代码字段（地类/树种/起源）先用字典"),
      QStringLiteral("   工具翻译核对；发现代码表外的值，向用户提示可能的录入错误。"),
      QStringLiteral("6. **汇总输出**：用 group_summary 按变化类型/地类汇总面积；"),
      QStringLiteral("   用户要成果文件时用 generate_qc_report 或导出工具，导出前确认路径。"),
      QString(),
      QStringLiteral("## 注意"),
      QString(),
      QStringLiteral("- 面积口径（椭球面积/投影面积）与单位（亩/公顷）不明确时先问用户。"),
      QStringLiteral("- 修复、写回、覆盖导出均为破坏性操作，必须逐项经用户确认。"),
  });
}

// Coordinate systems are compared before the overlay because a wrong zone distorts the areas. The
// closing note guards against double deduction: two occupied patches of 10 that share 4 take away
// 16, not 20.
QString netAreaBody() {
  return bodyOf({
      QStringLiteral("# 净面积计算流程"),
      QString(),
      QStringLiteral("适用：用户要从小班面积中扣除压占（道路、水域、建设用地等）得到净面积。"),
      QString(),
      QStringLiteral("## 步骤"),
      QString(),
      QStringLiteral("1. **确认输入**：明确目标小班图层与压占图层；有多个压占图层时逐一"),
      QStringLiteral("   与用户确认，不要漏算或多算。"),
      QStringLiteral("2. **坐标系核对**：用 get_layer_info / identify_crs_zone 确认参与图层"),
      QStringLiteral("   坐标系与带号一致；不一致先用 transform_crs 转为一致坐标系"),
      QStringLiteral("   （输出新图层，不覆盖原数据）。带号/投影不对会导致面积失真。"),
      QStringLiteral("3. **压占分析**：用 overlay_analysis 计算各小班被压占的面积。"),
      QStringLiteral("4. **净面积计算**：用 net_area 计算净面积；需要把结果写回属性字段时，"),
      QStringLiteral("   写回属破坏性操作，先向用户确认目标字段与覆盖规则。"),
      QStringLiteral("5. **汇总核对**：用 group_summary 按行政区/地类汇总净面积；"),
      QStringLiteral("   抽查若干图斑核对数值合理性（净面积不应为负、不应大于原面积）。"),
      QString(),
      QStringLiteral("## 注意"),
      QString(),
      QStringLiteral("- 面积单位（亩/公顷/平方米）与保留位数按用户要求，不明确先问。"),
      QStringLiteral("- 压占图斑之间可能互相重叠，重叠部分不应重复扣除；"),
      QStringLiteral("  必要时先对压占图层做融合处理再扣除。"),
  });
}

}  // namespace

const QList<WorkflowSkill>& WorkflowSkillStore::all() {
  // The values follow the field order of WorkflowSkill: key, label, summary, body. All four are
  // strings, so a swapped pair would still compile.
  static const QList<WorkflowSkill> skills = {
      {QStringLiteral("annual-change-qc"), QStringLiteral("年度变更质检"),
       QStringLiteral("前后两期小班数据对比、变化图斑提取与质检汇总"), annualChangeQcBody()},
      {QStringLiteral("net-area"), QStringLiteral("净面积计算"),
       QStringLiteral("叠加扣除压占（道路/水域等）后计算小班净面积并汇总"), netAreaBody()},
  };
  return skills;
}

std::optional<WorkflowSkill> WorkflowSkillStore::byKey(const QString& key) {
  // Built once, at first use; the list never changes.
  static const QHash<QString, qsizetype> index = [] {
    QHash<QString, qsizetype> out;
    const QList<WorkflowSkill>& skills = all();
    // Keys must stay unique: insert() replaces an earlier entry, so a repeated key would lead to
    // the later guide.
    for (qsizetype i = 0; i < skills.size(); ++i) out.insert(skills[i].key, i);
    return out;
  }();
  // " net-area " finds its guide, "Net-Area" does not.
  const auto it = index.constFind(key.trimmed());
  if (it == index.constEnd()) return std::nullopt;
  return all()[*it];
}

QString WorkflowSkillStore::catalogDigest() {
  QStringList items;
  for (const WorkflowSkill& s : all()) items << s.key + u'(' + s.label + u'：' + s.summary + u')';
  return items.join(u'；');
}

}  // namespace terrakit
