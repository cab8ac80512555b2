#pragma once
// The attribute table tools: "query_attributes" (features meeting AND-ed conditions),
// "summarize_field" (statistics of one field) and "export_table_csv". Codes in the rows are
// shown by name where a name is known: the conversation's project codebook first, then the
// row's own land-use name (DLMC beside DLBM), then the built-in forestry dictionaries; how
// many values got a name is reported with every result.
#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_tool.h"
#include "core/agent/project_codebook.h"
#include "core/async/coro_task.h"
#include "core/json.h"
#include "core/typed_arrays.h"
#include "features/agent_tools/attribute_condition.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

// Hands "query_attributes", "summarize_field" and "export_table_csv" to the registry.
void provideAttributeTools();

namespace attribute_tools {

using _Cond = AttributeCondition;

// The most features "query_attributes" lists and the most values "summarize_field" lists.
inline constexpr int kMaxFeatures = 50;
inline constexpr int kMaxTopValues = 20;

// The land-use code field: the name, trimmed and upper-cased, is "DLBM".
bool _isLandUseCodeField(const QString& field);
// For the land-use code field, the row's first entry whose key is DLMC (trimmed, any case)
// decides: its value trimmed when not empty, else none.
std::optional<QString> _pairedLandUseLabel(const AttrMap& row, const QString& field);
// The codebook names the field (trimmed, any case) in its global table or the layer's.
bool _projectDictionaryApplies(const ProjectCodebook& codebook, const QString& field,
                               const QString& layerId);

// How many values of one result got a name, stayed unknown or met two names.
struct _TranslationTally {
  qint64 translated = 0;
  qint64 unknown = 0;
  qint64 conflict = 0;

  QString status() const;
  // "status", "translated_count", "unknown_count", then "conflict_count" when above 0.
  Json toJson() const;
};

// The text shown for a code and the details of how it was named (none: nothing applied).
struct _TranslatedValue {
  QString value;
  std::optional<Json> details;
};

// The layer's total feature count, at least the rows loaded, and whether the source was cut
// short at the rows loaded.
struct LayerCompleteness {
  int total = 0;
  bool sourceTruncated = false;
  bool partlyLoaded(int rows) const { return sourceTruncated || rows < total; }
};
LayerCompleteness _layerCompleteness(AgentMapBridge& bridge, const QString& layerId, int rows);

// Names the codes of one call. Each distinct (field, code, paired name) is named once however
// often it occurs: `note` gathers the values with their occurrences, `resolve` looks every one
// up (one dictionary lookup per distinct code) and adds the occurrences to the tally, and
// `translated` answers what a noted value became.
class _Translator {
public:
  _Translator(const ProjectCodebook& codebook, QString layerId, const QStringList& fields);

  // Whether any value of the field can be named at all; values of other fields stay as they are.
  bool translates(int field) const {
    return _fields[field].inCodebook || _fields[field].kind != Kind::plain;
  }
  // A slot for the value, `occurrences` more of it; conflicting names only for the land-use
  // code field. -1 for a field that is never named.
  int note(int field, const QString& code, const std::optional<QString>& pairedLabel,
           qint64 occurrences = 1, const QStringList& conflictingLabels = {});
  Task<void> resolve();
  const _TranslatedValue& translated(int slot) const { return _slots[slot].result; }
  const _TranslationTally& tally() const { return _tally; }

private:
  // What names a code that the codebook does not.
  enum class Kind { plain, landUse, dictionary, projectUnknown };
  struct Field {
    QString name;
    Kind kind = Kind::plain;
    bool inCodebook = false;
    QString dictionary;
    QHash<QString, int> slotOfKey;
  };
  struct Slot {
    int field = 0;
    QString code;
    std::optional<QString> pairedLabel;
    QStringList conflictingLabels;
    qint64 occurrences = 0;
    _TranslatedValue result;
  };

  const ProjectCodebook& _codebook;
  QString _layerId;
  QList<Field> _fields;
  QList<Slot> _slots;
  _TranslationTally _tally;
};

}  // namespace attribute_tools

}  // namespace terrakit
