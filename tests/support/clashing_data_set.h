#pragma once
// Another data set beside an export: the shapefile "out.shp" whose side files an export named
// "out" in another format would write over, and the files of a folder with their bytes, to show
// that it stayed as it was.
#include "support/gdal_fixtures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>

namespace terrakit::test {

// Every file of `folder`, hidden ones too, with its bytes.
inline QMap<QString, QByteArray> filesIn(const QString& folder) {
  QMap<QString, QByteArray> out;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
    QFile f(folder + u'/' + name);
    out.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
  }
  return out;
}

// "out.shp" in `folder`: one layer "out" of two squares in EPSG 4527. GDAL's message on
// failure, else the empty text.
inline QString writeOutShapefile(const QString& folder) {
  return writeSquares(folder + QStringLiteral("/out.shp"), "ESRI Shapefile",
                      {QStringLiteral("out")}, 2, 4527);
}

}  // namespace terrakit::test
