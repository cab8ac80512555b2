#include "features/status/map_background_picker.h"

#include "core/widgets/color_picker_dialog.h"

#include <QPointer>

namespace terrakit {

ColorPickerDialog* pickMapBackgroundColor(QWidget* parent, ValueNotifier<QColor>* mapBgColor) {
  if (!mapBgColor) return nullptr;
  // Titled by what it colours, as the toolbar's "地图底色" names it: the map, not a layer.
  auto* dialog = new ColorPickerDialog(mapBgColor->value(), QStringLiteral("地图底色"), parent);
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
