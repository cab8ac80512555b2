// The edit session's attribute form over the map: showing, placing and dragging the "要素属性"
// panel, and turning its changes into undoable steps.
#include "screen/editing/map_edit_part.h"

#include <QWidget>

#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/edit_attr_form.h"
#include "screen/editing/feature_attr_panel.h"

namespace terrakit {

// Returns true only after an AttrEditCmd has been applied. With no session, no primary feature, an
// empty field name, an index outside the working list or an operation under way it returns false
// and changes no feature.
bool MapEditPart::_editFeatureAttr(const QString& field, const QString& value) {
  const std::shared_ptr<EditSession> session = _editSession;
  if (!session || !session->primary || field.isEmpty()) return false;
  const int index = *session->primary;
  if (index < 0 || index >= session->working.length()) return false;
  if (_editBusy) {
    _busyRefusal();
    return false;
  }
  _map.setState([&] {
    session->apply(std::make_unique<AttrEditCmd>(index, field, value));
    _map.layers().markChanged(LayerChange::editSession);
  });
  _map.render()._scheduleGpu();
  return true;
}

void MapEditPart::_attachEditAttrPanel(QWidget* mapArea) {
  // One panel at a time: while one exists, or without a map area, the call does nothing, so the
  // connections below are not doubled.
  if (_editAttrPanel || !mapArea) return;
  _editAttrArea = mapArea;
  auto* panel = new EditAttrPanel(
      mapArea, [this] { _map.setState([this] { _editAttrPanelShown = false; }); },
      [this](QPointF delta) { _dragEditAttrPanel(delta); },
      [this](const QString& field, const QString& value) {
        return _editFeatureAttr(field, value);
      });
  _editAttrPanel = panel;
  // The panel is the context object of both connections, so they end with it. The rebuild runs on
  // each state change, also those that have nothing to do with attributes, which is why it
  // compares a stamp before touching the form.
  QObject::connect(&_map, &MapViewState::changed, panel, [this] { _buildEditAttrPanel(); });
  QObject::connect(panel, &EditAttrPanel::areaResized, panel, [this] { _buildEditAttrPanel(); });
}

QSizeF MapEditPart::_editAttrViewSize() const {
  if (_editAttrArea && !_editAttrArea->size().isEmpty()) return QSizeF(_editAttrArea->size());
  return _map.camera().viewSize();
}

EditAttrPanel* MapEditPart::_buildEditAttrPanel() {
  EditAttrPanel* panel = _editAttrPanel;
  if (!panel) return nullptr;
  const std::shared_ptr<EditSession> session = _editSession;
  if (!session || !_editAttrPanelShown || !session->primary) {
    if (!panel->isHidden() || panel->form()) panel->dismiss();
    return panel;
  }
  const int index = *session->primary;
  if (index < 0 || index >= session->working.length()) {
    panel->dismiss();
    return panel;
  }
  const QSizeF view = _editAttrViewSize();
  const QPointF pos = editAttrPanelPos(_editAttrPanelPos, view);
  // Panning and the like change nothing the form shows: only the place is looked at then.
  const QString stamp = QStringLiteral("%1/%2/%3/%4/%5")
                            .arg(quintptr(session.get()))
                            .arg(session->version)
                            .arg(index)
                            .arg(_editAttrFormRevision)
                            .arg(_editBusy);
  // The stamp joins the session's address, its version, the index, the form revision and the busy
  // flag. A difference in one of them rebuilds the form; with an equal stamp the form stays and
  // only its place is set.
  if (panel->form() && panel->stamp() == stamp) {
    panel->place(pos, view.height());
    return panel;
  }
  EditAttrPanel::Content content;
  content.index = index;
  content.generation = _editAttrFormRevision;
  // Read first: reading unpacks the feature, and the field order then meets its keys.
  content.feature = session->working[index].attrs;
  content.fields = session->_fieldOrder();
  content.readOnly = _editBusy;
  panel->showContent(content, pos, view.height());
  panel->setStamp(stamp);
  return panel;
}

void MapEditPart::_dragEditAttrPanel(QPointF delta) {
  const QSizeF view = _editAttrViewSize();
  // Before the first drag no position is stored, so the movement starts from the default place.
  // The clamped sum is stored, so the next delta counts from inside the view and not from where an
  // overshooting pointer went.
  const QPointF from = _editAttrPanelPos.value_or(attrPanelDefaultPos(view, EditAttrPanel::kWidth));
  _map.setState([&] { _editAttrPanelPos = clampAttrPanelPos(from + delta, view); });
}

}  // namespace terrakit
