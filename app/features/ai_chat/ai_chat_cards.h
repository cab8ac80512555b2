#pragma once
// The two cards that hold a run until the user acts: the approval card of a call that changes
// data, and the question card of the assistant's clarifying question. Both are items at the end
// of the message list; their buttons answer through the actions they are given, and a card whose
// answer is already in ignores further clicks.
#include "core/agent/tool_approval.h"

#include <QFrame>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace terrakit {

// "影响范围：" and the trimmed summary, else the general warning.
QString approvalImpactText(const ToolPreflight& preflight);
// "目标：", "路径：" and "数量：… 项" for what the target summary names; none without a target.
QStringList approvalTargetLines(const ToolPreflight& preflight);
// The detail lines trimmed, blank ones dropped.
QStringList approvalDetailLines(const ToolPreflight& preflight);

class ApprovalCard : public QFrame {
  Q_OBJECT
public:
  ApprovalCard(const ToolApprovalRequest& request, std::function<void()> allow,
               std::function<void()> cancel, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  QLabel* impactLabel() const { return _impact; }
  QLabel* targetLabel() const { return _target; }  // null without target lines
  QLabel* detailLabel() const { return _detail; }  // null without detail lines
  QPushButton* allowButton() const { return _allow; }
  QPushButton* cancelButton() const { return _cancel; }

private:
  QLabel* _impact = nullptr;
  QLabel* _target = nullptr;
  QLabel* _detail = nullptr;
  QPushButton* _allow = nullptr;
  QPushButton* _cancel = nullptr;
};

class AskUserCard : public QFrame {
  Q_OBJECT
public:
  AskUserCard(const AskUserRequest& request,
              std::function<void(const std::optional<QString>&)> answer, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  QLabel* questionLabel() const { return _question; }
  const QList<QPushButton*>& optionButtons() const { return _options; }
  QLineEdit* answerField() const { return _field; }      // null unless free text is allowed
  QPushButton* answerButton() const { return _submit; }  // "回答", with the field
  QPushButton* skipButton() const { return _skip; }

private:
  void submitField();

  std::function<void(const std::optional<QString>&)> _answer;
  QLabel* _question = nullptr;
  QList<QPushButton*> _options;
  QLineEdit* _field = nullptr;
  QPushButton* _submit = nullptr;
  QPushButton* _skip = nullptr;
};

}  // namespace terrakit
