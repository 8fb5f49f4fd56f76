// A file saved by another program while the console runner copies: a small file, listed after a
// large one, is saved the way editors save (a new file written beside it, renamed over its name)
// as soon as the runner opens the large file. Whatever the destination, the run stores the small
// file, in the state it had when the runner read it, and logs no line for it.

#include "tests/common/FileTree.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskScript.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zip.h>

using namespace FileTree;

namespace {

const QDateTime cListedTime(QDate(2024, 3, 5), QTime(14, 7, 10), Qt::UTC);
const QByteArray cListedSmall("the small file as listed");
const QByteArray cSavedSmall("the small file as saved while the runner read the large one");

struct TRunnerSaveCase {
  const char* Name;
  int Action;               // the copy task's destination type
  const char* Destination;  // below the destination folder; empty: the folder itself
  const char* TaskKeys;     // more lines of the task's section
  bool OlderCopies = false; // a run before stored older copies of both files
};

void PrintTo(const TRunnerSaveCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

// The script of one copy task from _source to _dest, without a log file.
QString SaveScript(const QString& _dir, const QString& _source, const QString& _dest,
                   const TRunnerSaveCase& _case) {
  return WriteCopyTaskScript(_dir, QStringLiteral("saved.zent"), _case.Action, _dest, _source,
                             QString::fromLatin1(_case.TaskKeys));
}

// An entry's data, read with _password, or nothing.
std::optional<QByteArray> RunnerEntryOf(const QString& _archive, const char* _name,
                                        const char* _password) {
  int error = 0;
  zip_t* archive = zip_open(QFile::encodeName(_archive).constData(), ZIP_RDONLY, &error);
  if (archive == nullptr)
    return std::nullopt;
  std::optional<QByteArray> data;
  zip_stat_t st;
  if (zip_stat(archive, _name, 0, &st) == 0) {
    if (zip_file_t* file = zip_fopen_encrypted(archive, _name, 0, _password)) {
      QByteArray bytes(static_cast<qsizetype>(st.size), '\0');
      if (zip_fread(file, bytes.data(), st.size) == static_cast<zip_int64_t>(st.size))
        data = bytes;
      zip_fclose(file);
    }
  }
  zip_discard(archive);
  return data;
}

class SavedWhileTheRunnerReads : public ::testing::TestWithParam<TRunnerSaveCase> {
protected:
  // Runs the runner on _script to its end; its exit code, its output in _output.
  int RunRunner(const QString& _script, QByteArray& _output) {
    QProcess runner;
    runner.setProgram(TestEnv::HelperDir() + QStringLiteral("/zentavo-con"));
    runner.setArguments({_script});
    runner.setProcessChannelMode(QProcess::MergedChannels);
    runner.start();
    EXPECT_TRUE(runner.waitForStarted(TestEnv::ScaledMs(10000)));
    // The moment the runner opens the large file, the small one is saved.
    if (FWatch >= 0) {
      pollfd event{FWatch, POLLIN, 0};
      EXPECT_EQ(::poll(&event, 1, TestEnv::ScaledMs(60000)), 1) << "the large file was not opened";
      EXPECT_EQ(
          ::rename(QFile::encodeName(FSaving).constData(), QFile::encodeName(FSmall).constData()),
          0);
    }
    EXPECT_TRUE(runner.waitForFinished(TestEnv::ScaledMs(120000)));
    _output = runner.readAll();
    return runner.exitCode();
  }

  int FWatch = -1; // an inotify descriptor that hears the large file opened
  QString FSmall;  // the small file
  QString FSaving; // the saving program's new file, beside it
};

TEST_P(SavedWhileTheRunnerReads, IsStoredAndNoLineSaysItWasNotFound) {
  const TRunnerSaveCase& c = GetParam();
  const QString source = TestEnv::MakeTempDir(QStringLiteral("src"));
  const QString dest = TestEnv::MakeTempDir(QStringLiteral("dst"));
  const QString saving = TestEnv::MakeTempDir(QStringLiteral("saving"));
  // Files of the source's top folder come before those of its subfolders.
  Write(source, {File("large.bin").Size(32 << 20).MTime(cListedTime),
                 File("sub/small.txt", cListedSmall).MTime(cListedTime)});
  FSmall = source + QStringLiteral("/sub/small.txt");
  FSaving = saving + QStringLiteral("/small.txt.new");
  const QString target = dest + QString::fromLatin1(c.Destination);
  const QString script = SaveScript(saving, source, target, c);
  QByteArray output;
  if (c.OlderCopies) {
    ASSERT_EQ(RunRunner(script, output), 0) << output.toStdString();
    // Both changed since: both are copied again.
    Write(source, {File("large.bin").Size(32 << 20).MTime(cListedTime.addDays(1)),
                   File("sub/small.txt", cListedSmall).MTime(cListedTime.addDays(1))});
  }
  Write(saving, {File("small.txt.new", cSavedSmall)});
  FWatch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(FWatch, 0);
  ASSERT_GE(
      ::inotify_add_watch(FWatch, QFile::encodeName(source + "/large.bin").constData(), IN_OPEN),
      0);
  const int exitCode = RunRunner(script, output);
  ::close(FWatch);
  FWatch = -1;

  EXPECT_EQ(exitCode, 0) << output.toStdString();
  EXPECT_FALSE(output.contains("cannot find")) << output.toStdString();
  // What the run stored of the small file: as listed if the runner read it before the save
  // landed, else as saved; never nothing.
  std::optional<QByteArray> stored;
  const char* password = QByteArray(c.TaskKeys).contains("ZipPwd") ? "s3cret" : nullptr;
  switch (c.Action) {
  case 1:
    stored = RunnerEntryOf(target, "sub/small.txt", password);
    break;
  case 3:
    stored = RunnerEntryOf(dest + QStringLiteral("/sub/small.txt.zip"), "small.txt", password);
    break;
  default:
    if (QFile::exists(dest + QStringLiteral("/sub/small.txt")))
      stored = TestEnv::ReadFile(dest + QStringLiteral("/sub/small.txt"));
  }
  ASSERT_TRUE(stored.has_value()) << "left out\n" << output.toStdString();
  EXPECT_TRUE(*stored == cListedSmall || *stored == cSavedSmall) << stored->toStdString();
  RecordProperty("stored", *stored == cSavedSmall ? "as saved" : "as listed");
}

INSTANTIATE_TEST_SUITE_P(Types, SavedWhileTheRunnerReads,
                         ::testing::Values(TRunnerSaveCase{"Copy", 0, "", ""},
                                           TRunnerSaveCase{"Mirror", 5, "", ""},
                                           TRunnerSaveCase{"Update", 0, "", "", true},
                                           TRunnerSaveCase{"OneArchive", 1, "/all.zip", ""},
                                           TRunnerSaveCase{"AesArchive", 1, "/all.zip",
                                                           "ZipEncrypt=AES\r\nZipPwd=s3cret\r\n"},
                                           TRunnerSaveCase{"ArchivePerFile", 3, "", ""},
                                           TRunnerSaveCase{"ZippedVersions", 0, "",
                                                           "VersionZip=1\r\nVersions=2\r\n", true}),
                         [](const auto& _info) { return std::string(_info.param.Name); });

} // namespace
