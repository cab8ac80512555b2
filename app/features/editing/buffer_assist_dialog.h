#pragma once
// The "缓冲调整" dialog of buffer assist.
#include <QFuture>
#include <QList>

#include <optional>

#include "core/widgets/app_dialogs.h"
#include "features/editing/buffer_assist.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace terrakit {

// "缓冲调整": the distance in metres, the join style, and the cap style (line targets) or the
// shrink policy (other targets).
class EditBufferDialog : public AppFormDialogShell {
  Q_OBJECT
public:
  static constexpr double kWidth = 360;

  explicit EditBufferDialog(bool isLine, QWidget* parent = nullptr);

  bool isLine() const { return _isLine; }
  QLineEdit* distanceField() const { return _distance; }
  // The note under the field, or the error of the last failed confirmation.
  QLabel* noteLabel() const { return _note; }
  const QList<QRadioButton*>& joinButtons() const { return _join; }
  const QList<QRadioButton*>& capButtons() const { return _cap; }        // line targets only
  const QList<QRadioButton*>& shrinkButtons() const { return _shrink; }  // other targets only
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* confirmButton() const { return _confirm; }
  // What "确定" accepted; none until then.
  const std::optional<EditBufferDialogResult>& result() const { return _result; }

private:
  struct Parts {
    QWidget* content;
    QPushButton* cancel;
    QPushButton* confirm;
  };
  static Parts makeParts();
  EditBufferDialog(Parts parts, bool isLine, QWidget* parent);
  void tryAccept();

  bool _isLine;
  QLineEdit* _distance = nullptr;
  QLabel* _note = nullptr;
  QList<QRadioButton*> _join, _cap, _shrink;
  QPushButton* _cancel = nullptr;
  QPushButton* _confirm = nullptr;
  EditBufferDialogResult _choices;
  std::optional<EditBufferDialogResult> _result;
};

// Opens the dialog over `context`'s window; none when it is cancelled or goes away.
QFuture<std::optional<EditBufferDialogResult>> showEditBufferDialog(QWidget* context, bool isLine);

}  // namespace terrakit
