#pragma once
// The "定长定角" dialog: the ground distance and the direction of the next sketch point.
#include <QFuture>
#include <QString>

#include <optional>

#include "core/widgets/app_dialogs.h"

class QLineEdit;
class QPushButton;
class QWidget;

namespace terrakit {

struct PreciseSketchParams {
  double distanceM = 0;
  double angleDeg = 0;
  bool operator==(const PreciseSketchParams&) const = default;
};

// The two texts after trimming blanks; none when either does not parse as a number, either is
// not finite, or the distance is not above 0.
std::optional<PreciseSketchParams> parsePreciseSketchParams(const QString& distance,
                                                            const QString& angle);

// A dialog's content width: min(preferred, max(180, screen width − 48)) logical pixels, on the
// screen of `context` (the primary screen without one).
double _adaptiveDialogWidth(const QWidget* context, double preferred);
double adaptiveDialogWidthForScreen(double screenWidth, double preferred);

class PreciseSketchDialog : public AppFormDialogShell {
  Q_OBJECT
public:
  explicit PreciseSketchDialog(QWidget* parent = nullptr);

  QLineEdit* distanceField() const { return _distance; }
  QLineEdit* angleField() const { return _angle; }
  QPushButton* addButton() const { return _add; }
  QPushButton* cancelButton() const { return _cancel; }
  // What "添加点" accepted with; none until then.
  const std::optional<PreciseSketchParams>& params() const { return _params; }

private:
  struct Parts {
    QWidget* content;
    QPushButton* cancel;
    QPushButton* add;
  };
  static Parts makeParts();
  PreciseSketchDialog(Parts parts, QWidget* parent);
  // "添加点": closes with the values when they are valid, else stays open without a word.
  void tryAccept();

  QLineEdit* _distance = nullptr;
  QLineEdit* _angle = nullptr;
  QPushButton* _add = nullptr;
  QPushButton* _cancel = nullptr;
  std::optional<PreciseSketchParams> _params;
};

// Opens the dialog over `context`'s window; none when it is cancelled or goes away.
QFuture<std::optional<PreciseSketchParams>> promptPreciseSketchParams(QWidget* context);

}  // namespace terrakit
