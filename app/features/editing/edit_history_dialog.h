#pragma once
// The edit history dialog: the steps that can be undone and redone, newest first, with undo
// and redo buttons. The content comes from a plain description so that it can be checked
// without a window. Undo and redo leave the dialog open: it asks its owner to take the step
// and shows the history the owner gives back, so several steps can be taken in a row.
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "core/widgets/app_dialogs.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace terrakit {

struct EditHistoryRow {
  int number = 1;    // counting from 1, shown in the badge
  QString title;     // the command's label
  QString subtitle;  // "最新" on the first row, else empty
  bool operator==(const EditHistoryRow&) const = default;
};

struct EditHistorySection {
  QString title;  // "可撤销" or "可重做"
  QList<EditHistoryRow> rows;
  // The one line an empty section shows: "可撤销：无".
  QString emptyLine() const { return title + QStringLiteral("：无"); }
};

struct EditHistoryView {
  EditHistorySection undo;
  EditHistorySection redo;
  bool canUndo = false;
  bool canRedo = false;
};

// The dialog's content for the session's undo and redo labels (each newest first).
EditHistoryView describeEditHistory(const QStringList& undoLabels, const QStringList& redoLabels);

// A step asked for by the dialog's buttons (or Ctrl+Z, Ctrl+Y / Ctrl+Shift+Z in it).
enum class EditHistoryChoice { close, undo, redo };

// Takes the step and gives the history as it is afterwards.
using EditHistoryStep = std::function<EditHistoryView(EditHistoryChoice)>;

class EditHistoryDialog : public AppDialog {
  Q_OBJECT
public:
  static constexpr double kNominalWidth = 360;
  static constexpr int kMaxContentHeight = 420;

  explicit EditHistoryDialog(const EditHistoryView& view, QWidget* parent = nullptr);

  // Shows another history (after a step), keeping the dialog where it is.
  void setView(const EditHistoryView& view);

  // The last step asked for; close when none.
  EditHistoryChoice choice() const { return _choice; }
  QLabel* titleLabel() const { return _title; }
  QScrollArea* contentArea() const { return _scroll; }
  QPushButton* closeButton() const { return _close; }
  QPushButton* undoButton() const { return _undo; }
  QPushButton* redoButton() const { return _redo; }

signals:
  // 撤销 or 重做 was chosen; the dialog stays open.
  void stepRequested(terrakit::EditHistoryChoice choice);

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  QWidget* buildSection(const EditHistorySection& section, const QString& key);
  void request(EditHistoryChoice choice);

  EditHistoryChoice _choice = EditHistoryChoice::close;
  QLabel* _title = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _content = nullptr;
  QPushButton* _close = nullptr;
  QPushButton* _undo = nullptr;
  QPushButton* _redo = nullptr;
};

// Shows the dialog over `context`'s window without blocking. Each 撤销 or 重做 runs `step`
// and shows the history it returns; the future finishes when the dialog is closed.
QFuture<void> showEditHistoryDialog(QWidget* context, const EditHistoryView& view,
                                    EditHistoryStep step);

}  // namespace terrakit
