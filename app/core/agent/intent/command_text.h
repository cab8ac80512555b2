#pragma once
// Text forms shared by the readers of short map commands.
#include <QRegularExpression>
#include <QString>

namespace terrakit::command_text {

// The punctuation that carries no meaning in a short command: Chinese and ASCII double quotes,
// the apostrophe, colons, commas, full stops, exclamation and question marks.
inline constexpr char16_t kPunctuation[] = u"“”\"'：:，,。.!！?？";

// A pattern with Unicode semantics (\s, \w and case folding beyond ASCII).
QRegularExpression pattern(const QString& text, QRegularExpression::PatternOptions options = {});

// Lower case, no white space and none of the punctuation above.
QString compact(const QString& text);

}  // namespace terrakit::command_text
