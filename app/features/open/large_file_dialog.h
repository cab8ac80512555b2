#pragma once
// The question asked before a large file is loaded: the warning, the file's name, a box that
// stops further reminders, and "取消" / "继续加载".
#include "core/widgets/app_dialogs.h"
#include "features/open/large_file_warning.h"

#include <QFuture>

class QCheckBox;
class QLabel;
class QPushButton;

namespace terrakit {

struct LargeFileDialogAnswer {
  bool proceed = false;          // "继续加载"
  bool dontRemindAgain = false;  // "以后不再提醒大文件" was ticked
};

class LargeFileDialog : public AppDialog {
  Q_OBJECT
public:
  LargeFileDialog(const LargeFileWarning& warning, const QString& fileName,
                  QWidget* parent = nullptr);

  LargeFileDialogAnswer answer() const;

  QLabel* titleLabel() const { return _title; }
  QLabel* messageLabel() const { return _message; }
  QCheckBox* dontRemindBox() const { return _dontRemind; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* continueButton() const { return _continue; }

private:
  QLabel* _title = nullptr;
  QLabel* _message = nullptr;
  QCheckBox* _dontRemind = nullptr;
  QPushButton* _cancel = nullptr;
  QPushButton* _continue = nullptr;
};

// Shows the dialog over `context`'s window without blocking. The answer is "not proceed"
// whenever the dialog closes other than by "继续加载".
QFuture<LargeFileDialogAnswer> showLargeFileDialog(QWidget* context,
                                                   const LargeFileWarning& warning,
                                                   const QString& fileName);

}  // namespace terrakit
