// The build-time generator of the built-in text table, run as the build runs it: on a master
// list, writing the table source and the constants header.

#include "tests/common/TestEnv.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Fixture master lists live in the shared test data folder "textgen"; the layout test reads
// basic.txt from it.
const QString kFixtureDir = TestEnv::FixturePath(QStringLiteral("textgen"));

// Outcome of one generator run. ExitCode stays -1 when the process did not finish normally. Errors
// holds its standard error. The two paths say where the table source and the constants header were
// asked to go, whether or not the generator wrote them.
struct TGeneratorRun {
  int ExitCode = -1;
  QString Errors;
  QString TablePath;
  QString HeaderPath;
};

// Runs zt_textgen from the helper folder with three arguments in this order: master list, table
// path, header path. Each run gets a fresh temporary folder, so a refused list can be checked for
// leaving no table file behind.
TGeneratorRun RunGenerator(const QString& _masterList) {
  TGeneratorRun run;
  const QString dir = TestEnv::MakeTempDir(QStringLiteral("textgen"));
  run.TablePath = dir + QStringLiteral("/StringTableData.cpp");
  run.HeaderPath = dir + QStringLiteral("/StringIds.h");
  QProcess process;
  process.start(TestEnv::HelperDir() + QStringLiteral("/zt_textgen"),
                {_masterList, run.TablePath, run.HeaderPath});
  // A timeout or crash records a failure and returns with ExitCode still -1, so the caller's
  // exit-code assertion also fails instead of reading output that may not be there.
  if (!process.waitForFinished(TestEnv::ScaledMs(30000)) ||
      process.exitStatus() != QProcess::NormalExit) {
    ADD_FAILURE() << "zt_textgen did not run: " << process.errorString().toStdString();
    return run;
  }
  run.ExitCode = process.exitCode();
  run.Errors = QString::fromUtf8(process.readAllStandardError());
  return run;
}

// Decodes a u"" literal as the generator writes it.
QString DecodeLiteral(const QString& _body) {
  QString out;
  for (qsizetype i = 0; i < _body.size(); ++i) {
    const QChar c = _body[i];
    if (c != QLatin1Char('\\')) {
      out += c;
      continue;
    }
    // The entry pattern only captures a backslash that is followed by a character, so the escape
    // character is there to read.
    const QChar e = _body[++i];
    if (e == QLatin1Char('n'))
      out += QLatin1Char('\n');
    else if (e == QLatin1Char('r'))
      out += QLatin1Char('\r');
    else if (e == QLatin1Char('t'))
      out += QLatin1Char('\t');
    else if (e == QLatin1Char('u') || e == QLatin1Char('U')) {
      const int digits = e == QLatin1Char('u') ? 4 : 8;
      const char32_t cp = _body.mid(i + 1, digits).toUInt(nullptr, 16);
      out += QString::fromUcs4(&cp, 1);
      i += digits;
    } else if (e.isDigit()) {
      // Takes three characters starting at the digit. For "\101", mid(i, 3) is "101", octal 65. i
      // += 2 and the loop's ++i then skip the other two digits.
      out += QChar(_body.mid(i, 3).toUShort(nullptr, 8));
      i += 2;
    } else {
      out += e;
    }
  }
  return out;
}

// Strings maps each resource id to its decoded text. Order keeps the ids listed after kOrder, in
// file order.
struct TGeneratedTable {
  std::map<uint32_t, QString> Strings;
  std::vector<uint32_t> Order;
};

// Parses the generated source as text, so the exact line shape is part of what is tested: four
// spaces, then {<id>u, u"<literal>"}, then a comma at the end of the line. A repeated id is
// reported as a failure, and the later text replaces the earlier one in the map.
TGeneratedTable ReadGeneratedTable(const QString& _path) {
  TGeneratedTable table;
  const QString source = QString::fromUtf8(TestEnv::ReadFile(_path));
  static const QRegularExpression entry(
      QString::fromLatin1(R"re(^    \{(\d+)u, u"((?:[^"\\]|\\.)*)"\},$)re"),
      QRegularExpression::MultilineOption);
  for (auto it = entry.globalMatch(source); it.hasNext();) {
    const auto m = it.next();
    const uint32_t id = m.captured(1).toUInt();
    EXPECT_FALSE(table.Strings.count(id)) << "resource " << id << " twice";
    table.Strings[id] = DecodeLiteral(m.captured(2));
  }
  // Only the "    <n>u," lines from the first kOrder onward are taken into Order.
  const qsizetype orderStart = source.indexOf(QStringLiteral("kOrder"));
  static const QRegularExpression orderItem(QString::fromLatin1(R"re(^    (\d+)u,$)re"),
                                            QRegularExpression::MultilineOption);
  for (auto it = orderItem.globalMatch(source, orderStart); it.hasNext();)
    table.Order.push_back(it.next().captured(1).toUInt());
  return table;
}

// Reads each "inline constexpr std::uint32_t NAME = N;" line into a name-to-value map. Other
// header lines are ignored, so only these constants are compared.
std::map<QString, uint32_t> ReadConstants(const QString& _path) {
  std::map<QString, uint32_t> constants;
  const QString header = QString::fromUtf8(TestEnv::ReadFile(_path));
  static const QRegularExpression constant(
      QString::fromLatin1(R"re(^inline constexpr std::uint32_t (\w+) = (\d+);$)re"),
      QRegularExpression::MultilineOption);
  for (auto it = constant.globalMatch(header); it.hasNext();) {
    const auto m = it.next();
    constants[m.captured(1)] = m.captured(2).toUInt();
  }
  return constants;
}

// The table holds the base B (10000) at id 100 and the last number L at id 101. Texts sit at B +
// n, comments at B + L + n, names at B + 2L + n, and the link entry at B + 3L + 1. With L = 9 that
// gives 10011, 10020 and 10028.
TEST(TextGen, FixtureGivesTheEmbeddedLayout) {
  const TGeneratorRun run = RunGenerator(kFixtureDir + QStringLiteral("/basic.txt"));
  ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
  const TGeneratedTable table = ReadGeneratedTable(run.TablePath);

  // L is 9: the disabled text counts for the last number though it never reaches the table.
  const std::map<uint32_t, QString> expected{
      {100, QStringLiteral("10000")},
      {101, QStringLiteral("9")},
      {10001, QStringLiteral("Log writer|GROUP")},
      {10002, QStringLiteral("Failed to initialize log writer %s (%s)")},
      {10003, QString::fromUtf8("Second «group»|GROUP")},
      {10004, QStringLiteral("Blank note")},
      {10005, QStringLiteral("Say \"%s\"\nthen 100%% done \\ C:\\dir\\")},
      {10006, QString::fromUtf8("Smile 😀\ttab")},
      {10011, QStringLiteral("used for both files and dirs")}, // comments at B + L + id
      {10012, QStringLiteral("heading with a comment")},       // a heading keeps its comment
      {10020, QStringLiteral("S_LOGWRITER_INIT_FAILED")},      // names at B + 2L + id
      {10022, QStringLiteral("S_BLANK_NOTE")},                 // a blank note writes no comment
      {10023, QStringLiteral("S_QUOTED")},
      {10024, QStringLiteral("S_WIDE")},
      {10028, QStringLiteral("Test")}, // B + 3L + 1
  };
  EXPECT_EQ(table.Strings, expected);
  // The expected order is not ascending (10005 comes before 10003), so the generator's sequence is
  // pinned exactly, not just its sorting.
  EXPECT_EQ(table.Order, (std::vector<uint32_t>{10001, 10002, 10005, 10003, 10004, 10006}));

  // The header gives each name its list number, not its table id. TEST_UNIT_TEST is 3L + 1 = 28.
  const std::map<QString, uint32_t> constants{{QStringLiteral("S_LOGWRITER_INIT_FAILED"), 2},
                                              {QStringLiteral("S_QUOTED"), 5},
                                              {QStringLiteral("S_BLANK_NOTE"), 4},
                                              {QStringLiteral("S_WIDE"), 6},
                                              {QStringLiteral("TEST_UNIT_TEST"), 28}};
  EXPECT_EQ(ReadConstants(run.HeaderPath), constants);
}

// A list holding only a remark gives L = 0. The link entry therefore lands at B + 3·0 + 1 = 10001,
// and kOrder lists nothing.
TEST(TextGen, EmptyListStillHasTheLinkTestEntry) {
  const QString list = TestEnv::MakeTempDir() + QStringLiteral("/empty.txt");
  TestEnv::WriteFile(list, "# nothing yet\n");
  const TGeneratorRun run = RunGenerator(list);
  ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
  const TGeneratedTable table = ReadGeneratedTable(run.TablePath);
  const std::map<uint32_t, QString> expected{
      {100, QStringLiteral("10000")}, {101, QStringLiteral("0")}, {10001, QStringLiteral("Test")}};
  EXPECT_EQ(table.Strings, expected);
  EXPECT_TRUE(table.Order.empty());
}

struct TBadList {
  const char* Content;
  const char* Message; // expected after "<file>:<line>: "
};

// Each message must appear right after the list's own path, which proves the generator names the
// file and line. Every case must also exit with 1 and leave no table file.
TEST(TextGen, FaultyListsAreRefusedWithTheirLine) {
  const TBadList cases[] = {
      {"1 S_A \"a\"\n1 S_B \"b\"\n", ":2: text number 1 is already used on line 1"},
      {"1 S_A \"a\"\n\n2 S_A \"b\"\n", ":3: name S_A is already used on line 1"},
      {"1 S_A \"a\\q\"\n", ":1: unknown escape \\q"},
      {"1 S_A \"abc\n", ":1: quoted text is not closed"},
      {"1 S_A \"a\tb\"\n", ":1: control character"},
      {"1 s_lower \"a\"\n", ":1: expected \"group\" or a name"},
      {"1 TEXT \"a\"\n", ":1: expected \"group\" or a name"},
      {"0 S_A \"a\"\n", ":1: text number must be 1 to 65535"},
      {"65536 S_A \"a\"\n", ":1: text number must be 1 to 65535"},
      {"S_A \"a\"\n", ":1: expected a text number"},
      {"1 S_A disabled \"a\"\n", ":1: expected \"off\" or the quoted text"},
      {"1 S_A \"a\" \"b\"\n", ":1: expected \"note\" or the end of the line"},
      {"1 S_A \"a\" note \"b\" more\n", ":1: unexpected characters after the note"},
      {"1 S_A \"\xC3(\"\n", ":1: text is not valid UTF-8"},
      {"1 S_A \"\xED\xA0\x80\"\n", ":1: text is not valid UTF-8"}, // an encoded surrogate
  };
  for (const TBadList& bad : cases) {
    SCOPED_TRACE(bad.Content);
    const QString dir = TestEnv::MakeTempDir();
    const QString list = dir + QStringLiteral("/bad.txt");
    TestEnv::WriteFile(list, bad.Content);
    const TGeneratorRun run = RunGenerator(list);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Errors.contains(list + QString::fromUtf8(bad.Message)))
        << run.Errors.toStdString();
    EXPECT_FALSE(QFile::exists(run.TablePath)); // nothing half-made reaches the build
  }
}

TEST(TextGen, EveryFaultIsReported) {
  const QString list = TestEnv::MakeTempDir() + QStringLiteral("/bad.txt");
  TestEnv::WriteFile(list, "1 S_A \"a\n2 S_B \"b\"\n3 S_C \"c\\x\"\n");
  const TGeneratorRun run = RunGenerator(list);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(run.Errors.contains(list + QStringLiteral(":1:")));
  EXPECT_FALSE(run.Errors.contains(list + QStringLiteral(":2:")));
  EXPECT_TRUE(run.Errors.contains(list + QStringLiteral(":3:")));
}

TEST(TextGen, CrLfListAndByteOrderMarkAreRead) {
  const QString list = TestEnv::MakeTempDir() + QStringLiteral("/crlf.txt");
  // The list starts with a UTF-8 byte order mark and ends its lines with CR LF.
  TestEnv::WriteFile(list, "\xEF\xBB\xBF# remark\r\n1 S_A \"a\" note \"n\"\r\n");
  const TGeneratorRun run = RunGenerator(list);
  ASSERT_EQ(run.ExitCode, 0) << run.Errors.toStdString();
  const TGeneratedTable table = ReadGeneratedTable(run.TablePath);
  // One text gives L = 1, so the note is stored as the comment at B + L + 1 = 10002.
  EXPECT_EQ(table.Strings.at(10001), QStringLiteral("a"));
  EXPECT_EQ(table.Strings.at(10002), QStringLiteral("n"));
}

} // namespace
