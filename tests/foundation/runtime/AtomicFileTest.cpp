#include "foundation/runtime/AtomicFile.h"

#include "tests/common/ManualClock.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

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

// A write of _file by another process, stopped after its temporary file holds half of _content:
// the temporary file's name once it exists.
QString StartWriter(QProcess& _writer, const QString& _file, const QByteArray& _content) {
  _writer.setProgram(TestEnv::HelperDir() + QStringLiteral("/zt-atomic-writer"));
  _writer.setArguments({_file, QString::fromLatin1(_content)});
  _writer.start();
  while (!_writer.canReadLine())
    if (!_writer.waitForReadyRead(TestEnv::ScaledMs(60000)))
      return {};
  return QFileInfo(QString::fromLocal8Bit(_writer.readLine().trimmed())).fileName();
}

// The ctime of a file, as a clock would say it.
QDateTime ChangeTime(const QString& _path) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(_path).constData(), &st), 0);
  return QDateTime::fromMSecsSinceEpoch(st.st_ctim.tv_sec * 1000 + st.st_ctim.tv_nsec / 1000000)
      .toLocalTime();
}

// A save killed after its temporary file existed leaves it behind; the next save of the same file
// removes it, and the temporary file of a killed backup, once they have stood unchanged for a few
// seconds. A live writer's temporary file, those of other files and the user's files stay.
TEST(AtomicFile, CommitRemovesWhatKilledWritesOfItsFileLeft) {
  const QString dir = TestEnv::MakeTempDir();
  const QString file = dir + QStringLiteral("/s.zent");
  TestEnv::WriteFile(file, "old");
  const QStringList others = {QStringLiteral(".s.zent.notes"), QStringLiteral(".s.zent.0123"),
                              QStringLiteral(".s.zent.0123456789abcdeF"),
                              QStringLiteral(".t.zent.0123456789abcdef"), QStringLiteral("t.zent")};
  for (const QString& other : others)
    TestEnv::WriteFile(dir + u'/' + other, "the user's");
  const QString backupLeft = QStringLiteral(".s.zent.bak.00000000000000ff");
  TestEnv::WriteFile(dir + u'/' + backupLeft, "old");

  QProcess killed;
  const QString killedLeft = StartWriter(killed, file, "killed");
  ASSERT_FALSE(killedLeft.isEmpty());
  killed.kill(); // SIGKILL: no chance to tidy up
  ASSERT_TRUE(killed.waitForFinished(TestEnv::ScaledMs(60000)));
  QProcess live;
  const QString liveTemporary = StartWriter(live, file, "live writer");
  ASSERT_FALSE(liveTemporary.isEmpty());
  QStringList expected = others + QStringList{QStringLiteral("s.zent"), liveTemporary};
  expected.sort();

  // Moments after the kill it may still be a writer's that has not locked it yet.
  const QDateTime killedAt = ChangeTime(dir + u'/' + killedLeft);
  const auto clock = std::make_shared<TManualClock>(killedAt.addSecs(9));
  const TClockScope clockScope(clock);
  ASSERT_TRUE(ReplaceFileContent(file, "first"));
  EXPECT_TRUE(QFileInfo::exists(dir + u'/' + killedLeft));

  clock->SetNow(QDateTime::currentDateTime().addSecs(3600));
  ASSERT_TRUE(ReplaceFileContent(file, "second"));
  EXPECT_EQ(Entries(dir), expected);
  EXPECT_EQ(TestEnv::ReadFile(file), "second");

  // The live writer was not disturbed.
  live.closeWriteChannel();
  ASSERT_TRUE(live.waitForFinished(TestEnv::ScaledMs(60000)));
  EXPECT_EQ(live.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(live.exitCode(), 0) << live.readAllStandardError().toStdString();
  EXPECT_EQ(TestEnv::ReadFile(file), "live writer");
}

} // namespace
