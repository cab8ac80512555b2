/*
 * Builds the settings dialog as a tab bar above a stack of pages, where the bar's index directly
 * picks the page. Stores that the arguments leave null are replaced by the process-wide instances,
 * and the callbacks pass through to the about tab. The page area gets a fixed size computed from
 * the parent's top-level window; an event filter on that window repeats the computation on each
 * resize.
 */
#include "features/settings/settings_dialog.h"

#include "core/agent/agent_fs_config.h"
#include "core/deployment_settings.h"
#include "core/theme/app_ui_scope.h"
#include "core/theme/app_workbench_theme.h"
#include "features/map/map_stats.h"
#include "features/settings/settings_about_tab.h"
#include "features/settings/settings_display_tabs.h"
#include "features/settings/settings_map_tab.h"
#include "features/settings/settings_permissions_tab.h"
#include "features/settings/settings_services_tab.h"
#include "features/settings/settings_widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace terrakit {

SettingsDialog::SettingsDialog(SettingsDialogArgs args, QWidget* parent)
    : AppDialog(parent), _args(std::move(args)) {
  setObjectName(QStringLiteral("settingsDialog"));
  setWindowTitle(QStringLiteral("设置"));
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(parent);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 20, 24, 16);
  col->setSpacing(0);
  col->addWidget(new AppIcon(SettingsIcons::gear(), 24, theme.primary, 1.8, this), 0,
                 Qt::AlignHCenter);
  col->addSpacing(12);
  auto* title = new QLabel(QStringLiteral("设置"), this);
  QFont tf = title->font();
  tf.setBold(true);
  tf.setPixelSize(18);
  title->setFont(tf);
  title->setAlignment(Qt::AlignCenter);
  col->addWidget(title);
  col->addSpacing(16);

  // Scroll buttons let the bar be narrower than its labels, which matters because resizeToWindow()
  // caps its width.
  _tabs = new QTabBar(this);
  _tabs->setObjectName(QStringLiteral("settingsTabBar"));
  _tabs->setUsesScrollButtons(true);
  _tabs->setExpanding(false);
  _tabs->setDrawBase(false);
  // The order must match the list of pages added below and kServicesTab: "服务" is sixth, so its
  // index is 5.
  for (const char* label : {"权限", "地图", "渲染", "主题", "关于", "服务"})
    _tabs->addTab(QString::fromUtf8(label));
  col->addWidget(_tabs);
  col->addSpacing(12);

  _pages = new QStackedWidget(this);
  _pages->setObjectName(QStringLiteral("settingsPages"));
  _permissions = new SettingsPermissionsTab(fsConfig(), this);
  _map = new SettingsMapTab(mapPreferences(), this);
  _render = new SettingsRenderTab(_args.gpuOn, this);
  _theme = new SettingsThemeTab(nullptr, this);
  _about = new SettingsAboutTab({.updateService = _args.updateService,
                                 .onRequestExit = _args.onRequestExit,
                                 .onWithdrawPrivacyConsent = _args.onWithdrawPrivacyConsent},
                                this);
  _services = new SettingsServicesTab(
      _args.deploymentSettings ? *_args.deploymentSettings : DeploymentSettings::instance(), this);
  for (QWidget* tab : {static_cast<QWidget*>(_permissions), static_cast<QWidget*>(_map),
                       static_cast<QWidget*>(_render), static_cast<QWidget*>(_theme),
                       static_cast<QWidget*>(_about), static_cast<QWidget*>(_services)})
    _pages->addWidget(settingsTabBody(tab));
  // Connected once both sides are filled. The bar already selected its first tab while the labels
  // were added, so both indexes are set explicitly below instead of relying on a signal.
  connect(_tabs, &QTabBar::currentChanged, _pages, &QStackedWidget::setCurrentIndex);
  _tabs->setCurrentIndex(0);
  _pages->setCurrentIndex(0);
  col->addWidget(_pages, 1);
  col->addSpacing(12);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _done = new QPushButton(QStringLiteral("完成"), this);
  _done->setFlat(true);
  connect(_done, &QPushButton::clicked, this, &QDialog::accept);
  actions->addWidget(_done);
  col->addLayout(actions);

  // Resize events go to the top-level window, not to the dialog, hence the filter. Without a
  // parent there is nothing to follow.
  if (QWidget* window = parent ? parent->window() : nullptr) window->installEventFilter(this);
  // The theme can change from the 主题 tab while the dialog is open.
  onAppUiChanged(this, [this] { restyleSettings(this); });
  // Comes last because adjustSize() needs the finished layout.
  resizeToWindow();
}

// A 1280×720 window gives 1184 → 520 by 500; a 300×400 one gives 204 → 280 by 180 → 260, so the
// lower bounds can exceed what the window leaves free.
QSize SettingsDialog::contentSizeFor(QSize window) {
  return {std::clamp(window.width() - 96, 280, 520), std::clamp(window.height() - 220, 260, 520)};
}

AgentFsConfig& SettingsDialog::fsConfig() const {
  return _args.fsConfig ? *_args.fsConfig : AgentFsConfig::instance();
}

MapPreferences& SettingsDialog::mapPreferences() const {
  return _args.mapPreferences ? *_args.mapPreferences : MapPreferences::instance();
}

QSize SettingsDialog::contentSize() const { return _pages->size(); }

void SettingsDialog::showServicesTab() { _tabs->setCurrentIndex(kServicesTab); }

// Fixes the page area first and then lets the dialog shrink or grow around it. With no parent a
// 1280×720 window is assumed, which gives pages of 520×500.
void SettingsDialog::resizeToWindow() {
  QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
  const QSize content = contentSizeFor(window ? window->size() : QSize(1280, 720));
  _pages->setFixedSize(content);
  _tabs->setMaximumWidth(content.width());
  adjustSize();
}

// Only observes: the event is passed on to the base class, so the window still handles its own
// resize.
bool SettingsDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && parentWidget() && watched == parentWidget()->window())
    resizeToWindow();
  return AppDialog::eventFilter(watched, event);
}

// The dialog deletes itself when closed, so the returned pointer is valid only until then; a
// caller that keeps it longer needs a QPointer.
SettingsDialog* showMapSettingsDialog(QWidget* context, SettingsDialogArgs args) {
  auto* dialog = new SettingsDialog(std::move(args), context);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  openAppModal(dialog, true);
  return dialog;
}

}  // namespace terrakit
