#pragma once
// A local wall-clock time down to the microsecond, as the conversation files write it:
// "2026-03-04T09:05:00.123" with three more digits when the microseconds are not zero.
#include <QDateTime>
#include <QString>

#include <compare>
#include <optional>

namespace terrakit {

class AppClock;

struct LocalTimestamp {
  QDateTime at;    // local time, milliseconds included
  int micros = 0;  // 0–999 beyond the milliseconds

  // The system clock with its microseconds; another clock (a test's) to the millisecond. No
  // clock: the process-wide one.
  static LocalTimestamp now(AppClock* clock = nullptr);
  // Every form toString() writes, and also a date alone, a blank for "T" and a zone ("Z" or an
  // offset), which is turned into local time. Nothing for anything else.
  static std::optional<LocalTimestamp> parse(const QString& text);
  // The parsed time, else now.
  static LocalTimestamp parseOrNow(const QString& text, AppClock* clock = nullptr);

  QString toString() const;
  qint64 microsSinceEpoch() const { return at.toMSecsSinceEpoch() * 1000 + micros; }

  friend bool operator==(const LocalTimestamp& a, const LocalTimestamp& b) {
    return a.microsSinceEpoch() == b.microsSinceEpoch();
  }
  friend std::strong_ordering operator<=>(const LocalTimestamp& a, const LocalTimestamp& b) {
    return a.microsSinceEpoch() <=> b.microsSinceEpoch();
  }
};

}  // namespace terrakit
