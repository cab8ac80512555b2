/*
 * Asks how to leave an edit session and returns one of three answers: cancel, discard or apply.
 * Discard and apply record their answer in `_choice` and close the dialog as accepted, while
 * cancel closes it as rejected. showEditExitDialog looks at the closing code first and reads
 * `_choice` only for an accepted dialog. The dialog itself changes no edits; acting on the answer
 * is up to the caller.
 */
#include "features/editing/edit_exit_dialog.h"

#include "core/theme/app_theme.h"
#include "core/widgets/app_message_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace terrakit {

namespace {

constexpr QRgb kDiscardRed = 0xFFE05243;

}  // namespace

EditExitDialog::EditExitDialog(QWidget* parent) : AppDialog(parent) {
  setObjectName(QStringLiteral("editExitDialog"));
  setWindowTitle(QStringLiteral("退出编辑？"));
  const AppFeedbackToneStyle warning = appFeedbackToneStyle(parent, AppFeedbackTone::warning);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(0);
  _icon =
      new AppIcon(AppIcons::warningTriangle(), 28, warning.foreground, kAppIconStrokeWidth, this);
  col->addWidget(_icon, 0, Qt::AlignHCenter);
  col->addSpacing(16);

  _title = new QLabel(QStringLiteral("退出编辑？"), this);
  setAppTextStyle(_title, AppTextStyle::headlineSmall);
  setAppTextColor(_title, AppColorRole::textPrimary);
  _title->setAlignment(Qt::AlignHCenter);
  col->addWidget(_title);
  col->addSpacing(16);

  _message = new QLabel(
      QStringLiteral("当前编辑还未写入源文件。可以先应用到当前图层，也可以放弃本次编辑。"), this);
  // Shows the text literally; by default QLabel guesses between plain and rich text.
  _message->setTextFormat(Qt::PlainText);
  _message->setWordWrap(true);
  setAppTextStyle(_message, AppTextStyle::bodyMedium);
  col->addWidget(_message);
  col->addSpacing(8);

  _banner = new AppMessageBanner(
      AppFeedbackTone::warning, QStringLiteral("未保存修改"),
      QStringLiteral("应用编辑只更新当前图层；需要写入文件时，请再执行导出或保存流程。"), QString(),
      nullptr, this);
  col->addWidget(_banner);
  col->addSpacing(24);

  _cancel = new QPushButton(QStringLiteral("取消"), this);
  setAppButtonKind(_cancel, AppButtonKind::text);
  _discard = new QPushButton(QStringLiteral("放弃编辑"), this);
  setAppButtonKind(_discard, AppButtonKind::outlined);
  // name() drops the alpha and gives #e05243, which the style sheet uses for both text and border.
  const QString red = QColor::fromRgba(kDiscardRed).name();
  _discard->setStyleSheet(QStringLiteral("QPushButton { color: %1; border-color: %1; }").arg(red));
  _apply = new QPushButton(QStringLiteral("应用编辑"), this);
  setAppButtonKind(_apply, AppButtonKind::filled);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  // The stretch takes the spare width, so the buttons sit together at the end of the row.
  buttons->addStretch(1);
  // Enter must not pick an answer by accident.
  for (QPushButton* b : {_cancel, _discard, _apply}) {
    // Push buttons inside a QDialog are auto-default unless told otherwise, so clearing the
    // default flag alone would still let Enter press one.
    b->setAutoDefault(false);
    b->setDefault(false);
    buttons->addWidget(b);
  }
  col->addLayout(buttons);

  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_discard, &QPushButton::clicked, this, [this] {
    // Stored before accept(), because closing the dialog is what leads to the answer being read.
    _choice = EditExitChoiceKind::discard;
    accept();
  });
  connect(_apply, &QPushButton::clicked, this, [this] {
    _choice = EditExitChoiceKind::apply;
    accept();
  });
  // Only the width is fixed, which leaves the height free to follow the wrapped message.
  setFixedWidth(420);
}

QFuture<EditExitChoiceKind> showEditExitDialog(QWidget* context) {
  auto* dialog = new EditExitDialog(context);
  return openAppModalForAnswer<EditExitChoiceKind>(
      dialog,
      [dialog](int code) {
        // Any code other than Accepted counts as cancel, so closing without an explicit answer
        // does not discard or apply the edits. The dialog is captured as a plain pointer and must
        // still exist when this runs.
        return code == QDialog::Accepted ? dialog->choice() : EditExitChoiceKind::cancel;
      },
      EditExitChoiceKind::cancel);
}

}  // namespace terrakit
