#pragma once
// The map's layer list: the entries in drawing order (index 0 on top), the active entry, the
// selected ids and the non-layer active item (an online base map or terrain source), the base
// maps, the layers edited since their last export, and the counters the drawing and the naming
// of new layers read.
//
// Reading is a const list: index it, iterate it, ask its size. Every change goes through an
// operation here that keeps the list's rules (a new entry goes on top and is the one selected,
// removing an entry drops its selection and its unexported mark). Changes to how the vector
// layers are drawn are told with markChanged(); the GPU feed reads them on its next render and
// clears them. UI thread only.
#include "core/json.h"
#include "features/map/active_selection.h"
#include "features/map/layer_ref.h"
#include "features/map/ordered_id_set.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace terrakit {

class MapLayer;
struct BaseMapSource;

// What changed in how the vector layers are drawn, as the code that changes it says.
enum class LayerChange : unsigned {
  added = 1u << 0,
  removed = 1u << 1,
  order = 1u << 2,
  visibility = 1u << 3,
  style = 1u << 4,        // colours, opacity, borders, classification
  filter = 1u << 5,       // the features shown
  data = 1u << 6,         // a layer's arrays replaced
  editSession = 1u << 7,  // features of the edit session's working list
};

class LayerList : public QObject {
  Q_OBJECT
public:
  using BaseMaps = QList<std::shared_ptr<BaseMapSource>>;
  using const_iterator = QList<LRefPtr>::const_iterator;

  // ---- The entries -----------------------------------------------------------------------
  const QList<LRefPtr>& entries() const { return _entries; }
  // Reads as the list of entries wherever one is expected.
  operator const QList<LRefPtr>&() const { return _entries; }
  qsizetype size() const { return _entries.size(); }
  bool isEmpty() const { return _entries.isEmpty(); }
  bool empty() const { return _entries.isEmpty(); }
  const LRefPtr& operator[](qsizetype i) const { return _entries[i]; }
  const LRefPtr& at(qsizetype i) const { return _entries.at(i); }
  const LRefPtr& first() const { return _entries.first(); }
  const LRefPtr& last() const { return _entries.last(); }
  const_iterator begin() const { return _entries.cbegin(); }
  const_iterator end() const { return _entries.cend(); }
  const_iterator cbegin() const { return _entries.cbegin(); }
  const_iterator cend() const { return _entries.cend(); }
  auto crbegin() const { return _entries.crbegin(); }
  auto crend() const { return _entries.crend(); }
  // The entry's position; -1 when it is not on the list.
  int indexOf(const LRef* ref) const;
  LRefPtr byId(const QString& id) const;
  QList<std::shared_ptr<MapLayer>> vectorLayers() const;
  // The selected entries, in drawing order.
  QList<LRefPtr> selectedEntries() const;

  // A new entry goes on top and becomes the active and only selected one.
  void insertOnTop(const LRefPtr& item);
  // Puts the entry at the bottom of the drawing order without touching the selection.
  void append(const LRefPtr& item);
  // Moves an entry to `index` (clamped); the selection is unchanged. False when the entry is
  // not on the list.
  bool moveEntry(const LRefPtr& item, int index);
  // Takes the entry off the list with its selection, its active mark (and the non-layer active
  // item with it) and its unexported mark; false when it was not on the list.
  bool remove(const LRefPtr& item);
  // Replaces the whole list; the selection is left as it is.
  void reset(QList<LRefPtr> entries);
  void clear() { reset({}); }

  // ---- Active entry and selection --------------------------------------------------------
  const LRefPtr& active() const { return _active; }
  void setActive(LRefPtr item) { _active = std::move(item); }
  const OrderedIdSet& selectedIds() const { return _selectedIds; }
  void setSelectedIds(OrderedIdSet ids) { _selectedIds = std::move(ids); }
  // Exactly this id is selected.
  void selectOnly(const QString& id) { _selectedIds.resetTo(id); }
  // Adds the id to the selection; false when it was already there.
  bool addSelected(const QString& id) { return _selectedIds.insert(id); }
  bool deselect(const QString& id) { return _selectedIds.remove(id); }
  // A renamed entry keeps its place in the selection under its new id.
  void renameSelected(const QString& oldId, const QString& newId);
  const std::optional<ActiveSelection>& nonLayerActive() const { return _nonLayerActive; }
  void setNonLayerActive(std::optional<ActiveSelection> item) { _nonLayerActive = std::move(item); }
  // The active entry as a selection, else the non-layer active item.
  std::optional<ActiveSelection> activeSelection() const;

  // A click on an entry: alone it becomes the active and only selected entry; with the
  // multi-selection key it toggles in the selection (when the active entry is taken out, the
  // last one selected of those left takes over). The non-layer active item is dropped.
  void clickEntry(const LRefPtr& item, bool multi);
  // The entry becomes the active and only selected one; the non-layer active item is dropped.
  void activateOnly(const LRefPtr& item);
  // A feature was picked on the map on this entry's layer: it becomes active and, unless the
  // pick toggled within the same layer, the only selected one.
  void pickFeatureOn(const LRefPtr& item, bool multiToggleOnSameLayer);

  // ---- Base maps -------------------------------------------------------------------------
  // Drawn bottom to top from the end of the list.
  const BaseMaps& baseMaps() const { return _baseMaps; }
  void setBaseMaps(BaseMaps maps) { _baseMaps = std::move(maps); }
  void appendBaseMap(std::shared_ptr<BaseMapSource> source) { _baseMaps.append(std::move(source)); }
  // `at` is clamped to the list.
  void insertBaseMap(qsizetype at, std::shared_ptr<BaseMapSource> source);
  // Puts `source` in the place of `old`; false when `old` was not on the list.
  bool replaceBaseMap(const std::shared_ptr<BaseMapSource>& old,
                      std::shared_ptr<BaseMapSource> source);
  // False when the source was not on the list.
  bool removeBaseMap(const std::shared_ptr<BaseMapSource>& source) {
    return _baseMaps.removeOne(source);
  }
  // Moves the base map at `from` to `to` (clamped); nothing for a position off the list.
  void moveBaseMap(int from, int to);
  // The stored user-defined base-map elements that could not be read; kept to be written back.
  const Json& unreadCustomBasemaps() const { return _unreadCustomBasemaps; }
  void setUnreadCustomBasemaps(Json elements) { _unreadCustomBasemaps = std::move(elements); }

  // ---- Layers edited since their last export ---------------------------------------------
  bool isEditedNotExported(const QString& layerId) const {
    return _editedNotExported.contains(layerId);
  }
  void markEditedNotExported(const QString& layerId) { _editedNotExported.insert(layerId); }
  void markExported(const QString& layerId) { _editedNotExported.remove(layerId); }
  void setEditedNotExported(QSet<QString> layerIds) { _editedNotExported = std::move(layerIds); }

  // ---- Counters --------------------------------------------------------------------------
  // Raised whenever a layer's look changes outside the layer objects (the assistant's feed and
  // the painters compare it).
  int styleRevision() const { return _styleRevision; }
  void bumpStyleRevision() { ++_styleRevision; }
  void setStyleRevision(int revision) { _styleRevision = revision; }
  // Vector layers added so far: picks the next palette colour and numbers new sketch layers.
  int layerSeq() const { return _layerSeq; }
  // The current count, counting one more layer.
  int takeLayerSeq() { return _layerSeq++; }
  void setLayerSeq(int seq) { _layerSeq = seq; }

  // ---- Changes to how vector layers are drawn --------------------------------------------
  void markChanged(LayerChange what);
  // LayerChange bits since the GPU feed last sent the layers.
  unsigned pendingChanges() const { return _pendingChanges; }
  void clearPendingChanges() { _pendingChanges = 0; }

signals:
  void changed(terrakit::LayerChange what);

private:
  QList<LRefPtr> _entries;
  LRefPtr _active;
  OrderedIdSet _selectedIds;
  std::optional<ActiveSelection> _nonLayerActive;
  BaseMaps _baseMaps;
  Json _unreadCustomBasemaps = Json::array();
  QSet<QString> _editedNotExported;
  int _styleRevision = 0;
  int _layerSeq = 0;
  unsigned _pendingChanges = 0;
};

}  // namespace terrakit
