/*
 * Checks Format, a printf-like formatter that reads its separators and currency from the installed
 * TFormatSettings. The fixture installs en_US settings through an optional scope, which Use can
 * replace with another locale partway through a test. Each case in ExpectAll holds a lambda, so
 * the call runs inside the comparison. The tests cover integers, texts, widths, argument indexes,
 * float rounding, locale separators, the errors raised for bad formats or arguments, and the bound
 * on output size.
 */
#include "foundation/runtime/Format.h"
#include "foundation/runtime/DateTime.h"
#include "foundation/runtime/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace {

// Installs the settings of a locale for one test and puts the previous ones back.
class FormatTest : public ::testing::Test {
protected:
  void Use(const char* _locale) {
    // emplace destroys the previous scope first, which puts back the earlier settings, and then
    // installs the new locale on top of them.
    FSettings.emplace(TFormatSettings::FromLocale(QLocale(_locale)));
  }
  void SetUp() override { Use("en_US"); }

private:
  std::optional<TFormatSettingsScope> FSettings;
};

// Holds the call as a lambda so each Format call runs inside the check, in list order.
struct TCase {
  const char* Expected;
  std::function<QString()> Run;
};

void ExpectAll(const std::vector<TCase>& _cases) {
  for (const auto& c : _cases)
    EXPECT_EQ(c.Run(), QString::fromUtf8(c.Expected));
}

} // namespace

// "%u" of -1 gives the 32-bit value, while "%x" follows the argument's width: 8 digits for int, 16
// for int64_t. "%2s" pads but never truncates. After "%0:d" the next plain specifier takes index
// 1, so 10 20 repeats as 10 20.
TEST_F(FormatTest, IntegersTextsWidthAndIndex) {
  ExpectAll({
      {"a and b", [] { return Format("%s and %s", "a", QStringLiteral("b")); }},
      {"x y", [] { return Format("%s %s", 'x', QChar(u'y')); }},
      {"-5", [] { return Format("%d", -5); }},
      {"9223372036854775807", [] { return Format("%d", std::numeric_limits<int64_t>::max()); }},
      {"-9223372036854775808", [] { return Format("%d", std::numeric_limits<int64_t>::min()); }},
      {"18446744073709551615", [] { return Format("%d", std::numeric_limits<uint64_t>::max()); }},
      {"4294967295", [] { return Format("%u", -1); }},
      {"FF FF", [] { return Format("%x %X", 255, 255u); }},
      {"FFFFFFFF", [] { return Format("%x", -1); }},
      {"FFFFFFFFFFFFFFFF", [] { return Format("%x", int64_t{-1}); }},
      {"0000BEEF", [] { return Format("%.8x", 0xBEEF); }},
      {"007 -007", [] { return Format("%.3d %.3d", 7, -7); }},
      {"   42|42   |", [] { return Format("%5d|%-5d|", 42, 42); }},
      {"   7|ab  |", [] { return Format("%*d|%-*s|", 4, 7, 4, "ab"); }},
      {"ab", [] { return Format("%.2s", "abcdef"); }},
      {"abc", [] { return Format("%2s", "abc"); }},
      {"b a", [] { return Format("%1:s %0:s", "a", "b"); }},
      {"10 20 10 20", [] { return Format("%d %d %0:d %d", 10, 20); }},
      {"100% done", [] { return Format("%d%% done", 100); }},
      {"no args", [] { return Format("no args"); }},
  });
}

// Halves round away from zero: 2.5 gives 3, -2.5 gives -3, 0.125 gives 0.13. 999.995 carries to
// 1000.00, and -0.001 rounds to 0.00 with no minus sign. "%e" defaults to 15 significant digits
// and a three-digit exponent.
TEST_F(FormatTest, FloatsRoundHalvesAwayFromZero) {
  ExpectAll({
      {"1.00", [] { return Format("%f", 1.0); }},
      {"2 3 -3", [] { return Format("%.0f %.0f %.0f", 1.5, 2.5, -2.5); }},
      {"0.13", [] { return Format("%.2f", 0.125); }},
      {"4", [] { return Format("%.f", 3.7); }},
      {"1000.00", [] { return Format("%.2f", 999.995); }},
      {"0.00", [] { return Format("%.2f", -0.001); }},
      {"0.000100", [] { return Format("%.6f", 0.0001); }},
      {"100000000000000000000", [] { return Format("%.0f", 1e20); }},
      {"  1.5|", [] { return Format("%5.1f|", 1.5); }},
      {"1,234,567.89", [] { return Format("%n", 1234567.891); }},
      {"-1,234.50 1,000", [] { return Format("%n %.0n", -1234.5, 999.5); }},
      {"1.23450000000000E+003", [] { return Format("%e", 1234.5); }},
      {"-1.23E-004", [] { return Format("%.3e", -0.000123); }},
      {"0.5 123456 1E+020 1.5E-006",
       [] { return Format("%g %g %g %g", 0.5, 123456.0, 1e20, 1.5e-6); }},
      {"$1,234.50 ($1,234.50)", [] { return Format("%m %m", 1234.5, -1234.5); }},
      {"INF NAN",
       [] {
         return Format("%f %f", std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN());
       }},
  });
}

TEST_F(FormatTest, DecimalCommaFollowsTheFormatSettings) {
  Use("de_DE");
  EXPECT_EQ(FormatDecimalSeparator(), QChar(u','));
  // The "%e" precision counts significant digits: 2 turns 1234.5 into 1,2E+003, just as 3 turned
  // -0.000123 into -1.23E-004.
  EXPECT_EQ(Format("%.2f|%n|%.2e", 1234.5, 1234.5, 1234.5),
            QStringLiteral("1234,50|1.234,50|1,2E+003"));
  EXPECT_EQ(Format("%m", -1234.5), QString::fromUtf8("-1.234,50 €"));
}

TEST_F(FormatTest, MismatchOrMissingArgumentRaises) {
  // The cases cover type mismatches, too few arguments, an index past the last argument, a
  // non-integer "*" width, a bare trailing "%", an unknown letter, and an oversized width or
  // precision.
  const std::vector<std::function<QString()>> bad = {
      [] { return Format("%s", 5); },
      [] { return Format("%d", "five"); },
      [] { return Format("%d", 1.5); },
      [] { return Format("%f", 1); },
      [] { return Format("%x", 2.0); },
      [] { return Format("%s %s", "only one"); },
      [] { return Format("%2:s", "a", "b"); },
      [] { return Format("%*d", "x", 5); },
      [] { return Format("%d"); },
      [] { return Format("50%"); },
      [] { return Format("%y", 1); },
      [] { return Format("%99999d", 1); },
      [] { return Format("%.*f", 1000000, 1.0); },
  };
  for (size_t i = 0; i < bad.size(); ++i)
    EXPECT_THROW(bad[i](), EFormatError) << "case " << i;

  try {
    Format("%s", 5);
    FAIL();
  } catch (const EFormatError& e) {
    // Both messages quote the whole format string, not just the specifier that failed.
    EXPECT_EQ(e.Message(), QStringLiteral("Format '%s' invalid or incompatible with argument"));
  }
  try {
    Format("%s %s", "a");
    FAIL();
  } catch (const EFormatError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("No argument for format '%s %s'"));
  }
}

TEST_F(FormatTest, OutputGrowsBeyondItsInputsOnlyBoundedly) {
  // One argument reused by index: a 1.2 MB format would give 30 million characters.
  const QString arg(100, u'x');
  // 300000 copies of a 100-character argument would give 30 million characters, and 1000 widths of
  // 4096 about 4 million. Both are expected to raise.
  EXPECT_THROW(Format(QStringLiteral("%0:s").repeated(300000), arg), EFormatError);
  EXPECT_THROW(Format(QStringLiteral("%4096d").repeated(1000), 1), EFormatError);

  // Long texts themselves, and modest reuse, are fine.
  const QString big(3 << 20, u'y');
  EXPECT_EQ(Format("%s", big).size(), big.size());
  EXPECT_EQ(Format("%0:s-%0:s", arg), arg + u'-' + arg);
  // 1000 reuses of 100 characters give 100000, which stays within the bound.
  EXPECT_EQ(Format(QStringLiteral("%0:s").repeated(1000), arg).size(), 100000);
}
