#pragma once
// The layer actions of one layer entry for the 3D toolbars: per toolbar layer type, which
// actions exist, in which order, in which menu group and how important each is, and the
// factory that turns an action into its title-bar button.
#include "core/widgets/app_icon.h"
#include "features/map/layer_ref.h"
#include "features/map/toolbar_resolver.h"
#include "features/map/toolbar_selection_state.h"

#include <QList>
#include <QPointer>
#include <QRgb>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QWidget;

namespace terrakit {

class MapViewState;

// The button label of an action: Chinese for the layer actions, the id's own name for the
// display actions from `sendToBack` on.
QString layerActionLabel(LayerActionId id);

// Makes the title-bar buttons of one layer entry.
class LayerActionWidgetFactory {
public:
  LayerActionWidgetFactory(MapViewState& map, LRefPtr entry);

  // The button of `id` for the entry: the opacity button for `opacity`, else a toolbar button
  // that is disabled exactly when the action has no operation for this entry.
  QWidget* buildEnabled(LayerActionId id) const;
  static std::pair<AppIconDescription, QString> _iconLabel(LayerActionId id);
  static QRgb accentOf(LayerActionId id);
  const LRefPtr& entry() const { return _entry; }

private:
  // What a tap starts; empty when the action does nothing for this entry.
  std::function<void()> operationOf(LayerActionId id) const;

  QPointer<MapViewState> _map;
  LRefPtr _entry;
};

struct ToolbarActionDescriptor {
  LayerActionId id;
  ActionTier tier;
  std::function<QWidget*()> build;  // makes the button; nothing is made before it runs
  std::optional<QString> group;     // "样式", "处理", "质检" or "输出"
  QString toString() const;
};

// Every non-vector type gives tier a; a vector action its table tier, a when it has none.
ActionTier _tierFor(ToolbarLayerType type, LayerActionId id);

// One descriptor per slot of the type's catalog, in slot order.
QList<ToolbarActionDescriptor> buildLayerActionCatalog(
    const std::shared_ptr<LayerActionWidgetFactory>& factory, ToolbarLayerType type);

// The 3D toolbars' buttons for the entry: the tier-a buttons of its action catalog, in catalog
// order.
QList<QWidget*> singleLayerActions3D(MapViewState& map, const LRefPtr& entry);

}  // namespace terrakit
