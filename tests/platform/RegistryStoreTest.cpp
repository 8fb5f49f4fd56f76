/*
 * Tests RegistryStore, a Windows-style registry kept in SQLite database files, through
 * RegistryFixture, which gives each test empty user and machine hive files and closes every
 * connection before and after it. Values and keys are written through handles and often read back
 * after CloseAll, so the data comes from the file rather than from an open connection. The tests
 * fix Windows behaviour: names that ignore case but keep their spelling, error codes that are also
 * left as the last error, enumeration snapshots, access rights, handles to deleted keys, the
 * predefined roots, read-only hives, file modes and transactions shared by threads. SubKeys and
 * ValueNames gather names by enumerating from index 0 up.
 */
#include "platform/RegistryStore.h"

#include "foundation/runtime/LastError.h"
#include "tests/platform/RegistryFixture.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace RegistryStore;

namespace {

class RegistryStoreTest : public RegistryFixture {};

// Asks for index 0, 1, 2 and so on until EnumKey returns anything but ERROR_SUCCESS, so an error
// part way through just shortens the list.
QStringList SubKeys(HKEY _key) {
  QStringList names;
  QString name;
  for (uint32_t i = 0; EnumKey(_key, i, name) == ERROR_SUCCESS; ++i)
    names.append(name);
  return names;
}

// Same walk as SubKeys, over values, keeping only their names.
QStringList ValueNames(HKEY _key) {
  QStringList names;
  TValue value;
  for (uint32_t i = 0; EnumValue(_key, i, value) == ERROR_SUCCESS; ++i)
    names.append(value.Name);
  return names;
}

// Keeps the permission bits together with setuid, setgid and sticky; a path stat cannot read gives
// 0, since st stays zeroed.
mode_t Mode(const QString& _path) {
  struct stat st {};
  ::stat(QFile::encodeName(_path).constData(), &st);
  return st.st_mode & 07777;
}

} // namespace

// Each type's bytes come back unchanged, an empty REG_BINARY, REG_NONE, the unnamed value and a
// value literally named "@" included. Setting "TEXT" replaces "Text" in place: enumeration keeps
// creation order and the first spelling while the data becomes Bye.
TEST_F(RegistryStoreTest, ValuesKeepTypeBytesAndCreationOrderAcrossConnections) {
  const struct {
    const char* Name;
    uint32_t Type;
    QByteArray Data;
  } cases[] = {
      {"Text", REG_SZ, Utf16z(QStringLiteral("Hello"))},
      {"Expand", REG_EXPAND_SZ, Utf16z(QStringLiteral("%HOME%\\x"))},
      {"Multi", REG_MULTI_SZ, QByteArray("a\0b\0\0\0\0\0", 8)},
      {"Dword", REG_DWORD, Dword(0xDEADBEEF)},
      {"Qword", REG_QWORD, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {"Binary", REG_BINARY, QByteArray("\x00\xff\x00", 3)},
      {"EmptyBinary", REG_BINARY, QByteArray()},
      {"None", REG_NONE, QByteArray()},
      {"", REG_SZ, Utf16z(QStringLiteral("default"))},
      {"@", REG_DWORD, Dword(7)},
  };
  HKEY key = Create(HKEY_CURRENT_USER, QStringLiteral("Software\\Types"));
  for (const auto& c : cases)
    ASSERT_EQ(SetValue(key, QString::fromLatin1(c.Name), c.Type, c.Data), 0u) << c.Name;
  // Overwriting keeps the place and the first spelling.
  ASSERT_EQ(SetValue(key, QStringLiteral("TEXT"), REG_SZ, Utf16z(QStringLiteral("Bye"))), 0u);

  CloseAll(); // a new connection reads what the database holds
  key = Create(HKEY_CURRENT_USER, QStringLiteral("Software\\Types"));
  QStringList expectedNames;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString name = QString::fromLatin1(c.Name);
    expectedNames.append(name);
    // Type and data start with values no case uses, so a QueryValue that leaves them untouched
    // fails; the "x" also shows that an empty result truncates the buffer.
    uint32_t type = 0xFFFF;
    QByteArray data("x");
    ASSERT_EQ(QueryValue(key, name, &type, &data), 0u);
    EXPECT_EQ(type, c.Type);
    EXPECT_EQ(data, name == QLatin1String("Text") ? Utf16z(QStringLiteral("Bye")) : c.Data);
  }
  EXPECT_EQ(ValueNames(key), expectedNames);
}

// Lookups ignore case for non-ASCII letters too, so "ärger" opens "Ärger", yet enumeration returns
// the spelling given at creation; opening with the create flag set reports REG_OPENED_EXISTING_KEY
// for a key that already exists.
TEST_F(RegistryStoreTest, NamesIgnoreCaseIncludingNonAsciiAndKeepTheirSpelling) {
  const HKEY foo = Create(HKEY_CURRENT_USER, QStringLiteral("Software\\Foo"));
  Create(HKEY_CURRENT_USER, QStringLiteral("Software\\Ärger"));
  ASSERT_EQ(SetValue(foo, QStringLiteral("Name"), REG_DWORD, Dword(1)), 0u);

  HKEY again = HKEY_NONE;
  uint32_t disposition = 0;
  ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, QStringLiteral("SOFTWARE\\fOO"), KEY_ALL_ACCESS, true, again,
                    &disposition),
            0u);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  QByteArray data;
  EXPECT_EQ(QueryValue(again, QStringLiteral("NAME"), nullptr, &data), 0u);
  EXPECT_EQ(data, Dword(1));

  HKEY umlaut = HKEY_NONE;
  ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, QStringLiteral("software\\ärger"), KEY_ALL_ACCESS, true,
                    umlaut, &disposition),
            0u);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  const HKEY software = Create(HKEY_CURRENT_USER, QStringLiteral("Software"));
  EXPECT_EQ(SubKeys(software), (QStringList{QStringLiteral("Foo"), QStringLiteral("Ärger")}));
  EXPECT_EQ(ValueNames(again), QStringList{QStringLiteral("Name")});
}

// Order compares names without case, so A, a1, b, B2, c come out in that order whatever each one's
// case; index 5 is past the last and gives ERROR_NO_MORE_ITEMS, which is also left as the last
// error.
TEST_F(RegistryStoreTest, SubKeysComeInCaseInsensitiveNameOrder) {
  const HKEY key = Create(HKEY_CURRENT_USER, QStringLiteral("Order"));
  for (const char* name : {"b", "A", "c", "B2", "a1"})
    Create(key, QString::fromLatin1(name));
  EXPECT_EQ(SubKeys(key),
            (QStringList{QStringLiteral("A"), QStringLiteral("a1"), QStringLiteral("b"),
                         QStringLiteral("B2"), QStringLiteral("c")}));
  QString name;
  EXPECT_EQ(EnumKey(key, 5, name), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
}

// A handle's enumeration works on a snapshot taken when index 0 is asked: a and c are listed, b is
// added through another handle, yet index 1 still gives c and index 2 ends. Asking for index 0
// again takes a fresh snapshot a, b, c, so index 1 then gives b.
TEST_F(RegistryStoreTest, EnumerationIndexesStayStableUntilRestartedOrChangedThroughTheHandle) {
  const HKEY key = Create(HKEY_CURRENT_USER, QStringLiteral("Snap"));
  Create(key, QStringLiteral("a"));
  Create(key, QStringLiteral("c"));
  HKEY other = HKEY_NONE;
  ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, QStringLiteral("Snap"), KEY_ALL_ACCESS, false, other), 0u);

  QString name;
  ASSERT_EQ(EnumKey(key, 0, name), 0u);
  EXPECT_EQ(name, QStringLiteral("a"));
  Create(other, QStringLiteral("b")); // another handle (or program) changes the key
  ASSERT_EQ(EnumKey(key, 1, name), 0u);
  EXPECT_EQ(name, QStringLiteral("c"));
  EXPECT_EQ(EnumKey(key, 2, name), ERROR_NO_MORE_ITEMS);

  ASSERT_EQ(EnumKey(key, 0, name), 0u); // index 0 starts a new snapshot
  ASSERT_EQ(EnumKey(key, 1, name), 0u);
  EXPECT_EQ(name, QStringLiteral("b"));

  // Deleting through the enumerating handle renews its snapshot, as a loop deleting index 0
  // expects.
  ASSERT_EQ(DeleteTree(key, QStringLiteral("a")), 0u);
  // After a is deleted the renewed snapshot is b, c, so index 1 gives c.
  ASSERT_EQ(EnumKey(key, 1, name), 0u);
  EXPECT_EQ(name, QStringLiteral("c"));
}

// MaxSubKeyLen and MaxValueNameLen count characters of the longest names, "abcdef" 6 and "longer
// name" 11, while MaxValueLen counts the largest data in bytes, 300.
TEST_F(RegistryStoreTest, QueryInfoCountsAndMeasures) {
  const HKEY key = Create(HKEY_CURRENT_USER, QStringLiteral("Info"));
  Create(key, QStringLiteral("ab"));
  Create(key, QStringLiteral("abcdef"));
  ASSERT_EQ(SetValue(key, QStringLiteral("v"), REG_BINARY, QByteArray(300, 'x')), 0u);
  ASSERT_EQ(SetValue(key, QStringLiteral("longer name"), REG_DWORD, Dword(1)), 0u);
  TKeyInfo info;
  ASSERT_EQ(QueryInfo(key, info), 0u);
  EXPECT_EQ(info.SubKeys, 2u);
  EXPECT_EQ(info.MaxSubKeyLen, 6u);
  EXPECT_EQ(info.Values, 2u);
  EXPECT_EQ(info.MaxValueNameLen, 11u);
  EXPECT_EQ(info.MaxValueLen, 300u);
}

// Deleting "a" removes A with B, C and B2 regardless of case, but not the sibling Ab that merely
// shares a first letter. Handles to removed keys then fail with ERROR_KEY_DELETED on reads and
// writes, even after a key with the same path is created again.
TEST_F(RegistryStoreTest, DeleteTreeRemovesTheKeyWithEverythingBelowAndNothingElse) {
  const HKEY deep = Create(HKEY_CURRENT_USER, QStringLiteral("A\\B\\C"));
  ASSERT_EQ(SetValue(deep, QStringLiteral("v"), REG_DWORD, Dword(1)), 0u);
  Create(HKEY_CURRENT_USER, QStringLiteral("A\\B2"));
  const HKEY sibling = Create(HKEY_CURRENT_USER, QStringLiteral("Ab"));
  ASSERT_EQ(SetValue(sibling, QStringLiteral("v"), REG_DWORD, Dword(2)), 0u);

  EXPECT_EQ(DeleteTree(HKEY_CURRENT_USER, QStringLiteral("a")), 0u);

  HKEY key = HKEY_NONE;
  EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, QStringLiteral("A"), KEY_READ, false, key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(QueryValue(deep, QStringLiteral("v"), nullptr, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(SetValue(deep, QStringLiteral("v"), REG_DWORD, Dword(1)), ERROR_KEY_DELETED);
  QByteArray data;
  EXPECT_EQ(QueryValue(sibling, QStringLiteral("v"), nullptr, &data), 0u);
  EXPECT_EQ(data, Dword(2));

  // A key created again under the same name is a new key; the old handle stays dead.
  Create(HKEY_CURRENT_USER, QStringLiteral("A\\B\\C"));
  EXPECT_EQ(QueryValue(deep, QStringLiteral("v"), nullptr, nullptr), ERROR_KEY_DELETED);

  EXPECT_EQ(DeleteTree(HKEY_CURRENT_USER, QStringLiteral("Missing")), ERROR_FILE_NOT_FOUND);
  for (const char* path : {"", "\\", "\\\\"}) {
    EXPECT_EQ(DeleteTree(HKEY_CURRENT_USER, QString::fromLatin1(path)), ERROR_INVALID_PARAMETER)
        << path;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // Only the recreated A and the untouched Ab remain at the top of the user hive.
  EXPECT_EQ(SubKeys(HKEY_CURRENT_USER), (QStringList{QStringLiteral("A"), QStringLiteral("Ab")}));
}

TEST_F(RegistryStoreTest, PathsAndNames) {
  // Leading and trailing delimiters are tolerated; an empty path is the key itself.
  const HKEY created = Create(HKEY_CURRENT_USER, QStringLiteral("\\X\\Y\\"));
  ASSERT_NE(created, HKEY_NONE);
  HKEY key = HKEY_NONE;
  EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, QStringLiteral("X\\Y"), KEY_READ, false, key), 0u);
  HKEY self = HKEY_NONE;
  ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, QString(), KEY_ALL_ACCESS, false, self), 0u);
  ASSERT_EQ(SetValue(self, QStringLiteral("r"), REG_DWORD, Dword(3)), 0u);
  EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, QStringLiteral("r"), nullptr, nullptr), 0u);

  // A name of exactly cMaxKeyNameLength characters is accepted and enumerated back; it is index 0
  // because "k" sorts before "X" when case is ignored.
  const QString longest(cMaxKeyNameLength, QLatin1Char('k'));
  EXPECT_NE(Create(HKEY_CURRENT_USER, longest), HKEY_NONE);
  QString name;
  ASSERT_EQ(EnumKey(HKEY_CURRENT_USER, 0, name), 0u);
  EXPECT_EQ(name, longest);

  // An empty path component from a doubled delimiter and a name one character too long are
  // refused, and the output handle is reset to HKEY_NONE though it held an open key before.
  const struct {
    QString Path;
  } invalid[] = {{QStringLiteral("a\\\\b")}, {longest + QLatin1Char('k')}};
  for (const auto& c : invalid) {
    EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, c.Path, KEY_ALL_ACCESS, true, key),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key, HKEY_NONE);
  }
  // A value name holding a NUL character is refused.
  EXPECT_EQ(
      SetValue(created, QStringLiteral("a") + QChar(0) + QStringLiteral("b"), REG_DWORD, Dword(1)),
      ERROR_INVALID_PARAMETER);
}

// Any UTF-16 text is a name and comes back exactly: a leading byte-order mark, lone surrogates
// (never merged with a name that a lossy encoding would give), pairs and line breaks.
TEST_F(RegistryStoreTest, EveryUtf16NameComesBackExactly) {
  const QStringList names{QChar(0xFEFF) + QStringLiteral("bom"),
                          QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"),
                          QStringLiteral("a?b"),
                          QStringLiteral("a\uFFFDb"),
                          QStringLiteral("end") + QChar(0xDBFF),
                          QChar(0xDC00) + QStringLiteral("start"),
                          QStringLiteral("pair \U0001F600"),
                          QStringLiteral("line\r\nbreak")};
  const HKEY parent = Create(HKEY_CURRENT_USER, QStringLiteral("Names"));
  // Each name is both a value and a subkey of Names, and the value holds its index, so after
  // reopening the file each lookup can be checked against the name it really found.
  for (qsizetype i = 0; i < names.size(); ++i) {
    ASSERT_EQ(SetValue(parent, names[i], REG_DWORD, Dword(uint32_t(i))), 0u);
    Create(parent, names[i]);
  }
  CloseAll(); // read back from the file
  HKEY key = HKEY_NONE;
  ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, QStringLiteral("Names"), KEY_READ, false, key), 0u);
  EXPECT_EQ(ValueNames(key), names);
  // Both lists are sorted before comparing, since enumeration orders subkeys by name ignoring case
  // rather than by their place in the list.
  QStringList sorted = SubKeys(key);
  sorted.sort();
  QStringList expected = names;
  expected.sort();
  EXPECT_EQ(sorted, expected);
  for (qsizetype i = 0; i < names.size(); ++i) {
    QByteArray data;
    EXPECT_EQ(QueryValue(key, names[i], nullptr, &data), 0u);
    EXPECT_EQ(data, Dword(uint32_t(i))) << i;
    HKEY child = HKEY_NONE;
    EXPECT_EQ(OpenKey(key, names[i], KEY_READ, false, child), 0u) << i;
  }
}

// Rows that an earlier version of the store wrote (names as UTF-8 text) read as before, a
// leading byte-order mark included, and are found by any spelling of their name.
TEST_F(RegistryStoreTest, RowsOfEarlierHivesStillRead) {
  // The rows are inserted straight into the vals table under the key named Old, with the UTF-8
  // name and its case-folded form in separate columns and data that must read back as Dword(7).
  Create(HKEY_CURRENT_USER, QStringLiteral("Old"));
  const QString file = HivePath(HKEY_CURRENT_USER);
  // The store's connections are closed before the file is edited, so the rows are then read
  // through a fresh connection.
  CloseAll();
  const QStringList names{QChar(0xFEFF) + QStringLiteral("bom"), QStringLiteral("Gr\u00FC\u00DFe")};
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
  for (const QString& name : names) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO vals (key, name, fold, type, data) SELECT id, ?1, "
                                 "?2, 4, x'07000000' FROM keys WHERE name = 'Old'",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    const QByteArray utf8 = name.toUtf8();
    const QByteArray fold = name.toCaseFolded().toUtf8();
    sqlite3_bind_text(stmt, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, fold.constData(), int(fold.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);

  HKEY key = HKEY_NONE;
  ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, QStringLiteral("old"), KEY_READ, false, key), 0u);
  EXPECT_EQ(ValueNames(key), names);
  QByteArray data;
  // The name in upper case still finds the row through its folded form.
  EXPECT_EQ(QueryValue(key, QStringLiteral("GR\u00DC\u00DFE"), nullptr, &data), 0u);
  EXPECT_EQ(data, Dword(7));
  // The name with the byte-order mark is found by its exact text too.
  EXPECT_EQ(QueryValue(key, names[0], nullptr, &data), 0u);
}

// Each failure returns a Windows code and leaves it as the last error. A KEY_READ handle can
// neither set values nor create subkeys, a KEY_QUERY_VALUE handle cannot enumerate subkeys, a
// closed handle fails with ERROR_INVALID_HANDLE on a second close and on use, and closing a
// predefined root succeeds while the root stays usable.
TEST_F(RegistryStoreTest, FailuresGiveWindowsCodesAndSetTheLastError) {
  HKEY key = HKEY_NONE;
  EXPECT_EQ(OpenKey(HKEY_CURRENT_USER, QStringLiteral("Missing"), KEY_READ, false, key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  const HKEY full = Create(HKEY_CURRENT_USER, QStringLiteral("K"));
  EXPECT_EQ(QueryValue(full, QStringLiteral("missing"), nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteValue(full, QStringLiteral("missing")), ERROR_FILE_NOT_FOUND);

  HKEY readOnly = HKEY_NONE;
  ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, QStringLiteral("K"), KEY_READ, false, readOnly), 0u);
  EXPECT_EQ(SetValue(readOnly, QStringLiteral("v"), REG_DWORD, Dword(1)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenKey(readOnly, QStringLiteral("New"), KEY_READ, true, key), ERROR_ACCESS_DENIED);
  HKEY queryOnly = HKEY_NONE;
  ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, QStringLiteral("K"), KEY_QUERY_VALUE, false, queryOnly), 0u);
  QString name;
  EXPECT_EQ(EnumKey(queryOnly, 0, name), ERROR_ACCESS_DENIED);

  EXPECT_EQ(CloseKey(full), 0u);
  EXPECT_EQ(CloseKey(full), ERROR_INVALID_HANDLE);
  EXPECT_EQ(QueryValue(full, QString(), nullptr, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(QueryValue(HKEY{0x80000007u}, QString(), nullptr, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CloseKey(HKEY_CURRENT_USER), 0u); // predefined roots stay usable
  EXPECT_EQ(QueryValue(HKEY_CURRENT_USER, QStringLiteral("x"), nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
}

// A key created under HKEY_CLASSES_ROOT is found under SOFTWARE\classes of HKEY_LOCAL_MACHINE with
// any case, and both roots report the same hive file.
TEST_F(RegistryStoreTest, ClassesRootIsTheClassesKeyOfTheMachineHive) {
  const HKEY ext = Create(HKEY_CLASSES_ROOT, QStringLiteral(".zts"));
  ASSERT_EQ(SetValue(ext, QString(), REG_SZ, Utf16z(QStringLiteral("Zentavo.Script"))), 0u);
  HKEY key = HKEY_NONE;
  ASSERT_EQ(
      OpenKey(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\classes\\.ZTS"), KEY_READ, false, key),
      0u);
  QByteArray data;
  EXPECT_EQ(QueryValue(key, QString(), nullptr, &data), 0u);
  EXPECT_EQ(data, Utf16z(QStringLiteral("Zentavo.Script")));
  EXPECT_EQ(HivePath(HKEY_CLASSES_ROOT), HivePath(HKEY_LOCAL_MACHINE));
}

// HKEY_USERS and HKEY_CURRENT_CONFIG open as empty roots without subkeys or values, where lookups
// give ERROR_FILE_NOT_FOUND and any create or write ERROR_ACCESS_DENIED; HKEY_PERFORMANCE_DATA and
// HKEY_DYN_DATA cannot be opened at all.
TEST_F(RegistryStoreTest, EmptyAndMissingRoots) {
  for (const HKEY root : {HKEY_USERS, HKEY_CURRENT_CONFIG}) {
    SCOPED_TRACE(uint32_t(root));
    HKEY key = HKEY_NONE;
    EXPECT_EQ(OpenKey(root, QString(), KEY_READ, false, key), 0u);
    QString name;
    EXPECT_EQ(EnumKey(root, 0, name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(QueryValue(root, QString(), nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenKey(root, QStringLiteral("X"), KEY_READ, false, key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenKey(root, QStringLiteral("X"), KEY_ALL_ACCESS, true, key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetValue(root, QStringLiteral("v"), REG_DWORD, Dword(1)), ERROR_ACCESS_DENIED);
  }
  for (const HKEY root : {HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA}) {
    HKEY key = HKEY_NONE;
    EXPECT_EQ(OpenKey(root, QString(), KEY_READ, false, key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(QueryValue(root, QString(), nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  }
}

// The probe reports the machine hive's file as not writable: an existing key still opens with
// KEY_ALL_ACCESS and its values read, but a new key, setting or deleting a value, deleting a tree
// and starting a transaction all give ERROR_ACCESS_DENIED.
TEST_F(RegistryStoreTest, MachineHiveInAReadOnlyPlaceCanBeReadButNotChanged) {
  const HKEY key = Create(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Zt"));
  ASSERT_EQ(SetValue(key, QStringLiteral("v"), REG_DWORD, Dword(5)), 0u);
  CloseAll();
  const TWritableProbeScope probe(
      [](const QString& _file) { return !_file.endsWith(QLatin1String("machine.db")); });

  HKEY existing = HKEY_NONE;
  ASSERT_EQ(
      OpenKey(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Zt"), KEY_ALL_ACCESS, true, existing),
      0u);
  QByteArray data;
  EXPECT_EQ(QueryValue(existing, QStringLiteral("v"), nullptr, &data), 0u);
  EXPECT_EQ(data, Dword(5));
  HKEY created = HKEY_NONE;
  EXPECT_EQ(
      OpenKey(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\New"), KEY_ALL_ACCESS, true, created),
      ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetValue(existing, QStringLiteral("v"), REG_DWORD, Dword(6)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DeleteValue(existing, QStringLiteral("v")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DeleteTree(HKEY_LOCAL_MACHINE, QStringLiteral("Software")), ERROR_ACCESS_DENIED);
  EXPECT_EQ(TTransaction(existing).Result(), ERROR_ACCESS_DENIED);
  // The user hive is not affected.
  EXPECT_NE(Create(HKEY_CURRENT_USER, QStringLiteral("Software")), HKEY_NONE);

  // Without a database there is nothing to read, and nothing is created.
  qputenv("ZENTAVO_MACHINE_REGISTRY", (FDir + QStringLiteral("/none/machine.db")).toLocal8Bit());
  // With the machine hive pointed at a folder without a database, reading finds nothing, creating
  // through HKEY_CLASSES_ROOT is denied, and no file must appear there.
  CloseAll();
  EXPECT_EQ(OpenKey(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), KEY_READ, false, created),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(OpenKey(HKEY_CLASSES_ROOT, QStringLiteral(".x"), KEY_ALL_ACCESS, true, created),
            ERROR_ACCESS_DENIED);
  EXPECT_FALSE(QFileInfo::exists(FDir + QStringLiteral("/none/machine.db")));
}

// Real permissions instead of the hook: with the hive folder at 0500 an existing key opens and
// reads but writing is denied. Root is not bound by those bits, so the test is skipped for it; the
// folder goes back to 0700 after the connections are closed.
TEST_F(RegistryStoreTest, ReadOnlyHiveFolderWithoutHook) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root may write anywhere";
  const HKEY key = Create(HKEY_LOCAL_MACHINE, QStringLiteral("Software"));
  ASSERT_EQ(SetValue(key, QStringLiteral("v"), REG_DWORD, Dword(5)), 0u);
  CloseAll();
  const QString folder = FDir + QStringLiteral("/machine");
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
  HKEY opened = HKEY_NONE;
  EXPECT_EQ(OpenKey(HKEY_LOCAL_MACHINE, QStringLiteral("Software"), KEY_ALL_ACCESS, false, opened),
            0u);
  EXPECT_EQ(QueryValue(opened, QStringLiteral("v"), nullptr, nullptr), 0u);
  EXPECT_EQ(SetValue(opened, QStringLiteral("v"), REG_DWORD, Dword(6)), ERROR_ACCESS_DENIED);
  CloseAll();
  ::chmod(QFile::encodeName(folder).constData(), 0700);
}

// With the override variable unset, the user hive path is built from XDG_CONFIG_HOME as checked
// below; creating a key makes the file with mode 0600 and both new folders with 0700. Both
// variables are restored at the end.
TEST_F(RegistryStoreTest, UserHiveDefaultsToAPrivateFileUnderTheConfigFolder) {
  const QByteArray savedUser = qgetenv("ZENTAVO_USER_REGISTRY");
  const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
  const QString config = FDir + QStringLiteral("/config");
  qunsetenv("ZENTAVO_USER_REGISTRY");
  qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
  CloseAll();

  const QString file = config + QStringLiteral("/zentavo/registry/user.db");
  EXPECT_EQ(HivePath(HKEY_CURRENT_USER), file);
  EXPECT_NE(Create(HKEY_CURRENT_USER, QStringLiteral("Software")), HKEY_NONE);
  EXPECT_TRUE(QFileInfo::exists(file));
  EXPECT_EQ(Mode(config + QStringLiteral("/zentavo")), 0700u);
  EXPECT_EQ(Mode(config + QStringLiteral("/zentavo/registry")), 0700u);
  EXPECT_EQ(Mode(file), 0600u);

  CloseAll();
  qputenv("ZENTAVO_USER_REGISTRY", savedUser);
  qputenv("XDG_CONFIG_HOME", savedConfig);
}

// A hive filled with 4096 bytes that are no database makes OpenKey fail with a code other than
// ERROR_FILE_NOT_FOUND, also left as the last error, and the error text names the file.
TEST_F(RegistryStoreTest, DamagedHiveReportsAnErrorWithItsFile) {
  TestEnv::WriteFile(FDir + QStringLiteral("/user/user.db"), QByteArray(4096, 'z'));
  HKEY key = HKEY_NONE;
  const uint32_t rc = OpenKey(HKEY_CURRENT_USER, QStringLiteral("Software"), KEY_READ, false, key);
  EXPECT_NE(rc, 0u);
  EXPECT_NE(rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), rc);
  EXPECT_TRUE(LastErrorText().contains(QStringLiteral("user.db"))) << qPrintable(LastErrorText());
}

// A TTransaction destroyed without Commit rolls back everything done through the key meanwhile,
// the new subkey included. A call that fails inside does not spoil the transaction, so the later
// Commit still keeps the value set before it.
TEST_F(RegistryStoreTest, TransactionCommitsOrRollsBackEverythingInside) {
  const HKEY key = Create(HKEY_CURRENT_USER, QStringLiteral("Tx"));
  {
    TTransaction transaction(key);
    ASSERT_EQ(transaction.Result(), 0u);
    ASSERT_EQ(SetValue(key, QStringLiteral("a"), REG_DWORD, Dword(1)), 0u);
    Create(key, QStringLiteral("Sub"));
  }
  EXPECT_EQ(QueryValue(key, QStringLiteral("a"), nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  HKEY sub = HKEY_NONE;
  EXPECT_EQ(OpenKey(key, QStringLiteral("Sub"), KEY_READ, false, sub), ERROR_FILE_NOT_FOUND);
  {
    TTransaction transaction(key);
    ASSERT_EQ(SetValue(key, QStringLiteral("a"), REG_DWORD, Dword(2)), 0u);
    // A failing call inside leaves the rest of the transaction intact.
    EXPECT_EQ(DeleteValue(key, QStringLiteral("missing")), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(transaction.Commit(), 0u);
  }
  QByteArray data;
  EXPECT_EQ(QueryValue(key, QStringLiteral("a"), nullptr, &data), 0u);
  EXPECT_EQ(data, Dword(2));
}

// Four threads each run 100 read-modify-write steps, each in its own transaction on the same
// handle; the final 4 * 100 = 400 shows that each read and its write are kept together so no
// increment is lost.
TEST_F(RegistryStoreTest, ThreadsIncrementingThroughTransactionsLoseNothing) {
  const HKEY key = Create(HKEY_CURRENT_USER, QStringLiteral("Counter"));
  constexpr int cThreads = 4;
  constexpr int cSteps = 100;
  std::vector<std::thread> threads;
  threads.reserve(cThreads);
  std::atomic<int> failures{0};
  for (int t = 0; t < cThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < cSteps; ++i) {
        TTransaction transaction(key);
        QByteArray data;
        uint32_t value = 0;
        // A missing value leaves value at 0, so the first step writes 1.
        if (QueryValue(key, QStringLiteral("n"), nullptr, &data) == ERROR_SUCCESS)
          std::memcpy(&value, data.constData(), sizeof(value));
        if (SetValue(key, QStringLiteral("n"), REG_DWORD, Dword(value + 1)) != ERROR_SUCCESS ||
            transaction.Commit() != ERROR_SUCCESS)
          ++failures;
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
  QByteArray data;
  ASSERT_EQ(QueryValue(key, QStringLiteral("n"), nullptr, &data), 0u);
  EXPECT_EQ(data, Dword(cThreads * cSteps));
}
