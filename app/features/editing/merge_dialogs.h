#pragma once
// The dialogs of merging: the attribute rule chosen before a merge ("合并选中面") and the
// refusal of a selection that is not one group of touching polygons ("无法一次合并").
#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

#include "core/widgets/app_dialogs.h"
#include "features/editing/merge_features.h"

class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;

namespace terrakit {

class MergeAttrPolicyDialog : public AppFormDialogShell {
  Q_OBJECT
public:
  static constexpr double kMaxWidth = 460;

  MergeAttrPolicyDialog(int skippedCount, int mergeCount, int selectedCount,
                        QWidget* parent = nullptr);

  // Amber with a warning sign when something is skipped, else cyan with a merge sign.
  bool statusIsWarning() const { return _warning; }
  QFrame* statusBox() const { return _statusBox; }
  QLabel* statusLabel() const { return _status; }
  // One per policy, in the order of mergeAttrPolicies().
  const QList<QRadioButton*>& policyButtons() const { return _choices; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* confirmButton() const { return _confirm; }
  MergeAttrPolicy policy() const { return _policy; }
  // The policy the dialog closed with; none until confirmed.
  std::optional<MergeAttrPolicy> chosen() const { return _chosen; }

private:
  struct Parts {
    QWidget* content;
    QPushButton* cancel;
    QPushButton* confirm;
  };
  static Parts makeParts(int skippedCount, int mergeCount);
  MergeAttrPolicyDialog(Parts parts, int skippedCount, int mergeCount, int selectedCount,
                        QWidget* parent);

  bool _warning = false;
  QFrame* _statusBox = nullptr;
  QLabel* _status = nullptr;
  QList<QRadioButton*> _choices;
  QPushButton* _cancel = nullptr;
  QPushButton* _confirm = nullptr;
  MergeAttrPolicy _policy = MergeAttrPolicy::first;
  std::optional<MergeAttrPolicy> _chosen;
};

// The refusal: the message and one filled button "重新选择" that closes it.
class MergeSelectionIssueDialog : public AppFormDialogShell {
  Q_OBJECT
public:
  explicit MergeSelectionIssueDialog(const QString& message, QWidget* parent = nullptr);

  QLabel* messageLabel() const { return _message; }
  QPushButton* reselectButton() const { return _reselect; }

private:
  MergeSelectionIssueDialog(QLabel* message, QPushButton* reselect, QWidget* parent);

  QLabel* _message = nullptr;
  QPushButton* _reselect = nullptr;
};

// Opens the attribute dialog over `context`'s window: the chosen policy, or none when it is
// cancelled or goes away.
QFuture<std::optional<MergeAttrPolicy>> showMergeAttrPolicyDialog(QWidget* context,
                                                                  int skippedCount, int mergeCount,
                                                                  int selectedCount);
// Opens the refusal over `context`'s window; finishes when it closes.
QFuture<void> showMergeSelectionIssueDialog(QWidget* context, const QString& message);

}  // namespace terrakit
