/*
 * Builds the two dialogs around merging selected polygons: one asks which attribute rule the
 * merged feature follows, the other explains why a selection cannot be merged at once. Each public
 * constructor first creates the widgets and delegates to a second one, which hands the same
 * pointers to the dialog shell and to the members. A chosen rule travels from the radio buttons to
 * _policy, and reaches _chosen only on confirm. The show functions open the dialogs and return
 * futures, so callers wait without blocking; the first yields an empty value unless the user
 * confirmed, the second only signals that the dialog is gone.
 */
#include "features/editing/merge_dialogs.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"

namespace terrakit {

namespace {

// Two strokes joining into one.
AppIconDescription mergeSign() {
  return appStrokedIcon({appSvgPath("M6 4v5a4 4 0 0 0 4 4h2"), appSvgPath("M18 4v5a4 4 0 0 1-4 4"),
                         appSvgPath("M12 13v7"), appSvgPath("M9 17l3 3 3-3")});
}

// Background and text colour are picked as a pair, so the text stays readable on its box.
struct StatusLook {
  QColor background;
  QColor foreground;
};
// The same amber and cyan in every theme.
constexpr QRgb kAmberBackground = 0xFFFFF4DE, kAmberText = 0xFFB26A00;
constexpr QRgb kCyanBackground = 0xFFE6F9FC, kCyanText = 0xFF0E7490;

// The parent may be null: the refusal dialog creates its label before the dialog itself exists.
QLabel* wrapped(const QString& text, AppTextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  setAppTextStyle(label, style);
  return label;
}

}  // namespace

// ---- The attribute rule --------------------------------------------------------------------

MergeAttrPolicyDialog::Parts MergeAttrPolicyDialog::makeParts(int skippedCount, int mergeCount) {
  auto* cancel = new QPushButton(mergeDialogCancelLabel(skippedCount));
  setAppButtonKind(cancel, AppButtonKind::text);
  auto* confirm = new QPushButton(mergeDialogConfirmLabel(skippedCount, mergeCount));
  setAppButtonKind(confirm, AppButtonKind::filled);
  return {new QWidget, cancel, confirm};
}

MergeAttrPolicyDialog::MergeAttrPolicyDialog(int skippedCount, int mergeCount, int selectedCount,
                                             QWidget* parent)
    : MergeAttrPolicyDialog(makeParts(skippedCount, mergeCount), skippedCount, mergeCount,
                            selectedCount, parent) {}

MergeAttrPolicyDialog::MergeAttrPolicyDialog(Parts parts, int skippedCount, int mergeCount,
                                             int selectedCount, QWidget* parent)
    : AppFormDialogShell(QStringLiteral("合并选中面"), QString(), parts.content,
                         {parts.cancel, parts.confirm}, kMaxWidth, parent),
      _warning(skippedCount >= 1),
      _cancel(parts.cancel),
      _confirm(parts.confirm) {
  setObjectName(QStringLiteral("mergeAttrPolicyDialog"));
  QWidget* content = field();
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);

  _statusBox = new QFrame(content);
  _statusBox->setObjectName(QStringLiteral("mergeStatusBox"));
  // One skipped feature is enough for the warning look: 0 gives cyan with the merge sign, 1 or
  // more gives amber with the triangle and bold text.
  const StatusLook look =
      _warning ? StatusLook{QColor::fromRgba(kAmberBackground), QColor::fromRgba(kAmberText)}
               : StatusLook{QColor::fromRgba(kCyanBackground), QColor::fromRgba(kCyanText)};
  // The background is tied to the object name because QLabel is itself a QFrame, and a plain
  // QFrame rule would paint the label too. name() drops the alpha, which loses nothing as both
  // colours are opaque.
  _statusBox->setStyleSheet(QStringLiteral("QFrame#mergeStatusBox { background: %1; "
                                           "border-radius: 8px; } QLabel { color: %2; }")
                                .arg(look.background.name(), look.foreground.name()));
  auto* statusRow = new QHBoxLayout(_statusBox);
  statusRow->setContentsMargins(10, 8, 10, 8);
  statusRow->setSpacing(8);
  // Aligned to the top so the icon stays beside the first line when the text wraps.
  statusRow->addWidget(new AppIcon(_warning ? AppIcons::warningTriangle() : mergeSign(), 18,
                                   look.foreground, kAppIconStrokeWidth, _statusBox),
                       0, Qt::AlignTop);
  _status = wrapped(mergeDialogStatusText(skippedCount, mergeCount, selectedCount),
                    AppTextStyle::bodyMedium, _statusBox);
  _status->setObjectName(QStringLiteral("mergeStatusText"));
  if (_warning) {
    // Starts from the font that wrapped() has already set, so only the weight changes.
    QFont bold = _status->font();
    bold.setBold(true);
    _status->setFont(bold);
  }
  statusRow->addWidget(_status, 1);
  col->addWidget(_statusBox);

  auto* heading = wrapped(QStringLiteral("合并后属性规则"), AppTextStyle::titleSmall, content);
  col->addSpacing(4);
  col->addWidget(heading);

  // The group is exclusive by default, so checking one rule unchecks the others.
  auto* group = new QButtonGroup(this);
  for (MergeAttrPolicy p : mergeAttrPolicies()) {
    auto* choice = new QRadioButton(mergeAttrPolicyTitle(p), content);
    // Checked before the signal is connected; _policy already holds this value, so nothing needs
    // to be written back.
    choice->setChecked(p == _policy);
    auto* sub = wrapped(mergeAttrPolicySubtitle(p), AppTextStyle::bodySmall, content);
    setAppTextColor(sub, AppColorRole::textSecondary);
    sub->setContentsMargins(24, 0, 0, 0);
    group->addButton(choice);
    _choices << choice;
    // A change of choice fires toggled on two buttons, the one switched off and the one switched
    // on. Only the latter may write _policy.
    connect(choice, &QRadioButton::toggled, this, [this, p](bool on) {
      if (on) _policy = p;
    });
    col->addWidget(choice);
    col->addWidget(sub);
  }

  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_confirm, &QPushButton::clicked, this, [this] {
    // Stored before accept(), because closing the dialog lets the caller's handler read chosen().
    _chosen = _policy;
    accept();
  });
}

QFuture<std::optional<MergeAttrPolicy>> showMergeAttrPolicyDialog(QWidget* context,
                                                                  int skippedCount, int mergeCount,
                                                                  int selectedCount) {
  auto* dialog = new MergeAttrPolicyDialog(skippedCount, mergeCount, selectedCount, context);
  // The answer handler may run after the dialog is destroyed; the guarded pointer is then null and
  // the answer is empty, as on cancel.
  QPointer<MergeAttrPolicyDialog> guard(dialog);
  return openAppModalForAnswer<std::optional<MergeAttrPolicy>>(
      dialog,
      [guard](int code) -> std::optional<MergeAttrPolicy> {
        if (code != QDialog::Accepted || !guard) return std::nullopt;
        return guard->chosen();
      },
      std::optional<MergeAttrPolicy>());
}

// ---- The refusal ---------------------------------------------------------------------------

MergeSelectionIssueDialog::MergeSelectionIssueDialog(const QString& message, QWidget* parent)
    : MergeSelectionIssueDialog(wrapped(message, AppTextStyle::bodyMedium, nullptr),
                                new QPushButton(QStringLiteral("重新选择")), parent) {}

MergeSelectionIssueDialog::MergeSelectionIssueDialog(QLabel* message, QPushButton* reselect,
                                                     QWidget* parent)
    : AppFormDialogShell(QStringLiteral("无法一次合并"), QString(), message, {reselect},
                         MergeAttrPolicyDialog::kMaxWidth, parent),
      _message(message),
      _reselect(reselect) {
  setObjectName(QStringLiteral("mergeSelectionIssueDialog"));
  setAppButtonKind(_reselect, AppButtonKind::filled);
  connect(_reselect, &QPushButton::clicked, this, &QDialog::accept);
}

QFuture<void> showMergeSelectionIssueDialog(QWidget* context, const QString& message) {
  auto* dialog = new MergeSelectionIssueDialog(message, context);
  Completer<void> done;
  // The dialog deletes itself once it finishes, so the returned future carries no pointer to it.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // finished covers a normal close, while destroyed covers a dialog deleted without finishing, for
  // example along with its parent. A normal close raises both in turn, so the completer has to
  // accept a second complete().
  QObject::connect(dialog, &QDialog::finished, dialog, [done](int) { done.complete(); });
  QObject::connect(dialog, &QObject::destroyed, [done] { done.complete(); });
  openAppModal(dialog);
  return done.future();
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// Constructed during static initialization. It passes the address of mergeSign, not a finished
// icon.
const AppIconRegistration kRegisteredIcons("merge_dialogs", {{"mergeSign", &mergeSign}});
}  // namespace

}  // namespace terrakit
