/*
 * Checks whether one geometry type fits a session of another, finds the identifier fields a paste
 * must empty, and builds the pasted copies. The set from pasteClearFieldsOf is meant for the clone
 * functions, which work on by-value copies and leave their input features unchanged.
 */
#include "features/editing/edit_clipboard.h"

namespace terrakit {

const QStringList& pasteIdentifierFieldNames() {
  static const QStringList names{QStringLiteral("id"), QStringLiteral("fid"), QStringLiteral("gid"),
                                 QStringLiteral("objectid"), QStringLiteral("object_id")};
  return names;
}

bool geometryTypesCompatibleForEdit(const QString& source, const QString& session) {
  const QString src = source.toLower();
  const QString dst = session.toLower();
  // Substring tests let multi types match their single forms, so "MultiLineString" fits a
  // "LineString" session.
  if (dst.contains(u"polygon")) return src.contains(u"polygon");
  if (dst.contains(u"line")) return src.contains(u"line") && !src.contains(u"polygon");
  if (dst.contains(u"point")) return src.contains(u"point");
  return true;
}

QSet<QString> pasteClearFieldsOf(const QStringList& fieldOrder) {
  QSet<QString> out;
  // Matching ignores case but the original spelling is stored, because the clone looks attributes
  // up by exact key: "OBJECTID" matches "objectid" and stays "OBJECTID".
  for (const QString& name : fieldOrder)
    if (pasteIdentifierFieldNames().contains(name.toLower())) out.insert(name);
  return out;
}

EditableFeature _cloneFeatureForPaste(const EditableFeature& feature,
                                      const QSet<QString>& clearFields, QPointF offset) {
  EditableFeature copy = feature;
  // Otherwise the copy would claim the same source feature as its original.
  copy.srcIndex.reset();
  copy.styleSrcIndex.reset();
  if (!offset.isNull()) {
    for (EditRing& ring : copy.rings)
      for (EditPoint& p : ring) p.moveTo(p.x() + offset.x(), p.y() + offset.y());
  }
  for (const QString& field : clearFields) {
    // Only fields the copy has: pasting never adds attributes.
    if (auto it = copy.attrs.find(field); it != copy.attrs.end()) it.value() = QString();
  }
  return copy;
}

QList<EditableFeature> cloneFeaturesForPaste(const QList<EditableFeature>& features,
                                             const QSet<QString>& clearFields, QPointF offset) {
  QList<EditableFeature> out;
  out.reserve(features.size());
  for (const EditableFeature& f : features) out << _cloneFeatureForPaste(f, clearFields, offset);
  return out;
}

}  // namespace terrakit
