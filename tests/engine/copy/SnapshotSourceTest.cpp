// Copy sources read through snapshots, with a fake provider: one snapshot per file system and
// run, the live fallback when none can be made, release at the end of every run, and a wait for
// a busy volume that a stop ends.

#include "engine/copy/CopyTask.h"
#include "engine/core/TaskSharedSection.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "platform/FileOps.h"
#include "platform/Process.h"
#include "platform/ShadowCopy.h"
#include "tests/common/FileTree.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskHarness.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdio>

#include <sys/stat.h>

using namespace FileTree;
using namespace std::chrono_literals;

namespace {

// What the fake provider did and how it answers.
struct TFakeVolume {
  QString SnapshotRoot; // the frozen image: the live tree below it by its full path
  TShadowCopyError Error;
  bool Fails = false;
  bool OtherDevice = false; // the snapshot is of another file system than the source's
  std::atomic<int> Creates{0};
  std::atomic<int> Releases{0};
};

// A snapshot shows the files under the inodes they had when it was made, and the run reads only
// the files it listed: so when the fake snapshot is made, each frozen file takes its live file's
// inode, and the live file is written anew, as by a later save.
void FreezeUnderLiveInodes(const QString& _snapshotRoot) {
  QDirIterator it(_snapshotRoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString frozenPath = it.next();
    const QString livePath = frozenPath.mid(_snapshotRoot.size());
    if (!QFileInfo(livePath).isFile())
      continue;
    const QByteArray frozen = TestEnv::ReadFile(frozenPath);
    const QByteArray live = TestEnv::ReadFile(livePath);
    ASSERT_EQ(::rename(QFile::encodeName(livePath).constData(),
                       QFile::encodeName(frozenPath).constData()),
              0);
    QFile inPlace(frozenPath);
    ASSERT_TRUE(inPlace.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(inPlace.write(frozen), frozen.size());
    inPlace.close();
    TestEnv::WriteFile(livePath, live);
  }
}

class TFakeProvider final : public TShadowCopyProvider {
public:
  explicit TFakeProvider(TFakeVolume& _volume) : FVolume(_volume) {}
  bool Create(const QString& _realPath, const TMountEntry& /*_mount*/,
              const std::function<bool()>& /*_cancel*/, TShadowCopy& _copy,
              TShadowCopyError& _error) override {
    ++FVolume.Creates;
    if (FVolume.Fails) {
      _error = FVolume.Error;
      return false;
    }
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(_realPath).constData(), &st), 0);
    _copy.LiveRoot = QStringLiteral("/");
    _copy.SnapshotRoot = FVolume.SnapshotRoot + u'/';
    _copy.Device = FVolume.OtherDevice ? st.st_dev + 1 : st.st_dev;
    _copy.Name = QStringLiteral("fake");
    if (!FVolume.OtherDevice)
      FreezeUnderLiveInodes(FVolume.SnapshotRoot);
    return true;
  }
  bool Release(const TShadowCopy& /*_copy*/, TShadowCopyError& /*_error*/) override {
    ++FVolume.Releases;
    return true;
  }

private:
  TFakeVolume& FVolume;
};

class SnapshotScene : public ::testing::TestWithParam<TCopyDestinationType> {
protected:
  void SetUp() override {
    FSource = QFileInfo(TestEnv::MakeTempDir(QStringLiteral("src"))).canonicalFilePath();
    FDest = TestEnv::MakeTempDir(QStringLiteral("dst"));
    FVolume.SnapshotRoot = TestEnv::MakeTempDir(QStringLiteral("snapshot"));
    Dest().SetDestinationType(GetParam());
    Dest().SetDestinationVar(GetParam() == bdtCombinedZip ? FDest + QStringLiteral("/all.zip")
                                                          : FDest);
    FHarness.Source().SetSourceDirsVar(FSource);
    FHarness.Source().SetUseVSS(true);
    // Live files say "live"; the snapshot holds what they said when it was made.
    Write(FSource, {File("a.txt", "live")});
    Write(FVolume.SnapshotRoot + FSource, {File("a.txt", "frozen")});
  }

  TCopyDestOptions& Dest() { return FHarness.Task().DestOptions(); }
  std::string Log() const { return FHarness.AllTexts().join(u'\n').toStdString(); }
  qsizetype Lines(const QString& _text) const { return FHarness.AllTexts().filter(_text).size(); }
  // What the run stored of a.txt.
  QByteArray Stored(const QString& _name = QStringLiteral("a.txt")) const {
    if (GetParam() != bdtCombinedZip)
      return TestEnv::ReadFile(FDest + u'/' + _name);
    TCapturedRun run;
    EXPECT_TRUE(RunProcessCaptured(
        {QStringLiteral("unzip"), QStringLiteral("-p"), FDest + QStringLiteral("/all.zip"), _name},
        run));
    return run.StdOut;
  }

  TFakeVolume FVolume;
  TShadowCopyProviderScope FProviders{
      [this](const TMountEntry&) { return std::make_unique<TFakeProvider>(FVolume); }};
  TCopyTaskHarness FHarness;
  QString FSource;
  QString FDest;
};

TEST_P(SnapshotScene, TwoSourcesOnOneFileSystemShareOneSnapshot) {
  const QString second =
      QFileInfo(TestEnv::MakeTempDir(QStringLiteral("src2"))).canonicalFilePath();
  Write(second, {File("b.txt", "live b")});
  Write(FVolume.SnapshotRoot + second, {File("b.txt", "frozen b")});
  TCopySourceOptions& other = FHarness.Task().NewSource(-1)->Options();
  other.SetSourceDirsVar(second);
  other.SetUseVSS(true);

  EXPECT_EQ(FHarness.Run(), resSuccess) << Log();
  EXPECT_EQ(FVolume.Creates, 1);
  EXPECT_EQ(FVolume.Releases, 1);
  EXPECT_EQ(Stored(), "frozen");
  EXPECT_EQ(Stored(QStringLiteral("b.txt")), "frozen b");
  const QString creating = LangStringFmt(S_VSS_CREATING, QString()).section(u' ', 0, 3);
  EXPECT_EQ(Lines(creating), 1) << Log();
  EXPECT_EQ(Lines(LoadString(S_VSS_DELETING)), 1) << Log();
  EXPECT_EQ(Lines(LoadString(S_VSS_DELETED)), 1) << Log();
}

TEST_P(SnapshotScene, FilesOnANestedFileSystemAreReadLiveWithOneWarning) {
  FVolume.OtherDevice = true;
  Write(FSource, {File("sub/b.txt", "live b")});
  Write(FVolume.SnapshotRoot + FSource, {File("sub/b.txt", "frozen b")});
  EXPECT_EQ(FHarness.Run(), resSuccess) << Log();
  EXPECT_EQ(Stored(), "live");
  EXPECT_EQ(Stored(QStringLiteral("sub/b.txt")), "live b");
  EXPECT_EQ(FHarness.Texts(ltWarning).size(), 1) << Log();
  EXPECT_TRUE(FHarness.HasLine(
      LangStringFmt(S_VSS_READ_LIVE, FSource, QStringLiteral("/")).section(u' ', 0, 2), ltWarning))
      << Log();
}

TEST_P(SnapshotScene, AFailedSnapshotIsReportedAndTheFilesAreReadLive) {
  FVolume.Fails = true;
  FVolume.Error.Command = QStringLiteral("lvcreate --snapshot vg0/home");
  FVolume.Error.ExitStatus = 5;
  FVolume.Error.Output = QStringLiteral("Insufficient free space");
  EXPECT_EQ(FHarness.Run(), resError) << Log();
  const QString error =
      LangStringFmt(S_VSS_ERROR, LangStringFmt(S_VSS_EXIT_STATUS, 5), FVolume.Error.Command) +
      QStringLiteral(". Insufficient free space");
  EXPECT_TRUE(FHarness.HasLine(error, ltError)) << Log();
  EXPECT_EQ(Lines(LangStringFmt(S_VSS_CREATE_FAILED, QString()).section(u' ', 0, 5)), 1) << Log();
  EXPECT_EQ(Stored(), "live");
  EXPECT_EQ(FVolume.Releases, 0);
}

TEST_P(SnapshotScene, AFileSystemWithoutSnapshotsIsReadLive) {
  TShadowCopyProviderScope none([](const TMountEntry&) { return nullptr; });
  EXPECT_EQ(FHarness.Run(), resError) << Log();
  EXPECT_EQ(FHarness.Texts(ltError)
                .filter(LangStringFmt(S_VSS_NOT_AVAILABLE, QString(), QString()).section(u':', 1))
                .size(),
            1)
      << Log();
  EXPECT_EQ(Stored(), "live");
}

TEST_P(SnapshotScene, AFailedRunStillReleasesItsSnapshot) {
  // The file cannot be read from the snapshot: the run fails after the snapshot was made.
  auto faults = FileOps::InjectFailure(
      {FileOps::TOp::Open, (FVolume.SnapshotRoot + FSource).toStdString(), 1, EIO, 0});
  EXPECT_EQ(FHarness.Run(), resError) << Log();
  EXPECT_EQ(FVolume.Creates, 1) << Log();
  EXPECT_EQ(FVolume.Releases, 1);
  EXPECT_EQ(Lines(LoadString(S_VSS_DELETING)), 1) << Log();
}

TEST_P(SnapshotScene, WaitingForABusyVolumeEndsWithAStop) {
  FVolume.Fails = true;
  FVolume.Error.Command = QStringLiteral("lvcreate");
  FVolume.Error.ExitStatus = 5;
  FVolume.Error.Busy = true;
  TCopyTask& task = FHarness.Task();
  std::atomic<bool> done{false};
  std::thread controller([&] {
    while (!done && FVolume.Creates == 0)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    task.Terminate();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FHarness.Run(), resTerminatedByUser) << Log();
  done = true;
  controller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, TestEnv::Scaled(4s));
  EXPECT_EQ(FVolume.Creates, 1);
  EXPECT_EQ(Lines(LangStringFmt(S_VSS_BUSY_WAITING, 5)), 1) << Log();
}

INSTANTIATE_TEST_SUITE_P(DestinationTypes, SnapshotScene,
                         ::testing::Values(bdtDirectory, bdtCombinedZip), [](const auto& _info) {
                           return std::string(_info.param == bdtCombinedZip ? "Archive" : "Copy");
                         });

} // namespace
