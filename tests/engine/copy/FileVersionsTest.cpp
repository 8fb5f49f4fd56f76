// Version names that never collide: a name already taken, by a run of the same second, another
// source of the run, a zipped version or another run at the same moment, makes the next number
// of the stamp; the clean-up orders those numbers after their stamp and counts them.

#include "engine/copy/FileVersions.h"
#include "platform/FileOps.h"
#include "platform/Process.h"
#include "tests/common/FileTree.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskHarness.h"

#include <QDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace FileTree;

namespace {

using CopySceneTimes::cOld;

const QByteArray cOtherRun = "another run's version";

// What a version holds: its name with "%1" for the run's stamp, and its content (inside the
// archive for a zipped one).
struct TExpectedVersion {
  QString Name;
  QByteArray Content;
  bool Zipped = false;
};

QByteArray ZippedData(const QString& _archive) {
  TCapturedRun run;
  EXPECT_TRUE(RunProcessCaptured(
      {QStringLiteral("unzip"), QStringLiteral("-p"), _archive, QStringLiteral("f.txt")}, run));
  EXPECT_EQ(run.ExitCode, 0u) << _archive.toStdString();
  return run.StdOut;
}

// Another run that stores its version under the name this one is about to take, between the
// check and the move (the first rename to a version name finds it there).
std::atomic<bool> gPlantOtherVersion{false};

int PlantingRenameat2(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath,
                      unsigned _flags) {
  if (std::strstr(_newPath, "-CS") != nullptr && gPlantOtherVersion.exchange(false)) {
    const int fd = ::openat(_newDirFd, _newPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, cOtherRun.constData(), cOtherRun.size()), cOtherRun.size());
      ::close(fd);
    }
  }
  return FileOps::SystemTable().Renameat2(_oldDirFd, _oldPath, _newDirFd, _newPath, _flags);
}

class VersionNames : public TCopyScene {
protected:
  void SetUp() override {
    TCopyScene::SetUp();
    Dest().SetDestinationVar(FDest);
  }

  void VersionNextToTheFile(TCopySourceOptions& _options, int _count, bool _zip) {
    _options.SetVersionDirVar(QStringLiteral("."));
    _options.SetVersionCount(_count);
    _options.SetVersionZip(_zip);
  }
  // One run for each content, all in the same second; each content is a change of f.txt.
  void RunsInOneSecond(const std::vector<QByteArray>& _contents) {
    for (const QByteArray& content : _contents) {
      Write(FSource, {File("f.txt", content).MTime(cOld.addDays(++FChanges))});
      ASSERT_EQ(Run(), resSuccess) << Log();
    }
  }
  // The destination holds f.txt with _current and exactly the versions given.
  void ExpectVersions(const QByteArray& _current, const std::vector<TExpectedVersion>& _versions) {
    const QString stamp = VersionStamp(FNow);
    QStringList names{QStringLiteral("f.txt")};
    EXPECT_EQ(TestEnv::ReadFile(FDest + QStringLiteral("/f.txt")), _current);
    for (const TExpectedVersion& version : _versions) {
      const QString name = version.Name.arg(stamp);
      names.append(name);
      const QString path = FDest + u'/' + name;
      EXPECT_EQ(version.Zipped ? ZippedData(path) : TestEnv::ReadFile(path), version.Content)
          << name.toStdString();
    }
    names.sort();
    EXPECT_EQ(QDir(FDest).entryList(QDir::Files | QDir::Hidden, QDir::Name), names) << Log();
  }

  int FChanges = 0;
};

TEST_F(VersionNames, RunsInOneSecondKeepEveryVersion) {
  VersionNextToTheFile(Source(), -1, false);
  RunsInOneSecond({"v0", "v1", "v2"});
  ExpectVersions("v2", {{"f %1-CS.txt", "v0"}, {"f %1_2-CS.txt", "v1"}});
}

TEST_F(VersionNames, ZippedVersionsInOneSecondAreNewArchives) {
  VersionNextToTheFile(Source(), -1, true);
  RunsInOneSecond({"v0", "v1", "v2"});
  ExpectVersions("v2", {{"f %1-CS.txt.zip", "v0", true}, {"f %1_2-CS.txt.zip", "v1", true}});
}

TEST_F(VersionNames, TwoSourcesWritingOneFileKeepBothOlderContents) {
  const QString second = TestEnv::MakeTempDir(QStringLiteral("src2"));
  FHarness.Task().NewSource(-1)->Options().SetSourceDirsVar(second);
  VersionNextToTheFile(Source(0), -1, false);
  VersionNextToTheFile(Source(1), -1, false);
  Write(FDest, {File("f.txt", "old").MTime(cOld)});
  Write(FSource, {File("f.txt", "first source").MTime(cOld.addDays(1))});
  Write(second, {File("f.txt", "second source").MTime(cOld.addDays(2))});
  ASSERT_EQ(Run(), resSuccess) << Log();
  ExpectVersions("second source", {{"f %1-CS.txt", "old"}, {"f %1_2-CS.txt", "first source"}});
}

// Another run takes the name after it was found free: its version stays as it is.
class VersionNameTakenMeanwhile : public VersionNames,
                                  public ::testing::WithParamInterface<bool> {};

TEST_P(VersionNameTakenMeanwhile, IsLeftAloneAndTheNextNumberTaken) {
  const bool zip = GetParam();
  VersionNextToTheFile(Source(), -1, zip);
  RunsInOneSecond({"v0"});
  FileOps::TTable table = FileOps::SystemTable();
  table.Renameat2 = PlantingRenameat2;
  const FileOps::TTableScope scope(table);
  gPlantOtherVersion = true;
  RunsInOneSecond({"v1"});
  EXPECT_FALSE(gPlantOtherVersion) << "no version was stored";
  EXPECT_EQ(FHarness.ErrorCount(), 0) << Log();
  if (zip)
    ExpectVersions("v1", {{"f %1-CS.txt.zip", cOtherRun}, {"f %1_2-CS.txt.zip", "v0", true}});
  else
    ExpectVersions("v1", {{"f %1-CS.txt", cOtherRun}, {"f %1_2-CS.txt", "v0"}});
}

INSTANTIATE_TEST_SUITE_P(MovedOrZipped, VersionNameTakenMeanwhile, ::testing::Bool(),
                         [](const auto& _info) { return _info.param ? "Zipped" : "Moved"; });

TEST_F(VersionNames, CleanUpRemovesTheOldestAndCountsNumberedVersions) {
  VersionNextToTheFile(Source(), 2, false);
  // Eleven versions in one second: numbers 2 to 11 after the unnumbered first; 10 and 11 are the
  // newest, although "_10" sorts before "_9" as text.
  std::vector<QByteArray> contents;
  for (int run = 0; run <= 11; ++run)
    contents.push_back("v" + QByteArray::number(run));
  RunsInOneSecond(contents);
  ExpectVersions("v11", {{"f %1_10-CS.txt", "v9"}, {"f %1_11-CS.txt", "v10"}});

  // A later stamp is newer than every number of an earlier one.
  const QString earlier = VersionStamp(FNow);
  AdvanceClock(60);
  RunsInOneSecond({"v12"});
  ExpectVersions("v12", {{"f %1-CS.txt", "v11"},
                         {QStringLiteral("f ") + earlier + QStringLiteral("_11-CS.txt"), "v10"}});
}

TEST(VersionNameForm, NumberedNamesLookLikeVersions) {
  EXPECT_EQ(MakeVersionFileName(QStringLiteral("/v/"), QStringLiteral("a.b.txt"), true,
                                QStringLiteral("240305-140709"), 12),
            QStringLiteral("/v/a.b 240305-140709_12-CS.txt.zip"));
  for (const char* name :
       {"a 240305-140709-CS.txt", "a 240305-140709_2-CS.txt", "a 240305-140709_123456-CS"})
    EXPECT_TRUE(LooksLikeVersionName(QString::fromUtf8(name))) << name;
  for (const char* name :
       {"a 240305-140709_-CS.txt", "a 240305-140709_1-CS.txt", "a 240305-140709_02-CS.txt",
        "a 240305-140709_x-CS.txt", "a 240305-140709_1234567-CS.txt"})
    EXPECT_FALSE(LooksLikeVersionName(QString::fromUtf8(name))) << name;
}

} // namespace
