/*
 * Shows and changes what the assistant may reach on disk and how many entries a scan may return. A
 * control writes to the shared AgentFsConfig first; refresh() then redraws the switch, warning,
 * heading and folder list from the tab's own switch state and the configuration's roots. The
 * constructor creates those widgets before its closing refresh(), which uses them unchecked. The
 * scan limit takes a separate path: its edits go to the configuration without a redraw.
 */
#include "features/settings/settings_permissions_tab.h"

#include "core/agent/agent_fs_config.h"
#include "core/platform/platform_services.h"
#include "core/widgets/app_switch.h"
#include "features/settings/settings_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace terrakit {

namespace {

// Opaque ARGB values: the leading FF is the alpha. QColor::name() leaves the alpha out, so
// kAmberText reaches the style sheet as #92400e.
constexpr QRgb kAmberText = 0xFF92400E;
constexpr QRgb kAmberFill = 0xFFFEF3C7;
constexpr QRgb kAmberBorder = 0xFFF59E0B;
constexpr QRgb kDangerRed = 0xFFE05243;

}  // namespace

SettingsPermissionsTab::SettingsPermissionsTab(AgentFsConfig& config, QWidget* parent)
    : QWidget(parent),
      _config(config),
      _sandbox(config.sandboxEnabled()),
      _scanMax(config.maxScanEntries()) {
  setObjectName(QStringLiteral("settingsPermissionsTab"));
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(parent ? parent : this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);

  auto* access = new SettingsGroup(SettingsIcons::shield(), QStringLiteral("安全与访问"),
                                   QStringLiteral("限定 AI 可读写的本地目录。"), this);
  _sandboxRow = new SettingsSwitchRow(
      QStringLiteral("文件访问沙箱"),
      QStringLiteral("开启后仅允许访问授权目录；关闭后可访问任意路径。"),
      [this](bool on) {
        // refresh() sets this same switch again through setOn(), which mutes the callback, so the
        // handler cannot call itself in a loop.
        _config.setSandboxEnabled(on);
        _sandbox = on;
        refresh();
      },
      access);
  access->content()->addWidget(_sandboxRow);

  _warning = new QLabel(QStringLiteral("文件访问沙箱已关闭，请确认当前环境可信。"), access);
  _warning->setObjectName(QStringLiteral("sandboxWarning"));
  _warning->setWordWrap(true);
  _warning->setStyleSheet(
      QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 8px;"
                     " padding: 8px;")
          .arg(QColor::fromRgba(kAmberText).name(), QColor::fromRgba(kAmberFill).name(),
               QColor::fromRgba(kAmberBorder).name()));
  access->content()->addWidget(_warning);

  auto* headRow = new QHBoxLayout;
  _heading = new QLabel(access);
  QFont hf = _heading->font();
  hf.setWeight(QFont::DemiBold);
  _heading->setFont(hf);
  headRow->addWidget(_heading, 1);
  _addDir = new QPushButton(appQIcon(SettingsIcons::plus(), 16, theme.primary),
                            QStringLiteral("添加目录"), access);
  _addDir->setFlat(true);
  connect(_addDir, &QPushButton::clicked, this, &SettingsPermissionsTab::addDir);
  headRow->addWidget(_addDir);
  access->content()->addLayout(headRow);

  auto* frame = new QScrollArea(access);
  frame->setObjectName(QStringLiteral("authorizedRootsBox"));
  // The rows follow the width of the viewport, and a list taller than 160 pixels scrolls inside
  // the box instead of stretching the tab.
  frame->setWidgetResizable(true);
  frame->setMaximumHeight(160);
  frame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frame->setStyleSheet(QStringLiteral("QScrollArea { background: white; border: 1px solid %1;"
                                      " border-radius: 8px; }")
                           .arg(theme.border.name()));
  _rootsBox = new QWidget;
  _rootsBox->setStyleSheet(QStringLiteral("background: white;"));
  _rootsList = new QVBoxLayout(_rootsBox);
  _rootsList->setContentsMargins(8, 4, 8, 4);
  _rootsList->setSpacing(0);
  frame->setWidget(_rootsBox);
  access->content()->addWidget(frame);
  col->addWidget(access);

  auto* limit = new SettingsGroup(SettingsIcons::filter(), QStringLiteral("数据返回上限"),
                                  QStringLiteral("限制扫描或列举条目数，保持对话响应。"), this);
  auto* limitRow = new QHBoxLayout;
  limitRow->addWidget(new QLabel(QStringLiteral("扫描/列举条目上限"), limit), 1);
  _scanField = new QLineEdit(QString::number(_scanMax), limit);
  _scanField->setObjectName(QStringLiteral("scanMaxField"));
  _scanField->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Only a hint for on-screen keyboards; other characters can still be typed, so onScanMaxEdited()
  // has to check the text.
  _scanField->setInputMethodHints(Qt::ImhDigitsOnly);
  _scanField->setFixedWidth(settingsNumericFieldWidth(parent ? parent : this));
  connect(_scanField, &QLineEdit::textEdited, this, &SettingsPermissionsTab::onScanMaxEdited);
  limitRow->addWidget(_scanField);
  limit->content()->addLayout(limitRow);
  col->addWidget(limit);
  col->addStretch(1);

  refresh();
}

QStringList SettingsPermissionsTab::roots() const {
  QStringList roots = _config.allowedRoots();
  // Works on a local list, so the configuration keeps its own order. Roots /b, /a, /b give /a, /b;
  // only identical texts count as duplicates.
  roots.removeDuplicates();
  std::sort(roots.begin(), roots.end());
  return roots;
}

QList<QPushButton*> SettingsPermissionsTab::removeButtons() const {
  QList<QPushButton*> out;
  // Walks the layout rather than the children of _rootsBox: rows dropped by refresh() stay
  // children until the event loop deletes them, but they have already left the layout. Three roots
  // make five items, three rows and two dividers, and yield three buttons.
  for (int i = 0; i < _rootsList->count(); ++i) {
    QWidget* row = _rootsList->itemAt(i)->widget();
    if (!row) continue;
    if (auto* b = row->findChild<QPushButton*>(QStringLiteral("revokeRootButton"))) out << b;
  }
  return out;
}

void SettingsPermissionsTab::refresh() {
  _sandboxRow->setOn(_sandbox);
  _warning->setVisible(!_sandbox);
  const QStringList list = roots();
  _heading->setText(QStringLiteral("已授权目录（") + QString::number(list.size()) +
                    QStringLiteral("）"));

  // takeAt() hands over the layout item, and deleting that does not delete its widget. The widget
  // goes through deleteLater() because refresh() may be running inside the click of a remove
  // button in one of these rows; deleting it at once would destroy the sender during its own
  // signal.
  while (QLayoutItem* item = _rootsList->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  // The old label is now due for deletion; the pointer stays null while roots are listed.
  _emptyRoots = nullptr;
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  if (list.isEmpty()) {
    _emptyRoots = new QLabel(QStringLiteral("尚无授权目录"), _rootsBox);
    _emptyRoots->setObjectName(QStringLiteral("emptyRootsLabel"));
    _emptyRoots->setAlignment(Qt::AlignCenter);
    _emptyRoots->setMinimumHeight(48);
    setSettingsColor(_emptyRoots, SettingsColor::textMuted);
    _rootsList->addWidget(_emptyRoots);
    return;
  }
  for (int i = 0; i < list.size(); ++i) {
    const QString root = list[i];
    if (i > 0) {
      auto* divider = new QFrame(_rootsBox);
      divider->setFrameShape(QFrame::HLine);
      setSettingsColor(divider, SettingsColor::divider);
      _rootsList->addWidget(divider);
    }
    auto* row = new QWidget(_rootsBox);
    row->setObjectName(QStringLiteral("authorizedRootRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->addWidget(new AppIcon(SettingsIcons::folder(), 16, theme.textSecondary, 1.8, row));
    auto* label = new SettingsElidedLabel(row);
    label->setObjectName(QStringLiteral("authorizedRootPath"));
    label->setToolTip(root);
    label->setText(root);
    // With the Ignored policy a long path does not widen the row. The label takes the space that
    // is left and shortens its text; the tooltip keeps the full path.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(label, 1);
    auto* remove = new QPushButton(appQIcon(AppIcons::close(), 14, QColor::fromRgba(kDangerRed)),
                                   QString(), row);
    remove->setObjectName(QStringLiteral("revokeRootButton"));
    remove->setToolTip(QStringLiteral("撤销授权"));
    remove->setFlat(true);
    // The path is captured by value because the list ends with refresh(). removeDir() receives a
    // reference to this captured copy, which lives until the button is really deleted.
    connect(remove, &QPushButton::clicked, this, [this, root] { removeDir(root); });
    line->addWidget(remove);
    _rootsList->addWidget(row);
  }
}

void SettingsPermissionsTab::addDir() {
  FilePickerService* picker = PlatformServices::instance().filePicker();
  if (!picker) return;
  // Set before the picker opens, since a QPointer turns null only if it was already watching the
  // widget when that was destroyed.
  QPointer<SettingsPermissionsTab> self(this);
  const std::optional<QString> dir = picker->pickDirectory(QString());
  if (!dir || dir->isEmpty()) return;
  // The picker runs its own event loop; the dialog may have gone meanwhile.
  if (!self) return;
  _config.authorizeDir(*dir);
  refresh();
}

void SettingsPermissionsTab::removeDir(const QString& root) {
  _config.removeDir(root);
  refresh();
}

void SettingsPermissionsTab::onScanMaxEdited(const QString& text) {
  bool ok = false;
  // Parsed in 64 bits so that a number beyond int, such as 5000000000, still parses and is cut to
  // 2147483647 before the cast.
  const qlonglong n = text.trimmed().toLongLong(&ok);
  // Runs on each edit: typing 500 stores 5, then 50, then 500. Empty text, 12a, 0 or a negative
  // number leaves the last stored limit in force.
  if (!ok || n <= 0) return;
  // The configuration clamps to 1..100 000; the field keeps what was typed.
  _config.setMaxScanEntries(int(std::min<qlonglong>(n, std::numeric_limits<int>::max())));
  // Read back because the stored number can differ from the typed one: after 250000 the field
  // still shows that, while _scanMax holds 100000.
  _scanMax = _config.maxScanEntries();
}

}  // namespace terrakit
