/*
 * Checks FileTree on a temporary folder: a written tree reads back as stated, a read-only folder
 * can still be filled, and a mismatch yields one readable line per difference.
 */
#include "tests/common/FileTree.h"

#include "tests/common/TestEnv.h"

#include <QDate>
#include <QTime>
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

using namespace FileTree;

namespace {

// A whole-second UTC time, so it survives MTime's millisecond precision and prints with a zero
// fraction.
const QDateTime KMarch5 = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);

// Holds one entry of each kind Write can create, a name that is not UTF-8, stated modes and times,
// and a 200000-byte file whose folders sub and sub/deep are only implied.
TTree Sample() {
  return {
      File("a.txt", "hello").MTime(KMarch5).Mode(0640),
      File("sub/deep/big.bin").Size(200000),
      File("bad\xff.txt", "x"),
      Folder("empty").Mode(0700).MTime(KMarch5),
      Link("sub/to-a", "../a.txt"),
      Fifo("pipe"),
  };
}

TEST(FileTree, WrittenTreeReadsBackAsStated) {
  const QString dir = TestEnv::MakeTempDir();
  Write(dir, Sample());
  // Without aFolderTime, Read leaves folder times unset, and the stated time of "empty" would be
  // reported as none read.
  const TTree read = Read(dir, DefaultAttributes | aFolderTime);
  EXPECT_TRUE(Matches(Sample(), read));

  // Implied folders are there; generated contents have their size and differ between paths.
  const TEntry* sub = read.Find("sub/deep");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Kind, TKind::Folder);
  EXPECT_EQ(read.Find("sub/deep/big.bin")->Content->size(), 200000);
  EXPECT_NE(File("x").Size(64).Content, File("y").Size(64).Content);
  EXPECT_EQ(File("x").Size(64).Content, File("x").Size(64).Content);

  // Two reads of one folder match in every attribute, folder times included.
  EXPECT_TRUE(Matches(read, Read(dir, DefaultAttributes | aFolderTime)));
}

TEST(FileTree, ReadOnlyFolderIsFilledBeforeItsModeIsSet) {
  const QString dir = TestEnv::MakeTempDir();
  // Write sets locked to 0555 only after inner is made; otherwise an ordinary user could not
  // create inner.
  const TTree tree{Folder("locked").Mode(0555), File("locked/inner", "data").Mode(0444)};
  Write(dir, tree);
  EXPECT_TRUE(Matches(tree, Read(dir)));
}

TEST(FileTree, EveryDifferenceIsOneReadableLine) {
  const QString dir = TestEnv::MakeTempDir();
  Write(dir, Sample());
  // This gives seven differences. bad\xff.txt and empty match because they state nothing that
  // differs.
  const TTree expected{
      File("a.txt", "hellO").MTime(KMarch5.addSecs(1)).Mode(0600),
      File("bad\xff.txt", "x"),
      Folder("empty"),
      Link("sub/to-a", "a.txt"),
      File("sub/deep/big.bin", ""),
      File("missing"),
      File("pipe"),
  };
  const ::testing::AssertionResult result = Matches(expected, Read(dir));
  ASSERT_FALSE(result);
  const std::string message = result.message();
  for (const char* line : {
           "the trees differ in 7 places:",
           "a.txt: content differs at byte 4 (5 bytes expected, 5 found): \"hellO\" vs \"hello\"",
           "a.txt: mode 0600 expected, 0640 found",
           // One line, split to fit the width:
           // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
           "a.txt: modified 2024-03-05 14:07:10.000000000 UTC expected, 2024-03-05 "
           "14:07:09.000000000 UTC found",
           "sub/to-a: link to a.txt expected, to ../a.txt found",
           "sub/deep/big.bin: content differs at byte 0 (0 bytes expected, 200000 found)",
           "missing: missing (file)",
           "pipe: file expected, fifo found",
       })
    EXPECT_NE(message.find(line), std::string::npos) << line << "\nin:\n" << message;

  // Entries nobody stated, and a name that is not UTF-8, are named in the message.
  const ::testing::AssertionResult extra = Matches(TTree{File("a.txt")}, Read(dir));
  ASSERT_FALSE(extra);
  EXPECT_NE(std::string(extra.message()).find("bad\\xff.txt: not expected (file, 1 byte)"),
            std::string::npos)
      << extra.message();
  EXPECT_TRUE(
      Matches(TTree{File("a.txt")},
              Read(dir).Without("sub").Without("empty").Without("pipe").Without("bad\xff.txt")));
}

} // namespace
