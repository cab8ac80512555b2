#pragma once
// load_project_codebook: reads a project's own code list from a CSV, TXT or JSON file the
// sandbox lets the assistant read and merges it into the conversation's codebook, where the
// attribute, classification and summary tools look before the built-in dictionaries. It only
// loads explanations; layer data stay as they are.
#include <QString>

namespace terrakit {

// Hands load_project_codebook to the registry.
void provideProjectCodebookTools();

namespace project_codebook_tools {

// A header cell or JSON member name as the column roles know it: the first byte-order mark
// removed, trimmed, lower-cased, every run of blanks, "_" and "-" removed ("Field_Name" →
// "fieldname", "图层 ID" → "图层id").
QString _normalizeHeader(const QString& name);

}  // namespace project_codebook_tools

}  // namespace terrakit
