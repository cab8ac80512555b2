#include "features/status/map_background_picker.h"

#include <QColorDialog>

namespace terrakit {

QColorDialog* pickMapBackgroundColor(QWidget* parent, ValueNotifier<QColor>* mapBgColor) {
  if (!mapBgColor) return nullptr;
  auto* dialog = new QColorDialog(mapBgColor->value(), parent);
  dialog->setWindowTitle(QStringLiteral("图层颜色"));
  dialog->setOption(QColorDialog::DontUseNativeDialog);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(dialog, &QColorDialog::colorSelected, dialog, [mapBgColor](const QColor& c) {
    if (c.isValid()) mapBgColor->setValue(c);
  });
  dialog->open();
  return dialog;
}

}  // namespace terrakit
