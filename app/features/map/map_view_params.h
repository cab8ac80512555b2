#pragma once
// The 21 values through which the home shell and the map view talk. The notifiers belong to
// the home shell (rotationLocked mirrors the map preference) and live as long as the window.
#include "core/value_notifier.h"
#include "features/map/map_stats_record.h"
#include "features/map/unsaved_work.h"

#include <QColor>
#include <QFuture>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace terrakit {

// Anchor shared by the shell and the map view's base-map card overlay.
struct LayerLink {
  QPointer<QWidget> anchor;
};

struct MapViewParams {
  ValueNotifier<MapStats>* stats = nullptr;                   // 1
  ValueNotifier<bool>* showTable = nullptr;                   // 2
  ValueNotifier<bool>* showBaseMapCard = nullptr;             // 3
  ValueNotifier<bool>* gpuOn = nullptr;                       // 4
  CounterNotifier* fitAllSignal = nullptr;                    // 5
  ValueNotifier<QColor>* mapBgColor = nullptr;                // 6
  CounterNotifier* pickBgSignal = nullptr;                    // 7
  CounterNotifier* captureSignal = nullptr;                   // 8
  CounterNotifier* openLayerPanelSignal = nullptr;            // 9
  CounterNotifier* closeLayerPanelSignal = nullptr;           // 10
  std::function<void(bool)> onPanelDrawerChanged;             // 11
  CounterNotifier* printLayoutSignal = nullptr;               // 12
  ValueNotifier<bool>* markerMode = nullptr;                  // 13
  LayerLink* baseMapCardLink = nullptr;                       // 14
  ValueNotifier<std::optional<QString>>* aiPrompt = nullptr;  // 15
  std::function<QFuture<bool>()> requireExportPermission;     // 16
  ValueNotifier<UnsavedWorkState>* unsavedWork = nullptr;     // 17
  // The title bar takes a published toolbar into its tray and deletes it once replaced.
  ValueNotifier<QPointer<QWidget>>* titleToolbar = nullptr;  // 18
  // Read-only here: the map view changes it through onRotationLockedChanged.
  const ValueNotifier<bool>* rotationLocked = nullptr;  // 19
  std::function<void(bool)> onRotationLockedChanged;    // 20
  QStringList initialPaths;                             // 21
};

// The notifiers of the bus, owned together (the home shell owns one; tests make their own).
struct MapViewBus {
  ValueNotifier<MapStats> stats;
  ValueNotifier<bool> showTable{false};
  ValueNotifier<bool> showBaseMapCard{false};
  ValueNotifier<bool> gpuOn{true};
  CounterNotifier fitAllSignal;
  ValueNotifier<QColor> mapBgColor{QColor::fromRgba(0xFFEAF3FF)};
  CounterNotifier pickBgSignal;
  CounterNotifier captureSignal;
  CounterNotifier openLayerPanelSignal;
  CounterNotifier closeLayerPanelSignal;
  CounterNotifier printLayoutSignal;
  ValueNotifier<bool> markerMode{false};
  LayerLink baseMapCardLink;
  ValueNotifier<std::optional<QString>> aiPrompt;
  ValueNotifier<UnsavedWorkState> unsavedWork;
  ValueNotifier<QPointer<QWidget>> titleToolbar;
  ValueNotifier<bool> rotationLocked{false};

  // Params wired to these notifiers; the callbacks are left for the owner to fill.
  MapViewParams params() {
    MapViewParams p;
    p.stats = &stats;
    p.showTable = &showTable;
    p.showBaseMapCard = &showBaseMapCard;
    p.gpuOn = &gpuOn;
    p.fitAllSignal = &fitAllSignal;
    p.mapBgColor = &mapBgColor;
    p.pickBgSignal = &pickBgSignal;
    p.captureSignal = &captureSignal;
    p.openLayerPanelSignal = &openLayerPanelSignal;
    p.closeLayerPanelSignal = &closeLayerPanelSignal;
    p.printLayoutSignal = &printLayoutSignal;
    p.markerMode = &markerMode;
    p.baseMapCardLink = &baseMapCardLink;
    p.aiPrompt = &aiPrompt;
    p.unsavedWork = &unsavedWork;
    p.titleToolbar = &titleToolbar;
    p.rotationLocked = &rotationLocked;
    return p;
  }
};

}  // namespace terrakit
