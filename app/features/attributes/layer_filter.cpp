#include "features/attributes/layer_filter.h"

#include <QHash>
#include <QSet>

#include <algorithm>

#include "features/attributes/number_text.h"

namespace terrakit {

namespace {

std::optional<ParsedNumber> numericText(const QString& s) { return parseNumberText(trimSpace(s)); }

const QString& fieldText(const AttrMap& attrs, const QString& field) {
  static const QString kEmpty;
  const auto it = attrs.constFind(field);
  return it == attrs.constEnd() ? kEmpty : it.value();
}

// A condition with its values parsed once, so a preview parses each feature's text only.
struct PreparedCondition {
  explicit PreparedCondition(const LayerFilterCondition& c)
      : cond(c), v(numericText(c.value)), w(numericText(c.value2)) {}
  const LayerFilterCondition& cond;
  std::optional<ParsedNumber> v, w;
};

bool compareWith(const QString& text, LayerFilterOp op, const QString& value,
                 const std::optional<ParsedNumber>& v) {
  int c = 0;
  const auto t = v ? numericText(text) : std::nullopt;
  if (v && !t) {
    // A number compared with an empty or non-numeric text: no order holds between them, and
    // sorting them as texts would put "" and "abc" below (or above) every number.
    return op == LayerFilterOp::notEquals;
  }
  if (t && v) {
    c = compareNumbers(*t, *v);
    if (c == 2) return op == LayerFilterOp::notEquals;  // unordered: only "not equal" holds
  } else {
    c = QString::compare(text, value, Qt::CaseSensitive);  // UTF-16 code units, no locale
    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  switch (op) {
    case LayerFilterOp::equals:
      return c == 0;
    case LayerFilterOp::notEquals:
      return c != 0;
    case LayerFilterOp::greaterThan:
      return c > 0;
    case LayerFilterOp::greaterOrEqual:
      return c >= 0;
    case LayerFilterOp::lessThan:
      return c < 0;
    case LayerFilterOp::lessOrEqual:
      return c <= 0;
    default:
      return false;
  }
}

bool between(const QString& t, const std::optional<ParsedNumber>& a,
             const std::optional<ParsedNumber>& b) {
  if (!a || !b) return false;
  const auto x = numericText(t);
  if (!x) return false;
  const int ab = compareNumbers(*a, *b);
  if (ab == 2) return false;
  const ParsedNumber& lo = ab <= 0 ? *a : *b;
  const ParsedNumber& hi = ab <= 0 ? *b : *a;
  const int xl = compareNumbers(*x, lo), xh = compareNumbers(*x, hi);
  return (xl == 0 || xl == 1) && (xh == 0 || xh == -1);
}

bool matches(const AttrMap& attrs, const PreparedCondition& p) {
  const LayerFilterCondition& condition = p.cond;
  const QString& t = fieldText(attrs, condition.field);
  switch (condition.op) {
    case LayerFilterOp::equals:
    case LayerFilterOp::notEquals:
    case LayerFilterOp::greaterThan:
    case LayerFilterOp::greaterOrEqual:
    case LayerFilterOp::lessThan:
    case LayerFilterOp::lessOrEqual:
      return compareWith(t, condition.op, condition.value, p.v);
    // An empty value is found in every text (QString says no for a null text).
    case LayerFilterOp::contains:
      return condition.value.isEmpty() || t.contains(condition.value);
    case LayerFilterOp::startsWith:
      return condition.value.isEmpty() || t.startsWith(condition.value);
    case LayerFilterOp::endsWith:
      return condition.value.isEmpty() || t.endsWith(condition.value);
    case LayerFilterOp::between:
      return between(t, p.v, p.w);
    case LayerFilterOp::isEmpty:
      return isBlankText(t);
    case LayerFilterOp::isNotEmpty:
      return !isBlankText(t);
  }
  return false;
}

}  // namespace

QString layerFilterOpLabel(LayerFilterOp op) {
  switch (op) {
    case LayerFilterOp::equals:
      return QStringLiteral("等于");
    case LayerFilterOp::notEquals:
      return QStringLiteral("不等于");
    case LayerFilterOp::greaterThan:
      return QStringLiteral("大于");
    case LayerFilterOp::greaterOrEqual:
      return QStringLiteral("大于等于");
    case LayerFilterOp::lessThan:
      return QStringLiteral("小于");
    case LayerFilterOp::lessOrEqual:
      return QStringLiteral("小于等于");
    case LayerFilterOp::contains:
      return QStringLiteral("包含");
    case LayerFilterOp::startsWith:
      return QStringLiteral("开头是");
    case LayerFilterOp::endsWith:
      return QStringLiteral("结尾是");
    case LayerFilterOp::between:
      return QStringLiteral("范围内");
    case LayerFilterOp::isEmpty:
      return QStringLiteral("为空");
    case LayerFilterOp::isNotEmpty:
      return QStringLiteral("不为空");
  }
  return {};
}

QString layerFilterFieldKindLabel(LayerFilterFieldKind kind) {
  switch (kind) {
    case LayerFilterFieldKind::category:
      return QStringLiteral("类别字段");
    case LayerFilterFieldKind::number:
      return QStringLiteral("数字字段");
    case LayerFilterFieldKind::text:
      return QStringLiteral("文本字段");
  }
  return {};
}

QString layerFilterLogicLabel(LayerFilterLogic logic) {
  return logic == LayerFilterLogic::and_ ? QStringLiteral("全部满足") : QStringLiteral("任一满足");
}

QString layerFilterModeLabel(LayerFilterMode mode) {
  switch (mode) {
    case LayerFilterMode::replace:
      return QStringLiteral("替换当前筛选");
    case LayerFilterMode::within:
      return QStringLiteral("在当前筛选中继续筛");
    case LayerFilterMode::add:
      return QStringLiteral("加入当前结果");
    case LayerFilterMode::exclude:
      return QStringLiteral("从当前结果排除");
  }
  return {};
}

QString toString(LayerFilterOp op) {
  static const char* const kNames[] = {"equals",   "notEquals",   "greaterThan", "greaterOrEqual",
                                       "lessThan", "lessOrEqual", "contains",    "startsWith",
                                       "endsWith", "between",     "isEmpty",     "isNotEmpty"};
  return QStringLiteral("LayerFilterOp.") + QLatin1String(kNames[int(op)]);
}

QString toString(LayerFilterFieldKind kind) {
  static const char* const kNames[] = {"category", "number", "text"};
  return QStringLiteral("LayerFilterFieldKind.") + QLatin1String(kNames[int(kind)]);
}

QString toString(LayerFilterLogic logic) {
  return logic == LayerFilterLogic::and_ ? QStringLiteral("LayerFilterLogic.and")
                                         : QStringLiteral("LayerFilterLogic.or");
}

QString toString(LayerFilterMode mode) {
  static const char* const kNames[] = {"replace", "within", "add", "exclude"};
  return QStringLiteral("LayerFilterMode.") + QLatin1String(kNames[int(mode)]);
}

QList<LayerFilterOp> layerFilterOpsForKind(LayerFilterFieldKind kind) {
  using Op = LayerFilterOp;
  switch (kind) {
    case LayerFilterFieldKind::category:
      return {Op::equals, Op::notEquals, Op::isEmpty, Op::isNotEmpty};
    case LayerFilterFieldKind::number:
      return {Op::equals,      Op::notEquals, Op::greaterThan, Op::greaterOrEqual, Op::lessThan,
              Op::lessOrEqual, Op::between,   Op::isEmpty,     Op::isNotEmpty};
    case LayerFilterFieldKind::text:
      break;
  }
  return {Op::contains, Op::equals,  Op::notEquals, Op::startsWith,
          Op::endsWith, Op::isEmpty, Op::isNotEmpty};
}

int LayerFilterPreview::matched() const { return int(std::count(mask.begin(), mask.end(), true)); }

LayerFilterFieldKind inferLayerFilterFieldKind(const LayerFilterRows& rows, const QString& field) {
  // More than 80 distinct texts make a free-text field; the set need not grow beyond that.
  constexpr qsizetype kCategoryLimit = 80;
  qsizetype counted = 0, numeric = 0;
  QSet<QString> distinct;
  for (const AttrMap& row : rows) {
    const QStringView t = trimSpace(fieldText(row, field));
    if (t.isEmpty()) continue;
    ++counted;
    if (parseNumberText(t)) ++numeric;
    if (distinct.size() <= kCategoryLimit) distinct.insert(t.toString());
  }
  if (counted > 0 && numeric == counted) return LayerFilterFieldKind::number;
  return distinct.size() > kCategoryLimit ? LayerFilterFieldKind::text
                                          : LayerFilterFieldKind::category;
}

bool _compareValue(const QString& text, LayerFilterOp op, const QString& value) {
  return compareWith(text, op, value, numericText(value));
}

bool _matchesLayerFilterCondition(const AttrMap& attrs, const LayerFilterCondition& condition) {
  return matches(attrs, PreparedCondition(condition));
}

QList<bool> combineLayerFilterMasks(const QList<bool>& next, const LayerFilterMask& current,
                                    LayerFilterMode mode) {
  QList<bool> out;
  out.reserve(next.size());
  for (qsizetype i = 0; i < next.size(); ++i) {
    const bool visible = !current || (i < current->size() && current->at(i));
    const bool n = next[i];
    switch (mode) {
      case LayerFilterMode::replace:
        out << n;
        break;
      case LayerFilterMode::within:
        out << (visible && n);
        break;
      case LayerFilterMode::add:
        out << (visible || n);
        break;
      case LayerFilterMode::exclude:
        out << (visible && !n);
        break;
    }
  }
  return out;
}

LayerFilterPreview previewLayerFilterGroup(const LayerFilterRows& rows,
                                           const QList<LayerFilterCondition>& conditions,
                                           const LayerFilterMask& current, LayerFilterLogic logic,
                                           LayerFilterMode mode) {
  std::vector<PreparedCondition> prepared;
  prepared.reserve(size_t(conditions.size()));
  for (const LayerFilterCondition& c : conditions) prepared.emplace_back(c);
  QList<bool> hits;
  hits.reserve(rows.size());
  for (const AttrMap& row : rows) {
    bool hit = true;
    if (!conditions.isEmpty()) {
      if (logic == LayerFilterLogic::or_) {
        hit = std::any_of(prepared.begin(), prepared.end(),
                          [&](const auto& c) { return matches(row, c); });
      } else {
        hit = std::all_of(prepared.begin(), prepared.end(),
                          [&](const auto& c) { return matches(row, c); });
      }
    }
    hits << hit;
  }
  return LayerFilterPreview{combineLayerFilterMasks(hits, current, mode)};
}

std::vector<LayerFilterValueOption> collectLayerFilterValueOptions(
    const LayerFilterRows& rows, const QString& field,
    const std::function<std::optional<QString>(const QString&)>& labelForValue) {
  constexpr size_t kMaxOptions = 100;
  QHash<QString, int> counts;
  for (const AttrMap& row : rows) ++counts[fieldText(row, field)];
  std::vector<std::pair<QString, int>> entries;
  entries.reserve(size_t(counts.size()));
  for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
    entries.emplace_back(it.key(), it.value());
  const auto before = [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0;
  };
  const size_t keep = std::min(kMaxOptions, entries.size());
  std::partial_sort(entries.begin(), entries.begin() + std::ptrdiff_t(keep), entries.end(), before);
  std::vector<LayerFilterValueOption> out;
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) {
    const QString& value = entries[i].first;
    QString label;
    if (value.isEmpty()) {
      label = QStringLiteral("(空)");
    } else {
      std::optional<QString> given;
      if (labelForValue) given = labelForValue(value);
      label = given ? *given : value;
    }
    out.push_back({value, label, entries[i].second});
  }
  return out;
}

namespace {

Json conditionItem(const QString& field, const char* op, const QString& value) {
  Json item = Json::object();
  item["field"] = toStd(field);
  item["op"] = op;
  item["value"] = toStd(value);
  return item;
}

}  // namespace

Json compatibleLayerFilterSpec(const LayerFilterCondition& c) {
  const char* op = nullptr;
  switch (c.op) {
    case LayerFilterOp::equals:
      op = "=";
      break;
    case LayerFilterOp::notEquals:
      op = "!=";
      break;
    case LayerFilterOp::greaterThan:
      op = ">";
      break;
    case LayerFilterOp::greaterOrEqual:
      op = ">=";
      break;
    case LayerFilterOp::lessThan:
      op = "<";
      break;
    case LayerFilterOp::lessOrEqual:
      op = "<=";
      break;
    case LayerFilterOp::contains:
      op = "contains";
      break;
    case LayerFilterOp::startsWith:
    case LayerFilterOp::endsWith:
      return nullptr;
    case LayerFilterOp::between:
      return Json::array(
          {conditionItem(c.field, ">=", c.value), conditionItem(c.field, "<=", c.value2)});
    case LayerFilterOp::isEmpty:
      return Json::array({conditionItem(c.field, "=", QString())});
    case LayerFilterOp::isNotEmpty:
      return Json::array({conditionItem(c.field, "!=", QString())});
  }
  if (!op) return nullptr;
  return Json::array({conditionItem(c.field, op, c.value)});
}

Json compatibleLayerFilterGroupSpec(const QList<LayerFilterCondition>& conditions,
                                    LayerFilterLogic logic) {
  if (conditions.isEmpty()) return nullptr;
  std::vector<Json> written;
  written.reserve(size_t(conditions.size()));
  for (const LayerFilterCondition& c : conditions) {
    Json items = compatibleLayerFilterSpec(c);
    if (items.is_null()) return nullptr;
    written.push_back(std::move(items));
  }
  if (logic == LayerFilterLogic::and_) {
    Json all = Json::array();
    for (const Json& items : written)
      for (const Json& item : items) all.push_back(item);
    return all;
  }
  Json singles = Json::array(), groups = Json::array();
  for (const Json& items : written) {
    if (items.size() == 1) {
      singles.push_back(items[0]);
    } else {
      Json node = Json::object();
      node["logic"] = "AND";
      node["conditions"] = items;
      groups.push_back(std::move(node));
    }
  }
  Json node = Json::object();
  node["logic"] = "OR";
  if (!singles.empty()) node["conditions"] = std::move(singles);
  if (!groups.empty()) node["groups"] = std::move(groups);
  Json advanced = Json::object();
  advanced["advanced"] = std::move(node);
  return Json::array({std::move(advanced)});
}

}  // namespace terrakit
