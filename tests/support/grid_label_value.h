#pragma once
// Reads a print grid's label back as a number, so that tests can hold it against the place of
// its line.
#include <QRegularExpression>
#include <QString>

#include <cmath>

namespace terrakit::test {

// The degrees a graticule label states ("117°00′27″", "-30°15′", "117°00′12.35″"); NaN for a
// text that is no such label.
inline double gridLabelDegrees(const QString& text) {
  static const QRegularExpression re(
      QStringLiteral("^(-?)(\\d+)°(\\d\\d)′(?:(\\d\\d(?:\\.\\d+)?)″)?$"));
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return std::nan("");
  const double v = m.captured(2).toDouble() + m.captured(3).toDouble() / 60 +
                   (m.captured(4).isEmpty() ? 0 : m.captured(4).toDouble() / 3600);
  return m.captured(1).isEmpty() ? v : -v;
}

}  // namespace terrakit::test
