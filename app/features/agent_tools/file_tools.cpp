/*
 * Lets the assistant look for, inspect, read, write, copy and move files within the granted paths.
 * For the tools that touch files, preflight describes the call and lists the grants it needs, and
 * execute resolves the paths again, because the disk may have changed in between. Writes and
 * transfers also refuse hidden folders and confirm their result on disk before reporting success.
 * Scanning and metadata reads answer through a future that finishes later, while the other tools
 * do their work inside execute and return a ready one. Moving files goes through a FileTransfer,
 * whose system version is built from the helpers here.
 */
#include "features/agent_tools/file_tools.h"
#include "features/agent_tools/tool_args.h"

#include "core/agent/agent_directory_path.h"
#include "core/agent/tool_registry.h"
#include "core/async/parallel.h"
#include "core/error.h"
#include "core/mivo/mivo_native.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrent>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace terrakit {

namespace {

const QString kRefused = QStringLiteral("路径尚未获得所需授权：");

using tool_args::ready;

// The trimmed text under `key`; empty when missing or not a text.
QString argText(const Json& args, const char* key) {
  return jsonText(args, key).value_or(QString()).trimmed();
}

using tool_args::pathArg;

// Only a JSON boolean counts: the text "true" or the number 1 gives the fallback, so a loosely
// typed overwrite does not switch overwriting on.
bool argFlag(const Json& args, const char* key, bool fallback) {
  const Json* v = jsonField(args, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// Infinite and NaN values count as missing, since the caller converts the result to an integer and
// NaN would pass through a clamp unchanged.
std::optional<double> argNumber(const Json& args, const char* key) {
  const Json* v = jsonField(args, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// A component that starts with "." (shell start-up files, autostart entries, tool settings):
// nothing the assistant writes may land there, whatever the sandbox says.
bool hasHiddenComponent(const QString& path) {
  static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
  // "." and ".." only steer the path and are let through: "/d/../e/a.txt" passes,
  // "/d/.cache/a.txt" does not.
  for (const QString& part : path.split(separators, Qt::SkipEmptyParts))
    if (part.startsWith(u'.') && part != QStringLiteral(".") && part != QStringLiteral(".."))
      return true;
  return false;
}

// For preflight, where no checked path exists yet. It looks at the path as written and at its
// canonical form, so a plainly named link into a hidden folder is refused before an approval card
// is made.
void refuseHidden(const QString& path) {
  if (hasHiddenComponent(path) || hasHiddenComponent(AgentFsConfig::canonicalPath(path)))
    throw ToolStateError(kRefused + path);
}

// The checked path a write may go to: granted by the sandbox and in no hidden folder, as given
// and as the system would open it.
QString requireWritablePath(const ToolContext& context, const QString& path,
                            PathPermission permission) {
  if (hasHiddenComponent(path)) throw ToolStateError(kRefused + path);
  const QString checked = context.requirePathPermission(path, permission);
  if (hasHiddenComponent(checked)) throw ToolStateError(kRefused + path);
  return checked;
}

// The path the approval card shows: the one the system would open.
QString shownPath(const QString& path) {
  const QString canonical = AgentFsConfig::canonicalPath(path);
  return canonical.isEmpty() ? path : canonical;
}

std::optional<QString> sessionIdOf(const ToolContext& context) {
  if (context.session) return context.session->id();
  return std::nullopt;
}

// "/a/b.txt" gives "/a". A path with no slash, or with only the leading one, gives "/".
QString parentOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The path without the extension of its last component.
QString withoutExtension(const QString& path) {
  // The dot must follow at least one character of the last component: "/d/a.shp" gives "/d/a",
  // while "/d/.shp" and "/d.x/a" stay whole. Only the last extension goes, so "a.shp.xml" gives
  // "a.shp".
  const qsizetype sep = qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  const qsizetype dot = path.lastIndexOf(u'.');
  return dot > sep + 1 ? path.left(dot) : path;
}

// The result keeps its dot: "/d/A.SHP" gives ".shp", so callers compare with dotted names. A dot
// in a folder name is ignored, and "/d.x/a" gives the empty text.
QString lowerExtension(const QString& path) {
  const qsizetype sep = qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  const qsizetype dot = path.lastIndexOf(u'.');
  return dot > sep ? path.mid(dot).toLower() : QString();
}

[[noreturn]] void throwSystemError(int error, const QString& path) {
  throw Error(
      QString::fromStdString(std::generic_category().message(error)) + QStringLiteral(": ") + path,
      ErrorKind::io);
}

// Copies into a new file; never replaces one, never writes through a link, and removes its own
// half-written copy when it fails.
void copyFileChecked(const QString& from, const QString& to) {
  QFile in;
  if (!openCheckedFile(in, from, QIODevice::ReadOnly))
    throw Error(QStringLiteral("无法打开源文件：") + from, ErrorKind::io);
  QFile out;
  if (!openCheckedFile(out, to, QIODevice::WriteOnly, true))
    throw Error(QStringLiteral("无法创建目标文件：") + to, ErrorKind::io);
  // Ends the copy by throwing, so the calls below need no return after it. The output is closed
  // before its removal.
  const auto fail = [&](const QString& why) {
    out.close();
    removeChecked(to);
    throw Error(why, ErrorKind::io);
  };
  // One buffer of 1 MiB serves the whole copy, so memory use does not grow with the file.
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    const qint64 n = in.read(buffer.data(), buffer.size());
    if (n < 0) fail(QStringLiteral("读取源文件失败：") + from);
    if (n == 0) break;
    if (out.write(buffer.constData(), n) != n) fail(QStringLiteral("写入目标文件失败：") + to);
  }
  // QFile buffers its writes, so a full disk may show only here; without this check a short copy
  // could pass as complete.
  if (!out.flush()) fail(QStringLiteral("写入目标文件失败：") + to);
  out.setPermissions(in.permissions());
  out.close();
}

// Renames without ever replacing what is at `to`; across file systems it copies and then
// removes the source. Both ends are reached through their folders' descriptors, so a link put
// on the way after the check is never followed.
void renameNoReplace(const QString& from, const QString& to) {
  const int error = renameChecked(from, to);
  if (error == 0) return;
  // EXDEV is the system's answer when the two paths lie on different file systems, where a rename
  // cannot work.
  if (error == EXDEV) {
    copyFileChecked(from, to);
    // The source is removed only after the sizes agree. On a mismatch the copy goes and the source
    // stays as it was.
    if (QFileInfo(to).size() != QFileInfo(from).size()) {
      removeChecked(to);
      throwSystemError(EIO, from);
    }
    // When the source cannot be removed, the new copy is taken away again, so a failed move does
    // not leave the file in both places.
    if (const int e = removeChecked(from)) {
      removeChecked(to);
      throwSystemError(e, from);
    }
    return;
  }
  // An occupied target is reported under the target's path, other errors under the source's.
  throwSystemError(error, error == EEXIST ? to : from);
}

// The member files of a shapefile source that exist, in member order: the source itself first,
// then each member as spelled in lower case, else in upper case (A.SHP keeps A.DBF).
QStringList shapefileMembers(const QString& source) {
  // For "/d/A.SHP" the stem is "/d/A", and the search tries "/d/A.shx", then "/d/A.SHX". The
  // source goes in without a look at the disk, so the list has at least one entry even when that
  // file is missing.
  const QString stem = withoutExtension(source);
  QStringList out;
  const QStringList& suffixes = shapefileMemberSuffixes();
  for (const QString& suffix : suffixes) {
    if (suffix == QStringLiteral(".shp")) {
      out << source;
      continue;
    }
    for (const QString& candidate : {stem + suffix, stem + suffix.toUpper()}) {
      if (QFileInfo(candidate).isFile()) {
        out << candidate;
        // The first spelling found ends the search. On a file system that ignores letter case both
        // spellings name one file, which would otherwise be listed twice.
        break;
      }
    }
  }
  return out;
}

// How many files the call would handle, for the approval card; none when nothing is there.
std::optional<int> _existingSourceCount(const QString& source) {
  if (source.isEmpty()) return std::nullopt;
  if (lowerExtension(source) == QStringLiteral(".shp")) {
    if (!QFileInfo(source).isFile()) {
      // The list holds the source although it is missing here, hence the minus one: with only a
      // .dbf and a .prj left it has 3 entries and the card shows 2.
      const int n = int(shapefileMembers(source).size()) - 1;
      return n > 0 ? std::optional<int>(n) : std::nullopt;
    }
    return int(shapefileMembers(source).size());
  }
  return QFileInfo(source).isFile() ? std::optional<int>(1) : std::nullopt;
}

using tool_args::readPathPreflight;

// A refusal thrown while the preflight is built is handed over in the future, so callers find
// errors in the same place as results.
QFuture<ToolPreflight> readyPreflight(const std::function<ToolPreflight()>& make) {
  try {
    return QtFuture::makeReadyFuture(make());
  } catch (...) {
    return QtFuture::makeExceptionalFuture<ToolPreflight>(std::current_exception());
  }
}

// Progress lines of a walk on a worker reach the run on the UI thread, in order.
void progressOnUiThread(const ToolContext& context, const QString& line) {
  // The queued call goes through the application object's event loop, which keeps the order of
  // lines posted by one thread. Context and line are captured by value because the worker moves on
  // before the call runs. With no application object the line is dropped.
  QObject* ui = QCoreApplication::instance();
  if (!ui) return;
  QMetaObject::invokeMethod(
      ui, [context, line] { context.progress(line); }, Qt::QueuedConnection);
}

}  // namespace

// The copy function comes first, then the rename. ManageFilesTool does its transfers, and the
// undoing of moves, through these two members.
FileTransfer FileTransfer::system() { return {copyFileChecked, renameNoReplace}; }

const QStringList& shapefileMemberSuffixes() {
  // Entries must be in lower case with their dot, because shapefileMembers appends them to the
  // stem as they are and derives the upper-case spelling itself. The order here is the order in
  // which a group is copied or moved.
  static const QStringList suffixes = {".shp", ".shx", ".dbf", ".prj",    ".cpg",
                                       ".sbn", ".sbx", ".qpj", ".shp.xml"};
  return suffixes;
}

// ---- scan_gis_files -------------------------------------------------------------------------

QString ScanGisFilesTool::description() const {
  return QStringLiteral(
      "扫描目录，找出其中的 GIS 文件（shp/gpkg/geojson/kml/fgb/gpx/tab/tif/png/mbtiles/dxf/csv/"
      "xlsx/zip 等），返回路径、大小、修改时间。只读。用户明确只找 shp/gpkg/tif "
      "等格式时，必须通过 extensions 限定。默认快速返回前若干匹配文件；需要精确总数时再设置 "
      "count_all=true。目录需在已授权范围内；遇到受保护子目录会跳过并返回已找到的真实路径。");
}

Json ScanGisFilesTool::parameters() const {
  Json props = Json::object();
  props["dir"] = {{"type", "string"}, {"description", "要扫描的目录路径"}};
  props["recursive"] = {{"type", "boolean"},
                        {"description", "是否递归子目录（默认 true；找目录下文件时通常应递归）"}};
  props["extensions"] = {
      {"type", "array"},
      {"items", {{"type", "string"}}},
      {"description",
       "只返回指定扩展名，如 [\"shp\"]、[\".shp\", \".gpkg\"]。用户说只找 shp 时必须填 "
       "[\"shp\"]。"}};
  props["count_all"] = {
      {"type", "boolean"},
      {"description",
       "是否全量扫描以获得精确数量。默认 false，找到返回上限后先返回，避免用户长时间等待。"}};
  return Json{{"type", "object"}, {"properties", props}, {"required", Json::array({"dir"})}};
}

namespace {

// The folder to scan, whole: a path that is neither absolute nor a drive path would be read
// against the working folder, which no one meant; it gives the empty text.
QString scanDirArg(const Json& args) {
  const QString given = normalizeAgentDirectoryPath(argText(args, "dir"));
  if (!isWholeAgentDirectoryPath(given)) return {};
  return AgentFsConfig::normalizePath(given);
}

}  // namespace

// Resolves the folder in the same way as execute, so the grant asked for matches the folder
// scanned. An unusable path asks for no grant and leaves the argument as given; execute then
// explains what is wrong with it.
QFuture<ToolPreflight> ScanGisFilesTool::preflight(const Json& args, const ToolContext&) const {
  return readyPreflight([&] {
    ToolPreflight p;
    p.args = args.is_object() ? args : Json::object();
    const QString dir = scanDirArg(args);
    if (!dir.isEmpty()) p.args["dir"] = toStd(dir);
    p.effectKind = ToolEffectKind::read;
    p.risk = ToolRiskLevel::none;
    p.summary = QStringLiteral("将扫描指定目录。");
    if (!dir.isEmpty())
      p.requiredPathGrants << RequiredPathGrant::of(dir, PathPermission::listDirectory);
    return p;
  });
}

QFuture<ToolResult> ScanGisFilesTool::execute(const Json& args, const ToolContext& context) const {
  const QString dir = scanDirArg(args);
  if (dir.isEmpty()) {
    // scanDirArg gives the empty text both for no path and for an incomplete one. The raw argument
    // tells them apart, so "data/scan" gets the request for a full path and a blank gets the note
    // that none was given.
    const QString given = argText(args, "dir").trimmed();
    return ready(ToolResult::failure(
        given.isEmpty()
            ? QStringLiteral("未提供目录。")
            : QStringLiteral("请提供完整的目录路径（如 /data/scan 或 D:\\data）：") + given));
  }
  const QString root = context.requirePathPermission(dir, PathPermission::listDirectory);
  if (!QFileInfo(root).isDir())
    return ready(ToolResult::failure(QStringLiteral("目录不存在：") + dir));

  GisScanOptions options;
  options.recursive = argFlag(args, "recursive", true);
  const Json* extensionsArg = jsonField(args, "extensions");
  options.extensions = _parseExtensionFilter(extensionsArg ? *extensionsArg : Json());
  options.countAll = argFlag(args, "count_all", false);
  options.cap = AgentFsConfig::instance().maxScanEntries();
  options.token = context.cancellationToken;
  const QString label = _extensionLabel(options.extensions);
  // Runs while the scan is going on, possibly on a worker, so it owns copies of the context and
  // the label and posts its line to the UI thread. The last report is skipped because the result's
  // summary takes its place.
  options.onProgress = [context, label](const GisScanProgress& p) {
    if (p.done) return;
    QString line = QStringLiteral("已查看 %1 个目录、%2 项，找到 %3 个")
                       .arg(p.directories)
                       .arg(p.entries)
                       .arg(p.matches) +
                   label;
    if (p.skipped > 0) line += QStringLiteral("，跳过 %1 个受限目录").arg(p.skipped);
    progressOnUiThread(context, line + QStringLiteral("……"));
  };
  context.progress(QStringLiteral("正在扫描 %1，查找 %2……").arg(dir, label));

  // Copied out before options is moved into the scanner; the continuation still needs the filter
  // to echo it in the data.
  const std::optional<QStringList> filter = options.extensions;
  // With Launch::Sync the continuation runs on the thread that finishes the scan, or at once if it
  // is already done. It therefore works only on captured copies and the result and touches neither
  // the tool nor the UI.
  return _scanner.scan(root, std::move(options))
      .then(QtFuture::Launch::Sync, [label, filter](const GisFileScanResult& r) {
        // Either an unreadable folder or an early stop makes the count a lower bound, and the
        // summary then says "at least".
        const bool partial = !r.skipped.isEmpty() || r.stoppedEarly;
        const int returned = int(r.files.size());
        QString summary =
            (partial ? QStringLiteral("至少找到 %1 个") : QStringLiteral("找到 %1 个"))
                .arg(r.count) +
            label;
        // A full count with a shortened list is not partial: 120 matches with 50 returned reads as
        // exactly 120 found, the first 50 returned. After an early stop the number returned is
        // named even if it equals the count.
        if (returned < r.count || r.stoppedEarly)
          summary += QStringLiteral("，已返回前 %1 个").arg(returned);
        if (!r.skipped.isEmpty())
          summary += QStringLiteral("，跳过 %1 个无权访问或不可读目录").arg(r.skipped.size());
        if (partial) summary += QStringLiteral("，如需精确数量可要求继续全量统计");
        summary += QStringLiteral("。请只按列表中的真实路径继续操作。");

        Json files = Json::array();
        for (const GisScannedFile& f : r.files) files.push_back(f.toJson());
        Json data = Json::object();
        data["count"] = r.count;
        data["count_is_exact"] = r.countComplete();
        data["files"] = std::move(files);
        data["returned"] = returned;
        data["truncated"] = returned < r.count;
        data["stopped_early"] = r.stoppedEarly;
        data["scan_complete"] = r.countComplete();
        data["scanned_directories"] = r.directoriesScanned;
        data["scanned_entries"] = r.entriesSeen;
        if (filter) {
          Json list = Json::array();
          for (const QString& e : *filter) list.push_back(toStd(e));
          data["extensions"] = std::move(list);
        }
        // The count covers every skipped folder, while the list below holds at most 20 of them:
        // with 35 skipped it says 35 and lists 20.
        data["skipped_count"] = r.skipped.size();
        if (!r.skipped.isEmpty()) {
          Json skipped = Json::array();
          for (qsizetype i = 0; i < r.skipped.size() && i < 20; ++i)
            skipped.push_back(r.skipped[i].toJson());
          data["skipped"] = std::move(skipped);
        }
        data["guidance"] = "只能使用 files 中返回的 path；不要补全、改写或猜测未列出的文件路径。";
        return ToolResult::success(summary, std::move(data));
      });
}

// ---- peek_datasource ------------------------------------------------------------------------

QString PeekDatasourceTool::description() const {
  return QStringLiteral(
      "不加载到地图、只读数据源元信息：矢量返回图层列表（名称/几何类型/要素数/坐标系 EPSG "
      "与名称），栅格返回宽高/波段/坐标系/范围。用于回答\"这是什么坐标系/几个要素/什么类型\""
      "等仅需了解信息的问题，不会把文件加载进图层。文件需先由用户打开或明确授权只读访问。");
}

Json PeekDatasourceTool::parameters() const {
  Json props = Json::object();
  props["path"] = {{"type", "string"}, {"description", "数据源文件路径"}};
  return Json{{"type", "object"}, {"properties", props}, {"required", Json::array({"path"})}};
}

QFuture<ToolPreflight> PeekDatasourceTool::preflight(const Json& args, const ToolContext&) const {
  return readyPreflight(
      [&] { return readPathPreflight(args, QStringLiteral("将读取数据源元信息。")); });
}

QFuture<ToolResult> PeekDatasourceTool::execute(const Json& args,
                                                const ToolContext& context) const {
  const tool_args::ReadPathCheck read = tool_args::checkReadPath(args, context);
  if (read.failure) return ready(*read.failure);
  // Both names are needed: the extension of the path as given chooses between raster and vector,
  // and the checked path is the one the engine opens.
  const QString& path = read.path;
  const QString& checked = read.checked;
  // Any extension outside this list takes the vector branch, which lists layers.
  static const QStringList rasterExtensions = {".tif", ".tiff", ".img", ".dem"};
  const bool raster = rasterExtensions.contains(lowerExtension(path));
  // The engine reads on a worker, so a slow data source leaves the UI free.
  return QtConcurrent::run(&workPool(), [checked, raster]() -> ToolResult {
    // Engine errors are caught inside the worker and become a failure result, so the caller gets a
    // text to show instead of an exception from the future.
    try {
      MivoNative& engine = MivoNative::instance();
      if (raster) {
        Json data = Json::object();
        data["kind"] = "raster";
        data["info"] = engine.rasterInfo(checked);
        return ToolResult::success(QStringLiteral("栅格元信息已读取（未加载到地图）。"),
                                   std::move(data));
      }
      const QList<LayerMeta> layers = engine.listLayers(checked);
      Json list = Json::array();
      for (const LayerMeta& m : layers) {
        Json l = Json::object();
        l["index"] = m.index;
        l["name"] = toStd(m.name);
        l["geometry_type"] = m.geom == 0 ? "点" : m.geom == 1 ? "线" : m.geom == 2 ? "面" : "未知";
        l["feature_count"] = m.count;
        // The coordinate system's code and name are left out when the engine has none, so an
        // absent key means unknown.
        if (m.epsg > 0) l["epsg"] = m.epsg;
        if (!m.crsName.isEmpty()) l["crs_name"] = toStd(m.crsName);
        list.push_back(std::move(l));
      }
      Json data = Json::object();
      data["kind"] = "vector";
      data["layers"] = std::move(list);
      return ToolResult::success(
          QStringLiteral("共 %1 个图层（未加载到地图）。").arg(layers.size()), std::move(data));
    } catch (...) {
      return ToolResult::failure(QStringLiteral("读取元信息失败：") +
                                 errorText(std::current_exception()));
    }
  });
}

// ---- read_text_file -------------------------------------------------------------------------

QString ReadTextFileTool::description() const {
  return QStringLiteral(
      "读取文本文件内容（csv/prj/txt/json/代码表等），带大小限制与截断。用于查看字段字典、坐标系"
      "定义、元数据。需在授权范围内。");
}

Json ReadTextFileTool::parameters() const {
  Json props = Json::object();
  props["path"] = {{"type", "string"}, {"description", "文本文件路径"}};
  props["max_chars"] = {{"type", "integer"}, {"description", "最大返回字符数（默认 8000）"}};
  return Json{{"type", "object"}, {"properties", props}, {"required", Json::array({"path"})}};
}

QFuture<ToolPreflight> ReadTextFileTool::preflight(const Json& args, const ToolContext&) const {
  return readyPreflight(
      [&] { return readPathPreflight(args, QStringLiteral("将读取文本文件。")); });
}

QFuture<ToolResult> ReadTextFileTool::execute(const Json& args, const ToolContext& context) const {
  const QString path = pathArg(args, "path");
  if (path.isEmpty()) return ready(ToolResult::failure(QStringLiteral("未提供路径。")));
  const QString checked = context.requirePathPermission(path, PathPermission::readFile);
  if (!QFileInfo(checked).isFile())
    return ready(ToolResult::failure(QStringLiteral("文件不存在：") + path));
  int limit = kDefaultChars;
  // The clamp works on the double, before the conversion: 1e12 would not fit an int but becomes
  // kMaxChars, and a negative number becomes kMinChars. Fractions are cut, so 900.7 counts as 900
  // before the bounds apply.
  if (const auto n = argNumber(args, "max_chars"))
    limit = int(std::clamp(std::trunc(*n), double(kMinChars), double(kMaxChars)));

  QFile file;
  try {
    if (!openCheckedFile(file, checked, QIODevice::ReadOnly))
      throw Error(QStringLiteral("无法打开文件：") + path, ErrorKind::io);
    const qint64 total = file.size();
    // A character takes at most 4 bytes in UTF-8, so limit times 4 is enough to fill the limit
    // without loading a large file. The product is formed in 64 bits.
    const qint64 budget = qMin<qint64>(qint64(limit) * 4, total);
    const QByteArray bytes = file.read(budget);
    // The budget is no larger than the file's size, so a shorter read means an error or a file
    // that shrank meanwhile.
    if (bytes.size() != budget) throw Error(file.errorString(), ErrorKind::io);
    file.close();
    // Malformed sequences, a character cut at the end among them, become U+FFFD.
    QString text = QString::fromUtf8(bytes);
    // Text can be lost at two points. With a limit of 1000, a 5000-byte ASCII file is cut at 4000
    // bytes by the budget, and a 3000-byte one is read whole but cut to 1000 characters below;
    // both must set the flag.
    bool truncated = budget < total;
    if (text.size() > limit) {
      text.truncate(limit);
      truncated = true;
    }
    Json data = Json::object();
    data["path"] = toStd(path);
    data["content"] = toStd(text);
    data["truncated"] = truncated;
    // The size of the whole file, not of the part returned, so the reader can judge how much is
    // left out.
    data["total_bytes"] = total;
    return ready(ToolResult::success(QStringLiteral("已读取文件内容。"), std::move(data)));
  } catch (...) {
    file.close();
    return ready(
        ToolResult::failure(QStringLiteral("读取失败：") + errorText(std::current_exception())));
  }
}

// ---- write_file -----------------------------------------------------------------------------

QString WriteFileTool::description() const {
  return QStringLiteral(
      "写文本文件（报告/导出结果 md/csv/geojson/txt 等）。需在授权范围内；目标已存在时必须显式 "
      "overwrite=true 才覆盖。不提供删除。");
}

Json WriteFileTool::parameters() const {
  Json props = Json::object();
  props["path"] = {{"type", "string"}, {"description", "目标文件路径"}};
  props["content"] = {{"type", "string"}, {"description", "要写入的文本内容"}};
  props["overwrite"] = {{"type", "boolean"}, {"description", "目标已存在时是否覆盖（默认 false）"}};
  return Json{
      {"type", "object"}, {"properties", props}, {"required", Json::array({"path", "content"})}};
}

bool WriteFileTool::destructiveFor(const Json& args) const {
  return tool_args::overwritesFile(pathArg(args, "path"));
}

QFuture<ToolPreflight> WriteFileTool::preflight(const Json& args, const ToolContext&) const {
  return readyPreflight([&] {
    const QString path = pathArg(args, "path");
    // Refused before any card is made, so the user is not asked to approve a write that execute
    // would turn down.
    if (!path.isEmpty()) refuseHidden(path);
    // The permission depends on the path, and an empty one counts as a new file. The preflight
    // still succeeds then, and execute reports the missing path.
    const PathPermission permission =
        path.isEmpty() ? PathPermission::createFile : AgentFsConfig::permissionForWrite(path);
    ToolPreflight p = tool_args::writeFilePreflight(
        args, "path", path, permission, RequiredPathGrant::of(path, permission).path,
        QStringLiteral("将覆盖现有文件。"), QStringLiteral("将新建文件。"));
    // A new file is a write the user did not see either: every write is asked for, and the
    // card shows what will be written.
    p.requiresApproval = true;
    p.details << tool_args::contentPreviewLines(jsonText(args, "content").value_or(QString()));
    return p;
  });
}

QFuture<ToolResult> WriteFileTool::execute(const Json& args, const ToolContext& context) const {
  const QString path = pathArg(args, "path");
  // Taken untrimmed, unlike the path, because leading and trailing blanks belong to the text.
  // Missing content becomes an empty text and so an empty file.
  const QString content = jsonText(args, "content").value_or(QString());
  if (path.isEmpty()) return ready(ToolResult::failure(QStringLiteral("未提供路径。")));
  // The permission is worked out afresh: a file that appeared since the preflight can change what
  // kind of write this is.
  const QString checked =
      requireWritablePath(context, path, AgentFsConfig::permissionForWrite(path));
  // Answers an existing file with a text that names the missing flag, so the caller can repeat the
  // call with it. The flag is passed to the write as well, for a file that appears after this
  // test.
  if (QFileInfo(checked).isFile() && !argFlag(args, "overwrite", false))
    return ready(
        ToolResult::failure(QStringLiteral("文件已存在，需 overwrite=true 才能覆盖：") + path));
  try {
    // An optional hook that runs between the path check and the write, the moment at which a
    // change on disk would matter.
    if (_afterCheck) _afterCheck(checked);
    const QByteArray bytes = content.toUtf8();
    // Through the descriptor of the checked folder: a link swapped into the path since the check
    // is refused, never followed out of the grant.
    writeCheckedFile(checked, bytes, argFlag(args, "overwrite", false));
    if (!QFileInfo(checked).isFile())
      return ready(ToolResult::failure(QStringLiteral("写入后未能确认文件存在：") + checked));
    // The file is opened anew and compared as decoded text, so success rests on what can be read
    // from disk and not on the write call alone.
    QFile back;
    if (!openCheckedFile(back, checked, QIODevice::ReadOnly) ||
        QString::fromUtf8(back.readAll()) != content)
      return ready(ToolResult::failure(QStringLiteral("写入后未能确认文件内容一致：") + checked));
    Json data = Json::object();
    data["path"] = toStd(checked);
    // Bytes on disk, while the summary counts characters: "小班" is 2 characters and 6 bytes.
    data["bytes"] = back.size();
    data["verified"] = true;
    return ready(ToolResult::success(
        QStringLiteral("已写入 %1 字符到 %2。").arg(content.size()).arg(checked), std::move(data)));
  } catch (...) {
    return ready(
        ToolResult::failure(QStringLiteral("写入失败：") + errorText(std::current_exception())));
  }
}

// ---- manage_files ---------------------------------------------------------------------------

QString ManageFilesTool::description() const {
  return QStringLiteral(
      "复制/移动/重命名文件（op：copy/move/rename）。源与目标都需在授权范围内。shp 会自动连带 "
      "dbf/shx/prj/cpg 等配套文件成组处理。不提供删除。");
}

Json ManageFilesTool::parameters() const {
  Json props = Json::object();
  props["op"] = {{"type", "string"},
                 {"enum", Json::array({"copy", "move", "rename"})},
                 {"description", "操作类型"}};
  props["src"] = {{"type", "string"}, {"description", "源文件路径"}};
  props["dst"] = {{"type", "string"}, {"description", "目标文件路径"}};
  return Json{
      {"type", "object"}, {"properties", props}, {"required", Json::array({"op", "src", "dst"})}};
}

// A copy is not counted, since it leaves the source in place and does not replace a target.
bool ManageFilesTool::destructiveFor(const Json& args) const {
  const QString op = argText(args, "op").toLower();
  return op == QStringLiteral("move") || op == QStringLiteral("rename");
}

QFuture<ToolPreflight> ManageFilesTool::preflight(const Json& args, const ToolContext&) const {
  return readyPreflight([&] {
    const QString op = argText(args, "op").toLower();
    const QString src = pathArg(args, "src");
    const QString dst = pathArg(args, "dst");
    const bool copy = op == QStringLiteral("copy");
    const bool moves = op == QStringLiteral("move") || op == QStringLiteral("rename");
    // A hidden target is refused for every operation, a hidden source only when it would be taken
    // away. An unknown operation passes here without a check, and execute rejects it before
    // touching a file.
    if (copy || moves) {
      if (!dst.isEmpty()) refuseHidden(dst);
      if (moves && !src.isEmpty()) refuseHidden(src);
    }
    ToolPreflight p;
    // The cleaned operation and paths replace the raw ones, so " Move " is carried on as "move".
    p.args = args.is_object() ? args : Json::object();
    p.args["op"] = toStd(op);
    p.args["src"] = toStd(src);
    p.args["dst"] = toStd(dst);
    const std::optional<int> count = _existingSourceCount(src);
    p.summary = copy ? QStringLiteral("将复制源文件并新建目标文件。")
                : op == QStringLiteral("move")
                    ? QStringLiteral("将把源文件移动到目标位置，原位置将不再保留。")
                : op == QStringLiteral("rename")
                    ? QStringLiteral("将重命名源文件，原路径将不再保留。")
                    : QStringLiteral("将处理源文件并写入目标路径。");
    p.effectKind = ToolEffectKind::writeFile;
    p.risk = moves ? ToolRiskLevel::high : ToolRiskLevel::medium;
    // A copy creates files as well: the user sees every one before it happens.
    p.requiresApproval = copy || moves;
    // The card shows resolved paths, so a link in the given path does not hide where the file
    // really lies.
    const QString shownSrc = shownPath(src), shownDst = shownPath(dst);
    ToolTargetSummary target;
    target.kind = QStringLiteral("file");
    target.path = shownDst;
    target.count = count;
    p.target = target;
    p.details << QStringLiteral("源路径：") + shownSrc << QStringLiteral("目标路径：") + shownDst;
    if (count) p.details << QStringLiteral("文件数：%1").arg(*count);
    // These are the same two permissions execute asks for. A move, too, requests the read
    // permission on its source.
    p.requiredPathGrants << RequiredPathGrant::of(src, PathPermission::readFile)
                         << RequiredPathGrant::of(dst, PathPermission::createFile);
    return p;
  });
}

namespace {

// One file of the call. Disk work uses the first two paths, messages to the user the third.
struct FilePair {
  QString from;  // checked paths
  QString to;
  QString shownTo;  // as the call named it
};

// Puts back what the call already did, newest first; the paths it could not put back.
QStringList rollBack(const FileTransfer& transfer, const QList<FilePair>& done, bool copy) {
  QStringList left;
  for (qsizetype i = done.size() - 1; i >= 0; --i) {
    const FilePair& pair = done[i];
    try {
      if (copy) {
        if (removeChecked(pair.to) != 0) left << pair.to;
      } else {
        transfer.rename(pair.to, pair.from);
      }
    } catch (...) {
      left << pair.to;
    }
  }
  return left;
}

}  // namespace

// Works in three stages: name the file pairs, check all of them, then transfer one by one and undo
// everything at the first failure. A shapefile brings its companion files along, so one call may
// handle several pairs that must succeed or fail together.
QFuture<ToolResult> ManageFilesTool::execute(const Json& args, const ToolContext& context) const {
  const QString op = argText(args, "op").toLower();
  if (op != QStringLiteral("copy") && op != QStringLiteral("move") &&
      op != QStringLiteral("rename"))
    return ready(ToolResult::failure(QStringLiteral("op 仅支持 copy / move / rename。")));
  const bool copy = op == QStringLiteral("copy");
  const QString src = pathArg(args, "src");
  const QString dst = pathArg(args, "dst");
  if (src.isEmpty() || dst.isEmpty())
    return ready(ToolResult::failure(QStringLiteral("需要 src 与 dst。")));

  // A copy may read from a hidden folder if the sandbox grants it. A move changes the source's
  // folder too, so its source must also pass the check for writes.
  const QString checkedSrc = copy ? context.requirePathPermission(src, PathPermission::readFile)
                                  : requireWritablePath(context, src, PathPermission::readFile);
  requireWritablePath(context, dst, PathPermission::createFile);
  if (!QFileInfo(checkedSrc).isFile())
    return ready(ToolResult::failure(QStringLiteral("源文件不存在：") + src));

  const AgentFsConfig& fs = AgentFsConfig::instance();
  const std::optional<QString> session = sessionIdOf(context);
  const bool group = lowerExtension(src) == QStringLiteral(".shp");
  QList<std::pair<QString, QString>> named;  // (from, to) as the call names them
  if (group) {
    const QString dstStem = withoutExtension(dst);
    const QString srcStem = withoutExtension(src);
    for (const QString& member : shapefileMembers(src)) {
      if (!fs.allows(member, PathPermission::readFile, session))
        throw ToolStateError(kRefused + member);
      // Swaps the stem and keeps the rest as spelled: from "/a/plots.shp" to "/b/new.shp", the
      // member "/a/plots.DBF" loses its first 8 characters and becomes "/b/new.DBF".
      named << std::pair{member, dstStem + member.mid(srcStem.size())};
    }
  } else {
    named << std::pair{src, dst};
  }

  // Every pair is checked before anything is touched, so a conflict found late never leaves the
  // group split between two places.
  QList<FilePair> pairs;
  for (const auto& [from, to] : named) {
    const auto checkedFrom = fs.checkedPath(from, PathPermission::readFile, session);
    const auto checkedTo = fs.checkedPath(to, PathPermission::createFile, session);
    // Holds the path the sandbox turned down, the source first. It is tested first in the
    // condition below, because both optionals are dereferenced after it and may be used only when
    // neither is empty.
    const QString refused = !checkedFrom ? from : !checkedTo ? to : QString();
    if (!refused.isEmpty() || hasHiddenComponent(to) || hasHiddenComponent(*checkedTo) ||
        (!copy && (hasHiddenComponent(from) || hasHiddenComponent(*checkedFrom))))
      return ready(ToolResult::failure(op + QStringLiteral(" 失败：") + kRefused +
                                       (refused.isEmpty() ? to : refused)));
    // exists() follows links and says no for one whose target is gone, so links are asked about
    // separately; a dangling link also occupies the name.
    const QFileInfo target(*checkedTo);
    if (target.exists() || target.isSymLink())
      return ready(ToolResult::failure(QStringLiteral("目标已存在，已中止（不覆盖）：") + to));
    pairs << FilePair{*checkedFrom, *checkedTo, to};
  }

  QList<FilePair> done;
  QString failure;
  try {
    for (const FilePair& pair : pairs) {
      // Noted before the transfer, since after a move there is no source left to measure.
      const qint64 noted = QFileInfo(pair.from).size();
      // Missing folders are made along the link-free walk from the root.
      if (!CheckedFolder(pair.to, true).ok())
        throw Error(QStringLiteral("无法创建目录：") + parentOf(pair.to), ErrorKind::io);
      if (copy) {
        _transfer.copy(pair.from, pair.to);
        // Recorded as soon as the transfer returns and before the checks, so a file that fails
        // them is undone with the rest. A transfer that throws is not recorded, and
        // copyFileChecked removes its own partial target.
        done << pair;
        const QFileInfo after(pair.to);
        if (!QFileInfo(pair.from).isFile() || !after.isFile() || after.size() != noted) {
          failure = QStringLiteral("复制后未能确认目标文件完整：") + pair.shownTo;
          break;
        }
      } else {
        _transfer.rename(pair.from, pair.to);
        done << pair;
        const QFileInfo after(pair.to);
        // A move counts only when the source is gone and the target is a file of the noted size.
        // The copy branch asks the opposite of the source: it must still be there.
        if (QFileInfo::exists(pair.from) || !after.isFile() || after.size() != noted) {
          failure = op + QStringLiteral(" 后未能确认目标文件完整：") + pair.shownTo;
          break;
        }
      }
    }
  } catch (...) {
    failure = op + QStringLiteral(" 失败：") + errorText(std::current_exception());
  }
  // Failed checks and exceptions meet here, so both are undone in the same way. Files that could
  // not be put back are named, as the user has to look after them. Folders created on the way
  // stay.
  if (!failure.isEmpty()) {
    const QStringList left = rollBack(_transfer, done, copy);
    if (!left.isEmpty()) failure += QStringLiteral("；以下文件未能恢复原状：") + left.join(u'、');
    return ready(ToolResult::failure(failure));
  }

  const int n = int(pairs.size());
  Json data = Json::object();
  data["op"] = toStd(op);
  // Counts every file of the group: a shapefile moved with .shx, .dbf and .prj gives 4.
  data["count"] = n;
  data["dst"] = toStd(dst);
  data["verified"] = true;
  return ready(ToolResult::success(
      QStringLiteral("已%1 %2 个文件（%3）：%4。")
          .arg(op)
          .arg(n)
          .arg(group ? QStringLiteral("shp 成组") : QStringLiteral("单文件"), dst),
      std::move(data)));
}

// Each callback builds a new tool object when the registry calls it. The names given here are the
// ones the registry knows the tools by.
void provideFileTools() {
  ToolRegistry::provideBuiltInTool(QStringLiteral("scan_gis_files"),
                                   [] { return std::make_shared<const ScanGisFilesTool>(); });
  ToolRegistry::provideBuiltInTool(QStringLiteral("peek_datasource"),
                                   [] { return std::make_shared<const PeekDatasourceTool>(); });
  ToolRegistry::provideBuiltInTool(QStringLiteral("read_text_file"),
                                   [] { return std::make_shared<const ReadTextFileTool>(); });
  ToolRegistry::provideBuiltInTool(QStringLiteral("write_file"),
                                   [] { return std::make_shared<const WriteFileTool>(); });
  ToolRegistry::provideBuiltInTool(QStringLiteral("manage_files"),
                                   [] { return std::make_shared<const ManageFilesTool>(); });
}

}  // namespace terrakit
