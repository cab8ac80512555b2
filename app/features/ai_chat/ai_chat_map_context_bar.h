#pragma once
// The one-line summary of the open map under the chat panel's header: how many layers, the active
// one, and what is selected.
#include "core/agent/map_snapshot.h"
#include "core/theme/app_ui_metrics.h"

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace terrakit {

class AppIcon;

// The layer flagged active or named by the snapshot's active id, else the first layer; nothing
// without a snapshot or layers.
std::optional<LayerSummary> activeLayerOf(const std::optional<MapSnapshot>& snapshot);
// "暂无图层", or "3 个图层 · 活动：道路 · 已选 2 个图层 · 已选 5 个要素".
QString mapContextText(const std::optional<MapSnapshot>& snapshot);

class AiChatMapContextBar : public QWidget {
  Q_OBJECT
public:
  explicit AiChatMapContextBar(QWidget* parent = nullptr);

  void setSnapshot(const std::optional<MapSnapshot>& snapshot);
  void applyDensity(AppUiDensity density);
  const QString& text() const { return _text; }
  QLabel* label() const { return _label; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void elide();

  AppIcon* _icon;
  QLabel* _label;
  QString _text;
};

}  // namespace terrakit
