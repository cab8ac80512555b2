#pragma once
// The read-only guard of the assistant's spatial SQL: a statement passes only as one read
// statement. It stands in front of the engine's read-only path, which stays the real guard.
#include <QString>
#include <QStringList>

namespace terrakit {

// The words of a statement: runs of ASCII letters, digits and "_", lower-cased, and ";" marks.
// White space, comments and quoted text ('…', "…", `…`, […]) give no word; an unterminated
// block comment gives the single word "invalid-comment".
QStringList _sqlTokens(const QString& sql);

// True for a single statement beginning with SELECT or WITH that names none of insert, update,
// delete, drop, create, alter, attach, detach, pragma, replace, vacuum, reindex, load_extension
// and has nothing but ";" after its first ";".
bool isSafeSpatialReadQuery(const QString& sql);

}  // namespace terrakit
