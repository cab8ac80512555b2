#pragma once
// Small pure helpers that the toolbar actions share: the vector export formats, the plan of a
// batch export and the cleaning of layer names into file names. They keep no state and touch
// no files themselves.
#include "core/mivo/mivo_native.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace terrakit {

// One file format of the layer exports.
struct VectorExportFormat {
  QString id;
  QString extension;  // without the dot
  QString driver;     // the engine's driver name
  QString label;      // what the export dialogs show

  bool operator==(const VectorExportFormat&) const = default;
};

// The nine formats in the order the export dialogs list them; "geojson" first.
const QList<VectorExportFormat>& vectorExportFormats();
// The format with exactly this id (case-sensitive); none otherwise. Callers fall back to
// "geojson".
std::optional<VectorExportFormat> vectorExportFormatById(const QString& id);

// One planned file of a batch export.
struct BatchExportTarget {
  QString layerName;       // as given
  QString path;            // folder + cleaned name + "." + extension
  bool duplicate = false;  // another layer of the batch maps to the same file name
  bool exists = false;     // a file is already at the path

  bool operator==(const BatchExportTarget&) const = default;
};

// One target per layer name, in order. One leading dot of `extension` is dropped; names that
// clean to the same file name (compared exactly) are all marked duplicate; `fileExists` is
// asked once per path.
QList<BatchExportTarget> planBatchExportTargets(
    const QString& directory, const std::function<bool(const QString&)>& fileExists,
    const QString& extension, const QStringList& layerNames);

// A layer name made usable as a file name: the characters that file systems refuse and every
// control character become "_", white space collapses to single spaces, trailing dots and
// spaces go, a data-set extension at the end (".shp", ".gpkg", …) goes, and an empty result
// becomes "图层".
QString sanitizeExportFileName(const QString& layerName);

// Why an export to the file `targetName` is not carried out: each file of another data set that
// it would write or remove, with that data set, and what to do instead. The same text wherever
// an export is refused for it (the export dialog, the batch export, the assistant's tools).
QString exportClashText(const QString& targetName, const QList<ExportPlan::Clash>& clashes);
// The clashes alone: "「out.prj」属于数据集「out.shp」；…".
QString exportClashItems(const QList<ExportPlan::Clash>& clashes);

// The existing files an export replaces, for the overwrite question: "a、b、c".
QString replacedFilesText(const QStringList& files);

// The field names a format could not hold whole, for the export's end message:
// "字段名过长，已缩短：修建日期 → 修建日、小班面积 → 小班面"; empty when none was shortened.
QString renamedFieldsText(const QList<ExportPlan::RenamedField>& renamed);

}  // namespace terrakit
