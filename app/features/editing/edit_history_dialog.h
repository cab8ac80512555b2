#pragma once
// The edit history dialog: the steps that can be undone and redone, newest first, with undo
// and redo buttons. The content comes from a plain description so that it can be checked
// without a window; the dialog only shows it and answers which button closed it.
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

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

// Which button closed the dialog; anything but 撤销 and 重做 is close.
enum class EditHistoryChoice { close, undo, redo };

class EditHistoryDialog : public AppDialog {
  Q_OBJECT
public:
  static constexpr double kNominalWidth = 360;
  static constexpr int kMaxContentHeight = 420;

  explicit EditHistoryDialog(const EditHistoryView& view, QWidget* parent = nullptr);

  EditHistoryChoice choice() const { return _choice; }
  QLabel* titleLabel() const { return _title; }
  QScrollArea* contentArea() const { return _scroll; }
  QPushButton* closeButton() const { return _close; }
  QPushButton* undoButton() const { return _undo; }
  QPushButton* redoButton() const { return _redo; }

private:
  QWidget* buildSection(const EditHistorySection& section, const QString& key);

  EditHistoryChoice _choice = EditHistoryChoice::close;
  QLabel* _title = nullptr;
  QScrollArea* _scroll = nullptr;
  QPushButton* _close = nullptr;
  QPushButton* _undo = nullptr;
  QPushButton* _redo = nullptr;
};

// Shows the dialog over `context`'s window without blocking; closing it any other way than by
// 撤销 or 重做 answers close.
QFuture<EditHistoryChoice> showEditHistoryDialog(QWidget* context, const EditHistoryView& view);

}  // namespace terrakit
