#pragma once
// The option dialogs of the gap and kink repairs: the strategies as rows to choose from (the
// chosen one ringed), the gap repair's limits, "取消" and "开始修复". Each answers nothing when
// cancelled or dismissed.
#include "features/topology/topology_repair.h"

#include <QFuture>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace terrakit {

inline constexpr int kFixGapsDialogWidth = 340;
inline constexpr int kFixKinksDialogWidth = 320;

// One strategy of a repair dialog: a ring (filled on the chosen row), the name and the grey
// description. A press chooses it.
class TopologyChoiceRow : public QWidget {
  Q_OBJECT
public:
  TopologyChoiceRow(const QString& name, const QString& description, std::function<void()> onTap,
                    QWidget* parent = nullptr);
  void setChosen(bool chosen);
  bool chosen() const { return _chosen; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

private:
  std::function<void()> _onTap;
  bool _chosen = false;
};

// "缝隙修复": strategy 1 chosen, "最大面积(m²,0=不限)" 0, "最大宽度(m,0=不限)" 5 and
// "容差(m)" the detection tolerance (0.5 when none). Text that is no number gives 0, 0, 0.5.
QFuture<std::optional<FixGapsParams>> showFixGapsDialog(QWidget* parent,
                                                        std::optional<double> toleranceM);
// "扭结修复": keep every part (false) or only the largest (true); "保留全部碎片" at the start.
QFuture<std::optional<bool>> showFixKinksDialog(QWidget* parent);

}  // namespace terrakit
