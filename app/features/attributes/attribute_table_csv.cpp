#include "features/attributes/attribute_table_csv.h"

namespace terrakit {

QString csvField(const QString& value) {
  const bool quote = value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) ||
                     value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'));
  if (!quote) return value;
  QString out = value;
  out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + out + QLatin1Char('"');
}

QByteArray buildAttributeTableCsv(const QStringList& fieldNames, int rowCount,
                                  const std::function<const AttrMap*(int)>& recordAt) {
  QString text;
  text += QChar(0xFEFF);
  text += csvField(QStringLiteral("#"));
  for (const QString& f : fieldNames) text += QLatin1Char(',') + csvField(f);
  text += QLatin1Char('\n');
  for (int i = 0; i < rowCount; ++i) {
    text += QString::number(i);
    const AttrMap* record = recordAt ? recordAt(i) : nullptr;
    for (const QString& f : fieldNames) {
      text += QLatin1Char(',');
      if (record) text += csvField(record->value(f));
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
