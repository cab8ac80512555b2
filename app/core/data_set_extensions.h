#pragma once
// The one list of data-set file extensions the workbench opens. The open dialog, the loader
// dispatch, the command line and dropped files all read it, so a format added here is offered,
// dispatched and accepted everywhere at once.
#include <QString>
#include <QStringList>

#include <vector>

namespace terrakit {

// Which loader a data set goes to.
enum class DataSetKind { vector, raster, tiles };

// One openable extension: lower case, without the dot.
struct DataSetExtension {
  QString ext;
  DataSetKind kind;
  // A format that holds exactly one layer opens without listing its sub-layers first.
  bool singleLayer = false;
};

// Every openable extension: vector, then raster, then tile packages, in the order the open
// dialog's filter shows them.
const std::vector<DataSetExtension>& openableDataSetExtensions();

// The extensions of one kind, in list order.
QStringList dataSetExtensionsOf(DataSetKind kind);

// Whether `lowerExt` (lower case, no dot) is in the list.
bool isOpenableDataSetExtension(const QString& lowerExt);

}  // namespace terrakit
