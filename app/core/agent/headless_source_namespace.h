#pragma once
// The files a conversation registered as SQL tables ("headless" tables: queried with the
// engine's spatial SQL without being loaded into the map). The model sees a table's logical
// name, a cleaned-up file name; the engine holds it under a physical name private to the
// session. SQL from the model is rewritten to the physical names before it runs, and physical
// names are turned back into logical ones in every text that goes back to the model. One per
// agent session; UI thread only.
#include "core/agent/agent_cancellation.h"
#include "core/agent/agent_worker.h"
#include "core/json.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace terrakit {

struct HeadlessTable {
  QString table;  // logical name
  QString sourcePath;
  int layerIndex = 0;
  QString geometryType;  // the engine's geometry type name; empty when it gives none
  int featureCount = 0;
  QStringList columns;

  // "table", "source_path", "layer_index", "geometry_type", "feature_count", "columns",
  // "source": "file", in this order.
  Json toJson() const;
};

// What the registration worker is given: the file, its layer and the physical table name.
struct HeadlessFileJob {
  QString path;
  int layerIndex = 0;
  QString physicalTable;
};

// The body of the registration worker. It lives with the map operations (it needs the GeoJSON
// writer of the layers room), which install it at start; without one a registration ends as a
// worker that sent no result.
using HeadlessFileWorker = std::function<void(const AgentWorkerChannel&, const HeadlessFileJob&)>;

class HeadlessSourceNamespace {
public:
  explicit HeadlessSourceNamespace(const QString& sessionId = {});
  // A copy has tables of its own.
  HeadlessSourceNamespace(const HeadlessSourceNamespace& other);
  HeadlessSourceNamespace& operator=(const HeadlessSourceNamespace& other);
  HeadlessSourceNamespace(HeadlessSourceNamespace&&) = default;
  HeadlessSourceNamespace& operator=(HeadlessSourceNamespace&&) = default;
  ~HeadlessSourceNamespace() = default;

  static void installFileWorker(HeadlessFileWorker worker);
  static const HeadlessFileWorker& fileWorker();

  // FNV-1a 64 of the trimmed session id in lower-case hex; empty for a blank id.
  const QString& namespaceKey() const { return _namespaceKey; }

  // The logical name of a file name or path: no extension, no folders, "_" for every character
  // but A-Z, a-z, 0-9, "_" and the common CJK ideographs, "t_" in front of an empty name or one
  // that begins with a digit.
  static QString sanitizeTableName(const QString& name);
  // "__agent_<key>_<logical>" (the logical name itself without a key). A raw name is cleaned
  // first, so a physical name never holds a character that could change a query's meaning.
  QString qualifyTableName(const QString& name) const;

  // Registers layer `layerIndex` of the file at `path` on a background worker and enters it as
  // a table. The result is the worker's map with "table" set to the logical name; a stop after
  // the engine took the table still enters it and flags "registered_after_cancellation".
  // `tableName` (when not blank) names the table instead of the file.
  QFuture<Json> register_(const QString& path, const AgentCancellationToken& token,
                          int layerIndex = 0, AgentWorkerProgress onProgress = {},
                          const QString& tableName = {});
  // Enters a table under its cleaned name and the matching physical name; an entry of the same
  // logical name is replaced in place.
  void registerMetadata(const HeadlessTable& table);

  // The tables in the order their logical names were first registered, as toJson maps.
  QList<Json> schemas() const;
  bool isEmpty() const;

  // Whether the SQL reads a registered table (common table expressions of the same name and
  // dotted names never count).
  bool referencedIn(const QString& sql) const;
  // The SQL with each reference to a registered table replaced by its physical name (a quoted
  // reference loses its quotes); everything else unchanged.
  QString sqlForExecution(const QString& sql) const;
  // The text with every physical name replaced by its logical name.
  QString redactPhysicalTableNames(const QString& text) const;

  // Forgets every registered table; the engine keeps them.
  void clear();

private:
  struct Entry {
    QString logical;
    HeadlessTable table;
    QString physical;
  };
  struct Data {
    std::vector<Entry> entries;  // insertion order of the logical names
  };
  static void enter(Data& data, const QString& key, const HeadlessTable& table);
  const Entry* findByReference(const QString& name) const;

  QString _namespaceKey;
  std::shared_ptr<Data> _data;
};

}  // namespace terrakit
