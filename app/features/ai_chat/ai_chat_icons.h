#pragma once
// Outline icons more than one of the chat panel's widgets shows (24-unit stroke icons of the
// workbench's icon family).
#include "core/widgets/app_icon.h"

namespace terrakit {

const AppIconDescription& chatHistoryIcon();  // a clock with a turning arrow
const AppIconDescription& chatCloseIcon();    // a cross
const AppIconDescription& chatZoomIcon();     // a magnifier
const AppIconDescription& chatResetIcon();    // a circular arrow turning back

}  // namespace terrakit
