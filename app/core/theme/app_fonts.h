#pragma once
// The workbench's own font files: the interface font, HarmonyOS Sans SC, first in the theme's
// font list, is installed by set-up into a "terrakit/fonts" folder of the system's data folders
// (/usr/local/share/terrakit/fonts) and registered with the application at start. Without it
// the theme's next fonts are used.
#include <QList>
#include <QStringList>

namespace terrakit {

// The folders looked in, in order, each once: "terrakit/fonts" under every data folder the
// system names (XDG_DATA_DIRS), then /usr/local/share/terrakit/fonts, where set-up puts them.
QStringList appFontDirs();

// Registers every TrueType and OpenType file of `dirs` (not their subfolders) with the
// application's font database; answers the ids of the fonts registered, for
// QFontDatabase::removeApplicationFont. A file that is not a font is passed over.
QList<int> registerAppFonts(const QStringList& dirs = appFontDirs());

}  // namespace terrakit
