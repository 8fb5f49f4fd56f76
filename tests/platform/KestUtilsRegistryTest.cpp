/*
 * Exercises the registry layer through its Windows-shaped calls. The cases cover the writers, the
 * readers that fall back to a default, removal of values and of whole key trees, the Checked
 * wrappers that leave a described last error, and the size-probing buffer protocol of query and
 * enumeration. The local Read helper uses only the raw open, query and close calls, so what the
 * writers stored is checked without going through the readers under test. Every case works below
 * cKey under HKEY_CURRENT_USER.
 */
#include "platform/KestUtilsRegistry.h"

#include "foundation/runtime/LastError.h"
#include "tests/platform/RegistryFixture.h"

#include <gtest/gtest.h>

namespace {

// The subclass is empty, so it only names the suite; all shared setup and teardown comes from
// RegistryFixture.
class KestUtilsRegistryTest : public RegistryFixture {};

// The removal case deletes this key's parent, "Software\\Kest Software", as a whole tree.
const QString cKey = QStringLiteral("Software\\Kest Software\\Test");

// Type and bytes of a value as the Windows-shaped call hands them over.
struct TRead {
  // Holds the open's return code if the open failed, otherwise the code of the last query made.
  uint32_t Rc;
  // Stays REG_NONE when the key cannot be opened.
  uint32_t Type;
  QByteArray Data;
};

// Uses the two-call protocol: the first query passes a null data buffer to learn the type and byte
// count, and the second fills a buffer of that size. On a failed open it returns at once with no
// handle to close; otherwise the key is closed whatever the queries returned.
TRead Read(HKEY _root, const QString& _path, const QString& _name) {
  HKEY key = HKEY_NONE;
  TRead read{RegOpenKeyEx(_root, _path, 0, KEY_READ, &key), REG_NONE, {}};
  if (read.Rc != ERROR_SUCCESS)
    return read;
  uint32_t size = 0;
  read.Rc = RegQueryValueEx(key, _name, &read.Type, nullptr, &size);
  read.Data.resize(size);
  if (read.Rc == ERROR_SUCCESS)
    read.Rc = RegQueryValueEx(key, _name, nullptr, read.Data.data(), &size);
  RegCloseKey(key);
  return read;
}

} // namespace

// A root must be spelled in full, in any letter case, and must end at the end of the path or at a
// backslash. So "hklm", "HKEY_CURRENT_USERX" and a leading space all give HKEY_NONE, while
// "HKEY_CURRENT_USER\\" is accepted.
TEST(KestUtilsRegistryRootsTest, RootKeyFromPathNeedsTheWholeRootName) {
  const struct {
    const char* Path;
    HKEY Root;
  } cases[] = {
      {"hklm\\Software", HKEY_NONE},
      {"HKEY_LOCAL_MACHINE\\Software", HKEY_LOCAL_MACHINE},
      {"hkey_local_machine", HKEY_LOCAL_MACHINE},
      {"HKEY_CURRENT_CONFIG\\System", HKEY_CURRENT_CONFIG},
      {"HKEY_CURRENT_USERX\\Software", HKEY_NONE},
      {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"HKEY_CURRENT_USER\\", HKEY_CURRENT_USER},
      {"HKEY_CLASSES_ROOT\\.txt", HKEY_CLASSES_ROOT},
      {"HKEY_DYN_DATA\\x", HKEY_DYN_DATA},
      {" HKEY_USERS", HKEY_NONE},
      {"", HKEY_NONE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RootKeyFromPath(QString::fromLatin1(c.Path)), c.Root) << c.Path;
}

// Each record of RootNames must survive a round trip from name back to root. A handle with no
// entry, and HKEY_NONE, both map to an empty name.
TEST(KestUtilsRegistryRootsTest, RootKeyToNameKnowsTheSevenRoots) {
  for (const TRootNameRec& rec : RootNames)
    EXPECT_EQ(RootKeyFromPath(RootKeyToName(rec.HKey)), rec.HKey);
  EXPECT_EQ(RootKeyToName(HKEY_CLASSES_ROOT), QStringLiteral("HKEY_CLASSES_ROOT"));
  EXPECT_EQ(RootKeyToName(HKEY{0x80000007u}), QString());
  EXPECT_EQ(RootKeyToName(HKEY_NONE), QString());
}

// No key is created or opened beforehand in this case, so the first write must create cKey itself.
TEST_F(KestUtilsRegistryTest, WritersCreateTheKeyAndStoreTheWindowsForms) {
  ASSERT_TRUE(
      RegWriteString(HKEY_CURRENT_USER, cKey, QStringLiteral("Text"), QStringLiteral("Hi")));
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, cKey, QStringLiteral("Empty"), QString()));
  ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, cKey, QStringLiteral("Int"), -2));
  ASSERT_TRUE(RegWriteBytes(HKEY_CURRENT_USER, cKey, QStringLiteral("Bytes"),
                            QByteArray("\x01\x00\xff", 3)));
  ASSERT_TRUE(RegWriteBinary(HKEY_CURRENT_USER, cKey, QStringLiteral("NoBytes"), nullptr, 0));

  // Strings are stored as UTF-16LE with a terminating zero unit, so "Hi" takes 6 bytes and an
  // empty string takes 2. The integer -2 becomes the little-endian two's complement DWORD fe ff ff
  // ff. Binary data keeps its inner zero byte, and a null pointer with length 0 stores an empty
  // REG_BINARY value.
  const struct {
    const char* Name;
    uint32_t Type;
    QByteArray Data;
  } cases[] = {
      {"Text", REG_SZ, QByteArray("H\0i\0\0\0", 6)},
      {"Empty", REG_SZ, QByteArray("\0\0", 2)},
      {"Int", REG_DWORD, QByteArray("\xfe\xff\xff\xff", 4)},
      {"Bytes", REG_BINARY, QByteArray("\x01\x00\xff", 3)},
      {"NoBytes", REG_BINARY, QByteArray()},
  };
  for (const auto& c : cases) {
    const TRead read = Read(HKEY_CURRENT_USER, cKey, QString::fromLatin1(c.Name));
    EXPECT_EQ(read.Rc, 0u) << c.Name;
    EXPECT_EQ(read.Type, c.Type) << c.Name;
    EXPECT_EQ(read.Data, c.Data) << c.Name;
  }

  // A writer that fails returns false and leaves its error code in the last error.
  EXPECT_FALSE(RegWriteInteger(HKEY_USERS, cKey, QStringLiteral("Int"), 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// RegReadInteger reinterprets any value of exactly 4 bytes as a little-endian int32, whatever its
// type; any other size yields the default. So 0xFFFFFFFF reads as -1, and the text "A\0B\0" reads
// as 0x00420041. The 8-byte QWORD, the 2-byte DWORD and the text "12" (6 bytes with its
// terminator, never parsed as a number) all give 77.
TEST_F(KestUtilsRegistryTest, RegReadIntegerTakesExactlyFourBytesOfAnyType) {
  HKEY key = HKEY_NONE;
  ASSERT_TRUE(RegOpenKeyChecked(HKEY_CURRENT_USER, cKey, true, KEY_ALL_ACCESS, key));
  const struct {
    const char* Name;
    uint32_t Type;
    QByteArray Data;
    int32_t Expected;
  } cases[] = {
      {"Dword", REG_DWORD, Dword(488), 488},
      {"Negative", REG_DWORD, Dword(0xFFFFFFFF), -1},
      {"FourByteText", REG_SZ, QByteArray("A\0B\0", 4), 0x00420041},
      {"FourByteBinary", REG_BINARY, QByteArray("\x01\x02\x03\x04", 4), 0x04030201},
      {"Qword", REG_QWORD, QByteArray(8, '\x01'), 77},
      {"ShortDword", REG_DWORD, QByteArray("\x05\x00", 2), 77},
      {"Text", REG_SZ, Utf16z(QStringLiteral("12")), 77},
  };
  for (const auto& c : cases)
    ASSERT_EQ(RegSetValueData(key, QString::fromLatin1(c.Name), c.Type, c.Data.constData(),
                              uint32_t(c.Data.size())),
              0u);
  for (const auto& c : cases)
    EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, cKey, QString::fromLatin1(c.Name), 77), c.Expected)
        << c.Name;
  // A missing value and a missing key both fall back to the default.
  EXPECT_EQ(RegReadInteger(HKEY_CURRENT_USER, cKey, QStringLiteral("Missing"), 77), 77);
  EXPECT_EQ(
      RegReadInteger(HKEY_CURRENT_USER, QStringLiteral("Missing"), QStringLiteral("Dword"), 77),
      77);
  RegCloseKey(key);
}

// RegReadString decodes UTF-16 up to the first zero unit or the end of the data, so a terminator
// is optional. An odd trailing byte is dropped: "a\0b\0c" is 5 bytes and reads as "ab". Empty data
// gives an empty string, not the default.
TEST_F(KestUtilsRegistryTest, RegReadStringReadsUpToTheFirstZero) {
  HKEY key = HKEY_NONE;
  ASSERT_TRUE(RegOpenKeyChecked(HKEY_CURRENT_USER, cKey, true, KEY_ALL_ACCESS, key));
  const struct {
    const char* Name;
    uint32_t Type;
    QByteArray Data;
    const char* Expected;
  } cases[] = {
      {"Terminated", REG_SZ, Utf16z(QStringLiteral("abc")), "abc"},
      {"Unterminated", REG_SZ, QByteArray("a\0b\0c\0", 6), "abc"},
      {"InnerZero", REG_SZ, QByteArray("a\0b\0\0\0c\0", 8), "ab"},
      {"OddSize", REG_EXPAND_SZ, QByteArray("a\0b\0c", 5), "ab"},
      {"Empty", REG_SZ, QByteArray(), ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(RegSetValueData(key, QString::fromLatin1(c.Name), c.Type, c.Data.constData(),
                              uint32_t(c.Data.size())),
              0u);
    EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, cKey, QString::fromLatin1(c.Name),
                            QStringLiteral("def"), KEY_WOW64_64KEY),
              QString::fromLatin1(c.Expected))
        << c.Name;
  }
  EXPECT_EQ(
      RegReadString(HKEY_CURRENT_USER, cKey, QStringLiteral("Missing"), QStringLiteral("def")),
      QStringLiteral("def"));
  // Even with an empty value name, a key that does not exist yields the default.
  EXPECT_EQ(
      RegReadString(HKEY_CURRENT_USER, QStringLiteral("Nope"), QString(), QStringLiteral("d")),
      QStringLiteral("d"));
  RegCloseKey(key);
}

TEST_F(KestUtilsRegistryTest, RemovingValuesAndKeyTrees) {
  ASSERT_TRUE(
      RegWriteInteger(HKEY_CURRENT_USER, cKey + QStringLiteral("\\Sub"), QStringLiteral("v"), 1));
  ASSERT_TRUE(RegWriteInteger(HKEY_CURRENT_USER, cKey, QStringLiteral("v"), 1));

  // Value names match without regard to case: removing "V" deletes the value stored as "v".
  EXPECT_TRUE(RegRemoveValue(HKEY_CURRENT_USER, cKey, QStringLiteral("V")));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, cKey, QStringLiteral("v")).Rc, ERROR_FILE_NOT_FOUND);
  // Removing a value that is gone, or from a key that is missing, fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(RegRemoveValue(HKEY_CURRENT_USER, cKey, QStringLiteral("v")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(RegRemoveValue(HKEY_CURRENT_USER, QStringLiteral("Missing"), QStringLiteral("v")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // An empty path would wipe the whole root.
  for (const char* path : {"", "\\"}) {
    EXPECT_FALSE(RegDeleteKeyTree(HKEY_CURRENT_USER, QString::fromLatin1(path))) << path;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The refused deletes must not have touched anything, so the deepest value is still readable.
  EXPECT_EQ(Read(HKEY_CURRENT_USER, cKey + QStringLiteral("\\Sub"), QStringLiteral("v")).Rc, 0u);

  // Deleting the parent removes cKey and its Sub key together, while "Software" above it stays. A
  // second delete finds nothing and fails.
  EXPECT_TRUE(RegDeleteKeyTree(HKEY_CURRENT_USER, QStringLiteral("Software\\Kest Software")));
  EXPECT_EQ(Read(HKEY_CURRENT_USER, cKey, QStringLiteral("v")).Rc, ERROR_FILE_NOT_FOUND);
  HKEY parent = HKEY_NONE;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, QStringLiteral("Software"), 0, KEY_READ, &parent), 0u);
  RegCloseKey(parent);
  EXPECT_FALSE(RegDeleteKeyTree(HKEY_CURRENT_USER, QStringLiteral("Software\\Kest Software")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// On failure the Checked wrappers return false and set both the code and its text. A failed open
// also resets the output handle to HKEY_NONE, even though it held 123 before the call.
TEST_F(KestUtilsRegistryTest, CheckedCallsLeaveADescribedLastError) {
  HKEY key = HKEY{123};
  EXPECT_FALSE(
      RegOpenKeyChecked(HKEY_CURRENT_USER, QStringLiteral("Missing"), false, KEY_READ, key));
  EXPECT_EQ(key, HKEY_NONE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(LastErrorText(), QStringLiteral("The system cannot find the file specified"));
  // A handle that was never opened is reported as ERROR_INVALID_HANDLE.
  EXPECT_FALSE(RegCloseKeyChecked(HKEY{123}));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(RegDeleteValueChecked(HKEY_CURRENT_USER, QStringLiteral("missing")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The buffer protocol works as follows. With a null buffer the query reports the type and size.
// With a buffer that is too small it returns ERROR_MORE_DATA and corrects the size, and a retry
// with that size succeeds. A null size pointer is rejected. Lookups ignore letter case, while
// enumeration returns names as stored.
TEST_F(KestUtilsRegistryTest, BufferProtocolOfQueryAndEnumeration) {
  HKEY key = HKEY_NONE;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, cKey, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, &key),
            0u);
  const QByteArray data = Utf16z(QStringLiteral("value"));
  // The 12 bytes are "value", 5 UTF-16 units, plus a zero unit.
  ASSERT_EQ(RegSetValueEx(key, QStringLiteral("Name"), REG_SZ, data.constData(), 12), 0u);
  // A sub key name of the maximum length checks that enumeration does not shorten it.
  const QString longName(cMaxKeyNameLength, QLatin1Char('n'));
  HKEY sub = HKEY_NONE;
  ASSERT_EQ(RegCreateKeyEx(key, longName, 0, KEY_ALL_ACCESS, &sub), 0u);

  uint32_t type = 0;
  uint32_t size = 0;
  EXPECT_EQ(RegQueryValueEx(key, QStringLiteral("name"), &type, nullptr, &size), 0u);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 12u);
  char buffer[16] = {};
  size = 4;
  // The size was set to 4, which is below the 12 stored bytes, so the call reports ERROR_MORE_DATA
  // and writes back the needed 12.
  EXPECT_EQ(RegQueryValueEx(key, QStringLiteral("name"), nullptr, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(RegQueryValueEx(key, QStringLiteral("name"), nullptr, buffer, &size), 0u);
  EXPECT_EQ(QByteArray(buffer, 12), data);
  EXPECT_EQ(RegQueryValueEx(key, QStringLiteral("name"), nullptr, buffer, nullptr),
            ERROR_INVALID_PARAMETER);

  QString name;
  size = 0;
  EXPECT_EQ(RegEnumValue(key, 0, name, &type, nullptr, &size), 0u);
  EXPECT_EQ(name, QStringLiteral("Name"));
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(RegEnumValue(key, 1, name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegEnumKeyEx(key, 0, name), 0u);
  EXPECT_EQ(name, longName); // whole, with no buffer to cut it
  EXPECT_EQ(RegEnumKeyEx(key, 1, name), ERROR_NO_MORE_ITEMS);

  // The maximum value-name length counts characters ("Name" is 4), and the maximum value length
  // counts bytes (12).
  uint32_t subKeys = 0, maxSubKeyLen = 0, values = 0, maxValueNameLen = 0, maxValueLen = 0;
  EXPECT_EQ(RegQueryInfoKey(key, &subKeys, &maxSubKeyLen, &values, &maxValueNameLen, &maxValueLen),
            0u);
  EXPECT_EQ(subKeys, 1u);
  EXPECT_EQ(maxSubKeyLen, uint32_t(cMaxKeyNameLength));
  EXPECT_EQ(values, 1u);
  EXPECT_EQ(maxValueNameLen, 4u);
  EXPECT_EQ(maxValueLen, 12u);

  // Deleting as "NAME" removes "Name", so enumeration then finds no value at index 0.
  EXPECT_EQ(RegDeleteValue(key, QStringLiteral("NAME")), 0u);
  EXPECT_EQ(RegEnumValue(key, 0, name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegCloseKey(sub), 0u);
  EXPECT_EQ(RegCloseKey(key), 0u);
}
