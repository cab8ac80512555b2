/*
 * Loads the qtbase catalogue into a translator owned by the application; after one success,
 * further calls answer true at once, whatever directory they name.
 */
#include "core/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace terrakit {

bool installQtChineseTranslations(const QString& directory) {
  static QTranslator* installed = nullptr;
  if (installed) return true;
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  const QString dir =
      directory.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : directory;
  auto* translator = new QTranslator(app);
  // qtbase holds the texts of the widgets and dialogs.
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                        QStringLiteral("_"), dir)) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  // Set only after a successful load, so a failed call can be repeated with another directory.
  installed = translator;
  return true;
}

}  // namespace terrakit
