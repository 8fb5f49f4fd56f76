// A safe copy or a mirror killed at random moments never leaves a damaged file under a final
// name, nor a folder without its source's mode, and the next run finishes the job, folder times
// included: the console runner is started on a real script and killed with SIGKILL while it
// copies; an update of a combined archive and the file list likewise. Two runs at once keep
// every older version.

#include "foundation/runtime/WriterTemporaries.h"
#include "tests/common/FileTree.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskScript.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace FileTree;

namespace {

constexpr int cFiles = 2000;
constexpr int cKills = 20;
// Destination types of a script's copy task.
constexpr int cFileList = 4;
constexpr int cMirror = 5;

// A script with one copy task from _source to _dest, without a log file. _action: the
// destination type (1 one combined archive _dest, 4 the file list _dest, 5 a mirror).
// _sourceKeys: more lines of the source's section.
QString WriteScript(const QString& _dir, const QString& _source, const QString& _dest,
                    int _action = 0, const QString& _sourceKeys = QString()) {
  return WriteCopyTaskScript(_dir, QStringLiteral("crash.zent"), _action, _dest, _source, QString(),
                             _sourceKeys);
}

class CopyCrash : public ::testing::Test {
protected:
  // Starts the runner on the script; kills it after _killAfterMs unless it ended before (-1:
  // lets it finish). The exit code, or -1 when it was killed.
  int RunRunner(const QString& _script, int _killAfterMs) {
    QProcess runner;
    runner.setProgram(TestEnv::HelperDir() + QStringLiteral("/zentavo-con"));
    runner.setArguments({_script});
    runner.setStandardOutputFile(QProcess::nullDevice());
    runner.start();
    EXPECT_TRUE(runner.waitForStarted(TestEnv::ScaledMs(10000)));
    if (_killAfterMs < 0)
      EXPECT_TRUE(runner.waitForFinished(TestEnv::ScaledMs(120000)));
    else if (!runner.waitForFinished(_killAfterMs)) {
      runner.kill(); // SIGKILL: no chance to tidy up
      runner.waitForFinished(TestEnv::ScaledMs(10000));
      return -1;
    }
    return runner.exitCode();
  }
};

// A plain copy and a mirror (which also deletes what the source no longer has).
class CopyOrMirrorCrash : public CopyCrash, public ::testing::WithParamInterface<int> {};

TEST_P(CopyOrMirrorCrash, KilledRunsLeaveOldOrNewFilesAndTheNextRunConverges) {
  const int action = GetParam();
  const QString source = TestEnv::MakeTempDir(QStringLiteral("src"));
  const QString dest = TestEnv::MakeTempDir(QStringLiteral("dst"));
  const QDateTime old(QDate(2023, 1, 2), QTime(3, 4, 5), Qt::UTC);
  TTree fresh;
  TTree previous;
  std::mt19937 sizes(1);
  for (int i = 0; i < cFiles; ++i) {
    // Half the files have an older copy in the destination; the others lie in folders the runs
    // create.
    const bool hasOlder = i % 2 == 0;
    const QByteArray folder = "d" + QByteArray::number(i % 20) +
                              (hasOlder ? QByteArray() : "/new" + QByteArray::number(i / 20 % 5));
    const QByteArray path = folder + "/f" + QByteArray::number(i);
    fresh.Entries.push_back(File(path).Size(512 + static_cast<qint64>(sizes() % 7680)));
    if (hasOlder)
      previous.Entries.push_back(File(path, "previous " + path).MTime(old));
    if (action == cMirror && i % 10 == 0) // and the mirror has files to delete
      previous.Entries.push_back(File(path + "-gone", "gone " + path).MTime(old));
  }
  Write(source, fresh);
  Write(dest, previous);
  QHash<QByteArray, QByteArray> oldContent;
  for (const TEntry& entry : previous.Entries)
    oldContent.insert(entry.Path, *entry.Content);
  const TTree expected = Read(source);
  QHash<QByteArray, QByteArray> newContent;
  for (const TEntry& entry : expected.Entries)
    if (entry.Kind == TKind::File)
      newContent.insert(entry.Path, *entry.Content);

  // How long a run takes with everything to copy and with nothing to copy, measured on a scratch
  // destination. Each killed run goes on where the one before stopped, so the kills fall late in
  // start-up and scan, and into a share of the copying that adds up to about one whole run.
  const QString scratch = TestEnv::MakeTempDir(QStringLiteral("scratch"));
  const QString scratchScript =
      WriteScript(scratch, source, scratch + QStringLiteral("/out"), action);
  QElapsedTimer timer;
  timer.start();
  ASSERT_EQ(RunRunner(scratchScript, -1), 0);
  const int fullRunMs = static_cast<int>(timer.restart());
  ASSERT_EQ(RunRunner(scratchScript, -1), 0);
  const int scanRunMs = static_cast<int>(timer.elapsed());
  const int firstMs = scanRunMs / 2;
  const int windowMs = scanRunMs - firstMs + 2 * std::max(fullRunMs - scanRunMs, 0) / cKills;

  const QString script =
      WriteScript(TestEnv::MakeTempDir(QStringLiteral("script")), source, dest, action);
  const unsigned seed = std::random_device{}();
  std::mt19937 moments(seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", runs of " + std::to_string(fullRunMs) + " and " +
               std::to_string(scanRunMs) + " ms");
  // The mirror repeats what the copy showed, with deletions: half the kills suffice.
  const int kills = action == cMirror ? cKills / 2 : cKills;
  for (int kill = 0; kill < kills; ++kill) {
    const int at = firstMs + static_cast<int>(moments() % static_cast<unsigned>(windowMs + 1));
    RunRunner(script, at);
    for (const TEntry& entry : Read(dest, aContent | aMode).Entries) {
      const QByteArray name = entry.Path.mid(entry.Path.lastIndexOf('/') + 1);
      if (IsTemporaryNameOf(name.constData(), {}))
        continue; // not a destination file or folder: the next run removes it
      if (entry.Kind == TKind::Folder) {
        // A folder has its source's mode from the moment it has its name.
        const TEntry* source = expected.Find(entry.Path);
        ASSERT_TRUE(source != nullptr && source->Permissions == entry.Permissions)
            << "kill " << kill << " after " << at << " ms left " << Printable(entry.Path)
            << " with mode " << std::oct << entry.Permissions.value_or(0);
        continue;
      }
      ASSERT_EQ(entry.Kind, TKind::File) << Printable(entry.Path);
      const bool isOld =
          oldContent.contains(entry.Path) && *entry.Content == oldContent[entry.Path];
      const bool isNew = *entry.Content == newContent.value(entry.Path);
      ASSERT_TRUE(isOld || isNew) << "kill " << kill << " after " << at << " ms left "
                                  << Printable(entry.Path) << " damaged";
    }
  }

  // Folder times too: the folders a kill left with the times its writes gave them (and those
  // that were there before the first run) have their sources' times once the next run is done.
  ASSERT_EQ(RunRunner(script, -1), 0);
  const unsigned attributes = DefaultAttributes | aFolderTime;
  EXPECT_TRUE(Matches(Read(source, attributes), Read(dest, attributes)));
}

INSTANTIATE_TEST_SUITE_P(Destinations, CopyOrMirrorCrash, ::testing::Values(0, cMirror),
                         [](const auto& _info) { return _info.param == 0 ? "Copy" : "Mirror"; });

// The file list is replaced only once it is complete: a kill leaves the old list or the new one.
TEST_F(CopyCrash, KilledFileListRunsLeaveTheOldOrTheNewList) {
  const QString source = TestEnv::MakeTempDir(QStringLiteral("src"));
  const QString dest = TestEnv::MakeTempDir(QStringLiteral("dst"));
  TTree files;
  for (int i = 0; i < cFiles; ++i)
    files.Entries.push_back(File("d" + QByteArray::number(i % 20) + "/a file with a long name " +
                                 QByteArray::number(i) + ".txt")
                                .Size(1));
  Write(source, files);
  const QString list = dest + QStringLiteral("/list.txt");
  const QByteArray oldList = "the list of an earlier run\n";
  TestEnv::WriteFile(list, oldList);
  const QString script =
      WriteScript(TestEnv::MakeTempDir(QStringLiteral("script")), source, list, cFileList);

  // The new list, from a run to the end on a scratch copy of the script; its length sets the
  // moments: the list is written in the second half of a run, after the scan.
  const QString scratchList = TestEnv::MakeTempDir(QStringLiteral("scratch")) + "/list.txt";
  const QString scratchScript =
      WriteScript(TestEnv::MakeTempDir(QStringLiteral("script")), source, scratchList, cFileList);
  QElapsedTimer timer;
  timer.start();
  ASSERT_EQ(RunRunner(scratchScript, -1), 0);
  const int runMs = static_cast<int>(timer.elapsed());
  const QByteArray newList = TestEnv::ReadFile(scratchList);
  ASSERT_GT(newList.size(), 64 * 1024) << "more than one write of the list";

  const unsigned seed = std::random_device{}();
  std::mt19937 moments(seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", runs of " + std::to_string(runMs) + " ms");
  for (int kill = 0; kill < 10; ++kill) {
    const int at = runMs / 2 + static_cast<int>(moments() % static_cast<unsigned>(runMs / 2 + 1));
    RunRunner(script, at);
    const QByteArray now = TestEnv::ReadFile(list);
    ASSERT_TRUE(now == oldList || now == newList)
        << "kill " << kill << " after " << at << " ms left " << now.size() << " bytes";
  }
  ASSERT_EQ(RunRunner(script, -1), 0);
  EXPECT_EQ(TestEnv::ReadFile(list), newList);
}

// A FIFO at the list's name is refused at once; before, the run blocked in its open and a stop
// could not end it.
TEST_F(CopyCrash, FileListAtAFifoEndsTheRunWithAnError) {
  const QString source = TestEnv::MakeTempDir(QStringLiteral("src"));
  Write(source, {File("a.txt", "a")});
  const QString list = TestEnv::MakeTempDir(QStringLiteral("dst")) + QStringLiteral("/list.txt");
  ASSERT_EQ(::mkfifo(QFile::encodeName(list).constData(), 0600), 0);
  const QString script =
      WriteScript(TestEnv::MakeTempDir(QStringLiteral("script")), source, list, cFileList);
  QProcess runner;
  runner.setProgram(TestEnv::HelperDir() + QStringLiteral("/zentavo-con"));
  runner.setArguments({script});
  runner.setStandardOutputFile(QProcess::nullDevice());
  runner.start();
  ASSERT_TRUE(runner.waitForStarted(TestEnv::ScaledMs(10000)));
  if (!runner.waitForFinished(TestEnv::ScaledMs(20000))) {
    runner.terminate(); // SIGTERM: what a service stop or a shutdown sends
    const bool ended = runner.waitForFinished(TestEnv::ScaledMs(10000));
    if (!ended) {
      runner.kill();
      runner.waitForFinished(TestEnv::ScaledMs(10000));
    }
    FAIL() << "the run did not end by itself; after SIGTERM it " << (ended ? "ended" : "hung");
  }
  EXPECT_EQ(runner.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(runner.exitCode(), 2);
  EXPECT_TRUE(QFileInfo(list).exists() && !QFileInfo(list).isFile());
}

// Every entry of an archive with the SHA-1 of its content, as Python's zipfile reads it after
// checking every entry's data; empty when the archive cannot be read.
QByteArray ArchiveDigest(const QString& _archive) {
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import sys,zipfile,hashlib\n"
                               "z=zipfile.ZipFile(sys.argv[1])\n"
                               "assert z.testzip() is None\n"
                               "for n in sorted(z.namelist()):\n"
                               "  print(n, hashlib.sha1(z.read(n)).hexdigest())"),
                _archive});
  EXPECT_TRUE(python.waitForFinished(TestEnv::ScaledMs(30000)));
  return python.exitCode() == 0 ? python.readAllStandardOutput() : QByteArray();
}

// An update of a combined archive killed at any moment leaves the old archive byte for byte or
// the complete new one, never a damaged one.
TEST_F(CopyCrash, KilledArchiveUpdatesLeaveTheOldOrTheNewArchive) {
  const QString source = TestEnv::MakeTempDir(QStringLiteral("src"));
  const QString dest = TestEnv::MakeTempDir(QStringLiteral("dst"));
  const QString archive = dest + QStringLiteral("/all.zip");
  const QDateTime old(QDate(2023, 1, 2), QTime(3, 4, 5), Qt::UTC);
  TTree first;
  TTree changed;
  std::mt19937 sizes(2);
  for (int i = 0; i < 300; ++i) {
    const QByteArray path = "d" + QByteArray::number(i % 10) + "/f" + QByteArray::number(i);
    first.Entries.push_back(File(path).Size(static_cast<qint64>(sizes() % 16384)).MTime(old));
    if (i % 10 == 0)
      changed.Entries.push_back(File(path, "changed " + path));
  }
  // Enough for the workers that deflate ahead, one file in several blocks among them: the kills
  // fall in their phase too.
  changed.Entries.push_back(File("big.bin").Size(3 << 20));
  Write(source, first);
  const QString script =
      WriteScript(TestEnv::MakeTempDir(QStringLiteral("script")), source, archive, 1);
  ASSERT_EQ(RunRunner(script, -1), 0);
  const QByteArray oldArchive = TestEnv::ReadFile(archive);
  const QByteArray oldDigest = ArchiveDigest(archive);
  ASSERT_FALSE(oldDigest.isEmpty());
  Write(source, changed);

  // The update once to the end, timed, for the new archive's content.
  QElapsedTimer timer;
  timer.start();
  ASSERT_EQ(RunRunner(script, -1), 0);
  const int updateMs = static_cast<int>(timer.elapsed());
  const QByteArray newDigest = ArchiveDigest(archive);
  ASSERT_NE(newDigest, oldDigest);
  // A run with nothing to store ends before the archive is opened: the kills fall after most of
  // that, where the update writes.
  timer.restart();
  ASSERT_EQ(RunRunner(script, -1), 0);
  const int firstMs = static_cast<int>(timer.elapsed()) * 3 / 4;
  const int windowMs = std::max(updateMs - firstMs, 1);

  const unsigned seed = std::random_device{}();
  std::mt19937 moments(seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", update of " + std::to_string(updateMs) + " ms");
  for (int kill = 0; kill < 6; ++kill) {
    TestEnv::WriteFile(archive, oldArchive);
    const int at = firstMs + static_cast<int>(moments() % static_cast<unsigned>(windowMs + 1));
    RunRunner(script, at);
    const QByteArray now = TestEnv::ReadFile(archive);
    if (now != oldArchive) {
      ASSERT_EQ(ArchiveDigest(archive), newDigest) << "kill " << kill << " after " << at << " ms";
    }
  }
  // Leftovers of a killed run go with the next run.
  TestEnv::WriteFile(archive, oldArchive);
  ASSERT_EQ(RunRunner(script, -1), 0);
  EXPECT_EQ(ArchiveDigest(archive), newDigest);
  EXPECT_EQ(QDir(dest).entryList(QDir::Files | QDir::Hidden), QStringList{"all.zip"});
}

// Two runs of one script at the same moment version the same files under the same stamp: every
// older content survives as a version of its own.
TEST_F(CopyCrash, ConcurrentRunsKeepEveryOlderVersion) {
  constexpr int cVersioned = 300;
  const QString source = TestEnv::MakeTempDir(QStringLiteral("src"));
  const QString dest = TestEnv::MakeTempDir(QStringLiteral("dst"));
  const QDateTime old(QDate(2023, 1, 2), QTime(3, 4, 5), Qt::UTC);
  TTree fresh;
  TTree previous;
  for (int i = 0; i < cVersioned; ++i) {
    const QByteArray name = "f" + QByteArray::number(i) + ".txt";
    fresh.Entries.push_back(File(name, "new " + name));
    previous.Entries.push_back(File(name, "old " + name).MTime(old));
  }
  Write(source, fresh);
  const QString script = WriteScript(TestEnv::MakeTempDir(QStringLiteral("script")), source, dest,
                                     0, QStringLiteral("Versions=10\r\n"));
  for (int round = 0; round < 2; ++round) {
    QDir(dest).removeRecursively();
    Write(dest, previous);
    // Both start early in one second, so that both take its stamp.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 - ms % 1000 + 20));
    std::vector<std::unique_ptr<QProcess>> runners;
    for (int run = 0; run < 2; ++run) {
      runners.push_back(std::make_unique<QProcess>());
      runners.back()->setProgram(TestEnv::HelperDir() + QStringLiteral("/zentavo-con"));
      runners.back()->setArguments({script});
      runners.back()->setStandardOutputFile(QProcess::nullDevice());
      runners.back()->start();
    }
    for (const auto& runner : runners)
      ASSERT_TRUE(runner->waitForFinished(TestEnv::ScaledMs(120000)));
    QHash<QByteArray, int> olderKept;
    for (const TEntry& entry : Read(dest + QStringLiteral("/__Versions"), aContent).Entries)
      if (entry.Content && entry.Content->startsWith("old "))
        ++olderKept[*entry.Content];
    for (const TEntry& entry : previous.Entries)
      EXPECT_EQ(olderKept.value(*entry.Content), 1)
          << "round " << round << ": " << entry.Content->toStdString();
    EXPECT_TRUE(Matches(fresh, Read(dest, aContent).Without("__Versions")));
  }
}

} // namespace
