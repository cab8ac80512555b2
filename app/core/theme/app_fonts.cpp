/*
 * Finds the font folders and loads their files into Qt's font database. The two functions chain
 * through the default argument, so a plain registerAppFonts() searches appFontDirs().
 */
#include "core/theme/app_fonts.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStandardPaths>

namespace terrakit {

QStringList appFontDirs() {
  QStringList dirs =
      QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                QStringLiteral("terrakit/fonts"), QStandardPaths::LocateDirectory);
  dirs << QStringLiteral("/usr/local/share/terrakit/fonts");
  QStringList out;
  for (const QString& dir : dirs) {
    // Made absolute and cleaned first, so two spellings of one folder compare equal and its fonts
    // aren't registered twice.
    const QString clean = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    if (!out.contains(clean)) out << clean;
  }
  return out;
}

QList<int> registerAppFonts(const QStringList& dirs) {
  QList<int> ids;
  for (const QString& dir : dirs) {
    const QFileInfoList files = QDir(dir).entryInfoList(
        {QStringLiteral("*.ttf"), QStringLiteral("*.otf"), QStringLiteral("*.ttc")},
        QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& file : files) {
      const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
      // addApplicationFont answers -1 for a file it cannot load.
      if (id >= 0) ids << id;
    }
  }
  return ids;
}

}  // namespace terrakit
