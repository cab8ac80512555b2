/*
 * Supplies the format table, the planned target paths and the user-facing texts for vector
 * exports. The batch plan turns layer names into file names through the same cleaning function
 * that callers can use for a single name, then counts equal results and builds one target per name
 * in input order. Whether a file exists is asked through a callback from the caller. The message
 * functions work purely on the lists handed in, and the format table is the one object kept
 * between calls.
 */
#include "features/export/export_formats.h"

#include "features/open/data_set_opening.h"

#include <QDir>
#include <QHash>

namespace terrakit {

// Built on the first call and kept until the program ends, so the reference stays valid. The
// export dialog matches its chips to these entries by position.
const QList<VectorExportFormat>& vectorExportFormats() {
  static const QList<VectorExportFormat> formats = {
      {QStringLiteral("geojson"), QStringLiteral("geojson"), QStringLiteral("GeoJSON"),
       QStringLiteral("GeoJSON (.geojson)")},
      {QStringLiteral("shp"), QStringLiteral("shp"), QStringLiteral("ESRI Shapefile"),
       QStringLiteral("Shapefile (.shp)")},
      {QStringLiteral("gpkg"), QStringLiteral("gpkg"), QStringLiteral("GPKG"),
       QStringLiteral("GeoPackage (.gpkg)")},
      {QStringLiteral("kml"), QStringLiteral("kml"), QStringLiteral("KML"),
       QStringLiteral("KML (.kml)")},
      {QStringLiteral("fgb"), QStringLiteral("fgb"), QStringLiteral("FlatGeobuf"),
       QStringLiteral("FlatGeobuf (.fgb)")},
      {QStringLiteral("csv"), QStringLiteral("csv"), QStringLiteral("CSV"),
       QStringLiteral("CSV (.csv)")},
      {QStringLiteral("dxf"), QStringLiteral("dxf"), QStringLiteral("DXF"),
       QStringLiteral("DXF (.dxf)")},
      {QStringLiteral("gml"), QStringLiteral("gml"), QStringLiteral("GML"),
       QStringLiteral("GML (.gml)")},
      {QStringLiteral("tab"), QStringLiteral("tab"), QStringLiteral("MapInfo File"),
       QStringLiteral("MapInfo TAB (.tab)")},
  };
  return formats;
}

std::optional<VectorExportFormat> vectorExportFormatById(const QString& id) {
  for (const VectorExportFormat& f : vectorExportFormats()) {
    if (f.id == id) return f;
  }
  return std::nullopt;
}

QList<BatchExportTarget> planBatchExportTargets(
    const QString& directory, const std::function<bool(const QString&)>& fileExists,
    const QString& extension, const QStringList& layerNames) {
  const QString ext = extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension;
  QStringList fileNames;
  QHash<QString, int> uses;
  // Counting has to finish before targets are built, since the first of two equal names is known
  // as a duplicate once the second is counted. With "shp", the names "a:b" and "a?b" both give
  // "a_b.shp": the count is 2 and both are marked.
  for (const QString& name : layerNames) {
    const QString file = sanitizeExportFileName(name) + QLatin1Char('.') + ext;
    fileNames << file;
    ++uses[file];
  }
  const QDir dir(directory);
  QList<BatchExportTarget> out;
  out.reserve(layerNames.size());
  for (qsizetype i = 0; i < layerNames.size(); ++i) {
    BatchExportTarget t;
    t.layerName = layerNames[i];
    t.path = QDir::cleanPath(dir.filePath(fileNames[i]));
    t.duplicate = uses.value(fileNames[i]) > 1;
    // An empty callback is allowed and leaves `exists` false; calling it would throw.
    t.exists = fileExists && fileExists(t.path);
    out << t;
  }
  return out;
}

// Replacement runs before simplified(), so a tab becomes "_" and not a space. " a/b.. " turns into
// "a_b.." and then "a_b".
QString sanitizeExportFileName(const QString& layerName) {
  QString name = layerName;
  for (QChar& c : name) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == u'<' || u == u'>' || u == u':' || u == u'"' || u == u'/' || u == u'\\' ||
        u == u'|' || u == u'?' || u == u'*') {
      c = QLatin1Char('_');
    }
  }
  name = name.simplified();
  qsizetype end = name.size();
  while (end > 0 && (name[end - 1] == QLatin1Char('.') || name[end - 1] == QLatin1Char(' '))) --end;
  name = name.left(end).trimmed();
  // A layer named after its file ("a_xiaoban.shp") gives its stem: the export adds its own.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // The test `dot > 0` keeps a name with its sole dot in front from being emptied.
  if (dot > 0 && supportedOpenFileExtensions().contains(name.mid(dot + 1).toLower()))
    name = name.left(dot).trimmed();
  return name.isEmpty() ? QStringLiteral("图层") : name;
}

QString exportClashItems(const QList<ExportPlan::Clash>& clashes) {
  QStringList items;
  for (const ExportPlan::Clash& c : clashes)
    items << (c.file == c.dataSet
                  ? QStringLiteral("「%1」本身是一个数据集").arg(c.file)
                  : QStringLiteral("「%1」属于数据集「%2」").arg(c.file, c.dataSet));
  return items.join(QStringLiteral("；"));
}

QString exportClashText(const QString& targetName, const QList<ExportPlan::Clash>& clashes) {
  // One arg() call fills both places, so a "%2" inside a file name is inserted as it stands.
  return QStringLiteral(
             "导出「%1」会改写同一文件夹中其他数据集的文件：%2。为保护这些数据，导出未进行，"
             "没有写入任何文件。请换一个文件名。")
      .arg(targetName, exportClashItems(clashes));
}

QString replacedFilesText(const QStringList& files) { return files.join(QStringLiteral("、")); }

QString renamedFieldsText(const QList<ExportPlan::RenamedField>& renamed) {
  // Without this return, the introduction would stand alone with no names after it.
  if (renamed.isEmpty()) return {};
  QStringList items;
  for (const ExportPlan::RenamedField& r : renamed)
    items << QStringLiteral("%1 → %2").arg(r.name, r.written);
  return QStringLiteral("字段名过长，已缩短：") + items.join(QStringLiteral("、"));
}

}  // namespace terrakit
