#pragma once
// The edit session's list of features: one entry per feature of the layer, unpacked from the
// packed layer data only when an entry is first read. Opening a layer for editing costs two
// arrays of n entries and nothing per feature.
#include <QList>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "features/editing/editable_feature.h"

namespace terrakit {

class MapLayer;

class EditWorkingList {
public:
  explicit EditWorkingList(std::shared_ptr<MapLayer> layer = {});

  const std::shared_ptr<MapLayer>& layer() const { return _layer; }

  // One empty slot per packed feature, source indices 0 … n − 1, nothing materialised.
  void initFromSource();

  int length() const { return int(_slots.size()); }
  // Shrinking drops the cut-off slots; growing appends empty slots without a source index,
  // which must be written before they are read.
  void setLength(int length);

  // The entry, unpacked from the layer (with its float64 source coordinates) on first read.
  // Reading materialises: it is never free of side effects. Throws std::out_of_range.
  EditableFeature& operator[](int i);
  EditableFeature& at(int i) { return (*this)[i]; }
  void set(int i, EditableFeature f);

  void add(EditableFeature f);
  void insert(int i, EditableFeature f);
  void insertAll(int i, QList<EditableFeature> features);
  // The entry, or a freshly unpacked copy when it was never read (not stored).
  EditableFeature removeAt(int i);
  void removeRange(int start, int end);

  // The source index of i without materialising it: the feature's own when read, else the
  // parallel entry. Throws std::out_of_range.
  std::optional<int> sourceIndexAt(int i) const;
  // The entry when it is materialised, else null; never unpacks.
  const EditableFeature* peek(int i) const;

  bool isDeltaAt(int i) const;
  QList<int> deltaIndices() const;
  QList<std::pair<int, EditableFeature*>> materializedEntries();
  int materializedCount() const { return _materializedCount; }

private:
  void checkIndex(int i, bool allowEnd = false) const;
  void shiftForInsert(int at, int n);
  void shiftForRemove(int at, int n);

  std::shared_ptr<MapLayer> _layer;
  std::vector<std::unique_ptr<EditableFeature>> _slots;
  std::vector<int> _sourceIndices;  // -1: absent
  std::set<int> _materialized;
  int _materializedCount = 0;
};

}  // namespace terrakit
