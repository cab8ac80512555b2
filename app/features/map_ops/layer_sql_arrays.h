#pragma once
// A layer as the engine registers it for spatial SQL without its GeoJSON text: the geometry
// arrays the layer's GeoJSON is written from and its records as text columns.
#include "core/mivo/mivo_native.h"
#include "core/typed_arrays.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace terrakit {

class LayerData;

// Every feature of the layer, read as AgentBridgePart::_featuresToGeoJson writes them all: the
// same longitude/latitude doubles, rings and hole flags, and one column per property in the
// order the features' properties first name them. None for a layer whose arrays do not fit
// together as the writer expects; its text path then answers as it always has.
// The engine stores a column whose every value is a plain number (empty values aside) as a
// number column: whole numbers as integers, others as reals; codes such as "0301" keep their
// text.
std::optional<MivoNative::SqlTableArrays> sqlTableArrays(const LayerData& data);

// One text column per record key, as sqlTableArrays orders them: each record's keys as the
// GeoJSON writer puts them (the layer's fields first), in the order the features first name
// them. `recordAt` answers null for a feature without a record.
QList<MivoNative::SqlTextColumn> sqlTextColumns(int count,
                                                const std::function<const AttrMap*(int)>& recordAt,
                                                const QStringList& fieldNames);

// The keys of the layer's records that are number columns so: 1 integers, 2 reals.
QHash<QString, int> sqlNumberColumns(const LayerData& data);

// The listed features as AgentBridgePart::_featuresToGeoJson writes them, with the values of
// number columns written as numbers (empty ones as nulls), so that the text registers the
// table the arrays register.
QByteArray sqlTableGeoJson(const LayerData& data, const QList<int>& indices);

}  // namespace terrakit
