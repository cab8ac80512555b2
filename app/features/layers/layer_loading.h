#pragma once
// Loading a vector layer of a data set into a LayerData: the engine's bulk read on a background
// worker, the conversion to unit-sphere Mercator with per-feature boxes, and the simplification
// pyramid of large layers. Also the reading order of features used to renumber them.
#include <QFuture>
#include <QList>
#include <QString>
#include "core/async/task_feedback.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/mivo/compact_vector.h"
#include "core/typed_arrays.h"
#include "features/layers/layer_data.h"

namespace terrakit {

// Layers from this many vertices on get a three-level pyramid.
inline constexpr qsizetype kLodMinVertices = 500000;

// Reads layer `layerIndex` of the data set at `path` in WGS 84 on a fresh background worker and
// builds its LayerData, without levels of detail (buildLodPyramidLater adds them once the layer
// is shown). The array is the float64 longitude/latitude of every vertex (also kept
// as the data's `srcXY`). Engine failures complete the future with a MivoError; a load cancelled
// through `feedback` stops at its next check with TaskCancelled.
// `assumedSourceEpsg` is the system of a source that names none (0: its numbers are read as
// longitude and latitude).
QFuture<std::pair<LayerData, Float64Array>> loadLayerDataAsync(const QString& path, int layerIndex,
                                                               TaskFeedbackPtr feedback = {},
                                                               int assumedSourceEpsg = 0);

// Builds the levels of detail of a loaded layer (see _buildLodPyramid) on a background worker
// and publishes them into `data` on the thread of `context`, unless the data's geometry was
// replaced meanwhile. Until then the layer draws from its full geometry. The future tells
// whether levels were published (none for small or point layers).
QFuture<bool> buildLodPyramidLater(std::shared_ptr<LayerData> data, QObject* context);

// A layer read without a coordinate system whose coordinates cannot be longitude and latitude
// (some |x| above 180 or |y| above 90): placing it as WGS 84 would put it nowhere.
bool coordinatesCannotBeLngLat(const LayerData& data);
// The CGCS2000 3° zone a source's eastings name when they carry the zone number in front
// (zone × 1,000,000 + 500,000 ± a zone's width), as the zone's EPSG code; none otherwise.
std::optional<int> zonePrefixedEpsgOfEastings(const LayerData& data);

// Features of a loaded layer that could not be read: those delivered without the geometry the
// source failed to give, and those the source holds beyond what reading gave.
qint64 unreadableFeatures(const LayerData& data);
// "N 个要素无法读取" for a layer with unreadable features; empty when every feature read.
QString unreadableFeaturesText(const LayerData& data);
// Some features are unreadable and none of them has a readable shape.
bool nothingReadable(const LayerData& data);

// The conversion half of the load, on the calling thread.
std::pair<LayerData, Float64Array> _buildLayerDataCompact(const CompactVector& cv);

// Fills `lods` of a line or polygon layer of at least kLodMinVertices vertices with three levels
// of tolerance extent/65536, /16384 and /4096, each made from the one before.
void _buildLodPyramid(LayerData& data);

// One simplified level of the rings in (xy, ringCounts, ringVertexOffsets).
LayerLod _decimateLevel(const Float32Array& xy, const Uint32Array& ringCounts,
                        const Uint32Array& ringVertexOffsets, double tolerance);

// Which of the m vertices at `xy` (pairs) a simplification with tolerance t keeps.
std::vector<bool> _simplifiedPointMask(const float* xy, qsizetype m, double tolerance);

// Feature indices in reading order: rows from north to south (a row holds the features whose
// box centres lie within `rowTolerance` below the row's first), each row west to east.
QList<int> spatialOrderByBounds(const Float32Array& featureBboxes, double rowTolerance);

}  // namespace terrakit
