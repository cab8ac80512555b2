#include "features/status/map_background_picker.h"

#include "features/panels/color_picker_dialog.h"

#include <QPointer>

namespace terrakit {

ColorPickerDialog* pickMapBackgroundColor(QWidget* parent, ValueNotifier<QColor>* mapBgColor) {
  if (!mapBgColor) return nullptr;
  auto* dialog = new ColorPickerDialog(mapBgColor->value(), QStringLiteral("图层颜色"), parent);
  QPointer<ValueNotifier<QColor>> target(mapBgColor);
  (void)openAppModalForAnswer<bool>(
      dialog,
      [dialog, target](int code) {
        if (code == QDialog::Accepted && target) target->setValue(dialog->color());
        return code == QDialog::Accepted;
      },
      false);
  return dialog;
}

}  // namespace terrakit
