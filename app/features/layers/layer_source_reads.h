#pragma once
// Reads of a vector data source that do not load its geometry, on background workers: the
// layers it holds, the attributes of chosen features by source feature id and whole attribute
// columns. Each worker uses its own engine binding; failures of the binding or the engine
// complete the future with the same MivoError.
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "core/mivo/mivo_native.h"
#include "core/typed_arrays.h"

namespace terrakit {

// MivoNative::listLayers on a background worker.
QFuture<QList<LayerMeta>> listLayersAsync(const QString& path);

// MivoNative::loadAttrsByFid on a background worker: one map per requested id, in request
// order (a reply that cannot be paired with the ids fails).
QFuture<QList<AttrMap>> loadAttrsByFidAsync(const QString& path, const Int64Array& fids,
                                            int layerIndex);

// MivoNative::loadFieldColumns on a background worker.
QFuture<QMap<QString, QStringList>> loadFieldColumnsAsync(const QString& path,
                                                          const QStringList& fields,
                                                          int layerIndex);

// The maps of a read by id keyed by their ids, for callers that look features up by source id.
// Throws MivoError when the lists differ in length: maps are never matched to ids by guesswork.
QHash<qint64, AttrMap> attrsKeyedByFid(const Int64Array& fids, const QList<AttrMap>& maps);

}  // namespace terrakit
