/*
 * Keeps the features of an editing session in a list whose entries are unpacked from the layer's
 * packed data on first read. _slots and _sourceIndices run in parallel, _materialized holds the
 * ordered indices of the filled slots, and _materializedCount holds their number. Changes to the
 * list must keep all four in step, so insertions and removals renumber the index set as well as
 * the vectors. The constructor only stores the layer; initFromSource creates the entries that
 * refer to it.
 */
#include "features/editing/edit_working_list.h"

#include <stdexcept>
#include <string>

#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"

namespace terrakit {

namespace {

int encode(const std::optional<int>& src) { return src && *src >= 0 ? *src : -1; }

}  // namespace

EditWorkingList::EditWorkingList(std::shared_ptr<MapLayer> layer) : _layer(std::move(layer)) {}

void EditWorkingList::initFromSource() {
  // A missing layer, missing data or a negative count gives an empty list.
  const int n = _layer && _layer->data ? std::max(0, _layer->data->featureCount) : 0;
  _slots.clear();
  _slots.resize(size_t(n));
  _sourceIndices.resize(size_t(n));
  for (int i = 0; i < n; ++i) _sourceIndices[size_t(i)] = i;
  _materialized.clear();
  _materializedCount = 0;
}

void EditWorkingList::setLength(int length) {
  length = std::max(0, length);
  const int old = this->length();
  if (length < old) {
    // Filled slots must be counted before the resize, which destroys them.
    for (int i = length; i < old; ++i)
      if (_slots[size_t(i)]) --_materializedCount;
    _slots.resize(size_t(length));
    _sourceIndices.resize(size_t(length));
    _materialized.erase(_materialized.lower_bound(length), _materialized.end());
  } else if (length > old) {
    _slots.resize(size_t(length));
    // With -1 and an empty slot there is nothing to unpack, so operator[] throws for these entries
    // until set fills them.
    _sourceIndices.resize(size_t(length), -1);
  }
}

void EditWorkingList::checkIndex(int i, bool allowEnd) const {
  const int n = length();
  if (i < 0 || i > n || (i == n && !allowEnd))
    throw std::out_of_range("edit working list index " + std::to_string(i) + " of " +
                            std::to_string(n));
}

// The slot is filled only after unpacking succeeds, so an exception there leaves the bookkeeping
// unchanged. Each feature has its own allocation, so a returned reference survives growth of the
// list and ends when that entry is replaced or removed.
EditableFeature& EditWorkingList::operator[](int i) {
  checkIndex(i);
  auto& slot = _slots[size_t(i)];
  if (!slot) {
    const int src = _sourceIndices[size_t(i)];
    if (src < 0 || !_layer || !_layer->data)
      throw std::out_of_range("edit working list slot " + std::to_string(i) + " was never written");
    const LayerData& data = *_layer->data;
    slot = std::make_unique<EditableFeature>(unpackFeature(data, src, nullptr, &data.srcXY));
    _materialized.insert(i);
    ++_materializedCount;
  }
  return *slot;
}

void EditWorkingList::set(int i, EditableFeature f) {
  checkIndex(i);
  auto& slot = _slots[size_t(i)];
  if (!slot) ++_materializedCount;
  _sourceIndices[size_t(i)] = encode(f.srcIndex);
  slot = std::make_unique<EditableFeature>(std::move(f));
  _materialized.insert(i);
}

void EditWorkingList::add(EditableFeature f) {
  const int i = length();
  // The index is read from f before the next line moves its contents away.
  _sourceIndices.push_back(encode(f.srcIndex));
  _slots.push_back(std::make_unique<EditableFeature>(std::move(f)));
  _materialized.insert(i);
  ++_materializedCount;
}

void EditWorkingList::insert(int i, EditableFeature f) {
  checkIndex(i, true);
  shiftForInsert(i, 1);
  _sourceIndices.insert(_sourceIndices.begin() + i, encode(f.srcIndex));
  _slots.insert(_slots.begin() + i, std::make_unique<EditableFeature>(std::move(f)));
  _materialized.insert(i);
  ++_materializedCount;
}

void EditWorkingList::insertAll(int i, QList<EditableFeature> features) {
  const int n = int(features.size());
  if (n == 0) return;
  checkIndex(i, true);
  // The set is renumbered first, so the indices added at the end cannot collide with those of
  // entries that move up.
  shiftForInsert(i, n);
  std::vector<int> src;
  std::vector<std::unique_ptr<EditableFeature>> made;
  src.reserve(size_t(n));
  made.reserve(size_t(n));
  for (EditableFeature& f : features) {
    src.push_back(encode(f.srcIndex));
    made.push_back(std::make_unique<EditableFeature>(std::move(f)));
  }
  _sourceIndices.insert(_sourceIndices.begin() + i, src.begin(), src.end());
  _slots.insert(_slots.begin() + i, std::make_move_iterator(made.begin()),
                std::make_move_iterator(made.end()));
  for (int k = 0; k < n; ++k) _materialized.insert(_materialized.end(), i + k);
  _materializedCount += n;
}

EditableFeature EditWorkingList::removeAt(int i) {
  checkIndex(i);
  EditableFeature out;
  auto& slot = _slots[size_t(i)];
  if (slot) {
    out = std::move(*slot);
    --_materializedCount;
  } else {
    // An unread entry is unpacked straight into the result; one without a source comes back as a
    // default feature instead of throwing.
    const int src = _sourceIndices[size_t(i)];
    if (src >= 0 && _layer && _layer->data)
      out = unpackFeature(*_layer->data, src, nullptr, &_layer->data->srcXY);
  }
  shiftForRemove(i, 1);
  _slots.erase(_slots.begin() + i);
  _sourceIndices.erase(_sourceIndices.begin() + i);
  return out;
}

void EditWorkingList::removeRange(int start, int end) {
  if (start < 0 || end > length() || start > end)
    throw std::out_of_range("edit working list range " + std::to_string(start) + " … " +
                            std::to_string(end) + " of " + std::to_string(length()));
  if (start == end) return;
  for (int i = start; i < end; ++i)
    if (_slots[size_t(i)]) --_materializedCount;
  shiftForRemove(start, end - start);
  _slots.erase(_slots.begin() + start, _slots.begin() + end);
  _sourceIndices.erase(_sourceIndices.begin() + start, _sourceIndices.begin() + end);
}

std::optional<int> EditWorkingList::sourceIndexAt(int i) const {
  checkIndex(i);
  // Once the slot is filled, the feature's own srcIndex decides, so an edit that clears it through
  // operator[] is noticed even though the parallel entry still holds the old index.
  if (const auto& slot = _slots[size_t(i)]) return slot->srcIndex;
  const int src = _sourceIndices[size_t(i)];
  return src >= 0 ? std::optional<int>(src) : std::nullopt;
}

const EditableFeature* EditWorkingList::peek(int i) const {
  checkIndex(i);
  return _slots[size_t(i)].get();
}

bool EditWorkingList::isDeltaAt(int i) const {
  if (i < 0 || i >= length()) return false;
  return !sourceIndexAt(i).has_value();
}

QList<int> EditWorkingList::deltaIndices() const {
  QList<int> out;
  // Visiting only filled slots limits the cost to touched entries. An unread layer entry still has
  // its source index, so it cannot be a delta.
  for (int i : _materialized)
    if (i < length() && isDeltaAt(i)) out << i;
  return out;
}

// The pointers belong to the list and hold until their entry is replaced or removed.
QList<std::pair<int, EditableFeature*>> EditWorkingList::materializedEntries() {
  QList<std::pair<int, EditableFeature*>> out;
  for (int i : _materialized)
    if (i < length() && _slots[size_t(i)]) out << std::pair{i, _slots[size_t(i)].get()};
  return out;
}

// An entry at `at` moves too, because new ones go in front of it: {1, 4} with at 4 and n 2 becomes
// {1, 6}. Order is preserved, so the end hint makes each insertion cheap.
void EditWorkingList::shiftForInsert(int at, int n) {
  if (n <= 0 || _materialized.empty()) return;
  std::set<int> shifted;
  for (int m : _materialized) shifted.insert(shifted.end(), m < at ? m : m + n);
  _materialized.swap(shifted);
}

// Indices inside the removed range vanish and later ones move down: {1, 4, 6} with at 2 and n 3
// becomes {1, 3}. Callers lower _materializedCount themselves.
void EditWorkingList::shiftForRemove(int at, int n) {
  if (n <= 0 || _materialized.empty()) return;
  std::set<int> shifted;
  for (int m : _materialized) {
    if (m < at)
      shifted.insert(shifted.end(), m);
    else if (m >= at + n)
      shifted.insert(shifted.end(), m - n);
  }
  _materialized.swap(shifted);
}

}  // namespace terrakit
