/*
 * Gives the agent four ways to reach the desktop: showing a path's folder, opening a file with its
 * default program, reading or writing clipboard text, and taking a picture of the map viewport.
 * For each call a preflight describes the effect and says whether the user must approve it, and
 * execute then does the work and checks its arguments again. Both derive the path from the
 * arguments in the same way, so the card and the action speak of the same file. The launchers
 * share one coroutine that runs the system program, and platform services are looked up per call
 * because they may be absent.
 */
#include "features/agent_tools/system_tools.h"

#include "core/agent/agent_fs_config.h"
#include "core/agent/tool_registry.h"
#include "core/async/coro_task.h"
#include "core/async/future_awaits.h"
#include "core/async/when_finished.h"
#include "core/error.h"
#include "core/platform/platform_services.h"
#include "features/agent_tools/tool_args.h"
#include "features/agent_tools/tool_result_verifiers.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

#include <optional>

namespace terrakit {

namespace {

using tool_args::ready;

// The approval card's words for both launchers: the user sees which path a system program
// will open before anything runs.
const QString kLaunchSummary = QStringLiteral("将用系统程序打开该路径。");
// Reading the clipboard hands whatever it holds to the model.
const QString kClipboardReadSummary = QStringLiteral("将读取剪贴板文本并发送给模型。");
const QString kNoPasteboard = QStringLiteral("剪贴板不可用。");

using tool_args::startCall;

// The launchers' verdict: nothing runs before the user approved the path on the card. A call
// without a path runs nothing and needs no approval.
ToolPreflight launchVerdict(const Json& args) {
  // Marked as a read since the file is not changed, yet with medium risk and forced approval
  // because another program starts.
  ToolPreflight p;
  p.args = args.is_object() ? args : Json::object();
  const QString path = tool_args::text(args, "path").trimmed();
  if (path.isEmpty()) {
    p.summary = QStringLiteral("将读取数据。");
    return p;
  }
  p.effectKind = ToolEffectKind::read;
  p.risk = ToolRiskLevel::medium;
  p.summary = kLaunchSummary;
  p.requiresApproval = true;
  ToolTargetSummary target;
  target.kind = QStringLiteral("file");
  // Made absolute by the helper that also forms the launch operand, so the card shows a relative
  // path as it will be resolved.
  target.path = system_tools::_absoluteOperand(path);
  p.target = target;
  return p;
}

// An exception while the verdict is built becomes a failed future, so the caller has one channel
// for errors.
QFuture<ToolPreflight> launchPreflight(const Json& args) {
  try {
    return QtFuture::makeReadyFuture(launchVerdict(args));
  } catch (...) {
    return QtFuture::makeExceptionalFuture<ToolPreflight>(std::current_exception());
  }
}

// Runs the system program on `operand` and answers none on success, else why it failed.
Task<std::optional<QString>> runOpenProgram(QString operand) {
  // Each failure comes back as text rather than as an exception: no service, a throw when
  // starting, a failed future or a non-zero exit code. The callers only put their own prefix
  // before it.
  SystemProcessService* process = PlatformServices::instance().systemProcess();
  if (!process) co_return QStringLiteral("没有可用的系统程序服务。");
  QFuture<SystemProcessResult> running;
  try {
    // run() can throw before there is a future to wait for, so it has its own handler besides the
    // one around the result below.
    running = process->run(system_tools::kOpenProgram, QStringList{operand});
  } catch (...) {
    co_return errorText(std::current_exception());
  }
  // Awaited from locals only: temporaries inside an awaited expression are not safe here.
  auto waiting = untilFinished(running);
  const QFuture<SystemProcessResult> finished = co_await std::move(waiting);
  SystemProcessResult result;
  try {
    result = finishedValue(finished);
  } catch (...) {
    co_return errorText(std::current_exception());
  }
  if (result.exitCode != 0)
    co_return system_tools::_processFailureText(result.exitCode, result.standardOutput,
                                                result.standardError);
  co_return std::nullopt;
}

// The program gets an absolute folder, while the message repeats the path as the caller wrote it.
// For "/data/out/a.csv" the folder "/data/out" is opened.
Task<ToolResult> reveal(QString path) {
  // A folder opens itself; a file opens the folder that holds it.
  const QString operand = system_tools::_absoluteOperand(path);
  const QString folder = QFileInfo(operand).isDir() ? operand : QFileInfo(operand).absolutePath();
  Task<std::optional<QString>> running = runOpenProgram(folder);
  const std::optional<QString> failure = co_await std::move(running);
  if (failure) co_return ToolResult::failure(QStringLiteral("定位失败：") + *failure);
  co_return ToolResult::success(QStringLiteral("已在资源管理器中定位：%1。").arg(path));
}

// Hands over the file itself, so execute must already have ruled out folders, programs and
// launchers.
Task<ToolResult> openWithDefault(QString path) {
  Task<std::optional<QString>> running = runOpenProgram(system_tools::_absoluteOperand(path));
  const std::optional<QString> failure = co_await std::move(running);
  if (failure) co_return ToolResult::failure(QStringLiteral("打开失败：") + *failure);
  co_return ToolResult::success(QStringLiteral("已用默认程序打开：%1。").arg(path));
}

// The trimmed "path" of a launcher after the sandbox's read check; a failure result otherwise.
std::optional<ToolResult> launchPathFailure(const QString& path) {
  // The empty path is tested first so that a missing argument is reported as such and not as a
  // path outside the permitted range.
  if (path.isEmpty()) return ToolResult::failure(QStringLiteral("未提供路径。"));
  if (!AgentFsConfig::instance().isAllowed(path))
    return ToolResult::failure(QStringLiteral("路径未在授权范围内：") + path);
  return std::nullopt;
}

// Puts the PNG on the clipboard as an image; none when done, else why not.
std::optional<QString> copyImage(const QByteArray& png) {
  PasteboardService* board = PlatformServices::instance().pasteboard();
  if (!board) return kNoPasteboard;
  // The clipboard takes an image and not PNG bytes, so the picture is decoded first; bytes that
  // cannot be decoded give a null image.
  const QImage image = QImage::fromData(png, "PNG");
  if (image.isNull()) return QStringLiteral("截图无法解码为图片。");
  if (!board->setImage(image)) return QStringLiteral("剪贴板未接受图片。");
  return std::nullopt;
}

// Writes the bytes to `checked` (its folders created), replacing what is there.
void savePng(const QString& checked, const QByteArray& png) {
  const QString parent = QFileInfo(checked).absolutePath();
  if (!QDir().mkpath(parent)) throw Error(QStringLiteral("无法创建目录：") + parent, ErrorKind::io);
  // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure on
  // the way leaves an existing picture untouched.
  QSaveFile out(checked);
  // Where no temporary file can be created, open() must fail rather than write straight into the
  // target, which would lose the old content on an error.
  out.setDirectWriteFallback(false);
  if (!out.open(QIODevice::WriteOnly)) throw Error(out.errorString(), ErrorKind::io);
  // A short write skips commit(), and the temporary file is then discarded when `out` is
  // destroyed.
  if (out.write(png) != png.size() || !out.commit()) throw Error(out.errorString(), ErrorKind::io);
}

// Takes copies of the arguments and the context because it goes on after execute has returned. The
// order is permission, export gate, picture, overwrite check, file, clipboard, and the first two
// apply only when a path was given.
Task<ToolResult> capture(Json args, ToolContext context) {
  const QString path = system_tools::_outputPath(args);
  const bool overwrite = tool_args::strictBool(args, "overwrite").value_or(false);
  QString checked;
  if (!path.isEmpty()) {
    // `checked` is the path the permission check returned and is used for the file work; `path`
    // stays for the messages and the result data.
    checked = context.requirePathPermission(path, AgentFsConfig::permissionForWrite(path));
    // Asked before the picture is taken, so a refused export ends without a capture.
    auto asking = untilFinished(context.exportDeniedReason());
    const QFuture<std::optional<QString>> gate = co_await std::move(asking);
    if (const std::optional<QString> reason = finishedValue(gate))
      co_return ToolResult::failure(*reason);
  }
  AgentMapBridge& map = context.requireBridge();
  // Without an explicit choice the clipboard is used only when there is no path. An explicit true
  // adds it to a saved file, and an explicit false without a path leaves the picture neither saved
  // nor copied.
  const bool toClipboard = tool_args::strictBool(args, "to_clipboard").value_or(path.isEmpty());

  auto capturing = untilFinished(map.captureViewportPng());
  const QFuture<std::optional<QByteArray>> taken = co_await std::move(capturing);
  // A capture without a result and one that answers with no picture fall together here, and an
  // empty byte array is treated the same way.
  const std::optional<QByteArray> png = resultOf(taken).value_or(std::nullopt);
  if (!png || png->isEmpty())
    co_return ToolResult::failure(QStringLiteral("截图失败：当前没有可用的地图视口。"));

  bool saved = false;
  if (!path.isEmpty()) {
    // Checked only now, after the capture: the picture is never written over a file unasked.
    if (QFileInfo::exists(checked) && !overwrite)
      co_return ToolResult::failure(QStringLiteral("文件已存在，需 overwrite=true 才能覆盖：") +
                                    path);
    try {
      savePng(checked, *png);
    } catch (...) {
      co_return ToolResult::failure(QStringLiteral("保存失败：") +
                                    errorText(std::current_exception()));
    }
    // A write without errors is not enough: the file is checked on disk, and the verifier's own
    // failure result is passed on if it cannot be confirmed.
    if (auto unproven = verifyOutputFilePath(
            checked, QStringLiteral("截图已写出，但未能确认 PNG 文件已保存。")))
      co_return *unproven;
    saved = true;
  }

  bool copied = false;
  if (toClipboard) {
    const std::optional<QString> copyFailure = copyImage(*png);
    // A clipboard failure ends the call only when nothing was saved. With a file on disk the call
    // still succeeds, and "clipboard": false tells the model that the copy did not happen.
    if (copyFailure && !saved)
      co_return ToolResult::failure(QStringLiteral("复制到剪贴板失败：") + *copyFailure);
    copied = !copyFailure;
  }

  QStringList parts;
  if (saved) parts << QStringLiteral("已保存到 ") + path;
  if (copied) parts << QStringLiteral("已复制到剪贴板");
  // No parts means that to_clipboard was false and no path was given; a failed save or a failed
  // lone copy has returned earlier.
  const QString summary =
      parts.isEmpty() ? QStringLiteral("已截图（未保存也未复制）。")
                      : QStringLiteral("截图完成：%1。").arg(parts.join(QStringLiteral("，")));
  Json data = Json::object();
  data["bytes"] = png->size();
  if (saved) data["path"] = toStd(path);
  data["clipboard"] = copied;
  co_return ToolResult::success(summary, std::move(data));
}

}  // namespace

namespace system_tools {

// Prefers what the program wrote to standard error, then its standard output, and falls back to
// the exit code: blank outputs with code 4 give "系统返回 4".
QString _processFailureText(int exitCode, const QString& standardOutput,
                            const QString& standardError) {
  const QString error = standardError.trimmed();
  if (!error.isEmpty()) return error;
  const QString output = standardOutput.trimmed();
  if (!output.isEmpty()) return output;
  return QStringLiteral("系统返回 ") + QString::number(exitCode);
}

// With the working directory "/data", "out/a.csv" becomes "/data/out/a.csv". The leading slash
// also keeps a file name that starts with a dash from being taken as an option by the program.
QString _absoluteOperand(const QString& path) {
  if (path.startsWith(u'/')) return path;
  return QDir::currentPath() + u'/' + path;
}

// Looks at the given name and at the file behind any symbolic link, so a link "notes.txt" to
// "run.sh" is caught by its target. Suffixes are compared without regard to case.
bool _isExecutableOrLauncher(const QString& path) {
  static const QStringList launcherSuffixes = {QStringLiteral(".desktop"), QStringLiteral(".sh"),
                                               QStringLiteral(".appimage"), QStringLiteral(".jar")};
  const QFileInfo info(path);
  if (info.isExecutable()) return true;
  // Empty when the path does not exist, hence the test before its suffix is compared.
  const QString target = info.canonicalFilePath();
  for (const QString& suffix : launcherSuffixes) {
    if (path.endsWith(suffix, Qt::CaseInsensitive)) return true;
    if (!target.isEmpty() && target.endsWith(suffix, Qt::CaseInsensitive)) return true;
  }
  return false;
}

// The single source of the picture's path for destructiveFor, preflight and the capture, so all
// three judge the same file name. They read an empty result as no file wanted.
QString _outputPath(const Json& args) {
  return tool_args::savePathWithSuffix(tool_args::optionalText(args, "path").value_or(QString()),
                                       QStringLiteral(".png"));
}

}  // namespace system_tools

// ---- reveal_in_explorer -------------------------------------------------------------------

QString RevealInExplorerTool::description() const {
  return QStringLiteral(
      "在系统资源管理器中定位并选中文件（导出后「打开所在文件夹」）。路径需在授权范围内。");
}

Json RevealInExplorerTool::parameters() const {
  return tool_args::schema(Json{{"path", tool_args::property("string", "要定位的文件路径")}},
                           {"path"});
}

QFuture<ToolPreflight> RevealInExplorerTool::preflight(const Json& args, const ToolContext&) const {
  return launchPreflight(args);
}

QFuture<ToolResult> RevealInExplorerTool::execute(const Json& args, const ToolContext&) const {
  // Trimmed as in the preflight, so the path that runs is the one the user approved.
  const QString path = tool_args::text(args, "path").trimmed();
  // The permission check comes before the existence check, so a path outside the permitted range
  // gets the same answer whether or not it exists.
  if (auto failure = launchPathFailure(path)) return ready(*failure);
  // Folders are accepted here, since revealing a folder simply opens it; open_with_default insists
  // on a regular file.
  if (!QFileInfo::exists(path))
    return ready(ToolResult::failure(QStringLiteral("文件不存在：") + path));
  return startCall(reveal(path));
}

// ---- open_with_default --------------------------------------------------------------------

QString OpenWithDefaultTool::description() const {
  return QStringLiteral(
      "用系统默认程序打开文件（CSV→Excel、报告→浏览器等）。仅系统文件关联，不执行任意命令。"
      "路径需在授权范围内。");
}

Json OpenWithDefaultTool::parameters() const {
  return tool_args::schema(Json{{"path", tool_args::property("string", "要打开的文件路径")}},
                           {"path"});
}

QFuture<ToolPreflight> OpenWithDefaultTool::preflight(const Json& args, const ToolContext&) const {
  return launchPreflight(args);
}

QFuture<ToolResult> OpenWithDefaultTool::execute(const Json& args, const ToolContext&) const {
  const QString path = tool_args::text(args, "path").trimmed();
  if (auto failure = launchPathFailure(path)) return ready(*failure);
  // A folder fails this test too, which also keeps it away from the check for executables below,
  // where its access bits could make it look like a program.
  if (!QFileInfo(path).isFile())
    return ready(ToolResult::failure(QStringLiteral("文件不存在：") + path));
  // Opening a program or a launcher would run it: the default association is for documents.
  if (system_tools::_isExecutableOrLauncher(path))
    return ready(ToolResult::failure(QStringLiteral("打开失败：不打开可执行文件。")));
  return startCall(openWithDefault(path));
}

// ---- clipboard ----------------------------------------------------------------------------

QString ClipboardTool::description() const {
  return QStringLiteral(
      "读/写系统剪贴板文本（坐标、WKT/GeoJSON 片段、查询结果等）。op=read 读取剪贴板；op=write "
      "写入 text。");
}

Json ClipboardTool::parameters() const {
  return tool_args::schema(Json{{"op", tool_args::enumProperty({"read", "write"}, "读或写")},
                                {"text", tool_args::property("string", "op=write 时要写入的文本")}},
                           {"op"});
}

QFuture<ToolPreflight> ClipboardTool::preflight(const Json& args, const ToolContext&) const {
  try {
    ToolPreflight p = plainPreflight(args.is_object() ? args : Json::object());
    // Only reading raises the risk and asks for approval, as it passes the clipboard's content to
    // the model; writing and unknown operations keep the plain preflight.
    if (tool_args::text(args, "op") == QStringLiteral("read")) {
      p.risk = ToolRiskLevel::medium;
      p.summary = kClipboardReadSummary;
      p.requiresApproval = true;
    }
    return QtFuture::makeReadyFuture(std::move(p));
  } catch (...) {
    return QtFuture::makeExceptionalFuture<ToolPreflight>(std::current_exception());
  }
}

QFuture<ToolResult> ClipboardTool::execute(const Json& args, const ToolContext&) const {
  const QString op = tool_args::text(args, "op");
  const QString failed = QStringLiteral("剪贴板操作失败：");
  // Fetched once but tested inside the branches, so an unknown op or a missing text is reported as
  // such even where there is no clipboard.
  PasteboardService* board = PlatformServices::instance().pasteboard();
  if (op == QStringLiteral("write")) {
    const QString text = tool_args::optionalText(args, "text").value_or(QString());
    if (text.isEmpty()) return ready(ToolResult::failure(QStringLiteral("op=write 需要 text。")));
    if (!board) return ready(ToolResult::failure(failed + kNoPasteboard));
    if (!board->setText(text))
      return ready(ToolResult::failure(failed + QStringLiteral("剪贴板未接受文本。")));
    // size() counts UTF-16 units, so a character outside the basic plane, such as most emoji,
    // counts as two.
    return ready(ToolResult::success(QStringLiteral("已写入剪贴板（%1 字符）。").arg(text.size())));
  }
  if (op == QStringLiteral("read")) {
    if (!board) return ready(ToolResult::failure(failed + kNoPasteboard));
    // An empty clipboard is a success with an empty "text", so the model can tell it from a
    // clipboard that is unavailable.
    const QString text = board->text();
    return ready(ToolResult::success(
        text.isEmpty() ? QStringLiteral("剪贴板为空。") : QStringLiteral("已读取剪贴板。"),
        Json{{"text", toStd(text)}}));
  }
  return ready(ToolResult::failure(QStringLiteral("op 仅支持 read / write。")));
}

// ---- capture_map --------------------------------------------------------------------------

QString CaptureMapTool::description() const {
  return QStringLiteral(
      "把当前地图视口截图为 PNG（所见即所得：底图、图层、选中高亮、标注都包含）。可保存到 "
      "path（.png，目录需在授权范围内）和/或复制到剪贴板（to_clipboard）。二者至少给一个；"
      "都不给时默认复制到剪贴板。用于报告配图、把当前地图发给用户。");
}

Json CaptureMapTool::parameters() const {
  return tool_args::schema(
      Json{{"path", tool_args::property("string", "保存的 PNG 绝对路径（可选；目录需已授权）")},
           {"to_clipboard", tool_args::property("boolean", "是否复制到剪贴板（可选）")},
           {"overwrite",
            tool_args::property("boolean", "目标 PNG 已存在时是否允许覆盖；覆盖需用户确认")}},
      {});
}

// Asks about the path with its suffix in place, which is the name the capture will write, and not
// about the raw argument.
bool CaptureMapTool::destructiveFor(const Json& args) const {
  return tool_args::overwritesFile(system_tools::_outputPath(args));
}

QFuture<ToolPreflight> CaptureMapTool::preflight(const Json& args, const ToolContext&) const {
  try {
    const QString path = system_tools::_outputPath(args);
    // Without a path no file is written, so the plain preflight is enough and no write permission
    // is looked up.
    if (path.isEmpty())
      return QtFuture::makeReadyFuture(plainPreflight(args.is_object() ? args : Json::object()));
    // Both summaries are passed along, one for replacing an existing picture and one for creating
    // a new one.
    ToolPreflight p = tool_args::writeFilePreflight(
        args, "path", path, AgentFsConfig::permissionForWrite(path), path,
        QStringLiteral("将覆盖现有地图截图。"), QStringLiteral("将新建地图截图。"));
    // A new file is a write the user did not see either: every saved picture is asked for.
    p.requiresApproval = true;
    return QtFuture::makeReadyFuture(std::move(p));
  } catch (...) {
    return QtFuture::makeExceptionalFuture<ToolPreflight>(std::current_exception());
  }
}

// All checks are made inside the coroutine, so a refusal arrives through the returned future like
// any other result.
QFuture<ToolResult> CaptureMapTool::execute(const Json& args, const ToolContext& context) const {
  return startCall(capture(args, context));
}

// The names are written out and the factories only build a tool when called, so registering
// creates none; each request then gets its own instance.
void provideSystemTools() {
  ToolRegistry::provideBuiltInTool(QStringLiteral("reveal_in_explorer"),
                                   [] { return std::make_shared<const RevealInExplorerTool>(); });
  ToolRegistry::provideBuiltInTool(QStringLiteral("open_with_default"),
                                   [] { return std::make_shared<const OpenWithDefaultTool>(); });
  ToolRegistry::provideBuiltInTool(QStringLiteral("clipboard"),
                                   [] { return std::make_shared<const ClipboardTool>(); });
  ToolRegistry::provideBuiltInTool(QStringLiteral("capture_map"),
                                   [] { return std::make_shared<const CaptureMapTool>(); });
}

}  // namespace terrakit
