#pragma once
// What a topology repair says and sends: the engine's option texts, the confirmation texts,
// the busy and failure texts of each kind, and the reading of the engine's repaired layer into
// layer data that keeps what the engine does not carry (field order, coordinate-system facts)
// and measures its areas again.
#include "features/layers/layer_data.h"
#include "features/topology/topology_workbench_state.h"

#include <QString>

namespace terrakit {

// The answer of the gap-repair dialog.
struct FixGapsParams {
  int method = 1;          // 1 最近边法, 2 面积优先法, 3 Snap容差法
  double maxArea = 0;      // m², 0: no limit
  double maxWidth = 5;     // metres, 0: no limit
  double tolerance = 0.5;  // metres, as typed
};

// The engine's option objects, keys in this order, reals always with a fraction:
// {"method":1,"maxArea":0.0,"maxWidth":5.0,"tolerance":0.5}.
QString fixGapsOptionsJson(const FixGapsParams& p);
// {"angle":1.0,"minLen":0.5}.
QString fixSpikesOptionsJson(double angleDeg, double minLengthM);
// {"keepLargest":false}.
QString fixKinksOptionsJson(bool keepLargest);

struct TopologyRepairConfirmation {
  QString title;
  QString message;
  QString impact;
  QString confirmLabel;
};

// "确认修复 缝隙", "将按当前参数修复 3 处缝隙，并修改当前图层「样地」。建议先保存备份。",
// "影响要素：" + impact label, "开始修复".
TopologyRepairConfirmation topologyRepairConfirmation(int count, const QString& impactLabel,
                                                      TopologyIssueKind kind,
                                                      const QString& layerName);

// "" when the counts agree, else "（要素数 10 → 11）".
QString topologyFeatureCountNote(int before, int after);

// "缝隙修复中…", "重叠修复中…", "突刺/细长条修复中…", "扭结修复中…".
QString topologyRepairBusyText(TopologyIssueKind kind);
// "已取消缝隙修复" and its sisters: a repair stopped before it changed the layer.
QString topologyRepairCancelledText(TopologyIssueKind kind);
// "缝隙修复失败: " and its sisters; the error's text follows.
QString topologyRepairFailurePrefix(TopologyIssueKind kind);

// The layer the engine answered, as the layer's new data: polygons in longitude/latitude, one
// feature per polygon part. The fields keep the old order (new ones follow in order of first
// appearance); the coordinate-system facts (EPSG, CRS name, projected source, area mode and the
// facts of the original source) stay those of `before`; the areas are measured anew on the
// calling thread (the engine's exact figures, the local approximation without the engine).
// Throws on an answer that is not a repaired layer (the engine's own error text where it gave
// one) and on one without any polygon while `before` had features: taken as it is, such an
// answer would empty the layer.
LayerData repairedLayerData(const LayerData& before, const QString& answer);

}  // namespace terrakit
