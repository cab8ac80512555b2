#pragma once
// The survey chores of the assistant: renumber_features (running parcel numbers in reading
// order), identify_crs_zone (the CGCS2000 3-degree zone and EPSG codes of a layer) and
// import_coordinate_table (a boundary-point CSV made into a polygon layer), with the reader of
// those coordinate tables.
#include "core/error.h"
#include "core/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

// Hands the three survey tools to the registry.
void provideIndustrySurveyTools();

namespace industry_tools {

// A coordinate table that cannot be read as one; the message is the user's.
class CoordCsvFormatError : public ErrorOf<CoordCsvFormatError> {
public:
  explicit CoordCsvFormatError(QString message) : ErrorOf(std::move(message), ErrorKind::format) {}
};

struct CoordCsvTable {
  // One object per ring: {"group": key} with a group column, else empty.
  QList<Json> attrs;
  // Per ring its points [x, y] in joining order (not closed).
  QList<QList<QList<double>>> rings;
  // Groups with fewer than 3 usable points.
  int skipped = 0;
};

// The rings of a coordinate table: the header's X and Y columns (named, or found among the
// usual names), points grouped by the group column in order of first appearance, each group
// ordered by the order column (else by row). Throws CoordCsvFormatError for a table without a
// header or without a named or findable column.
CoordCsvTable parseCoordCsv(const QString& text, const std::optional<QString>& groupCol = {},
                            const std::optional<QString>& orderCol = {},
                            const std::optional<QString>& xCol = {},
                            const std::optional<QString>& yCol = {});

// The fields of one CSV line: commas outside double quotes separate, "" inside quotes is one
// quote; nothing is trimmed. A line with n separating commas has n + 1 fields.
QStringList _parseCsvLine(const QString& line);

// The index of the column in the trimmed, lower-cased header: the given name (trimmed,
// lower-cased) exactly, else the first candidate present (its leftmost occurrence); -1 when
// none is.
int _resolveCoordCol(const QStringList& header, const std::optional<QString>& given,
                     const QStringList& candidates);

// Order keys as numbers when both parse as decimals after trimming, else as text by UTF-16 code
// units: 9 before 10, but A10 before A2. Negative, 0 or positive.
int _compareOrderKey(const QString& a, const QString& b);

// What fingerprints an import: {"source_epsg", "polygons": the rings, "attrs"}; the map marks
// its "坐标导入" layer with the same arguments, so the same content with the same EPSG finds it.
Json _coordinateImportFingerprintArgs(int sourceEpsg, const CoordCsvTable& table);

}  // namespace industry_tools

}  // namespace terrakit
