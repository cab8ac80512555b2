#pragma once
// The building blocks of the field manager dialog: its frame (header, counters, toolbar,
// search, body, footer), one row per field, the empty-list message and the counter chip. They
// show what they are given and report the user's actions through callbacks; the host keeps the
// state (search text, selection), carries out the actions and updates the blocks after each
// change.
#include <QFrame>
#include <QString>

#include <functional>
#include <optional>

#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_icon.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace terrakit {

class ElidedLine;

namespace detail {

// A rounded counter pill: an optional icon before a short label; highlighted in the accent
// colour with bold text, else grey.
class FieldManagerChip : public QWidget {
  Q_OBJECT
public:
  FieldManagerChip(const QString& label, std::optional<AppIconDescription> icon, bool highlighted,
                   QWidget* parent = nullptr);
  QString text() const { return _label; }
  bool isHighlighted() const { return _highlighted; }
  void setText(const QString& label);
  void setHighlighted(bool highlighted);
  void setIcon(std::optional<AppIconDescription> icon);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString _label;
  std::optional<AppIconDescription> _icon;
  bool _highlighted;
};

}  // namespace detail

// Centred: the field-table icon, a title and a hint under it.
class FieldManagerEmptyState : public QWidget {
  Q_OBJECT
public:
  FieldManagerEmptyState(const QString& title, const QString& hint, QWidget* parent = nullptr);
  // The two messages the host shows: a layer without fields, a search without matches.
  static FieldManagerEmptyState* noFields(QWidget* parent = nullptr);
  static FieldManagerEmptyState* noMatches(QWidget* parent = nullptr);

  QLabel* titleLabel() const { return _title; }
  QLabel* hintLabel() const { return _hint; }

private:
  QLabel* _title = nullptr;
  QLabel* _hint = nullptr;
};

struct FieldManagerFieldTileInputs {
  QString name;
  bool selected = false;
  bool dragHandle = false;  // only while reordering is possible
  std::function<void(bool)> selectionChanged;
  std::function<void()> rename;
  std::function<void()> remove;
};

// One field's row, 44 high: check box, drag handle, name, rename and delete.
class FieldManagerFieldTile : public QFrame {
  Q_OBJECT
public:
  explicit FieldManagerFieldTile(FieldManagerFieldTileInputs inputs, QWidget* parent = nullptr);

  const QString& name() const { return _inputs.name; }
  bool isSelected() const { return _inputs.selected; }
  QCheckBox* checkBox() const { return _check; }
  QWidget* dragHandle() const { return _drag; }  // null without one
  ElidedLine* nameLabel() const { return _name; }
  QPushButton* renameButton() const { return _rename; }
  QPushButton* deleteButton() const { return _delete; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  FieldManagerFieldTileInputs _inputs;
  QCheckBox* _check = nullptr;
  QWidget* _drag = nullptr;
  ElidedLine* _name = nullptr;
  QPushButton* _rename = nullptr;
  QPushButton* _delete = nullptr;
};

struct FieldManagerDialogShellInputs {
  QString subtitle;  // the layer's name
  int totalCount = 0;
  int shownCount = 0;
  int selectedCount = 0;
  bool canReorder = false;
  std::function<void(const QString&)> searchChanged;
  std::function<void()> add;
  std::function<void()> deleteSelected;  // none: the delete button is disabled
  std::function<void()> close;           // none: the dialog closes itself
};

class FieldManagerDialogShell : public AppDialog {
  Q_OBJECT
public:
  // Takes `body` (may be null) into the bordered list area.
  FieldManagerDialogShell(FieldManagerDialogShellInputs inputs, QWidget* body,
                          const QString& searchText = {}, QWidget* parent = nullptr);

  // What the host calls after each change: new counts and callbacks, and a new body (the old
  // one is deleted). The search box keeps its text.
  void update(FieldManagerDialogShellInputs inputs);
  void setBody(QWidget* body);
  QWidget* body() const { return _body; }

  QLabel* titleLabel() const { return _title; }
  ElidedLine* subtitleLabel() const { return _subtitle; }
  QPushButton* closeButton() const { return _close; }
  detail::FieldManagerChip* totalChip() const { return _totalChip; }
  detail::FieldManagerChip* shownChip() const { return _shownChip; }
  detail::FieldManagerChip* selectedChip() const { return _selectedChip; }
  detail::FieldManagerChip* reorderChip() const { return _reorderChip; }
  QPushButton* addButton() const { return _add; }
  QPushButton* deleteSelectedButton() const { return _deleteSelected; }
  QLineEdit* searchBox() const { return _search; }
  QFrame* bodyFrame() const { return _bodyFrame; }
  QLabel* footerHint() const { return _footer; }
  QPushButton* doneButton() const { return _done; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  void apply();
  void requestClose();
  void fitSize();

  FieldManagerDialogShellInputs _inputs;
  QWidget* _body = nullptr;
  QLabel* _title = nullptr;
  ElidedLine* _subtitle = nullptr;
  QPushButton* _close = nullptr;
  detail::FieldManagerChip* _totalChip = nullptr;
  detail::FieldManagerChip* _shownChip = nullptr;
  detail::FieldManagerChip* _selectedChip = nullptr;
  detail::FieldManagerChip* _reorderChip = nullptr;
  QPushButton* _add = nullptr;
  QPushButton* _deleteSelected = nullptr;
  QLineEdit* _search = nullptr;
  QFrame* _bodyFrame = nullptr;
  QVBoxLayout* _bodyLayout = nullptr;
  QLabel* _footer = nullptr;
  QPushButton* _done = nullptr;
};

}  // namespace terrakit
