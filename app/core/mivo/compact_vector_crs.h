#pragma once
// Reading a vector layer whose source names no coordinate system in one the caller knows.
#include <QByteArray>
#include <QString>

#include "core/mivo/compact_vector.h"

namespace terrakit {

class MivoNative;
// loadVectorCompactDeferringAttributes, the coordinates of a source without a coordinate
// system read in EPSG `assumedSourceEpsg` (0: as they are); a source that names its system
// keeps it.
CompactVector loadVectorCompactInAssumedCrs(MivoNative& native, const QString& path, int layerIndex,
                                            int targetEpsg, quint64 attrLimit,
                                            QByteArray* attrsText, int assumedSourceEpsg);

}  // namespace terrakit
