#pragma once
// How an approval card names the features a call will change: the index the tools use and the
// value of the layer's key field (小班号, 图斑编号, 编号, …), as the user knows the features.
#include "core/typed_arrays.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit::feature_naming {

// The field that names the features: a known identifier field (in the order of the list, any
// letter case), else the first field named like an identifier ("编号", "号", "code", "id")
// whose values are present and all different; none otherwise.
std::optional<QString> keyField(const QStringList& fields, const QList<AttrMap>& rows);

// "序号 3（XBH=XB-004）", or "序号 3" without a key or a value for it.
QString label(int index, const std::optional<QString>& key, const QList<AttrMap>& rows);

// The labels of the first `max` indices joined by "、", then "等共 N 个" when there are more.
QString labels(const QList<int>& indices, const std::optional<QString>& key,
               const QList<AttrMap>& rows, int max = 10);

}  // namespace terrakit::feature_naming
