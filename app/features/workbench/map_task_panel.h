#pragma once
// The long work that runs in the background while the user goes on with the map (dissolve,
// overlay, outlines and the like): a card along the bottom of the map area with one row per
// running task, its progress and "取消". It follows the running tasks and is hidden while none
// runs in the background; tasks shown by a progress dialog of their own are left out.
#include "core/app_clock.h"

#include <QHash>
#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace terrakit {

class AppTaskProgress;

class MapTaskPanel : public QWidget {
  Q_OBJECT
public:
  explicit MapTaskPanel(QWidget* parent = nullptr, AppClock* clock = nullptr);

  // One row per listed task, in the order they started.
  QList<AppTaskProgress*> rows() const;
  // Reads the running tasks again.
  void refresh();

protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // Centred along the bottom of the map area, at its own height.
  void place();

  AppClock* _clock;
  QVBoxLayout* _rows = nullptr;
  QHash<quint64, AppTaskProgress*> _byId;
};

// Puts the panel on `mapWidget`, which it keeps itself placed on.
MapTaskPanel* attachMapTaskPanel(QWidget* mapWidget);

}  // namespace terrakit
