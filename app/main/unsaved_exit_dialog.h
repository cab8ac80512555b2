#pragma once
// The close prompt shown when work would be lost: what is unsaved, the advice line, and the
// answers cancel, discard and save, and keep (save the temporary layers' files to a folder) while
// there are any. A click beside it does not close it.
#include "core/widgets/app_dialogs.h"
#include "features/map/unsaved_work.h"

#include <QFuture>

class QLabel;
class QPushButton;

namespace terrakit {

class UnsavedExitDialog : public AppDialog {
  Q_OBJECT
public:
  static QString adviceLine() { return QStringLiteral("退出前可以先保存，或放弃这些更改。"); }
  // The message shown: the unsaved-work sentence, an empty line, the advice line.
  static QString messageFor(const UnsavedWorkState& state);

  explicit UnsavedExitDialog(const UnsavedWorkState& state, QWidget* parent = nullptr);

  UnsavedExitAction answer() const { return _answer; }
  QLabel* titleLabel() const { return _title; }
  QLabel* messageLabel() const { return _message; }
  QString messageText() const { return _messageText; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* discardButton() const { return _discard; }
  QPushButton* saveButton() const { return _save; }
  // "保存到文件夹…": shown only while layers live in the temporary folder.
  QPushButton* keepButton() const { return _keep; }

private:
  void answerWith(UnsavedExitAction action);

  UnsavedExitAction _answer = UnsavedExitAction::cancel;
  QString _messageText;
  QLabel* _title = nullptr;
  QLabel* _message = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _discard = nullptr;
  QPushButton* _save = nullptr;
  QPushButton* _keep = nullptr;
};

// Opens the prompt over `context`'s window; closing it any other way answers cancel.
QFuture<UnsavedExitAction> showUnsavedExitDialog(QWidget* context, const UnsavedWorkState& state);

}  // namespace terrakit
