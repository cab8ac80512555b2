#pragma once
// The files of a file listing ("scan_gis_files", "list_recent_files") as the conversation keeps
// them: the list shown to the user, the memory line of the history and 「打开第N个」 all number
// these entries, so the n-th line shown is the file the n-th request opens.
#include "core/json.h"

namespace terrakit {

// The most files one listing keeps.
inline constexpr int kMaxFileCandidates = 20;

// Of the listing's data "files", the first 20 items that are objects with a path, each as
// {"index", "path", "name", "kind", "ext", "exists"} ("index" is the tool's own number, else
// the entry's place; the last four only when the tool gave them). Empty for anything else.
Json fileCandidateEntries(const Json& toolData);

}  // namespace terrakit
