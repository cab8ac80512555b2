#pragma once
// Which paths from outside the workbench reach the map's path loader.
#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>

namespace terrakit {

// The data-set paths among the program's arguments, in argument order.
QStringList collectStartupOpenPaths(const QStringList& arguments);
bool isStartupFileExtension(const QString& lowerExt);

}  // namespace terrakit
