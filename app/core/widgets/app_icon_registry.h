#pragma once
// Every icon description the workbench draws, by name. Each icon set registers its
// descriptions where it defines them, so a set cannot be added without its icons being
// listed, and one check can draw them all.
#include <QList>
#include <QString>

#include <initializer_list>
#include <utility>

#include "core/widgets/app_icon.h"

namespace terrakit {

using AppIconMaker = AppIconDescription (*)();

struct AppIconRegistryEntry {
  QString name;  // "<set>.<icon>"
  AppIconMaker make = nullptr;
};

// Registers the icons of one set when the library loads; made once per set at namespace scope.
class AppIconRegistration {
public:
  AppIconRegistration(const char* set,
                      std::initializer_list<std::pair<const char*, AppIconMaker>> icons);
};

// The registered icons, sorted by name.
QList<AppIconRegistryEntry> registeredAppIcons();

}  // namespace terrakit
