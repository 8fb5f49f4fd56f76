#include "foundation/runtime/AtomicFile.h"

#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

QStringList Entries(const QString& _dir) {
  return QDir(_dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                              QDir::Name);
}

TEST(AtomicFile, LinkIsFollowedOrReplacedAsAsked) {
  const QString dir = TestEnv::MakeTempDir();
  const QString target = dir + QStringLiteral("/target");
  const QString link = dir + QStringLiteral("/link");
  TestEnv::WriteFile(target, "old");
  ASSERT_TRUE(QFile::link(target, link));

  ASSERT_TRUE(ReplaceFileContent(link, "followed", {}));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(TestEnv::ReadFile(target), "followed");

  ASSERT_TRUE(ReplaceFileContent(link, "replaced", {.Mode = std::nullopt, .FollowSymlink = false}));
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_EQ(TestEnv::ReadFile(link), "replaced");
  EXPECT_EQ(TestEnv::ReadFile(target), "followed");
  EXPECT_EQ(Entries(dir), (QStringList{"link", "target"}));
}

TEST(AtomicFile, UncommittedFileLeavesTargetAndNoTemporary) {
  const QString dir = TestEnv::MakeTempDir();
  const QString target = dir + QStringLiteral("/keep");
  TestEnv::WriteFile(target, "old");
  {
    TAtomicFile file(target);
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("new"));
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(file.TemporaryPath())));
  }
  EXPECT_EQ(TestEnv::ReadFile(target), "old");
  EXPECT_EQ(Entries(dir), QStringList{"keep"});
}

// A missing file leaves an old backup alone or removes it, as the caller asks; an existing one
// replaces the backup without leaving anything else behind.
TEST(KeepBackupOfFile, BackupFollowsTheCurrentFile) {
  for (const TOrphanBackup orphan : {obKeep, obRemove}) {
    SCOPED_TRACE(orphan);
    const QString dir = TestEnv::MakeTempDir();
    const QString file = dir + QStringLiteral("/f.ini");
    const QString backup = file + QStringLiteral(".bak");
    TestEnv::WriteFile(backup, "older");

    KeepBackupOfFile(file, orphan);
    EXPECT_EQ(QFileInfo::exists(backup), orphan == obKeep);

    TestEnv::WriteFile(file, "current");
    KeepBackupOfFile(file, orphan);
    EXPECT_EQ(TestEnv::ReadFile(backup), "current");
    ASSERT_TRUE(ReplaceFileContent(file, "next"));
    EXPECT_EQ(TestEnv::ReadFile(backup), "current"); // the link did not follow the new file
    EXPECT_EQ(Entries(dir), (QStringList{"f.ini", "f.ini.bak"}));
  }
}

} // namespace
