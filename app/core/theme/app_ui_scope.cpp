/*
 * Derives one look from the scope's size, the display preferences, the platform text scale and the
 * theme id. Resizes, preference signals and the look setters lead to refresh(), which compares the
 * outcome with the stored record and rebuilds, installs and announces it only on a difference. The
 * free getters work from the other end: they climb from a widget to its nearest scope and read
 * that record, or fall back to defaults.
 */
#include "core/theme/app_ui_scope.h"

#include <QScreen>
#include <QVBoxLayout>

namespace terrakit {

AppUiChanges& AppUiChanges::instance() {
  static AppUiChanges c;
  return c;
}

// The receiver is the connection's context object, so Qt drops the connection when it is destroyed
// and `fn` may capture it.
QMetaObject::Connection onAppUiChanged(QObject* receiver, std::function<void()> fn) {
  return QObject::connect(&AppUiChanges::instance(), &AppUiChanges::changed, receiver,
                          std::move(fn));
}

AppUiScope::AppUiScope(AppWorkbenchThemeId themeId, QWidget* parent)
    : QWidget(parent), _themeId(themeId) {
  setObjectName(QStringLiteral("appUiScope"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  _placeholder = new QWidget(this);
  col->addWidget(_placeholder);
  auto& prefs = appUiPreferences();
  connect(&prefs, &AppUiPreferences::textScaleChanged, this, [this] { refresh(); });
  connect(&prefs, &AppUiPreferences::densityModeChanged, this, [this] { refresh(); });
  // Fills the record before the first resize, so the getters have a complete theme as soon as the
  // scope exists.
  refresh();
}

void AppUiScope::setChild(QWidget* child) {
  if (_child == child) return;
  auto* col = static_cast<QVBoxLayout*>(layout());
  if (_child) {
    col->removeWidget(_child);
    // Deferred deletion lets a page replace itself from one of its own signal handlers.
    _child->deleteLater();
  }
  _child = child;
  if (child) {
    child->setParent(this);
    col->addWidget(child);
    _placeholder->hide();
  } else {
    _placeholder->show();
  }
}

void AppUiScope::setThemeId(AppWorkbenchThemeId id) {
  if (_themeId == id && _initialised) return;
  _themeId = id;
  refresh();
}

void AppUiScope::setPlatformTextScale(std::optional<double> scale) {
  _platformTextScale = scale;
  refresh();
}

void AppUiScope::setAppliesToApplication(bool on) {
  _appliesToApp = on;
  refresh();
}

double AppUiScope::platformTextScale() const {
  if (_platformTextScale) return *_platformTextScale;
  // Linux has no separate text-size setting; the font DPI is how users enlarge text.
  const QScreen* s = screen();
  if (!s) return 1.0;
  // 96 dpi counts as 1.0, so 120 dpi gives 1.25; a reported value of zero or less falls back to
  // 1.0.
  const double dpi = s->logicalDotsPerInchY();
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

void AppUiScope::refresh() {
  const QSizeF size = this->size();
  const auto& prefs = appUiPreferences();
  const AppUiMetrics metrics =
      prefs.densityMode() == AppUiDensityMode::automatic
          ? autoMetricsForSize(size)
          : AppUiMetrics::preset(resolveAppUiDensity(prefs.densityMode(), size));
  const double textScale = appEffectiveTextScale(platformTextScale(), prefs.textScale());
  const bool same = _initialised && metrics == _theme.metrics && textScale == _theme.textScale &&
                    _themeId == _theme.workbench.id;
  _formFactor = resolveFormFactor(size);
  if (same) return;
  // The record is replaced before the toolkit theme is applied and the signals go out, so
  // listeners read the new values and a nested refresh() with unchanged inputs stops at the
  // comparison above.
  _theme = AppTheme::forWorkbench(_themeId, metrics.density, metrics, textScale);
  _initialised = true;
  if (_appliesToApp) applyAppToolkitTheme(_theme);
  update();
  emit changed();
  emit AppUiChanges::instance().changed();
}

void AppUiScope::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refresh();
}

AppUiScope* AppUiScope::of(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* scope = qobject_cast<const AppUiScope*>(w)) return const_cast<AppUiScope*>(scope);
  }
  return nullptr;
}

// Inside a scope the reference points into the scope's own record, which the next effective
// refresh() overwrites; copy the theme to keep it longer.
const AppWorkbenchTheme& AppWorkbenchTheme::of(const QWidget* widget) {
  if (auto* scope = AppUiScope::of(widget)) return scope->theme();
  return forId(AppWorkbenchThemeId::a);
}

AppUiMetrics uiMetrics(const QWidget* widget) {
  // ContentScale marks itself with "appContentScale"; scales nest.
  double factor = 1.0;
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (auto* scope = qobject_cast<const AppUiScope*>(w)) {
      // Factors gathered below the scope multiply: 1.1 inside 1.25 gives 1.375, turning a 34 pixel
      // control into 46.75. The scope check comes first, so a mark on the scope itself or above it
      // has no effect.
      return factor == 1.0 ? scope->metrics() : scope->metrics().scaled(factor);
    }
    const QVariant s = w->property("appContentScale");
    if (s.isValid()) factor *= s.toDouble();
  }
  const AppUiMetrics standard = AppUiMetrics::standard();
  return factor == 1.0 ? standard : standard.scaled(factor);
}

AppFormFactor formFactor(const QWidget* widget) {
  if (auto* scope = AppUiScope::of(widget)) return scope->formFactor();
  return {};
}

double appTextScaleOf(const QWidget* widget) {
  if (auto* scope = AppUiScope::of(widget)) return scope->textScale();
  return 1.0;
}

}  // namespace terrakit
