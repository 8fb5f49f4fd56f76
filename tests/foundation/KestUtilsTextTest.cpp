/*
 * Tests text formatting helpers: byte sizes, millisecond durations, string splitting and one-line
 * shortening. The fixture installs en_US format settings through TFormatSettingsScope so decimal
 * separators are fixed, and a nested scope can install other settings for part of a test.
 */
#include "foundation/KestUtilsText.h"

#include "foundation/runtime/DateTime.h"

#include <gtest/gtest.h>

namespace {

// Decimal separators come from the format settings: fix them to en_US.
class KestUtilsTextTest : public ::testing::Test {
protected:
  const TFormatSettingsScope FSettings{
      TFormatSettings::FromLocale(QLocale(QLocale::English, QLocale::UnitedStates))};
};

// Below 1024 whole bytes; KB rounds to whole numbers (1536 gives 2 KB, 1048575 gives 1024 KB);
// from 1048576 MB with one decimal; GB with two decimals; a negative size gives "".
TEST_F(KestUtilsTextTest, FormatByteSize) {
  const std::pair<int64_t, const char*> cases[] = {
      {-1, ""},
      {0, "0 bytes"},
      {1023, "1023 bytes"},
      {1024, "1 KB"},
      {1536, "2 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {5LL << 30, "5.00 GB"},
      {(1LL << 40) + (1LL << 29), "1024.50 GB"},
  };
  for (const auto& [size, text] : cases)
    EXPECT_EQ(FormatByteSize(size), QString::fromUtf8(text)) << size;

  // A copy of the current settings with a comma separator, installed for the rest of the test.
  TFormatSettings comma = FormatSettings();
  comma.DecimalSeparator = u',';
  const TFormatSettingsScope commaInstalled(comma);
  EXPECT_EQ(FormatByteSize(1048576), QStringLiteral("1,0 MB"));
}

TEST_F(KestUtilsTextTest, DecodeMSecDaysAreNotLimited) {
  int64_t days = 0, hours = 0, minutes = 0, seconds = 0, ms = 0;
  // 50 days, 3 h, 4 min, 5 s and 6 ms come back as written: days are not folded into any larger
  // unit.
  DecodeMSec(((50LL * 24 + 3) * 3600 + 4 * 60 + 5) * 1000 + 6, days, hours, minutes, seconds, ms);
  EXPECT_EQ(std::vector<int64_t>({days, hours, minutes, seconds, ms}),
            std::vector<int64_t>({50, 3, 4, 5, 6}));
}

// Without fraction, under 700 ms shows "< 1 sec" and from 700 one second. With fraction, under 1 s
// has two decimals, under 20 s one decimal, and from 20 s whole seconds cut down (20999 gives 20
// sec).
TEST_F(KestUtilsTextTest, MSecToString) {
  struct TCase {
    bool fraction;
    bool emptyForZero;
    int64_t ms;
    const char* text;
  };
  // 25 hours, 1 minute and 1 second in milliseconds: 1 day 1 hour 1 min 1 sec.
  constexpr int64_t KDayHourMinSec = ((24 + 1) * 3600 + 60 + 1) * 1000;
  const TCase cases[] = {
      {false, true, 0, ""},
      {false, false, 0, "0 sec"},
      {true, false, 0, "0.00 sec"},
      {false, false, 1, "< 1 sec"},
      {false, false, 500, "< 1 sec"},
      {false, false, 699, "< 1 sec"},
      {false, false, 700, "1 sec"},
      {true, false, 5, "0.01 sec"},
      {true, false, 999, "1.00 sec"},
      {true, false, 1500, "1.5 sec"},
      {true, false, 12345, "12.3 sec"},
      {true, false, 19999, "20.0 sec"},
      {true, false, 20999, "20 sec"},
      {true, false, 59999, "59 sec"},
      {false, false, 59499, "59 sec"},
      // Rounded before the split: never "1 min 60 sec".
      {false, false, 59500, "1 min 0 sec"},
      {false, false, 119999, "2 min 0 sec"},
      {true, false, 119999, "1 min 59 sec"},
      {false, false, 3600000, "1 hours 0 min 0 sec"},
      {false, false, KDayHourMinSec, "1 days 1 hours 1 min 1 sec"},
      {false, false, 24 * 3600000LL, "1 days 0 hours 0 min 0 sec"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(MSecToStringLong(c.fraction, c.emptyForZero, c.ms), QString::fromUtf8(c.text))
        << c.ms << " fraction " << c.fraction;

  // The words carry their own blanks; trailing blanks of the whole text go.
  const TMSecToStringLang words{QStringLiteral("d"), QStringLiteral("h"), QStringLiteral("m"),
                                QStringLiteral("s  ")};
  // 3723000 ms is 1 h 2 min 3 s; zero days are left out and the trailing blanks of "s  " are
  // dropped.
  EXPECT_EQ(MSecToString(false, false, words, 3723000), QStringLiteral("1h2m3s"));
}

TEST_F(KestUtilsTextTest, SeparateString) {
  struct TCase {
    const char* text;
    bool includeEmpty;
    bool trimParts;
    QStringList parts;
  };
  // includeEmpty keeps empty parts, a trailing one too; an empty text gives one empty part with it
  // and none without. Trimming also removes tabs.
  const TCase cases[] = {
      {"a, ,b", false, true, {"a", "b"}},
      {"a, ,b", true, true, {"a", "", "b"}},
      {"a, ,b", true, false, {"a", " ", "b"}},
      {"a,b,", false, true, {"a", "b"}},
      {"a,b,", true, true, {"a", "b", ""}},
      {"", true, true, {""}},
      {"", false, true, {}},
      {" single ", false, true, {"single"}},
      {"\tx\t,y", false, true, {"x", "y"}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SeparateString(QString::fromUtf8(c.text), u',', c.includeEmpty, c.trimParts), c.parts)
        << c.text << " includeEmpty " << c.includeEmpty << " trim " << c.trimParts;

  QStringList order;
  // Parts are handed to the callback in their order in the text.
  ForEachSeparatedString(
      QStringLiteral("3;1;2"), u';',
      [&order](const QString& _part) { AddToStringArray(order, _part); }, false, false);
  EXPECT_EQ(order, QStringList({"3", "1", "2"}));
}

TEST(OneLineText, LineBreaksBecomeSpacesAndLongTextsKeepTheirEndsAroundAnEllipsis) {
  struct TCase {
    const char16_t* text;
    qsizetype max;
    bool keepEnd;
    const char16_t* shown;
  };
  // Each of CR LF, LF, CR, U+2028 and U+2029 becomes one space. A longer text is cut to max
  // including the ellipsis; with keepEnd the front gets the extra place: max 6 gives "abc", the
  // ellipsis and "hi".
  const TCase cases[] = {
      {u"", 5, false, u""},
      {u"short", 5, false, u"short"},
      {u"a\r\nb\nc\rd\u2028e\u2029f", 20, false, u"a b c d e f"},
      {u"abcdefgh", 5, false, u"abcd\u2026"},
      {u"abcdefgh", 5, true, u"ab\u2026gh"},
      {u"abcdefghi", 6, true, u"abc\u2026hi"},
      {u"ab\ncdefgh", 5, false, u"ab c\u2026"},
      {u"abcdefgh", 1, false, u"\u2026"},
      {u"abcdefgh", 0, false, u""},
      // A surrogate pair is kept whole or left out.
      {u"abc\U0001F600defg", 5, false, u"abc\u2026"},
      {u"abcdef\U0001F600g", 6, true, u"abc\u2026g"},
      {u"abcdefg\U0001F600", 6, true, u"abc\u2026\U0001F600"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(OneLineText(QString::fromUtf16(c.text), c.max, c.keepEnd),
              QString::fromUtf16(c.shown))
        << QString::fromUtf16(c.text).toStdString() << " " << c.max;
}

TEST(OneLineText, ATextWithNothingToChangeIsTheSameStringAndALongOneIsBounded) {
  const QString text = QString::fromLatin1("one line");
  // A text needing no change comes back sharing the same data.
  EXPECT_TRUE(OneLineText(text, 100).isSharedWith(text));
  const QString huge(1 << 22, u'x');
  // A 4194304-character text with keepEnd comes back exactly 1000 characters long.
  EXPECT_EQ(OneLineText(huge, 1000, true).size(), 1000);
}

} // namespace
