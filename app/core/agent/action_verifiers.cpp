/*
 * Checks the map after a tool call and reports what it finds as JSON or as a verdict with a
 * message for the user. Two checks answer through futures: one hands a polygon layer to the map's
 * topology detection and condenses its counts, the other groups a field's values and looks each
 * distinct one up in a coroutine. Both answer an empty optional when they cannot tell, so a failed
 * check looks the same as one that does not apply. The third is synchronous and compares a
 * snapshot with the intent. The dictionary readers sit in one process-wide slot, which has to be
 * filled before the domain check can find anything.
 */
#include "core/agent/action_verifiers.h"

#include "core/agent/agent_cancellation.h"
#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_topology.h"
#include "core/agent/result_layer_identity.h"
#include "core/agent/viewport_bounds_match.h"
#include "core/app_clock.h"
#include "core/async/coro_task.h"
#include "core/async/future_awaits.h"
#include "core/async/when_finished.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

#include <cmath>
#include <memory>

namespace terrakit {

namespace {

// Built on the first call, so it exists whatever the order in which other static objects are
// initialised.
AgentDomainSources& sourcesSlot() {
  static AgentDomainSources sources;
  return sources;
}

// An already finished future without a value, so the early exits need no handling of their own at
// the caller.
QFuture<std::optional<Json>> nothing() { return QtFuture::makeReadyFuture(std::optional<Json>()); }

// The integer part of a number, 0 for anything else.
qint64 countOf(const Json& answer, const char* key) {
  const Json* v = jsonField(answer, key);
  if (!v || !v->is_number()) return 0;
  // Fractions are cut towards zero (2.9 gives 2). The finite test comes before the cast because
  // converting NaN or infinity to an integer is undefined.
  const double d = std::trunc(v->get<double>());
  return std::isfinite(d) ? qint64(d) : 0;
}

std::optional<Json> postCheckOf(const Json& answer) {
  // An answer that is not an object gives no report at all; read as four zero counts it would pass
  // for a layer without problems.
  if (!answer.is_object()) return std::nullopt;
  const qint64 overlaps = countOf(answer, "overlaps");
  const qint64 gaps = countOf(answer, "gaps");
  const qint64 spikes = countOf(answer, "spikes");
  const qint64 kinks = countOf(answer, "kinks");
  if (overlaps == 0 && gaps == 0 && spikes == 0 && kinks == 0)
    return Json{{"ok", true}, {"note", "编辑后检查：未发现拓扑问题。"}};
  Json out = Json::object();
  out["ok"] = false;
  out["overlaps"] = overlaps;
  out["gaps"] = gaps;
  out["spikes"] = spikes;
  out["kinks"] = kinks;
  // The samples are optional: the key is left out when the detection gave no list or an empty one.
  // Of 8 issues the first 5 are copied, whatever number the detection returned.
  if (const Json* issues = jsonField(answer, "issues");
      issues && issues->is_array() && !issues->empty()) {
    Json samples = Json::array();
    for (std::size_t i = 0; i < issues->size() && i < std::size_t(PostEditVerifier::maxIssues); ++i)
      samples.push_back((*issues)[i]);
    out["sample_issues"] = std::move(samples);
  }
  out["note"] =
      "编辑后检查发现该图层存在上述拓扑问题（不一定全部由本次操作引入）。如需修复，请先向用户说明并"
      "征得同意。";
  return out;
}

// One trimmed value with the number of rows that hold it, so that a single lookup can stand for
// all of those rows.
struct DistinctValue {
  QString value;
  qint64 rows = 0;
};

// The values, field and domain are taken by value because the coroutine may outlive the locals of
// the call that started it. Lookups run one after the other, and the first that fails ends the
// whole check without an answer, since a verdict on part of the values would mislead.
Task<void> checkDomain(QList<DistinctValue> values, QString field, AgentFieldDomain domain,
                       Completer<std::optional<Json>> done) {
  const AgentDomainSources& sources = AgentDomainSources::current();
  QList<DistinctValue> invalid;
  for (const DistinctValue& v : values) {
    // Tested again for each value: `sources` refers to the shared slot, and an install() during a
    // wait can replace the readers.
    if (!sources.knowsCode) co_return done.complete(std::nullopt);
    QFuture<bool> lookup;
    try {
      // The reader may throw instead of returning a failed future; both end the check in the same
      // way.
      lookup = sources.knowsCode(domain.key, v.value);
    } catch (...) {
      co_return done.complete(std::nullopt);
    }
    auto wait = untilFinished(lookup);
    const QFuture<bool> answered = co_await wait;
    const std::optional<bool> known = resultOf(answered);
    // Two levels of answer: an empty optional means that the lookup failed, while a contained
    // false means that the table has no such code.
    if (!known) co_return done.complete(std::nullopt);
    if (!*known) invalid.append(v);
  }
  if (invalid.isEmpty()) {
    done.complete(Json{
        {"ok", true},
        {"note", toStd(QStringLiteral("修改后检查：") + field + QStringLiteral(" 字段的值均在「") +
                       domain.label + QStringLiteral("」代码表内。"))}});
    co_return;
  }
  // Features are counted here, whereas invalid_value_count counts distinct values: "A" on 3 rows
  // and "B" on 2 give 2 values and 5 features. The samples are the first five in the order the
  // rows brought them up.
  qint64 rows = 0;
  QStringList samples;
  for (const DistinctValue& v : invalid) {
    rows += v.rows;
    if (samples.size() < AttributeDomainVerifier::maxSamples) samples.append(v.value);
  }
  Json out = Json::object();
  out["ok"] = false;
  out["field"] = toStd(field);
  out["dict"] = toStd(domain.key);
  out["dict_label"] = toStd(domain.label);
  out["invalid_value_count"] = invalid.size();
  out["invalid_feature_count"] = rows;
  Json sampleJson = Json::array();
  for (const QString& s : samples) sampleJson.push_back(toStd(s));
  out["sample_invalid_values"] = std::move(sampleJson);
  out["note"] = toStd(QStringLiteral("修改后检查发现 ") + field + QStringLiteral(" 字段有 ") +
                      QString::number(rows) + QStringLiteral(" 个要素的值不在「") + domain.label +
                      QStringLiteral("」代码表内（如：") + samples.join(QStringLiteral("、")) +
                      QStringLiteral("）。这些值可能是录入错误（不一定由本次操作引入）。如需更正，"
                                     "请先向用户说明并征得同意。"));
  done.complete(std::move(out));
}

QString joinedIds(const QStringList& ids) { return ids.join(QStringLiteral(", ")); }

ActionVerificationResult result(bool verified, QString message) {
  return ActionVerificationResult{verified, std::move(message)};
}

// Looks at the targets alone, whatever else is visible. An id that the snapshot lacks counts as
// hidden and so fails the check.
ActionVerificationResult checkShown(const QStringList& targets, const QSet<QString>& visible) {
  QStringList hidden;
  for (const QString& id : targets)
    if (!visible.contains(id)) hidden.append(id);
  if (hidden.isEmpty()) return result(true, QStringLiteral("已确认目标图层可见。"));
  return result(false,
                QStringLiteral("目标图层仍未显示：") + joinedIds(hidden) + QStringLiteral("。"));
}

// The mirror of checkShown: a target fails only when its id is among the visible ones.
ActionVerificationResult checkHidden(const QStringList& targets, const QSet<QString>& visible) {
  QStringList shown;
  for (const QString& id : targets)
    if (visible.contains(id)) shown.append(id);
  if (shown.isEmpty()) return result(true, QStringLiteral("已确认目标图层隐藏。"));
  return result(false,
                QStringLiteral("目标图层仍可见：") + joinedIds(shown) + QStringLiteral("。"));
}

// The tool data's "target_bounds": a list of at least 4 items whose first 4 are finite numbers.
std::optional<BoundsWgs84> toolTargetBounds(const Json& toolData) {
  const Json* raw = jsonField(toolData, "target_bounds");
  if (!raw || !raw->is_array() || raw->size() < 4) return std::nullopt;
  BoundsWgs84 b{};
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& e = (*raw)[i];
    // The type is tested first because get<double>() throws on a string or null. One bad item
    // rejects the whole box instead of leaving a zero in it.
    if (!e.is_number() || !std::isfinite(e.get<double>())) return std::nullopt;
    b[i] = e.get<double>();
  }
  return b;
}

Json boundsJson(const BoundsWgs84& b) { return Json::array({b[0], b[1], b[2], b[3]}); }

}  // namespace

const AgentDomainSources& AgentDomainSources::current() { return sourcesSlot(); }

// A domain check waiting for a lookup uses the new readers from its next value on, because it
// holds a reference to this slot.
void AgentDomainSources::install(AgentDomainSources sources) { sourcesSlot() = std::move(sources); }

QFuture<std::optional<Json>> PostEditVerifier::verify(AgentMapBridge& map, const QString& layerId,
                                                      const MapSnapshot& snapshot,
                                                      AppClock* clock) {
  if (layerId.isEmpty()) return nothing();
  const LayerSummary* layer = nullptr;
  for (const LayerSummary& l : snapshot.layers)
    if (l.id == layerId) {
      layer = &l;
      break;
    }
  // The lower-case substring test accepts both "Polygon" and "MultiPolygon".
  if (!layer || !layer->geometryType.toLower().contains(QStringLiteral("polygon")))
    return nothing();
  // A layer of exactly 50,000 features is still checked. Above that the user gets a reason, unlike
  // in the domain check, which stays silent over its limit.
  if (layer->featureCount > maxFeatures) {
    return QtFuture::makeReadyFuture(std::optional<Json>(Json{
        {"skipped", true},
        {"reason",
         toStd(QStringLiteral("图层要素较多（%1），未自动检查；建议完成全部编辑后做一次整体质检。")
                   .arg(layer->featureCount))}}));
  }

  // The detection races the time limit: whichever ends first answers; at the limit the
  // detection's token stops the detectors still to come.
  struct Race {
    explicit Race(AppClock* clock) : timer(clock) {}
    AgentCancellationController stop;
    AppTimer timer;
    Completer<std::optional<Json>> done;
  };
  // Both callbacks below capture this pointer, which keeps the cancellation source, the timer and
  // the completer alive after the function has returned.
  auto race = std::make_shared<Race>(clock);
  AgentTopologyParams params;
  params.returnList = true;
  params.maxItems = maxIssues;
  QFuture<Json> pending;
  try {
    // Started before the timer, so that a throw here leaves no timer running.
    pending = map.detectTopology(layerId, params, race->stop.token());
  } catch (...) {
    return nothing();
  }
  race->timer.start(timeoutMs, [race] {
    // The answer completes right after the token is cancelled, without waiting for the detection
    // to react to it.
    race->stop.cancel();
    race->done.complete(std::nullopt);
  });
  const QFuture<std::optional<Json>> answer = race->done.future();
  whenFinished(pending, QCoreApplication::instance(), [race](const QFuture<Json>& f) {
    // Stopped first, so that the time limit does not fire for a detection that has already ended.
    race->timer.stop();
    if (race->done.isCompleted()) return;  // too late: dropped
    const std::optional<Json> detected = resultOf(f);
    race->done.complete(detected ? postCheckOf(*detected) : std::nullopt);
  });
  return answer;
}

QFuture<std::optional<Json>> AttributeDomainVerifier::verify(AgentMapBridge& map,
                                                             const QString& field,
                                                             const QString& layerId) {
  if (layerId.isEmpty() || field.isEmpty()) return nothing();
  const AgentDomainSources& sources = AgentDomainSources::current();
  std::optional<AgentFieldDomain> domain;
  std::optional<QList<AttrMap>> rows;
  try {
    // Without a reader the domain stays empty and the check ends before the layer's rows are
    // fetched.
    if (sources.resolve) domain = sources.resolve(field);
    if (!domain) return nothing();
    rows = map.layerAttributes(layerId);
  } catch (...) {
    return nothing();
  }
  if (!rows || rows->isEmpty() || rows->size() > maxFeatures) return nothing();

  QList<DistinctValue> values;
  // Maps each value to its index in `values`: the hash makes the search quick, while the list
  // keeps the order of first appearance for the samples. Rows "A", " B" and "A " become A with 2
  // rows and B with 1.
  QHash<QString, qsizetype> position;
  for (const AttrMap& row : *rows) {
    const QString value = row.value(field).trimmed();
    if (value.isEmpty()) continue;
    const auto it = position.constFind(value);
    if (it != position.constEnd()) {
      ++values[*it].rows;
      continue;
    }
    // Reached only for a value not seen before, so 500 distinct values pass and the 501st ends the
    // check, while repeats of known values go on being counted.
    if (values.size() >= maxDistinctValues) return nothing();
    // The size before the append is the index the new value is about to get, so the order of these
    // two lines matters.
    position.insert(value, values.size());
    values.append(DistinctValue{value, 1});
  }
  if (values.isEmpty()) return nothing();
  Completer<std::optional<Json>> done;
  // The coroutine and the error handler share the completer. If the coroutine ends with an
  // exception, the handler completes the future, which would otherwise stay pending.
  startDetached(checkDomain(std::move(values), field, *domain, done),
                [done](std::exception_ptr error) {
                  if (error) done.complete(std::nullopt);
                });
  return done.future();
}

ActionVerificationResult ActionVerifier::verify(const MapSnapshot& snapshot,
                                                const ParsedAgentIntent& intent,
                                                const QStringList& targetIds,
                                                const Json& toolData) {
  // The set answers membership tests; the list keeps the snapshot's layer order for the message
  // that names the other visible layers.
  QSet<QString> visible;
  QStringList visibleInOrder;
  for (const LayerSummary& layer : snapshot.layers)
    if (layer.visible) {
      visible.insert(layer.id);
      visibleInOrder.append(layer.id);
    }
  // Without this exit an empty list would pass checkShown and checkHidden, whose loops would find
  // nothing wrong.
  if (targetIds.isEmpty()) return result(false, QStringLiteral("没有可验证的目标图层。"));

  switch (intent.kind) {
    case AgentIntentKind::showOnlyLayer:
    case AgentIntentKind::hideOtherLayers: {
      // Turning the ids into a set drops duplicates, which the size comparison below depends on:
      // targets a, a with only a visible must compare 1 with 1.
      const QSet<QString> targets(targetIds.cbegin(), targetIds.cend());
      bool allVisible = true;
      for (const QString& id : targets) allVisible = allVisible && visible.contains(id);
      // Equal sizes and every target visible mean that the two sets are the same.
      if (targets.size() == visible.size() && allVisible)
        return result(true, QStringLiteral("已确认仅目标图层可见。"));
      QStringList others;
      for (const QString& id : visibleInOrder)
        if (!targets.contains(id)) others.append(id);
      // No other layer is visible, so the mismatch must be a hidden target: targets a and b with
      // only a visible end here. With target a and only c visible, the message below names c
      // instead.
      if (others.isEmpty()) return result(false, QStringLiteral("目标图层未保持可见。"));
      return result(
          false, QStringLiteral("仍有其它图层可见：") + joinedIds(others) + QStringLiteral("。"));
    }
    case AgentIntentKind::hideLayer:
      return checkHidden(targetIds, visible);
    case AgentIntentKind::showLayer:
      return checkShown(targetIds, visible);
    case AgentIntentKind::setLayersVisibility: {
      // The cast gives null both for a missing target and for one of another type, so either ends
      // in the same message.
      const auto* batch = dynamic_cast<const SetLayersVisibilityTargetRef*>(intent.target.get());
      if (!batch) return result(false, QStringLiteral("批量显隐缺少期望状态。"));
      return batch->visible ? checkShown(targetIds, visible) : checkHidden(targetIds, visible);
    }
    case AgentIntentKind::setActiveLayer: {
      if (targetIds.size() != 1)
        return result(false, QStringLiteral("活动图层只能验证一个目标图层。"));
      const QString& id = targetIds.first();
      // Either sign is enough: the snapshot's active id or the layer's own flag.
      bool active = snapshot.activeLayerId && *snapshot.activeLayerId == id;
      for (const LayerSummary& layer : snapshot.layers)
        if (layer.id == id && layer.active) active = true;
      if (active) return result(true, QStringLiteral("已确认目标图层为当前活动图层。"));
      const QString current = snapshot.activeLayerId && !snapshot.activeLayerId->isEmpty()
                                  ? *snapshot.activeLayerId
                                  : QStringLiteral("无");
      return result(false, QStringLiteral("当前活动图层仍是「") + current + QStringLiteral("」。"));
    }
    case AgentIntentKind::zoomToLayer: {
      if (targetIds.size() != 1)
        return result(false, QStringLiteral("视图定位只能验证一个目标图层。"));
      if (!snapshot.viewport)
        return result(false, QStringLiteral("当前视图范围不可用，无法确认定位结果。"));
      std::optional<BoundsWgs84> target;
      // The layer's own bounds come first; the tool's box is used only when the layer is gone from
      // the snapshot or has no bounds.
      if (const auto layer = layerSummaryById(snapshot, targetIds.first()))
        target = layer->boundsWgs84;
      if (!target) target = toolTargetBounds(toolData);
      if (!target) return result(false, QStringLiteral("目标图层没有可验证的范围。"));
      const ZoomBoundsMatch match =
          matchZoomBounds(boundsJson(snapshot.viewport->boundsWgs84), boundsJson(*target));
      if (!match.matched) return result(false, QStringLiteral("当前视图未覆盖目标图层范围。"));
      // The mode only picks the wording, from full cover through overlap to a view centre close to
      // the layer; each of them counts as verified.
      if (match.mode == QLatin1String("cover"))
        return result(true, QStringLiteral("已确认视图覆盖目标图层范围。"));
      if (match.mode == QLatin1String("intersects"))
        return result(true, QStringLiteral("已确认视图已进入目标图层范围。"));
      return result(true, QStringLiteral("已确认视图中心已接近目标图层范围。"));
    }
    // Kinds without a check count as verified, with a message that says so. A new kind lands here
    // until it gets a case of its own.
    default:
      return result(true, QStringLiteral("该动作暂无额外地图状态校验。"));
  }
}

}  // namespace terrakit
