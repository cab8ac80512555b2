#pragma once
// The hole and part manager (洞/部件管理) of one polygon: its parts and holes, a delete button
// per hole and 拆分部件 for a multi-part polygon. The content comes from a plain description so
// that it can be checked without a window; the dialog answers what the user chose.
#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

#include "core/widgets/app_dialogs.h"
#include "features/editing/parts_and_holes.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace terrakit {

struct HolePartRow {
  QString title;            // "部件 2", "洞 1"
  QString subtitle;         // "外环 2 · 洞 1 个", "属于部件 2 · 环 3"
  std::optional<int> hole;  // the hole number of a hole row
  bool operator==(const HolePartRow&) const = default;
};

struct HolePartManagerView {
  QString summary;  // "要素 n · 部件 p 个 · 洞 h 个"
  QList<HolePartRow> parts;
  QList<HolePartRow> holes;
  bool canExplode = false;  // at least two parts
};

// The dialog's content for working feature `workingIndex` with the given parts and holes.
HolePartManagerView describeHolePartManager(int workingIndex, const EditableGeometryParts& parts);

enum class HolePartActionKind { deleteHole, explodeParts };

struct HolePartManagerResult {
  std::optional<int> holeIndex;
  HolePartActionKind kind = HolePartActionKind::deleteHole;
  bool operator==(const HolePartManagerResult&) const = default;
};

class HolePartManagerDialog : public AppDialog {
  Q_OBJECT
public:
  static constexpr double kNominalWidth = 420;
  static constexpr int kMaxContentHeight = 420;

  explicit HolePartManagerDialog(const HolePartManagerView& view, QWidget* parent = nullptr);

  // None until 删除 or 拆分部件 closed the dialog.
  const std::optional<HolePartManagerResult>& choice() const { return _result; }
  QLabel* summaryLabel() const { return _summary; }
  QScrollArea* contentArea() const { return _scroll; }
  QPushButton* closeButton() const { return _close; }
  QPushButton* explodeButton() const { return _explode; }
  // The 删除 button of hole `hole`; null when there is none.
  QPushButton* deleteButton(int hole) const;

private:
  QWidget* buildRow(const HolePartRow& row, bool isHole, QWidget* parent);

  std::optional<HolePartManagerResult> _result;
  QLabel* _summary = nullptr;
  QScrollArea* _scroll = nullptr;
  QPushButton* _close = nullptr;
  QPushButton* _explode = nullptr;
};

// Shows the dialog over `context`'s window without blocking; none when it closes without a
// choice.
QFuture<std::optional<HolePartManagerResult>> showHolePartManagerDialog(
    QWidget* context, const HolePartManagerView& view);

}  // namespace terrakit
