#pragma once
// "save_style_filter", "list_style_filters" and "apply_style_filter": a layer's filter and class
// colours kept as a named scheme and put onto any layer whose fields fit.
#include "core/json.h"
#include "core/typed_arrays.h"
#include "features/agent_tools/attribute_condition.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

void provideStyleSchemeTools();

namespace style_scheme_tools {

// One condition of a saved filter: "field", "op" and "value" present and not null, each written
// as text; an empty field is kept and the operator is not checked (an unknown one matches
// nothing).
struct _C {
  static std::optional<AttributeCondition> fromMap(const Json& map);
};

// A saved filter as a tree: conditions and groups joined by AND (else OR).
struct _QueryNode {
  bool isAnd = true;
  QList<AttributeCondition> conditions;
  QList<_QueryNode> groups;

  // A single {"advanced": query} element is that query's tree; otherwise one AND node of the
  // list's conditions.
  static _QueryNode fromSpec(const QList<Json>& filter);
  // A non-object, or a node deeper than 8, is an empty AND node (it matches every row).
  static _QueryNode _parseNode(const Json& value, int depth = 0);

  // Every condition and group counts; no parts: true.
  bool test(const AttrMap& row) const;
  // The fields of all conditions, in order of first mention.
  QStringList collectFields() const;
};

// "#RRGGBB" → 0xCC alpha over the colour, "#AARRGGBB" as it is, anything else grey 0xCC9E9E9E.
quint32 _hexToArgb(const QString& text);

}  // namespace style_scheme_tools

}  // namespace terrakit
