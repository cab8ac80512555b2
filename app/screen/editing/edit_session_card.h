#pragma once
// The edit session card at the top of the layer panel: the edited layer, the mode, unsaved
// steps, selection and snapping at a glance, the mode's hint, and the history, apply and exit
// buttons. It follows the map's state and keeps its widgets across updates; with no session
// open it is hidden.
#include <QWidget>

#include "features/editing/edit_workbench_state.h"

class QLabel;
class QPushButton;

namespace terrakit {

class MapViewState;
class AppIcon;

// The status line: the parts joined by " · ", each in its colour, on one line that ends in an
// ellipsis when it does not fit.
class EditCardStatusLine : public QWidget {
  Q_OBJECT
public:
  explicit EditCardStatusLine(QWidget* parent = nullptr);
  void setParts(const QList<EditCardStatusPart>& parts);
  const QList<EditCardStatusPart>& parts() const { return _parts; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QList<EditCardStatusPart> _parts;
};

class EditSessionCard : public QWidget {
  Q_OBJECT
public:
  explicit EditSessionCard(MapViewState& map, QWidget* parent = nullptr);

  // Brings the card up to date with the map's state (also done after every state change).
  void refresh();

  const EditSessionCardModel& model() const { return _model; }
  QLabel* titleLabel() const { return _title; }
  EditCardStatusLine* statusLine() const { return _status; }
  QLabel* hintLabel() const { return _hint; }
  // "history", "apply" or "exit".
  QPushButton* button(const QString& key) const;

protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void applyModel();
  void elideTitle();

  MapViewState& _map;
  EditSessionCardModel _model;
  bool _shown = false;
  AppIcon* _pen = nullptr;
  QLabel* _title = nullptr;
  EditCardStatusLine* _status = nullptr;
  QLabel* _hint = nullptr;
  QPushButton* _history = nullptr;
  QPushButton* _apply = nullptr;
  QPushButton* _exit = nullptr;
};

}  // namespace terrakit
