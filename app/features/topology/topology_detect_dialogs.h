#pragma once
// The parameter dialogs of the gap, overlap and spike checks: 300 px wide, decimal fields with
// the current values, a grey hint, "取消" and "开始检测". Each answers the values read from its
// fields on "开始检测" (a field that does not read as a number gives its fallback) and nothing
// when it is cancelled or dismissed.
#include <QFuture>
#include <QString>

#include <optional>

class QWidget;

namespace terrakit {

inline constexpr int kTopologyDialogWidth = 300;

struct GapDetectParams {
  double toleranceM = 0.5;
  double minAreaM2 = 0;
  double minWidthMm = 0;
};

struct SpikeDetectParams {
  double angleDeg = 1.0;
  double minLengthM = 0.5;
};

// The shortest decimal that reads back as `value`, always with a point: "1.0", "0.01".
QString topologyDecimalText(double value);
// `text` (blanks around it allowed) as a finite decimal number, else `fallback`.
double topologyDecimalOr(const QString& text, double fallback);

// "缝隙检测": tolerance (0.5 when none is set), minimum area ("0.01" offered while no tolerance
// was ever chosen) and minimum width.
QFuture<std::optional<GapDetectParams>> showDetectGapsDialog(QWidget* parent,
                                                             std::optional<double> toleranceM,
                                                             double minAreaM2, double minWidthMm);
// "重叠检测": the minimum area.
QFuture<std::optional<double>> showDetectOverlapsDialog(QWidget* parent, double minAreaM2);
// "突刺/细长条检测": angle threshold and minimum length.
QFuture<std::optional<SpikeDetectParams>> showDetectSpikesDialog(QWidget* parent, double angleDeg,
                                                                 double minLengthM);

}  // namespace terrakit
