#pragma once
// The edit toolbar: one row of icon buttons with separators, rebuilt in place from the
// descriptors of edit_toolbar_layout, and the assist menu with its switches and the snapping
// tolerance slider. Applying new descriptors keeps every widget that stays, so hover, focus
// and an open menu survive a rebuild.
#include "core/app_clock.h"
#include "core/widgets/toolbar_controls.h"
#include "features/editing/edit_toolbar_layout.h"

#include <QAbstractButton>
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

namespace terrakit {

class ToolbarSep;

// An icon button of the edit toolbar: light blue while disabled, its accent while active,
// slate otherwise; an active button sits on its accent at 14 %. The tooltip shows after
// 400 ms of hovering. Without an action it is disabled.
class EditToolBtn : public QAbstractButton {
  Q_OBJECT
public:
  static constexpr int kTooltipDelayMs = 400;
  static constexpr QRgb kDisabledColor = 0xFFB9D3FF;
  static constexpr QRgb kIdleColor = 0xFF344054;

  explicit EditToolBtn(QWidget* parent = nullptr);

  // Takes the descriptor's face; `action` runs on a tap (none disables the button, as does a
  // descriptor that is not enabled).
  void apply(const EditToolDescriptor& descriptor, std::function<void()> action);
  const EditToolDescriptor& descriptor() const { return _descriptor; }
  bool hasAction() const { return bool(_action); }

  QColor iconColor() const;
  QColor backgroundColor() const;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

private:
  EditToolDescriptor _descriptor;
  std::function<void()> _action;
  bool _hovered = false;
  AppTimer _tooltipTimer;
};

// What the toolbar's controls call.
struct EditToolbarHandlers {
  std::function<void(const EditToolDescriptor&)> run;  // every command but the assist menu
  std::function<void(EditAssistSetting)> toggle;       // a switch of the assist menu
  std::function<void(double)> setTolerance;            // the tolerance slider, in px
};

// The assist menu's content: the switches and the tolerance block, refreshed in place.
class EditAssistMenu : public QMenu {
  Q_OBJECT
public:
  explicit EditAssistMenu(QWidget* parent = nullptr);
  void apply(const EditAssistMenuModel& model, const EditToolbarHandlers& handlers);
  const EditAssistMenuModel& model() const { return _model; }
  QSlider* slider() const { return _slider; }
  QLabel* toleranceLabel() const { return _tolerance; }
  // The row of a switch (clicking it flips the setting and closes the menu).
  QWidget* switchRow(EditAssistSetting setting) const;

private:
  EditAssistMenuModel _model;
  EditToolbarHandlers _handlers;
  QList<QWidget*> _rows;
  QSlider* _slider = nullptr;
  QLabel* _tolerance = nullptr;
  bool _applying = false;
};

class EditToolbar : public QWidget {
  Q_OBJECT
public:
  explicit EditToolbar(QWidget* parent = nullptr);

  void setHandlers(EditToolbarHandlers handlers) { _handlers = std::move(handlers); }
  // Shows `descriptors` in their order and refreshes the assist menu when it is open.
  void apply(const QList<EditToolDescriptor>& descriptors, const EditAssistMenuModel& assist);

  // The shown button of a key ("edit_select", ...), or null.
  EditToolBtn* button(const QString& key) const;
  // The shown buttons' keys in order, with "|" for each separator.
  QStringList layoutKeys() const;
  EditAssistMenu* assistMenu() const { return _menu; }
  bool isAssistMenuOpen() const { return _menu && _menu->isVisible(); }
  // Opens the assist menu below its button, or closes it when open.
  void toggleAssistMenu();
  int applyCount() const { return _applyCount; }

private:
  QHash<QString, EditToolBtn*> _buttons;  // every button made, shown or not
  QHash<QString, ToolbarSep*> _seps;
  QStringList _order;  // shown keys, "|" for separators
  EditToolbarHandlers _handlers;
  EditAssistMenuModel _assist;
  QPointer<EditAssistMenu> _menu;
  ToolbarMenuToggle _menuToggle;
  int _applyCount = 0;
};

}  // namespace terrakit
