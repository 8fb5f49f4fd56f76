// Size and age texts and the options that hold them.
#include "foundation/KestOptionsSizeAge.h"

#include "foundation/runtime/IniFile.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Each row gives an input, its normalised text and its byte count; units with a KB, MB, TB style
// prefix count in thousands and "i" units in 1024s, so 5MiB is 5 × 1048576 = 5242880. Invalid text
// gives an empty value, -1 bytes and ValueAssigned false.
TEST(KestOptionsSizeAgeTest, SizeOptionNormalises) {
  const struct {
    const char* input;
    const char* stored;
    int64_t bytes;
  } cases[] = {
      {"5mb", "5MB", 5000000},
      {"5MiB", "5MiB", 5242880},
      {"0010kib", "10KiB", 10240},
      {"0KB", "0KB", 0},
      {"7b", "7B", 7},
      {"2tib", "2TiB", 2199023255552},
      {"100", "", -1},  // no unit
      {"KB", "", -1},   // no number
      {"5 MB", "", -1}, // blank between
      {" 5MB", "", -1}, // leading blank
      {"5XB", "", -1},
      {"-5MB", "", -1},
      {"", "", -1},
      {"9223372036854775807B", "9223372036854775807B", INT64_C(9223372036854775807)},
      // Too many bytes for 64 bits: invalid, never wrapped.
      {"9223372036854775808B", "", -1},
      {"99999999999999999999999KB", "", -1},
      {"8388608TiB", "", -1},
      {"8388607TiB", "8388607TiB", INT64_C(8388607) * 1099511627776},
  };
  for (const auto& c : cases) {
    // A fresh option for each row, with default "1B", so the empty stored text on invalid input
    // does not come from the default.
    TSizeOption option(QStringLiteral("1B"), QStringLiteral("MaxSize"), QStringLiteral("Max"), 0);
    option.SetValue(QString::fromUtf8(c.input));
    EXPECT_EQ(option.Value(), QString::fromUtf8(c.stored)) << c.input;
    EXPECT_EQ(option.ValueAsBytes(), c.bytes) << c.input;
    EXPECT_EQ(option.ValueAssigned(), c.bytes != -1) << c.input;
  }
}

// Day, week, month and year units count as 86400, 7, 30 and 360 days, so 1yr is 360 × 86400 =
// 31104000; the yr row that overflows 64 bits is invalid.
TEST(KestOptionsSizeAgeTest, AgeOptionNormalises) {
  const struct {
    const char* input;
    const char* stored;
    int64_t seconds;
  } cases[] = {
      {"3D", "3d", 259200},
      {"2wk", "2wk", 1209600},
      {"1mo", "1mo", 2592000},
      {"1yr", "1yr", 31104000},
      {"90MIN", "90min", 5400},
      {"1hr", "1hr", 3600},
      {"05s", "5s", 5},
      {"5m", "", -1}, // "m" is no unit
      {"5 d", "", -1},
      {"d", "", -1},
      {"296533308799yr", "", -1}, // seconds beyond 64 bits
      {"296533308798yr", "296533308798yr", INT64_C(296533308798) * 31104000},
  };
  for (const auto& c : cases) {
    TAgeOption option(QString(), QStringLiteral("MinAge"), QStringLiteral("Min"), 0);
    option.SetValue(QString::fromUtf8(c.input));
    EXPECT_EQ(option.Value(), QString::fromUtf8(c.stored)) << c.input;
    EXPECT_EQ(option.ValueAsSeconds(), c.seconds) << c.input;
  }
}

TEST(KestOptionsSizeAgeTest, ParsingFunctions) {
  QString digits, rest;
  // Splits at the first non-digit: "12ab3" gives digits "12" and the rest "ab3".
  SplitNumberAndUnit(QStringLiteral("12ab3"), digits, rest);
  EXPECT_EQ(digits, u"12");
  EXPECT_EQ(rest, u"ab3");
  SplitNumberAndUnit(QStringLiteral("x1"), digits, rest);
  EXPECT_EQ(digits, QString());
  EXPECT_EQ(rest, u"x1");

  int64_t number = 0;
  TSizeUnit unit = suB;
  // Parsing fails, but the number 12 and the unit suUnknown are still passed back; with no unit it
  // gives suNone, and empty text sets number to -1.
  EXPECT_FALSE(ParseSizeText(QStringLiteral("12XB"), number, unit));
  EXPECT_EQ(number, 12);
  EXPECT_EQ(unit, suUnknown);
  EXPECT_FALSE(ParseSizeText(QStringLiteral("12"), number, unit));
  EXPECT_EQ(unit, suNone);
  EXPECT_FALSE(ParseSizeText(QString(), number, unit));
  EXPECT_EQ(number, -1);

  TAgeUnit age = auNone;
  EXPECT_TRUE(ParseAgeText(QStringLiteral("4WK"), number, age));
  EXPECT_EQ(age, auWeek);
  EXPECT_EQ(AgeUnitToText(auMinute), u"min");
  EXPECT_EQ(AgeUnitToText(auUnknown), QString());
  EXPECT_EQ(SizeUnitToText(suGiB), u"GiB");
  EXPECT_EQ(SizeUnitToText(suNone), QString());
  EXPECT_EQ(TextToAgeUnit(QStringLiteral("Yr")), auYear);
  EXPECT_EQ(TextToAgeUnit(QStringLiteral("x")), auUnknown);
  EXPECT_EQ(AgeUnitRecs()[3].Caption, u"days (d)");

  // Plain bytes and decimal prefixes count as metric; binary units, suNone and suUnknown do not.
  for (TSizeUnit u : {suB, suKB, suMB, suGB, suTB})
    EXPECT_TRUE(IsMetricSizeUnit(u));
  for (TSizeUnit u : {suNone, suUnknown, suKiB, suMiB, suGiB, suTiB})
    EXPECT_FALSE(IsMetricSizeUnit(u));
}

TEST(KestOptionsSizeAgeTest, OptionBehaviour) {
  // The default text is kept as given; only set texts are normalised.
  TSizeOption raw(QStringLiteral("5mb"), QStringLiteral("S"), QStringLiteral("S"), 0);
  // The default text is kept raw, as "5mb", and size options carry the read-only-edit, edit-button
  // and space-popup flags.
  EXPECT_EQ(raw.Value(), u"5mb");
  EXPECT_EQ(raw.Flags(), TOptionFlags({flReadOnlyEdit, flShowEditButton, flSpaceShowsPopup}));

  // An inheriting option converts the parent's text.
  TSizeOption parent(QStringLiteral("1GB"), QStringLiteral("S"), QStringLiteral("S"), 0);
  TInheritingSizeOption child(&parent, true, QString(), QStringLiteral("S"), QStringLiteral("S"),
                              0);
  // The inherited "1GB" is converted to 1000000000 bytes.
  EXPECT_EQ(child.ValueAsBytes(), 1000000000);
  child.SetValueAsText(QStringLiteral("2kb"));
  EXPECT_EQ(child.ValueAsBytes(), 2000);
  // The parameter uses the normalised text "2KB".
  EXPECT_EQ(child.CommandLineParam(), u"S=2KB");
  child.SetValueAsText(QStringLiteral("inherit"));
  EXPECT_TRUE(child.InheritValue());

  // The INI form is the normalised text, the marker while inheriting.
  TMemIniFile ini = TMemIniFile::CreateEmpty(TestEnv::MakeTempDir() + QStringLiteral("/s.ini"));
  child.SaveToIniFile(ini, QStringLiteral("T"));
  EXPECT_EQ(ini.ReadString(QStringLiteral("T"), QStringLiteral("S"), QString()), u"@inherit@");
  ini.WriteString(QStringLiteral("T"), QStringLiteral("S"), QStringLiteral("010mib"));
  // A loaded value ends inheritance, and "010mib" is normalised to "10MiB".
  child.LoadFromIniFile(ini, QStringLiteral("T"));
  EXPECT_FALSE(child.InheritValue());
  EXPECT_EQ(child.Value(), u"10MiB");

  TInheritingAgeOption age(nullptr, false, QString(), QStringLiteral("A"), QStringLiteral("A"), 0);
  // No parent, no inheritance and an empty default leave the option unassigned, and "30d" gives 30
  // × 86400 = 2592000 seconds.
  EXPECT_FALSE(age.ValueAssigned());
  age.SetValueAsText(QStringLiteral("30d"));
  EXPECT_EQ(age.ValueAsSeconds(), 30 * 86400);
}

} // namespace
