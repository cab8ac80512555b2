#pragma once
// Building blocks shared by the settings tabs: the scrolling tab body, the framed group card,
// radio rows, switch rows, the theme swatch, the numeric field width and the tabs' icons.
#include "core/theme/app_ui_metrics.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"

#include <QLabel>
#include <QWidget>

#include <functional>

class QLabel;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

namespace terrakit {

class AppSwitch;

// The tab's content in a vertical scroll view, 4 px of room on the right for the scroll bar.
QScrollArea* settingsTabBody(QWidget* content);

// Width of the tabs' numeric fields for a resolved density: 96, 104 or 120 px.
int settingsNumericFieldWidth(AppUiDensity density);
// The same for the density around `widget`.
int settingsNumericFieldWidth(const QWidget* widget);

// A framed card: an icon in a small tinted square, the bold title and the grey one-line
// description, then the content 12 px below.
class SettingsGroup : public QWidget {
  Q_OBJECT
public:
  SettingsGroup(const AppIconDescription& icon, const QString& title, const QString& description,
                QWidget* parent = nullptr);
  QVBoxLayout* content() const { return _content; }
  QString title() const { return _titleText; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString _titleText;
  QVBoxLayout* _content = nullptr;
};

// One choice of a radio group: radio button, optional swatch, title over description. Tapping
// the row or its radio button calls `onChosen`, also when the row is already selected.
class SettingsRadioRow : public QWidget {
  Q_OBJECT
public:
  SettingsRadioRow(const QString& title, const QString& description, std::function<void()> onChosen,
                   QWidget* swatch = nullptr, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool isSelected() const { return _selected; }
  void setDescription(const QString& description);
  QString titleText() const;
  QString descriptionText() const;
  QRadioButton* radio() const { return _radio; }
  QLabel* titleLabel() const { return _title; }
  void applyLook();

protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  std::function<void()> _onChosen;
  bool _selected = false;
  QRadioButton* _radio = nullptr;
  QLabel* _title = nullptr;
  QLabel* _description = nullptr;
};

// A title over a description with a switch at the right end.
class SettingsSwitchRow : public QWidget {
  Q_OBJECT
public:
  SettingsSwitchRow(const QString& title, const QString& description,
                    std::function<void(bool)> onChanged, QWidget* parent = nullptr);
  void setOn(bool on);  // shows the value without calling back
  void setDescription(const QString& description);
  QString descriptionText() const;
  AppSwitch* toggle() const { return _switch; }

private:
  AppSwitch* _switch = nullptr;
  QLabel* _description = nullptr;
  bool _syncing = false;
};

// A 42 × 28 framed preview of a workbench theme: three stripes (surface, primary, secondary).
class WorkbenchThemeSwatch : public QWidget {
  Q_OBJECT
public:
  explicit WorkbenchThemeSwatch(const AppWorkbenchTheme& theme, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {42, 28}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  const AppWorkbenchTheme& _theme;
};

// One line of text cut with an ellipsis when it does not fit; text() keeps the whole text.
class SettingsElidedLabel : public QLabel {
  Q_OBJECT
public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
};

// Text colours taken from the workbench theme; they follow a theme change (restyleSettings).
enum class SettingsColor { textPrimary, textSecondary, textMuted, divider };
void setSettingsColor(QWidget* widget, SettingsColor role);
// Applies the current theme again to every themed colour and radio row under `root`.
void restyleSettings(QWidget* root);

// A wrapping label in a theme colour, or in a fixed colour.
QLabel* settingsNote(const QString& text, SettingsColor role, QWidget* parent = nullptr);
QLabel* settingsNote(const QString& text, const QColor& color, QWidget* parent = nullptr);

namespace SettingsIcons {
AppIconDescription gear();
AppIconDescription shield();
AppIconDescription filter();
AppIconDescription folder();
AppIconDescription plus();
AppIconDescription target();
AppIconDescription warning();
AppIconDescription compass();
AppIconDescription chip();
AppIconDescription pyramid();
AppIconDescription package();
AppIconDescription palette();
AppIconDescription text();
AppIconDescription search();
AppIconDescription download();
AppIconDescription check();
AppIconDescription letterCircle();
AppIconDescription chevronRight();
}  // namespace SettingsIcons

}  // namespace terrakit
