#include "features/status/map_background_picker.h"

#include "core/widgets/color_picker_dialog.h"

#include <QPointer>

namespace terrakit {

ColorPickerDialog* pickMapBackgroundColor(QWidget* parent, ValueNotifier<QColor>* mapBgColor) {
  if (!mapBgColor) return nullptr;
  // The workbench's one colour picker, under the title its other colour choices share.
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
