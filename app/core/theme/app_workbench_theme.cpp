/*
 * Builds the fixed colour records once and publishes which of them is chosen. A choice travels as
 * an enum value inside the program and as a short text key in the preference store, with a pair of
 * functions converting between the two. Setting a theme stores the key and then updates the
 * notifier, while loading only updates the notifier. Listeners are told of real changes only,
 * because both notifiers ignore a value they already hold.
 */
#include "core/theme/app_workbench_theme.h"

#include "core/app_prefs.h"

namespace terrakit {

namespace {

// The top byte is alpha, and fromRgba keeps it: 0xDDFFFFFF becomes white at 221/255, about 87 %
// opaque.
QColor argb(quint32 v) { return QColor::fromRgba(v); }

AppWorkbenchTheme makeTheme(AppWorkbenchThemeId id, const char* title, const char* description,
                            AppBrightness brightness, const std::array<quint32, 23>& c) {
  AppWorkbenchTheme t;
  t.id = id;
  t.title = QString::fromUtf8(title);
  t.description = QString::fromUtf8(description);
  t.brightness = brightness;
  // Position is the only link between a colour and its role, so this list must keep the order of
  // the number tables below. A new role needs a pointer here, a larger array size and a value in
  // each theme; a table left one short still compiles and its last role becomes fully transparent.
  QColor* roles[] = {&t.background,    &t.titleBar,    &t.surface,       &t.surfaceAlt,
                     &t.floatingPanel, &t.backdropMid, &t.mapBackground, &t.fieldFill,
                     &t.divider,       &t.border,      &t.textPrimary,   &t.textSecondary,
                     &t.textMuted,     &t.primary,     &t.primaryStrong, &t.primarySoft,
                     &t.secondary,     &t.success,     &t.warning,       &t.danger,
                     &t.shadow,        &t.accentStart, &t.accentEnd};
  for (size_t i = 0; i < c.size(); ++i) *roles[i] = argb(c[i]);
  return t;
}

std::array<AppWorkbenchTheme, 4> buildThemes() {
  using Id = AppWorkbenchThemeId;
  // The order must follow the enum, since forId() uses the id as an index into this array.
  return {
      makeTheme(Id::a, "A 钴蓝工作台", "主基准主题，适合日常 GIS 作业。", AppBrightness::light,
                {0xFFF4F8FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFF8FBFF, 0xDDFFFFFF, 0xFFF5F9FF,
                 0xFFEAF3FF, 0xFFF8FBFF, 0xFFE6EEF9, 0xFFD8E7FF, 0xFF101828, 0xFF667085,
                 0xFF98A2B3, 0xFF0B61F4, 0xFF0B63F6, 0xFFEAF2FF, 0xFF20C7E8, 0xFF10B981,
                 0xFFD98C00, 0xFFE05243, 0x140B3B8A, 0xFF0B61F4, 0xFF20C7E8}),
      makeTheme(Id::b, "B 电感紫工作台", "偏分析和智能感，保持浅色低眩光。", AppBrightness::light,
                {0xFFF7F4FF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFBF9FF, 0xE6FFFFFF, 0xFFF2EEFF,
                 0xFFF1ECFF, 0xFFFBF9FF, 0xFFE9DDFD, 0xFFD8C7FF, 0xFF1E1435, 0xFF6B5A82,
                 0xFFA294B5, 0xFF7C3AED, 0xFF6D28D9, 0xFFF1E8FF, 0xFF06B6D4, 0xFF8B5CF6,
                 0xFFD98C00, 0xFFE05243, 0x1A4C1D95, 0xFF7C3AED, 0xFF06B6D4}),
      makeTheme(Id::c, "C 橄榄自然工作台", "贴近林业和自然资源场景，强调克制与耐看。",
                AppBrightness::light,
                {0xFFF6FBF8, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFF7FBF8, 0xE6FFFFFF, 0xFFF2F7F1,
                 0xFFF2F4F5, 0xFFF7FBF8, 0xFFDCEAE3, 0xFFCADFD4, 0xFF12231D, 0xFF637A70,
                 0xFF94A8A0, 0xFF1F7A4D, 0xFF145C3A, 0xFFEAF4EE, 0xFF0F8B8D, 0xFF18A058,
                 0xFFD98C00, 0xFFE05243, 0x17145C3A, 0xFF1F7A4D, 0xFF0F8B8D}),
      makeTheme(Id::d, "D 暗色未来工作台", "低眩光暗色主题，适合夜间和大屏监看。",
                AppBrightness::dark,
                {0xFF070B14, 0xFF0A1220, 0xFF0E1726, 0xFF131F33, 0xE60E1726, 0xFF09111E,
                 0xFF0C1828, 0xFF131F33, 0xFF1F3656, 0xFF2A4165, 0xFFF7FAFF, 0xFF93A4BB,
                 0xFF64748B, 0xFF0B63F6, 0xFF2F80FF, 0xFF10284E, 0xFF20C7E8, 0xFF23C483,
                 0xFFF5A524, 0xFFFF5F7A, 0x66000000, 0xFF0B63F6, 0xFF20C7E8}),
  };
}

}  // namespace

// The stops lie in the painter's logical coordinates, so `rect` has to be the area as it will be
// painted. Pad spread continues the end colours beyond its corners.
QLinearGradient AppWorkbenchTheme::accentGradient(const QRectF& rect) const {
  QLinearGradient g(rect.topLeft(), rect.bottomRight());
  g.setColorAt(0, accentStart);
  g.setColorAt(1, accentEnd);
  g.setSpread(QGradient::PadSpread);
  return g;
}

const std::array<AppWorkbenchTheme, 4>& AppWorkbenchTheme::all() {
  // Built on first use and kept until the program ends, so references handed out by forId() stay
  // valid.
  static const std::array<AppWorkbenchTheme, 4> themes = buildThemes();
  return themes;
}

const AppWorkbenchTheme& AppWorkbenchTheme::forId(AppWorkbenchThemeId id) {
  return all()[size_t(id)];
}

// Replaces the alpha instead of multiplying it: 0.5 on a colour that is already 87 % opaque gives
// 50 %, not 43 %. Values outside the range are clamped, so 1.4 acts as 1.0.
QColor appColorAt(const QColor& color, double opacity) {
  QColor c = color;
  c.setAlphaF(float(qBound(0.0, opacity, 1.0)));
  return c;
}

QString appWorkbenchThemeKey(AppWorkbenchThemeId id) {
  switch (id) {
    case AppWorkbenchThemeId::a:
      return QStringLiteral("a");
    case AppWorkbenchThemeId::b:
      return QStringLiteral("b");
    case AppWorkbenchThemeId::c:
      return QStringLiteral("c");
    case AppWorkbenchThemeId::d:
      return QStringLiteral("d");
  }
  // Reached only by a value outside the enumerators; it gives the same fallback as the parser.
  return QStringLiteral("a");
}

// Accepts every key that appWorkbenchThemeKey() writes, so a stored choice survives the round
// trip. The longer words are read but not produced there; the next explicit choice replaces them
// with a letter.
AppWorkbenchThemeId appWorkbenchThemeFromString(const std::optional<QString>& value) {
  if (!value) return AppWorkbenchThemeId::a;
  const QString& v = *value;
  if (v == u"b" || v == u"purple") return AppWorkbenchThemeId::b;
  if (v == u"c" || v == u"olive") return AppWorkbenchThemeId::c;
  if (v == u"d" || v == u"darkFuture") return AppWorkbenchThemeId::d;
  return AppWorkbenchThemeId::a;
}

AppWorkbenchThemeNotifier& AppWorkbenchThemeNotifier::instance() {
  static AppWorkbenchThemeNotifier n;
  return n;
}

void AppWorkbenchThemeNotifier::setValue(AppWorkbenchThemeId id) {
  if (_value == id) return;
  // Assigned before the signal, so a slot that calls value() already sees the new theme.
  _value = id;
  emit changed(id);
}

void setAppWorkbenchTheme(AppWorkbenchThemeId id) {
  // Written even when the theme is already active, since the check for an unchanged value sits in
  // the notifier and not here.
  AppPrefs::instance().set(PrefKeys::workbenchTheme, appWorkbenchThemeKey(id).toStdString());
  appWorkbenchTheme().setValue(id);
}

// Does not write to the store. If the result is theme A while the notifier still has its initial
// value, no signal is sent.
void loadAppWorkbenchThemePreference() {
  appWorkbenchTheme().setValue(
      appWorkbenchThemeFromString(AppPrefs::instance().getString(PrefKeys::workbenchTheme)));
}

AppThemeModeNotifier& AppThemeModeNotifier::instance() {
  static AppThemeModeNotifier n;
  return n;
}

void AppThemeModeNotifier::setValue(AppThemeMode mode) {
  if (_value == mode) return;
  _value = mode;
  emit changed(mode);
}

void loadAppThemeModePreference() {
  const auto v = AppPrefs::instance().getString(PrefKeys::themeMode);
  // A missing value matches neither word below, so light stays in place.
  AppThemeMode mode = AppThemeMode::light;
  if (v == QStringLiteral("dark"))
    mode = AppThemeMode::dark;
  else if (v == QStringLiteral("system"))
    mode = AppThemeMode::system;
  appThemeMode().setValue(mode);
}

}  // namespace terrakit
