// A file saved during a run the way programs save: a new file written beside it and renamed over
// its name after the scan, just before the copy reads it. Every destination type stores the file
// as it is now, with its own times, and logs nothing for it; a zipped version takes the
// destination file as it is when the version reads it. The save lands at the first open that
// reads the file once the scan is over, through the file-operations seam, once with the walk
// alone and once with the zip feed's workers, which then meet it first.

#include "engine/copy/CopyTask.h"
#include "engine/copy/ZipFeedAhead.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"
#include "tests/common/FileTree.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

using namespace FileTree;

namespace {

using CopySceneTimes::cNow;
using CopySceneTimes::cOld;

// The saved file's time: a day after the listed one's, in even seconds (an archive's own time
// field goes by two).
const QDateTime cSavedTime(QDate(2024, 3, 6), QTime(10, 0, 0));

// The file the hook saves anew (its full path) and the finished file renamed over it, once, at
// the first open that reads it after the scan (or the first look at it, for a list, which reads
// no file).
std::string gSavedPath;
std::string gSavedFrom;
std::atomic<bool> gSaveArmed{false};
std::atomic<bool> gSavedAtLook{false};

void SaveIfDue(int _dirFd, const char* _path) {
  if (gSaveArmed && TestEnv::CalledPath(_dirFd, _path) == gSavedPath &&
      gSaveArmed.exchange(false) && ::rename(gSavedFrom.c_str(), gSavedPath.c_str()) != 0)
    ADD_FAILURE() << "cannot save " << gSavedPath;
}

int SavingOpenat(int _dirFd, const char* _path, int _flags, mode_t _mode) {
  if ((_flags & (O_DIRECTORY | O_PATH | O_CREAT | O_WRONLY | O_RDWR)) == 0)
    SaveIfDue(_dirFd, _path);
  return FileOps::SystemTable().Openat(_dirFd, _path, _flags, _mode);
}

int SavingStatx(int _dirFd, const char* _path, int _flags, unsigned _mask, struct statx* _result) {
  if (gSavedAtLook)
    SaveIfDue(_dirFd, _path);
  return FileOps::SystemTable().Statx(_dirFd, _path, _flags, _mask, _result);
}

// An entry of an archive as libzip reads it: its data and its modification time.
struct TSavedEntry {
  QByteArray Data;
  time_t Modified = 0;
};

std::optional<TSavedEntry> SavedEntryOf(const QString& _archive, const char* _name,
                                        const char* _password) {
  int error = 0;
  zip_t* archive = zip_open(QFile::encodeName(_archive).constData(), ZIP_RDONLY, &error);
  if (archive == nullptr)
    return std::nullopt;
  std::optional<TSavedEntry> entry;
  zip_stat_t st;
  zip_file_t* file = zip_stat(archive, _name, 0, &st) == 0
                         ? zip_fopen_encrypted(archive, _name, 0, *_password ? _password : nullptr)
                         : nullptr;
  if (file != nullptr) {
    QByteArray data(static_cast<qsizetype>(st.size), '\0');
    if (zip_fread(file, data.data(), st.size) == static_cast<zip_int64_t>(st.size))
      entry = TSavedEntry{data, st.mtime};
    zip_fclose(file);
  }
  zip_discard(archive);
  return entry;
}

enum class TSavedFile { Source, Destination };

struct TSaveCase {
  const char* Name;
  TCopyDestinationType Type;
  const char* Destination;   // below the destination folder; empty: the folder itself
  const char* Password = ""; // AES
  bool OlderCopies = false;  // a run before stored older copies of both files
  bool ZippedVersions = false;
  TSavedFile Saved = TSavedFile::Source;
};

void PrintTo(const TSaveCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class SourceSavedAfterTheScan : public TCopyScene, public ::testing::WithParamInterface<TSaveCase> {
protected:
  void SetUp() override {
    TCopyScene::SetUp();
    const TSaveCase& c = GetParam();
    Dest().SetDestinationType(c.Type);
    Dest().SetDestinationVar(FDest + QString::fromLatin1(c.Destination));
    Dest().SetZipEncryptionPassword(QString::fromLatin1(c.Password));
    Source().SetZipEncryptionMethod(zemWinZipAES);
    if (c.ZippedVersions) {
      Source().SetVersionDirVar(QStringLiteral("."));
      Source().SetVersionCount(2);
      Source().SetVersionZip(true);
    }
  }

  // sub/victim.txt as the run stored it: its data and modification time.
  std::optional<TSavedEntry> StoredVictim() const {
    const TSaveCase& c = GetParam();
    switch (c.Type) {
    case bdtCombinedZip:
      return SavedEntryOf(FDest + QString::fromLatin1(c.Destination), "sub/victim.txt", c.Password);
    case bdtSeparateZips:
      return SavedEntryOf(FDest + QStringLiteral("/sub/victim.txt.zip"), "victim.txt", c.Password);
    default: {
      const QString path = FDest + QStringLiteral("/sub/victim.txt");
      if (!QFile::exists(path))
        return std::nullopt;
      return TSavedEntry{TestEnv::ReadFile(path),
                         QFileInfo(path).lastModified().toSecsSinceEpoch()};
    }
    }
  }

  // The zipped versions of sub/victim.txt, by their entry.
  std::vector<TSavedEntry> VictimVersions() const {
    std::vector<TSavedEntry> versions;
    const QString folder = FDest + QStringLiteral("/sub/");
    for (const QString& version :
         QDir(folder).entryList({QStringLiteral("victim *-CS.txt.zip")}, QDir::Files))
      if (std::optional<TSavedEntry> entry = SavedEntryOf(folder + version, "victim.txt", ""))
        versions.push_back(*entry);
    return versions;
  }
};

// Not a line for the file, both files counted, and the saved state stored with its time; with
// zipped versions the version holds the destination file the version read.
TEST_P(SourceSavedAfterTheScan, IsStoredAsItIsNowWithItsOwnTime) {
  const TSaveCase& c = GetParam();
  // The saving program writes its new file beside the old one; outside the source, so that the
  // scan does not list it.
  const QString saving = TestEnv::MakeTempDir(QStringLiteral("saving"));
  const QByteArray savedData = c.Saved == TSavedFile::Source ? "saved by rename" : "edited copy";
  for (const int threads : {0, 2}) {
    SCOPED_TRACE(threads > 0 ? "the zip feed's workers first" : "the walk alone");
    for (const QString& dir : {FSource, FDest}) {
      ASSERT_TRUE(QDir(dir).removeRecursively());
      ASSERT_TRUE(QDir().mkpath(dir));
    }
    if (c.OlderCopies) {
      Write(FSource, {File("sub/a.txt", "old a").MTime(cOld),
                      File("sub/victim.txt", "old victim").MTime(cOld)});
      ASSERT_EQ(Run(), resSuccess) << Log();
    }
    Write(FSource,
          {File("sub/a.txt", "a").MTime(cNow), File("sub/victim.txt", "victim").MTime(cNow)});
    Write(saving, {File("victim.txt.new", savedData).MTime(cSavedTime)});
    gSavedFrom = QFile::encodeName(saving + QStringLiteral("/victim.txt.new")).toStdString();
    gSavedPath = QFile::encodeName((c.Saved == TSavedFile::Source ? FSource : FDest) +
                                   QStringLiteral("/sub/victim.txt"))
                     .toStdString();
    gSavedAtLook = c.Type == bdtTextFile;
    // The scan is over once the walk starts on the source.
    TOnLineWriter arm(LoadString(S_PROCESSING_SOURCE).section(u'%', 0, 0),
                      [] { gSaveArmed = true; });
    FHarness.Dispatcher().InitializeAndRegisterWriter(&arm);
    FileOps::TTable table = FileOps::SystemTable();
    table.Openat = &SavingOpenat;
    table.Statx = &SavingStatx;
    TTaskExecuteResult result = resUndefined;
    {
      const TZipFeedAhead::TThreadsScope workers(threads);
      const FileOps::TTableScope hooks(table);
      result = Run();
    }
    FHarness.Dispatcher().UnregisterWriter(&arm);
    EXPECT_TRUE(QFile::exists(QFile::decodeName(QByteArray::fromStdString(gSavedPath))));
    EXPECT_FALSE(QFile::exists(QFile::decodeName(QByteArray::fromStdString(gSavedFrom))))
        << "never saved";
    EXPECT_EQ(result, resSuccess) << Log();
    EXPECT_EQ(FHarness.ErrorCount(), 0) << Log();
    EXPECT_FALSE(FHarness.HasLine(SysErrorMessage(ERROR_FILE_NOT_FOUND), ltInfo)) << Log();
    TCopyStatistics s;
    FHarness.Task().GetCopyStatistics(s);
    EXPECT_EQ(s.FilesSuccessfullyProcessed, 2) << Log();
    EXPECT_EQ(s.FilesFailed, 0) << Log();

    if (c.Type == bdtTextFile) {
      const QByteArray list = TestEnv::ReadFile(FDest + QString::fromLatin1(c.Destination));
      EXPECT_TRUE(list.contains("sub/victim.txt")) << list.toStdString();
      continue;
    }
    const std::optional<TSavedEntry> stored = StoredVictim();
    ASSERT_TRUE(stored.has_value()) << Log();
    if (c.Saved == TSavedFile::Source) {
      EXPECT_EQ(stored->Data, savedData);
      // An archive's time field holds even seconds.
      EXPECT_LE(std::abs(stored->Modified - cSavedTime.toSecsSinceEpoch()), 2);
    } else {
      EXPECT_EQ(stored->Data, "victim");
    }
    if (c.Type == bdtSeparateZips) {
      // The archive takes its file's time.
      EXPECT_EQ(QFileInfo(FDest + QStringLiteral("/sub/victim.txt.zip")).lastModified(),
                cSavedTime);
    }
    if (c.ZippedVersions) {
      const std::vector<TSavedEntry> versions = VictimVersions();
      ASSERT_EQ(versions.size(), 1u) << Log();
      if (c.Saved == TSavedFile::Source) {
        EXPECT_EQ(versions.front().Data, "old victim");
      } else {
        // The destination file as the version read it, with its own time.
        EXPECT_EQ(versions.front().Data, savedData);
        EXPECT_LE(std::abs(versions.front().Modified - cSavedTime.toSecsSinceEpoch()), 2);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, SourceSavedAfterTheScan,
    ::testing::Values(TSaveCase{"Copy", bdtDirectory, ""}, TSaveCase{"Mirror", bdtMirror, ""},
                      TSaveCase{"Update", bdtDirectory, "", "", true},
                      TSaveCase{"OneArchive", bdtCombinedZip, "/all.zip"},
                      TSaveCase{"UpdatedArchive", bdtCombinedZip, "/all.zip", "", true},
                      TSaveCase{"AesArchive", bdtCombinedZip, "/all.zip", "s3cret"},
                      TSaveCase{"ArchivePerFile", bdtSeparateZips, ""},
                      TSaveCase{"FileList", bdtTextFile, "/list.txt"},
                      TSaveCase{"ZippedVersions", bdtDirectory, "", "", true, true},
                      TSaveCase{"ZippedVersionRead", bdtDirectory, "", "", true, true,
                                TSavedFile::Destination}),
    [](const auto& _info) { return std::string(_info.param.Name); });

} // namespace
