#pragma once
// Sizes of the chat panel's own widgets that change with the workbench density.
#include "core/theme/app_ui_metrics.h"

namespace terrakit {

// The one of three values that goes with `density`.
constexpr int byDensity(AppUiDensity density, int compact, int standard, int comfortable) {
  switch (density) {
    case AppUiDensity::compact:
      return compact;
    case AppUiDensity::comfortable:
      return comfortable;
    case AppUiDensity::standard:
      break;
  }
  return standard;
}

}  // namespace terrakit
