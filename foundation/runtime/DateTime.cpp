/*
 * Converts between day-count date/times (TDateTime), file-time ticks and QDateTime, formats
 * TDateTime values with pattern letters, and keeps the process-wide format settings and clock.
 * Locale data enters through TFormatSettings::FromLocale, which turns Qt's date and time patterns
 * into the formatter's letters and reads the currency layout. TSettingsStore keeps every installed
 * settings object alive and publishes the current one through an atomic pointer. FormatDateTime
 * decodes a value into calendar fields with Decode and hands them to TDateTimeFormatter, which
 * walks the pattern and expands nested patterns from the settings. Every clock call goes through a
 * facade that asks, each time, whichever clock is installed under a mutex.
 */
#include "foundation/runtime/DateTime.h"

#include "foundation/runtime/Exception.h"
#include "foundation/runtime/Format.h"

#include <QTime>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

constexpr int64_t MSecsPerDay = 86400000;
constexpr TFileTime FileTimeUnixEpoch = 116444736000000000; // 1970-01-01 in 1601 ticks
// A millisecond is 10,000 ticks of 100 ns and a second is 10,000,000 ticks, so file-time
// arithmetic stays in integers.
constexpr int64_t TicksPerMSec = 10000;
constexpr int64_t TicksPerSecond = 10000000;
// 0001-01-01 and 10000-01-01 as TDateTime: the range the calendar conversions accept.
constexpr double MinDateTime = -693593;
// Decode rejects values at or past MaxDateTime and at or below MinDateTime - 1. So all of
// 0001-01-01 is accepted, and nothing of 10000-01-01.
constexpr double MaxDateTime = 2958466;

// Day 0 of TDateTime. It is a function-local static, so it is built on first use whatever the
// order in which other files' statics start.
const QDate& BaseDate() {
  static const QDate base(1899, 12, 30);
  return base;
}

// Integer division rounded toward minus infinity, where C++ truncates toward zero. For
// FloorDiv(-7, 2) the division gives -3; there is a remainder and the signs differ, so it returns
// -4.
int64_t FloorDiv(int64_t _a, int64_t _b) {
  const int64_t q = _a / _b;
  return (_a % _b != 0 && (_a < 0) != (_b < 0)) ? q - 1 : q;
}

// ---- Locale patterns -----------------------------------------------------------------------

bool IsAsciiLetter(QChar _c) {
  const char16_t u = _c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// The first punctuation outside quotes of a locale pattern: the separator its fields use.
QChar PatternSeparator(const QString& _pattern, QChar _fallback) {
  // Single quotes toggle quoting, so punctuation inside quoted text is skipped. For "dd.MM.yyyy"
  // the result is '.'; a pattern without punctuation gets _fallback.
  bool quoted = false;
  for (const QChar c : _pattern) {
    if (c == u'\'')
      quoted = !quoted;
    else if (!quoted && c.isPunct())
      return c;
  }
  return _fallback;
}

// Writes text that must appear as it stands. Letters (and separators that would be replaced)
// go in double quotes; a double quote itself in single quotes.
void AppendLiteral(QString& _out, const QString& _text, QChar _dateSep, QChar _timeSep) {
  // Quoted characters are kept in one run, and the double quote closes only when an unquoted
  // character follows or the text ends. Example: "de " with date separator '.' gives "\"de\" ". A
  // '/' is quoted when the separator is '-', since the formatter would otherwise write '-' for it.
  bool inQuote = false;
  for (const QChar c : _text) {
    const bool quote = IsAsciiLetter(c) || c == u'\'' || (c == u'/' && _dateSep != u'/') ||
                       (c == u':' && _timeSep != u':');
    if (quote) {
      if (!inQuote)
        _out += u'"';
      inQuote = true;
      _out += c;
      continue;
    }
    if (inQuote)
      _out += u'"';
    inQuote = false;
    // A double quote cannot stand inside the formatter's double quotes, so it goes in single
    // quotes on its own.
    _out += c == u'"' ? QStringLiteral("'\"'") : QString(c);
  }
  if (inQuote)
    _out += u'"';
}

// A locale's date or time pattern in FormatDateTime's letters. The time zone has no letter and
// is dropped with the brackets or blanks around it.
QString ConvertLocalePattern(const QString& _qt, QChar _dateSep, QChar _timeSep) {
  // Non-field text collects in literal and is flushed through AppendLiteral just before the next
  // field (put) and once at the end, so each literal run is quoted as a whole. Example: Qt's
  // "dd.MM.yyyy" becomes "dd.mm.yyyy", and "h:mm AP" becomes "h:nn ampm".
  QString out;
  QString literal;
  const auto put = [&](const QString& _letters) {
    AppendLiteral(out, literal, _dateSep, _timeSep);
    literal.clear();
    out += _letters;
  };
  const qsizetype n = _qt.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = _qt[i];
    // A quote starts quoted text. Two quotes in a row, inside or outside it, stand for one quote
    // character, and an unclosed quote runs to the end of the pattern.
    if (c == u'\'') {
      ++i;
      if (i < n && _qt[i] == u'\'') {
        literal += u'\'';
        ++i;
        continue;
      }
      while (i < n) {
        if (_qt[i] == u'\'') {
          if (i + 1 < n && _qt[i + 1] == u'\'') {
            literal += u'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        literal += _qt[i++];
      }
      continue;
    }
    // run counts the repeats of the letter, which picks the field's width below.
    qsizetype run = 1;
    while (i + run < n && _qt[i + run] == c)
      ++run;
    const auto repeat = [](char _letter, qsizetype _count) {
      return QString(_count, QLatin1Char(_letter));
    };
    switch (c.unicode()) {
    case u'd':
      // Capped at four, because five or six d's would name the short or long date in the
      // formatter's letters.
      put(repeat('d', std::min<qsizetype>(run, 4)));
      break;
    case u'M':
      // Qt's M (month) is the formatter's m, and Qt's m (minute) becomes n, which the formatter
      // never reads as a month.
      put(repeat('m', std::min<qsizetype>(run, 4)));
      break;
    case u'y':
      // A single y also becomes yy; three or more become yyyy.
      put(run >= 4 ? QStringLiteral("yyyy") : QStringLiteral("yy"));
      break;
    case u'h':
    case u'H':
      // Both H and h become h; the formatter picks 12-hour time only from an am/pm marker.
      put(repeat('h', std::min<qsizetype>(run, 2)));
      break;
    case u'm':
      put(repeat('n', std::min<qsizetype>(run, 2)));
      break;
    case u's':
      put(repeat('s', std::min<qsizetype>(run, 2)));
      break;
    case u'z':
      put(run >= 3 ? QStringLiteral("zzz") : QStringLiteral("z"));
      break;
    case u'A':
    case u'a':
      // AP or ap is taken as one token. A lone A or a is replaced too, and both become the
      // locale's am/pm text through ampm.
      run = (i + 1 < n && (_qt[i + 1] == u'P' || _qt[i + 1] == u'p')) ? 2 : 1;
      put(QStringLiteral("ampm"));
      break;
    case u't':
      // The time zone: a "(" just before it is removed from the pending literal and a ")" just
      // after is skipped. So "HH:mm (t)" leaves "hh:nn " before trimming.
      if (literal.endsWith(u'(') && i + run < n && _qt[i + run] == u')') {
        literal.chop(1);
        ++run;
      }
      break;
    default:
      // Any other character, letters included, is literal; AppendLiteral later quotes letters so
      // the formatter does not read them as fields.
      literal += QString(run, c);
      break;
    }
    i += run;
  }
  // Flushes the trailing literal. trimmed() then drops the blanks left at either end where the
  // time zone stood.
  put(QString());
  return out.trimmed();
}

// Where the locale puts its currency symbol, tested on the number 1 the way the locale writes
// it; any form the table does not know keeps the minus in front.
void CurrencyFromLocale(const QLocale& _locale, TFormatSettings& _fs) {
  // Example: a locale writing 1 as "$1.00" has the symbol at 0 with no space after it, so
  // CurrencyFormat is 0. Stripping the symbol and the non-digits at both ends leaves number
  // "1.00", which has two decimals.
  _fs.CurrencyString = _locale.currencySymbol();
  const QString& symbol = _fs.CurrencyString;
  const QString positive = _locale.toCurrencyString(1.0);
  // indexOf of an empty string would return 0, so an empty symbol is treated as not found and gets
  // CurrencyFormat 0.
  const qsizetype at = symbol.isEmpty() ? -1 : positive.indexOf(symbol);
  QString number = positive;
  if (at >= 0)
    number.remove(at, symbol.size());
  number = number.trimmed();
  while (!number.isEmpty() && !number.back().isDigit())
    number.chop(1);
  while (!number.isEmpty() && !number.front().isDigit())
    number.remove(0, 1);
  const qsizetype point = number.indexOf(_locale.decimalPoint());
  _fs.CurrencyDecimals = point < 0 ? 0 : static_cast<int>(number.size() - point - 1);

  // Ordinary whitespace and U+202F both count as the space between symbol and number.
  const auto spaced = [](QChar _c) { return _c.isSpace() || _c == QChar(0x202F); };
  if (at < 0) {
    _fs.CurrencyFormat = 0;
  } else if (at == 0) {
    // Symbol first: a space right after it gives form 2 ("$ 1"), otherwise form 0; the size check
    // keeps the index inside positive. Symbol later: a space before it gives form 3, otherwise
    // form 1.
    _fs.CurrencyFormat = symbol.size() < positive.size() && spaced(positive[symbol.size()]) ? 2 : 0;
  } else {
    _fs.CurrencyFormat = spaced(positive[at - 1]) ? 3 : 1;
  }

  // The negative form is reduced to a shape in the table's alphabet: the symbol becomes "$", the
  // number "1" and the locale's minus "-". Each blank becomes one space and anything else is
  // dropped. Example: "-$1.00" becomes "-$1", which is form 1.
  QString negative = _locale.toCurrencyString(-1.0);
  if (!symbol.isEmpty())
    negative.replace(symbol, QStringLiteral("$"));
  if (!number.isEmpty())
    negative.replace(number, QStringLiteral("1"));
  negative.replace(_locale.negativeSign(), QStringLiteral("-"));
  QString shape;
  for (const QChar c : negative) {
    if (spaced(c))
      shape += u' ';
    else if (QStringLiteral("$1-()").contains(c))
      shape += c;
  }
  static const char* const forms[16] = {"($1)", "-$1",  "$-1",   "$1-",  "(1$)", "-1$",
                                        "1-$",  "1$-",  "-1 $",  "-$ 1", "1 $-", "$ 1-",
                                        "$ -1", "1- $", "($ 1)", "(1 $)"};
  // A shape that matches no form keeps the fallback for the positive layout: 0 gives 1 "-$1", 1
  // gives 5 "-1$", 2 gives 9 "-$ 1", 3 gives 8 "-1 $".
  static const int fallback[4] = {1, 5, 9, 8};
  _fs.NegCurrFormat = fallback[_fs.CurrencyFormat];
  for (int k = 0; k < 16; ++k)
    if (shape == QLatin1String(forms[k]))
      _fs.NegCurrFormat = k;
}

// ---- Process-wide settings -----------------------------------------------------------------

// Settings once installed are kept for the life of the process, so a reference handed out by
// FormatSettings() never dangles while another thread installs new ones.
struct TSettingsStore {
  std::mutex Mutex;
  // Only grows: entries are never removed, which is what keeps old references valid.
  std::vector<std::unique_ptr<const TFormatSettings>> Kept;
  // Read without the mutex by FormatSettings, and always points into Kept.
  std::atomic<const TFormatSettings*> Current{nullptr};

  // The first use of the store installs the system locale's settings, so Current is not null once
  // SettingsStore() has returned.
  TSettingsStore() { Current.store(Keep(TFormatSettings::FromLocale(QLocale::system()))); }

  // Copies _settings onto the heap under the mutex; the returned pointer stays valid for the life
  // of the process.
  const TFormatSettings* Keep(const TFormatSettings& _settings) {
    const std::lock_guard lock(Mutex);
    Kept.push_back(std::make_unique<const TFormatSettings>(_settings));
    return Kept.back().get();
  }

  // _settings is one of Kept.
  const TFormatSettings* Exchange(const TFormatSettings* _settings) {
    // acq_rel pairs with FormatSettings' acquire load, so a thread that sees the new pointer also
    // sees the copied fields. The previous pointer goes back to the caller.
    return Current.exchange(_settings, std::memory_order_acq_rel);
  }
};

TSettingsStore& SettingsStore() {
  // A function-local static, built once on first use even when several threads arrive together.
  static TSettingsStore store;
  return store;
}

// The exchange function that TFormatSettingsScope hands to TSeamScope together with the kept copy.
const TFormatSettings* ExchangeFormatSettings(const TFormatSettings* _settings) {
  return SettingsStore().Exchange(_settings);
}

// ---- Decoding ------------------------------------------------------------------------------

struct TDecoded {
  QDate Date;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int MSec = 0;
};

// The whole part is the day (counted from 1899-12-30), the fraction the time of day whatever
// the sign; the time is rounded to the millisecond.
bool Decode(TDateTime _value, TDecoded& _out) {
  // Example: -1.25 truncates to day -1 (1899-12-29), and its fraction 0.25 gives 21,600,000 ms,
  // which is 06:00:00.000; the minus only picks the day. NaN and infinities fail here before the
  // day count is cast.
  if (!std::isfinite(_value) || _value <= MinDateTime - 1 || _value >= MaxDateTime)
    return false;
  const double days = std::trunc(_value);
  int64_t ms = std::llround(std::fabs(_value - days) * MSecsPerDay);
  QDate date = BaseDate().addDays(static_cast<qint64>(days));
  // Rounding can reach a full day: a fraction just under 1 gives 86,400,000 ms. The carry becomes
  // 00:00 of the following calendar day.
  if (ms >= MSecsPerDay) {
    ms -= MSecsPerDay;
    date = date.addDays(1);
  }
  // Catches values near the range ends that land outside years 1 to 9999 after truncation or the
  // carry.
  if (!date.isValid() || date.year() < 1 || date.year() > 9999)
    return false;
  _out.Date = date;
  _out.Hour = static_cast<int>(ms / 3600000);
  _out.Minute = static_cast<int>(ms / 60000 % 60);
  _out.Second = static_cast<int>(ms / 1000 % 60);
  _out.MSec = static_cast<int>(ms % 1000);
  return true;
}

// The inverse of Decode: the fraction is added to a non-negative day and subtracted from a
// negative one. So day -1 at 06:00 gives -1.25, not -0.75.
TDateTime Combine(int64_t _days, int64_t _msOfDay) {
  const double fraction = static_cast<double>(_msOfDay) / MSecsPerDay;
  return _days >= 0 ? static_cast<double>(_days) + fraction : static_cast<double>(_days) - fraction;
}

// ---- FormatDateTime ------------------------------------------------------------------------

bool StartsWithI(QStringView _text, qsizetype _at, QLatin1StringView _what) {
  // Case-insensitive, so "AM/PM" and "am/pm" both match.
  return _text.mid(_at).startsWith(_what, Qt::CaseInsensitive);
}

class TDateTimeFormatter {
public:
  TDateTimeFormatter(const TDecoded& _value, const TFormatSettings& _settings)
      : FValue(_value), FSettings(_settings) {}

  QString Run(const QString& _format) {
    // An empty format means "c": the short date, plus the long time when the time is not midnight.
    Append(_format.isEmpty() ? QStringLiteral("c") : _format);
    return FResult;
  }

private:
  void Number(int _value, int _digits) {
    FResult += Format(QStringLiteral("%.*d"), _digits, _value);
  }

  static QString Name(const QStringList& _names, int _index) {
    return _index >= 0 && _index < _names.size() ? _names[_index] : QString();
  }

  int DayOfWeek() const { return FValue.Date.dayOfWeek() % 7; } // Sunday first

  // Whether "am/pm", "a/p" or "ampm" follows the hour before the next hour letter.
  static bool AmPmFollows(QStringView _f, qsizetype _at) {
    // Quoted text is skipped when looking for markers, so an am/pm written as a quoted literal
    // does not switch to 12-hour time.
    bool quoted = false;
    for (; _at < _f.size(); ++_at) {
      const QChar c = _f[_at];
      if (c == u'\'' || c == u'"') {
        quoted = !quoted;
      } else if (c == u'h' || c == u'H') {
        return false;
      } else if (!quoted && (c == u'a' || c == u'A')) {
        return StartsWithI(_f, _at, QLatin1StringView("am/pm")) ||
               StartsWithI(_f, _at, QLatin1StringView("a/p")) ||
               StartsWithI(_f, _at, QLatin1StringView("ampm"));
      }
    }
    return false;
  }

  // Nested formats (ddddd, c, t) expand at most two levels deep, so a pattern that names
  // itself cannot recurse for ever.
  void Append(QStringView _f) {
    if (FLevel >= 2)
      return;
    ++FLevel;
    // lastToken remembers the previous letter field so that m after h reads as minutes.
    // Non-letters such as ':' leave it alone, so "hh:mm" gives minutes, while in "hh dd mm" the d
    // between makes mm a month.
    char16_t lastToken = u' ';
    // Sticky for the rest of this pattern level: once an am/pm marker is seen or found ahead,
    // later hours print 1 to 12 too.
    bool use12Hour = false;
    qsizetype i = 0;
    while (i < _f.size()) {
      const QChar starter = _f[i++];
      qsizetype count = 1;
      const auto takeRun = [&] {
        while (i < _f.size() && _f[i] == starter) {
          ++i;
          ++count;
        }
      };
      // Letters match case-insensitively through upper-casing; every other character is its own
      // token.
      char16_t token = starter.unicode();
      if (IsAsciiLetter(starter)) {
        token = starter.toUpper().unicode();
        if (token == u'M' && lastToken == u'H')
          token = u'N';
        lastToken = token;
      }
      switch (token) {
      case u'Y':
        takeRun();
        // y and yy print the year's last two digits (2024 gives 24); three or more y's print the
        // full year.
        if (count <= 2)
          Number(FValue.Date.year() % 100, 2);
        else
          Number(FValue.Date.year(), 4);
        break;
      case u'M':
        takeRun();
        // m and mm print the month number with count as the digit count; mmm gives the short name
        // and four or more m's the long name.
        if (count <= 2)
          Number(FValue.Date.month(), static_cast<int>(count));
        else
          FResult += Name(count == 3 ? FSettings.ShortMonthNames : FSettings.LongMonthNames,
                          FValue.Date.month() - 1);
        break;
      case u'D':
        takeRun();
        // Six or more d's all give the long date.
        if (count <= 2)
          Number(FValue.Date.day(), static_cast<int>(count));
        else if (count == 3)
          FResult += Name(FSettings.ShortDayNames, DayOfWeek());
        else if (count == 4)
          FResult += Name(FSettings.LongDayNames, DayOfWeek());
        else if (count == 5)
          Append(FSettings.ShortDateFormat);
        else
          Append(FSettings.LongDateFormat);
        break;
      case u'H': {
        takeRun();
        // Example, with ':' as time separator: at 00:30 "h:nn am/pm" prints "12:30 am", and at
        // 13:05 it prints "1:05 pm". Without a marker the hour stays 0 to 23.
        use12Hour = use12Hour || AmPmFollows(_f, i);
        int hour = FValue.Hour;
        if (use12Hour)
          hour = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
        Number(hour, static_cast<int>(std::min<qsizetype>(count, 2)));
        break;
      }
      case u'N':
        takeRun();
        Number(FValue.Minute, static_cast<int>(std::min<qsizetype>(count, 2)));
        break;
      case u'S':
        takeRun();
        Number(FValue.Second, static_cast<int>(std::min<qsizetype>(count, 2)));
        break;
      case u'Z':
        takeRun();
        Number(FValue.MSec, static_cast<int>(std::min<qsizetype>(count, 3)));
        break;
      case u'T':
        takeRun();
        Append(count == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat);
        break;
      case u'A': {
        // The a has already been consumed, so at points back at it, and each branch moves i past
        // the whole marker. A lone a with no marker after it is copied as it stands.
        const qsizetype at = i - 1;
        const bool pm = FValue.Hour >= 12;
        if (StartsWithI(_f, at, QLatin1StringView("am/pm"))) {
          FResult += _f.mid(pm ? at + 3 : at, 2); // as written: "am" or "AM"
          i = at + 5;
          use12Hour = true;
        } else if (StartsWithI(_f, at, QLatin1StringView("a/p"))) {
          FResult += _f.mid(pm ? at + 2 : at, 1);
          i = at + 3;
          use12Hour = true;
        } else if (StartsWithI(_f, at, QLatin1StringView("ampm"))) {
          FResult += pm ? FSettings.TimePMString : FSettings.TimeAMString;
          i = at + 4;
          use12Hour = true;
        } else {
          FResult += starter;
        }
        break;
      }
      case u'C':
        takeRun();
        Append(FSettings.ShortDateFormat);
        // The time is added only when some time field is non-zero, so a value with no fraction
        // prints as a plain date.
        if (FValue.Hour || FValue.Minute || FValue.Second || FValue.MSec) {
          FResult += u' ';
          Append(FSettings.LongTimeFormat);
        }
        break;
      case u'/':
        // A null separator in the settings removes "/" or ":" from the output.
        if (!FSettings.DateSeparator.isNull())
          FResult += FSettings.DateSeparator;
        break;
      case u':':
        if (!FSettings.TimeSeparator.isNull())
          FResult += FSettings.TimeSeparator;
        break;
      case u'\'':
      case u'"': {
        // Copies the text as it stands up to the next quote of the same kind; an unclosed quote
        // copies to the end of the pattern.
        const qsizetype start = i;
        while (i < _f.size() && _f[i] != starter)
          ++i;
        FResult += _f.mid(start, i - start);
        if (i < _f.size())
          ++i;
        break;
      }
      default:
        FResult += starter;
        break;
      }
    }
    // Decremented on the way out so sibling expansions at the same depth get the same budget.
    --FLevel;
  }

  const TDecoded& FValue;
  const TFormatSettings& FSettings;
  QString FResult;
  int FLevel = 0;
};

// ---- Clock ---------------------------------------------------------------------------------

class TSystemClock : public IClock {
public:
  QDateTime Now() const override { return QDateTime::currentDateTime(); }
  // steady_clock never goes backwards when the wall clock is set, so differences of TickMs measure
  // elapsed time.
  int64_t TickMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

std::mutex ClockMutex;
std::shared_ptr<const IClock> InstalledClock; // empty: the system clock

// Swaps under the mutex and returns the clock that was installed, which is empty when the system
// clock was in use.
std::shared_ptr<const IClock> ExchangeClock(std::shared_ptr<const IClock> _clock) {
  const std::lock_guard lock(ClockMutex);
  std::swap(InstalledClock, _clock);
  return _clock;
}

// Returns a shared_ptr copy taken under the mutex, which keeps the clock alive through the
// caller's call even if it is swapped out meanwhile. The system clock is one static shared object,
// so an empty InstalledClock costs no allocation.
std::shared_ptr<const IClock> CurrentClock() {
  static const auto system = std::make_shared<const TSystemClock>();
  const std::lock_guard lock(ClockMutex);
  return InstalledClock ? InstalledClock : system;
}

// What Clock() hands out: every call asks the installed clock, which stays alive for the
// call even when a test replaces it on another thread.
class TClockFacade : public IClock {
public:
  QDateTime Now() const override { return CurrentClock()->Now(); }
  int64_t TickMs() const override { return CurrentClock()->TickMs(); }
};

} // namespace

// An empty decimal point falls back to '.', and an empty group separator to a null QChar. The
// separators come from the short patterns and are passed to every conversion, so a '/' or ':' in a
// long pattern that differs from them stays literal.
TFormatSettings TFormatSettings::FromLocale(const QLocale& _locale) {
  TFormatSettings fs;
  const QString decimal = _locale.decimalPoint();
  const QString group = _locale.groupSeparator();
  fs.DecimalSeparator = decimal.isEmpty() ? QChar(u'.') : decimal[0];
  fs.ThousandSeparator = group.isEmpty() ? QChar() : group[0];
  const QString shortDate = _locale.dateFormat(QLocale::ShortFormat);
  const QString shortTime = _locale.timeFormat(QLocale::ShortFormat);
  fs.DateSeparator = PatternSeparator(shortDate, u'/');
  fs.TimeSeparator = PatternSeparator(shortTime, u':');
  const auto convert = [&](const QString& _pattern) {
    return ConvertLocalePattern(_pattern, fs.DateSeparator, fs.TimeSeparator);
  };
  fs.ShortDateFormat = convert(shortDate);
  fs.LongDateFormat = convert(_locale.dateFormat(QLocale::LongFormat));
  fs.ShortTimeFormat = convert(shortTime);
  fs.LongTimeFormat = convert(_locale.timeFormat(QLocale::LongFormat));
  fs.TimeAMString = _locale.amText();
  fs.TimePMString = _locale.pmText();
  // The name lists are 0-based: index 0 is January, and for days index 0 is Sunday, to match the
  // formatter's DayOfWeek.
  for (int m = 1; m <= 12; ++m) {
    fs.ShortMonthNames << _locale.monthName(m, QLocale::ShortFormat);
    fs.LongMonthNames << _locale.monthName(m, QLocale::LongFormat);
  }
  for (int d = 0; d < 7; ++d) {
    const int qtDay = d == 0 ? 7 : d; // Qt counts from Monday
    fs.ShortDayNames << _locale.dayName(qtDay, QLocale::ShortFormat);
    fs.LongDayNames << _locale.dayName(qtDay, QLocale::LongFormat);
  }
  CurrencyFromLocale(_locale, fs);
  return fs;
}

const TFormatSettings& FormatSettings() {
  // Acquire pairs with the acq_rel exchange, so the fields of a just-installed copy are visible.
  // The pointee lives for the process, so the reference never dangles.
  return *SettingsStore().Current.load(std::memory_order_acquire);
}

TFormatSettingsScope::TFormatSettingsScope(const TFormatSettings& _settings)
    : TSeamScope(&ExchangeFormatSettings, SettingsStore().Keep(_settings)) {}

QString FormatDateTime(const QString& _format, TDateTime _dateTime) {
  return FormatDateTime(_format, _dateTime, FormatSettings());
}

QString FormatDateTime(const QString& _format, TDateTime _dateTime,
                       const TFormatSettings& _settings) {
  TDecoded decoded;
  if (!Decode(_dateTime, decoded))
    throw EConvertError(QStringLiteral("Invalid date/time value %1").arg(_dateTime));
  return TDateTimeFormatter(decoded, _settings).Run(_format);
}

TDateTime DateTimeFromQDateTime(const QDateTime& _dateTime) {
  // An invalid QDateTime maps to 0, that is 1899-12-30 00:00. Example: 1900-01-01 12:00 local
  // gives 2 days and 43,200,000 ms, so 2.5.
  if (!_dateTime.isValid())
    return 0;
  const QDateTime local = _dateTime.toLocalTime();
  return Combine(BaseDate().daysTo(local.date()), local.time().msecsSinceStartOfDay());
}

QDateTime QDateTimeFromDateTime(TDateTime _dateTime) {
  TDecoded d;
  // Values Decode rejects give a null QDateTime instead of throwing.
  if (!Decode(_dateTime, d))
    return {};
  return QDateTime(d.Date, QTime(d.Hour, d.Minute, d.Second, d.MSec), Qt::LocalTime);
}

TFileTime FileTimeFromQDateTime(const QDateTime& _dateTime) {
  if (!_dateTime.isValid())
    return 0;
  // Example: the Unix epoch itself gives 0 ms and so exactly FileTimeUnixEpoch. Invalid input
  // gives 0, the file-time origin.
  return _dateTime.toMSecsSinceEpoch() * TicksPerMSec + FileTimeUnixEpoch;
}

QDateTime QDateTimeFromFileTime(TFileTime _fileTime) {
  // Floor division keeps sub-millisecond ticks before 1970 on the earlier millisecond:
  // FileTimeUnixEpoch - 1 gives -1 ms, not 0.
  return QDateTime::fromMSecsSinceEpoch(FloorDiv(_fileTime - FileTimeUnixEpoch, TicksPerMSec),
                                        Qt::UTC);
}

TFileTime FileTimeFromUnix(int64_t _seconds, int64_t _nanoseconds) {
  // Nanoseconds are floored to 100 ns ticks: (1 s, 250 ns) gives 10,000,002 ticks past the epoch,
  // and a negative nanosecond part rounds down too.
  return _seconds * TicksPerSecond + FloorDiv(_nanoseconds, 100) + FileTimeUnixEpoch;
}

TDateTime EncodeDate(int _year, int _month, int _day) {
  // QDate::isValid rejects days that do not exist, such as 30 February. Example: 1900-01-01 gives
  // 2.0.
  if (_year < 1 || _year > 9999 || !QDate::isValid(_year, _month, _day))
    throw EConvertError(QStringLiteral("Invalid argument to date encode"));
  return static_cast<double>(BaseDate().daysTo(QDate(_year, _month, _day)));
}

TDateTime EncodeTime(int _hour, int _minute, int _second, int _msec) {
  if (_hour < 0 || _hour > 23 || _minute < 0 || _minute > 59 || _second < 0 || _second > 59 ||
      _msec < 0 || _msec > 999)
    throw EConvertError(QStringLiteral("Invalid argument to time encode"));
  // Example: 06:00:00.000 is 21,600,000 ms, a quarter of 86,400,000, so 0.25. The largest sum,
  // 86,399,999, fits in int.
  return static_cast<double>(((_hour * 60 + _minute) * 60 + _second) * 1000 + _msec) / MSecsPerDay;
}

const IClock& Clock() {
  // One facade for the process; a reference kept by a caller goes on following clock replacements.
  static const TClockFacade facade;
  return facade;
}

TClockScope::TClockScope(std::shared_ptr<const IClock> _clock)
    : TSeamScope(&ExchangeClock, std::move(_clock)) {}

TDateTime Now() {
  // Both read the installed clock, so a TClockScope fixes them as well.
  return DateTimeFromQDateTime(Clock().Now());
}

TFileTime NowFileTime() {
  return FileTimeFromQDateTime(Clock().Now());
}
