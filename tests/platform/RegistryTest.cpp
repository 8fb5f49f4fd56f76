/*
 * Exercises TRegistry on top of RegistryFixture: relative and absolute key paths, round trips of
 * typed values, the rules for missing or mistyped values, read-only access and recursive key
 * deletion. Each test builds its own TRegistry, which starts at HKEY_CURRENT_USER with
 * KEY_ALL_ACCESS. It then opens or creates Software\Zt and checks results through CurrentPath, the
 * value readers, thrown ERegistryException messages and GetLastError.
 */
#include "platform/Registry.h"

#include "foundation/runtime/LastError.h"
#include "tests/platform/RegistryFixture.h"

#include <gtest/gtest.h>

namespace {

// An empty subclass gives these tests their own suite name while keeping the fixture's setup and
// teardown.
class RegistryTest : public RegistryFixture {};

} // namespace

TEST_F(RegistryTest, OpenKeyIsRelativeToTheOpenKeyUnlessItStartsWithADelimiter) {
  TRegistry reg;
  EXPECT_EQ(reg.RootKey(), HKEY_CURRENT_USER);
  EXPECT_EQ(reg.Access(), KEY_ALL_ACCESS);
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Zt"), true));
  EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\Zt"));
  // A trailing delimiter is dropped, and the relative name is appended to the open path, giving
  // Software\Zt\Sub.
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("Sub\\"), true));
  EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software\\Zt\\Sub"));
  // A leading backslash resolves from the root key, while a bare "Zt" is looked up under the open
  // key Software\Zt\Sub, where no such child exists.
  EXPECT_TRUE(reg.KeyExists(QStringLiteral("\\Software\\Zt")));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("Zt")));

  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software"), false));
  // The stored path never keeps the leading delimiter that made the name absolute.
  EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software"));
  // Key lookups ignore case: "zt\sub" finds Zt\Sub.
  EXPECT_TRUE(reg.KeyExists(QStringLiteral("zt\\sub")));

  // A failed open keeps the open key.
  EXPECT_FALSE(reg.OpenKey(QStringLiteral("Missing"), false));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg.CurrentPath(), QStringLiteral("Software"));
  // Key names come back in their stored casing, not in the casing used to look them up.
  EXPECT_EQ(reg.GetKeyNames(), QStringList{QStringLiteral("Zt")});

  // Changing the root key closes the open key, so both the handle and the path are reset.
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_EQ(reg.CurrentKey(), HKEY_NONE);
  EXPECT_EQ(reg.CurrentPath(), QString());
}

TEST_F(RegistryTest, TypedValuesRoundTrip) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Zt"), true));
  reg.WriteString(QStringLiteral("Text"), QStringLiteral("Grüße"));
  reg.WriteExpandString(QStringLiteral("Path"), QStringLiteral("%HOME%/x"));
  // INT_MIN is written as -2147483647 - 1 because 2147483648 does not fit an int, so negating that
  // literal would not give an int value.
  reg.WriteInteger(QStringLiteral("Int"), -2147483647 - 1);
  reg.WriteBool(QStringLiteral("Flag"), true);
  const char bytes[] = {1, 0, 2, 0, 3, 0, 0, 0};
  reg.WriteBinaryData(QStringLiteral("Set"), bytes, sizeof(bytes));

  // Value names also ignore case: "TEXT" reads the value written as "Text".
  EXPECT_EQ(reg.ReadString(QStringLiteral("TEXT")), QStringLiteral("Grüße"));
  // 12 matches five UTF-16 code units plus a terminating null, at two bytes each.
  EXPECT_EQ(reg.GetDataSize(QStringLiteral("Text")), 12);
  EXPECT_EQ(reg.GetDataType(QStringLiteral("Text")), TRegDataType::rdString);
  EXPECT_EQ(reg.ReadString(QStringLiteral("Path")), QStringLiteral("%HOME%/x"));
  EXPECT_EQ(reg.GetDataType(QStringLiteral("Path")), TRegDataType::rdExpandString);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("Int")), -2147483647 - 1);
  EXPECT_TRUE(reg.ReadBool(QStringLiteral("Flag")));
  // A bool is stored as an integer value, so its type reads back as rdInteger.
  EXPECT_EQ(reg.GetDataType(QStringLiteral("Flag")), TRegDataType::rdInteger);
  char buffer[8] = {};
  // The buffer overload returns the number of bytes copied; the overload without a buffer returns
  // the whole data.
  EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("Set"), buffer, sizeof(buffer)), 8);
  EXPECT_EQ(QByteArray(buffer, 8), QByteArray(bytes, 8));
  EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("Set")), QByteArray(bytes, 8));
  // Value names are listed in the order they were written.
  EXPECT_EQ(reg.GetValueNames(),
            (QStringList{QStringLiteral("Text"), QStringLiteral("Path"), QStringLiteral("Int"),
                         QStringLiteral("Flag"), QStringLiteral("Set")}));
}

TEST_F(RegistryTest, MissingAndMistypedValuesFollowTheClassicRules) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Zt"), true));
  reg.WriteString(QStringLiteral("Text"), QStringLiteral("12"));
  reg.WriteInteger(QStringLiteral("Int"), 12);

  // For a missing value the string, size, type and buffer readers return neutral results (empty,
  // -1, rdUnknown, 0), while ReadInteger and ReadBool throw.
  EXPECT_FALSE(reg.ValueExists(QStringLiteral("Missing")));
  EXPECT_EQ(reg.ReadString(QStringLiteral("Missing")), QString());
  EXPECT_EQ(reg.GetDataSize(QStringLiteral("Missing")), -1);
  EXPECT_EQ(reg.GetDataType(QStringLiteral("Missing")), TRegDataType::rdUnknown);
  char buffer[4] = {};
  EXPECT_EQ(reg.ReadBinaryData(QStringLiteral("Missing"), buffer, sizeof(buffer)), 0);
  EXPECT_THROW(reg.ReadInteger(QStringLiteral("Missing")), ERegistryException);
  EXPECT_THROW(reg.ReadBool(QStringLiteral("Missing")), ERegistryException);

  // A type mismatch throws in both directions and for binary reads too.
  EXPECT_THROW(reg.ReadInteger(QStringLiteral("Text")), ERegistryException);
  EXPECT_THROW(reg.ReadString(QStringLiteral("Int")), ERegistryException);
  EXPECT_THROW(reg.ReadBinaryData(QStringLiteral("Int")), ERegistryException);
  // Eight bytes do not fit the four-byte buffer, so the read throws rather than truncating.
  reg.WriteBinaryData(QStringLiteral("Big"), "12345678", 8);
  EXPECT_THROW(reg.ReadBinaryData(QStringLiteral("Big"), buffer, sizeof(buffer)),
               ERegistryException);
  // A text that fits four bytes is still no integer.
  reg.WriteString(QStringLiteral("Short"), QStringLiteral("1"));
  try {
    reg.ReadInteger(QStringLiteral("Short"));
    ADD_FAILURE() << "text read as an integer";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Invalid data type for 'Short'"));
  }
}

TEST_F(RegistryTest, ReadOnlyKeysAndNoKeyRefuseWrites) {
  TRegistry reg;
  // With no key open, writes throw but ReadString quietly returns an empty string.
  EXPECT_THROW(reg.WriteString(QStringLiteral("v"), QStringLiteral("x")), ERegistryException);
  EXPECT_EQ(reg.ReadString(QStringLiteral("v")), QString());

  // A failed read-only attempt leaves the access alone: creating and writing still work.
  EXPECT_FALSE(reg.OpenKeyReadOnly(QStringLiteral("Software\\Zt")));
  EXPECT_EQ(reg.Access(), KEY_ALL_ACCESS);
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Zt"), true));
  reg.WriteInteger(QStringLiteral("v"), 3);
  // The writable key is closed before the same path is reopened with KEY_READ.
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("Software\\Zt")));
  EXPECT_EQ(reg.Access(), KEY_READ);
  EXPECT_EQ(reg.ReadInteger(QStringLiteral("v")), 3);
  try {
    reg.WriteInteger(QStringLiteral("v"), 4);
    ADD_FAILURE() << "write through a read-only key";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Failed to set data for 'v'"));
  }
  // Deleting through a read-only key reports false instead of throwing.
  EXPECT_FALSE(reg.DeleteValue(QStringLiteral("v")));
}

TEST_F(RegistryTest, DeleteKeyRemovesTheWholeTreeButNeverTheOpenKeyItself) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("Software\\Zt\\A\\B"), true));
  reg.WriteInteger(QStringLiteral("v"), 1);
  ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Zt"), false));
  reg.WriteInteger(QStringLiteral("w"), 2);

  // An empty name is refused with ERROR_INVALID_PARAMETER, and the open key and its value w
  // survive.
  EXPECT_FALSE(reg.DeleteKey(QString()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(reg.ValueExists(QStringLiteral("w")));

  // Deleting "a" removes A together with its child B and B's value v, matching the name regardless
  // of case.
  EXPECT_TRUE(reg.DeleteKey(QStringLiteral("a")));
  EXPECT_FALSE(reg.KeyExists(QStringLiteral("A")));
  EXPECT_TRUE(reg.GetKeyNames().isEmpty());
  // A second delete of the same key fails because it is already gone.
  EXPECT_FALSE(reg.DeleteKey(QStringLiteral("A")));

  EXPECT_TRUE(reg.DeleteValue(QStringLiteral("W")));
  EXPECT_TRUE(reg.GetValueNames().isEmpty());
}
