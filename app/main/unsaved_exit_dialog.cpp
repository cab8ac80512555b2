/*
 * Asks what to do with unsaved work before leaving and delivers the choice as a future. The
 * wording comes from UnsavedExitPresentation, computed from the state passed in. A button click
 * stores its action and accepts the dialog; the result callback then reads the stored action,
 * while any result other than accepted counts as cancel. Nothing is saved or discarded here:
 * acting on the answer is left to the caller.
 */
#include "main/unsaved_exit_dialog.h"

#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "core/widgets/app_message_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace terrakit {

namespace {

// The strokes use currentColor, so the drawing takes its colour from whoever renders it; the save
// button asks for white.
AppIconDescription saveIcon() {
  auto attrs = [](const char* d) {
    return AppSvgElement{QStringLiteral("path"),
                         {{QStringLiteral("d"), QString::fromLatin1(d)},
                          {QStringLiteral("stroke"), QStringLiteral("currentColor")},
                          {QStringLiteral("strokeLinecap"), QStringLiteral("round")},
                          {QStringLiteral("strokeLinejoin"), QStringLiteral("round")}}};
  };
  return {attrs("M5 4h11l3 3v12a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1Z"), attrs("M8 4v5h7V4"),
          attrs("M8 20v-6h8v6")};
}

}  // namespace

// Returns plain text with a blank line before the advice. The constructor turns it into markup for
// the label.
QString UnsavedExitDialog::messageFor(const UnsavedWorkState& state) {
  return UnsavedExitPresentation::fromState(state).message + QStringLiteral("\n\n") + adviceLine();
}

UnsavedExitDialog::UnsavedExitDialog(const UnsavedWorkState& state, QWidget* parent)
    : AppDialog(parent) {
  setObjectName(QStringLiteral("unsavedExitDialog"));
  const auto presentation = UnsavedExitPresentation::fromState(state);
  _messageText = messageFor(state);
  setWindowTitle(presentation.title);
  // Tone and theme are looked up through the parent, not through this dialog, which is still being
  // constructed.
  const AppFeedbackToneStyle tone = appFeedbackToneStyle(parent, AppFeedbackTone::warning);
  const auto& theme = AppWorkbenchTheme::of(parent);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(0);
  col->addWidget(new AppIcon(tone.icon, 28, tone.foreground, kAppIconStrokeWidth, this), 0,
                 Qt::AlignHCenter);
  col->addSpacing(16);
  _title = new QLabel(presentation.title, this);
  setAppTextStyle(_title, AppTextStyle::headlineSmall);
  setAppTextColor(_title, AppColorRole::textPrimary);
  _title->setAlignment(Qt::AlignHCenter);
  col->addWidget(_title);
  col->addSpacing(16);
  _message = new QLabel(this);
  _message->setObjectName(QStringLiteral("unsavedExitMessage"));
  _message->setTextFormat(Qt::RichText);
  _message->setWordWrap(true);
  setAppTextStyle(_message, AppTextStyle::bodyMedium);
  // Escape first, then insert the breaks; the other way round the tags would show as text. For
  // example, "A & B\n\nC" becomes "A &amp; B<br><br>C". Rich text would otherwise collapse the
  // newlines into spaces.
  QString body = _messageText.toHtmlEscaped();
  body.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  _message->setText(QStringLiteral("<div style=\"line-height:160%\">%1</div>").arg(body));
  col->addWidget(_message);
  col->addSpacing(24);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  _cancel = new QPushButton(presentation.cancelLabel, this);
  setAppButtonKind(_cancel, AppButtonKind::text);
  _discard = new QPushButton(presentation.discardLabel, this);
  setAppButtonKind(_discard, AppButtonKind::text);
  // A style sheet on the button itself sets the danger colour; name() yields #rrggbb, so any alpha
  // is dropped.
  _discard->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(theme.danger.name()));
  _save = new QPushButton(presentation.saveLabel, this);
  setAppButtonKind(_save, AppButtonKind::filled);
  _save->setIcon(appQIcon(saveIcon(), 16, Qt::white));
  // Files that live only in the temporary folder can be kept right here: they go at exit.
  _keep = new QPushButton(QStringLiteral("保存到文件夹…"), this);
  _keep->setObjectName(QStringLiteral("unsavedExitKeep"));
  setAppButtonKind(_keep, AppButtonKind::outlined);
  // The button is always created and connected; when hidden it takes no room in the row.
  _keep->setVisible(state.temporaryLayerCount > 0);
  // This list sets the order from left to right, after the stretch that pushes the buttons to the
  // right edge.
  for (QPushButton* b : {_cancel, _discard, _keep, _save}) {
    // Enter must not pick an answer by accident.
    b->setAutoDefault(false);
    // Push buttons inside a QDialog are auto-default unless told otherwise, so both flags are
    // cleared.
    b->setDefault(false);
    buttons->addWidget(b);
  }
  col->addLayout(buttons);
  connect(_cancel, &QPushButton::clicked, this, [this] { answerWith(UnsavedExitAction::cancel); });
  connect(_discard, &QPushButton::clicked, this,
          [this] { answerWith(UnsavedExitAction::discard); });
  connect(_save, &QPushButton::clicked, this, [this] { answerWith(UnsavedExitAction::save); });
  connect(_keep, &QPushButton::clicked, this, [this] { answerWith(UnsavedExitAction::keep); });
  // Uses the same condition as the keep button: four buttons get 480, three get 420. Less the 24
  // margins on both sides, the message wraps at 432 or 372.
  setFixedWidth(state.temporaryLayerCount > 0 ? 480 : 420);
}

// Store the action before accept(), because the result callback reads it once the dialog has
// finished. Cancel comes through here too, so an accepted result alone does not mean leaving.
void UnsavedExitDialog::answerWith(UnsavedExitAction action) {
  _answer = action;
  accept();
}

QFuture<UnsavedExitAction> showUnsavedExitDialog(QWidget* context, const UnsavedWorkState& state) {
  auto* dialog = new UnsavedExitDialog(state, context);
  return openAppModalForAnswer<UnsavedExitAction>(
      dialog,
      [dialog](int result) {
        // A rejected dialog, as after Escape, never set an answer through a button, so it maps to
        // cancel and no work is lost by dismissing it. The callback reads through the raw pointer,
        // so the dialog must still exist when it runs.
        return result == QDialog::Accepted ? dialog->answer() : UnsavedExitAction::cancel;
      },
      UnsavedExitAction::cancel, /*barrierDismissible=*/false);
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("unsaved_exit_dialog", {{"saveIcon", &saveIcon}});
}  // namespace

}  // namespace terrakit
