/*
 * Turns a model's free text answer into intents by narrowing it stage by stage: the JSON part is
 * cut out, parsed within bounds, reduced to objects, and each object is checked for its kind,
 * target and confidence. Each stage reports unreadable input as an empty list, none or null, so a
 * bad entry drops out without affecting its neighbour. A missing target ends only a removal; other
 * kinds go on with a null target that the consumer must expect.
 */
#include "core/agent/intent/llm_intent_router.h"

#include "core/bounded_json.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>
#include <cstdint>
#include <limits>

namespace terrakit {

namespace {

// Both limits are inclusive, since an intent is dropped only when its confidence is below them:
// 0.8 passes for an ordinary command, while a removal at 0.94 is dropped.
constexpr double kMinConfidence = 0.8;
constexpr double kMinDestructiveConfidence = 0.95;

// Strings as they are, anything else (but null) as its compact JSON text.
QString textForm(const Json& value) {
  if (value.is_string()) return fromStd(value.get<std::string>());
  if (value.is_null()) return {};
  // The replace handler puts a substitute character in place of invalid UTF-8, where the default
  // handler of dump would throw.
  return fromStd(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A number truncated, or a text read as a decimal integer; none for anything else and for
// values beyond the range of int.
std::optional<int> integerOf(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    // Unsigned values are compared as 64-bit unsigned, because one above the signed range would
    // turn negative if read as int64 and could then pass the range check.
    if (value->is_number_unsigned()) {
      const auto v = value->get<std::uint64_t>();
      if (v > std::uint64_t(std::numeric_limits<int>::max())) return std::nullopt;
      return int(v);
    }
    const auto v = value->get<std::int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
      return std::nullopt;
    return int(v);
  }
  if (value->is_number_float()) {
    // Truncation comes before the range check, so 2.9 gives 2 and 2147483647.5 still fits. The
    // check must precede the cast, as converting NaN or an out-of-range double to int is
    // undefined.
    const double v = std::trunc(value->get<double>());
    if (!std::isfinite(v) || v < std::numeric_limits<int>::min() ||
        v > std::numeric_limits<int>::max())
      return std::nullopt;
    return int(v);
  }
  if (value->is_string()) {
    bool ok = false;
    // The whole trimmed text must be an integer: " 3 " gives 3, while "3.5" and "三" give none.
    const int v = fromStd(value->get<std::string>()).trimmed().toInt(&ok, 10);
    if (ok) return v;
  }
  return std::nullopt;
}

// The boolean under `key`; `fallback` when it is absent or not a boolean.
bool flagOf(const Json& map, const char* key, bool fallback) {
  const Json* v = jsonField(map, key);
  // Nothing is converted: the text "true" and the number 1 both give the fallback.
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// The entry under `key`, else the target's "value"; null when both are absent.
const Json* entryOrValue(const Json& target, const char* key) {
  if (const Json* v = jsonField(target, key)) return v;
  return jsonField(target, "value");
}

// Trimmed and lower-cased, with a leading "." when not empty.
QString extensionOf(const Json* value) {
  QString ext = value ? textForm(*value).trimmed() : QString();
  // Empty stays empty, so that a missing extension does not become a lone ".". Otherwise " TIF"
  // and ".tif" both end as ".tif".
  if (ext.isEmpty()) return ext;
  ext = ext.toLower();
  if (!ext.startsWith(u'.')) ext.prepend(u'.');
  return ext;
}

// The trimmed type name, compared case-sensitively by the callers. A missing or non-text type
// gives an empty string, which equals none of the known types and so leads to a null target.
QString typeOf(const Json& target) {
  const Json* type = jsonField(target, "type");
  return type && type->is_string() ? fromStd(type->get<std::string>()).trimmed() : QString();
}

}  // namespace

QList<ParsedAgentIntent> LlmIntentRouter::parseIntentCandidates(const QString& answer) {
  QList<ParsedAgentIntent> intents;
  const QList<Json> entries = _decodeCandidates(_extractJson(answer));
  // The limit counts entries read, not intents accepted: when one of the two is rejected, the
  // result is simply shorter.
  for (qsizetype i = 0; i < entries.size() && i < 2; ++i)
    if (auto intent = _parseDecoded(entries[i])) intents.append(std::move(*intent));
  return intents;
}

QString LlmIntentRouter::_extractJson(const QString& answer) {
  QString text = answer.trimmed();
  if (text.startsWith(QStringLiteral("```"))) {
    static const QRegularExpression open(QStringLiteral("^```(?:[jJ][sS][oO][nN])?\\s*"));
    static const QRegularExpression close(QStringLiteral("\\s*```$"));
    text.remove(open);
    text.remove(close);
    text = text.trimmed();
  }
  // An array is taken only when it fills the whole text. This test must come before the brace
  // search, which would cut [{...},{...}] down to its inside and lose the brackets.
  if (text.startsWith(u'[') && text.endsWith(u']')) return text;
  const qsizetype first = text.indexOf(u'{');
  const qsizetype last = text.lastIndexOf(u'}');
  // Prose before and after an object is dropped here. Without a usable pair of braces the text
  // goes on unchanged and the parser decides.
  if (first >= 0 && first < last) return text.mid(first, last - first + 1);
  return text;
}

QList<Json> LlmIntentRouter::_decodeCandidates(const QString& json) {
  Json value;
  try {
    value = parseBoundedJson(toStd(json));
  } catch (const std::exception&) {
    // Malformed JSON is an expected answer from a model, so it ends as no candidates and not as an
    // exception in the caller.
    return {};
  }
  if (value.is_object()) return {value};
  QList<Json> entries;
  if (value.is_array()) {
    for (const Json& element : value) {
      // Elements that are not objects do not use up the limit: [1, {a}, {b}] still yields both
      // objects.
      if (!element.is_object()) continue;
      entries.append(element);
      if (entries.size() == 2) break;
    }
  }
  return entries;
}

std::optional<ParsedAgentIntent> LlmIntentRouter::_parseDecoded(const Json& entry) {
  const Json* kindValue = jsonField(entry, "intent");
  const auto kind = kindValue ? _parseKind(*kindValue) : std::nullopt;
  if (!kind) return std::nullopt;
  ParsedAgentIntent intent;
  intent.kind = *kind;
  const Json* confidence = jsonField(entry, "confidence");
  // A missing confidence counts as 0 and therefore fails either threshold below.
  intent.confidence = confidence ? _parseConfidence(*confidence) : 0.0;
  // Derived from the kind alone, so nothing the model writes can make a removal count as harmless.
  intent.destructive = *kind == AgentIntentKind::removeLayer;
  if (const Json* target = jsonField(entry, "target")) intent.target = _parseTarget(*kind, *target);
  const double least = intent.destructive ? kMinDestructiveConfidence : kMinConfidence;
  if (intent.confidence < least) return std::nullopt;
  if (intent.destructive && !intent.target) return std::nullopt;
  // The model can ask for a confirmation on any kind, but cannot waive the one for a removal.
  intent.requiresConfirmation = intent.destructive || flagOf(entry, "requires_confirmation", false);
  intent.reason = QStringLiteral("LLM intent JSON");
  return intent;
}

std::optional<AgentIntentKind> LlmIntentRouter::_parseKind(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  // Names must match exactly, including case. The showLayer and hideLayer kinds that the local
  // router produces are not in this table, so an answer naming them gives no intent.
  static const QHash<QString, AgentIntentKind> kinds = {
      {QStringLiteral("showOnlyLayer"), AgentIntentKind::showOnlyLayer},
      {QStringLiteral("hideOtherLayers"), AgentIntentKind::hideOtherLayers},
      {QStringLiteral("zoomToLayer"), AgentIntentKind::zoomToLayer},
      {QStringLiteral("scanFiles"), AgentIntentKind::scanFiles},
      {QStringLiteral("countLayers"), AgentIntentKind::countLayers},
      {QStringLiteral("countFeatures"), AgentIntentKind::countFeatures},
      {QStringLiteral("setActiveLayer"), AgentIntentKind::setActiveLayer},
      {QStringLiteral("toggleBasemap"), AgentIntentKind::toggleBasemap},
      {QStringLiteral("removeLayer"), AgentIntentKind::removeLayer},
      {QStringLiteral("setLayersVisibility"), AgentIntentKind::setLayersVisibility},
  };
  const auto it = kinds.constFind(fromStd(value.get<std::string>()).trimmed());
  if (it == kinds.constEnd()) return std::nullopt;
  return *it;
}

double LlmIntentRouter::_parseConfidence(const Json& value) {
  double confidence = 0;
  if (value.is_number()) {
    confidence = value.get<double>();
  } else if (value.is_string()) {
    bool ok = false;
    confidence = fromStd(value.get<std::string>()).trimmed().toDouble(&ok);
    if (!ok) confidence = 0;
  }
  return std::isfinite(confidence) ? confidence : 0.0;
}

AgentTargetPtr LlmIntentRouter::_parseTarget(AgentIntentKind kind, const Json& target) {
  if (!target.is_object()) return nullptr;
  // Batch visibility has its own target types, which select sets of layers, so it branches off
  // before the single-target types are tried.
  if (kind == AgentIntentKind::setLayersVisibility) return _parseLayerVisibilityTarget(target);
  const QString type = typeOf(target);
  const Json* value = jsonField(target, "value");
  if (type == QLatin1String("activeLayer")) return ActiveLayerTargetRef::instance();
  if (type == QLatin1String("layerName"))
    return std::make_shared<LayerNameTargetRef>(value ? textForm(*value) : QString());
  if (type == QLatin1String("layerOrdinal")) {
    const auto ordinal = integerOf(value);
    if (!ordinal) return nullptr;
    return std::make_shared<LayerOrdinalTargetRef>(*ordinal);
  }
  if (type == QLatin1String("fileType"))
    return std::make_shared<FileTypeTargetRef>(extensionOf(entryOrValue(target, "extension")));
  if (type == QLatin1String("baseMap")) {
    // "value" wins over "name", and a base map without a "visible" flag is taken as switched on.
    const Json* name = value ? value : jsonField(target, "name");
    return std::make_shared<BaseMapTargetRef>(name ? textForm(*name) : QString(),
                                              flagOf(target, "visible", true));
  }
  return nullptr;
}

AgentTargetPtr LlmIntentRouter::_parseLayerVisibilityTarget(const Json& target) {
  if (!target.is_object()) return nullptr;
  // The default is hiding, the opposite of the base map's default.
  const bool visible = flagOf(target, "visible", false);
  const QString type = typeOf(target);
  AgentTargetPtr selector;
  if (type == QLatin1String("layerRange")) {
    // The start may be left out but the count may not: {"type":"layerRange","count":3} gives start
    // 1 and count 3, and "value" can stand in for "count".
    const int start = integerOf(jsonField(target, "start")).value_or(1);
    const auto count = integerOf(entryOrValue(target, "count"));
    if (!count) return nullptr;
    selector = std::make_shared<LayerRangeTargetRef>(start, *count);
  } else if (type == QLatin1String("notFileType")) {
    selector =
        std::make_shared<LayerNotFileTypeTargetRef>(extensionOf(entryOrValue(target, "extension")));
  } else if (type == QLatin1String("notCategory")) {
    const Json* category = entryOrValue(target, "category");
    selector = std::make_shared<LayerNotCategoryTargetRef>(category ? textForm(*category).trimmed()
                                                                    : QString());
  }
  // An unknown type leaves no selector, and a visibility change without one must not be built.
  if (!selector) return nullptr;
  return std::make_shared<SetLayersVisibilityTargetRef>(std::move(selector), visible);
}

}  // namespace terrakit
