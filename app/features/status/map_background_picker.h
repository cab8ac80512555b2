#pragma once
// The colour picker of the map background.
#include "core/value_notifier.h"

#include <QColor>

class QWidget;

namespace terrakit {

class ColorPickerDialog;

// Opens the picker titled "图层颜色" at the current colour; a chosen colour becomes the new
// value, a cancelled picker changes nothing. Returns the open dialog (it deletes itself).
ColorPickerDialog* pickMapBackgroundColor(QWidget* parent, ValueNotifier<QColor>* mapBgColor);

}  // namespace terrakit
