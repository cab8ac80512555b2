#pragma once
// The domain code dictionaries as the layer dialogs see them: a field's description, the code
// table a field uses and the entry of one code. The dictionary subsystem installs the real
// store; until then (and in tests that install none) an empty store answers that nothing is
// known.
#include <QFuture>
#include <QString>

#include <optional>

#include "core/json.h"

namespace terrakit {

struct DictMeta {
  QString key;  // names the code table
};

struct DictEntry {
  QString code;
  QString name;
};

class ForestryDictStore {
public:
  virtual ~ForestryDictStore() = default;

  // The installed store, else the empty one.
  static ForestryDictStore& instance();
  // Installs `store` (not owned; null restores the empty one).
  static void setInstance(ForestryDictStore* store);

  // The dictionary's description of a field (its "name" is the display name), or none.
  virtual QFuture<std::optional<Json>> lookupField(const QString& field);
  // The code table of a field: the table whose key is the name, else the one the field-name
  // index gives for the lower-case name; none otherwise.
  virtual std::optional<DictMeta> resolve(const QString& field);
  // The entry of a code in a table, or none.
  virtual QFuture<std::optional<DictEntry>> lookupCode(const QString& tableKey,
                                                       const QString& code);
};

}  // namespace terrakit
