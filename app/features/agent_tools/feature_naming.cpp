/*
 * Picks the field whose values name a layer's features and builds the texts that show them.
 * keyField runs first; its result, which may be nothing, goes to label or labels together with the
 * same rows, since an index counts into that list. No state is kept apart from constant tables
 * built on first use.
 */
#include "features/agent_tools/feature_naming.h"

#include <QRegularExpression>
#include <QSet>

namespace terrakit::feature_naming {

namespace {

const QStringList& knownKeyFields() {
  static const QStringList names = {
      QStringLiteral("XBH"),      QStringLiteral("小班号"),   QStringLiteral("小班编号"),
      QStringLiteral("TBBH"),     QStringLiteral("图斑编号"), QStringLiteral("DKBM"),
      QStringLiteral("地块编码"), QStringLiteral("地块编号"), QStringLiteral("ZDDM"),
      QStringLiteral("宗地代码"), QStringLiteral("BSM"),      QStringLiteral("标识码"),
      QStringLiteral("编号"),     QStringLiteral("OBJECTID"), QStringLiteral("FID"),
      QStringLiteral("ID"),       QStringLiteral("GID")};
  return names;
}

// One blank or repeated value disqualifies the field, and so does an empty row list. Values are
// compared trimmed, so "A1" and "A1 " are duplicates.
bool distinctAndPresent(const QString& field, const QList<AttrMap>& rows) {
  QSet<QString> seen;
  for (const AttrMap& row : rows) {
    const QString v = row.value(field).trimmed();
    if (v.isEmpty() || seen.contains(v)) return false;
    seen.insert(v);
  }
  return !rows.isEmpty();
}

}  // namespace

std::optional<QString> keyField(const QStringList& fields, const QList<AttrMap>& rows) {
  // The known names form the outer loop so that their order decides, not the layer's: fields ID,
  // xbh give "xbh". Values are not looked at here.
  for (const QString& known : knownKeyFields())
    for (const QString& f : fields)
      if (f.trimmed().compare(known, Qt::CaseInsensitive) == 0) return f;
  static const QRegularExpression idLike(QStringLiteral("(编号|编码|号|code|_id$|^id_)"),
                                         QRegularExpression::CaseInsensitiveOption);
  for (const QString& f : fields)
    if (idLike.match(f).hasMatch() && distinctAndPresent(f, rows)) return f;
  return std::nullopt;
}

QString label(int index, const std::optional<QString>& key, const QList<AttrMap>& rows) {
  QString out = QStringLiteral("序号 %1").arg(index);
  // An index outside the rows still gets its number, only without the key value.
  if (key && index >= 0 && index < rows.size()) {
    const QString v = rows.at(index).value(*key).trimmed();
    if (!v.isEmpty()) out += QStringLiteral("（%1=%2）").arg(*key, v);
  }
  return out;
}

QString labels(const QList<int>& indices, const std::optional<QString>& key,
               const QList<AttrMap>& rows, int max) {
  QStringList parts;
  for (qsizetype i = 0; i < indices.size() && i < max; ++i) parts << label(indices[i], key, rows);
  QString out = parts.join(QStringLiteral("、"));
  if (indices.size() > max) out += QStringLiteral(" 等共 %1 个").arg(indices.size());
  return out;
}

}  // namespace terrakit::feature_naming
