/*
 * Writes the attribute table as CSV bytes. A value is first formatted as in the grid, then guarded
 * against being read as a formula, and quoted last, so an added apostrophe lands inside the
 * quotes.
 */
#include "features/attributes/attribute_table_csv.h"

#include "features/attributes/attribute_table_state.h"

#include <QLocale>

#include <cmath>

namespace terrakit {

QString csvField(const QString& value) {
  const bool quote = value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) ||
                     value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'));
  if (!quote) return value;
  QString out = value;
  // Inner quotes are doubled before the outer pair is added, so a"b becomes "a""b".
  out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + out + QLatin1Char('"');
}

bool csvIsNumber(const QString& value) {
  if (value.isEmpty()) return false;
  const QChar first = value.front();
  // Only the plain spellings: no spaces around, no "inf" or "nan".
  if (!first.isDigit() && first != u'-' && first != u'+' && first != u'.') return false;
  // A trailing blank disqualifies the text, so "-5 " is treated as text and gets the apostrophe.
  if (value.back().isSpace()) return false;
  bool ok = false;
  const double d = QLocale::c().toDouble(value, &ok);
  return ok && std::isfinite(d);
}

QString csvNeutralized(const QString& value) {
  // The number test must come before the switch: "-5" stays as it is, while "-5+A1" becomes
  // "'-5+A1".
  if (value.isEmpty() || csvIsNumber(value)) return value;
  switch (value.front().unicode()) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case u'\t':
    case u'\r':
      return QLatin1Char('\'') + value;
    default:
      return value;
  }
}

QByteArray buildAttributeTableCsv(const QStringList& fieldNames, int rowCount,
                                  const std::function<const AttrMap*(int)>& recordAt) {
  QString text;
  // Encoded as UTF-8 this becomes the byte-order mark, by which spreadsheets recognise the
  // encoding.
  text += QChar(0xFEFF);
  text += csvField(QStringLiteral("#"));
  for (const QString& f : fieldNames) text += QLatin1Char(',') + csvField(csvNeutralized(f));
  text += QLatin1Char('\n');
  for (int i = 0; i < rowCount; ++i) {
    text += QString::number(i);
    // The pointer is used up within this row, before the provider is called again.
    const AttrMap* record = recordAt ? recordAt(i) : nullptr;
    for (const QString& f : fieldNames) {
      // The comma is written even without a record, so each line keeps the header's column count.
      text += QLatin1Char(',');
      // A missing value and a NULL (the loader's "null") are both an empty field, as the
      // table's cell shows them.
      if (record) text += csvField(csvNeutralized(formatAttributeTableValue(record->value(f))));
    }
    text += QLatin1Char('\n');
  }
  return text.toUtf8();
}

QString csvExportPath(const QString& chosenPath) {
  if (chosenPath.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) return chosenPath;
  return chosenPath + QStringLiteral(".csv");
}

}  // namespace terrakit
