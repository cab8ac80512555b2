/*
 * Keeps the layer entries, the selection, the active item and the base maps in step as entries are
 * added, moved, removed and clicked. The selection holds ids while the active entry is held by
 * pointer, and byId() leads from one to the other. Moving or removing a vector entry is recorded
 * through markChanged(); insertOnTop() and append() record nothing.
 */
#include "features/map/layer_list.h"

#include "features/layers/map_layer.h"

#include <algorithm>

namespace terrakit {

int LayerList::indexOf(const LRef* ref) const {
  for (int i = 0; i < _entries.size(); ++i) {
    if (_entries[i].get() == ref) return i;
  }
  return -1;
}

LRefPtr LayerList::byId(const QString& id) const {
  for (const auto& ref : _entries) {
    if (ref->id() == id) return ref;
  }
  return nullptr;
}

QList<std::shared_ptr<MapLayer>> LayerList::vectorLayers() const {
  QList<std::shared_ptr<MapLayer>> out;
  for (const auto& ref : _entries) {
    if (ref->isVector()) out.append(ref->layer());
  }
  return out;
}

QList<LRefPtr> LayerList::selectedEntries() const {
  QList<LRefPtr> out;
  for (const auto& ref : _entries) {
    if (_selectedIds.contains(ref->id())) out.append(ref);
  }
  return out;
}

void LayerList::insertOnTop(const LRefPtr& item) {
  if (!item) return;
  _entries.insert(0, item);
  // The non-layer active item is left as it was, but activeSelection() prefers the active entry
  // and so hides it.
  _active = item;
  _selectedIds.resetTo(item->id());
}

void LayerList::append(const LRefPtr& item) {
  if (item) _entries.append(item);
}

bool LayerList::moveEntry(const LRefPtr& item, int index) {
  const int from = item ? indexOf(item.get()) : -1;
  if (from < 0) return false;
  // A move keeps the list's size, so the last valid target is size - 1: with four entries, index 9
  // becomes 3.
  _entries.move(from, std::clamp(index, 0, int(_entries.size()) - 1));
  if (item->isVector()) markChanged(LayerChange::order);
  return true;
}

bool LayerList::remove(const LRefPtr& item) {
  const int at = item ? indexOf(item.get()) : -1;
  if (at < 0) return false;
  if (_active == item) {
    _active.reset();
    _nonLayerActive.reset();
  }
  const QString id = item->id();
  _selectedIds.remove(id);
  _editedNotExported.remove(id);
  _entries.removeAt(at);
  if (item->isVector()) markChanged(LayerChange::removed);
  return true;
}

void LayerList::reset(QList<LRefPtr> entries) { _entries = std::move(entries); }

void LayerList::renameSelected(const QString& oldId, const QString& newId) {
  // The new id goes in only if the old one was taken out, so renaming an unselected entry does not
  // select it.
  if (newId != oldId && _selectedIds.remove(oldId)) _selectedIds.insert(newId);
}

std::optional<ActiveSelection> LayerList::activeSelection() const {
  if (_active) return ActiveSelection{ActiveSelectionGroup::layer, _active->id()};
  return _nonLayerActive;
}

void LayerList::clickEntry(const LRefPtr& item, bool multi) {
  if (!item) return;
  const QString id = item->id();
  if (multi) {
    if (!_selectedIds.remove(id)) _selectedIds.insert(id);
    if (_selectedIds.contains(id)) {
      _active = item;
    } else if (_active == item) {
      // With a, b and c selected in that order and c active, a multi click on c makes b active;
      // taking out the only selected entry leaves none active.
      _active = _selectedIds.isEmpty() ? nullptr : byId(_selectedIds.last());
    }
  } else {
    _selectedIds.resetTo(id);
    _active = item;
  }
  _nonLayerActive.reset();
}

void LayerList::activateOnly(const LRefPtr& item) {
  if (!item) return;
  _selectedIds.resetTo(item->id());
  _active = item;
  _nonLayerActive.reset();
}

void LayerList::pickFeatureOn(const LRefPtr& item, bool multiToggleOnSameLayer) {
  if (!item) return;
  _active = item;
  if (!multiToggleOnSameLayer) _selectedIds.resetTo(item->id());
}

void LayerList::moveBaseMap(int from, int to) {
  // This also returns for an empty list, where the clamp below would get an upper bound of -1.
  if (from < 0 || from >= _baseMaps.size()) return;
  _baseMaps.move(from, std::clamp(to, 0, int(_baseMaps.size()) - 1));
}

void LayerList::insertBaseMap(qsizetype at, std::shared_ptr<BaseMapSource> source) {
  // Unlike a move, an insert may use a position equal to the size, which appends.
  _baseMaps.insert(std::clamp<qsizetype>(at, 0, _baseMaps.size()), std::move(source));
}

bool LayerList::replaceBaseMap(const std::shared_ptr<BaseMapSource>& old,
                               std::shared_ptr<BaseMapSource> source) {
  const qsizetype at = _baseMaps.indexOf(old);
  if (at < 0) return false;
  _baseMaps[at] = std::move(source);
  return true;
}

void LayerList::markChanged(LayerChange what) {
  // The bit is set before the signal, so a slot that reads pendingChanges() already sees it.
  // Repeated changes of one kind share a bit, yet each one still signals.
  _pendingChanges |= unsigned(what);
  emit changed(what);
}

}  // namespace terrakit
