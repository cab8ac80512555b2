#pragma once
// The attribute form of an edit session: the primary feature's fields as editable inputs over
// the map ("要素属性"), and a row to add a field. Every change goes to the session as an
// undoable step through the change action; the form itself never writes to a feature.
//
// A form is made for one key ("editattr_" + working index + "_" + generation). While the key
// stays the same the form, and whatever is typed into it, survives every refresh of the map;
// another primary feature, an undo or a redo gives a new key and a fresh form.
#include <QHash>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include "core/typed_arrays.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace terrakit {

class AttrCloseBtn;
class PanelHeaderDrag;

// The key a form is kept under.
QString editAttrFormKey(int index, int generation);
// The stored place (or the default one, right of the map and 96 below its top), clamped into
// the view.
QPointF editAttrPanelPos(const std::optional<QPointF>& stored, QSizeF view);
// The tallest the form gets before it scrolls: half the view, within [160, 420].
double editAttrFormMaxHeight(double viewHeight);

class EditAttrForm : public QWidget {
  Q_OBJECT
public:
  // Sets a field of the feature; false when the change was not taken.
  using Change = std::function<bool(const QString& field, const QString& value)>;

  EditAttrForm(QString key, const QStringList& fields, const AttrMap& feature, Change onChange,
               QWidget* parent = nullptr);

  const QString& key() const { return _key; }
  // The fields and values of the feature now. Inputs keep what they hold; a field met for the
  // first time gets a row at its place, holding the feature's value.
  void setFeature(const QStringList& fields, const AttrMap& feature);
  // Read-only inputs and no adding while the session is busy.
  void setReadOnly(bool readOnly);
  bool isReadOnly() const { return _readOnly; }
  // The form is being replaced: from now on it changes nothing.
  void retire();

  // Sends the input's text of `field` when it differs from the feature's value.
  void _commit(const QString& field);
  // Adds (or sets) the field named in "新字段名" to the text of "值".
  void _addField();

  QStringList shownFields() const { return _fields; }
  QLineEdit* input(const QString& field) const;
  QLabel* nameLabel(const QString& field) const;
  QLabel* emptyNote() const { return _emptyNote; }
  QLineEdit* newNameInput() const { return _newName; }
  QLineEdit* newValueInput() const { return _newValue; }
  QToolButton* addButton() const { return _add; }

protected:
  // A press anywhere outside the focused input commits it, before the press is handled.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct Row {
    QWidget* row = nullptr;
    QLabel* name = nullptr;
    QLineEdit* input = nullptr;
  };
  Row& ensureRow(const QString& field, const QString& text);
  void layoutRows();

  QString _key;
  Change _onChange;
  AttrMap _feature;
  QStringList _fields;
  QHash<QString, Row> _rows;
  QVBoxLayout* _rowList = nullptr;
  QLabel* _emptyNote = nullptr;
  QLineEdit* _newName = nullptr;
  QLineEdit* _newValue = nullptr;
  QToolButton* _add = nullptr;
  bool _readOnly = false;
  bool _live = true;
};

// The floating panel holding the form: a header to drag it by (pen icon, "要素属性", the
// "#<index>" chip, the close cross), a divider, and the form, scrolling when taller than allowed.
class EditAttrPanel : public QWidget {
  Q_OBJECT
public:
  static constexpr double kWidth = 288;

  struct Content {
    int index = 0;
    int generation = 0;
    QStringList fields;
    AttrMap feature;
    bool readOnly = false;
  };

  EditAttrPanel(QWidget* mapArea, std::function<void()> onClose,
                std::function<void(QPointF)> onDrag, EditAttrForm::Change onChange);

  // Shows the content at `pos` (map-area pixels); the form is kept while its key stays.
  void showContent(const Content& content, QPointF pos, double viewHeight);
  // Places the shown panel again (the view or the stored place changed).
  void place(QPointF pos, double viewHeight);
  // Drops the form and leaves an empty place holder of no size, hidden.
  void dismiss();

  // What the panel shows was made from this; the owner skips unchanged refreshes by it.
  QString stamp() const { return _stamp; }
  void setStamp(const QString& stamp) { _stamp = stamp; }

  EditAttrForm* form() const { return _form; }
  QWidget* header() const { return _header; }
  QLabel* titleLabel() const { return _title; }
  QLabel* chipLabel() const { return _chip; }
  AttrCloseBtn* closeButton() const { return _close; }

signals:
  // The map area changed size: the place must be clamped again.
  void areaResized();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void dropForm();

  QPointer<QWidget> _mapArea;
  std::function<void(QPointF)> _onDrag;
  EditAttrForm::Change _onChange;
  QWidget* _header = nullptr;
  QLabel* _title = nullptr;
  QLabel* _chip = nullptr;
  AttrCloseBtn* _close = nullptr;
  QScrollArea* _scroll = nullptr;
  QPointer<EditAttrForm> _form;
  QString _stamp;
  PanelHeaderDrag* _drag = nullptr;
};

}  // namespace terrakit
