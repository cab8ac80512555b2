#pragma once
// The question asked before leaving an edit session that has unapplied changes: apply them to
// the layer, discard them, or stay.
#include "core/widgets/app_dialogs.h"

#include <QFuture>

class QLabel;
class QPushButton;

namespace terrakit {

// The answer of the leave dialog, in this order.
enum class EditExitChoiceKind { apply, discard, cancel };

class EditExitDialog : public AppDialog {
  Q_OBJECT
public:
  explicit EditExitDialog(QWidget* parent = nullptr);

  // cancel until a button other than "取消" was pressed.
  EditExitChoiceKind choice() const { return _choice; }

  AppIcon* toneIcon() const { return _icon; }
  QLabel* titleLabel() const { return _title; }
  QLabel* messageLabel() const { return _message; }
  AppMessageBanner* banner() const { return _banner; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* discardButton() const { return _discard; }
  QPushButton* applyButton() const { return _apply; }

private:
  EditExitChoiceKind _choice = EditExitChoiceKind::cancel;
  AppIcon* _icon = nullptr;
  QLabel* _title = nullptr;
  QLabel* _message = nullptr;
  AppMessageBanner* _banner = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _discard = nullptr;
  QPushButton* _apply = nullptr;
};

// Shows the dialog over `context`'s window without blocking; closing it any other way than by
// "放弃编辑" or "应用编辑" (a click beside it, its window going) answers cancel.
QFuture<EditExitChoiceKind> showEditExitDialog(QWidget* context);

}  // namespace terrakit
