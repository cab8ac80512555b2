/*
 * Builds the large-file question and turns the way it closes into an answer. The constructor
 * arranges the texts, the box and the buttons, and wires the continue button to accept.
 * showLargeFileDialog passes the dialog on with a callback that reads answer() and with a default
 * answer.
 */
#include "features/open/large_file_dialog.h"

#include "core/theme/app_theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace terrakit {

LargeFileDialog::LargeFileDialog(const LargeFileWarning& warning, const QString& fileName,
                                 QWidget* parent)
    : AppDialog(parent) {
  setObjectName(QStringLiteral("largeFileDialog"));
  setWindowTitle(QStringLiteral("文件较大"));

  _title = new QLabel(QStringLiteral("文件较大"), this);
  setAppTextStyle(_title, AppTextStyle::titleLarge);
  setAppTextColor(_title, AppColorRole::textPrimary);

  _message = new QLabel(warning.message() + QStringLiteral("\n\n文件：") + fileName +
                            QStringLiteral("\n\n是否继续加载？"),
                        this);
  // QLabel would otherwise guess the format, and a file name containing markup such as "<b>" could
  // be rendered instead of shown literally.
  _message->setTextFormat(Qt::PlainText);
  _message->setWordWrap(true);
  _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAppTextStyle(_message, AppTextStyle::bodyMedium);

  // A dense row, the box in front of its label.
  _dontRemind = new QCheckBox(QStringLiteral("以后不再提醒大文件"), this);
  setAppTextStyle(_dontRemind, AppTextStyle::bodyMedium);

  const AppDialogActions actions = appDialogActions(this, QStringLiteral("继续加载"));
  _cancel = actions.cancel;
  _continue = actions.confirm;
  auto* buttons = actions.row;
  connect(_continue, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  // With no automatic spacing, the explicit addSpacing calls alone set the gaps between the rows.
  layout->setSpacing(0);
  layout->addWidget(_title);
  layout->addSpacing(16);
  layout->addWidget(_message);
  layout->addSpacing(8);
  layout->addWidget(_dontRemind);
  layout->addSpacing(20);
  layout->addLayout(buttons);
  setFixedWidth(420);
}

LargeFileDialogAnswer LargeFileDialog::answer() const {
  // The box is read whatever the result, so a ticked box on a cancelled dialog gives {false,
  // true}; callers must look at both fields.
  return LargeFileDialogAnswer{result() == QDialog::Accepted, _dontRemind->isChecked()};
}

QFuture<LargeFileDialogAnswer> showLargeFileDialog(QWidget* context,
                                                   const LargeFileWarning& warning,
                                                   const QString& fileName) {
  // On the heap because this function returns before the user answers; the callback below holds
  // the raw pointer and must run while the dialog exists.
  auto* dialog = new LargeFileDialog(warning, fileName, context);
  // Torn down without an answer (its window went): that is a cancel.
  return openAppModalForAnswer<LargeFileDialogAnswer>(
      dialog, [dialog](int) { return dialog->answer(); }, LargeFileDialogAnswer{});
}

}  // namespace terrakit
