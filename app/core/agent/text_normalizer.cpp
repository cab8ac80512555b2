/*
 * Rewrites a request into one fixed spelling, so that callers can test it for plain substrings.
 * The steps of normalize work on one string in sequence and lean on each other: width and case are
 * folded before the patterns and the typo table look at the text, and Chinese numerals are
 * converted last. Nothing is kept between calls but constant patterns and tables.
 */
#include "core/agent/text_normalizer.h"

#include <QRegularExpression>

namespace terrakit {

namespace {

QRegularExpression unicodeRegex(const QString& pattern) {
  return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

// 一 → 1 … 九 → 9 (两 → 2) for a single digit character; -1 otherwise.
int digitValue(const QString& text) {
  static const QString kDigits = QStringLiteral("一二三四五六七八九");
  if (text.size() != 1) return -1;
  if (text == u"两") return 2;
  const qsizetype at = kDigits.indexOf(text);
  return at < 0 ? -1 : int(at) + 1;
}

// Replaces every match of `re` by `replace(match)`.
template <typename Fn>
QString replaceMatches(const QString& text, const QRegularExpression& re, Fn replace) {
  // The result is built beside the input, so the match positions stay valid and replaced text is
  // not searched again.
  QString out;
  qsizetype last = 0;
  for (auto it = re.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(last, m.capturedStart() - last);
    out += replace(m);
    last = m.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

}  // namespace

QString TextNormalizer::_toHalfWidth(const QString& text) {
  QString out;
  out.reserve(text.size());
  // Goes by whole code points, so a character stored as a surrogate pair is copied intact. Ａ
  // (0xFF21) less 0xFEE0 is A (0x41).
  for (const char32_t cp : text.toUcs4()) {
    if (cp == 0x3000)
      out += QLatin1Char(' ');
    else if (cp >= 0xFF01 && cp <= 0xFF5E)
      out += QChar(char16_t(cp - 0xFEE0));
    else
      out += QString::fromUcs4(&cp, 1);
  }
  return out;
}

int TextNormalizer::_chineseNumber(const QString& run) {
  if (run == u"十") return 10;
  const qsizetype p = run.indexOf(u'十');
  // Without 十 only a single numeral or ASCII digits can be read: 一二 gives 0.
  if (p < 0) {
    if (const int digit = digitValue(run); digit >= 0) return digit;
    bool ok = false;
    const int value = run.toInt(&ok);
    return ok ? value : 0;
  }
  // A missing tens digit counts as one: 十二 is 10 + 2 = 12, 二十三 is 20 + 3 = 23. An unreadable part
  // before 十 counts as 0, and one after it is ignored.
  const int before = p == 0 ? 1 : digitValue(run.left(p));
  const int value = (before < 0 ? 0 : before) * 10;
  if (p == run.size() - 1) return value;
  const int rest = digitValue(run.mid(p + 1));
  return rest >= 0 ? value + rest : value;
}

QString TextNormalizer::normalize(const QString& text) {
  static const QRegularExpression kSpace = unicodeRegex(QStringLiteral("\\s+"));
  static const QRegularExpression kComma = unicodeRegex(QStringLiteral("[，、；：]"));
  static const QRegularExpression kMarks = unicodeRegex(QStringLiteral("[!！?？]+"));
  static const QRegularExpression kQuotes = unicodeRegex(QStringLiteral("[“”‘’]"));
  static const QRegularExpression kGisWord = unicodeRegex(QStringLiteral("\\bgis\\b"));
  static const QRegularExpression kOrdinal =
      unicodeRegex(QStringLiteral("第([一二两三四五六七八九十]+)"));
  static const QRegularExpression kCount =
      unicodeRegex(QStringLiteral("([一二两三四五六七八九十]+)个"));

  QString t = _toHalfWidth(text).toLower();
  // Goes before the typo table and the numerals, so that 三 个 is still seen as one count.
  t.remove(kSpace);
  t.replace(kComma, QStringLiteral(","));
  t.replace(kMarks, QStringLiteral("!"));
  t.replace(u'．', u'.');
  t.remove(kQuotes);
  t.remove(kGisWord);
  t.remove(QStringLiteral("gis"));
  static const std::pair<const char16_t*, const char16_t*> kMends[] = {
      {u"layer", u"图层"}, {u"图曾", u"图层"},     {u"兔层", u"图层"},
      {u"删出", u"删除"},  {u"定为到", u"定位到"}, {u"关掉", u"关闭"},
  };
  // The Latin key is lower case, so this has to follow toLower.
  for (const auto& [from, to] : kMends) t.replace(QString::fromUtf16(from), QString::fromUtf16(to));
  t = replaceMatches(t, kOrdinal, [](const QRegularExpressionMatch& m) {
    return QStringLiteral("第") + QString::number(_chineseNumber(m.captured(1)));
  });
  t = replaceMatches(t, kCount, [](const QRegularExpressionMatch& m) {
    return QString::number(_chineseNumber(m.captured(1))) + QStringLiteral("个");
  });
  return t;
}

}  // namespace terrakit
