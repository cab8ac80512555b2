#pragma once
// Readable names for land-use codes: a layer that carries the land-use code field DLBM usually
// carries its name field DLMC too, so a table grouped by the codes can show the names beside
// them.
#include "core/typed_arrays.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

class LandUseLabeling {
public:
  // The name, trimmed and upper-cased, is "DLBM".
  static bool isCodeField(const QString& field);
  // The first field that is the code field, as given.
  static std::optional<QString> firstCodeField(const QStringList& fields);
  // The layer's name field (DLMC in any case, blanks around allowed), as the layer spells it.
  static std::optional<QString> findFieldIgnoreCase(const QStringList& fields);
  // Code → name from the layer's rows in feature order, the first non-empty pair per code
  // winning; empty unless `codeField` is the code field and the layer has a name field.
  static QHash<QString, QString> pairedLabels(const QString& codeField,
                                              const std::optional<QStringList>& fields,
                                              const std::optional<QList<AttrMap>>& rows);
  // Why the codes stay unnamed, when `codeField` is the code field and no label was found.
  static std::optional<QString> warning(const QString& codeField,
                                        const std::optional<QStringList>& fields,
                                        const QHash<QString, QString>& labels);
};

}  // namespace terrakit
