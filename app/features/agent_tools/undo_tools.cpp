/*
 * Puts back the attribute values held by the session's newest checkpoint, through one tool with an
 * approval step and a write step. Both steps take the last checkpoint and resolve its layer anew,
 * so a layer that changes between approval and execution is still refused. The write then goes
 * field by field through a shared UndoWrite. Once every field is accepted the checkpoint is
 * popped, and an older checkpoint of the same layer may be resealed to the layer's new signature
 * so that the next call can step further back.
 */
#include "features/agent_tools/undo_tools.h"

#include "core/agent/agent_session_state.h"
#include "core/agent/agent_tool.h"
#include "core/agent/tool_registry.h"
#include "features/agent_tools/feature_naming.h"
#include "features/agent_tools/tool_args.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <memory>

namespace terrakit {

namespace undo_tools {

// A match by id decides at once, for or against the layer. Matches by name are only collected
// until the loop ends, because the id may still turn up later in the list and a second layer of
// the same name makes the choice ambiguous.
std::optional<QString> _resolveLayerId(AgentMapBridge& map, const AgentEditCheckpoint& checkpoint) {
  MapSnapshot snapshot;
  try {
    snapshot = map.snapshot();
  } catch (...) {
    // Without a picture of the map a kept checkpoint cannot be matched to its layer.
    if (checkpoint.hasLayerState()) return std::nullopt;
    return checkpoint.layerId();
  }
  // The highest feature index saved for any field; lastKey is the greatest key because the map is
  // ordered. It stays 0 when nothing was saved, which still rules out a layer of that name without
  // features.
  qint64 highest = 0;
  for (const auto& [field, values] : checkpoint.oldValuesByField())
    if (!values.isEmpty()) highest = std::max(highest, values.lastKey());

  int named = 0;
  std::optional<QString> candidate;
  for (const LayerSummary& layer : snapshot.layers) {
    if (layer.id == checkpoint.layerId()) {
      // The same layer only while nothing but the kept write changed it. A layer in the edit
      // session is left to the write, which refuses it.
      const auto flag =
          layer.metadata.is_object() ? layer.metadata.find("editing") : layer.metadata.end();
      // A missing flag, or one that is not a boolean, counts as not editing, so the signature is
      // compared. A checkpoint without layer state has no signature to compare, and the id alone
      // decides.
      const bool editing = flag != layer.metadata.end() && flag->is_boolean() && flag->get<bool>();
      if (checkpoint.hasLayerState() && !editing &&
          AgentEditCheckpoint::signatureOf(layer) != checkpoint.contentSignature())
        return std::nullopt;
      return layer.id;
    }
    if (layer.name != checkpoint.layerName()) continue;
    // Counted before the checks below, so two layers of the same name give nothing even when just
    // one of them fits.
    ++named;
    const int count = AgentEditCheckpoint::featureCountOf(layer);
    // Indices start at 0, so a count equal to the highest index is one too few: with 7 as the
    // highest saved index a layer needs at least 8 features.
    if (count <= highest) continue;
    // Reopened under a new id: the same file with the same features, else another data set.
    if (checkpoint.hasLayerState() &&
        (AgentEditCheckpoint::sourcePathOf(layer) != checkpoint.sourcePath() ||
         count != checkpoint.layerFeatureCount()))
      continue;
    candidate = layer.id;
  }
  // When the single layer of that name failed a check, candidate is still empty and the caller
  // gets nothing here too.
  if (named == 1) return candidate;
  return std::nullopt;
}

}  // namespace undo_tools

namespace {

QString fieldList(const AgentEditCheckpoint& checkpoint) {
  QStringList names;
  for (const auto& [field, values] : checkpoint.oldValuesByField()) names << field;
  return names.join(QStringLiteral("、"));
}

// One line per restored value, "序号 3（XBH=XB-004）：权属人 李四 → 张三", the first few of them.
QStringList restoreLines(const AgentEditCheckpoint& checkpoint, AgentMapBridge* map,
                         const std::optional<QString>& layerId) {
  constexpr int kShown = 10;
  QList<AttrMap> rows;
  QStringList fields;
  // Without a map or a resolved layer the rows stay empty, and every current value below is shown
  // as “？” instead of failing the preview.
  if (map && layerId) {
    rows = map->layerAttributes(*layerId).value_or(QList<AttrMap>());
    fields = map->layerFields(*layerId).value_or(QStringList());
  }
  const std::optional<QString> key = feature_naming::keyField(fields, rows);
  QStringList lines;
  int total = 0;
  for (const auto& [field, values] : checkpoint.oldValuesByField()) {
    for (auto it = values.cbegin(); it != values.cend(); ++it, ++total) {
      // Past the cap the loop only counts, so the closing line can give the full number: 13 saved
      // values make ten lines and a last one with 13.
      if (lines.size() >= kShown) continue;
      const int index = int(it.key());
      const QString now =
          index >= 0 && index < rows.size() ? rows.at(index).value(field) : QStringLiteral("？");
      const auto shown = [](const QString& v) {
        return v.isEmpty() ? QStringLiteral("（空）") : v;
      };
      lines << feature_naming::label(index, key, rows) + QStringLiteral("：") + field +
                   QStringLiteral(" ") + shown(now) + QStringLiteral(" → ") + shown(it.value());
    }
  }
  if (total > lines.size()) lines << QStringLiteral("…… 共 %1 处").arg(total);
  return lines;
}

// Writes the checkpoint's fields one after another; stops at the first refused write.
struct UndoWrite {
  // Not owned: the bridge has to live until the last write has answered.
  AgentMapBridge* map = nullptr;
  QString layerId;
  AgentEditCheckpoint::OldValues fields;
  // The largest count one write reported, not the sum: two fields restored on the same 12 features
  // give 12, not 24.
  int restored = 0;
};

// Writes the field at `at` and calls itself for the next one from the continuation, so a write
// starts only after the one before it has answered. Running past the last field gives true, also
// when there are no fields at all. Each continuation holds `run`, which keeps the shared state
// alive in between.
QFuture<bool> writeFieldsFrom(const std::shared_ptr<UndoWrite>& run, qsizetype at) {
  if (at >= run->fields.size()) return QtFuture::makeReadyFuture(true);
  const auto& [field, saved] = run->fields[at];
  // Saved keys are 64-bit while the bridge takes int. A key that does not fit is left out, since a
  // narrowed one could point at another feature.
  QHash<int, QString> values;
  for (auto it = saved.cbegin(); it != saved.cend(); ++it)
    if (it.key() >= 0 && it.key() <= std::numeric_limits<int>::max())
      values.insert(int(it.key()), it.value());
  // The continuation returns a future of its own; unwrap flattens the nested pair into one
  // QFuture<bool>.
  return run->map->setFeatureFieldValues(run->layerId, field, values)
      .then(QtFuture::Launch::Sync,
            [run, at](std::optional<int> written) {
              // Only an absent count stops the chain; a count of 0 goes on to the next field.
              if (!written) return QtFuture::makeReadyFuture(false);
              run->restored = std::max(run->restored, *written);
              return writeFieldsFrom(run, at + 1);
            })
      .unwrap();
}

// Takes no arguments: the newest checkpoint is the one undone, and repeated calls walk back
// because execute pops it after each success.
class UndoAgentEditTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("undo_agent_edit"); }
  QString description() const override {
    return QStringLiteral(
        "撤销最近一次由助手完成的批量属性修改（把字段恢复为修改前的值）。仅覆盖属性类修改（属性编辑"
        "/"
        "批量赋值/字段计算/编号）；不含几何编辑、删除或新增要素。可连续调用逐步回退（最多保留最近 "
        "5 "
        "次）。");
  }
  bool destructive() const override { return true; }

  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const override {
    (void)args;
    // Starts as a high-risk update that needs approval; the branch for an unresolved layer lowers
    // all three settings.
    ToolPreflight p;
    p.args = Json::object();
    p.effectKind = ToolEffectKind::updateLayer;
    p.risk = ToolRiskLevel::high;
    p.requiresApproval = true;
    const auto checkpoint = context.session ? context.session->checkpoints().last() : std::nullopt;
    if (!checkpoint) {
      p.summary = QStringLiteral("当前没有可撤销的修改。");
      return QtFuture::makeReadyFuture(std::move(p));
    }
    ToolTargetSummary target;
    target.kind = QStringLiteral("layer");
    target.id = checkpoint->layerId();
    target.name = checkpoint->layerName();
    target.count = checkpoint->featureCount();
    p.target = std::move(target);
    // A missing bridge is not treated as a changed layer: the summary is still built, only without
    // current values.
    const std::optional<QString> layerId =
        context.bridge ? undo_tools::_resolveLayerId(*context.bridge, *checkpoint) : std::nullopt;
    if (context.bridge && !layerId) {
      // Changed by something else since: the undo refuses, so there is nothing to approve.
      p.summary = QStringLiteral("图层“") + checkpoint->layerName() +
                  QStringLiteral("”在助手修改后又发生了变化，撤销将被拒绝，不会改动数据。");
      p.risk = ToolRiskLevel::none;
      p.effectKind = ToolEffectKind::read;
      p.requiresApproval = false;
      return QtFuture::makeReadyFuture(std::move(p));
    }
    p.summary =
        QStringLiteral("将把图层“") + checkpoint->layerName() + QStringLiteral("”的 ") +
        fieldList(*checkpoint) +
        QStringLiteral(" 字段恢复为修改前的值（%1 个要素）。").arg(checkpoint->featureCount());
    p.details = restoreLines(*checkpoint, context.bridge, layerId);
    return QtFuture::makeReadyFuture(std::move(p));
  }

  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    (void)args;
    // Captured by the continuation below, so the session and its checkpoint store outlive the
    // asynchronous writes.
    const std::shared_ptr<AgentSessionState> session = context.session;
    const auto checkpoint = session ? session->checkpoints().last() : std::nullopt;
    if (!checkpoint)
      return QtFuture::makeReadyFuture(ToolResult::failure(
          QStringLiteral("没有可撤销的修改。只有助手完成的批量属性修改才支持撤销。")));
    // Asked for only once there is a checkpoint, so a call with nothing to undo is answered
    // without needing a bridge.
    AgentMapBridge& map = context.requireBridge();
    const QString layerName = checkpoint->layerName();
    const std::optional<QString> layerId = undo_tools::_resolveLayerId(map, *checkpoint);
    if (!layerId)
      return QtFuture::makeReadyFuture(ToolResult::failure(
          QStringLiteral("撤销失败：图层“") + layerName +
          QStringLiteral("”当前未加载或已发生变化，无法安全恢复。请先重新打开该图层后再试。")));

    auto run = std::make_shared<UndoWrite>();
    run->map = &map;
    run->layerId = *layerId;
    run->fields = checkpoint->oldValuesByField();
    // A copy for the continuation: the local optional ends with this call, and the stored entry is
    // popped before the fields are read for the answer.
    const AgentEditCheckpoint undone = *checkpoint;
    return writeFieldsFrom(run, 0).then(QtFuture::Launch::Sync, [run, session, undone,
                                                                 layerName](bool written) {
      if (!written)
        return ToolResult::failure(QStringLiteral("撤销失败：图层“") + layerName +
                                   QStringLiteral("”不存在或已关闭，无法恢复。"));
      AgentCheckpointStore& store = session->checkpoints();
      // Popped only after the last field was written, so a refused undo keeps its checkpoint and
      // can be tried again.
      store.pop();
      // The older checkpoint of the layer stays usable when this write followed it directly.
      if (run->layerId == undone.layerId() && undone.baseSignature()) {
        // The signature has to be read after the writes, because the next undo will find the layer
        // in that state and _resolveLayerId compares the older checkpoint with it. A layer found
        // by name under another id never gets here.
        const MapSnapshot after = run->map->snapshot();
        if (const LayerSummary* layer = map_state_tools::_layerById(after, run->layerId))
          if (const auto now = AgentEditCheckpoint::signatureOf(*layer))
            store.resealNewest(run->layerId, *undone.baseSignature(), *now);
      }
      // Read after the pop, so with three checkpoints kept the answer speaks of two more.
      const int remaining = store.size();
      QString summary = QStringLiteral("已撤销最近一次修改：图层“") + layerName +
                        QStringLiteral("”的 ") + fieldList(undone) +
                        QStringLiteral(" 字段已恢复为修改前的值（%1 个要素）。").arg(run->restored);
      if (remaining > 0) summary += QStringLiteral("还可继续撤销更早的 %1 次修改。").arg(remaining);
      QStringList fields;
      for (const auto& [field, values] : undone.oldValuesByField()) fields << field;
      Json fieldJson = Json::array();
      for (const QString& f : fields) fieldJson.push_back(toStd(f));
      return ToolResult::success(summary, Json{{"layer_id", toStd(run->layerId)},
                                               {"fields", std::move(fieldJson)},
                                               {"restored", run->restored},
                                               {"remaining_checkpoints", remaining}});
    });
  }
};

}  // namespace

void provideUndoTools() {
  // The factory hands out this one instance each time, which works because the tool keeps no state
  // between calls.
  const auto tool = std::make_shared<const UndoAgentEditTool>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace terrakit
