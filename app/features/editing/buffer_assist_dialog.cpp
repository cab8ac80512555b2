/*
 * Builds a modal form that collects a buffer distance and a few style choices, and returns them
 * through a future. The radio buttons write into `_choices` as they are toggled, while the
 * distance stays plain text until it is confirmed. tryAccept parses that text; on success it fills
 * `_result` and closes the dialog, on failure it leaves the dialog open with the error in the note
 * label. showEditBufferDialog then turns the closing code and `_result` into the answer.
 */
#include "features/editing/buffer_assist_dialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

#include "core/theme/app_theme.h"

namespace terrakit {

namespace {

QLabel* smallLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  setAppTextStyle(label, AppTextStyle::bodySmall);
  return label;
}

}  // namespace

// ---- The dialog ----------------------------------------------------------------------------

EditBufferDialog::Parts EditBufferDialog::makeParts() {
  auto* cancel = new QPushButton(QStringLiteral("取消"));
  setAppButtonKind(cancel, AppButtonKind::text);
  auto* confirm = new QPushButton(QStringLiteral("确定"));
  setAppButtonKind(confirm, AppButtonKind::filled);
  return {new QWidget, cancel, confirm};
}

// Delegates because the widgets must exist before the base class is constructed: the private
// constructor passes the same pointers to the shell and to its own members.
EditBufferDialog::EditBufferDialog(bool isLine, QWidget* parent)
    : EditBufferDialog(makeParts(), isLine, parent) {}

EditBufferDialog::EditBufferDialog(Parts parts, bool isLine, QWidget* parent)
    : AppFormDialogShell(QStringLiteral("缓冲调整"), QString(), parts.content,
                         {parts.cancel, parts.confirm}, kWidth, parent),
      _isLine(isLine),
      _cancel(parts.cancel),
      _confirm(parts.confirm) {
  setObjectName(QStringLiteral("editBufferDialog"));
  QWidget* content = field();
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);

  col->addWidget(new QLabel(QStringLiteral("缓冲距离"), content));
  auto* row = new QHBoxLayout;
  _distance = new QLineEdit(QStringLiteral("4"), content);
  _distance->setObjectName(QStringLiteral("editBufferDistance"));
  _distance->setAccessibleName(QStringLiteral("缓冲距离"));
  _distance->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  row->addWidget(_distance, 1);
  row->addWidget(new QLabel(QStringLiteral("米"), content));
  col->addLayout(row);
  _note = smallLabel(editBufferDistanceNote(isLine), content);
  _note->setObjectName(QStringLiteral("editBufferNote"));
  setAppTextColor(_note, AppColorRole::textSecondary);
  col->addWidget(_note);

  // One row of radio buttons; `pick` runs with the position chosen.
  const auto choiceRow = [&](const QString& label, const QStringList& texts, int initial,
                             const std::function<void(int)>& pick) {
    col->addSpacing(6);
    col->addWidget(new QLabel(label, content));
    auto* buttons = new QHBoxLayout;
    // The radio buttons of both rows share `content` as parent, and Qt makes sibling radio buttons
    // exclusive by default. A group per row keeps a choice in one row from clearing the other.
    auto* group = new QButtonGroup(this);
    QList<QRadioButton*> out;
    for (int i = 0; i < texts.size(); ++i) {
      auto* b = new QRadioButton(texts[i], content);
      // Set before `toggled` is connected, so the initial choice does not run `pick`. `initial`
      // therefore has to agree with the value `_choices` starts with.
      b->setChecked(i == initial);
      group->addButton(b);
      // A change of choice fires `toggled` on two buttons, the one going off and the one going on;
      // only the latter may report. `pick` and `i` are captured by value because both are gone by
      // the time of a click.
      connect(b, &QRadioButton::toggled, this, [pick, i](bool on) {
        if (on) pick(i);
      });
      buttons->addWidget(b);
      out << b;
    }
    buttons->addStretch(1);
    col->addLayout(buttons);
    return out;
  };
  // The position is cast straight to the enum, here and in the rows below, so the texts must stay
  // in the order of the enumerator values.
  _join = choiceRow(QStringLiteral("角点样式"),
                    {QStringLiteral("圆角"), QStringLiteral("尖角"), QStringLiteral("斜角")}, 1,
                    [this](int i) { _choices.joinStyle = EditBufferJoinStyle(i); });
  if (isLine) {
    _cap = choiceRow(QStringLiteral("端点样式"),
                     {QStringLiteral("圆头"), QStringLiteral("平头"), QStringLiteral("方头")}, 1,
                     [this](int i) { _choices.capStyle = EditBufferCapStyle(i); });
  } else {
    _shrink = choiceRow(QStringLiteral("内缩承接"),
                        {QStringLiteral("相邻面自动承接"), QStringLiteral("仅收缩目标")}, 0,
                        [this](int i) { _choices.shrinkPolicy = EditBufferShrinkPolicy(i); });
    auto* note = smallLabel(QStringLiteral("仅负值且开启拓扑联动时生效。"), content);
    setAppTextColor(note, AppColorRole::textSecondary);
    col->addWidget(note);
  }

  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_confirm, &QPushButton::clicked, this, &EditBufferDialog::tryAccept);
  connect(_distance, &QLineEdit::returnPressed, this, &EditBufferDialog::tryAccept);
  QPointer<QLineEdit> distanceField(_distance);
  // Runs once control is back in the event loop, after construction has finished.
  QTimer::singleShot(0, _distance, [distanceField] {
    if (distanceField) distanceField->setFocus();
  });
}

void EditBufferDialog::tryAccept() {
  const EditBufferDistanceInput input = parseEditBufferDistance(_isLine, _distance->text());
  if (!input.distanceM) {
    _note->setText(input.error);
    setAppTextColor(_note, AppColorRole::danger);
    return;
  }
  // `_choices` is copied first and the parsed distance is then set on the copy.
  _result = _choices;
  _result->distanceM = *input.distanceM;
  accept();
}

QFuture<std::optional<EditBufferDialogResult>> showEditBufferDialog(QWidget* context, bool isLine) {
  auto* dialog = new EditBufferDialog(isLine, context);
  QPointer<EditBufferDialog> guard(dialog);
  return openAppModalForAnswer<std::optional<EditBufferDialogResult>>(
      dialog,
      [guard](int code) -> std::optional<EditBufferDialogResult> {
        // A cancelled or already destroyed dialog gives no answer. Otherwise `_result` is filled,
        // since tryAccept sets it before calling accept().
        if (code != QDialog::Accepted || !guard) return std::nullopt;
        return guard->result();
      },
      std::optional<EditBufferDialogResult>());
}

}  // namespace terrakit
