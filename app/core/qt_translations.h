#pragma once
// Qt's own Chinese texts (file dialogs, standard buttons, context menus), from the system's Qt
// translation files.
#include <QString>

namespace terrakit {

// Installs Qt's Simplified Chinese translations into the running application, once per process.
// `directory` defaults to Qt's own translations folder. False when the files are not there
// (the application then keeps Qt's English texts).
bool installQtChineseTranslations(const QString& directory = {});

}  // namespace terrakit
