#pragma once
// "检测参数": the six check parameters of the workbench in three rows of two fields, with
// "取消", "保存参数" and "开始质检".
#include <QFuture>
#include <QString>

#include <optional>

class QWidget;

namespace terrakit {

inline constexpr int kTopologyParametersDialogWidth = 380;

struct TopologyCheckParameters {
  std::optional<double> gapTolerance;  // metres; none: 0.5 is used
  double gapMinArea = 0;
  double gapMinWidthMm = 0;
  double overlapMinArea = 0.01;
  double spikeAngle = 1.0;
  double spikeMinLength = 0.5;
};

struct TopologyParametersChoice {
  TopologyCheckParameters parameters;  // every field read, the tolerance always set
  bool startCheck = false;             // "开始质检" (true) or "保存参数" (false)
};

// The fields as typed: a text that is no number gives 0.5, 0, 0, 0 (no minimum overlap),
// 1 and 0.5; a negative number is kept.
TopologyCheckParameters readTopologyParameters(const QStringList& texts);

// Nothing when cancelled or dismissed.
QFuture<std::optional<TopologyParametersChoice>> showTopologyParametersDialog(
    QWidget* parent, const QString& layerName, const TopologyCheckParameters& current);

}  // namespace terrakit
