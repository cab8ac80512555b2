#pragma once
// The engine's polygon topology checks and repairs, each run on a background worker of its own
// that opens the engine itself. Arrays and texts are copied to the worker and the answer is
// copied back; an engine failure reaches the caller as the same MivoError.
//
// Checks take the layer as flat arrays (longitude/latitude pairs, ring vertex counts, feature
// ring offsets) and answer the engine's FeatureCollection of issues unchanged. A check started
// while a task's feedback is current on the calling thread (TaskFeedbackScope) stops when that
// task is cancelled, and fails with TaskCancelled. Repairs take the
// layer as a GeoJSON FeatureCollection and answer the repaired one; a reply that is not a
// repaired layer is a failure, so the caller never replaces a layer with nothing. A repair
// started under a task stops on its cancel the same way, and counts the step the task began
// (its total: the issues to repair) as the engine gets through its work.
#include <QFuture>
#include <QString>

#include "core/json.h"
#include "core/typed_arrays.h"

namespace terrakit {

QFuture<QString> detectGapsAsync(const Float64Array& xy, const Uint32Array& ringCounts,
                                 const Uint32Array& featureRingOffsets, double toleranceDeg);
QFuture<QString> detectOverlapsAsync(const Float64Array& xy, const Uint32Array& ringCounts,
                                     const Uint32Array& featureRingOffsets);
QFuture<QString> detectSpikesAsync(const Float64Array& xy, const Uint32Array& ringCounts,
                                   const Uint32Array& featureRingOffsets, double angleDeg,
                                   double minLengthM);
QFuture<QString> detectKinksAsync(const Float64Array& xy, const Uint32Array& ringCounts,
                                  const Uint32Array& featureRingOffsets);

QFuture<QString> fixGapsAsync(const QString& featureCollection, const QString& optionsJson);
QFuture<QString> fixSpikesAsync(const QString& featureCollection, const QString& optionsJson);
QFuture<QString> fixKinksAsync(const QString& featureCollection, const QString& optionsJson);
// Overlap repair takes no options, whatever the caller was given.
QFuture<QString> fixOverlapsAsync(const QString& featureCollection);

// `reply` unchanged when it is a repaired layer: a JSON object with a "features" list.
// Otherwise throws MivoError with the engine's "error" text when it gave one, else
// "修复结果不是有效的 JSON" or "修复结果缺少要素列表".
// Reads the text through without building it, and stops once the task current on this
// thread is cancelled. A current step without a total counts the reply's features.
QString checkedRepairReply(const QString& reply);
// The same verdict on a reply already read (not JSON is the reader's to tell).
void checkRepairReply(const Json& doc);

}  // namespace terrakit
