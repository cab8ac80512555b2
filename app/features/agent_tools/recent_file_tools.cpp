/*
 * Lists the recently opened data files and opens one of them on the map. Both tools load the
 * records from the same kind of store and treat a failed load as an empty history. Opening first
 * picks a record by path or index, then looks for a layer that already comes from that file, and
 * calls the bridge's openFile() just when there is none. Success is judged by comparing layer ids
 * before and after, not by the open call alone. Paths are compared through _normalizePath(), while
 * the stored path is the one that is opened.
 */
#include "features/agent_tools/recent_file_tools.h"

#include "core/agent/tool_registry.h"
#include "core/async/when_finished.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace terrakit {

namespace {

// The number under `key` truncated to an integer; none when missing or not a finite number.
std::optional<int> argInt(const Json& args, const char* key) {
  const Json* v = jsonField(args, key);
  // A number sent as text, such as "5", counts as missing.
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  // Clamped while still a double, because casting a value outside int's range is undefined: 1e12
  // becomes 2147483647, and 2.9 becomes 2.
  return int(std::clamp(std::trunc(d), -2147483648.0, 2147483647.0));
}

// A null store means the shared instance. The catch covers a store that throws before it returns a
// future; a load without a result is handled later by entriesOf().
QFuture<QList<RecentFileEntry>> loadFrom(RecentLayersStore* store) {
  try {
    return (store ? *store : RecentLayersStore::instance()).loadFiles();
  } catch (...) {
    // A store that cannot be read is an empty list.
    return QtFuture::makeReadyFuture(QList<RecentFileEntry>());
  }
}

QList<RecentFileEntry> entriesOf(const QFuture<QList<RecentFileEntry>>& loaded) {
  return resultOf(loaded).value_or(QList<RecentFileEntry>());
}

}  // namespace

namespace recent_file_tools {

Json _entryJson(const RecentFileEntry& entry, std::optional<int> index) {
  Json j = Json::object();
  // Present in listings, where the assistant needs it to choose a record; left out where a single
  // file is reported.
  if (index) j["index"] = *index;
  j["name"] = toStd(entry.name);
  j["path"] = toStd(entry.path);
  j["kind"] = toStd(recentLayerKindName(entry.kind));
  j["exists"] = entry.exists;
  j["lastOpenedAt"] = toStd(recentIsoTimestamp(entry.lastOpenedAt));
  return j;
}

// Makes a key for comparison, not a path to open. Drive-letter paths ignore case and slash
// direction on any platform: "C:/Data/A.shp" becomes "c:\data\a.shp". Other paths follow the
// recent store's own rule.
QString _normalizePath(const QString& path) {
  static const QRegularExpression driveLetter(QStringLiteral("^[A-Za-z]:([\\\\/]|$)"));
  const QString p = path.trimmed();
  if (p.isEmpty()) return p;
  if (driveLetter.match(p).hasMatch()) {
    QString key = p;
    key.replace(u'/', u'\\');
    return key.toLower();
  }
  return normalizeRecentPath(p);
}

std::optional<RecentFileEntry> _selectEntry(const QList<RecentFileEntry>& entries,
                                            std::optional<int> index, const QString& path) {
  // A path that is not blank decides alone. If no record matches it, the index is not tried, so a
  // mistyped path cannot open some other file.
  if (!path.trimmed().isEmpty()) {
    const QString key = _normalizePath(path);
    for (const RecentFileEntry& e : entries)
      if (_normalizePath(e.path) == key) return e;
    return std::nullopt;
  }
  // The index counts from 1: with 3 records, 1 to 3 select and 0 or 4 give none.
  if (index && *index >= 1 && *index <= entries.size()) return entries[*index - 1];
  return std::nullopt;
}

std::optional<LayerSummary> _loadedLayerForSourcePath(const MapSnapshot& snapshot,
                                                      const QString& path) {
  const QString key = _normalizePath(path);
  for (const LayerSummary& layer : snapshot.layers) {
    // Layers without a "sourcePath" text cannot be matched and are passed over. The first match
    // wins.
    const std::optional<QString> source = jsonText(layer.metadata, "sourcePath");
    if (source && _normalizePath(*source) == key) return layer;
  }
  return std::nullopt;
}

}  // namespace recent_file_tools

using namespace recent_file_tools;

// ---- list_recent_files ----------------------------------------------------------------------

QString ListRecentFilesTool::description() const {
  return QStringLiteral(
      "列出最近打开过的本地数据文件记录。当用户问“最近打开的图层/文件/数据”“打开过哪些数据”时"
      "使用。注意：这不是当前地图已加载图层；当前已加载图层请用 list_layers。");
}

Json ListRecentFilesTool::parameters() const {
  Json props = Json::object();
  props["limit"] = {{"type", "integer"}, {"description", "最多返回多少条记录，默认 10，最大 20。"}};
  return Json{{"type", "object"}, {"properties", props}};
}

QFuture<QList<RecentFileEntry>> ListRecentFilesTool::_load() const { return loadFrom(_store); }

QFuture<ToolResult> ListRecentFilesTool::execute(const Json& args, const ToolContext&) const {
  // A limit of 0 or below becomes 1, so an empty list further down means that there are no
  // records.
  const int limit = std::clamp(argInt(args, "limit").value_or(kDefaultLimit), 1, kMaxLimit);
  // The continuation takes the future rather than its value, so it also runs after a failed load.
  // It can run on whichever thread finishes the load and therefore uses nothing but its captured
  // limit and the loaded records.
  return _load().then(QtFuture::Launch::Sync, [limit](QFuture<QList<RecentFileEntry>> loaded) {
    QList<RecentFileEntry> entries = entriesOf(loaded);
    // Cuts from the end, so the numbers given out below are also valid in the uncut list that
    // open_recent_file searches.
    if (entries.size() > limit) entries.resize(limit);
    // No history is a normal answer here, whereas open_recent_file reports it as a failure.
    if (entries.isEmpty())
      return ToolResult::success(QStringLiteral("暂无最近打开记录。"),
                                 Json{{"files", Json::array()}});
    Json files = Json::array();
    int missing = 0;
    for (int i = 0; i < entries.size(); ++i) {
      files.push_back(_entryJson(entries[i], i + 1));
      if (!entries[i].exists) ++missing;
    }
    QString summary = QStringLiteral("找到 %1 条最近打开记录").arg(entries.size());
    if (missing > 0) summary += QStringLiteral("，其中 %1 条文件已不存在").arg(missing);
    summary += QStringLiteral("。");
    return ToolResult::success(summary, Json{{"files", std::move(files)}});
  });
}

// ---- open_recent_file -----------------------------------------------------------------------

QString OpenRecentFileTool::description() const {
  return QStringLiteral(
      "按最近打开记录打开本地数据文件并加载到地图。可用 list_recent_files 返回的 index（1 "
      "起）或精确 path。若该文件已在地图中，则切换到已有图层而不重复加载。");
}

Json OpenRecentFileTool::parameters() const {
  Json props = Json::object();
  props["index"] = {{"type", "integer"},
                    {"description", "最近打开记录序号，1 起，来自 list_recent_files。"}};
  props["path"] = {{"type", "string"},
                   {"description", "最近打开记录中的精确文件路径；提供时优先按路径匹配。"}};
  return Json{{"type", "object"}, {"properties", props}};
}

QFuture<QList<RecentFileEntry>> OpenRecentFileTool::_load() const { return loadFrom(_store); }

namespace {

// Steps after the file was asked to open: the layers that came new prove the load.
ToolResult openedResult(AgentMapBridge& map, const RecentFileEntry& entry,
                        const QSet<QString>& before, bool opened) {
  if (!opened)
    return ToolResult::failure(
        QStringLiteral("打开失败：文件不存在或格式不支持（%1）。").arg(entry.name));
  const MapSnapshot after = map.snapshot();
  Json added = Json::array();
  for (const LayerSummary& layer : after.layers)
    if (!before.contains(layer.id)) added.push_back(layer.toJson());
  // The open call reported success but no layer id is new, so the load stays unconfirmed. The
  // counts before and after go along to show what the map held.
  if (added.empty()) {
    Json data = Json::object();
    data["file"] = _entryJson(entry);
    data["added_count"] = 0;
    data["layer_count_before"] = before.size();
    data["layer_count_after"] = after.layers.size();
    return ToolResult::failure(QStringLiteral("打开后地图没有新增图层，未能确认文件已加载成功。"),
                               std::move(data));
  }
  Json data = Json::object();
  data["reused"] = false;
  data["file"] = _entryJson(entry);
  data["added"] = std::move(added);
  return ToolResult::success(QStringLiteral("已打开「%1」。").arg(entry.name), std::move(data));
}

}  // namespace

// Runs in two asynchronous steps, loading the records and then opening the file, both continued on
// the application object. Each way out must complete or fail `done`, or the caller's future would
// never finish.
QFuture<ToolResult> OpenRecentFileTool::execute(const Json& args,
                                                const ToolContext& context) const {
  Completer<ToolResult> done;
  QObject* ui = QCoreApplication::instance();
  const QString path = jsonText(args, "path").value_or(QString()).trimmed();
  const std::optional<int> index = argInt(args, "index");
  whenFinished(_load(), ui, [done, context, path, index, ui](QFuture<QList<RecentFileEntry>> f) {
    try {
      const QList<RecentFileEntry> entries = entriesOf(f);
      if (entries.isEmpty())
        return done.complete(ToolResult::failure(QStringLiteral("暂无最近打开记录。")));
      const std::optional<RecentFileEntry> entry = _selectEntry(entries, index, path);
      if (!entry)
        return done.complete(ToolResult::failure(QStringLiteral("没有找到对应的最近打开记录。"),
                                                 Json{{"count", entries.size()}}));
      // Relies on the flag loaded with the record; the disk is not asked again at this point.
      if (!entry->exists)
        return done.complete(ToolResult::failure(
            QStringLiteral("最近记录对应的文件不存在：") + entry->name, _entryJson(*entry)));
      AgentMapBridge& map = context.requireBridge();
      const MapSnapshot snapshot = map.snapshot();
      // Checked before opening, so a file that is already on the map is activated instead of being
      // loaded a second time.
      if (const auto layer = _loadedLayerForSourcePath(snapshot, entry->path)) {
        map.setActiveLayer(layer->id);
        Json data = Json::object();
        data["reused"] = true;
        data["file"] = _entryJson(*entry);
        data["layer"] = layer->toJson();
        return done.complete(ToolResult::success(
            QStringLiteral("该文件已经在地图中，已切换到已有图层。"), std::move(data)));
      }
      // Has to be collected before openFile() is called; ids taken later could already include the
      // new layers, and the load would look unconfirmed.
      QSet<QString> before;
      for (const LayerSummary& layer : snapshot.layers) before.insert(layer.id);
      // A plain pointer without ownership: the bridge has to live until the open has finished.
      AgentMapBridge* bridge = &map;
      whenFinished(map.openFile(entry->path), ui,
                   [done, bridge, entry = *entry, before](QFuture<bool> opened) {
                     // This callback can run after the outer try block has been left, so it needs
                     // its own handler to pass an exception on to the future.
                     try {
                       done.complete(openedResult(*bridge, entry, before, futureBool(opened)));
                     } catch (...) {
                       done.fail(std::current_exception());
                     }
                   });
    } catch (...) {
      done.fail(std::current_exception());
    }
  });
  return done.future();
}

// Each factory call creates a new tool object, which needs no state from earlier calls.
void provideRecentFileTools() {
  ToolRegistry::provideBuiltInTool(QStringLiteral("list_recent_files"),
                                   [] { return std::make_shared<const ListRecentFilesTool>(); });
  ToolRegistry::provideBuiltInTool(QStringLiteral("open_recent_file"),
                                   [] { return std::make_shared<const OpenRecentFileTool>(); });
}

}  // namespace terrakit
