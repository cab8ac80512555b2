/*
 * Takes, reads and writes local times to the microsecond by splitting each into a QDateTime, which
 * holds the milliseconds, and a separate count of 0 to 999 microseconds; parse cuts the fraction
 * at the same place where toString joins the two parts.
 */
#include "features/ai_chat/models/local_timestamp.h"

#include "core/app_clock.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>

namespace terrakit {

LocalTimestamp LocalTimestamp::now(AppClock* clock) {
  if (!clock) clock = AppClock::current();
  if (clock != AppClock::system()) return {QDateTime::fromMSecsSinceEpoch(clock->nowMs()), 0};
  // Split at the millisecond: 1700000000123456 microseconds give 1700000000123 ms and 456 in
  // micros.
  const qint64 us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return {QDateTime::fromMSecsSinceEpoch(us / 1000), int(us % 1000)};
}

std::optional<LocalTimestamp> LocalTimestamp::parse(const QString& text) {
  static const QRegularExpression re(
      QStringLiteral(R"(^\s*(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))"
                     R"((?:[.,](\d{1,6})\d*)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?)?\s*$)"));
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  // Padding on the right fixes the digit positions: ".1234" becomes "123400", so 123 ms and 400
  // microseconds.
  const QString fraction = m.captured(7).leftJustified(6, QLatin1Char('0'));
  // Groups that took no part in the match are empty and toInt() makes them 0, so a date alone
  // means midnight.
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                   fraction.left(3).toInt());
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  const int micros = fraction.mid(3, 3).toInt();
  const QString zone = m.captured(8);
  if (zone.isEmpty()) return LocalTimestamp{QDateTime(date, time), micros};
  int offsetSeconds = 0;
  if (zone.compare(QLatin1String("z"), Qt::CaseInsensitive) != 0) {
    const QString digits = zone.mid(1).remove(QLatin1Char(':'));
    // "+0530" gives 5 * 3600 + 30 * 60 = 19800 seconds; "-03" has no minutes and ends as -10800.
    offsetSeconds = digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60;
    if (zone.startsWith(QLatin1Char('-'))) offsetSeconds = -offsetSeconds;
  }
  return LocalTimestamp{QDateTime(date, time, QTimeZone(offsetSeconds)).toLocalTime(), micros};
}

LocalTimestamp LocalTimestamp::parseOrNow(const QString& text, AppClock* clock) {
  if (auto parsed = parse(text)) return *parsed;
  return now(clock);
}

QString LocalTimestamp::toString() const {
  QString out = at.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  // Zero padding writes 7 as "007", which parse reads back as 7 and not 700.
  if (micros != 0) out += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
  return out;
}

}  // namespace terrakit
