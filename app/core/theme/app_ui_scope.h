#pragma once
// AppUiScope wraps every page: it resolves the UI metrics for its size and the display
// preferences, builds the Qt look of the current workbench theme with them and installs it on
// the application. Widgets below read what it resolved through the getters at the bottom.
#include "core/theme/app_theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace terrakit {

class AppUiScope : public QWidget {
  Q_OBJECT
public:
  explicit AppUiScope(AppWorkbenchThemeId themeId = AppWorkbenchThemeId::a,
                      QWidget* parent = nullptr);

  // The page inside the scope (owned by it); an empty box stands in while there is none.
  void setChild(QWidget* child);
  QWidget* child() const { return _child; }

  void setThemeId(AppWorkbenchThemeId id);
  AppWorkbenchThemeId themeId() const { return _themeId; }

  const AppToolkitTheme& toolkitTheme() const { return _theme; }
  const AppWorkbenchTheme& theme() const { return _theme.workbench; }
  const AppUiMetrics& metrics() const { return _theme.metrics; }
  double textScale() const { return _theme.textScale; }
  AppFormFactor formFactor() const { return _formFactor; }

  // The platform's own text scale (font DPI / 96 when not set); tests pin it.
  void setPlatformTextScale(std::optional<double> scale);
  // Whether the look is installed on the QApplication (on by default).
  void setAppliesToApplication(bool on);

  // The nearest scope around `widget` (parents are followed, across dialog windows too).
  static AppUiScope* of(const QWidget* widget);

signals:
  // Theme, metrics or text scale changed.
  void changed();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void refresh();
  double platformTextScale() const;

  AppWorkbenchThemeId _themeId;
  QPointer<QWidget> _child;
  QWidget* _placeholder = nullptr;
  AppToolkitTheme _theme;
  AppFormFactor _formFactor;
  std::optional<double> _platformTextScale;
  bool _appliesToApp = true;
  bool _initialised = false;
};

// Process-wide notice that a scope's look changed; widgets that size or paint themselves from
// the metrics or theme re-read them on it.
class AppUiChanges : public QObject {
  Q_OBJECT
public:
  static AppUiChanges& instance();
signals:
  void changed();
};

// Calls `fn` (in `receiver`'s context) whenever a scope's look changes.
QMetaObject::Connection onAppUiChanged(QObject* receiver, std::function<void()> fn);

// The metrics that apply inside `widget` (its scope's, times any ContentScale around it);
// the standard preset outside a scope.
AppUiMetrics uiMetrics(const QWidget* widget);
// Desktop everywhere.
AppFormFactor formFactor(const QWidget* widget);
// The text scale applied inside `widget` (1.0 outside a scope).
double appTextScaleOf(const QWidget* widget);

}  // namespace terrakit
