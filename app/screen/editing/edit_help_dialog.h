#pragma once
// The help of feature editing: seven topics in the form of the layer help. The note of the
// vertex topic depends on whether features are selected in the edit session when it opens.
#include "core/widgets/help_topics_dialog.h"

#include <QFuture>

namespace terrakit {

enum class EditHelpDiagram { none, vertexBox, finishSketch, topology };

struct EditHelpTopic {
  QString title;
  AppIconDescription icon;
  QString summary;
  QStringList steps;
  QString note;
  EditHelpDiagram diagram = EditHelpDiagram::none;
};

// The seven topics in tab order; `vertexBoxLimitedToSelection`: the session has selected
// features, so box selection of vertices keeps to them.
QList<EditHelpTopic> buildEditHelpTopics(bool vertexBoxLimitedToSelection);

// Draws `diagram` into a box of `size` (nothing for none).
void paintEditHelpDiagram(QPainter& painter, QSizeF size, EditHelpDiagram diagram);

class EditHelpDialog : public HelpTopicsDialog {
  Q_OBJECT
public:
  explicit EditHelpDialog(bool vertexBoxLimitedToSelection, QWidget* parent = nullptr);
  bool vertexBoxLimitedToSelection() const { return _limited; }

private:
  bool _limited;
};

// Shows the dialog over `context`'s window, on the first topic; finishes when it closes.
QFuture<void> showEditHelpDialog(QWidget* context, bool vertexBoxLimitedToSelection);

}  // namespace terrakit
