/*
 * Implements two settings pages whose controls write straight to shared state and are then redrawn
 * from it. A click calls a setter, the change signal leads to sync(), and sync() sets each row,
 * button and icon from the current values, so changes made elsewhere show up the same way. The
 * theme page matches its rows to values by position, which ties the constant tables to the order
 * in which rows are built. File-association actions run asynchronously behind one busy flag that
 * sync() turns into disabled buttons and a spinner.
 */
#include "features/settings/settings_display_tabs.h"

#include "core/app_prefs.h"
#include "core/async/when_finished.h"
#include "core/theme/app_ui_metrics.h"
#include "core/theme/app_ui_scope.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_busy_indicator.h"
#include "core/widgets/app_toast.h"
#include "features/settings/settings_widgets.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace terrakit {

namespace {

QLabel* boldHeading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

// The text is escaped because it is placed inside HTML; a plain "<" in it would otherwise be taken
// as the start of a tag.
QLabel* noteText(const QString& text, QWidget* parent) {
  // Line height 1.5.
  auto* label = new QLabel(QStringLiteral("<div style=\"line-height: 150%;\">") +
                               text.toHtmlEscaped() + QStringLiteral("</div>"),
                           parent);
  label->setWordWrap(true);
  return label;
}

QString densityName(AppUiDensity d) {
  switch (d) {
    case AppUiDensity::compact:
      return QStringLiteral("紧凑");
    case AppUiDensity::standard:
      return QStringLiteral("标准");
    case AppUiDensity::comfortable:
      return QStringLiteral("舒适");
  }
  // Reached only by a value outside the enumerators; it keeps the function returning a usable
  // name.
  return QStringLiteral("标准");
}

// Position i belongs to _scaleButtons[i]. The constructor builds the buttons from this table and
// sync() compares by the same index, so the order may change but both must keep using the table.
const double kTextScales[] = {0.9, 1.0, 1.1, 1.25};
// Runs parallel to the densities table in the constructor and to _densityRows. Automatic has to
// stay first, since sync() rewrites the description of row 0.
const AppUiDensityMode kDensityModes[] = {AppUiDensityMode::automatic, AppUiDensityMode::compact,
                                          AppUiDensityMode::standard,
                                          AppUiDensityMode::comfortable};

}  // namespace

// ---- 渲染 ----------------------------------------------------------------------------------

SettingsRenderTab::SettingsRenderTab(ValueNotifier<bool>* gpuOn, QWidget* parent)
    : QWidget(parent), _gpuOn(gpuOn) {
  setObjectName(QStringLiteral("settingsRenderTab"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);

  auto* mode =
      new SettingsGroup(SettingsIcons::chip(), QStringLiteral("渲染模式"),
                        QStringLiteral("优先使用 GPU 渲染；原生渲染不可用时会回退到 CPU。"), this);
  _gpuRow = new SettingsSwitchRow(
      QStringLiteral("优先使用 GPU 渲染"), QString(),
      [this](bool on) {
        // sync() is called here as well as through the signal: with no notifier nothing would be
        // emitted, and this call puts the switch back to off.
        if (_gpuOn) _gpuOn->setValue(on);
        sync();
      },
      mode);
  mode->content()->addWidget(_gpuRow);
  col->addWidget(mode);

  auto* pyramid =
      new SettingsGroup(SettingsIcons::pyramid(), QStringLiteral("影像金字塔"),
                        QStringLiteral("大影像会先显示预览，再按需构建高清瓦片索引。"), this);
  pyramid->content()->addWidget(noteText(
      QStringLiteral("加载大型 TIF 时，底部会显示构建进度。构建失败时仍保留低清预览，可在影像图层"
                     "菜单中重建金字塔。"),
      pyramid));
  col->addWidget(pyramid);

  auto* native =
      new SettingsGroup(SettingsIcons::package(), QStringLiteral("原生依赖"),
                        QStringLiteral("mivo.dll、mivo_map.dll 与 proj.db 需随安装包分发。"), this);
  native->content()->addWidget(noteText(
      QStringLiteral("如果依赖缺失，界面会提示缺少的文件。mivo_map.dll 不可用时会回退 CPU，复杂图层"
                     "会明显变慢。"),
      native));
  col->addWidget(native);
  col->addStretch(1);

  // Keeps the switch right when the value is changed from outside this page.
  if (_gpuOn) connect(_gpuOn, &NotifierBase::changed, this, &SettingsRenderTab::sync);
  sync();
}

// A missing notifier counts as off, so the row then shows the CPU description.
void SettingsRenderTab::sync() {
  const bool on = _gpuOn ? _gpuOn->value() : false;
  _gpuRow->setOn(on);
  _gpuRow->setDescription(on ? QStringLiteral("矢量图层优先走原生 GPU 管线，适合大数据浏览。")
                             : QStringLiteral("当前使用 CPU 兜底绘制，适合排查渲染问题。"));
}

// ---- 主题 ----------------------------------------------------------------------------------

SettingsThemeTab::SettingsThemeTab(FileAssociationService* associations, QWidget* parent)
    : QWidget(parent), _associations(associations ? associations : &fileAssociationService()) {
  setObjectName(QStringLiteral("settingsThemeTab"));
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(parent ? parent : this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);

  // 1. Workbench theme.
  auto* themes =
      new SettingsGroup(SettingsIcons::palette(), QStringLiteral("界面主题"),
                        QStringLiteral("阶段一工作台母版：A/B/C/D 四套主题可切换。"), this);
  for (const AppWorkbenchTheme& t : AppWorkbenchTheme::all()) {
    // The id is copied so that the click handler captures a plain value rather than the loop's
    // reference. Rows are appended in the order of all(), which sync() relies on to pair them up
    // again.
    const AppWorkbenchThemeId id = t.id;
    auto* row = new SettingsRadioRow(
        t.title, t.description, [id] { setAppWorkbenchTheme(id); }, new WorkbenchThemeSwatch(t),
        themes);
    _themeRows << row;
    themes->content()->addWidget(row);
  }
  col->addWidget(themes);

  // 2. Text size and density.
  auto* display =
      new SettingsGroup(SettingsIcons::text(), QStringLiteral("显示与密度"),
                        QStringLiteral("文字大小与控件密度分别调整，修改后立即生效。"), this);
  display->content()->addWidget(boldHeading(QStringLiteral("文字大小"), display));
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  for (double scale : kTextScales) {
    // Rounding removes floating-point residue before the label is made: 1.1 × 100 becomes "110%"
    // and 1.25 × 100 becomes "125%".
    auto* b = new QPushButton(QString::number(qRound(scale * 100)) + QStringLiteral("%"), display);
    b->setObjectName(QStringLiteral("textScaleSegment"));
    b->setCheckable(true);
    group->addButton(b);
    // Uses clicked, which setChecked() does not emit, so the checks set by sync() are not written
    // back as if the user had chosen them.
    connect(b, &QPushButton::clicked, this, [scale] { setAppUiTextScale(scale); });
    _scaleButtons << b;
    segments->addWidget(b);
  }
  segments->addStretch(1);
  display->content()->addLayout(segments);
  display->content()->addWidget(boldHeading(QStringLiteral("界面密度"), display));
  const struct {
    const char* title;
    const char* description;
  } densities[] = {{"自动", ""},
                   {"紧凑", "减少控件和间距占用，适合较低逻辑分辨率。"},
                   {"标准", "平衡地图空间、信息量和操作舒适度。"},
                   {"舒适", "增大控件和间距，适合较高逻辑分辨率。"}};
  // The bound 4 is the length of both tables; a new density needs an entry in each and a larger
  // bound.
  for (int i = 0; i < 4; ++i) {
    const AppUiDensityMode mode = kDensityModes[i];
    auto* row = new SettingsRadioRow(
        QString::fromUtf8(densities[i].title), QString::fromUtf8(densities[i].description),
        [mode] { setAppUiDensityMode(mode); }, nullptr, display);
    _densityRows << row;
    display->content()->addWidget(row);
  }
  auto* resetLine = new QHBoxLayout;
  resetLine->addStretch(1);
  _reset = new QPushButton(appQIcon(AppIcons::refresh(), 16, theme.textSecondary),
                           QStringLiteral("恢复推荐设置"), display);
  connect(_reset, &QPushButton::clicked, this, &SettingsThemeTab::resetUiPrefs);
  resetLine->addWidget(_reset);
  display->content()->addLayout(resetLine);
  col->addWidget(display);

  // 3. File associations.
  auto* assoc =
      new SettingsGroup(SettingsIcons::folder(), QStringLiteral("文件关联"),
                        QStringLiteral("把常用 GIS 数据注册为本软件的打开方式候选。"), this);
  auto* assocLine = new QHBoxLayout;
  auto* kinds = new QLabel(
      QStringLiteral(
          "支持 shp、gpkg、kml、dxf、tif、mbtiles 等，不包含图片、JSON、CSV 和数据库文件。"),
      assoc);
  kinds->setWordWrap(true);
  assocLine->addWidget(kinds, 1);
  _unregister = new QPushButton(QStringLiteral("取消关联"), assoc);
  connect(_unregister, &QPushButton::clicked, this, [this] {
    // The action captures the service pointer and not the tab, so it does not itself depend on the
    // tab staying alive.
    runFileAssociationAction([s = _associations] { return s->unregisterAssociations(); });
  });
  assocLine->addWidget(_unregister);
  _register = new QPushButton(appQIcon(SettingsIcons::folder(), 16, theme.primary),
                              QStringLiteral("注册关联文件"), assoc);
  _register->setObjectName(QStringLiteral("filledButton"));
  // A child of the button, placed over its left edge at a fixed offset. While it is visible sync()
  // removes the button's icon.
  _spinner = new AppSpinner(14, 2, std::nullopt, _register);
  _spinner->move(8, 8);
  _spinner->hide();
  connect(_register, &QPushButton::clicked, this, [this] {
    runFileAssociationAction([s = _associations] { return s->registerAssociations(); });
  });
  assocLine->addWidget(_register);
  assoc->content()->addLayout(assocLine);
  col->addWidget(assoc);
  col->addStretch(1);

  // Each source that sync() reads has its own signal. The general UI notification is added because
  // the density in effect and the icon colour depend on more than the stored choices.
  connect(&appWorkbenchTheme(), &AppWorkbenchThemeNotifier::changed, this, &SettingsThemeTab::sync);
  connect(&appUiPreferences(), &AppUiPreferences::textScaleChanged, this, &SettingsThemeTab::sync);
  connect(&appUiPreferences(), &AppUiPreferences::densityModeChanged, this,
          &SettingsThemeTab::sync);
  onAppUiChanged(this, [this] { sync(); });
  sync();
}

// Redraws everything from the current preferences and the busy flag and writes no preference, so
// it can be called at any time once the constructor has created the rows and buttons.
void SettingsThemeTab::sync() {
  const AppWorkbenchThemeId current = appWorkbenchTheme().value();
  const auto& all = AppWorkbenchTheme::all();
  for (int i = 0; i < _themeRows.size(); ++i) _themeRows[i]->setSelected(all[i].id == current);

  const double scale = appUiPreferences().textScale();
  // A tolerant comparison, since the scale is a double; exact equality could miss a value such as
  // 1.1 that differs in its last bits.
  for (int i = 0; i < _scaleButtons.size(); ++i)
    _scaleButtons[i]->setChecked(qFuzzyCompare(kTextScales[i], scale));

  const AppUiDensityMode mode = appUiPreferences().densityMode();
  for (int i = 0; i < _densityRows.size(); ++i)
    _densityRows[i]->setSelected(kDensityModes[i] == mode);
  // The automatic row also names the density now in effect: if the metrics report compact, the
  // text ends in "紧凑".
  _densityRows[0]->setDescription(QStringLiteral("按窗口大小自动连续调整，当前接近：") +
                                  densityName(uiMetrics(this).density));

  _register->setEnabled(!_fileAssociationBusy);
  _unregister->setEnabled(!_fileAssociationBusy);
  _spinner->setVisible(_fileAssociationBusy);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  // The icon is drawn anew each time because its colour is fixed when it is made; this is how it
  // follows a theme change.
  _register->setIcon(_fileAssociationBusy ? QIcon()
                                          : appQIcon(SettingsIcons::folder(), 16, theme.primary));
}

// Covers more than this page shows: content scale and chat width are set back too, to 1.0 and 360.
// The controls are not touched here, as they follow the preference signals.
void SettingsThemeTab::resetUiPrefs() {
  resetAppUiPreferences();
  AppPrefs::instance().set(PrefKeys::contentScale, 1.0);
  AppPrefs::instance().set(PrefKeys::chatWidth, 360.0);
  AppToast::success(this, QStringLiteral("已恢复推荐显示设置。"));
}

// Sets the busy flag, starts the action and leaves the outcome to the finish handler, which shows
// one toast and clears the flag. The early return also protects direct callers, for whom the
// disabled buttons are no barrier.
void SettingsThemeTab::runFileAssociationAction(
    std::function<QFuture<FileAssociationResult>()> action) {
  if (_fileAssociationBusy) return;  // one action at a time
  _fileAssociationBusy = true;
  sync();
  // The tab may be destroyed while the action runs, for instance when the dialog is closed; the
  // handler then finds a null pointer and does nothing.
  QPointer<SettingsThemeTab> self(this);
  auto finish = [self](const QFuture<FileAssociationResult>& f) {
    if (!self) return;
    try {
      // result() rethrows an exception stored in the future, so a failed action ends up in the
      // catch blocks, while a completed one reports through its success field.
      const FileAssociationResult r = f.result();
      if (r.success)
        AppToast::success(self, r.message);
      else
        AppToast::error(self, r.message);
    } catch (const std::exception& e) {
      AppToast::error(self, QStringLiteral("文件关联操作失败：") + QString::fromUtf8(e.what()));
    } catch (...) {
      AppToast::error(self, QStringLiteral("文件关联操作失败：未知错误"));
    }
    // Placed after the try block so that success, a reported failure and an exception all make the
    // buttons usable again.
    self->_fileAssociationBusy = false;
    self->sync();
  };
  QFuture<FileAssociationResult> future;
  try {
    future = action();
  } catch (...) {
    // An action that throws before returning a future is turned into a failed future. Both kinds
    // of failure then take the same path; otherwise the flag would stay set and further actions
    // would be refused.
    future = QtFuture::makeExceptionalFuture<FileAssociationResult>(std::current_exception());
  }
  whenFinished(future, this, finish);
}

}  // namespace terrakit
