#pragma once
// The help of the layer toolbars: eight topics, each with when to use it, numbered steps, a
// small drawing and a note. It changes nothing in the map.
#include "core/widgets/help_topics_dialog.h"

#include <QFuture>

namespace terrakit {

enum class LayerHelpDiagram { none, layerStack, vectorTools, rasterTiles, batch };

struct LayerHelpTopic {
  QString title;
  AppIconDescription icon;
  QString summary;
  QStringList steps;
  QString note;
  LayerHelpDiagram diagram = LayerHelpDiagram::none;
};

// The eight topics in tab order.
const QList<LayerHelpTopic>& layerHelpTopics();

// Draws `diagram` into a box of `size` (nothing for none).
void paintLayerHelpDiagram(QPainter& painter, QSizeF size, LayerHelpDiagram diagram);

class LayerHelpDialog : public HelpTopicsDialog {
  Q_OBJECT
public:
  explicit LayerHelpDialog(QWidget* parent = nullptr);
};

// Shows the dialog over `context`'s window, on the first topic; finishes when it closes.
QFuture<void> showLayerHelpDialog(QWidget* context);

}  // namespace terrakit
