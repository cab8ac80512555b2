/*
 * Asks for a distance and an angle and delivers both as numbers through a future. The add button
 * and the Enter key in either field lead to tryAccept, which parses both texts, stores the pair
 * and then accepts the dialog. The closing callback reads the stored pair, so it has to be in
 * place before the dialog closes. Input that does not parse leaves the dialog open.
 */
#include "features/editing/precise_sketch_dialog.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

constexpr double kPreferredWidth = 320;

std::optional<double> parseNumber(const QString& text) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<PreciseSketchParams> parsePreciseSketchParams(const QString& distance,
                                                            const QString& angle) {
  const std::optional<double> d = parseNumber(distance), a = parseNumber(angle);
  // Only the distance is limited; a negative angle or one above 360 passes as typed.
  if (!d || !a || !(*d > 0)) return std::nullopt;
  return PreciseSketchParams{*d, *a};
}

// With a preferred width of 320, a screen 1920 wide gives 320, one 300 wide gives 252, and one 200
// wide gives the floor of 180 rather than 152.
double adaptiveDialogWidthForScreen(double screenWidth, double preferred) {
  return std::min(preferred, std::max(180.0, screenWidth - 48));
}

double _adaptiveDialogWidth(const QWidget* context, double preferred) {
  const QScreen* screen = context ? context->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  // No screen at all: nothing limits the width.
  if (!screen) return preferred;
  return adaptiveDialogWidthForScreen(screen->availableGeometry().width(), preferred);
}

// The base class takes the content and the buttons in its constructor, so they must exist before
// it runs. Passing them on as one bundle lets the delegated constructor keep the same pointers in
// its members.
PreciseSketchDialog::Parts PreciseSketchDialog::makeParts() {
  return {new QWidget, new QPushButton(QStringLiteral("取消")),
          new QPushButton(QStringLiteral("添加点"))};
}

PreciseSketchDialog::PreciseSketchDialog(QWidget* parent)
    : PreciseSketchDialog(makeParts(), parent) {}

PreciseSketchDialog::PreciseSketchDialog(Parts parts, QWidget* parent)
    : AppFormDialogShell(QStringLiteral("定长定角"), QString(), parts.content,
                         {parts.cancel, parts.add}, 520, parent),
      _add(parts.add),
      _cancel(parts.cancel) {
  setObjectName(QStringLiteral("preciseSketchDialog"));
  QWidget* content = field();
  content->setFixedWidth(int(_adaptiveDialogWidth(parent, kPreferredWidth)));
  auto* grid = new QGridLayout(content);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(10);
  const auto row = [&](int r, const QString& label, const QString& suffix, const QString& text,
                       const QString& name) {
    auto* edit = new QLineEdit(text, content);
    edit->setObjectName(name);
    edit->setAccessibleName(label);
    // A hint for on-screen keyboards only; it does not stop other text from being entered, so
    // tryAccept still has to parse.
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    grid->addWidget(new QLabel(label, content), r, 0);
    grid->addWidget(edit, r, 1);
    grid->addWidget(new QLabel(suffix, content), r, 2);
    connect(edit, &QLineEdit::returnPressed, this, &PreciseSketchDialog::tryAccept);
    return edit;
  };
  _distance = row(0, QStringLiteral("距离"), QStringLiteral("米"), QStringLiteral("10"),
                  QStringLiteral("preciseSketchDistance"));
  _angle = row(1, QStringLiteral("角度"), QStringLiteral("°"), QStringLiteral("0"),
               QStringLiteral("preciseSketchAngle"));
  grid->setColumnStretch(1, 1);

  _cancel->setObjectName(QStringLiteral("preciseSketchCancel"));
  _cancel->setFlat(true);
  _add->setObjectName(QStringLiteral("preciseSketchAdd"));
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_add, &QPushButton::clicked, this, &PreciseSketchDialog::tryAccept);
  QPointer<QLineEdit> distanceField(_distance);
  // The focus is set from the event loop, after the constructor and the code that called it have
  // returned. With the field as context object, the call is dropped if the field is destroyed
  // first.
  QTimer::singleShot(0, _distance, [distanceField] {
    if (distanceField) distanceField->setFocus();
  });
}

void PreciseSketchDialog::tryAccept() {
  const std::optional<PreciseSketchParams> p =
      parsePreciseSketchParams(_distance->text(), _angle->text());
  if (!p) return;
  // Must come before accept(), since closing triggers the callback that reads the pair.
  _params = p;
  accept();
}

QFuture<std::optional<PreciseSketchParams>> promptPreciseSketchParams(QWidget* context) {
  auto* dialog = new PreciseSketchDialog(context);
  QPointer<PreciseSketchDialog> guard(dialog);
  return openAppModalForAnswer<std::optional<PreciseSketchParams>>(
      dialog,
      [guard](int code) -> std::optional<PreciseSketchParams> {
        // The pointer is guarded because the callback may run when the dialog is already
        // destroyed; that counts as no answer.
        if (code != QDialog::Accepted || !guard) return std::nullopt;
        return guard->params();
      },
      std::optional<PreciseSketchParams>());
}

}  // namespace terrakit
