/*
 * Builds the quality-check report as Markdown in a single string, appended from top to bottom:
 * header lines, a table of counts, then a numbered section for each issue kind. The header wording
 * comes from the workbench summary, while the counts and the detail lines come from the issue
 * lists, so the caller must fill both from the same check or the result line and the table will
 * disagree. Two small helpers work on names alone: one turns a layer name into a proposed file
 * name, the other completes the path that was chosen.
 */
#include "features/topology/topology_report.h"

namespace terrakit {

// The unit is picked from the unrounded value, so 0.9999 prints as "100.0 cm" and not "1.00 m".
QString topologyFmtWidth(double x) {
  if (x >= 1) return QString::number(x, 'f', 2) + QStringLiteral(" m");
  if (x >= 0.01) return QString::number(x * 100, 'f', 1) + QStringLiteral(" cm");
  return QString::number(x * 1000, 'f', 1) + QStringLiteral(" mm");
}

// One square metre is 10000 cm², so 0.35 gives "3500 cm²". With no decimals, anything under half a
// square centimetre prints as "0 cm²".
QString topologyFmtArea(double x) {
  if (x >= 1) return QString::number(x, 'f', 2) + QStringLiteral(" m²");
  return QString::number(x * 10000, 'f', 0) + QStringLiteral(" cm²");
}

namespace {

// A kind that was not checked has no findings to tell, not none.
template <typename T, typename Line>
void section(QString& out, const QString& heading, bool checked, const QList<T>& items, Line line) {
  out += QStringLiteral("## ") + heading + u'\n' + u'\n';
  // The flag matters only for an empty list: issues that are present are listed even when their
  // kind is marked unchecked.
  if (items.isEmpty()) out += checked ? QStringLiteral("未发现。\n") : QStringLiteral("未检查。\n");
  for (qsizetype i = 0; i < items.size(); ++i)
    out += QString::number(i + 1) + QStringLiteral(". ") + line(items[i]) + u'\n';
  out += u'\n';
}

}  // namespace

QString topologyReportMarkdown(const TopologyReportInput& in) {
  QString out;
  out += QStringLiteral("# 拓扑质检报告\n\n");
  out += QStringLiteral("- 图层：") + in.layerName + u'\n';
  out += QStringLiteral("- 时间：") + in.writtenAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
         u'\n';
  out +=
      QStringLiteral("- 范围：当前图层") +
      (in.truncated ? QStringLiteral("（注意：数据未全部加载，仅检查了已加载要素）") : QString()) +
      u'\n';
  out += QStringLiteral("- 参数：") + in.summary.parameterLabel() + u'\n';
  out += QStringLiteral("- 结果：") + in.summary.resultLabel() + u'\n';
  out += QStringLiteral("\n## 问题汇总\n\n| 类型 | 数量 |\n| --- | ---: |\n");
  // Follows the same rule as the sections: "未检查" replaces a zero only, and a count above zero is
  // shown as it is.
  const auto countRow = [&out, &in](TopologyIssueKind kind, qsizetype n) {
    const QString count =
        n == 0 && !in.summary.isChecked(kind) ? QStringLiteral("未检查") : QString::number(n);
    out += QStringLiteral("| ") + topologyIssueLabel(kind) + QStringLiteral(" | ") + count +
           QStringLiteral(" |\n");
  };
  using K = TopologyIssueKind;
  countRow(K::gap, in.gaps.size());
  countRow(K::overlap, in.overlaps.size());
  countRow(K::spike, in.spikes.size());
  countRow(K::kink, in.kinks.size());
  out += u'\n';
  section(out, QStringLiteral("缝隙明细"), in.summary.isChecked(K::gap), in.gaps,
          [](const GapInfo& g) {
            return QStringLiteral("宽 ") + topologyFmtWidth(g.widthM) + QStringLiteral("，面积 ") +
                   topologyFmtArea(g.areaM2);
          });
  section(out, QStringLiteral("重叠明细"), in.summary.isChecked(K::overlap), in.overlaps,
          [](const OverlapInfo& o) { return QStringLiteral("面积 ") + topologyFmtArea(o.areaM2); });
  section(out, QStringLiteral("突刺明细"), in.summary.isChecked(K::spike), in.spikes,
          [](const PointIssueInfo& s) {
            // Feature indices start at 0 and the report counts from 1, so index 0 reads "要素 #1".
            return QStringLiteral("要素 #") + QString::number(s.featIndex + 1) +
                   QStringLiteral("，长度 ") + topologyFmtWidth(s.lengthM) +
                   QStringLiteral("，夹角 ") + QString::number(s.angleDeg, 'f', 2) +
                   QStringLiteral("°");
          });
  section(out, QStringLiteral("扭结明细"), in.summary.isChecked(K::kink), in.kinks,
          [](const PointIssueInfo& k) {
            return QStringLiteral("要素 #") + QString::number(k.featIndex + 1) +
                   QStringLiteral("，自相交点");
          });
  return out;
}

QString topologyReportFileName(const QString& layerName) {
  QString name = layerName;
  // The name proposes a file in the folder the user picks; it must not name another folder
  // or a hidden file.
  for (QChar& c : name) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F || u == u'/' || u == u'\\') c = QLatin1Char('_');
  }
  // Stops at the first character that is no dot, so dots further in survive: "..a.b" becomes
  // "__a.b" before the suffix is added.
  for (QChar& c : name) {
    if (c != QLatin1Char('.')) break;
    c = QLatin1Char('_');
  }
  return name + QStringLiteral("_拓扑质检报告.md");
}

// Lower case is used for the comparison alone; "a.MD" is returned with its own spelling.
QString topologyReportPath(const QString& chosen) {
  return chosen.toLower().endsWith(QStringLiteral(".md")) ? chosen : chosen + QStringLiteral(".md");
}

}  // namespace terrakit
