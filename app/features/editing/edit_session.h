#pragma once
// The in-memory edit session of one vector layer: its working list of features, the edit
// mode, the feature and vertex selection, the source features that the renderer must hide
// (covers), a grid index of the packed features, and the undo and redo history of commands.
// The layer's data stays untouched until the session is applied.
#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "features/editing/edit_spatial_index.h"
#include "features/editing/edit_working_list.h"
#include "features/editing/editable_feature.h"

namespace terrakit {

class MapLayer;
class EditCommand;

// What a tap on the map does; the order is fixed (index first).
enum class EditMode {
  none,
  select,
  createPoint,
  createLine,
  createPolygon,
  move,
  vertex,
  cutHole,
  cutShrink,
  cutClip,
  cutLayerClip,
  cutExpand,
  cutSplitPoly,
  cutSplitLine,
  fillHoles,
  reshapeBoundary,
  bufferAssist,
  bufferDrawLine,
};

// One vertex of a working feature.
struct EditVertexRef {
  int feat = 0;
  int ring = 0;
  int vertex = 0;
  bool operator==(const EditVertexRef&) const = default;
};

struct EditSession {
  // The selection as commands save and restore it.
  struct SelectionSnapshot {
    std::optional<int> primary;
    QList<int> selected;
    std::optional<int> selectedRing;
    std::optional<int> selectedVertex;
    QList<EditVertexRef> vertexSelection;
  };

  // A session on no layer (nothing to edit).
  EditSession();
  explicit EditSession(std::shared_ptr<MapLayer> editedLayer);
  ~EditSession();
  EditSession(EditSession&&) noexcept;
  EditSession& operator=(EditSession&&) noexcept;

  std::shared_ptr<MapLayer> layer;
  // The layer data's geometry type and field names when the session opened.
  QString geometryType;
  QStringList fieldNames;
  EditWorkingList working;

  std::set<int> permanentCovers;
  std::set<int> transientCovers;

  EditMode mode = EditMode::none;
  std::optional<int> primary;
  QList<int> selected;  // insertion order, no repeats
  std::optional<int> selectedRing;
  std::optional<int> selectedVertex;
  QList<EditVertexRef> vertexSelection;  // insertion order, no repeats

  std::vector<std::unique_ptr<EditCommand>> undoStack;  // newest last
  std::vector<std::unique_ptr<EditCommand>> redoStack;  // newest last
  bool begun = false;
  // Grows by one on every apply, undo and redo.
  int version = 0;

  // Builds the spatial index and fills the working list from the layer, once; later calls do
  // nothing. The work is done in one go; the future is ready when it returns.
  QFuture<void> beginAsync();

  bool isPolygon() const;
  bool isLine() const;
  bool isPoint() const;

  // Selection.
  void selectOnly(std::optional<int> index);
  void toggleSelect(int index);
  void selectOnlyVertex(int feature, int ring, int vertex);
  void toggleVertexSelection(int feature, int ring, int vertex);
  void clearVertexSelection();
  bool _validVertexRef(int feature, int ring, int vertex);

  // Covers: source features the renderer leaves out of the edited layer while the session lasts.
  QSet<int> coveredSourceIndices() const;
  void _coverSource(std::optional<int> sourceIndex);
  void _uncoverSource(std::optional<int> sourceIndex);
  // While dragging: hide the source features of the given working indices until the next change.
  void coverWorkingFeaturesTransient(const QList<int>& workingIndices);
  void clearTransientCovers();

  // History.
  void apply(std::unique_ptr<EditCommand> command);
  bool undo();
  bool redo();
  bool dirty() const { return !undoStack.empty(); }
  bool canRedo() const { return !redoStack.empty(); }
  // Labels, newest first.
  QStringList undoHistoryLabels() const;
  QStringList redoHistoryLabels() const;

  // Queries.
  bool isDeltaWorkingIndex(int index) const { return working.isDeltaAt(index); }
  const EditSpatialIndex& spatialIndex();
  // Ascending working indices whose geometry may meet the Mercator box.
  QList<int> workingCandidatesForBounds(double minX, double minY, double maxX, double maxY);
  // Working indices the edit overlay draws, in drawing order, once each.
  QList<int> overlayFeatureIndices();

  // Packing (applying the session). These run on the UI thread in slices of 512 features; the
  // caller keeps the session alive and unchanged (busy) until the future finishes.
  // The persistable features packed into new layer data, with the layer's field order, the
  // carried-over per-feature planar areas and the current (stale) area totals.
  QFuture<LayerData> buildLayerDataAsync();
  // Every working feature, unpacked, that fits the session's geometry type; other kinds (a line
  // left in a polygon layer) are dropped.
  QFuture<QList<EditableFeature>> _persistableWorkingAsync();
  // The session's field names, then every attribute key not yet among them in the order first
  // met, through `features` or else the unpacked working features.
  QStringList _fieldOrder(const std::optional<QList<EditableFeature>>& features = std::nullopt);
  // The current data's planar area of each unchanged feature (0 for changed and new ones); empty
  // unless the current data has one area per feature and at least one area carries over.
  Float64Array _committedFeaturePlanarAreaM2(const QList<EditableFeature>& features) const;
  // Area totals of the persistable features through the engine (`engine`, else this thread's
  // binding), with the current data's coordinate system facts.
  QFuture<EditableLayerAreaMetadata> computeCommittedAreaMetadataAsync(
      MivoNative* engine = nullptr);

  // Packed source index → working index (−1: none), and the working indices without one.
  const std::vector<int>& _sourceToWorking();
  const QList<int>& _unindexedWorking();
  void _markWorkingIndexDirty();
  void _invalidateCoveredCache() { _coveredCache.reset(); }

private:
  void buildSourceCaches();
  int layerFeatureCount() const;

  std::unique_ptr<EditSpatialIndex> _spatialIndex;
  std::optional<std::vector<int>> _sourceToWorkingCache;
  QList<int> _unindexedWorkingCache;
  mutable std::optional<QSet<int>> _coveredCache;
};

EditSession::SelectionSnapshot _captureSelection(const EditSession& session);
void _restoreSelection(EditSession& session,
                       const std::optional<EditSession::SelectionSnapshot>& snapshot);

// Copies of the given packed features for pasting: in range, once each, ascending, with their
// attributes and float64 source coordinates, without source indices, and only those that fit
// the layer's geometry type.
QList<EditableFeature> copyLayerFeaturesForEdit(const QList<int>& packedIndices,
                                                const MapLayer& layer,
                                                const QString& layerGeometryType);

// The word for the session's features: "点", "线", "面" or "要素".
QString editFeatureUnit(const EditSession& session);

}  // namespace terrakit
