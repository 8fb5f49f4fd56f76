// Version names that never collide: a name already taken, by a run of the same second, another
// source of the run, a zipped version or another run at the same moment, makes the next number
// of the stamp; the clean-up orders those numbers after their stamp and counts them.

#include "engine/copy/FileVersions.h"
#include "engine/copy/VersionRecordFile.h"
#include "engine/copy/ZipFeedAhead.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/WriterTemporaries.h"
#include "platform/FileOps.h"
#include "platform/Process.h"
#include "tests/common/FileTree.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

QByteArray ZippedData(const QString& _archive, const QString& _entry = QStringLiteral("f.txt")) {
  TCapturedRun run;
  EXPECT_TRUE(
      RunProcessCaptured({QStringLiteral("unzip"), QStringLiteral("-p"), _archive, _entry}, run));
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

// ---- A versions folder that several destination folders share ----

QByteArray VersionOrigin(const QString& _version) {
  char value[4096];
  const ssize_t size = ::lgetxattr(QFile::encodeName(_version).constData(), cVersionOriginXattrName,
                                   value, sizeof value);
  return size >= 0 ? QByteArray(value, size) : QByteArray();
}

bool HasExtendedAttributes(const QString& _dir) {
  const QByteArray probe = QFile::encodeName(_dir + QStringLiteral("/probe"));
  TestEnv::WriteFile(QFile::decodeName(probe), "p");
  const bool has = ::lsetxattr(probe.constData(), "user.probe", "p", 1, 0) == 0;
  ::unlink(probe.constData());
  return has;
}

struct TSharedCase {
  const char* Name;
  bool Zip;
  // The shared folder lies below the destination, where the zip feed's workers zip versions
  // ahead of the walk.
  bool BelowDest;
};

void PrintTo(const TSharedCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

// Counts the zipped versions that threads other than the walk's begin to write.
std::thread::id gWalkThread;
std::atomic<int> gVersionsZippedAhead{0};

int CountingOpenat(int _dirFd, const char* _path, int _flags, mode_t _mode) {
  if (std::this_thread::get_id() != gWalkThread && std::strstr(_path, "-CS.txt.zip.zt-") != nullptr)
    ++gVersionsZippedAhead;
  return FileOps::SystemTable().Openat(_dirFd, _path, _flags, _mode);
}

// x.txt and y.txt in the folders a, b and c, with one versions folder for all of them.
class SharedFolderScene : public VersionNames {
protected:
  // Each file changed; the content names the file and the run ("ax1").
  void ChangeAll(int _run) {
    TTree tree;
    for (const char* folder : {"a", "b", "c"})
      for (const char* name : {"x", "y"})
        tree.Entries.push_back(File(QByteArray(folder) + '/' + name + ".txt",
                                    folder + (name + QByteArray::number(_run)))
                                   .MTime(cOld.addDays(_run)));
    Write(FSource, tree);
  }
};

class SharedVersionsFolder : public SharedFolderScene,
                             public ::testing::WithParamInterface<TSharedCase> {};

TEST_P(SharedVersionsFolder, KeepsTheNewestVersionsOfEachFile) {
  const TSharedCase& param = GetParam();
  if (!HasExtendedAttributes(FDest))
    GTEST_SKIP() << "no extended attributes on the test's file system";
  const QString shared = param.BelowDest ? FDest + QStringLiteral("/shared")
                                         : TestEnv::MakeTempDir(QStringLiteral("shared"));
  Source().SetVersionDirVar(shared);
  Source().SetVersionCount(1);
  Source().SetVersionZip(param.Zip);
  FileOps::TTable table = FileOps::SystemTable();
  table.Openat = &CountingOpenat;
  gWalkThread = std::this_thread::get_id();
  gVersionsZippedAhead = 0;
  const FileOps::TTableScope counting(table);
  const TZipFeedAhead::TThreadsScope threads(2);
  QString stamp;
  for (int run = 0; run < 3; ++run) {
    ChangeAll(run);
    ASSERT_EQ(Run(), resSuccess) << Log();
    EXPECT_EQ(FHarness.Texts(ltWarning), QStringList()) << Log();
    stamp = VersionStamp(FNow);
    AdvanceClock(60);
  }
  // The last run's versions of the second run's copies, one of each file, numbered in the order
  // the walk took the files.
  const QString suffix = param.Zip ? QStringLiteral("-CS.txt.zip") : QStringLiteral("-CS.txt");
  QStringList names;
  for (const char* name : {"x ", "y "})
    for (const char* number : {"", "_2", "_3"})
      names.append(QLatin1String(name) + stamp + QLatin1String(number) + suffix);
  EXPECT_EQ(QDir(shared).entryList(QDir::Files | QDir::Hidden, QDir::Name), names) << Log();
  QStringList contents;
  for (const QString& name : names) {
    const QString version = shared + u'/' + name;
    const QByteArray content = param.Zip
                                   ? ZippedData(version, name.left(1) + QStringLiteral(".txt"))
                                   : TestEnv::ReadFile(version);
    contents.append(QString::fromUtf8(content));
    // What it was made from is recorded with it.
    EXPECT_EQ(VersionOrigin(version),
              NativePath(FDest, content.left(1) + '/' + content.mid(1, 1) + ".txt"))
        << content.toStdString();
  }
  contents.sort();
  EXPECT_EQ(contents, (QStringList{"ax1", "ay1", "bx1", "by1", "cx1", "cy1"}));
  if (param.BelowDest) {
    EXPECT_GT(gVersionsZippedAhead, 0) << "no version was zipped ahead of the walk";
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, SharedVersionsFolder,
                         ::testing::Values(TSharedCase{"Moved", false, false},
                                           TSharedCase{"Zipped", true, false},
                                           TSharedCase{"ZippedAhead", true, true}),
                         [](const auto& _info) { return std::string(_info.param.Name); });

// ---- A shared versions folder where the file system keeps no extended attributes ----

// The records of the folder's record file, by version name.
QHash<QByteArray, QByteArray> RecordFileOf(const QString& _folder) {
  TVersionRecordFile::TContent content;
  TVersionRecordFile::Read(QFile::encodeName(_folder) + '/', content);
  return content.Origins;
}

class SharedVersionsFolderWithoutAttributes : public SharedFolderScene {
protected:
  // Three runs that change every file, into _shared with one version kept.
  void ThreeRuns(const QString& _shared, bool _zip) {
    Source().SetVersionDirVar(_shared);
    Source().SetVersionCount(1);
    Source().SetVersionZip(_zip);
    for (int run = 0; run < 3; ++run) {
      ChangeAll(run);
      ASSERT_EQ(Run(), resSuccess) << Log();
      FWarnings.append(FHarness.Texts(ltWarning));
      FInformation.append(FHarness.Texts(ltInfo));
      FStamp = VersionStamp(FNow);
      AdvanceClock(60);
    }
  }
  // The last run's versions: one of each file, of the second run's content, each recorded in the
  // folder's record file as made from its file.
  void ExpectOneVersionOfEachFile(const QString& _shared, bool _zip) {
    EXPECT_EQ(FWarnings, QStringList()) << Log();
    const QString suffix = _zip ? QStringLiteral("-CS.txt.zip") : QStringLiteral("-CS.txt");
    QStringList names;
    for (const char* name : {"x ", "y "})
      for (const char* number : {"", "_2", "_3"})
        names.append(QLatin1String(name) + FStamp + QLatin1String(number) + suffix);
    EXPECT_EQ(QDir(_shared).entryList(QDir::Files, QDir::Name), names) << Log();
    const QHash<QByteArray, QByteArray> records = RecordFileOf(_shared);
    QStringList contents;
    for (const QString& name : names) {
      const QString version = _shared + u'/' + name;
      const QByteArray content = _zip ? ZippedData(version, name.left(1) + QStringLiteral(".txt"))
                                      : TestEnv::ReadFile(version);
      contents.append(QString::fromUtf8(content));
      EXPECT_EQ(records.value(QFile::encodeName(name)),
                NativePath(QFileInfo(FDest).canonicalFilePath(),
                           content.left(1) + '/' + content.mid(1, 1) + ".txt"))
          << content.toStdString();
    }
    contents.sort();
    EXPECT_EQ(contents, (QStringList{"ax1", "ay1", "bx1", "by1", "cx1", "cy1"}));
  }

  QStringList FWarnings;
  QStringList FInformation;
  QString FStamp;
};

class SharedVersionsFolderRefusingAttributes : public SharedVersionsFolderWithoutAttributes,
                                               public ::testing::WithParamInterface<bool> {};

TEST_P(SharedVersionsFolderRefusingAttributes, KeepsTheNewestVersionsOfEachFile) {
  const bool zip = GetParam();
  const QString shared = TestEnv::MakeTempDir(QStringLiteral("shared"));
  FileOps::TFaultScope noAttributes;
  noAttributes.Fail({FileOps::TOp::Setxattr, "", 1, ENOTSUP, 0})
      .Fail({FileOps::TOp::Getxattr, "", 1, ENOTSUP, 0});
  ThreeRuns(shared, zip);
  ExpectOneVersionOfEachFile(shared, zip);
}

INSTANTIATE_TEST_SUITE_P(Versions, SharedVersionsFolderRefusingAttributes, ::testing::Bool(),
                         [](const auto& _info) { return _info.param ? "Zipped" : "Moved"; });

// What a killed run left of the record file while it wrote it anew goes with a later run, with a
// line; the user's files of like names and the names of an earlier release stay.
TEST_F(SharedVersionsFolderWithoutAttributes, ALaterRunRemovesOnlyWhatAKilledRecordWriteLeft) {
  const QString shared = TestEnv::MakeTempDir(QStringLiteral("shared"));
  const QByteArray killed = NewTemporaryName(cVersionRecordFileName);
  const QList<QByteArray> kept = {"..zentavo.version-of.zt-backup", ".zentavo.version-of.zt-1",
                                  ".zentavo.version-of.0123456789abcdef"};
  for (const QByteArray& name : kept + QList<QByteArray>{killed})
    Write(shared, {File(name, "not the records").MTime(FNow.addSecs(-3600))});
  FileOps::TFaultScope noAttributes;
  noAttributes.Fail({FileOps::TOp::Setxattr, "", 1, ENOTSUP, 0})
      .Fail({FileOps::TOp::Getxattr, "", 1, ENOTSUP, 0});
  ThreeRuns(shared, false);
  ExpectOneVersionOfEachFile(shared, false);
  for (const QByteArray& name : kept)
    EXPECT_EQ(TestEnv::ReadFile(shared + u'/' + QString::fromLatin1(name)), "not the records");
  EXPECT_FALSE(QFileInfo::exists(shared + u'/' + QString::fromLatin1(killed)));
  const QString removal = LangStringFmt(S_COPY_TEMPORARY_REMOVED, QString());
  EXPECT_EQ(FInformation.filter(removal.section(u'"', 2)),
            QStringList{LangStringFmt(S_COPY_TEMPORARY_REMOVED,
                                      shared + u'/' + QString::fromLatin1(killed))})
      << Log();
}

// The same on a real file system without extended attributes: ramfs, which only root can mount.
class SharedVersionsFolderOnRamfs : public SharedVersionsFolderWithoutAttributes {
protected:
  void SetUp() override {
    SharedVersionsFolderWithoutAttributes::SetUp();
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root to mount ramfs";
    FMountPoint = TestEnv::MakeTempDir(QStringLiteral("ramfs"));
    TCapturedRun run;
    if (!RunProcessCaptured({QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("ramfs"),
                             QStringLiteral("zentavo-test"), FMountPoint},
                            run) ||
        run.ExitCode != 0)
      GTEST_SKIP() << "cannot mount ramfs here";
    FMounted = true;
    FDest = FMountPoint + QStringLiteral("/dst");
    ASSERT_TRUE(QDir().mkpath(FDest));
    Dest().SetDestinationVar(FDest);
  }
  void TearDown() override {
    if (FMounted) {
      TCapturedRun run;
      RunProcessCaptured({QStringLiteral("umount"), FMountPoint}, run);
    }
    SharedVersionsFolderWithoutAttributes::TearDown();
  }

  QString FMountPoint;
  bool FMounted = false;
};

TEST_F(SharedVersionsFolderOnRamfs, KeepsTheNewestVersionsOfEachFile) {
  ASSERT_FALSE(HasExtendedAttributes(FDest));
  // Below the destination, where the zip feed's workers zip versions ahead of the walk.
  const QString shared = FDest + QStringLiteral("/shared");
  const TZipFeedAhead::TThreadsScope threads(2);
  ThreeRuns(shared, true);
  ExpectOneVersionOfEachFile(shared, true);
}

// Where not even the record file can be written, no file's clean-up deletes a version it cannot
// tell is its own, and each run says why once.
TEST_F(SharedVersionsFolderWithoutAttributes, WithoutAnyRecordNoOtherFilesVersionIsDeleted) {
  const QString shared = TestEnv::MakeTempDir(QStringLiteral("shared"));
  ASSERT_TRUE(QDir(shared).mkdir(QString::fromLatin1(cVersionRecordFileName)));
  FileOps::TFaultScope noAttributes;
  noAttributes.Fail({FileOps::TOp::Setxattr, "", 1, ENOTSUP, 0})
      .Fail({FileOps::TOp::Getxattr, "", 1, ENOTSUP, 0});
  const QString stamp = VersionStamp(FNow.addSecs(60));
  ThreeRuns(shared, false);
  const QString warning =
      LangStringFmt(S_VERSIONS_NOT_RECORDED, shared, LoadString(S_FILE_NOT_REGULAR));
  EXPECT_EQ(FWarnings, (QStringList{warning, warning})) << Log();
  QStringList names;
  for (const QString& run : {stamp, FStamp})
    for (const char* name : {"x ", "y "})
      for (const char* number : {"", "_2", "_3"})
        names.append(QLatin1String(name) + run + QLatin1String(number) + QStringLiteral("-CS.txt"));
  names.sort();
  EXPECT_EQ(QDir(shared).entryList(QDir::Files, QDir::Name), names) << Log();
}

// ---- Versions that no record names as a file's own ----

// The versions in _folder (files named as versions), by their contents, sorted.
QStringList VersionContents(const QString& _folder) {
  QStringList contents;
  for (const QString& name : QDir(_folder).entryList(QDir::Files))
    if (LooksLikeVersionName(name))
      contents.append(QString::fromUtf8(TestEnv::ReadFile(_folder + u'/' + name)));
  contents.sort();
  return contents;
}

// A file system that keeps no extended attributes.
FileOps::TFaultScope WithoutAttributes() {
  FileOps::TFaultScope scope;
  scope.Fail({FileOps::TOp::Setxattr, "", 1, ENOTSUP, 0})
      .Fail({FileOps::TOp::Getxattr, "", 1, ENOTSUP, 0});
  return scope;
}

// Versions made by an earlier release, or named just before a kill stopped their record, in a
// folder that several destination folders share: no file can tell they are its own, so they count
// for none and stay, with extended attributes and without.
class VersionsWithoutARecord : public SharedFolderScene,
                               public ::testing::WithParamInterface<bool> {};

TEST_P(VersionsWithoutARecord, CountForNoFileAndStay) {
  const bool attributes = GetParam();
  const QString shared = TestEnv::MakeTempDir(QStringLiteral("shared"));
  if (attributes && !HasExtendedAttributes(shared))
    GTEST_SKIP() << "no extended attributes on the test's file system";
  std::optional<FileOps::TFaultScope> noAttributes;
  if (!attributes)
    noAttributes.emplace(WithoutAttributes());
  Write(shared, {File("x 240101-000000-CS.txt", "older"), File("x 240101-000000_2-CS.txt", "old")});
  Source().SetVersionDirVar(shared);
  Source().SetVersionCount(1);
  for (int run = 0; run < 3; ++run) {
    ChangeAll(run);
    ASSERT_EQ(Run(), resSuccess) << Log();
    AdvanceClock(60);
  }
  EXPECT_EQ(VersionContents(shared),
            (QStringList{"ax1", "ay1", "bx1", "by1", "cx1", "cy1", "old", "older"}))
      << Log();
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionsWithoutARecord, ::testing::Bool(),
                         [](const auto& _info) {
                           return _info.param ? "ExtendedAttributes" : "RecordFile";
                         });

// A versions folder given as an absolute path inside the destination (one level below its root,
// or the root itself) takes the versions of files of every folder, where the file system keeps no
// extended attributes too: the versions of x.txt and sub/x.txt stay apart.
class VersionsFolderInsideTheDestination : public VersionNames,
                                           public ::testing::WithParamInterface<const char*> {};

TEST_P(VersionsFolderInsideTheDestination, KeepsTheVersionsOfEachFileOfOneName) {
  const QString versions = FDest + QString::fromLatin1(GetParam());
  Source().SetVersionDirVar(versions);
  Source().SetVersionCount(1);
  const FileOps::TFaultScope noAttributes = WithoutAttributes();
  for (int run = 0; run < 3; ++run) {
    // The last run changes sub/x.txt alone.
    const QByteArray number = QByteArray::number(std::min(run, 1));
    Write(FSource, {File("x.txt", "root" + number).MTime(cOld.addDays(std::min(run, 1))),
                    File("sub/x.txt", "sub" + QByteArray::number(run)).MTime(cOld.addDays(run))});
    ASSERT_EQ(Run(), resSuccess) << Log();
    AdvanceClock(60);
  }
  EXPECT_EQ(VersionContents(versions), (QStringList{"root0", "sub1"})) << Log();
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionsFolderInsideTheDestination,
                         ::testing::Values("/versions", ""), [](const auto& _info) {
                           return std::string(*_info.param != '\0' ? "BelowTheRoot" : "TheRoot");
                         });

// A folder of one destination folder's versions (the default "__Versions") holds the versions of
// one x.txt whatever their records say: one made while the destination had another path (a disk
// mounted under another name, a folder renamed) is pruned like the others.
class VersionsOfOneDestinationFolder : public VersionNames,
                                       public ::testing::WithParamInterface<bool> {};

TEST_P(VersionsOfOneDestinationFolder, CountWhateverTheirRecordsSay) {
  const bool attributes = GetParam();
  const QString versions = FDest + QStringLiteral("/__Versions");
  ASSERT_TRUE(QDir().mkpath(versions));
  if (attributes && !HasExtendedAttributes(versions))
    GTEST_SKIP() << "no extended attributes on the test's file system";
  const QByteArray earlier = "x 240101-000000-CS.txt";
  const QByteArray elsewhere = "/media/old-name/x.txt";
  Write(versions, {File(earlier, "earlier")});
  std::optional<FileOps::TFaultScope> noAttributes;
  if (attributes) {
    const QByteArray path = QFile::encodeName(versions) + '/' + earlier;
    ASSERT_EQ(::lsetxattr(path.constData(), cVersionOriginXattrName, elsewhere.constData(),
                          static_cast<size_t>(elsewhere.size()), 0),
              0);
  } else {
    noAttributes.emplace(WithoutAttributes());
    TestEnv::WriteFile(versions + u'/' + QString::fromLatin1(cVersionRecordFileName),
                       "Zentavo: records\n" + earlier + '\t' + elsewhere + "\t\n");
  }
  Source().SetVersionDirVar(QStringLiteral("__Versions"));
  Source().SetVersionCount(1);
  for (int run = 0; run < 2; ++run) {
    Write(FSource, {File("x.txt", "v" + QByteArray::number(run)).MTime(cOld.addDays(run))});
    ASSERT_EQ(Run(), resSuccess) << Log();
  }
  EXPECT_EQ(VersionContents(versions), QStringList{"v0"}) << Log();
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionsOfOneDestinationFolder, ::testing::Bool(),
                         [](const auto& _info) {
                           return _info.param ? "ExtendedAttributes" : "RecordFile";
                         });

// ---- A record file that is damaged, lost lines or cannot be read ----

enum class TDamage { JunkLines, LinesLost, OverTheSizeLimit, Unreadable, MissedByTheListing };

struct TDamageCase {
  const char* Name;
  TDamage Damage;
  // Whether the record of the changed file's own older version is still there to prune it by.
  bool OwnVersionPruned;
};

void PrintTo(const TDamageCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

// A listing that misses the record file, as one may while another run renames a new one over it.
struct dirent* ReaddirMissingTheRecordFile(DIR* _dir) {
  struct dirent* entry = nullptr;
  do
    entry = FileOps::SystemTable().Readdir(_dir);
  while (entry != nullptr && std::strcmp(entry->d_name, cVersionRecordFileName) == 0);
  return entry;
}

class DamagedRecordFile : public VersionNames, public ::testing::WithParamInterface<TDamageCase> {
protected:
  // x.txt in the folders a to e, each with the content of _run, or only a/x.txt.
  void Change(int _run, bool _onlyA) {
    TTree tree;
    for (const char* folder : {"a", "b", "c", "d", "e"})
      if (!_onlyA || *folder == 'a')
        tree.Entries.push_back(
            File(QByteArray(folder) + "/x.txt", folder + QByteArray::number(_run))
                .MTime(cOld.addDays(_run)));
    Write(FSource, tree);
  }
  void Damage(const QString& _recordFile, TDamage _damage, FileOps::TFaultScope& _scope) {
    const QByteArray path = QFile::encodeName(_recordFile);
    switch (_damage) {
    case TDamage::JunkLines:
      TestEnv::WriteFile(_recordFile, "junk\nmore junk\t\n\t\t\n");
      break;
    case TDamage::LinesLost: {
      QByteArray kept;
      for (const QByteArray& line : TestEnv::ReadFile(_recordFile).split('\n'))
        if (line.startsWith("Zentavo") || line.endsWith("/a/x.txt\t"))
          kept += line + '\n';
      TestEnv::WriteFile(_recordFile, kept);
      break;
    }
    case TDamage::OverTheSizeLimit:
      ASSERT_EQ(::truncate(path.constData(), (off_t(1) << 30) + 1), 0); // holes, no blocks
      break;
    case TDamage::Unreadable:
      _scope.Fail({FileOps::TOp::Read, cVersionRecordFileName, 1, EIO, 0});
      break;
    case TDamage::MissedByTheListing:
      break;
    }
  }
};

// Changing one of five files of one name that share a versions folder without extended
// attributes deletes no other file's version, whatever became of the folder's record file.
TEST_P(DamagedRecordFile, LeavesTheOtherFilesVersions) {
  const TDamageCase& param = GetParam();
  const QString shared = TestEnv::MakeTempDir(QStringLiteral("shared"));
  Source().SetVersionDirVar(shared);
  Source().SetVersionCount(1);
  FileOps::TTable table = FileOps::SystemTable();
  table.Readdir = &ReaddirMissingTheRecordFile;
  std::optional<FileOps::TTableScope> missing;
  FileOps::TFaultScope noAttributes = WithoutAttributes();
  for (int run = 0; run < 2; ++run) {
    Change(run, false);
    ASSERT_EQ(Run(), resSuccess) << Log();
    AdvanceClock(60);
  }
  Damage(shared + u'/' + QString::fromLatin1(cVersionRecordFileName), param.Damage, noAttributes);
  if (param.Damage == TDamage::MissedByTheListing)
    missing.emplace(table);
  Change(2, true);
  ASSERT_EQ(Run(), resSuccess) << Log();
  QStringList expected{"a1", "b0", "c0", "d0", "e0"};
  if (!param.OwnVersionPruned)
    expected.prepend(QStringLiteral("a0"));
  EXPECT_EQ(VersionContents(shared), expected) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Versions, DamagedRecordFile,
    ::testing::Values(TDamageCase{"JunkLines", TDamage::JunkLines, false},
                      TDamageCase{"LinesLost", TDamage::LinesLost, true},
                      TDamageCase{"OverTheSizeLimit", TDamage::OverTheSizeLimit, false},
                      TDamageCase{"Unreadable", TDamage::Unreadable, false},
                      TDamageCase{"MissedByTheListing", TDamage::MissedByTheListing, true}),
    [](const auto& _info) { return std::string(_info.param.Name); });

// ---- Records longer than a block ----

// A file system whose extended attributes take values of up to 64 KiB, as most do (ext4 keeps
// only what fits in a block): the version records by file.
std::mutex gLongRecordsLock;
std::map<std::pair<dev_t, ino_t>, QByteArray> gLongRecords;

bool FileKey(const char* _path, std::pair<dev_t, ino_t>& _key) {
  struct stat st {};
  if (::lstat(_path, &st) != 0)
    return false;
  _key = {st.st_dev, st.st_ino};
  return true;
}

ssize_t LongRecordLgetxattr(const char* _path, const char* _name, void* _value, size_t _size) {
  std::pair<dev_t, ino_t> key;
  if (std::strcmp(_name, cVersionOriginXattrName) != 0 || !FileKey(_path, key))
    return FileOps::SystemTable().Lgetxattr(_path, _name, _value, _size);
  const std::lock_guard lock(gLongRecordsLock);
  const auto record = gLongRecords.find(key);
  if (record == gLongRecords.end()) {
    errno = ENODATA;
    return -1;
  }
  const auto size = static_cast<size_t>(record->second.size());
  if (_size == 0)
    return static_cast<ssize_t>(size);
  if (_size < size) {
    errno = ERANGE;
    return -1;
  }
  std::memcpy(_value, record->second.constData(), size);
  return static_cast<ssize_t>(size);
}

int LongRecordLsetxattr(const char* _path, const char* _name, const void* _value, size_t _size,
                        int _flags) {
  std::pair<dev_t, ino_t> key;
  if (std::strcmp(_name, cVersionOriginXattrName) != 0 || !FileKey(_path, key))
    return FileOps::SystemTable().Lsetxattr(_path, _name, _value, _size, _flags);
  const std::lock_guard lock(gLongRecordsLock);
  gLongRecords[key] = QByteArray(static_cast<const char*>(_value), static_cast<qsizetype>(_size));
  return 0;
}

TEST_F(SharedFolderScene, ARecordLongerThanABlockIsReadWhole) {
  // The destination root and a folder and file name below it make a path of over 4,096 bytes.
  QString root = FDest;
  while (root.size() < 3700)
    root += u'/' + QString(200, u'r');
  ASSERT_TRUE(QDir().mkpath(root));
  Dest().SetDestinationVar(root);
  const QByteArray name = QByteArray(100, 'x') + ".txt";
  const QByteArray deep = QByteArray(250, 'd') + '/' + name;
  const QString shared = TestEnv::MakeTempDir(QStringLiteral("shared"));
  Source().SetVersionDirVar(shared);
  Source().SetVersionCount(1);
  FileOps::TTable table = FileOps::SystemTable();
  table.Lgetxattr = &LongRecordLgetxattr;
  table.Lsetxattr = &LongRecordLsetxattr;
  const FileOps::TTableScope longRecords(table);
  for (int run = 0; run < 3; ++run) {
    const QByteArray number = QByteArray::number(run);
    Write(FSource, {File(deep, "deep" + number).MTime(cOld.addDays(run)),
                    File("b/" + name, "b" + number).MTime(cOld.addDays(run))});
    ASSERT_EQ(Run(), resSuccess) << Log();
    AdvanceClock(60);
  }
  EXPECT_EQ(VersionContents(shared), (QStringList{"b1", "deep1"})) << Log();
}

// ---- One destination spelled in several ways ----

// A link to the destination, "/./" and "//" in its path name the same files: their versions are
// one file's, and a record an earlier release made as the task spelled it still counts.
TEST_F(SharedFolderScene, OneDestinationSpelledFourWaysKeepsOneFilesVersions) {
  if (!HasExtendedAttributes(FDest))
    GTEST_SKIP() << "no extended attributes on the test's file system";
  const QString dest = QFileInfo(FDest).canonicalFilePath();
  const QString link = TestEnv::MakeTempDir(QStringLiteral("links")) + QStringLiteral("/dest");
  ASSERT_EQ(::symlink(QFile::encodeName(dest).constData(), QFile::encodeName(link).constData()), 0);
  const QString parent = QFileInfo(dest).path();
  const QString dotted = parent + QStringLiteral("/./") + QFileInfo(dest).fileName();
  const QStringList spellings{dest, link, dotted,
                              parent + QStringLiteral("//") + QFileInfo(dest).fileName()};
  const QString shared = TestEnv::MakeTempDir(QStringLiteral("shared"));
  const QByteArray earlier = QFile::encodeName(shared + QStringLiteral("/x 240101-000000-CS.txt"));
  TestEnv::WriteFile(QFile::decodeName(earlier), "an earlier release's version of a/x.txt");
  const QByteArray spelled = QFile::encodeName(dotted + QStringLiteral("/a/x.txt"));
  ASSERT_EQ(::lsetxattr(earlier.constData(), cVersionOriginXattrName, spelled.constData(),
                        static_cast<size_t>(spelled.size()), 0),
            0);
  Source().SetVersionDirVar(shared);
  Source().SetVersionCount(1);
  for (int run = 0; run < 4; ++run) {
    Dest().SetDestinationVar(spellings.at(run));
    ChangeAll(run);
    ASSERT_EQ(Run(), resSuccess) << Log();
    AdvanceClock(60);
  }
  QStringList names;
  for (const char* name : {"x ", "y "})
    for (const char* number : {"", "_2", "_3"})
      names.append(QLatin1String(name) + VersionStamp(FNow.addSecs(-60)) + QLatin1String(number) +
                   QStringLiteral("-CS.txt"));
  EXPECT_EQ(QDir(shared).entryList(QDir::Files, QDir::Name), names) << Log();
  for (const QString& name : names) {
    const QString version = shared + u'/' + name;
    const QByteArray content = TestEnv::ReadFile(version);
    EXPECT_EQ(VersionOrigin(version),
              NativePath(dest, content.left(1) + '/' + content.mid(1, 1) + ".txt"));
  }
}

TEST_F(VersionNames, WithoutExtendedAttributesVersionsArePrunedByTheirNames) {
  VersionNextToTheFile(Source(), 1, false);
  FileOps::TFaultScope noAttributes;
  noAttributes.Fail({FileOps::TOp::Setxattr, "", 1, ENOTSUP, 0})
      .Fail({FileOps::TOp::Getxattr, "", 1, ENOTSUP, 0});
  RunsInOneSecond({"v0", "v1", "v2"});
  ExpectVersions("v2", {{"f %1_2-CS.txt", "v1"}});
}

// ---- A destination file swapped for a link or a FIFO before its zipped version is made ----

class ZippedVersionOfASwappedFile : public VersionNames,
                                    public ::testing::WithParamInterface<bool> {};

// The destination file is never read through the link nor from the FIFO: one line names it, the
// version it was to become and why.
TEST_P(ZippedVersionOfASwappedFile, IsOneLineNamingTheDestinationFile) {
  const bool fifo = GetParam();
  VersionNextToTheFile(Source(), 2, true);
  const QString outside = TestEnv::MakeTempDir(QStringLiteral("outside"));
  TestEnv::WriteFile(outside + QStringLiteral("/secret"), "secret");
  Write(FDest, {File("f.txt", "old").MTime(cOld)});
  Write(FSource, {File("f.txt", "new").MTime(cOld.addDays(1))});
  const QString dest = FDest + QStringLiteral("/f.txt");
  TOnLineWriter swap(LoadString(S_PROCESSING_SOURCE).section(u'%', 0, 0), [&] {
    const QByteArray path = QFile::encodeName(dest);
    ASSERT_EQ(::unlink(path.constData()), 0);
    if (fifo)
      ASSERT_EQ(::mkfifo(path.constData(), 0644), 0);
    else
      ASSERT_EQ(::symlink(QFile::encodeName(outside + QStringLiteral("/secret")).constData(),
                          path.constData()),
                0);
  });
  FHarness.Dispatcher().InitializeAndRegisterWriter(&swap);
  Run();
  FHarness.Dispatcher().UnregisterWriter(&swap);
  const QString version =
      FDest + QStringLiteral("/f ") + VersionStamp(FNow) + QStringLiteral("-CS.txt.zip");
  QStringList lines;
  for (const TRecordingLogWriter::TLine& line : FHarness.Lines())
    if (line.AsText.contains(QStringLiteral("f.txt")))
      lines.append(line.AsText.section(QStringLiteral(" !E "), 1).trimmed());
  EXPECT_EQ(lines, QStringList{LangStringFmt(S_VERSION_ZIP_FAILED, dest, version,
                                             LoadString(S_VERSION_NOT_REGULAR))})
      << Log();
  EXPECT_FALSE(QFileInfo::exists(version)) << Log();
  EXPECT_EQ(TestEnv::ReadFile(outside + QStringLiteral("/secret")), "secret");
}

INSTANTIATE_TEST_SUITE_P(LinkOrFifo, ZippedVersionOfASwappedFile, ::testing::Bool(),
                         [](const auto& _info) { return _info.param ? "Fifo" : "Link"; });

// A versions subfolder of the destination folder takes the versions of that folder's files only:
// their names tell them apart, and no record file is written there.
TEST_F(VersionNames, WithoutExtendedAttributesAVersionsSubfolderGetsNoRecordFile) {
  Source().SetVersionDirVar(QStringLiteral("__Versions"));
  Source().SetVersionCount(1);
  FileOps::TFaultScope noAttributes;
  noAttributes.Fail({FileOps::TOp::Setxattr, "", 1, ENOTSUP, 0})
      .Fail({FileOps::TOp::Getxattr, "", 1, ENOTSUP, 0});
  RunsInOneSecond({"v0", "v1", "v2"});
  EXPECT_EQ(QDir(FDest + QStringLiteral("/__Versions")).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("f ") + VersionStamp(FNow) + QStringLiteral("_2-CS.txt")})
      << Log();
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
