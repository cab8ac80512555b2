#pragma once
// The rows of the layer panel: one per entry of the layer list and one per base map, the
// empty state shown instead of the list, and the eased look a row takes when it is built again.
#include "core/app_animation.h"
#include "features/map/layer_ref.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace terrakit {

class LayerPanel;
class CompactLayerSwitch;
struct BaseMapSource;

// The box look of a row: fill, border and how much of the active row's shadow shows (0..1).
struct RowLook {
  QColor fill;
  QColor border;
  double shadow = 0;
};

// Eases a row from the look its entry had before the row was built again into the new one.
class RowLookFade : public QObject {
  Q_OBJECT
public:
  RowLookFade(std::optional<RowLook> from, RowLook to, int durationMs, QWidget* row);
  ~RowLookFade() override;
  RowLook current() const;
  RowLook target() const { return _to; }

private:
  RowLook _from;
  RowLook _to;
  double _t = 1;
  std::unique_ptr<AppAnimation> _anim;
};

// Shown instead of the list when the layer list is empty; what it shows depends on the height
// it gets: nothing below 72, the bare title below 220, else icon, title and hint.
class EmptyLayerState : public QWidget {
  Q_OBJECT
public:
  enum class Mode { nothing, titleOnly, full };
  explicit EmptyLayerState(QWidget* parent = nullptr);
  static Mode modeForHeight(double height);
  Mode mode() const { return _mode; }

protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  Mode _mode = Mode::nothing;
};

// One entry row of the layer list; object name "item_" + the entry's id.
class LayerPanelRow : public QWidget {
  Q_OBJECT
public:
  struct Look {
    bool active = false;
    bool selected = false;
    bool interactive = true;
    bool reorderEnabled = true;
  };

  LayerPanelRow(LayerPanel& panel, IndexedLRef row, Look look, QWidget* parent = nullptr);

  const LRefPtr& entry() const { return _row.item; }
  int index() const { return _row.index; }
  const Look& look() const { return _look; }
  bool dimmed() const;
  QString nameText() const { return _name; }
  QString statusText() const { return _status; }
  QString metaText() const { return _meta; }
  QColor tone() const { return _tone; }
  // The tone when the entry is visible, else grey.
  QColor shownTone() const;

  QWidget* textBlock() const { return _text; }
  QWidget* dragHandle() const { return _handle; }
  CompactLayerSwitch* visibilitySwitch() const { return _switch; }

  QSize minimumSizeHint() const override;
  // The look the row eases into.
  RowLook targetLook() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  LayerPanel& _panel;
  RowLookFade* _fade = nullptr;
  IndexedLRef _row;
  Look _look;
  QString _name, _status, _meta;
  QColor _tone;
  QWidget* _text = nullptr;
  QWidget* _handle = nullptr;
  CompactLayerSwitch* _switch = nullptr;
};

// One base map of the base-map list; object name "panelbase_" + the source's name.
class BaseSourcePanelRow : public QWidget {
  Q_OBJECT
public:
  BaseSourcePanelRow(LayerPanel& panel, int index, std::shared_ptr<BaseMapSource> source,
                     bool active, bool editing, QWidget* parent = nullptr);

  const std::shared_ptr<BaseMapSource>& source() const { return _source; }
  bool isActive() const { return _active; }
  QString statusText() const;
  QWidget* textBlock() const { return _text; }
  QWidget* dragHandle() const { return _handle; }
  CompactLayerSwitch* visibilitySwitch() const { return _switch; }
  RowLook targetLook() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  LayerPanel& _panel;
  RowLookFade* _fade = nullptr;
  std::shared_ptr<BaseMapSource> _source;
  bool _active;
  bool _editing;
  QWidget* _text = nullptr;
  QWidget* _handle = nullptr;
  CompactLayerSwitch* _switch = nullptr;
};

}  // namespace terrakit
