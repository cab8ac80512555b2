#pragma once
// Flat numeric arrays and attribute maps shared by the layer model and the engine binding. QList
// shares its buffer on copy, so copies of large layers cost nothing until one side writes.
#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

namespace terrakit {

using Float32Array = QList<float>;
using Float64Array = QList<double>;
using Uint32Array = QList<quint32>;
using Int64Array = QList<qint64>;

// Attributes of one feature: field name -> value as text.
using AttrMap = QMap<QString, QString>;

}  // namespace terrakit
