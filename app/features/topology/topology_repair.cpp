#include "features/topology/topology_repair.h"

#include "core/async/task_feedback.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mivo/mivo_error.h"
#include "core/mivo/topology_ops.h"
#include "features/layers/layer_areas.h"
#include "features/layers/layer_geojson.h"

#include <algorithm>
#include <numeric>

namespace terrakit {

namespace {

QString dumped(const Json& options) { return QString::fromStdString(options.dump()); }

// Features whose areas are measured between two counts of a repaired layer's reading.
constexpr int kAreasPerCount = 2048;

// The JSON library's document builder counting the features of a collection (the objects
// directly in its top-level list) on the task's current step as they are read, up to the step's
// total, and looking at the task's cancel as it goes.
class FeatureCountingParser : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
  FeatureCountingParser(Json& root, TaskFeedback* feedback)
      : json_sax_dom_parser(root), _feedback(feedback) {}
  bool start_object(std::size_t elements) {
    ++_depth;
    return json_sax_dom_parser::start_object(elements);
  }
  bool end_object() {
    if (--_depth == 2 && _feedback) {
      _feedback->throwIfCancelled();
      if (_feedback->processed() < _feedback->total()) _feedback->addProcessed(1);
    }
    return json_sax_dom_parser::end_object();
  }
  bool start_array(std::size_t elements) {
    ++_depth;
    return json_sax_dom_parser::start_array(elements);
  }
  bool end_array() {
    --_depth;
    return json_sax_dom_parser::end_array();
  }

private:
  TaskFeedback* _feedback;
  size_t _depth = 0;
};

}  // namespace

QString fixGapsOptionsJson(const FixGapsParams& p) {
  Json o = Json::object();
  o["method"] = p.method;
  o["maxArea"] = double(p.maxArea);
  o["maxWidth"] = double(p.maxWidth);
  o["tolerance"] = double(p.tolerance);
  return dumped(o);
}

QString fixSpikesOptionsJson(double angleDeg, double minLengthM) {
  Json o = Json::object();
  o["angle"] = angleDeg;
  o["minLen"] = minLengthM;
  return dumped(o);
}

QString fixKinksOptionsJson(bool keepLargest) {
  Json o = Json::object();
  o["keepLargest"] = keepLargest;
  return dumped(o);
}

TopologyRepairConfirmation topologyRepairConfirmation(int count, const QString& impactLabel,
                                                      TopologyIssueKind kind,
                                                      const QString& layerName) {
  const QString label = topologyIssueLabel(kind);
  return {QStringLiteral("确认修复 ") + label,
          QStringLiteral("将按当前参数修复 ") + QString::number(count) + QStringLiteral(" 处") +
              label + QStringLiteral("，并修改当前图层「") + layerName +
              QStringLiteral("」。建议先保存备份。"),
          QStringLiteral("影响要素：") + impactLabel, QStringLiteral("开始修复")};
}

QString topologyFeatureCountNote(int before, int after) {
  if (before == after) return {};
  return QStringLiteral("（要素数 ") + QString::number(before) + QStringLiteral(" → ") +
         QString::number(after) + QStringLiteral("）");
}

QString topologyRepairBusyText(TopologyIssueKind kind) {
  switch (kind) {
    case TopologyIssueKind::gap:
      return QStringLiteral("缝隙修复中…");
    case TopologyIssueKind::overlap:
      return QStringLiteral("重叠修复中…");
    case TopologyIssueKind::spike:
      return QStringLiteral("突刺/细长条修复中…");
    case TopologyIssueKind::kink:
      return QStringLiteral("扭结修复中…");
  }
  return {};
}

QString topologyRepairCancelledText(TopologyIssueKind kind) {
  return QStringLiteral("已取消") + topologyRepairBusyText(kind).chopped(2);
}

QString topologyRepairFailurePrefix(TopologyIssueKind kind) {
  switch (kind) {
    case TopologyIssueKind::gap:
      return QStringLiteral("缝隙修复失败: ");
    case TopologyIssueKind::overlap:
      return QStringLiteral("重叠修复失败: ");
    case TopologyIssueKind::spike:
      return QStringLiteral("突刺/细长条修复失败: ");
    case TopologyIssueKind::kink:
      return QStringLiteral("扭结修复失败: ");
  }
  return {};
}

LayerData repairedLayerData(const LayerData& before, const QString& answer) {
  // Under a task, the answer becoming the layer's data is two steps, each counting features
  // from 0 under its own name: the reading (which hears a cancel too), then the layer made
  // and its features' areas measured.
  const TaskFeedbackPtr feedback = currentTaskFeedback();
  if (feedback)
    feedback->beginStep(before.featureCount, QStringLiteral("读取修复结果"),
                        QStringLiteral("个要素"));
  // Read once, each feature counted as it is read.
  Json doc;
  try {
    FeatureCountingParser parser(doc, feedback.get());
    Json::sax_parse(answer.toStdString(), &parser);
  } catch (const Json::exception&) {
    throw MivoError(QStringLiteral("修复结果不是有效的 JSON"));
  }
  // An error object or a reply without a feature list is the engine saying it failed.
  checkRepairReply(doc);
  if (feedback)
    feedback->beginStep(qint64(doc["features"].size()), QStringLiteral("生成结果图层"),
                        QStringLiteral("个要素"));
  LayerData data = geoJsonToLayerData(doc).first;
  if (before.featureCount > 0 && data.featureCount == 0)
    throw Error(QStringLiteral("修复结果不含任何面要素，图层未修改"), ErrorKind::engine);

  // The engine writes the properties in its own order; the table keeps the layer's.
  QStringList fields = before.fieldNames;
  for (const QString& f : data.fieldNames)
    if (!fields.contains(f)) fields << f;
  data.fieldNames = fields;

  // The vertices come back in longitude/latitude whatever the source was; the layer is still
  // the one read from that source, measured in its system.
  data.epsg = before.epsg;
  data.crsName = before.crsName;
  data.sourceIsProjected = before.sourceIsProjected;
  data.recommendedAreaMode = before.recommendedAreaMode;
  data.originalSourceEpsg = before.originalSourceEpsg;
  data.originalSourceIsProjected = before.originalSourceIsProjected;
  data.originalCrsName = before.originalCrsName;
  data.originalRecommendedAreaMode = before.originalRecommendedAreaMode;
  // The source's planar total was of the old polygons; the new ones are measured below.
  data.originalPlanarAreaM2 = 0;

  data.geodesicAreaM2 = 0;
  data.planarAreaM2 = 0;
  data.featurePlanarAreaM2.clear();
  data.allowLocalPlanarFallback = false;
  const AreaBasis planarBasis = layerAreaBasis(data, true);
  Float64Array geodesic, planar;
  // Counted in the step begun above: features whose areas are measured (a feature of the
  // answer that makes no polygon is counted at the end).
  for (int begin = 0; begin < data.featureCount; begin += kAreasPerCount) {
    if (feedback) feedback->throwIfCancelled();
    QList<int> part(std::min(kAreasPerCount, data.featureCount - begin));
    std::iota(part.begin(), part.end(), begin);
    geodesic.append(layerFeatureAreasM2(data, part, AreaBasis::ellipsoidal()));
    if (planarBasis.isPlanar()) planar.append(layerFeatureAreasM2(data, part, planarBasis));
    if (feedback)
      feedback->addProcessed(std::min<qint64>(
          part.size(), std::max<qint64>(0, feedback->total() - feedback->processed())));
  }
  if (feedback)
    feedback->addProcessed(std::max<qint64>(0, feedback->total() - feedback->processed()));
  applyExactFeatureAreaMetadata(data, geodesic, planar);
  if (!(data.geodesicAreaM2 > 0)) applyApproximateLayerAreaMetadata(data, layerPolygonAreaM2(data));
  // The measurement system may have been changed since loading; the new total stands for the
  // source's only when it is measured in the source's system.
  if (data.planarAreaM2 > 0 && data.epsg == data.originalSourceEpsg)
    data.originalPlanarAreaM2 = data.planarAreaM2;
  return data;
}

}  // namespace terrakit
