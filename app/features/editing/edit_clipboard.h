#pragma once
// Copying features within the edit session, or from a reference layer into it, and the copies
// that pasting adds: moved by an offset, without source indices, with identifier fields emptied.
#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>

#include "features/editing/editable_feature.h"

namespace terrakit {

// The identifier field names emptied on paste, lower-cased.
const QStringList& pasteIdentifierFieldNames();

// Whether features of the `source` geometry-type text may be copied into a session of the
// `session` geometry-type text: polygon into polygon, line (not polygon) into line, point into
// point; a session of another type takes anything.
bool geometryTypesCompatibleForEdit(const QString& source, const QString& session);

// The names of `fieldOrder` that are identifier fields, spelt as `fieldOrder` spells them.
QSet<QString> pasteClearFieldsOf(const QStringList& fieldOrder);

// One paste copy: a new feature (no source or style index), every vertex moved by `offset`
// (Mercator), and each of `clearFields` that the feature has set to the empty text. A zero
// offset keeps every vertex exactly as it was, its source longitude/latitude included.
EditableFeature _cloneFeatureForPaste(const EditableFeature& feature,
                                      const QSet<QString>& clearFields, QPointF offset);
// The paste copies of `features`, in order.
QList<EditableFeature> cloneFeaturesForPaste(const QList<EditableFeature>& features,
                                             const QSet<QString>& clearFields, QPointF offset);

}  // namespace terrakit
