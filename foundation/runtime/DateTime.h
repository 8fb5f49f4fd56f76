#pragma once

#include "foundation/runtime/SeamScope.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// Days since 1899-12-30 00:00 local time; the fraction is the time of day.
using TDateTime = double;

// 100-nanosecond ticks since 1601-01-01 00:00 UTC (file times).
using TFileTime = int64_t;

// The format settings the texts are written with: decimal separator, date and time patterns,
// month and day names. Taken from the user's locale; tests fix them.
struct TFormatSettings {
  QChar DecimalSeparator;
  QChar ThousandSeparator;
  QChar DateSeparator;
  QChar TimeSeparator;
  QString ShortDateFormat; // in FormatDateTime's letters, e.g. "dd.mm.yyyy"
  QString LongDateFormat;
  QString ShortTimeFormat;
  QString LongTimeFormat;
  QString TimeAMString;
  QString TimePMString;
  QStringList ShortMonthNames; // 12
  QStringList LongMonthNames;  // 12
  QStringList ShortDayNames;   // 7, Sunday first
  QStringList LongDayNames;    // 7, Sunday first
  // Money (%m): CurrencyFormat places the currency string (0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"),
  // NegCurrFormat picks one of the 16 classic negative forms (0 "($1)", 1 "-$1", 5 "-1$",
  // 8 "-1 $", ...).
  QString CurrencyString;
  int CurrencyFormat = 0;
  int NegCurrFormat = 1;
  int CurrencyDecimals = 2;

  static TFormatSettings FromLocale(const QLocale& _locale);
};

// The process-wide settings (from the system locale at first use).
const TFormatSettings& FormatSettings();

// Replaces the process-wide settings while it lives. Threads that are formatting at that moment
// finish with the settings they started with.
class TFormatSettingsScope final : public TSeamScope<const TFormatSettings*> {
public:
  explicit TFormatSettingsScope(const TFormatSettings& _settings);
};

// Pattern letters: d dd ddd dddd ddddd (short date) dddddd (long date), m mm mmm mmmm (month; after
// h/hh they mean minutes), yy yyyy, h hh, n nn, s ss, z zzz, t (short time) tt (long time),
// am/pm a/p ampm, "/" date separator, ":" time separator, '...' and "..." literals, c.
QString FormatDateTime(const QString& _format, TDateTime _dateTime);
QString FormatDateTime(const QString& _format, TDateTime _dateTime,
                       const TFormatSettings& _settings);

// Conversions.
TDateTime DateTimeFromQDateTime(const QDateTime& _dateTime); // as local time
QDateTime QDateTimeFromDateTime(TDateTime _dateTime);        // local time
TFileTime FileTimeFromQDateTime(const QDateTime& _dateTime);
QDateTime QDateTimeFromFileTime(TFileTime _fileTime); // UTC
TFileTime FileTimeFromUnix(int64_t _seconds, int64_t _nanoseconds);
TDateTime EncodeDate(int _year, int _month, int _day);
TDateTime EncodeTime(int _hour, int _minute, int _second, int _msec);

// The clock: everything that asks for "now" goes through it so tests can fix the time.
class IClock {
public:
  virtual ~IClock() = default;
  virtual QDateTime Now() const = 0;  // local time
  virtual int64_t TickMs() const = 0; // monotonic milliseconds
};

// The installed clock (the system clock unless a test replaced it).
const IClock& Clock();

// Installs a clock while it lives; nullptr installs the system clock.
class TClockScope final : public TSeamScope<std::shared_ptr<const IClock>> {
public:
  explicit TClockScope(std::shared_ptr<const IClock> _clock);
};

TDateTime Now();
// Current time as file time (UTC ticks).
TFileTime NowFileTime();
