/*
 * Checks the date-time layer. A TDateTime is a day count from 1899-12-30 plus a fraction of the
 * day. The tests cover format settings built from a QLocale, FormatDateTime with explicit settings
 * or with the process-wide settings, the conversions to and from QDateTime, Windows file times and
 * Unix times, and the clock that Now reads. TFormatSettingsScope and TClockScope install
 * process-wide values and put the previous ones back when they end. The last test swaps both while
 * other threads read them.
 */
#include "foundation/runtime/DateTime.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/Format.h"
#include "tests/common/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace {

class DateTimeTest : public ::testing::Test {
protected:
  // Builds settings from a named QLocale, so the results do not depend on the machine's own
  // locale.
  static TFormatSettings Locale(const char* _name) {
    return TFormatSettings::FromLocale(QLocale(_name));
  }

  // Tuesday 2024-03-05 14:07:09.045
  const TDateTime FSample = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
};

} // namespace

// Qt locale patterns are turned into this library's letters: minutes become "nn", the month is
// "m", and a 12-hour marker becomes "ampm".
TEST_F(DateTimeTest, LocalePatternsBecomeFormatLetters) {
  const TFormatSettings us = Locale("en_US");
  EXPECT_EQ(us.ShortDateFormat, QStringLiteral("m/d/yy"));
  EXPECT_EQ(us.LongDateFormat, QStringLiteral("dddd, mmmm d, yyyy"));
  EXPECT_EQ(us.ShortTimeFormat, QStringLiteral("h:nn ampm"));
  EXPECT_EQ(us.LongTimeFormat, QStringLiteral("h:nn:ss ampm")); // the zone has no letter
  EXPECT_EQ(us.DateSeparator, QChar(u'/'));
  EXPECT_EQ(us.LongDayNames.first(), QStringLiteral("Sunday"));

  const TFormatSettings de = Locale("de_DE");
  EXPECT_EQ(de.ShortDateFormat, QStringLiteral("dd.mm.yy"));
  EXPECT_EQ(de.LongTimeFormat, QStringLiteral("hh:nn:ss"));
  EXPECT_EQ(de.DateSeparator, QChar(u'.'));
  EXPECT_EQ(de.DecimalSeparator, QChar(u','));
  EXPECT_EQ(de.ThousandSeparator, QChar(u'.'));

  // Quoted words must not turn into day or year letters; "(t)" disappears with its brackets.
  const TFormatSettings es = Locale("es_ES");
  // Literal words in the Spanish pattern come back in double quotes, so "de" is not read as a day
  // letter.
  EXPECT_EQ(es.LongDateFormat, QStringLiteral("dddd, d \"de\" mmmm \"de\" yyyy"));
  EXPECT_EQ(es.LongTimeFormat, QStringLiteral("h:nn:ss"));
}

TEST_F(DateTimeTest, FormatsWithUsSettings) {
  const TFormatSettings us = Locale("en_US");
  // Used to show that hour 0 prints as 12 in the 12-hour forms.
  const TDateTime halfPastMidnight = EncodeDate(2024, 3, 5) + EncodeTime(0, 30, 0, 0);
  const struct {
    const char* Format;
    TDateTime Value;
    const char* Expected;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", FSample, "2024-03-05 14:07:09.045"},
      {"d/m/yy y z", FSample, "5/3/24 24 45"},
      {"hh:mm", FSample, "14:07"},       // mm after hh: minutes
      {"hh dd mm", FSample, "14 05 03"}, // a day in between: month again
      {"h 'x' mm", FSample, "14 x 07"},  // literals do not break the pair
      {"mmm mmmm ddd dddd", FSample, "Mar March Tue Tuesday"},
      {"h:nn am/pm|h:nn AM/PM", FSample, "2:07 pm|2:07 PM"},
      {"h a/p|hh ampm|ampm h", FSample, "2 p|02 PM|PM 2"},
      {"h:nn am/pm", halfPastMidnight, "12:30 am"},
      {"'yyyy' \"mm\" x", FSample, "yyyy mm x"},
      {"ddddd|dddddd", FSample, "3/5/24|Tuesday, March 5, 2024"},
      {"t|tt", FSample, "2:07 PM|2:07:09 PM"},
      {"c", FSample, "3/5/24 2:07:09 PM"},
      {"c", EncodeDate(2024, 3, 5), "3/5/24"}, // no time at midnight
      {"", FSample, "3/5/24 2:07:09 PM"},
  };
  // Each format is passed to the failure message, so a failing case can be found among the others.
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.Format), c.Value, us),
              QString::fromUtf8(c.Expected))
        << c.Format;
}

TEST_F(DateTimeTest, FormatsWithGermanSettingsThroughTheProcessSettings) {
  // The German settings stay installed until this scope ends, and FormatDateTime without a
  // settings argument reads them.
  const TFormatSettingsScope german(Locale("de_DE"));
  EXPECT_EQ(FormatDateTime(QStringLiteral("ddddd|dddddd"), FSample),
            QString::fromUtf8("05.03.24|Dienstag, 5. März 2024"));
  EXPECT_EQ(FormatDateTime(QStringLiteral("c"), FSample), QStringLiteral("05.03.24 14:07:09"));
  // "/" in a format prints the current date separator, here ".", so "dd/mm/yyyy" comes out as
  // 05.03.2024.
  EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), FSample),
            QStringLiteral("05.03.2024 14:07"));
}

TEST_F(DateTimeTest, EncodingAndTheClassicNegativeRule) {
  // Day 0 is 1899-12-30, so 2000-01-01 is 36526 days later. Six hours is 6/24 = 0.25 of a day.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  for (const auto& bad : {std::function<void()>([] { EncodeDate(2023, 2, 29); }),
                          std::function<void()>([] { EncodeDate(0, 1, 1); }),
                          std::function<void()>([] { EncodeDate(2024, 13, 1); }),
                          std::function<void()>([] { EncodeTime(24, 0, 0, 0); }),
                          std::function<void()>([] { EncodeTime(0, 60, 0, 0); }),
                          std::function<void()>([] { EncodeTime(0, 0, 0, 1000); })})
    EXPECT_THROW(bad(), EConvertError);

  // Before 1899-12-30 the fraction is still the time of day: -1.25 is the 29th at 06:00.
  const QDateTime early(QDate(1899, 12, 29), QTime(6, 0));
  // The integer part -1 gives the day and the fraction is added as a positive time of day. So
  // -1.25 is the 29th at 06:00, not the 28th at 18:00.
  EXPECT_EQ(QDateTimeFromDateTime(-1.25), early);
  EXPECT_EQ(DateTimeFromQDateTime(early), -1.25);
  EXPECT_EQ(FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn"), -1.25, Locale("en_US")),
            QStringLiteral("1899-12-29 06:00"));

  // A time that rounds up to midnight belongs to the next day.
  const TDateTime almost = EncodeDate(2024, 3, 5) + (86400000 - 0.4) / 86400000.0;
  EXPECT_EQ(FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), almost, Locale("en_US")),
            QStringLiteral("2024-03-06 00:00:00.000"));

  EXPECT_THROW(FormatDateTime(QStringLiteral("c"), std::numeric_limits<double>::quiet_NaN()),
               EConvertError);
  // 1e10 days is out of QDateTime's range, so the result is an invalid QDateTime and not an
  // exception.
  EXPECT_FALSE(QDateTimeFromDateTime(1e10).isValid());
}

TEST_F(DateTimeTest, LocalTimeAndFileTimeRoundTrips) {
  const QDateTime local(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
  // The tolerance of 1e-9 day, about 86 microseconds, allows for floating-point error in the
  // fraction.
  EXPECT_NEAR(DateTimeFromQDateTime(local), FSample, 1e-9);
  EXPECT_EQ(QDateTimeFromDateTime(FSample), local);

  const QDateTime origin(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
  const QDateTime unixEpoch(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
  EXPECT_EQ(FileTimeFromQDateTime(origin), 0);
  // File times count 100-nanosecond units from 1601-01-01 UTC. 1970 is 11644473600 seconds later,
  // which times 10^7 gives 116444736000000000.
  EXPECT_EQ(FileTimeFromQDateTime(unixEpoch), 116444736000000000);
  EXPECT_EQ(QDateTimeFromFileTime(0), origin);
  EXPECT_EQ(QDateTimeFromFileTime(116444736000000000), unixEpoch);
  EXPECT_EQ(QDateTimeFromFileTime(FileTimeFromQDateTime(local)).toLocalTime(), local);

  EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000);
  // 999999999 ns is 9999999.99 units, which drops to 9999999. Added to the 10^7 units for one
  // second, that gives 19999999.
  EXPECT_EQ(FileTimeFromUnix(1, 999999999), 116444736000000000 + 19999999);
  // -1 s plus 0.5 s is -0.5 s, or 5000000 units before the 1970 origin.
  EXPECT_EQ(FileTimeFromUnix(-1, 500000000), 116444736000000000 - 5000000); // before 1970
}

// Scopes nest: each puts back what was installed before it, and the last one the system clock.
TEST_F(DateTimeTest, InstalledClockServesNowUntilItsScopeEnds) {
  const QDateTime fixed(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
  {
    // The manual clock reports the given local time through Now and NowFileTime, and the given
    // tick through TickMs.
    const TClockScope outer(std::make_shared<TManualClock>(fixed, 1234));
    EXPECT_NEAR(Now(), FSample, 1e-9);
    EXPECT_EQ(NowFileTime(), FileTimeFromQDateTime(fixed));
    EXPECT_EQ(Clock().TickMs(), 1234);
    {
      const TClockScope inner(std::make_shared<TManualClock>(QDateTime(), 7));
      EXPECT_EQ(Clock().TickMs(), 7);
    }
    EXPECT_EQ(Clock().TickMs(), 1234);
  }
  // Once both scopes have ended the system clock serves again: its time is within 5 s of Qt's, and
  // its tick does not go backwards.
  EXPECT_LE(std::abs(Clock().Now().msecsTo(QDateTime::currentDateTime())), 5000);
  const int64_t first = Clock().TickMs();
  EXPECT_GE(Clock().TickMs(), first);
}

// Readers on other threads while a test swaps clock and settings: every read sees one whole
// value, never a freed one (the sanitizer build catches the latter).
TEST_F(DateTimeTest, ClockAndSettingsSwapWhileOtherThreadsRead) {
  const TFormatSettings us = Locale("en_US");
  const TFormatSettings de = Locale("de_DE");
  const TClockScope outerClock(std::make_shared<TManualClock>(QDateTime(), 1));
  const TFormatSettingsScope outerSettings(us);
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  readers.reserve(4);
  // Four readers loop until told to stop. A tick other than 1 or 2, or a number not formatted with
  // one of the two installed separators, counts as odd.
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        const int64_t tick = Clock().TickMs();
        if (tick != 1 && tick != 2)
          ++odd;
        const QString text = Format("%.1f", 1.5);
        if (text != QStringLiteral("1.5") && text != QStringLiteral("1,5"))
          ++odd;
        ++reads;
      }
    });
  // The loop stops after 20000 reads or a million swaps. Each pass installs a clock and settings
  // and removes them at the end of the pass, alternating ticks 1 and 2 and US and German
  // separators.
  for (int i = 0; reads < 20000 && i < 1000000; ++i) {
    const TClockScope clock(std::make_shared<TManualClock>(QDateTime(), 1 + i % 2));
    const TFormatSettingsScope settings(i % 2 ? us : de);
  }
  stop = true;
  for (auto& r : readers)
    r.join();
  EXPECT_EQ(odd, 0);
}
