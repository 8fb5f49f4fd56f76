/*
 * Tests the registry task against the current-user hive. Each test starts from an empty test
 * branch, builds tasks through MakeTask and runs them with RunForError. It then checks the store
 * directly through SetRaw, Stored and KeyExists, which use the registry calls without going
 * through the task. The first group covers key parsing, editing and deleting values, failure
 * messages and titles. RegistryExportTest covers the export file byte for byte, names the format
 * cannot carry, file failures, and the lower-level name-quoting and export functions; expected
 * files are built by RegFile.
 */
#include "engine/tasks/RegistryTask.h"

#include "engine/tasks/KestRegistryExport.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"
#include "platform/KestUtilsRegistry.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/tasks/TaskTestSupport.h"

#include <QFile>

#include <cstring>

namespace {

// Every test works below this path in the current-user hive. SetUp deletes the whole tree first,
// so values left by an earlier test never leak into the next one.
const QString Base = QStringLiteral("Software\\ZtRegistryTest");
// The full key text as the task's Key option takes it, with the root name in front. Base is the
// same key relative to HKEY_CURRENT_USER, for the raw registry calls.
const QString BaseKey = QStringLiteral("HKEY_CURRENT_USER\\") + Base;

// Raw UTF-16 code units of the text in host byte order, two bytes per unit and no terminator.
// Callers append two zero bytes where a stored string needs its terminator.
QByteArray Utf16(const QString& _text) {
  return QByteArray(reinterpret_cast<const char*>(_text.utf16()), _text.size() * 2);
}

// The bytes of an export file: the byte-order mark, then the lines in UTF-16 LE, each with CR LF.
QByteArray RegFile(const QStringList& _lines) {
  // join puts CR LF only between lines, so the final CR LF is added separately. An empty last
  // entry in _lines therefore ends the file with a blank line.
  return QByteArray("\xFF\xFE", 2) +
         Utf16(_lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

// Writes one value with exactly the given type and bytes, without the task, so tests can store
// data the task itself never writes, such as a two-byte DWORD or an odd-length string. ASSERT_EQ
// in a void helper only returns from the helper; the calling test goes on with a recorded failure.
void SetRaw(const QString& _path, const QString& _name, uint32_t _type, const QByteArray& _data) {
  HKEY key = HKEY_NONE;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, _path, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueEx(key, _name, _type, _data.constData(), uint32_t(_data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A value as read back from the store. Exists stays false when the key cannot be opened or a query
// fails, and Type and Data then mean nothing.
struct TStored {
  uint32_t Type = REG_NONE;
  QByteArray Data;
  bool Exists = false;
};

// Reads in two steps: the first query passes no buffer and only learns the size, and the second
// fills a buffer of that size. An empty name reads the key's default value, as AtIsTheDefaultValue
// relies on.
TStored Stored(const QString& _path, const QString& _name) {
  TStored stored;
  HKEY key = HKEY_NONE;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, _path, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return stored;
  uint32_t size = 0;
  if (RegQueryValueEx(key, _name, &stored.Type, nullptr, &size) == ERROR_SUCCESS) {
    stored.Data.resize(size);
    stored.Exists =
        RegQueryValueEx(key, _name, &stored.Type, stored.Data.data(), &size) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return stored;
}

// Opens and closes the key only to learn whether it exists. A key that cannot be opened for
// reading also reports false.
bool KeyExists(const QString& _path) {
  HKEY key = HKEY_NONE;
  const bool exists = RegOpenKeyEx(HKEY_CURRENT_USER, _path, 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (exists)
    RegCloseKey(key);
  return exists;
}

class RegistryTaskTest : public TaskTestBase {
protected:
  void SetUp() override {
    TaskTestBase::SetUp();
    // The branch is cleared before each test rather than after, so leftovers from an aborted test
    // are removed too. The result is ignored because the branch is normally absent.
    RegDeleteKeyTree(HKEY_CURRENT_USER, Base);
  }

  // Each option goes through its own setter. By default the value name and data are empty and the
  // type is a string, which is what a delete or export task needs.
  std::unique_ptr<TRegistryTask> MakeTask(TRegistryTaskAction _action, const QString& _key,
                                          const QString& _value = {}, const QString& _data = {},
                                          TRegistryTaskDataType _type = rdtString) {
    auto task = std::make_unique<TRegistryTask>(nullptr, &FDispatcher, nullptr, 2);
    task->Options().SetAction(_action);
    task->Options().SetKey(_key);
    task->Options().SetValueName(_value);
    task->Options().SetData(_data);
    task->Options().SetDataType(_type);
    return task;
  }
  // The task's one error line; empty after a success.
  QString RunForError(TRegistryTask& _task) {
    // Clearing first makes errors.value(0) this run's first error, not one left over from an
    // earlier run in the same test.
    FWriter.Clear();
    const TTaskExecuteResult result = Run(_task);
    const QStringList errors = FWriter.TextsOfType(ltError);
    // Checks both directions: an error result must come with an error line, and any other result
    // with none.
    EXPECT_EQ(result == resError, !errors.isEmpty());
    // value(0) gives an empty string for an empty list, which is how a success compares equal to
    // QString().
    return errors.value(0);
  }
};

TEST_F(RegistryTaskTest, KeyTexts) {
  struct TCase {
    QString Key;
    QString Error; // empty: valid
    HKEY Root;
    QString Path;
  };
  // A blank text, a bare root and a root followed only by backslashes all leave no path. They
  // count as a missing key, not as a bad root.
  const QString noKey = QStringLiteral("Value of option 'Key' not specified or invalid");
  // Root names must be written out in full: an abbreviation or a near miss is refused. Case does
  // not matter and surrounding blanks are trimmed. A trailing backslash after a real path stays in
  // the path.
  const TCase cases[] = {
      {QStringLiteral("   "), noKey, HKEY_NONE, {}},
      {QStringLiteral("HKEY_CURRENT_USER"), noKey, HKEY_NONE, {}},
      {QStringLiteral("HKEY_CURRENT_USER\\"), noKey, HKEY_NONE, {}},
      {QStringLiteral("HKEY_CURRENT_USER\\\\\\"), noKey, HKEY_NONE, {}},
      {QStringLiteral("HKCU\\Software"),
       QStringLiteral("No valid root key specified in 'HKCU\\Software'"),
       HKEY_NONE,
       {}},
      {QStringLiteral("HKEY_CURRENT_USERS\\Software"),
       QStringLiteral("No valid root key specified in 'HKEY_CURRENT_USERS\\Software'"),
       HKEY_NONE,
       {}},
      {QStringLiteral(" hkey_local_machine\\Software\\A "),
       {},
       HKEY_LOCAL_MACHINE,
       QStringLiteral("Software\\A")},
      {QStringLiteral("HKEY_CURRENT_USER\\Software\\"),
       {},
       HKEY_CURRENT_USER,
       QStringLiteral("Software\\")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key.toStdString());
    // Reset for each case, so a valid case cannot pass on the previous case's result.
    HKEY root = HKEY_NONE;
    QString path;
    try {
      TRegistryTask::SeparateAndValidateRootKeyAndKey(c.Key, root, path);
      // A case whose Error is set must throw; if it does not, this check fails.
      EXPECT_TRUE(c.Error.isEmpty());
      EXPECT_EQ(root, c.Root);
      EXPECT_EQ(path, c.Path);
    } catch (const ERegistryTask& e) {
      EXPECT_EQ(e.Message(), c.Error);
    }
  }
}

TEST_F(RegistryTaskTest, EditWritesEachDataType) {
  // Variables expand in both the value name and the data. The <Who> cases store Ann as data and
  // name a value Anns.
  UserVariableList().SetValue(QStringLiteral("Who"), QStringLiteral("Ann"));
  struct TCase {
    const char* Value;
    const char* Data;
    TRegistryTaskDataType Type;
    uint32_t StoredType;
    QByteArray Bytes;
  };
  // Expected bytes are the stored form: strings as UTF-16 plus a two-byte terminator, DWORDs as
  // four bytes low byte first. 488 is $01E8, so both cases give E8 01 00 00, and -1 is all ones.
  // Binary data takes hex pairs in either case, and empty data gives an empty binary value. The
  // blanks around " <Who> " and " $01E8 " do not reach the store.
  const TCase cases[] = {
      {"Text", " <Who> ", rdtString, REG_SZ, Utf16(QStringLiteral("Ann")) + QByteArray(2, '\0')},
      {"Decimal", "488", rdtDWord, REG_DWORD, QByteArray("\xE8\x01\0\0", 4)},
      {"Hex", " $01E8 ", rdtDWord, REG_DWORD, QByteArray("\xE8\x01\0\0", 4)},
      {"Negative", "-1", rdtDWord, REG_DWORD, QByteArray("\xFF\xFF\xFF\xFF", 4)},
      {"Bytes", "0AfF", rdtBinary, REG_BINARY, QByteArray("\x0A\xFF", 2)},
      {"Empty", "", rdtBinary, REG_BINARY, QByteArray()},
      {"<Who>s", "x", rdtString, REG_SZ, Utf16(QStringLiteral("x")) + QByteArray(2, '\0')},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    auto task = MakeTask(reaEdit, BaseKey + QStringLiteral("\\Edit"), QString::fromLatin1(c.Value),
                         QString::fromLatin1(c.Data), c.Type);
    EXPECT_EQ(RunForError(*task), QString());
    // The expected name is expanded the same way the task expands it, so the case named <Who>s is
    // looked up as Anns.
    const QString name =
        QString::fromLatin1(c.Value).replace(QStringLiteral("<Who>"), QStringLiteral("Ann"));
    const TStored stored = Stored(Base + QStringLiteral("\\Edit"), name);
    EXPECT_TRUE(stored.Exists);
    EXPECT_EQ(stored.Type, c.StoredType);
    // Comparing hex strings makes a mismatch print readable bytes.
    EXPECT_EQ(stored.Data.toHex(), c.Bytes.toHex());
  }
}

// '@' names the key's default value for both edit and delete, never a value literally called @.
// Deleting it leaves the key in place.
TEST_F(RegistryTaskTest, AtIsTheDefaultValue) {
  auto edit = MakeTask(reaEdit, BaseKey, QStringLiteral("@"), QStringLiteral("default"));
  EXPECT_EQ(RunForError(*edit), QString());
  EXPECT_TRUE(Stored(Base, QString()).Exists);
  EXPECT_FALSE(Stored(Base, QStringLiteral("@")).Exists);
  auto remove = MakeTask(reaDelete, BaseKey, QStringLiteral("@"));
  EXPECT_EQ(RunForError(*remove), QString());
  EXPECT_FALSE(Stored(Base, QString()).Exists);
  EXPECT_TRUE(KeyExists(Base));
}

TEST_F(RegistryTaskTest, EditAndDeleteFailures) {
  struct TCase {
    const char* Name;
    TRegistryTaskAction Action;
    QString Key;
    const char* Value;
    const char* Data;
    TRegistryTaskDataType Type;
    QString Error;
  };
  // Binary data is lower-cased before it is checked, as the messages show, and must be an even run
  // of hex digits with no blanks. Only the start of each message is compared, so any text after it
  // is ignored.
  const TCase cases[] = {
      {"no value name", reaEdit, BaseKey, "", "x", rdtString,
       QStringLiteral("Value of option 'Value name' not specified or invalid")},
      {"not a number", reaEdit, BaseKey, "N", "12x", rdtDWord,
       QStringLiteral("'12x' is not a valid integer value")},
      {"hex with a blank", reaEdit, BaseKey, "B", "0A ff", rdtBinary,
       QStringLiteral("Binary conversion failed, specified value '0a ff' is not valid hex format")},
      {"odd hex", reaEdit, BaseKey, "B", "0AF", rdtBinary,
       QStringLiteral("Binary conversion failed, specified value '0af' is not valid hex format")},
      {"data does not expand", reaEdit, BaseKey, "V", "a>b", rdtString,
       QStringLiteral("Failed to expand variable in \"a>b\" (unterminated variable - end marker "
                      "'>' found but no matching start marker (a>b))")},
      {"missing value", reaDelete, BaseKey + QStringLiteral("\\Missing"), "V", "", rdtString,
       QStringLiteral("Failed to delete key or value. ")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto task = MakeTask(c.Action, c.Key, QString::fromLatin1(c.Value), QString::fromLatin1(c.Data),
                         c.Type);
    EXPECT_TRUE(RunForError(*task).startsWith(c.Error));
  }
  // None of the failing edits may create even the key, so the branch must still be absent.
  EXPECT_FALSE(KeyExists(Base));

  // Numbers no value string offers (a command line, a hand-edited file) do nothing silently.
  auto action = MakeTask(reaEdit, BaseKey, QStringLiteral("V"), QStringLiteral("x"));
  // Setting the number as text through the option store bypasses SetAction's typed argument, so
  // the task gets an action outside its enumeration. The DataType case below does the same with a
  // data type.
  action->Options()
      .OptionStore()
      .FindByName(QStringLiteral("Action"))
      ->SetValueAsText(QStringLiteral("7"));
  EXPECT_EQ(RunForError(*action),
            QStringLiteral("Value of option 'Action' not specified or invalid"));
  auto type = MakeTask(reaEdit, BaseKey, QStringLiteral("V"), QStringLiteral("x"));
  type->Options()
      .OptionStore()
      .FindByName(QStringLiteral("DataType"))
      ->SetValueAsText(QStringLiteral("9"));
  EXPECT_EQ(RunForError(*type),
            QStringLiteral("Value of option 'Data type' not specified or invalid"));
  EXPECT_FALSE(KeyExists(Base));
}

TEST_F(RegistryTaskTest, DeleteValueOrWholeTree) {
  // Two zero bytes are an empty string with its terminator.
  SetRaw(Base + QStringLiteral("\\A\\B"), QStringLiteral("V"), REG_SZ, QByteArray(2, '\0'));
  SetRaw(Base + QStringLiteral("\\A"), QStringLiteral("W"), REG_SZ, QByteArray(2, '\0'));
  // A value name makes delete remove only that value. ' W ' is trimmed and finds W, and the
  // sub-key B survives.
  auto value = MakeTask(reaDelete, BaseKey + QStringLiteral("\\A"), QStringLiteral(" W "));
  EXPECT_EQ(RunForError(*value), QString());
  EXPECT_FALSE(Stored(Base + QStringLiteral("\\A"), QStringLiteral("W")).Exists);
  EXPECT_TRUE(KeyExists(Base + QStringLiteral("\\A\\B")));
  // Without a value name the key goes with all its sub-keys, but its parent stays.
  auto tree = MakeTask(reaDelete, BaseKey + QStringLiteral("\\A"));
  EXPECT_EQ(RunForError(*tree), QString());
  EXPECT_FALSE(KeyExists(Base + QStringLiteral("\\A")));
  EXPECT_TRUE(KeyExists(Base));
}

TEST_F(RegistryTaskTest, Titles) {
  // Titles show the options unexpanded, so <Date> stays as written. An empty key or value reads
  // '(not specified)', a trailing backslash on the key is dropped, and key and value are joined by
  // '|'. An export title names only the file, not its folder.
  EXPECT_EQ(MakeTask(reaEdit, QString())->Title(),
            QStringLiteral("Set registry value '(not specified)|(not specified)' to ''"));
  EXPECT_EQ(
      MakeTask(reaEdit, BaseKey + u'\\', QStringLiteral("V"), QStringLiteral("<Date>"))->Title(),
      QStringLiteral("Set registry value '%1|V' to '<Date>'").arg(BaseKey));
  auto exportTask = MakeTask(reaExport, BaseKey);
  exportTask->Options().SetFileName(QStringLiteral("/tmp/out/keys.reg"));
  EXPECT_EQ(exportTask->Title(),
            QStringLiteral("Export registry key '%1' to file 'keys.reg'").arg(BaseKey));
  EXPECT_EQ(MakeTask(reaDelete, BaseKey, QStringLiteral("V"))->Title(),
            QStringLiteral("Delete registry key or value '%1|V'").arg(BaseKey));
  EXPECT_EQ(MakeTask(reaDelete, BaseKey)->Title(),
            QStringLiteral("Delete registry key or value '%1'").arg(BaseKey));
}

// ---------------------------------------------------------------------------------------------
// The export file

class RegistryExportTest : public RegistryTaskTest {
protected:
  // One tree with a value of every kind that needs its own form.
  static void WriteFixtureTree() {
    const QString sub = Base + QStringLiteral("\\Sub");
    // 100 bytes, 0 to 99, enough to need several continuation lines in the export.
    QByteArray binary;
    for (int i = 0; i < 100; ++i)
      binary.append(char(i));
    const auto sz = [](const QString& _text) { return Utf16(_text) + QByteArray(2, '\0'); };
    // An empty name writes the key's default value, which the export shows as @.
    SetRaw(Base, QString(), REG_SZ, sz(QStringLiteral("C:\\Data \"quoted\"")));
    SetRaw(Base, QStringLiteral("Back\\slash \"name\""), REG_SZ, sz(QStringLiteral("plain")));
    SetRaw(Base, QStringLiteral("Count"), REG_DWORD, QByteArray("\xE8\x01\0\0", 4));
    // A DWORD of only two bytes cannot use the dword: form, so the golden file shows it as hex(4).
    SetRaw(Base, QStringLiteral("Short"), REG_DWORD, QByteArray("\x01\x02", 2));
    SetRaw(Base, QStringLiteral("Multi"), REG_MULTI_SZ,
           Utf16(QStringLiteral("a")) + QByteArray(2, '\0') + Utf16(QStringLiteral("b")) +
               QByteArray(4, '\0'));
    SetRaw(Base, QStringLiteral("Big"), REG_QWORD,
           QByteArray("\x88\x77\x66\x55\x44\x33\x22\x11", 8));
    SetRaw(Base, QStringLiteral("Path"), REG_EXPAND_SZ, sz(QStringLiteral("%HOME%/x")));
    SetRaw(Base, QStringLiteral("Nothing"), REG_NONE, QByteArray());
    SetRaw(Base, QStringLiteral("Bin"), REG_BINARY, binary);
    SetRaw(Base, QStringLiteral("Empty"), REG_BINARY, QByteArray());
    // A line break cannot sit inside a quoted string, so this value also falls back to hex(1).
    SetRaw(Base, QStringLiteral("Lines"), REG_SZ, sz(QStringLiteral("a\nb")));
    // Three bytes are not whole UTF-16 units, so this string cannot be written as quoted text.
    SetRaw(Base, QStringLiteral("Odd"), REG_SZ, QByteArray("abc", 3));
    SetRaw(sub, QStringLiteral("Deep"), REG_SZ, sz(QStringLiteral("yes")));
    // Creating the key through a value and then deleting the value leaves an empty key, which must
    // still export as its own header. The results of these three calls are not checked.
    SetRaw(sub + QStringLiteral("\\Empty"), QStringLiteral("x"), REG_SZ, sz(QString()));
    HKEY key = HKEY_NONE;
    RegOpenKeyEx(HKEY_CURRENT_USER, sub + QStringLiteral("\\Empty"), 0, KEY_ALL_ACCESS, &key);
    RegDeleteValue(key, QStringLiteral("x"));
    RegCloseKey(key);
  }

  std::unique_ptr<TRegistryTask> MakeExport(const QString& _file) {
    auto task = MakeTask(reaExport, BaseKey);
    task->Options().SetFileName(_file);
    return task;
  }
};

TEST_F(RegistryExportTest, GoldenFile) {
  WriteFixtureTree();
  const QString file = TestEnv::MakeTempDir(QStringLiteral("reg")) + QStringLiteral("/tree.reg");
  // A longer file already at the path checks that the export truncates it rather than overwriting
  // only its start.
  TestEnv::WriteFile(file, "an older and longer export that must not show through");
  auto task = MakeExport(file);
  EXPECT_EQ(RunForError(*task), QString());
  // Header, blank line, then one block per key, parents before sub-keys, each ending with a blank
  // line. Names and strings escape backslash and quote. Types with no text form use hex(n) with
  // the type number, and plain binary uses hex:. Long hex runs end lines with a backslash and
  // continue on lines indented by two blanks.
  const QByteArray expected = RegFile({
      QStringLiteral("Windows Registry Editor Version 5.00"),
      QString(),
      QStringLiteral("[HKEY_CURRENT_USER\\Software\\ZtRegistryTest]"),
      QStringLiteral("@=\"C:\\\\Data \\\"quoted\\\"\""),
      QStringLiteral("\"Back\\\\slash \\\"name\\\"\"=\"plain\""),
      QStringLiteral("\"Count\"=dword:000001E8"),
      QStringLiteral("\"Short\"=hex(4):01,02"),
      QStringLiteral("\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00"),
      QStringLiteral("\"Big\"=hex(B):88,77,66,55,44,33,22,11"),
      QStringLiteral("\"Path\"=hex(2):25,00,48,00,4F,00,4D,00,45,00,25,00,2F,00,78,00,00,00"),
      QStringLiteral("\"Nothing\"=hex(0):"),
      QStringLiteral("\"Bin\"=hex:00,01,02,03,04,05,06,07,08,09,0A,0B,0C,0D,0E,0F,10,11,12,13,14,"
                     "15,16,\\"),
      QStringLiteral("  17,18,19,1A,1B,1C,1D,1E,1F,20,21,22,23,24,25,26,27,28,29,2A,2B,2C,2D,2E,"
                     "2F,\\"),
      QStringLiteral("  30,31,32,33,34,35,36,37,38,39,3A,3B,3C,3D,3E,3F,40,41,42,43,44,45,46,47,"
                     "48,\\"),
      QStringLiteral("  49,4A,4B,4C,4D,4E,4F,50,51,52,53,54,55,56,57,58,59,5A,5B,5C,5D,5E,5F,60,"
                     "61,\\"),
      QStringLiteral("  62,63"),
      QStringLiteral("\"Empty\"=hex:"),
      QStringLiteral("\"Lines\"=hex(1):61,00,0A,00,62,00,00,00"),
      QStringLiteral("\"Odd\"=hex(1):61,62,63"),
      QString(),
      QStringLiteral("[HKEY_CURRENT_USER\\Software\\ZtRegistryTest\\Sub]"),
      QStringLiteral("\"Deep\"=\"yes\""),
      QString(),
      QStringLiteral("[HKEY_CURRENT_USER\\Software\\ZtRegistryTest\\Sub\\Empty]"),
      QString(),
  });
  const QByteArray written = TestEnv::ReadFile(file);
  // On a mismatch, the written bytes after the byte-order mark are printed as text.
  EXPECT_EQ(written, expected) << QString::fromUtf16(
                                      reinterpret_cast<const char16_t*>(written.constData() + 2),
                                      (written.size() - 2) / 2)
                                      .toStdString();

  // Only the given key's block without sub-keys.
  int errors = -1;
  // errors starts at -1, so 0 afterwards proves the call set it. With the last argument false,
  // only the Sub block is written; its Empty sub-key is not in the expected file.
  ExportRegistryKey(HKEY_CURRENT_USER, Base + QStringLiteral("\\Sub"), file, {}, errors, false);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(TestEnv::ReadFile(file),
            RegFile({QStringLiteral("Windows Registry Editor Version 5.00"), QString(),
                     QStringLiteral("[HKEY_CURRENT_USER\\Software\\ZtRegistryTest\\Sub]"),
                     QStringLiteral("\"Deep\"=\"yes\""), QString()}));
}

// Names the format cannot carry (a line break) are reported and left out, the file stays well
// formed; names the store must keep exactly (a leading byte-order mark, lone surrogates, two
// names that a lossy encoding would merge) are exported as they are and read back.
TEST_F(RegistryExportTest, AwkwardNamesAreExportedExactlyOrReportedAndLeftOut) {
  const auto sz = [](const QString& _text) { return Utf16(_text) + QByteArray(2, '\0'); };
  // The question-mark name is what a lossy conversion could turn the other two into, so the three
  // must stay distinct values.
  const QString bom = QChar(0xFEFF) + QStringLiteral("bom");
  const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
  const QString question = QStringLiteral("a?b");
  SetRaw(Base, bom, REG_SZ, sz(QStringLiteral("1")));
  SetRaw(Base, lone, REG_SZ, sz(QStringLiteral("2")));
  SetRaw(Base, question, REG_SZ, sz(QStringLiteral("3")));
  // These three contain line breaks and are expected to be reported and skipped. The key's sub-key
  // 'below' must vanish with it.
  SetRaw(Base, QStringLiteral("line\nbreak"), REG_SZ, sz(QStringLiteral("4")));
  SetRaw(Base, QStringLiteral("carriage\rreturn"), REG_SZ, sz(QStringLiteral("5")));
  SetRaw(Base + QStringLiteral("\\key\nname\\below"), QStringLiteral("v"), REG_SZ,
         sz(QStringLiteral("6")));
  SetRaw(Base + QStringLiteral("\\") + bom + lone, QStringLiteral("v"), REG_SZ,
         sz(QStringLiteral("7")));

  const QString file = TestEnv::MakeTempDir(QStringLiteral("reg")) + QStringLiteral("/names.reg");
  auto task = MakeExport(file);
  FWriter.Clear();
  // Called through Run, not RunForError, because this run writes several error lines.
  EXPECT_EQ(Run(*task), resError);
  const QString key = QStringLiteral("HKEY_CURRENT_USER\\") + Base;
  // The three problems, then the task's end line.
  EXPECT_EQ(
      FWriter.TextsOfType(ltError).mid(0, 3),
      (QStringList{
          LangStringFmt(S_REG_EXPORT_VALUE_LINE_BREAK, key, QStringLiteral("line\\nbreak")),
          LangStringFmt(S_REG_EXPORT_VALUE_LINE_BREAK, key, QStringLiteral("carriage\\rreturn")),
          LangStringFmt(S_REG_EXPORT_KEY_LINE_BREAK, key + QStringLiteral("\\key\\nname"))}));
  // The count holds only the exporter's three problems, not the task's end line.
  EXPECT_EQ(task->ExporterErrorCount(), 3);

  const QByteArray written = TestEnv::ReadFile(file);
  ASSERT_TRUE(written.startsWith("\xFF\xFE"));
  // The length is half the bytes minus one unit for the byte-order mark. Copying raw units keeps
  // lone surrogates that a decoding conversion could replace.
  QString text(written.size() / 2 - 1, Qt::Uninitialized);
  std::memcpy(text.data(), written.constData() + 2, size_t(text.size()) * 2);
  // Every line break is a line end: no name or value broke a line.
  EXPECT_EQ(text.count(u'\n'), text.count(QStringLiteral("\r\n")));
  EXPECT_EQ(text.count(u'\r'), text.count(QStringLiteral("\r\n")));
  const QStringList lines = text.split(QStringLiteral("\r\n"));
  EXPECT_TRUE(lines.contains(u'"' + bom + QStringLiteral("\"=\"1\"")));
  EXPECT_TRUE(lines.contains(u'"' + lone + QStringLiteral("\"=\"2\"")));
  EXPECT_TRUE(lines.contains(u'"' + question + QStringLiteral("\"=\"3\"")));
  // The key whose name holds the mark and the surrogate keeps its exact name in its header.
  EXPECT_TRUE(lines.contains(u'[' + key + u'\\' + bom + lone + u']'));
  EXPECT_FALSE(text.contains(QStringLiteral("below"))) << "a key below a refused one";

  // The store gives the names back exactly.
  EXPECT_EQ(Stored(Base, bom).Data, sz(QStringLiteral("1")));
  EXPECT_EQ(Stored(Base, lone).Data, sz(QStringLiteral("2")));
  EXPECT_EQ(Stored(Base, question).Data, sz(QStringLiteral("3")));
}

TEST_F(RegistryExportTest, Failures) {
  const QString dir = TestEnv::MakeTempDir(QStringLiteral("reg"));
  // A bare file name has no folder to go to.
  auto bare = MakeExport(QStringLiteral("keys.reg"));
  EXPECT_EQ(RunForError(*bare),
            QStringLiteral("Value of option 'File name' not specified or invalid"));

  // A key that does not exist: one problem, a file with the header only.
  auto missing = MakeExport(dir + QStringLiteral("/missing.reg"));
  missing->Options().SetKey(BaseKey + QStringLiteral("\\Nope"));
  // The file still holds the header, and only the start of the message is compared.
  EXPECT_TRUE(RunForError(*missing).startsWith(
      QStringLiteral("Failed to open key \"%1\\Nope\". ").arg(BaseKey)));
  EXPECT_EQ(missing->ExporterErrorCount(), 1);
  EXPECT_EQ(TestEnv::ReadFile(dir + QStringLiteral("/missing.reg")),
            RegFile({QStringLiteral("Windows Registry Editor Version 5.00"), QString()}));

  // A full disk is a failed export, never a short file passed off as complete.
  WriteFixtureTree();
  {
    // The injection is held in a variable local to this block, so it is destroyed at the closing
    // brace, before the device and link cases run.
    auto full = FileOps::InjectFailure({FileOps::TOp::Write, "full.reg", 1, ENOSPC, 0});
    auto task = MakeExport(dir + QStringLiteral("/full.reg"));
    EXPECT_TRUE(RunForError(*task).startsWith(QStringLiteral("Write to file '")));
    EXPECT_GE(task->ExporterErrorCount(), 1);
  }

  // Only a regular file is written: not a device, not through a link.
  auto device = MakeExport(QStringLiteral("/dev/full"));
  // /dev/full is a device, not a regular file, so opening it for the export fails.
  EXPECT_TRUE(
      RunForError(*device).startsWith(QStringLiteral("Failed to create/open file '/dev/full'. ")));
  const QString target = dir + QStringLiteral("/target.txt");
  TestEnv::WriteFile(target, "keep");
  // The target must keep its contents afterwards, which shows the export did not write through the
  // link.
  ASSERT_TRUE(QFile::link(target, dir + QStringLiteral("/link.reg")));
  auto link = MakeExport(dir + QStringLiteral("/link.reg"));
  EXPECT_TRUE(RunForError(*link).startsWith(QStringLiteral("Failed to create/open file '")));
  EXPECT_EQ(TestEnv::ReadFile(target), "keep");
}

// An empty name is the default value and becomes a bare @, while a name that is literally @ is
// quoted to stay distinct; backslash and quote are escaped.
TEST_F(RegistryExportTest, NamePartsAndUnknownRoot) {
  EXPECT_EQ(RegExportNamePart(QString()), QStringLiteral("@"));
  EXPECT_EQ(RegExportNamePart(QStringLiteral("@")), QStringLiteral("\"@\""));
  EXPECT_EQ(RegExportNamePart(QStringLiteral("a\\\"b")), QStringLiteral("\"a\\\\\\\"b\""));

  const QString file = TestEnv::MakeTempDir(QStringLiteral("reg")) + QStringLiteral("/root.reg");
  // An unknown root throws with the handle as $-prefixed hex. By then the file already holds the
  // header and errors is 0.
  int errors = -1;
  try {
    ExportRegistryKey(HKEY{0x12345678u}, QString(), file, {}, errors);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("Unknown RootKey: $12345678"));
  }
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(TestEnv::ReadFile(file),
            RegFile({QStringLiteral("Windows Registry Editor Version 5.00"), QString()}));
}

} // namespace
