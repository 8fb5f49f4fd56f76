#include "foundation/runtime/AtomicFile.h"

#include "foundation/runtime/WriterTemporaries.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The atomic writer helper run with _arguments (tests/common/helpers/zt-atomic-writer.cpp).
void StartHelper(QProcess& _writer, const QStringList& _arguments) {
  _writer.setProgram(TestEnv::HelperDir() + QStringLiteral("/zt-atomic-writer"));
  _writer.setArguments(_arguments);
  _writer.start();
}

// The name of the temporary the helper prints once it exists (and holds it).
QString PrintedTemporary(QProcess& _writer) {
  while (!_writer.canReadLine())
    if (!_writer.waitForReadyRead(TestEnv::ScaledMs(60000)))
      return {};
  return QFileInfo(QString::fromLocal8Bit(_writer.readLine().trimmed())).fileName();
}

// Lets a helper that waits go on, and waits for its end: whether it ended well.
bool Finish(QProcess& _writer) {
  _writer.closeWriteChannel();
  if (!_writer.waitForFinished(TestEnv::ScaledMs(60000)))
    return false;
  EXPECT_EQ(_writer.exitCode(), 0) << _writer.readAllStandardError().toStdString();
  return _writer.exitStatus() == QProcess::NormalExit && _writer.exitCode() == 0;
}

// A program's save of _file as a process of its own, started now: backup and new content.
bool SaveInAnotherProcess(const QString& _file, const QString& _content) {
  QProcess saver;
  StartHelper(saver, {QStringLiteral("--save"), _file, _content});
  return Finish(saver);
}

void SetWrittenAnHourAgo(const QString& _path) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(_path).constData(), times, AT_SYMLINK_NOFOLLOW),
            0);
}

// A save killed after its temporary file existed leaves it behind. A save by a program started
// later removes it, and only it: not while a save of the program that was running meanwhile
// could still be its writer's, not a live writer's, not those of other files, not names of the
// user's or of an earlier release that the system cannot prove it made.
TEST(AtomicFile, ALaterProgramsSaveRemovesWhatKilledSavesOfItsFileLeft) {
  const QString dir = TestEnv::MakeTempDir();
  const QString file = dir + QStringLiteral("/s.zent");
  TestEnv::WriteFile(file, "old");
  const QStringList others = {QStringLiteral(".s.zent.notes"),
                              QStringLiteral(".s.zent.zt-backup"),
                              QStringLiteral(".s.zent.0123456789abcdef"),
                              QStringLiteral(".s.zent.bak.00000000000000ff"),
                              QStringLiteral(".s.zent.zt-abcdefghijkl.tmp"),
                              QString::fromLatin1(NewTemporaryName("t.zent")),
                              QStringLiteral("t.zent")};
  for (const QString& other : others) {
    TestEnv::WriteFile(dir + u'/' + other, "the user's");
    SetWrittenAnHourAgo(dir + u'/' + other);
  }

  QProcess killed;
  StartHelper(killed, {file, QStringLiteral("killed")});
  const QString killedLeft = PrintedTemporary(killed);
  ASSERT_FALSE(killedLeft.isEmpty());
  killed.kill(); // SIGKILL: no chance to tidy up
  ASSERT_TRUE(killed.waitForFinished(TestEnv::ScaledMs(60000)));
  QProcess live;
  StartHelper(live, {file, QStringLiteral("live writer")});
  const QString liveTemporary = PrintedTemporary(live);
  ASSERT_FALSE(liveTemporary.isEmpty());
  SetWrittenAnHourAgo(dir + u'/' + liveTemporary);
  QStringList expected = others + QStringList{QStringLiteral("s.zent"), liveTemporary};
  expected.sort();

  // This program ran while the killed one wrote: that could have been a writer of its own.
  ASSERT_TRUE(ReplaceFileContent(file, "first"));
  EXPECT_TRUE(QFileInfo::exists(dir + u'/' + killedLeft));

  // Killed long before the next program started.
  SetWrittenAnHourAgo(dir + u'/' + killedLeft);
  ASSERT_TRUE(SaveInAnotherProcess(file, QStringLiteral("second")));
  expected.append(QStringLiteral("s.zent.bak"));
  expected.sort();
  EXPECT_EQ(Entries(dir), expected);
  EXPECT_EQ(TestEnv::ReadFile(file), "second");

  // The live writer was not disturbed.
  ASSERT_TRUE(Finish(live));
  EXPECT_EQ(TestEnv::ReadFile(file), "live writer");
}

// Saves killed as they put the backup in place leave its temporary, a link of the file; the next
// save removes them all, though removing one changes the others' status.
TEST(KeepBackupOfFile, TheNextSaveRemovesEveryBackupTemporaryKilledSavesLeft) {
  const QString dir = TestEnv::MakeTempDir();
  const QString file = dir + QStringLiteral("/f.ini");
  TestEnv::WriteFile(file, "current");
  SetWrittenAnHourAgo(file);
  constexpr int cKills = 33;
  for (int kill = 0; kill < cKills; ++kill) {
    QProcess writer;
    StartHelper(writer, {QStringLiteral("--backup-killed"), file});
    writer.closeWriteChannel();
    ASSERT_TRUE(writer.waitForFinished(TestEnv::ScaledMs(60000)));
    ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit);
  }
  ASSERT_EQ(Entries(dir).size(), cKills + 1);

  ASSERT_TRUE(SaveInAnotherProcess(file, QStringLiteral("next")));
  EXPECT_EQ(Entries(dir), (QStringList{"f.ini", "f.ini.bak"}));
  EXPECT_EQ(TestEnv::ReadFile(file + QStringLiteral(".bak")), "current");
}

// A backup that is already a link of the file (a save that failed after keeping it) stays as it
// is, and the save leaves nothing beside it; a backup being put in place by another program is
// held as its writer's temporary, not removed, and that save leaves nothing either.
TEST(KeepBackupOfFile, ABackupThatIsTheFileOrIsBeingMadeLeavesNothingBehind) {
  const QString dir = TestEnv::MakeTempDir();
  const QString file = dir + QStringLiteral("/f.ini");
  const QString backup = file + QStringLiteral(".bak");
  TestEnv::WriteFile(file, "current");
  SetWrittenAnHourAgo(file);
  ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(backup).constData()), 0);
  KeepBackupOfFile(file, obKeep);
  ASSERT_TRUE(ReplaceFileContent(file, "next"));
  EXPECT_EQ(Entries(dir), (QStringList{"f.ini", "f.ini.bak"}));
  EXPECT_EQ(TestEnv::ReadFile(backup), "current");

  SetWrittenAnHourAgo(file);
  QProcess held;
  StartHelper(held, {QStringLiteral("--backup-held"), file});
  const QString temporary = PrintedTemporary(held);
  ASSERT_FALSE(temporary.isEmpty());
  ASSERT_TRUE(SaveInAnotherProcess(file, QStringLiteral("third")));
  EXPECT_TRUE(QFileInfo::exists(dir + u'/' + temporary));
  ASSERT_TRUE(Finish(held));
  EXPECT_EQ(Entries(dir), (QStringList{"f.ini", "f.ini.bak"}));
  EXPECT_EQ(TestEnv::ReadFile(backup), "next");
}

} // namespace
