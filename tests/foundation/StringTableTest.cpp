// The built-in text table as compiled into the programs, and the rule that code asks for texts
// by name.

#include "foundation/StringTable.h"
#include "foundation/StringIds.h"
#include "tests/common/TestEnv.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

namespace {

// Entry 100 holds the base id as text, "10000". The base is followed by three blocks of last ids
// each: texts at base + id, comments at base + last + id, names at base + 2 * last + id.
// TEST_UNIT_TEST, at 3 * last + 1, lies just past all three blocks.
TEST(StringTable, BuiltInTableHasTheEmbeddedLayout) {
  const TStringTable& table = BuiltInStringTable();
  EXPECT_EQ(table.Lookup(100), QStringLiteral("10000"));
  EXPECT_EQ(StringTableBaseId(), 10000u);
  const uint32_t base = StringTableBaseId();
  const uint32_t last = StringTableLastId();
  EXPECT_GE(last, S_UNTITLED);
  EXPECT_EQ(TEST_UNIT_TEST, 3 * last + 1);
  EXPECT_EQ(StringTableLookup(base + TEST_UNIT_TEST), QStringLiteral("Test"));

  // Lookup is a binary search: the entries must be strictly ascending.
  const auto entries = table.Entries();
  // Using >= finds the first pair that is not strictly ascending, so a repeated id fails as well
  // as one out of order.
  EXPECT_TRUE(
      std::adjacent_find(entries.begin(), entries.end(), [](const auto& _a, const auto& _b) {
        return _a.ResourceId >= _b.ResourceId;
      }) == entries.end());
}

// The order data covers only the text block, starts with a group entry, and names no text twice or
// with an empty text.
TEST(StringTable, OrderDataListsEveryTextOnce) {
  const uint32_t base = StringTableBaseId();
  const uint32_t last = StringTableLastId();
  const auto order = StringTableOrder();
  ASSERT_FALSE(order.empty());
  EXPECT_TRUE(StringTableLookup(order.front()).endsWith(QStringLiteral("|GROUP")));
  std::set<uint32_t> seen;
  for (uint32_t resourceId : order) {
    // The lower bound is exclusive because base itself carries no text; MissingEntriesAreEmpty
    // checks base and base + 1.
    EXPECT_TRUE(resourceId > base && resourceId <= base + last) << resourceId;
    EXPECT_TRUE(seen.insert(resourceId).second) << resourceId;
    EXPECT_FALSE(StringTableLookup(resourceId).isEmpty()) << resourceId;
  }
  for (uint32_t id : {S_UNTITLED, S_TASK_FAILED, S_BTN_OK, S_VARHELP_NL})
    EXPECT_TRUE(seen.count(base + id)) << id;
}

// Each expected value is a C++ literal, so the stored text must keep quotes, \n, single
// backslashes, %% and non-ASCII characters unchanged.
TEST(StringTable, TextsKeepQuotesLineBreaksBackslashesAndPercentSigns) {
  const uint32_t base = StringTableBaseId();
  const struct {
    uint32_t Id;
    QString Text;
  } cases[] = {
      {S_UNTITLED, QStringLiteral("Untitled")},
      {S_NOT_SCRIPT_FILE,
       QStringLiteral("\"%s\" is not Zentavo script file or this file is damaged.")},
      {S_FILE_READ_ONLY_USE_SAVE_AS,
       QStringLiteral("Existing file is marked 'read-only'.\n\nUse Save As to save script as new "
                      "file or if you want to save over this file then remove 'read-only' "
                      "attribute first")},
      {S_OPT_REG_KEY_HELP, QStringLiteral("Key must start with root key like "
                                          "'HKEY_CURRENT_USER\\Software\\Kest Software'.")},
      {S_PERCENT_COMPLETE, QStringLiteral("%d%% complete")},
      {S_TASK_STARTED, QString::fromUtf8("Started task «%s»")},
      {S_LOG_TRUNCATED,
       QStringLiteral("Log file automatically truncated at %s as specified by setting '%s'\n")},
      {S_OPT_EMAIL_AUTH_HELP, QStringLiteral(" Specify authentication type.")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StringTableLookup(base + c.Id), c.Text) << c.Id;
}

// Names sit in the third block; comments sit in the second, and only where a text has one.
TEST(StringTable, NamesAndCommentsForTheEmbeddedEditor) {
  const uint32_t base = StringTableBaseId();
  const uint32_t last = StringTableLastId();
  EXPECT_EQ(StringTableLookup(base + 2 * last + S_UNTITLED), QStringLiteral("S_UNTITLED"));
  EXPECT_EQ(StringTableLookup(base + 2 * last + S_BTN_OK), QStringLiteral("S_BTN_OK"));
  // Only texts with a comment have a comment entry.
  EXPECT_FALSE(StringTableLookup(base + last + S_TASK_UNEXPECTED_ERROR).isEmpty());
  // Contains tells a missing entry from an empty one; Lookup returns empty for both.
  EXPECT_FALSE(BuiltInStringTable().Contains(base + last + S_UNTITLED));
}

TEST(StringTable, MissingEntriesAreEmpty) {
  const uint32_t base = StringTableBaseId();
  // Ids 99 and 102 sit on either side of entry 100; base and base + 1 are gaps; 0xFFFFFFFF is the
  // top of the range.
  for (uint32_t resourceId : {0u, 99u, 102u, base, base + 1, 0xFFFFFFFFu}) {
    EXPECT_TRUE(StringTableLookup(resourceId).isEmpty()) << resourceId;
    EXPECT_FALSE(BuiltInStringTable().Contains(resourceId)) << resourceId;
  }
}

// Entry 100 holds "abc", not a number, so base and last fall to 0. Lookup by raw id still works.
TEST(StringTable, BaseAndLastAreZeroWhenMissingOrNotNumbers) {
  // Entries are listed in ascending id order, as Lookup's binary search requires.
  static constexpr std::array<TStringTableEntry, 3> entries{{
      {100, u"abc"},
      {10001, u"first"},
      {10002, u"second"},
  }};
  const TStringTable table(entries, {});
  EXPECT_EQ(table.BaseStringId(), 0u);
  EXPECT_EQ(table.LastStringId(), 0u);
  EXPECT_EQ(table.Lookup(10001), QStringLiteral("first"));
  EXPECT_EQ(table.Lookup(10002), QStringLiteral("second"));
  EXPECT_TRUE(table.Lookup(10003).isEmpty());
  EXPECT_TRUE(table.Order().empty());

  const TStringTable empty({}, {});
  EXPECT_TRUE(empty.Lookup(100).isEmpty());
  EXPECT_EQ(empty.BaseStringId(), 0u);
}

// Code asks for every text by its name from the master list, so that a text that the list lacks
// fails at compile time; a bare number would slip through.
TEST(StringTable, SourcesAskForTextsByName) {
  const std::filesystem::path root = TestEnv::SourceDir().toStdString();
  // Checking for texts.txt makes a wrong root fail here instead of scanning nothing and passing.
  ASSERT_TRUE(std::filesystem::exists(root / "resources" / "texts.txt")) << root;

  // This matches a first argument that begins with a digit, such as "LoadString( 12", but not
  // "LoadString(S_BTN_OK". \b keeps longer names ending in these words from matching.
  static const QRegularExpression literalCall(
      QString::fromLatin1(R"re(\b(LoadString|LangStringFmt)\s*\(\s*[0-9])re"));
  const QDir rootDir(QString::fromStdString(root.string()));
  QStringList folders{QStringLiteral("foundation"), QStringLiteral("platform"),
                      QStringLiteral("engine"), QStringLiteral("editor"),
                      QStringLiteral("launcher")};
  folders += rootDir.entryList({QStringLiteral("runner-*")}, QDir::Dirs | QDir::NoDotAndDotDot);

  QStringList offenders;
  int scanned = 0;
  for (const QString& folder : folders) {
    QDirIterator it(rootDir.filePath(folder), {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
      ++scanned;
      const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
      // Lines are split on '\n', so i + 1 is the 1-based line number reported for each offender.
      for (qsizetype i = 0; i < lines.size(); ++i)
        if (literalCall.match(lines[i]).hasMatch())
          offenders << rootDir.relativeFilePath(path) + QLatin1Char(':') + QString::number(i + 1);
    }
  }
  // This guards against an empty walk, which would leave offenders empty and pass.
  EXPECT_GT(scanned, 0);
  EXPECT_TRUE(offenders.isEmpty()) << offenders.join(QStringLiteral("\n")).toStdString();
}

} // namespace
