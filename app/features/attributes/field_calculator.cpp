/*
 * Decides which features a field calculation covers, evaluates a parsed expression on the first
 * few of them, and prepares the names, labels and snippets offered to the user. A scope becomes a
 * list of ascending feature indices, and the preview takes such a list, gathers each feature's
 * values and records failures row by row. Nothing is remembered between calls except two constant
 * tables that are built on first use.
 */
#include "features/attributes/field_calculator.h"

#include <QSet>

#include <algorithm>
#include <exception>

namespace terrakit {

namespace {

constexpr int kVisibleFieldLimit = 18;
constexpr int kHistoryLabelKeep = 17;
constexpr int kHistoryLabelMax = 18;
constexpr int kFreeNameTries = 99;

}  // namespace

QString fieldCalculationScopeName(FieldCalculationScope scope) {
  // There is no default branch, so a compiler that warns about unhandled enumerators points here
  // when one is added. The return after the switch covers values outside the enum.
  switch (scope) {
    case FieldCalculationScope::all:
      return QStringLiteral("all");
    case FieldCalculationScope::filtered:
      return QStringLiteral("filtered");
    case FieldCalculationScope::selected:
      return QStringLiteral("selected");
  }
  return {};
}

QString toString(FieldCalculationScope scope) {
  return QStringLiteral("FieldCalculationScope.") + fieldCalculationScopeName(scope);
}

QString fieldCalculationScopeLabel(FieldCalculationScope scope) {
  switch (scope) {
    case FieldCalculationScope::all:
      return QStringLiteral("全部要素");
    case FieldCalculationScope::filtered:
      return QStringLiteral("当前筛选");
    case FieldCalculationScope::selected:
      return QStringLiteral("已选要素");
  }
  return {};
}

FieldCalculationScope normalizeFieldCalculationScope(FieldCalculationScope scope, bool hasFilter,
                                                     bool hasSelection) {
  // The fallback to filtered is taken only when a filter exists, so its result needs no second
  // pass through the next check.
  if (scope == FieldCalculationScope::selected && !hasSelection)
    return hasFilter ? FieldCalculationScope::filtered : FieldCalculationScope::all;
  if (scope == FieldCalculationScope::filtered && !hasFilter) return FieldCalculationScope::all;
  return scope;
}

int FieldCalculationPreview::sampleErrors() const {
  // Counts the sampled rows only, so 0 does not prove that the remaining features of the scope
  // evaluate without error.
  return int(std::count_if(rows.begin(), rows.end(), [](const FieldCalculationPreviewRow& r) {
    return r.error.has_value();
  }));
}

const QList<FieldFunctionHint>& fieldFunctionHints() {
  // Built once, on the first call; the returned reference stays valid for the rest of the
  // program's run.
  static const QList<FieldFunctionHint> hints{
      {QStringLiteral("round"), QStringLiteral("round(, 2)"), QStringLiteral("数值四舍五入")},
      {QStringLiteral("coalesce"), QStringLiteral("coalesce(, '')"),
       QStringLiteral("取第一个非空值")},
      {QStringLiteral("trim"), QStringLiteral("trim()"), QStringLiteral("去掉文本首尾空格")},
      {QStringLiteral("concat"), QStringLiteral("concat()"), QStringLiteral("拼接多个值")},
      {QStringLiteral("upper"), QStringLiteral("upper()"), QStringLiteral("转为大写")},
      {QStringLiteral("lower"), QStringLiteral("lower()"), QStringLiteral("转为小写")},
      {QStringLiteral("num"), QStringLiteral("num()"), QStringLiteral("转为数值")},
      {QStringLiteral("substr"), QStringLiteral("substr(, 0, 2)"), QStringLiteral("截取文本")},
  };
  return hints;
}

const QList<FieldExpressionTemplate>& fieldExpressionTemplates() {
  // 亩 is m² / 666.6666666667: a shorter divisor drifts by 0.01 亩 per 1000 亩 and more.
  static const QList<FieldExpressionTemplate> templates{
      {QStringLiteral("area_mu"), QStringLiteral("面积转亩"),
       QStringLiteral("round(area / 666.6666666667, 2)"), QStringLiteral("将几何面积换算为亩"),
       QStringLiteral("面积亩")},
      {QStringLiteral("area_hectare"), QStringLiteral("面积转公顷"),
       QStringLiteral("round(area / 10000, 4)"), QStringLiteral("将几何面积换算为公顷"),
       QStringLiteral("面积公顷")},
      {QStringLiteral("length_meter"), QStringLiteral("长度米"), QStringLiteral("round(length, 2)"),
       QStringLiteral("写入几何长度，单位为米"), QStringLiteral("长度米")},
      {QStringLiteral("trim_text"), QStringLiteral("清理空格"), QStringLiteral("trim([字段])"),
       QStringLiteral("去掉文本字段首尾空格"), std::nullopt},
      {QStringLiteral("join_fields"), QStringLiteral("字段拼接"),
       QStringLiteral("concat([字段], '-', [字段])"), QStringLiteral("把两个字段用短横线拼接"),
       std::nullopt},
  };
  return templates;
}

QList<int> selectFieldCalculationIndices(int featureCount,
                                         const std::optional<QList<bool>>& filterMask,
                                         FieldCalculationScope scope,
                                         const QList<int>& selectedIndices) {
  QList<int> out;
  // A negative feature count is treated as an empty layer, which also keeps reserve from getting a
  // negative size.
  const int count = std::max(featureCount, 0);
  switch (scope) {
    case FieldCalculationScope::all:
      out.reserve(count);
      for (int i = 0; i < count; ++i) out << i;
      break;
    case FieldCalculationScope::filtered:
      // Without a mask every index passes. A mask shorter than the layer excludes the tail: with 5
      // features and the mask true, false, true the result is 0 and 2.
      for (int i = 0; i < count; ++i)
        if (!filterMask || (i < filterMask->size() && filterMask->at(i))) out << i;
      break;
    case FieldCalculationScope::selected: {
      for (int i : selectedIndices)
        if (i >= 0 && i < count) out << i;
      // std::unique removes only neighbouring duplicates, so the sort has to come first. With 5
      // features, the selection 4, 1, 4, 9 loses the 9 above and ends as 1, 4.
      std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
      break;
    }
  }
  return out;
}

FieldCalculationPreview previewParsedFieldCalculation(const QHash<int, AttrMap>& attributeRows,
                                                      const FieldExpression& expression,
                                                      const QHash<int, ExpressionRow>& extraValues,
                                                      const QString& targetField,
                                                      const QList<int>& indices) {
  FieldCalculationPreview preview;
  preview.matchedCount = int(indices.size());
  const int samples = std::min<int>(int(indices.size()), kFieldCalculationSampleLimit);
  for (int k = 0; k < samples; ++k) {
    const int index = indices[k];
    FieldCalculationPreviewRow row;
    row.index = index;
    ExpressionRow evalRow;
    const auto attrs = attributeRows.constFind(index);
    if (attrs != attributeRows.cend()) {
      // The stored attributes go in before the extra values, because a later insert replaces an
      // equal key: an attribute that is itself named "area" gives way to the extra value "area".
      for (auto it = attrs->cbegin(); it != attrs->cend(); ++it)
        evalRow.insert(it.key(), ExpressionValue(it.value()));
      row.oldValue = attrs->value(targetField);
    }
    const auto extra = extraValues.constFind(index);
    if (extra != extraValues.cend())
      for (auto it = extra->cbegin(); it != extra->cend(); ++it)
        evalRow.insert(it.key(), it.value());
    // Each row has its own try block, so a throw ends only that row. newValue is assigned after
    // evaluation and conversion have both succeeded and therefore stays empty on failure; the last
    // handler gives a fixed text for anything that carries no message.
    try {
      row.newValue = _stringify(expression.eval(evalRow));
    } catch (const ExpressionError& e) {
      row.error = e.toString();
    } catch (const std::exception& e) {
      row.error = QString::fromUtf8(e.what());
    } catch (...) {
      row.error = QStringLiteral("计算失败");
    }
    preview.rows << row;
  }
  return preview;
}

QStringList normalizeExpressionHistory(const QStringList& history, const QString& newExpression,
                                       int limit) {
  if (limit < 1) return {};
  QStringList out;
  QSet<QString> seen;
  // Keeps the first occurrence of a text. As the new expression is taken first, reusing an old one
  // moves it to the front: history a, b, c with the new expression " b " gives b, a, c.
  auto take = [&](const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty() || seen.contains(t)) return;
    seen.insert(t);
    out << t;
  };
  take(newExpression);
  for (const QString& entry : history) take(entry);
  // Cut after duplicates and blanks are gone, so they do not use up places within the limit.
  if (out.size() > limit) out.resize(limit);
  return out;
}

QStringList visibleFieldCalculatorFields(const QStringList& fieldNames, const QString& search) {
  const QString needle = search.trimmed().toLower();
  QStringList out;
  for (const QString& name : fieldNames) {
    if (out.size() >= kVisibleFieldLimit) break;
    if (needle.isEmpty() || name.toLower().contains(needle)) out << name;
  }
  return out;
}

QString insertExpressionSnippet(const QString& text, const QString& snippet, int selectionStart,
                                int selectionEnd) {
  const int length = int(text.size());
  // Both ends are clamped before they are ordered, so a backward selection or one past the end
  // still gives a valid range. In "a+b" with the ends 3 and 2, the snippet "[x]" yields "a+[x]".
  const int a = std::clamp(selectionStart, 0, length);
  const int b = std::clamp(selectionEnd, 0, length);
  const int from = std::min(a, b);
  const int to = std::max(a, b);
  return text.left(from) + snippet + text.mid(to);
}

QString fieldCalculatorHistoryLabel(const QString& entry) {
  const QString t = entry.trimmed();
  if (t.size() > kHistoryLabelMax) return t.left(kHistoryLabelKeep) + QStringLiteral("...");
  return t;
}

QString firstFreeFieldName(const QString& suggested, const QStringList& existing) {
  if (!existing.contains(suggested)) return suggested;
  for (int n = 1; n <= kFreeNameTries; ++n) {
    // Names are compared exactly, including case. If "area" and "area_1" exist, the suggestion
    // "area" becomes "area_2".
    const QString candidate = suggested + QLatin1Char('_') + QString::number(n);
    if (!existing.contains(candidate)) return candidate;
  }
  return suggested;
}

}  // namespace terrakit
