#pragma once
// The canonical form of a user's request on which the assistant's keyword tests run: half-width,
// lower case, no white space, unified punctuation, common typos mended and Chinese counts such as
// 第十二 or 三个 written in digits.
#include <QString>

namespace terrakit {

class TextNormalizer {
public:
  static QString normalize(const QString& text);

  // Full-width ASCII forms and the ideographic space become their ASCII counterparts.
  static QString _toHalfWidth(const QString& text);
  // The value of a run of 一二两三四五六七八九十 (0 when it cannot be read).
  static int _chineseNumber(const QString& run);
};

}  // namespace terrakit
