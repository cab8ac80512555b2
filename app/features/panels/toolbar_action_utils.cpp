/*
 * Replaces refused characters before it touches white space or the tail, because each later step
 * works on what the earlier one left.
 */
#include "features/panels/toolbar_action_utils.h"

namespace terrakit {

QString sanitizeExportFileName(const QString& layerName) {
  QString name = layerName;
  for (QChar& c : name) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == u'<' || u == u'>' || u == u':' || u == u'"' || u == u'/' || u == u'\\' ||
        u == u'|' || u == u'?' || u == u'*') {
      c = QLatin1Char('_');
    }
  }
  // A tab or line break is already "_" by now, so "a\tb" gives "a_b", not "a b".
  name = name.simplified();
  qsizetype end = name.size();
  while (end > 0 && (name[end - 1] == QLatin1Char('.') || name[end - 1] == QLatin1Char(' '))) --end;
  name = name.left(end).trimmed();
  return name.isEmpty() ? QStringLiteral("图层") : name;
}

}  // namespace terrakit
