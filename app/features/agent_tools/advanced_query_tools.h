#pragma once
// "advanced_query": features of one vector layer that meet a nested attribute query (conditions
// joined by AND or OR, with groups inside, eight levels deep at most), optionally shown alone
// (a filter) or highlighted on the map.
#include "core/agent/map_snapshot.h"
#include "core/error.h"
#include "core/json.h"
#include "core/typed_arrays.h"
#include "features/agent_tools/attribute_condition.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace terrakit {

// Hands "advanced_query" to the registry.
void provideAdvancedQueryTools();

namespace advanced_query_tools {

// A query the tool refuses; its text is the failure the model gets.
class _QueryError : public ErrorOf<_QueryError> {
public:
  explicit _QueryError(QString message) : ErrorOf(std::move(message), ErrorKind::invalidInput) {}
};

// The deepest level a group may sit at (the root is level 0).
inline constexpr int kMaxDepth = 8;
// The most matches highlighted and listed.
inline constexpr int kMaxHighlighted = 2000;
inline constexpr int kMaxListed = 50;

// One node of a query: conditions and groups joined by AND, or by OR.
struct _Node {
  bool andJoin = true;
  QList<AttributeCondition> conditions;
  QList<_Node> groups;

  // Reads {"logic", "conditions", "groups"}; throws _QueryError for a value that is not an
  // object, a group below kMaxDepth or an operator outside the seven.
  static _Node parse(const Json& value, int depth = 0);
  bool isEmpty() const { return conditions.isEmpty() && groups.isEmpty(); }
  // Every condition and group is evaluated; an empty node holds.
  bool test(const AttrMap& row) const;
  // The fields of all conditions, here and in the groups, each once in order of first mention.
  void collectFields(QStringList& out) const;
};

// The map shows the highlight: the selection on the layer holds every index sent, or the view
// meets the layer's bounds.
bool _highlightVerified(const MapSnapshot& snapshot, const QString& layerId,
                        const QList<int>& indices);

}  // namespace advanced_query_tools

}  // namespace terrakit
