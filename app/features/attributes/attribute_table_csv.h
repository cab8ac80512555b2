#pragma once
// The attribute table as CSV text: UTF-8 with a byte-order mark, a "#" column of 0-based
// feature indices first, minimal quoting and LF line ends.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

#include "core/typed_arrays.h"

namespace terrakit {

// A value as one CSV field: quoted (with inner quotes doubled) only when it holds a comma, a
// double quote, a line feed or a carriage return.
QString csvField(const QString& value);

// Whether a text is a plain number ("-5", "+3.2", "1e3"): written as it is, never altered.
bool csvIsNumber(const QString& value);

// A text that a spreadsheet would take for a formula (it begins with "=", "+", "-", "@", a tab
// or a carriage return) with a leading apostrophe, so it opens as the text it is; numbers and
// every other text unchanged.
QString csvNeutralized(const QString& value);

// The whole file: the header line ("#" and the field names), then one line per index 0 …
// rowCount − 1 with the index and each field's value from `recordAt` (empty when the record or
// the value is absent or NULL), names and values neutralized as above. Every line ends with "\n".
QByteArray buildAttributeTableCsv(const QStringList& fieldNames, int rowCount,
                                  const std::function<const AttrMap*(int)>& recordAt);

// The chosen save path with ".csv" appended unless it already ends so (any letter case).
QString csvExportPath(const QString& chosenPath);

}  // namespace terrakit
