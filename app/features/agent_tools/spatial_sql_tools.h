#pragma once
// The assistant's read-only spatial SQL: listing the tables it may query, bounded queries over
// the map's layers and the conversation's registered files, query results as a map layer, scalar
// computations over literals, and registering a file as a table. Every statement passes the
// read-only guard, reaches only this map's and this conversation's tables (checked here, and
// enforced again by the engine, which is told the tables it may read) and runs on a worker that
// the run's stop cancels.
#include "core/agent/agent_tool.h"
#include "core/agent/sql_read_guard.h"
#include "core/agent/sql_table_analysis.h"
#include "core/json.h"

#include <QFuture>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace terrakit {

namespace spatial_sql_tools {

// The lower-cased table names of the map's vector layers (none without a map).
QSet<QString> _mapTableNames(const ToolContext& context);
// The lower-cased logical names of the conversation's registered files.
QSet<QString> _headlessTableNames(const ToolContext& context);
QString _normalizedTableName(const QString& name);
// The references that name a table rather than a WITH query, in text order.
QList<SqlTableReference> _baseTableReferences(const QString& sql);
// Whether some base reference names a map table.
bool _referencesLayer(const QString& sql, const ToolContext& context);
// The identities of the map layers the statement references, in layer-list order, for result
// fingerprints; empty without a map.
Json _referencedLayerIdentities(const QString& sql, const ToolContext& context);

struct TableAccess {
  bool allowHeadlessTables = true;
  bool allowMapTables = true;
  bool requireMapTable = false;
};
// None when the statement may run; else the refusal text.
std::optional<QString> _validateTableAccess(const QString& sql, const ToolContext& context,
                                            TableAccess access = {});

// The engine physical names of the conversation's registered files.
QStringList _sessionPhysicalTables(const ToolContext& context);

// Runs the statement on the map side (the map registers the layers it names); the session's
// tables stay readable for a statement that joins both.
QFuture<Json> _runLayerSqlCancelable(const QString& sqlForExecution, const ToolContext& context,
                                     bool wantGeometry = false);

// The engine's bounded read-only query restricted to `readable` (engine table names).
using SessionSqlQuery = std::function<QString(const QString& sql, const QStringList& readable)>;
SessionSqlQuery nativeSessionSqlQuery();
// Runs the statement on a worker over the session's tables only ({"ok": true} followed by the
// normalised result, or {"ok": false, "error"}); the run's stop reaches the engine's cancel.
QFuture<Json> _runSessionSql(const QString& sqlForExecution, const ToolContext& context,
                             const QStringList& readable,
                             const SessionSqlQuery& query = nativeSessionSqlQuery());

// The engine's answer bounded for the model: at most 100 rows and the flags that say how
// complete it is.
Json normalizeSpatialSqlResult(const Json& engineResult);
ToolEvidence _sqlTableEvidence(const Json& result, const QString& reference);
using RowCountText = std::function<QString(qint64 rows)>;
ToolResult _tabularSqlResult(const Json& result, const RowCountText& successText,
                             const RowCountText& partialText, const QString& evidenceReference);

}  // namespace spatial_sql_tools

// Registers sql_list_tables, sql_query, sql_to_layer, sql_scalar and sql_register_file.
void provideSpatialSqlTools();

}  // namespace terrakit
