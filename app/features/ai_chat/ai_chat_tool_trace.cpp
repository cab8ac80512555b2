/*
 * Turns the recorded tool steps of a reply into a list of clickable cards and, for a step refused
 * for lack of path permission, runs the grant flow. The list builds one card per trace; each card
 * fixes its look at construction and afterwards changes just between collapsed and expanded.
 * Authorising goes from the step's arguments to the required grants, or to a folder picker, then
 * through one refusal check and one confirmation dialog before anything reaches AgentFsConfig. The
 * flow is asynchronous, so its callbacks hold guarded pointers and must expect the card to be
 * gone.
 */
#include "features/ai_chat/ai_chat_tool_trace.h"

#include "core/async/when_finished.h"
#include "core/json.h"
#include "core/platform/platform_services.h"
#include "core/widgets/app_toast.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace terrakit {

namespace {

// Counted in UTF-16 units before the ellipsis is added, so a cut summary holds at most 181.
constexpr int kSummaryLimit = 180;
constexpr int kCollapsedLines = 2;
constexpr int kExpandedLines = 6;

const QString kRefusedFolder = QStringLiteral("不能授权根目录或主目录本身，请选择更具体的文件夹。");

// Prefers the resolved path and falls back to the normalised one when no resolved path comes back.
// Grants and the home folder both pass through here, so they are compared in the same form. Blank
// input gives an empty string, which callers treat as "no folder".
QString canonicalFolder(const QString& path) {
  if (path.trimmed().isEmpty()) return {};
  const QString canonical = AgentFsConfig::canonicalPath(path);
  return canonical.isEmpty() ? AgentFsConfig::normalizePath(path) : canonical;
}

// The switch has no default so that the compiler can warn when a permission is added. Without its
// own case, a new permission would show as an empty name in the grant dialog.
QString permissionText(PathPermission p) {
  switch (p) {
    case PathPermission::readFile:
      return QStringLiteral("读取文件");
    case PathPermission::listDirectory:
      return QStringLiteral("列出目录");
    case PathPermission::createFile:
      return QStringLiteral("新建文件");
    case PathPermission::overwriteFile:
      return QStringLiteral("覆盖文件");
  }
  return {};
}

// HexRgb drops the alpha byte: 0xFFEAF6FF becomes "#eaf6ff", the form the style sheets here take.
QString colorName(QRgb rgb) { return QColor::fromRgba(rgb).name(QColor::HexRgb); }

}  // namespace

// The refusal is recognised by its wording alone, so these phrases must stay in step with the
// failure texts of the tools. If a text changes and matches none of them, the card shows no
// authorise button.
bool aiToolFailureNeedsAuthorization(std::optional<bool> ok, const QString& summary) {
  if (!ok || *ok) return false;
  for (const char* phrase : {"未授权", "未在授权范围内", "尚未授权", "尚未获得所需授权"}) {
    if (summary.contains(QString::fromUtf8(phrase))) return true;
  }
  return false;
}

// Folders keep the order in which they first appear, and a repeated permission is added once.
// Reading /a/x.txt and listing /a give one entry for /a with both permissions, provided /a
// resolves to itself.
QList<FolderGrant> folderGrantsFor(const QList<RequiredPathGrant>& required) {
  QList<FolderGrant> grants;
  for (const RequiredPathGrant& r : required) {
    if (r.path.trimmed().isEmpty()) continue;
    // A listing target counts as a folder even when it does not exist on disk. For other
    // permissions the disk decides, so a file still to be created is taken as a file and leads to
    // its parent folder.
    const bool folderItself =
        r.permission == PathPermission::listDirectory || QFileInfo(r.path).isDir();
    const QString folder = canonicalFolder(folderItself ? r.path : QFileInfo(r.path).path());
    if (folder.isEmpty()) continue;
    auto it = std::find_if(grants.begin(), grants.end(),
                           [&](const FolderGrant& g) { return g.folder == folder; });
    if (it == grants.end()) {
      grants.append({folder, {r.permission}});
    } else if (!it->permissions.contains(r.permission)) {
      it->permissions.append(r.permission);
    }
  }
  return grants;
}

// An empty path is refused too, so a folder that could not be worked out is not granted. The home
// test is for equality: a folder below home passes.
bool isRefusedGrantFolder(const QString& canonicalFolderPath) {
  if (canonicalFolderPath.isEmpty()) return true;
  if (QDir(canonicalFolderPath).isRoot()) return true;
  const QString home = canonicalFolder(QDir::homePath());
  // Both sides are cleaned so that a trailing or doubled separator cannot make the home folder
  // look like another path.
  return !home.isEmpty() && QDir::cleanPath(canonicalFolderPath) == QDir::cleanPath(home);
}

QString permissionListText(const QList<PathPermission>& permissions) {
  QStringList names;
  for (PathPermission p : permissions) names << permissionText(p);
  return names.join(QStringLiteral("、"));
}

// ---- the grant dialog ----

FolderGrantDialog::FolderGrantDialog(const QList<FolderGrant>& grants, QWidget* parent)
    : AppDialog(parent) {
  setObjectName(QStringLiteral("aiChatFolderGrantDialog"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 18, 20, 16);
  col->setSpacing(10);
  auto* title = new QLabel(QStringLiteral("授权文件夹"), this);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  col->addWidget(title);

  QStringList lines{QStringLiteral("将允许助手在以下文件夹中：")};
  // The two-argument arg() fills both places in one pass, so a folder name that itself contains
  // "%2" is left as it is.
  for (const FolderGrant& g : grants)
    lines << QStringLiteral("• %1：%2").arg(g.folder, permissionListText(g.permissions));
  lines << QStringLiteral("默认仅对当前对话有效。");
  _message = new QLabel(lines.join(QLatin1Char('\n')), this);
  _message->setObjectName(QStringLiteral("aiChatFolderGrantMessage"));
  // Folder names are outside text; with the label's automatic format, a name that looks like
  // markup would be rendered instead of shown.
  _message->setTextFormat(Qt::PlainText);
  _message->setWordWrap(true);
  _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  col->addWidget(_message);

  _always = new QCheckBox(QStringLiteral("对所有对话始终允许"), this);
  _always->setObjectName(QStringLiteral("aiChatFolderGrantAlways"));
  col->addWidget(_always);

  const AppDialogActions actions = appDialogActions(this, QStringLiteral("授权"));
  _confirm = actions.confirm;
  _cancel = actions.cancel;
  // confirmAndGrant takes QDialog::Accepted as the consent, so this button has to end in accept().
  connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);
  col->addLayout(actions.row);
  setMinimumWidth(380);
}

// ---- clamped text ----

ClampedText::ClampedText(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Clicks on the text pass through to the widget below, which lets the card toggle when its
  // summary is clicked.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ClampedText::setText(const QString& text) {
  _text = text;
  // New text can wrap to another number of lines, so the layout has to ask for the height again; a
  // repaint alone would keep the old one.
  updateGeometry();
  update();
}

void ClampedText::setMaxLines(int lines) {
  // At least one line, because shownLines() stops at index _maxLines - 1. With 0 that index would
  // be -1, no line would match it and the whole text would show.
  _maxLines = std::max(1, lines);
  updateGeometry();
  update();
}

void ClampedText::setColor(const QColor& color) {
  _color = color;
  update();
}

// Both heightForWidth() and paintEvent() take their lines from here, so the measured height and
// the painted text agree. Empty text or a width of zero or less gives no lines and so a height of
// 0.
QStringList ClampedText::shownLines(int width) const {
  QStringList out;
  if (_text.isEmpty() || width <= 0) return out;
  const QFontMetrics fm(font());
  QTextLayout layout(_text, font());
  QTextOption option;
  // Breaking anywhere as a last resort keeps long paths, which have no blanks to break at, inside
  // the width.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width must be set before textLength() is read, since setting it is what decides how much
    // text the line holds.
    line.setLineWidth(width);
    // With _maxLines 2, the first pass appends a wrapped line; the second finds one line in the
    // list and puts all the remaining text, elided if needed, into the last one.
    if (int(out.size()) == _maxLines - 1) {
      // The last line takes the rest, cut with an ellipsis when it does not fit.
      out << fm.elidedText(_text.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
      break;
    }
    out << _text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return out;
}

int ClampedText::heightForWidth(int width) const {
  return int(shownLines(width).size()) * QFontMetrics(font()).lineSpacing();
}

QSize ClampedText::sizeHint() const {
  const QFontMetrics fm(font());
  // The hint is for one unwrapped line, at most 400 pixels wide, so a long summary does not force
  // the chat wide. The real height comes from heightForWidth().
  return {std::min(fm.horizontalAdvance(_text), 400), fm.lineSpacing()};
}

void ClampedText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // An unset QColor is invalid, so text without a colour of its own follows the palette.
  p.setPen(_color.isValid() ? _color : palette().color(QPalette::WindowText));
  const QFontMetrics fm(font());
  // drawText() takes the baseline, not the top, so the first line starts one ascent down.
  int y = fm.ascent();
  for (const QString& line : shownLines(width())) {
    p.drawText(0, y, line);
    y += fm.lineSpacing();
  }
}

// ---- header ----

ToolTraceHeader::ToolTraceHeader(int count, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("aiChatToolTraceHeader"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto* sparkle = new QLabel(QStringLiteral("✦"), this);
  sparkle->setStyleSheet(QStringLiteral("color: #0B63F6;"));
  _label = new QLabel(QStringLiteral("执行轨迹 · %1 步").arg(count), this);
  row->addWidget(sparkle);
  row->addWidget(_label);
  row->addStretch(1);
}

// ---- card ----

ToolTraceCard::ToolTraceCard(ToolTrace trace, std::function<void()> retry,
                             std::shared_ptr<const ToolTraceAuthorization> authorization,
                             QWidget* parent)
    : QFrame(parent),
      _trace(std::move(trace)),
      _retry(std::move(retry)),
      _authorization(std::move(authorization)) {
  setObjectName(QStringLiteral("aiChatToolTraceCard"));
  setCursor(Qt::PointingHandCursor);
  // The look is read once. The trace does not change after construction, so a step that moves on,
  // say from running to done, needs a new card.
  const ToolTraceStatusLook look = statusLook(_trace);
  const QString accent = colorName(look.accent);
  // The selector names this object so that the border and background stay off the child labels,
  // which are frames as well.
  setStyleSheet(
      QStringLiteral("#aiChatToolTraceCard { background: %1; border: 1px solid %2; border-radius: "
                     "8px; }")
          .arg(colorName(look.tint), accent));

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(8, 6, 8, 6);
  col->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  auto* symbol = new QLabel(look.symbol, this);
  symbol->setAlignment(Qt::AlignCenter);
  symbol->setFixedSize(20, 20);
  symbol->setStyleSheet(
      QStringLiteral("color: %1; background: rgba(%2,%3,%4,40); border-radius: 4px;")
          .arg(accent)
          .arg(qRed(look.accent))
          .arg(qGreen(look.accent))
          .arg(qBlue(look.accent)));
  _status = new QLabel(look.text, this);
  _status->setObjectName(QStringLiteral("aiChatToolTraceStatus"));
  _status->setStyleSheet(QStringLiteral("color: %1; font-weight: bold; background: white; border: "
                                        "1px solid %1; border-radius: 8px; padding: 0 6px;")
                             .arg(accent));
  _summary = new ClampedText(this);
  _summary->setObjectName(QStringLiteral("aiChatToolTraceSummary"));
  _chevron = new QLabel(this);
  _chevron->setStyleSheet(QStringLiteral("color: %1;").arg(accent));
  row->addWidget(symbol, 0, Qt::AlignTop);
  row->addWidget(_status, 0, Qt::AlignTop);
  row->addWidget(_summary, 1);
  row->addWidget(_chevron, 0, Qt::AlignTop);
  col->addLayout(row);

  _details = new QWidget(this);
  auto* details = new QVBoxLayout(_details);
  // The left margin of 26 is the symbol's width of 20 plus the row spacing of 6, which lines the
  // details up with the status label.
  details->setContentsMargins(26, 2, 0, 0);
  details->setSpacing(2);
  auto* what = new QLabel(QStringLiteral("处理事项：") + _trace.label, _details);
  what->setWordWrap(true);
  details->addWidget(what);
  if (const QString shown = _displaySummary(); !shown.isEmpty()) {
    auto* outcome = new QLabel(QStringLiteral("结果摘要：") + shown, _details);
    outcome->setWordWrap(true);
    details->addWidget(outcome);
  }
  col->addWidget(_details);

  // The check reads the raw summary, not the cleaned one, so a refusal phrase beyond the display
  // limit still brings up the button.
  if (_needsAuth()) {
    _authorize = new QPushButton(QStringLiteral("📁 授权该目录并重试"), this);
    _authorize->setObjectName(QStringLiteral("aiChatToolTraceAuthorize"));
    // Inside a dialog a push button is auto-default, and Enter could then start the authorising.
    _authorize->setAutoDefault(false);
    connect(_authorize, &QPushButton::clicked, this, [this] { _authorizeAndRetry(); });
    col->addWidget(_authorize, 0, Qt::AlignLeft);
  }
  // Comes last because it uses the summary, chevron and details created above; it also hides the
  // details, as a card starts collapsed.
  refreshText();
}

// The order matters: blocked wins over whatever ok holds, and ok must be known to be set before it
// is dereferenced. An unset ok means the step is still running.
ToolTraceStatusLook ToolTraceCard::statusLook(const ToolTrace& trace) {
  if (trace.blocked)
    return {QStringLiteral("已取消"), QStringLiteral("🛡"), 0xFFFFF4DE, 0xFFD98C00};
  if (!trace.ok) return {QStringLiteral("处理中"), QStringLiteral("⟳"), 0xFFEAF6FF, 0xFF0B63F6};
  if (*trace.ok) return {QStringLiteral("已完成"), QStringLiteral("✓"), 0xFFEAF2FF, 0xFF0B61F4};
  return {QStringLiteral("未完成"), QStringLiteral("!"), 0xFFFFECE8, 0xFFE05243};
}

// The fallbacks test the state in the same order as statusLook(), so the sentence agrees with the
// status label. A running step labelled X with no summary reads "正在处理：X".
QString ToolTraceCard::_displaySummary() const {
  const QString cleaned = _cleanSummary(_trace.summary);
  if (!cleaned.isEmpty()) return cleaned;
  if (_trace.blocked) return QStringLiteral("这项操作已取消。");
  if (!_trace.ok) return QStringLiteral("正在处理：") + _trace.label;
  return (*_trace.ok ? QStringLiteral("已完成：") : QStringLiteral("处理未完成：")) + _trace.label;
}

// The steps depend on their order. Blanks are collapsed first, because "." in the argument pattern
// does not match a line break and would miss JSON spread over lines. The step's own name goes
// before the general tool pattern: with the name read_file, "工具 read_file" becomes "工具 该步骤", while
// "工具: other" becomes "处理步骤". The length is cut last, so it applies to the text as shown.
QString ToolTraceCard::_cleanSummary(const QString& text) const {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  static const QRegularExpression toolName(
      QStringLiteral("(工具|函数|Tool)\\s*[:：]?\\s*[A-Za-z_][A-Za-z0-9_]*"));
  // Chinese characters are not word characters for this pattern, so "执行SQL查询" matches, while
  // "MySQL" does not.
  static const QRegularExpression sql(QStringLiteral("\\bSQL\\b"),
                                      QRegularExpression::CaseInsensitiveOption);
  // The match is greedy up to the last closing brace, so nested objects disappear whole, along
  // with any text between two objects.
  static const QRegularExpression args(QStringLiteral("参数\\s*[:：]\\s*\\{.*\\}"));
  QString s = text.trimmed().replace(blanks, QStringLiteral(" "));
  if (s.isEmpty()) return {};
  if (!_trace.name.isEmpty()) s.replace(_trace.name, QStringLiteral("该步骤"));
  s.replace(toolName, QStringLiteral("处理步骤"));
  s.replace(sql, QStringLiteral("内置筛选"));
  s.replace(args, QStringLiteral("处理依据已记录"));
  if (s.size() > kSummaryLimit) s = s.left(kSummaryLimit) + QStringLiteral("…");
  return s;
}

std::optional<ToolTraceCard::AuthTarget> ToolTraceCard::_authTargetFromArgs() const {
  // With exceptions switched off, malformed arguments give a discarded value instead of throwing;
  // they then count as naming no target.
  const Json args = Json::parse(toStd(_trace.args), nullptr, false);
  if (args.is_discarded() || !args.is_object()) return std::nullopt;
  const auto textOf = [&args](const char* key) -> QString {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return {};
    return fromStd(it->get<std::string>()).trimmed();
  };
  // The first usable key wins, with "dir" ahead of the file keys. Arguments with both "src" and
  // "dst" yield the source; values that are blank or not strings are passed over.
  if (const QString dir = textOf("dir"); !dir.isEmpty()) return AuthTarget{dir, true};
  for (const char* key : {"path", "file_path", "src", "dst"}) {
    if (const QString path = textOf(key); !path.isEmpty()) return AuthTarget{path, false};
  }
  return std::nullopt;
}

QString ToolTraceCard::authFolderOf(const AuthTarget& target) {
  return canonicalFolder(target.isDirectory ? target.path : QFileInfo(target.path).path());
}

void ToolTraceCard::setExpanded(bool expanded) {
  // Returning early on an unchanged state keeps resized() from causing needless layout work in its
  // listeners. Otherwise the texts are refreshed before the signal, so a listener measures the new
  // height.
  if (expanded == _expanded) return;
  _expanded = expanded;
  refreshText();
  updateGeometry();
  emit resized();
}

void ToolTraceCard::refreshText() {
  _summary->setText(_displaySummary());
  _summary->setMaxLines(_expanded ? kExpandedLines : kCollapsedLines);
  _chevron->setText(_expanded ? QStringLiteral("▴") : QStringLiteral("▾"));
  _details->setVisible(_expanded);
}

// The layout's total includes its margins and the wrapped summary at this width.
int ToolTraceCard::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void ToolTraceCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  QFrame::mousePressEvent(event);
}

void ToolTraceCard::mouseReleaseEvent(QMouseEvent* event) {
  // The card gets the release even when the pointer has left it, so the position is checked:
  // dragging off the card before letting go cancels the toggle.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    setExpanded(!_expanded);
    event->accept();
    return;
  }
  QFrame::mouseReleaseEvent(event);
}

// The step names the folder through its arguments and the tool's own verdict names what it
// needs there; only that is granted, after the user saw the folders. A step that names nothing
// lets the user pick a folder, which gets reading and listing.
void ToolTraceCard::_authorizeAndRetry() {
  if (!_authorization) return;
  // The target just decides whether the arguments name anything. The folders to grant come from
  // requiredGrants, not from this path.
  const std::optional<AuthTarget> target = _authTargetFromArgs();
  if (!target || !_authorization->requiredGrants) {
    pickFolder();
    return;
  }
  const Json args = Json::parse(toStd(_trace.args), nullptr, false);
  QFuture<QList<RequiredPathGrant>> required;
  // A callback that throws is treated like one that names no grants: the empty result leads to the
  // folder picker below.
  try {
    required = _authorization->requiredGrants(_trace.name, args);
  } catch (...) {
    required = QtFuture::makeReadyFuture(QList<RequiredPathGrant>());
  }
  QPointer<ToolTraceCard> self = this;
  // A future that ends without a value also reads as an empty list and falls back to the picker.
  whenFinished(required, this, [self](const QFuture<QList<RequiredPathGrant>>& answered) {
    if (!self) return;
    const QList<FolderGrant> grants =
        folderGrantsFor(resultOf(answered).value_or(QList<RequiredPathGrant>()));
    if (grants.isEmpty()) {
      self->pickFolder();
    } else {
      self->confirmAndGrant(grants);
    }
  });
}

// Needs a non-null _authorization, which _authorizeAndRetry() has checked. The panel's own picker
// goes before the platform service; with neither, or when the user cancels, nothing is granted.
void ToolTraceCard::pickFolder() {
  std::optional<QString> picked;
  if (_authorization->pickDirectory) {
    picked = _authorization->pickDirectory();
  } else if (FilePickerService* picker = PlatformServices::instance().filePicker()) {
    picked = picker->pickDirectory(QStringLiteral("选择要授权的文件夹"));
  }
  if (!picked || picked->trimmed().isEmpty()) return;
  const QString folder = canonicalFolder(*picked);
  if (folder.isEmpty()) return;
  // A picked folder takes the same route as a named one, so the root and home refusal and the
  // confirmation apply to it too.
  confirmAndGrant({{folder, {PathPermission::readFile, PathPermission::listDirectory}}});
}

// The list is granted as a whole or not at all: one refused folder among three drops all three
// before the dialog opens.
void ToolTraceCard::confirmAndGrant(QList<FolderGrant> grants) {
  for (const FolderGrant& g : grants) {
    if (isRefusedGrantFolder(g.folder)) {
      AppToast::warning(this, kRefusedFolder);
      emit authorized({});
      return;
    }
  }
  // The dialog belongs to the window, so a card rebuilt meanwhile does not take it away.
  auto* dialog = new FolderGrantDialog(grants, window());
  QPointer<FolderGrantDialog> asked = dialog;
  const QFuture<std::optional<bool>> answer = openAppModalForAnswer<std::optional<bool>>(
      dialog,
      [asked](int code) -> std::optional<bool> {
        // The answer has three states: no value for declined, false for this conversation, true
        // for every conversation. The guarded pointer covers a dialog destroyed before its
        // checkbox is read.
        if (code != QDialog::Accepted || !asked) return std::nullopt;
        return asked->alwaysBox()->isChecked();
      },
      std::nullopt);
  QPointer<ToolTraceCard> self = this;
  const std::shared_ptr<const ToolTraceAuthorization> authorization = _authorization;
  // The context is the application, not the card, so a confirmed grant is still stored when the
  // card has been rebuilt meanwhile. For the same reason the callback holds its own authorization
  // and grants and uses self just for signals, toasts and the retry.
  whenFinished(answer, QCoreApplication::instance(),
               [self, authorization, grants](const QFuture<std::optional<bool>>& answered) {
                 // A future without a result and a declined dialog both end up as no value here,
                 // so neither grants anything.
                 const std::optional<bool> always = resultOf(answered).value_or(std::nullopt);
                 if (!always) {
                   if (self) emit self->authorized({});
                   return;
                 }
                 AgentFsConfig& fs =
                     authorization->fs ? *authorization->fs : AgentFsConfig::instance();
                 // Past the check below, an unset session means that the user ticked the box and
                 // the grant holds for every conversation.
                 std::optional<QString> session;
                 if (!*always && authorization->sessionId) session = authorization->sessionId();
                 if (!*always && (!session || session->isEmpty())) {
                   // Nothing to limit the grant to: grant nothing rather than everything.
                   if (self) emit self->authorized({});
                   return;
                 }
                 QStringList folders;
                 for (const FolderGrant& g : grants) {
                   PathGrant grant;
                   grant.root = g.folder;
                   grant.permissions = g.permissions;
                   grant.source = PathGrantSource::explicitApproval;
                   grant.sessionId = session;
                   grant.scope = PathGrantScope::directory;
                   fs.addGrant(grant);
                   folders << g.folder;
                 }
                 // Gone meanwhile: the grant stays, nothing else happens.
                 if (!self) return;
                 AppToast::success(
                     self, QStringLiteral("已授权目录：") + folders.join(QStringLiteral("、")));
                 emit self->authorized(grants);
                 // The function is copied out of the card, so it stays alive while it runs even if
                 // running the request again deletes this card.
                 if (const std::function<void()> retry = self->_retry) {
                   retry();
                 } else {
                   AppToast::info(self, QStringLiteral("已授权，请重新发送您的请求。"));
                 }
               });
}

// ---- list ----

ToolTraceList::ToolTraceList(const QList<ToolTrace>& traces, std::function<void()> retry,
                             std::shared_ptr<const ToolTraceAuthorization> authorization,
                             QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("aiChatToolTrace"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  _header = new ToolTraceHeader(int(traces.size()), this);
  col->addWidget(_header);
  for (const ToolTrace& trace : traces) {
    // The cards share one authorization object and are children of the list, which deletes them;
    // _cards merely points at them. Each card's resized signal is passed on, so the surrounding
    // view has one signal to follow.
    auto* card = new ToolTraceCard(trace, retry, authorization, this);
    connect(card, &ToolTraceCard::resized, this, &ToolTraceList::resized);
    col->addWidget(card);
    _cards << card;
  }
}

int ToolTraceList::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

}  // namespace terrakit
