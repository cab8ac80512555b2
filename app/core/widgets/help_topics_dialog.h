#pragma once
// The frame shared by the layer help and the edit help: a 720 × 480 dialog with topic tabs on
// the left and the chosen topic on the right (when to use it, numbered steps, a small schematic
// drawing and a note), closed by "知道了".
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_icon.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QPainter;
class QPushButton;
class QScrollArea;

namespace terrakit {

// One topic as the frame shows it; `diagram` 0 means no drawing.
struct HelpPaneContent {
  QString title;
  AppIconDescription icon;
  QString summary;
  QStringList steps;
  QString note;
  int diagram = 0;
};

// Draws diagram `diagram` (never 0) into a box of `size`.
using HelpDiagramPaint = std::function<void(QPainter&, QSizeF size, int diagram)>;

// The box of a topic's drawing: full width, 150 high. It repaints only when its diagram changes
// (and when it is resized or exposed).
class HelpDiagramBox : public QWidget {
  Q_OBJECT
public:
  static constexpr int kHeight = 150;
  HelpDiagramBox(int diagram, HelpDiagramPaint paint, QWidget* parent = nullptr);
  int diagram() const { return _diagram; }
  void setDiagram(int diagram);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  int _diagram;
  HelpDiagramPaint _paint;
};

class HelpTopicsDialog : public AppDialog {
  Q_OBJECT
public:
  static constexpr QRgb kAccent = 0xFF0B61F4;
  static constexpr QRgb kChosenTabBackground = 0xFFEAF2FF;
  static constexpr QRgb kNoteBackground = 0xFFEAF2FF;
  static constexpr QRgb kTitleIcon = 0xFF22A3FF;
  static constexpr int kContentWidth = 720;
  static constexpr int kContentHeight = 480;
  static constexpr int kTabListWidth = 132;

  HelpTopicsDialog(const QString& title, QList<HelpPaneContent> topics, HelpDiagramPaint paint,
                   QWidget* parent = nullptr);

  const QList<HelpPaneContent>& topics() const { return _topics; }
  int chosenTopic() const { return _chosen; }
  // Makes `index` the chosen topic and rebuilds the tabs and the pane.
  void chooseTopic(int index);

  const QList<QPushButton*>& tabs() const { return _tabs; }
  QWidget* content() const { return _content; }
  QWidget* pane() const { return _pane; }
  // The diagram box of the chosen topic; null when its diagram is none.
  HelpDiagramBox* diagramBox() const { return _diagramBox; }
  // The texts of the chosen topic's pane as shown.
  QString paneTitle() const;
  QStringList blockTitles() const;
  QStringList stepTexts() const;
  QString noteText() const;
  QPushButton* closeButton() const { return _close; }

private:
  void rebuild();

  QList<HelpPaneContent> _topics;
  HelpDiagramPaint _paint;
  int _chosen = 0;
  QWidget* _content = nullptr;
  QWidget* _tabList = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _pane = nullptr;
  HelpDiagramBox* _diagramBox = nullptr;
  QList<QPushButton*> _tabs;
  QPushButton* _close = nullptr;
};

// Shows `dialog` as a modal dialog over its parent's window (it is deleted when it closes); the
// future finishes when it closes.
QFuture<void> openHelpTopicsDialog(HelpTopicsDialog* dialog);

}  // namespace terrakit
