// Typed options: text forms, command-line forms and the persisted INI and registry forms that
// script files and command lines hold.
#include "foundation/KestOptionsTyped.h"

#include "foundation/runtime/IniFile.h"
#include "platform/Registry.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

const QString cTypedSection = QStringLiteral("Task");
// Passed as the default to ReadString, so a key the option never wrote shows up as this text
// instead of an empty string, which a saved empty value also gives.
constexpr const char* Missing = "<missing>";

// Counts OnValueModified calls, so tests can tell setters that notify from ones that change the
// value silently. The handler captures this, so the counter must stay alive while the option can
// still fire it.
struct TTypedNotifyCounter {
  int Count = 0;
  void Attach(TCustomInheritingOption& _option) {
    _option.SetOnValueModified([this](TCustomInheritingOption&) { ++Count; });
  }
};

// Each call gets a new temporary directory, so images made in different tests or rows never share
// a file.
TMemIniFile EmptyIni() {
  return TMemIniFile::CreateEmpty(TestEnv::MakeTempDir() + QStringLiteral("/o.ini"));
}

// The raw text an option writes into an INI section.
QString IniText(TCustomInheritingOption& _option) {
  // A fresh image for each call keeps keys from an earlier save out of the result.
  TMemIniFile ini = EmptyIni();
  _option.SaveToIniFile(ini, cTypedSection);
  return ini.ReadString(cTypedSection, _option.Name(), QString::fromLatin1(Missing));
}

// An INI image whose section holds one key (or none when _value is null).
TMemIniFile IniWith(const QString& _name, const char* _value) {
  // Used to feed LoadFromIniFile either one stored text or, with null, the missing-key path.
  TMemIniFile ini = EmptyIni();
  if (_value != nullptr)
    ini.WriteString(cTypedSection, _name, QString::fromUtf8(_value));
  return ini;
}

// A fresh key of the private test hive.
class TRegistryKey {
public:
  // The static counter gives every instance its own subkey (K1, K2, ...), so nothing saved by an
  // earlier row or test in the same run can be read back by accident.
  TRegistryKey() {
    static int counter = 0;
    const bool opened =
        FRegistry.OpenKey(QStringLiteral("Software\\OptionsTest\\K%1").arg(++counter), true);
    // A failed open is reported, but the test goes on and its later registry checks fail too.
    EXPECT_TRUE(opened);
  }
  // Dereferencing hands the TRegistry to SaveToRegistry and LoadFromRegistry; the arrow form is
  // for direct reads and writes of values.
  TRegistry& operator*() { return FRegistry; }
  TRegistry* operator->() { return &FRegistry; }

private:
  TRegistry FRegistry;
};

// One row of a family's table: what SetValueAsText of the input gives.
struct TTextCase {
  // Text given to SetValueAsText.
  const char* input;
  // Expected ValueAsText, the display form.
  const char* valueText;
  // Expected GetCommandLineValue.
  const char* commandLine;
  // Expected raw INI text; the registry form is checked only by its data type and by reading it
  // back.
  const char* iniText;
};

using TOptionFactory = std::function<std::unique_ptr<TCustomInheritingOption>()>;

// Sets each input, checks the three texts, then reads the option back through an INI file's
// bytes and through the registry into fresh options, which must show the same state.
void CheckTextTable(const TOptionFactory& _make, std::initializer_list<TTextCase> _cases,
                    TRegDataType _registryType) {
  // Each row builds its own options and registry key, so no state carries from one row to the
  // next.
  for (const TTextCase& c : _cases) {
    SCOPED_TRACE(c.input);
    auto option = _make();
    option->SetValueAsText(QString::fromUtf8(c.input));
    EXPECT_EQ(option->ValueAsText(), QString::fromUtf8(c.valueText));
    EXPECT_EQ(option->GetCommandLineValue(), QString::fromUtf8(c.commandLine));

    TMemIniFile ini = EmptyIni();
    option->SaveToIniFile(ini, cTypedSection);
    EXPECT_EQ(ini.ReadString(cTypedSection, option->Name(), QString::fromLatin1(Missing)),
              QString::fromUtf8(c.iniText));
    // Going through ToBytes and FromBytes tests the serialized file, not just the in-memory image
    // the option wrote to.
    TMemIniFile reread = TMemIniFile::FromBytes(ini.ToBytes());
    auto fromIni = _make();
    fromIni->SetValueAsText(QStringLiteral("clMaroon")); // some other state, reset by loading
    fromIni->LoadFromIniFile(reread, cTypedSection);
    // The command-line form is compared as well as ValueAsText, because the display form of an
    // inheriting option shows the parent's value and cannot tell inheriting apart from an equal
    // own value.
    EXPECT_EQ(fromIni->GetCommandLineValue(), option->GetCommandLineValue());
    EXPECT_EQ(fromIni->ValueAsText(), option->ValueAsText());
    EXPECT_EQ(fromIni->InheritValue(), option->InheritValue());

    TRegistryKey key;
    option->SaveToRegistry(*key);
    // Lets each family pin its storage type: strings use rdString, integers, colors and booleans
    // use rdInteger, and sets use rdBinary.
    EXPECT_EQ(key->GetDataType(option->Name()), _registryType);
    auto fromRegistry = _make();
    // The registry option starts from its defaults, unlike fromIni, so this part checks loading
    // into a fresh option.
    fromRegistry->LoadFromRegistry(*key);
    EXPECT_EQ(fromRegistry->GetCommandLineValue(), option->GetCommandLineValue());
    EXPECT_EQ(fromRegistry->InheritValue(), option->InheritValue());
  }
}

// =============================================================================================
// Strings

TEST(KestOptionsTypedTest, StringTextForms) {
  // The parent's value is what ValueAsText shows in the "inherit" row, while the command line and
  // INI keep the word "inherit" and the marker "@inherit@".
  TStringOption parent(QStringLiteral("P:/from parent"), QStringLiteral("D"), QStringLiteral("D"),
                       0);
  // Rows show trimming of spaces and tabs at both ends, the default and empty values passing
  // unchanged, and inheritance.
  CheckTextTable(
      [&] {
        return std::make_unique<TInheritingStringOption>(&parent, false, QStringLiteral("def"),
                                                         QStringLiteral("Dest"),
                                                         QStringLiteral("Dest"), 0);
      },
      {
          {"  two words \t", "two words", "two words", "two words"},
          {"def", "def", "def", "def"},
          {"", "", "", ""},
          {"inherit", "P:/from parent", "inherit", "@inherit@"},
      },
      TRegDataType::rdString);
}

TEST(KestOptionsTypedTest, StringTrimAndMaxLength) {
  TStringOption option(QString(), QStringLiteral("N"), QStringLiteral("N"), 0);
  // With a limit of 5, "  abcdefg  " is trimmed to "abcdefg" and then cut to "abcde".
  option.SetMaxLength(5);
  option.SetValue(QStringLiteral("  abcdefg  "));
  EXPECT_EQ(option.Value(), u"abcde");
  // The cut is trimmed too, and never splits a character.
  option.SetValue(QStringLiteral("abc  defg"));
  EXPECT_EQ(option.Value(), u"abc");
  // "abcd" plus the emoji is six UTF-16 units, and a cut at five would split the surrogate pair,
  // so the whole character is dropped, giving "abcd".
  option.SetValue(QStringLiteral("abcd\U0001F600"));
  EXPECT_EQ(option.Value(), u"abcd");
  // "abc" plus the emoji is exactly five units, so it fits.
  option.SetValue(QStringLiteral("abc\U0001F600"));
  EXPECT_EQ(option.Value(), u"abc\U0001F600");

  option.SetAutoTrim(false);
  // A maximum length of 0 means no limit here, and with trimming off the spaces are kept.
  option.SetMaxLength(0);
  option.SetValue(QStringLiteral(" x "));
  EXPECT_EQ(option.Value(), u" x ");
  EXPECT_TRUE(option.ValuePresent());
  // ValuePresent looks past whitespace: a blank-only value counts as absent even when it is stored
  // untrimmed.
  option.SetValue(QStringLiteral(" \t "));
  EXPECT_FALSE(option.ValuePresent());
}

TEST(KestOptionsTypedTest, StringValueStrings) {
  TStringOption option(QStringLiteral("b"), QStringLiteral("N"), QStringLiteral("N"), 0);
  option.AddValueString(QStringLiteral("a"), QStringLiteral("Alpha"));
  option.AddValueString(QStringLiteral("b"), QStringLiteral("Beta"));
  // The constructor's value "b" matches the second entry, so index 1 is the default.
  EXPECT_EQ(option.ValueStringDefaultIndex(), 1);
  // The suffix is appended only to the default entry.
  EXPECT_EQ(option.ValueString(1, QStringLiteral(" *")), u"Beta *");
  EXPECT_EQ(option.ValueString(0, QStringLiteral(" *")), u"Alpha");
  // An index past the end gives an empty string.
  EXPECT_EQ(option.ValueString(2, QStringLiteral(" *")), QString());
  // A value with no entry is shown as itself.
  EXPECT_EQ(option.ValueStringFromValue(QStringLiteral("zz")), u"zz");
  EXPECT_EQ(option.ValueFromValueStringIndex(-1), QString());
  option.SetValueFromValueString(0);
  EXPECT_EQ(option.ValueStringSelectedIndex(), 0);
  // An out-of-range index leaves the value from the previous click, "a".
  option.SetValueFromValueString(9);
  EXPECT_EQ(option.Value(), u"a");

  // Options that inherit by default never mark a default entry.
  TInheritingStringOption inheriting(nullptr, true, QStringLiteral("b"), QStringLiteral("N"),
                                     QStringLiteral("N"), 0);
  inheriting.AddValueString(QStringLiteral("b"), QStringLiteral("Beta"));
  // Same entry and suffix as above, but no suffix is added because this option inherits by
  // default.
  EXPECT_EQ(inheriting.ValueString(0, QStringLiteral(" *")), u"Beta");
}

TEST(KestOptionsTypedTest, StringSaveAndLoadHooks) {
  TStringOption option(QString(), QStringLiteral("N"), QStringLiteral("N"), 0);
  // The save hook changes only the text written; the option's own value stays lowercase.
  option.SetProcessStringBeforeSaveProc([](QString& _text) { _text = _text.toUpper(); });
  // The load hook runs on the text read, so "xyz" in the file becomes "xyz!" in the option.
  option.SetProcessStringAfterLoadProc([](QString& _text) { _text += QStringLiteral("!"); });
  option.SetValue(QStringLiteral("abc"));
  EXPECT_EQ(IniText(option), u"ABC");
  EXPECT_EQ(option.Value(), u"abc");

  TMemIniFile ini = IniWith(option.Name(), "xyz");
  option.LoadFromIniFile(ini, cTypedSection);
  EXPECT_EQ(option.Value(), u"xyz!");

  // The marker never passes through the hooks.
  TInheritingStringOption inheriting(nullptr, true, QString(), QStringLiteral("N"),
                                     QStringLiteral("N"), 0);
  inheriting.SetProcessStringBeforeSaveProc([](QString& _text) { _text = QStringLiteral("X"); });
  // The hook would turn every text into "X", yet the inherit marker is written unchanged.
  EXPECT_EQ(IniText(inheriting), u"@inherit@");
}

TEST(KestOptionsTypedTest, StringMissingKeyAndMarker) {
  // A missing INI key resets to the default, also after a change.
  TStringOption plain(QStringLiteral("def"), QStringLiteral("N"), QStringLiteral("N"), 0);
  plain.SetValue(QStringLiteral("changed"));
  TMemIniFile empty = IniWith(plain.Name(), nullptr);
  plain.LoadFromIniFile(empty, cTypedSection);
  EXPECT_EQ(plain.Value(), u"def");

  // A value for an option that inherits by default ends inheritance; the marker is exact.
  TStringOption parent(QStringLiteral("p"), QStringLiteral("N"), QStringLiteral("N"), 0);
  TInheritingStringOption child(&parent, true, QString(), QStringLiteral("N"), QStringLiteral("N"),
                                0);
  // The marker is compared case-sensitively, so "@INHERIT@" loads as an ordinary own value and
  // ends inheritance.
  TMemIniFile upper = IniWith(child.Name(), "@INHERIT@");
  child.LoadFromIniFile(upper, cTypedSection);
  EXPECT_FALSE(child.InheritValue());
  EXPECT_EQ(child.Value(), u"@INHERIT@");
  // With the key missing, the option falls back to inheriting, because it inherits by default.
  child.LoadFromIniFile(empty, cTypedSection);
  EXPECT_TRUE(child.InheritValue());
}

TEST(KestOptionsTypedTest, SecretStringIsMaskedButStoredInFull) {
  TStringOption option(QString(), QStringLiteral("ZipPassword"), QStringLiteral("Password"), 0);
  option.SetSecret(true);
  EXPECT_EQ(option.ValueAsText(), QString()); // nothing set, nothing to hide

  option.SetValueAsText(QStringLiteral("s3cret pass"));
  EXPECT_EQ(option.Value(), u"s3cret pass");
  // Eleven characters still show as five asterisks, so the display never reveals the length.
  EXPECT_EQ(option.ValueAsText(), u"*****");
  EXPECT_EQ(option.ValueAsTextWithInherit(), u"*****");
  EXPECT_EQ(option.CommandLineParam(), u"ZipPassword=*****");
  // The INI and registry forms hold the plain text, so a reload gets the real value back.
  EXPECT_EQ(IniText(option), u"s3cret pass");

  TRegistryKey key;
  option.SaveToRegistry(*key);
  EXPECT_EQ(key->ReadString(option.Name()), u"s3cret pass");

  // An option inheriting a secret shows it masked even when not declared secret itself.
  TInheritingStringOption child(&option, true, QString(), QStringLiteral("ZipPassword"),
                                QStringLiteral("Password"), 0);
  // While inheriting, the display wraps the parent's masked text, and the command line shows only
  // the word "inherit".
  EXPECT_EQ(child.ValueAsTextWithInherit(), u"Inherit (*****)");
  EXPECT_EQ(child.CommandLineParam(), u"ZipPassword=inherit");
  child.SetValue(QStringLiteral("visible"));
  // Once the child has its own value it is no longer masked, because only the parent is secret.
  EXPECT_EQ(child.ValueAsText(), u"visible");
}

TEST(KestOptionsTypedTest, CombiningString) {
  const QChar sep = QLatin1Char('\\');
  const struct {
    const char* parentText;
    const char* own;
    const char* combined;
  } cases[] = {
      {"C:\\Data\\", "Sub", "C:\\Data\\Sub"},
      {"C:\\Data", "Sub", "C:\\Data\\Sub"},
      {"C:\\Data", "", "C:\\Data"},
      {"", "Sub", "Sub"},
  };
  // Rows show that a separator is added only when the parent value does not already end with one,
  // that an empty own value gives the parent value, and that an empty parent gives the own value
  // with no leading separator.
  for (const auto& c : cases) {
    // A root has no parent, so its combined value is its own text.
    TCombiningStringOption root(nullptr, QString::fromUtf8(c.parentText), QStringLiteral("Dir"),
                                QStringLiteral("Dir"), sep, 0);
    TCombiningStringOption child(&root, QString::fromUtf8(c.own), QStringLiteral("Dir"),
                                 QStringLiteral("Dir"), sep, 0);
    EXPECT_EQ(child.ValueCombinedWithParentValue(), QString::fromUtf8(c.combined)) << c.own;
    EXPECT_EQ(child.Value(), QString::fromUtf8(c.own)); // not combined
  }

  // Three levels combine through the chain; the flags hide inheritance in the popup.
  TCombiningStringOption a(nullptr, QStringLiteral("/srv"), QStringLiteral("D"),
                           QStringLiteral("D"), QLatin1Char('/'), 0);
  TCombiningStringOption b(&a, QStringLiteral("backup"), QStringLiteral("D"), QStringLiteral("D"),
                           QLatin1Char('/'), 0);
  TCombiningStringOption c(&b, QStringLiteral("daily"), QStringLiteral("D"), QStringLiteral("D"),
                           QLatin1Char('/'), 0);
  // c's parent value is b's combined value, so the chain builds "/srv" + "/" + "backup" before
  // adding "daily".
  EXPECT_EQ(c.ParentValue(), u"/srv/backup");
  EXPECT_EQ(c.ValueCombinedWithParentValue(), u"/srv/backup/daily");
  EXPECT_FALSE(c.InheritByDefault());
  EXPECT_TRUE(c.HasFlag(flHideInheritInPopup));
}

// =============================================================================================
// Integers

// Value strings (1, Low, low) and (2, High, high), default 1.
template <typename TOpt> void AddLowHigh(TOpt& _option) {
  _option.AddValueString(1, QStringLiteral("Low"), QStringLiteral("low"));
  _option.AddValueString(2, QStringLiteral("High"), QStringLiteral("high"));
}

TEST(KestOptionsTypedTest, IntegerTextForms) {
  TIntegerOption parent(2, QStringLiteral("Level"), QStringLiteral("Level"), 0);
  // "HIGH" matches the command-line name case-insensitively; ValueAsText shows the display text,
  // the command line shows the name, and the INI holds the number. "abc" matches no entry and
  // falls back to the default 1. Inheritance is stored as the smallest 32-bit integer.
  CheckTextTable(
      [&] {
        auto option = std::make_unique<TInheritingIntegerOption>(
            &parent, false, 1, QStringLiteral("Level"), QStringLiteral("Level"), 0);
        AddLowHigh(*option);
        return option;
      },
      {
          {"HIGH", "High", "high", "2"},
          {"abc", "Low", "low", "1"},
          {"inherit", "High", "inherit", "-2147483648"},
      },
      TRegDataType::rdInteger);

  // A free integer (no value strings).
  TIntegerOption freeParent(40, QStringLiteral("Count"), QStringLiteral("Count"), 0);
  // A free integer accepts "$" hex ("$10" is 16). "2147483648" is one past the 32-bit maximum, so
  // it is rejected like "abc" and the default 3 stays.
  CheckTextTable(
      [&] {
        return std::make_unique<TInheritingIntegerOption>(
            &freeParent, false, 3, QStringLiteral("Count"), QStringLiteral("Count"), 0);
      },
      {
          {"7", "7", "7", "7"},
          {"-5", "-5", "-5", "-5"},
          {"$10", "16", "16", "16"},
          {"2147483648", "3", "3", "3"},
          {"abc", "3", "3", "3"},
          {"inherit", "40", "inherit", "-2147483648"},
      },
      TRegDataType::rdInteger);

  TIntegerOption option(1, QStringLiteral("Level"), QStringLiteral("Level"), 0);
  AddLowHigh(option);
  // Even with value strings present, a bare number is taken, whether or not an entry offers it.
  option.SetValueAsText(QStringLiteral("7")); // a number is taken as it is
  EXPECT_EQ(option.Value(), 7);
  EXPECT_EQ(option.ValueAsText(), u"7");
  option.SetValue(2);
  // Syntax joins the command-line names with "|", in the order they were added.
  EXPECT_EQ(option.Syntax(), u"low|high");
  EXPECT_EQ(option.ValueStringVisualControlType(), vcRadioButton);
  // Without flValueStringsOnly, ValueAsText shows the number, but the command line still uses the
  // name, and no radio-button control is offered.
  option.RemoveOptionListFlags({flValueStringsOnly});
  EXPECT_EQ(option.ValueAsText(), u"2");
  EXPECT_EQ(option.GetCommandLineValue(), u"high");
  EXPECT_EQ(option.ValueStringVisualControlType(), vcNone);
  // An index past the two entries gives the default 1.
  EXPECT_EQ(option.ValueFromValueStringIndex(5), 1);
  // A value with no entry is shown as its number.
  EXPECT_EQ(option.ValueStringFromValue(9), u"9");
}

TEST(KestOptionsTypedTest, IntegerBounds) {
  const struct {
    int32_t min, max, input, expected;
  } cases[] = {
      {0, 0, -100, -100}, {0, 0, 100, 100}, // no bounds
      {5, 0, 1, 5},       {5, 0, 900, 900}, // a lone minimum leaves large values alone
      {0, 10, 50, 10},    {0, 10, -3, 0},   // a maximum makes a range from the minimum 0
      {5, 10, 1, 5},      {5, 10, 11, 10},  {5, 10, 7, 7},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh option with value 7, so a clamp from one case cannot affect
    // the next.
    TIntegerOption option(7, QStringLiteral("N"), QStringLiteral("N"), 0);
    option.SetMinValue(c.min);
    option.SetMaxValue(c.max);
    option.SetValue(c.input);
    EXPECT_EQ(option.Value(), c.expected) << c.min << ".." << c.max << " " << c.input;
  }
}

// The rows show that a stored smallest-int marker means inherit even when the option does not
// inherit by default, that a missing key falls back to inheritByDefault with own value 1, that a
// stored value ends default inheritance, and that a number no entry offers, or text that is not a
// number, gives the default.
TEST(KestOptionsTypedTest, IntegerLoadingFromFiles) {
  TIntegerOption parent(2, QStringLiteral("Level"), QStringLiteral("Level"), 0);
  const struct {
    bool inheritByDefault;
    const char* stored; // null: missing key
    bool inherits;
    int32_t own;
  } cases[] = {
      {false, "-2147483648", true, 1},
      {true, nullptr, true, 1},
      {false, nullptr, false, 1},
      {true, "2", false, 2},
      {false, "9", false, 1},  // not one of the offered values: the
                               // default
      {false, "zz", false, 1}, // not a number
  };
  for (const auto& c : cases) {
    TInheritingIntegerOption option(&parent, c.inheritByDefault, 1, QStringLiteral("Level"),
                                    QStringLiteral("Level"), 0);
    AddLowHigh(option);
    // Setting 2 first shows that loading resets to the defaults rather than keeping the earlier
    // value.
    option.SetValue(2); // loading starts from the defaults, whatever the state was
    TMemIniFile ini = IniWith(option.Name(), c.stored);
    option.LoadFromIniFile(ini, cTypedSection);
    EXPECT_EQ(option.InheritValue(), c.inherits) << (c.stored ? c.stored : "missing");
    EXPECT_EQ(option.OwnValue(), c.own) << (c.stored ? c.stored : "missing");
  }

  // A number beyond the bounds of a free integer option is clamped as the setter clamps, so a
  // file's "keep many versions" never turns into the default "keep none".
  TIntegerOption bounded(0, QStringLiteral("Versions"), QStringLiteral("Versions"), 0);
  // Bounds -1..1000: the loop expects 5000 to become 1000, -7 to become -1, and 80 to stay 80.
  bounded.SetMinValue(-1);
  bounded.SetMaxValue(1000);
  TRegistryKey key;
  const struct {
    int32_t stored;
    int32_t expected;
  } clamped[] = {{5000, 1000}, {-7, -1}, {80, 80}};
  for (const auto& [stored, expected] : clamped) {
    // Every pass overwrites the same registry value name, so each load sees only that pass's
    // number.
    key->WriteInteger(bounded.Name(), stored);
    bounded.LoadFromRegistry(*key);
    EXPECT_EQ(bounded.Value(), expected) << stored;
  }
  TMemIniFile ini = IniWith(bounded.Name(), "2000");
  // The INI path clamps the same way: "2000" loads as 1000.
  bounded.LoadFromIniFile(ini, cTypedSection);
  EXPECT_EQ(bounded.Value(), 1000);
}

TEST(KestOptionsTypedTest, ColorTextForms) {
  TColorOption parent(0x00FF00, QStringLiteral("Color"), QStringLiteral("Color"), 0);
  CheckTextTable(
      [&] {
        // Names are matched case-insensitively, and any number that matches a named color is shown
        // by name. Other numbers are shown as "$" with eight hex digits ("$abcdef" becomes
        // "$00ABCDEF"). Nine digits or unknown text give the default 0, clBlack. The INI holds the
        // decimal number.
        return std::make_unique<TInheritingColorOption>(&parent, false, 0, QStringLiteral("Color"),
                                                        QStringLiteral("Color"), 0);
      },
      {
          {"clNavy", "clNavy", "clNavy", "8388608"}, // blue-first: $800000 is navy
          {"$00800000", "clNavy", "clNavy", "8388608"},
          {"255", "clRed", "clRed", "255"},
          {"CLWINDOW", "clWindow", "clWindow", "-16777211"},
          {"$12345678", "$12345678", "$12345678", "305419896"},
          {"$abcdef", "$00ABCDEF", "$00ABCDEF", "11259375"},
          {"clNone", "clNone", "clNone", "536870911"},
          {"bogus", "clBlack", "clBlack", "0"},
          {"$123456789", "clBlack", "clBlack", "0"},
          {"inherit", "clLime", "inherit", "-2147483648"},
      },
      TRegDataType::rdInteger);
}

TEST(KestOptionsTypedTest, ColorValueStrings) {
  TColorOption option(0x800000, QStringLiteral("Color"), QStringLiteral("Color"), 0);
  EXPECT_EQ(option.Syntax(), QString());
  EXPECT_EQ(option.Flags(), TOptionFlags({flShowEditButton}));
  // Colors use a color box both for the option and for its value-string popup.
  EXPECT_EQ(option.VisualControlType(), vcColorBox);
  EXPECT_EQ(option.ValueStringVisualControlType(), vcColorBox);
  ASSERT_EQ(option.ValueStringsCount(), 50);
  // The entries run from clBlack at index 0 to clWindowText at index 49.
  EXPECT_EQ(option.ValueString(0, QString()), u"clBlack");
  EXPECT_EQ(option.ValueString(49, QString()), u"clWindowText");
  EXPECT_EQ(option.ValueStringDefaultIndex(), 4); // clNavy
  // Asking again still gives 50, so filling the list again does not add duplicates.
  EXPECT_EQ(option.ValueStringsCount(), 50);      // filled once
  // Index 9 is 0x0000FF, which ColorTextForms shows as clRed (255).
  option.SetValueFromValueString(9);
  EXPECT_EQ(option.Value(), 0x0000FF);
  // clNone and clDefault have a text form but are not offered.
  for (int i = 0; i < option.ValueStringsCount(); ++i)
    EXPECT_NE(option.ValueString(i, QString()), u"clNone");
}

// =============================================================================================
// Booleans

TEST(KestOptionsTypedTest, BooleanTextForms) {
  TBooleanOption parent(true, QStringLiteral("Verify"), QStringLiteral("Verify"), 0);
  CheckTextTable(
      [&] {
        // "yes" and "Y" are true, while "0" and unparsed text such as "maybe" are false. Display
        // is Yes/No, command line Y/N, INI 1/0, and inherit is stored as -1.
        return std::make_unique<TInheritingBooleanOption>(
            &parent, false, false, QStringLiteral("Verify"), QStringLiteral("Verify"), 0);
      },
      {
          {"yes", "Yes", "Y", "1"},
          {"Y", "Yes", "Y", "1"},
          {"0", "No", "N", "0"},
          {"maybe", "No", "N", "0"},
          {"inherit", "Yes", "inherit", "-1"},
      },
      TRegDataType::rdInteger);
}

TEST(KestOptionsTypedTest, BooleanBehaviour) {
  TBooleanOption parent(true, QStringLiteral("V"), QStringLiteral("V"), 0);
  TInheritingBooleanOption option(&parent, false, false, QStringLiteral("V"), QStringLiteral("V"),
                                  0);
  EXPECT_EQ(option.Syntax(), u"Yes|No");
  EXPECT_TRUE(option.HasVisualControl());
  EXPECT_TRUE(option.HasFlag(flReadOnlyEdit));
  // Index 0 is Yes and index 1 is No; only No gets the suffix, because the default is false.
  EXPECT_EQ(option.ValueString(1, QStringLiteral(" (default)")), u"No (default)");
  EXPECT_EQ(option.ValueString(0, QStringLiteral(" (default)")), u"Yes");
  EXPECT_EQ(option.ValueString(2, QString()), QString());

  // Stored as -1 in the registry: inherits, nothing selected, the check box shows the parent.
  TRegistryKey key;
  key->WriteInteger(option.Name(), -1);
  option.LoadFromRegistry(*key);
  EXPECT_TRUE(option.InheritValue());
  // While inheriting, neither entry is selected, even though the check box shows the parent's
  // true.
  EXPECT_EQ(option.ValueStringSelectedIndex(), -1);
  EXPECT_TRUE(option.VisualControlChecked());

  // A click negates the effective value and ends inheritance.
  option.VisualControlClicked();
  EXPECT_FALSE(option.InheritValue());
  EXPECT_FALSE(option.Value());

  // The grid cycle with inheritance: inherit -> Yes -> No -> inherit.
  option.SetInheritValue(true);
  // Each call with true moves one step through the three-state cycle, starting from inheritance.
  option.ToggleValue(true);
  EXPECT_TRUE(option.Value());
  option.ToggleValue(true);
  EXPECT_FALSE(option.Value());
  option.ToggleValue(true);
  EXPECT_TRUE(option.InheritValue());

  // The plain option's toggle flips between the two values.
  TBooleanOption plain(false, QStringLiteral("P"), QStringLiteral("P"), 0);
  plain.ToggleValue();
  EXPECT_TRUE(plain.Value());
  plain.ToggleValue();
  EXPECT_FALSE(plain.Value());
}

// =============================================================================================
// Sets

// Value strings a, b, c for members 1, 2, 4 (texts A, B, C).
template <typename TOpt> void AddABC(TOpt& _option) {
  // The members are single bits, so the value-string order 1, 2, 4 is also the numeric order.
  _option.AddValueString(1, QStringLiteral("A"), QStringLiteral("a"));
  _option.AddValueString(2, QStringLiteral("B"), QStringLiteral("b"));
  _option.AddValueString(4, QStringLiteral("C"), QStringLiteral("c"));
}

TEST(KestOptionsTypedTest, SetTextForms) {
  TSetOption parent({2}, QStringLiteral("Kinds"), QStringLiteral("Kinds"), 0);
  AddABC(parent);
  // Each member is written as eight hex digits, low byte first, in the order given, so "c,a"
  // stores 4 and then 1. A blank item and unknown names are dropped, names match
  // case-insensitively, the display joins display texts in brackets, and inheritance is stored as
  // all-F digits.
  CheckTextTable(
      [&] {
        auto option = std::make_unique<TInheritingSetOption>(&parent, false, TSetOptionValue{1},
                                                             QStringLiteral("Kinds"),
                                                             QStringLiteral("Kinds"), 0);
        AddABC(*option);
        return option;
      },
      {
          {"c,a", "[C, A]", "c,a", "0400000001000000"}, // command-line order is kept
          {"b, ,unknown", "[B]", "b", "02000000"},
          {"", "[]", "", ""},
          {"A", "[A]", "a", "01000000"},
          {"inherit", "[B]", "inherit", "FFFFFFFF"},
      },
      TRegDataType::rdBinary);

  // A stored member that no value string offers cannot be shown or written on a command line:
  // it is dropped when read.
  TMemIniFile ini = TMemIniFile::FromBytes(QByteArray());
  // Of the three eight-digit members only the first, 4, has a value string, so the other two are
  // dropped when read.
  ini.WriteString(cTypedSection, QStringLiteral("Kinds"),
                  QStringLiteral("040000000000000108000000"));
  TSetOption stored({}, QStringLiteral("Kinds"), QStringLiteral("Kinds"), 0);
  AddABC(stored);
  stored.LoadFromIniFile(ini, cTypedSection);
  EXPECT_EQ(stored.Value(), TSetOptionValue({4}));
}

TEST(KestOptionsTypedTest, SetClicksKeepValueStringOrder) {
  TSetOption option({}, QStringLiteral("K"), QStringLiteral("K"), 0);
  AddABC(option);
  // SetValue keeps the order it is given, {4, 1}.
  option.SetValue({4, 1});
  // A click adds the member and rebuilds the value in value-string order, giving {1, 2, 4}.
  option.SetValueFromValueString(1); // click b
  EXPECT_EQ(option.Value(), TSetOptionValue({1, 2, 4}));
  option.SetValueFromValueString(0); // click a again: removed
  EXPECT_EQ(option.Value(), TSetOptionValue({2, 4}));
  // Index 3 is past the three entries, so nothing changes.
  option.SetValueFromValueString(3);
  EXPECT_EQ(option.Value(), TSetOptionValue({2, 4}));

  // Include and Exclude change the own value silently and keep value-string order.
  TTypedNotifyCounter counter;
  counter.Attach(option);
  option.Include(1);
  EXPECT_EQ(option.Value(), TSetOptionValue({1, 2, 4}));
  // Exclude reports whether the member was there, so a second call returns false.
  EXPECT_TRUE(option.Exclude(2));
  EXPECT_FALSE(option.Exclude(2));
  EXPECT_EQ(option.Value(), TSetOptionValue({1, 4}));
  EXPECT_EQ(counter.Count, 0);
}

TEST(KestOptionsTypedTest, SetCompareIsMultiset) {
  using S = TCustomInheritingSetOption;
  // Order is ignored but counts matter, so {1, 1} and {1, 2} differ even though both hold 1.
  EXPECT_TRUE(S::CompareValues({1, 2}, {2, 1}));
  EXPECT_TRUE(S::CompareValues({}, {}));
  EXPECT_FALSE(S::CompareValues({1, 1}, {1, 2}));
  EXPECT_FALSE(S::CompareValues({1, 2}, {1, 1}));
  EXPECT_FALSE(S::CompareValues({1}, {1, 1}));

  // A reordered equal value is no change; a different multiset is.
  TSetOption option({1, 2}, QStringLiteral("K"), QStringLiteral("K"), 0);
  TTypedNotifyCounter counter;
  counter.Attach(option);
  // Equal as a multiset, so there is no notification and the value still counts as the default.
  option.SetValue({2, 1});
  EXPECT_EQ(counter.Count, 0);
  EXPECT_FALSE(option.ValueChangedFromDefault(false));
  option.SetValue({1, 1});
  EXPECT_EQ(counter.Count, 1);
  EXPECT_TRUE(option.ValueChangedFromDefault(false));

  // True when the two share at least one member; two empty sets share none.
  EXPECT_TRUE(SetValueContainsAny({1, 4}, {8, 4}));
  EXPECT_FALSE(SetValueContainsAny({1, 4}, {8, 2}));
  EXPECT_FALSE(SetValueContainsAny({}, {}));
}

TEST(KestOptionsTypedTest, SetHexForm) {
  using S = TCustomInheritingSetOption;
  const struct {
    TSetOptionValue value;
    const char* hex;
  } toHex[] = {
      {{5}, "05000000"},
      {{0xFFFFFFFF}, "FFFFFFFF"},
      {{}, ""},
      {{0x12345678, 1}, "7856341201000000"},
  };
  for (const auto& c : toHex) {
    // Starting from "junk" shows that the output is replaced, not appended to.
    QString hex = QStringLiteral("junk");
    EXPECT_TRUE(S::ValueToHex(c.value, hex));
    EXPECT_EQ(hex, QString::fromLatin1(c.hex));
  }

  const struct {
    const char* hex;
    TSetOptionValue value;
  } fromHex[] = {
      {"7856341201000000", {0x12345678, 1}},
      {"abcdef00", {0xEFCDAB}},
      {"zz", {}},          // shorter than one member
      {"01000000FF", {1}}, // trailing digits ignored
      {"0100zz00", {1}},   // stops at the first bad pair, the rest stays 0
      {"ZZ00000001000000", {0, 0}},
  };
  // The member count comes from the length in whole groups of eight digits, and parsing stops at
  // the first bad hex pair, leaving all later bytes zero. So "ZZ00000001000000" still gives two
  // members, both 0. Digits are read case-insensitively.
  for (const auto& c : fromHex) {
    // Starting from {99} shows that the result replaces the old contents.
    TSetOptionValue value{99};
    EXPECT_TRUE(S::HexToValue(QString::fromLatin1(c.hex), value));
    EXPECT_EQ(value, c.value) << c.hex;
  }
}

TEST(KestOptionsTypedTest, SetLoadingFromFiles) {
  TSetOption parent({2}, QStringLiteral("K"), QStringLiteral("K"), 0);
  // "error" acts as a missing key. An empty text is the empty set, and surrounding spaces are
  // trimmed. All-F digits alone mean inherit, but all-F digits followed by another member are an
  // ordinary value. A stored value ends default inheritance.
  const struct {
    bool inheritByDefault;
    const char* stored;
    bool inherits;
    TSetOptionValue own;
  } cases[] = {
      {false, "error", false, {1}}, // treated as a missing key
      {true, "error", true, {1}},     {false, nullptr, false, {1}},
      {false, "", false, {}},         {false, "  02000000 ", false, {2}},
      {false, "FFFFFFFF", true, {1}}, {false, "FFFFFFFF01000000", false, {0xFFFFFFFF, 1}},
      {true, "04000000", false, {4}},
  };
  for (const auto& c : cases) {
    TInheritingSetOption option(&parent, c.inheritByDefault, {1}, QStringLiteral("K"),
                                QStringLiteral("K"), 0);
    // The {4} set here must never survive a load; every row expects either the default or the
    // stored value.
    option.SetValue({4});
    TMemIniFile ini = IniWith(option.Name(), c.stored);
    option.LoadFromIniFile(ini, cTypedSection);
    EXPECT_EQ(option.InheritValue(), c.inherits) << (c.stored ? c.stored : "missing");
    EXPECT_EQ(option.OwnValue(), c.own) << (c.stored ? c.stored : "missing");
  }

  // Registry: an empty value is the empty set as saved; 1 to 3 bytes leave the default.
  TSetOption option({1}, QStringLiteral("K"), QStringLiteral("K"), 0);
  TRegistryKey key;
  option.SetValue({});
  option.SaveToRegistry(*key);
  // The empty set is saved as a zero-size binary value, and loading it gives the empty set rather
  // than the default {1}.
  EXPECT_EQ(key->GetDataSize(option.Name()), 0);
  option.SetValue({4});
  option.LoadFromRegistry(*key);
  EXPECT_EQ(option.Value(), TSetOptionValue());
  const char threeBytes[] = {1, 0, 0};
  // Three bytes are shorter than one member, so the default {1} is used.
  key->WriteBinaryData(option.Name(), threeBytes, 3);
  option.LoadFromRegistry(*key);
  EXPECT_EQ(option.Value(), TSetOptionValue({1}));
}

TEST(KestOptionsTypedTest, SetInheritanceAndGrid) {
  TSetOption parent({2}, QStringLiteral("K"), QStringLiteral("K"), 0);
  TInheritingSetOption option(&parent, false, {1, 4}, QStringLiteral("K"), QStringLiteral("K"), 0);
  AddABC(option);
  // Syntax lists the command-line names separated by commas.
  EXPECT_EQ(option.Syntax(), u"a,b,c");
  // The default is {1, 4}, so A and C get the suffix and B does not.
  EXPECT_EQ(option.ValueString(0, QStringLiteral("*")), u"A*");
  EXPECT_EQ(option.ValueString(1, QStringLiteral("*")), u"B");
  // A set has no single selected entry, so the index is -1.
  EXPECT_EQ(option.ValueStringSelectedIndex(), -1);
  EXPECT_EQ(option.ValueFromValueString(2), 4u);
  // An index past the entries gives the empty member 0.
  EXPECT_EQ(option.ValueFromValueString(3), 0u);
  EXPECT_TRUE(option.ValueStringClickKeepsPopupOpen());
  EXPECT_EQ(option.ValueStringVisualControlType(), vcCheckBox);

  // The grid toggle only flips inheritance.
  option.ToggleValue(true);
  EXPECT_TRUE(option.InheritValue());
  EXPECT_TRUE(option.Contains(2));
  // A click works on the effective (inherited) value and ends inheritance.
  option.SetValueFromValueString(0);
  EXPECT_FALSE(option.InheritValue());
  EXPECT_EQ(option.Value(), TSetOptionValue({1, 2}));
  // With false, the toggle does not turn inheritance back on.
  option.ToggleValue(false);
  EXPECT_FALSE(option.InheritValue());

  // "inherit" without a parent changes nothing.
  TSetOption orphan({1}, QStringLiteral("K"), QStringLiteral("K"), 0);
  // Without a parent, "inherit" is ignored: the option neither inherits nor counts as modified.
  orphan.SetValueAsText(QStringLiteral("inherit"));
  EXPECT_FALSE(orphan.InheritValue());
  EXPECT_FALSE(orphan.ValueModified());
}

} // namespace
