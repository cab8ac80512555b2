/*
 * Collects the icon makers of each set in one process-wide list and hands out sorted copies.
 * Registration objects append to it from their constructors, and both they and the reader hold the
 * same mutex.
 */
#include "core/widgets/app_icon_registry.h"

#include <QMutex>

#include <algorithm>

namespace terrakit {

namespace {

// Filled while the library's static objects are made, read afterwards.
struct Registry {
  QMutex mutex;
  QList<AppIconRegistryEntry> entries;
};

// Created on first call, so a registration object in another source file can use it whatever order
// the static objects are built in.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

AppIconRegistration::AppIconRegistration(
    const char* set, std::initializer_list<std::pair<const char*, AppIconMaker>> icons) {
  Registry& r = registry();
  QMutexLocker lock(&r.mutex);
  // Set "app_icon" and icon "AppIcons::close" give "app_icon.AppIcons::close". Names are not
  // checked for duplicates.
  for (const auto& [name, make] : icons)
    r.entries.append(
        {QString::fromLatin1(set) + QLatin1Char('.') + QString::fromLatin1(name), make});
}

QList<AppIconRegistryEntry> registeredAppIcons() {
  Registry& r = registry();
  QMutexLocker lock(&r.mutex);
  // Sorting a copy leaves the stored list in registration order.
  QList<AppIconRegistryEntry> out = r.entries;
  std::sort(
      out.begin(), out.end(),
      [](const AppIconRegistryEntry& a, const AppIconRegistryEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace terrakit
