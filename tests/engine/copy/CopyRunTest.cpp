// Copy task runs end to end on real folders: incremental copies, mirrors, versions, filters, and
// what the task does when folders are missing, unreadable, full or changing under it.

#include "engine/copy/CopyTask.h"
#include "engine/copy/FileVersions.h"
#include "engine/copy/ZipFeedAhead.h"
#include "engine/variables/Variables.h"
#include "foundation/KestUtilsText.h"
#include "foundation/LangString.h"
#include "foundation/LogWriter.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/LastError.h"
#include "foundation/runtime/WriterTemporaries.h"
#include "platform/FileAttributes.h"
#include "platform/FileOps.h"
#include "platform/MountTable.h"
#include "tests/common/FileTree.h"
#include "tests/common/ManualClock.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskHarness.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace FileTree;

namespace {

using CopySceneTimes::cNow;
using CopySceneTimes::cOld;

// One copy task from a source folder to a destination folder, at a fixed time.
class CopyScene : public TCopyScene {
protected:
  // The base scene's setup runs before the destination is pointed at FDest. Every test of this
  // fixture copies into FDest unless it calls SetDestinationVar again, as several below do for a
  // nested root or a fresh folder.
  void SetUp() override {
    TCopyScene::SetUp();
    Dest().SetDestinationVar(FDest);
  }
};

// Any path that contains ".zt-" anywhere counts, whether it is a file or a folder and at any
// depth. So "sub/.zt-x" is caught as well as a root entry. Attribute set 0 asks Read for names
// only, since contents do not matter here.
bool HasTemporaries(const QString& _dir) {
  for (const TEntry& entry : Read(_dir, 0).Entries)
    if (entry.Path.contains(".zt-"))
      return true;
  // An empty or missing destination gives false, so a test that copied nothing still passes this
  // check.
  return false;
}

// ---- Plain copy and mirror share these ----

class CopyAndMirror : public CopyScene,
                      public ::testing::WithParamInterface<TCopyDestinationType> {};

// Three runs over one tree. The first copies everything. The second finds nothing changed and must
// say so. The third picks up one changed file and, now that empty folders are asked for, creates
// "empty" as well.
TEST_P(CopyAndMirror, IncrementalRunsCopyOnlyWhatChangedAndKeepTimesAndModes) {
  // The parameter is a plain copy or a mirror, as instantiated below, so every CopyAndMirror test
  // runs once for each.
  Dest().SetDestinationType(GetParam());
  const TTree tree{
      File("a.txt", "alpha").MTime(cOld).Mode(0640),
      File("sub/deep/b.bin").Size(70000).MTime(cOld).Mode(0755),
      File("sub/c.txt", "gamma").MTime(cOld),
      Folder("empty"),
  };
  // The source gets two files of different modes, one file with the default mode, and an empty
  // folder. The 70000-byte file lies two folders deep, so the run has to create nested folders.
  Write(FSource, tree);
  EXPECT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(3, 3, 3, 0, 0, 0));
  // Empty folders are created only when asked for.
  EXPECT_TRUE(Matches(tree.Without("empty"), Read(FDest)));

  // Nothing changed since the first run, so the run must end with the information line that there
  // is nothing to process.
  EXPECT_EQ(Run(), resSuccess);
  EXPECT_TRUE(FHarness.HasLine(LoadString(S_NO_FILES_TO_PROCESS), ltInfo)) << Log();

  // Writing one entry leaves the rest of the source as it was. That is why the full match below
  // still expects "empty" and the untouched files.
  Write(FSource, {File("sub/c.txt", "gamma, changed").MTime(cNow)});
  // Turned on only now, so the first run's match above could leave "empty" out. This run must
  // create it although no file in it changed.
  Source().SetCopyEmptyDirectories(true);
  EXPECT_EQ(Run(), resSuccess);
  EXPECT_TRUE(Counted(1, 1, 0, 1, 0, 0));
  // The whole source, the empty folder included, now matches the destination.
  EXPECT_TRUE(Matches(Read(FSource), Read(FDest)));
  // A finished run leaves no temporary of its safe copy behind.
  EXPECT_FALSE(HasTemporaries(FDest));
}

// The destination lies two folders deep inside the source. The walk must skip that folder, or each
// run would copy the previous run's output into itself.
TEST_P(CopyAndMirror, DestinationInsideTheSourceIsNeverCopiedIntoItself) {
  Dest().SetDestinationType(GetParam());
  // "a/b/backup" sits below the very folders whose files are copied, so the walk passes its parent
  // on the way.
  const QString dest = FSource + QStringLiteral("/a/b/backup");
  Dest().SetDestinationVar(dest);
  Write(FSource, {File("top.txt", "t"), File("a/mid.txt", "m"), File("a/b/low.txt", "l")});
  EXPECT_EQ(Run(), resSuccess) << Log();
  // If the walk had entered backup, the files copied by the first run would show up as new source
  // files here. Instead the no-files line is required.
  EXPECT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(FHarness.HasLine(LoadString(S_NO_FILES_TO_PROCESS), ltInfo)) << Log();
  // Exactly the three source files and nothing more: no "a/b/backup/..." copy within the copy.
  EXPECT_TRUE(Matches({File("top.txt", "t"), File("a/mid.txt", "m"), File("a/b/low.txt", "l")},
                      Read(dest)));
}

// A FIFO cannot be copied as a file. It is reported and skipped, while a name with a byte that is
// not valid UTF-8 is still copied under the same bytes.
TEST_P(CopyAndMirror, SpecialFilesAreReportedAndNamesThatAreNotUtf8Copied) {
  Dest().SetDestinationType(GetParam());
  // The 0xFF byte never occurs in UTF-8, so any conversion of the name through a Unicode string
  // would change it.
  Write(FSource, {File("good.txt", "g"), Fifo("pipe"), File("bad\xff.txt", "b")});
  EXPECT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Matches({File("good.txt", "g"), File("bad\xff.txt", "b")}, Read(FDest)));
  // The information line names the FIFO by its full source path, built from FSource.
  EXPECT_TRUE(FHarness.HasLine(
      LangStringFmt(S_COPY_SPECIAL_FILE, FSource + QStringLiteral("/pipe")), ltInfo))
      << Log();
}

// The scan lists both files. Then the copy's open of vanish.txt fails with ENOENT, as if someone
// removed it in between. That is expected to be information and not an error.
TEST_P(CopyAndMirror, FileVanishingAfterTheScanIsAnInformationLine) {
  Dest().SetDestinationType(GetParam());
  Write(FSource, {File("stays.txt", "s"), File("vanish.txt", "v")});
  // The scan reads the folder; the file is gone when the copy opens it.
  FileOps::TFaultScope faults;
  // ENOENT is the errno of a file that is gone. Only opens of a path ending in vanish.txt are
  // affected, so stays.txt copies normally.
  faults.Fail({FileOps::TOp::Open, "vanish.txt", 1, ENOENT, 0});
  EXPECT_EQ(Run(), resSuccess) << Log();
  // No error line at all, although one of the two files was never copied.
  EXPECT_EQ(FHarness.ErrorCount(), 0) << Log();
  // The information line carries the vanished file's name.
  EXPECT_TRUE(FHarness.HasLine(QStringLiteral("vanish.txt"), ltInfo)) << Log();
  EXPECT_TRUE(Counted(1, 2, 1, 0, 0, 1));
  // Only the file that stayed reaches the destination, and no empty or partial vanish.txt is left.
  EXPECT_TRUE(Matches({File("stays.txt", "s")}, Read(FDest)));
}

// Five files are replaced by longer versions while the disk fills on one of them. That file must
// keep its old content and the run must end in error. The other four are replaced.
TEST_P(CopyAndMirror, FullDiskFailsOneFileAndKeepsItsOldCopy) {
  Dest().SetDestinationType(GetParam());
  TTree old;
  TTree fresh;
  // Old and new contents differ in text and length, so each destination file shows which version
  // it holds.
  for (const char* name : {"1", "2", "3", "4", "5"}) {
    old.Entries.push_back(File(name, QByteArray("old ") + name).MTime(cOld));
    fresh.Entries.push_back(File(name, QByteArray("new content ") + name).MTime(cNow));
  }
  Write(FDest, old);
  Write(FSource, fresh);
  FileOps::TFaultScope faults;
  // Cloning is refused, so the copy falls back to copy_file_range. The empty path ties the
  // injected failure to no particular file.
  faults.Fail({FileOps::TOp::Ficlone, "", 1, EOPNOTSUPP, 0});
  // This makes one copy_file_range call fail with ENOSPC. Exactly one file ends up untouched,
  // which the count at the end of the test checks.
  faults.Fail({FileOps::TOp::CopyFileRange, "", 3, ENOSPC, 1});
  // One failed file is enough to make the whole run report an error.
  EXPECT_EQ(Run(), resError);
  const QStringList errors = FHarness.Texts(ltError);
  ASSERT_GE(errors.size(), 1) << Log();
  // The first error line carries the system text for ENOSPC, taken through the same Windows-style
  // error code that the task reports.
  EXPECT_TRUE(errors.first().contains(SysErrorMessage(WinErrorFromErrno(ENOSPC)))) << Log();
  EXPECT_TRUE(Counted(4, 5, 0, 4, 0, 1));
  // Four files are new, one is still its old self; no temporary file is left.
  int stillOld = 0;
  // Every destination entry must be a plain file holding either its old or its new content, never
  // a mix or a truncated copy.
  for (const TEntry& entry : Read(FDest).Entries) {
    ASSERT_EQ(entry.Kind, TKind::File) << Printable(entry.Path);
    // The files lie at the root, so entry.Path is the bare name ("3", for example), and "old " +
    // Path rebuilds exactly what was written there.
    const bool isOld = entry.Content == QByteArray("old ") + entry.Path;
    EXPECT_TRUE(isOld || entry.Content == QByteArray("new content ") + entry.Path);
    stillOld += isOld;
  }
  // Exactly one file kept its old content: the one whose copy met ENOSPC.
  EXPECT_EQ(stillOld, 1);
  // The failed copy's temporary is removed too, not only left unrenamed.
  EXPECT_FALSE(HasTemporaries(FDest));
}

// Failing the clone with EOPNOTSUPP and copy_file_range with EXDEV leaves the chunked
// read-and-write copy. With 1 MiB chunks, the 48 MiB file takes 48 reads, so fewer reads of
// big.bin prove the terminate cut the copy short.
TEST_P(CopyAndMirror, TerminateDuringALargeCopyLeavesNoPartialFileAndCountsOnlyWholeFiles) {
  Dest().SetDestinationType(GetParam());
  // 48 << 20 is 48 MiB, so the copy is long enough to be stopped midway.
  Write(FSource, {File("big.bin").Size(48 << 20), File("small.txt", "s")});
  // Copied in 1 MiB chunks, each a chance to hold the pause.
  FileOps::TFaultScope faults;
  faults.Fail({FileOps::TOp::Ficlone, "", 1, EOPNOTSUPP, 0});
  faults.Fail({FileOps::TOp::CopyFileRange, "", 1, EXDEV, 0});
  // The pause is held inside the file's copy, which the terminate then cancels.
  EXPECT_EQ(RunAndTerminateWhenCopying(), resTerminatedByUser) << Log();
  // Cancelling a copy in progress logs no error.
  EXPECT_EQ(FHarness.ErrorCount(), 0) << Log();
  // The small file may be copied before the stop; the big one never is, nor counted.
  const TTree copied = Read(FDest);
  // A partly copied big.bin is never visible under its final name.
  EXPECT_EQ(copied.Find("big.bin"), nullptr) << Log();
  // Whether small.txt was copied depends on the walk's order. The expected counts follow whichever
  // happened.
  const int onDisk = copied.Find("small.txt") != nullptr ? 1 : 0;
  // The big file counts neither as copied nor as failed. Only small.txt can add to the counts.
  EXPECT_TRUE(Counted(onDisk, 2, onDisk, 0, 0, 0));
  // The copy was cut short, not finished before the terminate came.
  EXPECT_LT(faults.Calls(FileOps::TOp::Read, "big.bin"), 48);
}

// Folders the run creates, the destination root and its missing parent included, take their source
// folder's permission bits, times and, when running as root, owner and group.
TEST_P(CopyAndMirror, CreatedFoldersTakeTheirSourceFoldersModeOwnerAndTime) {
  Dest().SetDestinationType(GetParam());
  // Neither "new" nor "backup" exists yet, so the run creates both before copying.
  const QString dest = FDest + QStringLiteral("/new/backup"); // the root is created too
  Dest().SetDestinationVar(dest);
  const TTree tree{
      Folder("private").Mode(0700).MTime(cOld),
      File("private/a.txt", "a").Mode(0644).MTime(cOld),
      Folder("private/inner").Mode(0750).MTime(cOld.addDays(1)),
      File("private/inner/b.txt", "b").MTime(cOld),
      Folder("empty").Mode(0710).MTime(cOld),
  };
  Write(FSource, tree);
  // The source root's own mode is set apart from the tree's, so the created destination root can
  // be checked against it below.
  ASSERT_EQ(::chmod(QFile::encodeName(FSource).constData(), 0750), 0);
  const QByteArray privateFolder = NativePath(FSource, "private");
  // Only root can hand a file to another user, so the owner checks run only then.
  const bool root = ::geteuid() == 0;
  if (root) {
    // 4321 and 4322 are arbitrary ids that differ from the test user, so a folder created with the
    // runner's default owner would show.
    ASSERT_EQ(::chown(privateFolder.constData(), 4321, 4322), 0);
  }
  // With empty folders copied, "empty" must appear with mode 0710 and its time, not just be
  // skipped.
  Source().SetCopyEmptyDirectories(true);
  EXPECT_EQ(Run(), resSuccess) << Log();
  // aFolderTime adds folder times to the compared attributes. Without it, times set too early and
  // then bumped by later writes would go unnoticed.
  const unsigned attributes = DefaultAttributes | aFolderTime;
  EXPECT_TRUE(Matches(Read(FSource, attributes), Read(dest, attributes)));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(dest).constData(), &st), 0);
  // The mask 07777 keeps the permission bits with setuid, setgid and sticky, so any change of
  // special bits shows.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  if (root) {
    ASSERT_EQ(::stat(NativePath(dest, "private").constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
}

// A kill just after the copy created a folder named _name (or a temporary folder): from then on
// every call fails, so the disk keeps what the kill would have left.
FileOps::TFaultScope* gKillScope = nullptr;
// The name of the created folder after which every later call fails. KillingMkdirat compares it
// with the last path component.
const char* gKillAfterName = nullptr;

// Runs the real mkdirat first, so the folder exists just as it would at the moment of a kill. Only
// then, if this is the folder chosen or a temporary folder, every later call fails.
int KillingMkdirat(int _dirFd, const char* _path, mode_t _mode) {
  const int result = FileOps::SystemTable().Mkdirat(_dirFd, _path, _mode);
  // The last path component: "new/backup" gives "backup", and a bare "shared" stays as it is.
  const char* slash = std::strrchr(_path, '/');
  const char* name = slash != nullptr ? slash + 1 : _path;
  // Only a successful creation counts. A failed mkdirat leaves nothing a kill could have left.
  if (result == 0 && gKillScope != nullptr &&
      (std::strcmp(name, gKillAfterName) == 0 || IsTemporaryNameOf(name, {}))) {
    // Each operation the table knows fails with EIO from now on. Closes still succeed, so the run
    // can give back its descriptors while nothing else it does reaches the disk.
    for (int op = 0; op < static_cast<int>(FileOps::TOp::Count_); ++op)
      if (op != static_cast<int>(FileOps::TOp::Close) &&
          op != static_cast<int>(FileOps::TOp::CloseDir))
        gKillScope->Fail({static_cast<FileOps::TOp>(op), "", 1, EIO, 0});
    // Cleared so the failures are armed only once, and so the test can see afterwards that a
    // folder was created at all.
    gKillScope = nullptr;
  }
  // The real call's result is returned unchanged, even when it armed the failures.
  return result;
}

// The destination root below a missing folder, or an existing root and a folder below it.
class FolderCreationKilled
    : public CopyScene,
      public ::testing::WithParamInterface<std::tuple<TCopyDestinationType, bool>> {};

// A run is stopped in effect right after it makes a folder. The next normal run must leave every
// folder with its source's mode, owner and time, and no temporary.
TEST_P(FolderCreationKilled, NeverLeavesAFolderPrivateAndTheNextRunFinishesIt) {
  // type is the copy or mirror. killedAtRoot chooses whether the folder after which calls fail is
  // the destination root or the subfolder "shared".
  const auto [type, killedAtRoot] = GetParam();
  Dest().SetDestinationType(type);
  const QString dest = FDest + QStringLiteral("/new/backup");
  Dest().SetDestinationVar(dest);
  // "shared" has mode 0750 and its file 0644, so a folder left with a default or private mode
  // shows.
  Write(FSource, {Folder("shared").Mode(0750), File("shared/a.txt", "a").Mode(0644)});
  ASSERT_EQ(::chmod(QFile::encodeName(FSource).constData(), 0751), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(NativePath(FSource, "shared").constData(), 4321, 4322), 0);
  }
  // With the root already there, the first folder the run creates is "shared", so the kill falls
  // after that one.
  if (!killedAtRoot) {
    ASSERT_TRUE(QDir().mkpath(dest));
  }
  {
    // A copy of the real call table with only Mkdirat replaced, installed for this block's run
    // alone.
    FileOps::TTable table = FileOps::SystemTable();
    table.Mkdirat = &KillingMkdirat;
    const FileOps::TTableScope tableScope(table);
    FileOps::TFaultScope faults;
    // Arms KillingMkdirat with this block's failure scope. The scope dies at the closing brace, so
    // the pointer is cleared before that.
    gKillScope = &faults;
    // "backup" is the destination root's last component, and "shared" is the subfolder's.
    gKillAfterName = killedAtRoot ? "backup" : "shared";
    // The result does not matter. Only what is on disk afterwards is checked.
    Run();
    // Still set means KillingMkdirat never saw its folder created, so nothing was cut off and the
    // test would prove nothing.
    EXPECT_EQ(gKillScope, nullptr) << "no folder was created";
    // Cleared even when the expectation failed, so the pointer never outlives the scope it points
    // to.
    gKillScope = nullptr;
  }
  // The next run starts after what the killed one left was written.
  FClock->SetNow(QDateTime::currentDateTime().addSecs(1));
  // The next run, with the real call table, must succeed from whatever the killed run left.
  EXPECT_EQ(Run(), resSuccess) << Log();
  const unsigned attributes = DefaultAttributes | aFolderTime;
  // Modes, contents and folder times all match the source, whichever folder the kill followed.
  EXPECT_TRUE(Matches(Read(FSource, attributes), Read(dest, attributes)));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(dest).constData(), &st), 0);
  // The root's mode comes from the source root only when this run created the root. In the other
  // case the test made it itself with mkpath.
  if (killedAtRoot) {
    EXPECT_EQ(st.st_mode & 07777, 0751u);
  }
  ASSERT_EQ(::stat(NativePath(dest, "shared").constData(), &st), 0);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
  // FDest is the parent of the destination root, so this also catches a temporary folder left
  // beside "new".
  EXPECT_FALSE(HasTemporaries(FDest)) << Log();
}

// Four instances: copy or mirror, each with the kill after the root or after the subfolder.
INSTANTIATE_TEST_SUITE_P(Folders, FolderCreationKilled,
                         ::testing::Combine(::testing::Values(bdtDirectory, bdtMirror),
                                            ::testing::Bool()),
                         [](const auto& _info) {
                           // Names such as "MirrorRoot" or "CopySubfolder" are built from the two
                           // parameters.
                           return std::string(std::get<0>(_info.param) == bdtMirror ? "Mirror"
                                                                                    : "Copy") +
                                  (std::get<1>(_info.param) ? "Root" : "Subfolder");
                         });

// Two folders with their own modes, made when a rename into the ".zt-" temporary's final name is
// refused.
TEST_F(CopyScene, FoldersAreMadeUnderTheirNamesWhereARenameCannotKeepAName) {
  // Some network file systems refuse RENAME_NOREPLACE: the folders are made as before, and the
  // refusal is met once.
  Write(FSource, {Folder("shared").Mode(0750), File("shared/a.txt", "a"), Folder("more").Mode(0700),
                  File("more/b.txt", "b")});
  // A rename of a path containing "/.zt-" fails with EINVAL, the way a file system without
  // RENAME_NOREPLACE answers.
  const auto faults = FileOps::InjectFailure({FileOps::TOp::Rename, "/.zt-", 1, EINVAL, 0});
  EXPECT_EQ(Run(), resSuccess) << Log();
  // One rename attempt in all: after the first refusal the run makes the second folder under its
  // own name without trying again.
  EXPECT_EQ(faults.Calls(FileOps::TOp::Rename, "/.zt-"), 1);
  // Both folders still end with their source modes and contents.
  EXPECT_TRUE(Matches(Read(FSource), Read(FDest)));
  EXPECT_FALSE(HasTemporaries(FDest));
}

// ---- Temporaries a killed run left, and names that only look like them ----

void SetMTime(const QByteArray& _path, const QDateTime& _time) {
  // The access time is left alone with UTIME_OMIT. Only the modification time is set, to whole
  // seconds.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {_time.toSecsSinceEpoch(), 0}};
  // AT_SYMLINK_NOFOLLOW sets the link's own time when the path is a link, not its target's.
  ASSERT_EQ(::utimensat(AT_FDCWD, _path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

bool Exists(const QByteArray& _path) {
  struct stat st {};
  // lstat does not follow links, so a link whose target is missing still exists here.
  return ::lstat(_path.constData(), &st) == 0;
}

// An entry held as a live writer holds its temporary.
class THeld final {
public:
  // Opens the entry read-only, which works for folders too, and takes an exclusive flock without
  // waiting. If something already holds the lock, the expectation fails at once instead of
  // blocking.
  explicit THeld(const QByteArray& _path) : FFd(::open(_path.constData(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(FFd, 0);
    EXPECT_EQ(::flock(FFd, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the descriptor releases the lock when the holder goes out of scope.
  ~THeld() { ::close(FFd); }
  // Copies are deleted, since two holders would close the same descriptor twice.
  THeld(const THeld&) = delete;
  THeld& operator=(const THeld&) = delete;

private:
  int FFd;
};

// The exact information line of one removed temporary, with its full path.
QString RemovedLine(const QString& _path) {
  return LangStringFmt(S_COPY_TEMPORARY_REMOVED, _path);
}

// A file and a folder with temporary names, both with the old time, must be removed by the next
// run, with one line for each.
TEST_P(CopyAndMirror, TemporariesAKilledRunLeftAreRemovedWithALine) {
  Dest().SetDestinationType(GetParam());
  Write(FSource, {File("a.txt", "a").MTime(cOld), File("sub/b.txt", "b").MTime(cOld)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  // A safe copy's file in the root; a folder being made in a folder with nothing more to copy.
  const QByteArray file = NewTemporaryName();
  // Inside "sub", which has nothing new to copy, so the run must find leftovers in folders it does
  // not otherwise write to.
  const QByteArray folder = "sub/" + NewTemporaryName();
  // Both take the old time, so neither looks newer than the run's start.
  Write(FDest, {File(file, "half a copy").MTime(cOld), Folder(folder).MTime(cOld)});
  ASSERT_EQ(Run(), resSuccess) << Log();
  // After the run the destination holds only what the source has: both leftovers are gone.
  EXPECT_TRUE(Matches(Read(FSource), Read(FDest))) << Log();
  // Each leftover gets its own line with its full path under FDest.
  for (const QByteArray& path : {file, folder})
    EXPECT_TRUE(FHarness.HasLine(RemovedLine(FDest + u'/' + QString::fromUtf8(path)), ltInfo))
        << Log();
}

// Temporaries that are newer than the run, held by a live writer, not empty, or a link are kept.
// So is a look-alike name the copy never made, except where a mirror deletes it as a file the
// source lacks.
TEST_P(CopyAndMirror, NamesLikeTemporariesThatNoKilledRunLeftAreKept) {
  Dest().SetDestinationType(GetParam());
  Write(FSource, {File("a.txt", "a")});
  // A name of the pattern that the copy did not make: the user's own file, which a mirror
  // deletes as it deletes any file the source does not have.
  const QByteArray users = ".zt-abcdefghijkl.tmp";
  ASSERT_FALSE(IsTemporaryNameOf(users.constData(), {}));
  // A real temporary, but its time is 60 seconds after cNow, so it was written after the run
  // began.
  const QByteArray newer = NewTemporaryName();
  // A folder whose time is one second after cNow.
  const QByteArray making = NewTemporaryName();
  const QByteArray held = NewTemporaryName();
  const QByteArray heldFolder = NewTemporaryName();
  // A folder with a file in it. Its time is set to old below, so only its content keeps it.
  const QByteArray full = NewTemporaryName();
  // A link with a temporary name, pointing at a.txt. It must stay.
  const QByteArray link = NewTemporaryName();
  Write(FDest, {
                   File(users, "mine").MTime(cOld),
                   File(newer, "written since the run started").MTime(cNow.addSecs(60)),
                   Folder(making).MTime(cNow.addSecs(1)), // another run is making it
                   File(held, "being written").MTime(cOld),
                   Folder(heldFolder).MTime(cOld),
                   File(full + "/inside", "not empty"),
                   Link(link, "a.txt"),
               });
  // Set after Write because creating "inside" bumps the folder's time. Only now does the folder
  // look old.
  SetMTime(NativePath(FDest, full), cOld);
  // The file stays locked for the whole run and is released when the test ends.
  const THeld heldFile(NativePath(FDest, held));
  // The same lock on a folder with a temporary name.
  const THeld heldMaking(NativePath(FDest, heldFolder));
  ASSERT_EQ(Run(), resSuccess) << Log();
  // All six entries with real temporary names survive, each for its own reason.
  for (const QByteArray& name : {newer, making, held, heldFolder, full, link})
    EXPECT_TRUE(Exists(NativePath(FDest, name))) << name.constData() << "\n" << Log();
  // The user's look-alike survives a copy. A mirror deletes it like any file the source does not
  // have.
  EXPECT_EQ(Exists(NativePath(FDest, users)), GetParam() != bdtMirror) << Log();
  // The text before the first double quote is the removal line without its path, so no removal
  // line of any kind may appear.
  EXPECT_FALSE(FHarness.HasLine(RemovedLine(QString()).section(u'"', 0, 0), ltInfo)) << Log();
}

// Making a missing destination root also clears folders a killed run left beside it. It keeps
// those that another run may still be making or holds.
TEST_F(CopyScene, MakingTheRootRemovesOnlyTheFoldersAKilledRunLeftBesideIt) {
  Write(FSource, {File("a.txt", "a")});
  const QString dest = FDest + QStringLiteral("/backup");
  Dest().SetDestinationVar(dest);
  // Old and unheld: this one must go.
  const QByteArray killed = NewTemporaryName();
  // Its time lies after cNow, so another run may be making it now.
  const QByteArray making = NewTemporaryName();
  // Old, but held through a flock during the run.
  const QByteArray held = NewTemporaryName();
  Write(FDest, {Folder(killed).MTime(cOld), Folder(making).MTime(cNow.addSecs(1)),
                Folder(held).MTime(cOld)});
  const THeld holder(NativePath(FDest, held));
  ASSERT_EQ(Run(), resSuccess) << Log();
  // The stale folder is removed, and its line names it under FDest, the root's parent.
  EXPECT_FALSE(Exists(NativePath(FDest, killed)));
  EXPECT_TRUE(FHarness.HasLine(RemovedLine(FDest + u'/' + QString::fromUtf8(killed)), ltInfo))
      << Log();
  // Both the newer folder and the held folder are left in place.
  EXPECT_TRUE(Exists(NativePath(FDest, making)));
  EXPECT_TRUE(Exists(NativePath(FDest, held)));
}

// ---- Folder times ----

TEST_P(CopyAndMirror, FolderTimesAKillLeftAreSetOnTheNextRun) {
  // Only a mirror deletes pruned/gone.txt, so only then does "pruned" get a write the run must
  // undo.
  const bool mirror = GetParam() == bdtMirror;
  Dest().SetDestinationType(GetParam());
  // Each folder's time lies a day apart from the others, so a folder given its neighbour's time
  // would show.
  Write(FSource, {
                     File("done/a.txt", "a").MTime(cOld),
                     File("right/a.txt", "a").MTime(cOld),
                     File("deep/inner/b.txt", "b").MTime(cOld),
                     File("pruned/a.txt", "a").MTime(cOld),
                     Folder("done").MTime(cOld),
                     Folder("right").MTime(cOld.addDays(1)),
                     Folder("deep").MTime(cOld.addDays(2)),
                     Folder("deep/inner").MTime(cOld.addDays(3)),
                     Folder("pruned").MTime(cOld.addDays(4)),
                 });
  // A first run brings every folder time into line, so only what follows can spoil them.
  ASSERT_EQ(Run(), resSuccess) << Log();
  const unsigned attributes = DefaultAttributes | aFolderTime;
  ASSERT_TRUE(Matches(Read(FSource, attributes), Read(FDest, attributes))) << Log();
  // A kill left the times its writes gave: in a folder with nothing more to copy, and in one
  // (below a folder with nothing of its own) that the next run copies a new file into.
  SetMTime(NativePath(FDest, "done"), cNow);
  // "deep" gets nothing of its own, but a new file goes into "deep/inner" below it.
  SetMTime(NativePath(FDest, "deep"), cNow);
  SetMTime(NativePath(FDest, "deep/inner"), cNow);
  // A folder with the right time that the next run copies into, or deletes from.
  Write(FSource,
        {File("right/new.txt", "new").MTime(cOld), Folder("right").MTime(cOld.addDays(1)),
         File("deep/inner/c.txt", "c").MTime(cOld), Folder("deep/inner").MTime(cOld.addDays(3))});
  // Only for the mirror: an extra file in "pruned" that the run deletes. The folder's time is set
  // right beforehand, so only the deletion can spoil it.
  if (mirror) {
    Write(FDest, {File("pruned/gone.txt", "gone"), Folder("pruned").MTime(cOld.addDays(4))});
  }
  // After the copy and the deletions, every folder time must be restored, including those of
  // folders that were only written into this run.
  ASSERT_EQ(Run(), resSuccess) << Log();
  // The new files and the restored times now match the source exactly.
  EXPECT_TRUE(Matches(Read(FSource, attributes), Read(FDest, attributes))) << Log();
}

// Times written through a descriptor (a folder's, or a copy's).
std::atomic<int> gTimeWrites = 0;
// Counts only calls with a null path, the form that sets the times of an open descriptor. Then it
// passes every call on to the real utimensat.
int UtimensatCounted(int _dirFd, const char* _path, const struct timespec _times[2], int _flags) {
  if (_path == nullptr)
    ++gTimeWrites;
  return FileOps::SystemTable().Utimensat(_dirFd, _path, _times, _flags);
}

// Empty folders copied as such keep their right time without a write. One with a wrong time still
// gets its source's.
TEST_P(CopyAndMirror, EmptyFoldersCopiedAsSuchKeepARightTimeUnwritten) {
  Dest().SetDestinationType(GetParam());
  // Without this, the empty folders would not be copied at all.
  Source().SetCopyEmptyDirectories(true);
  // "outer" has nothing but the empty "inner", and "full" holds one file, so both kinds of folder
  // are present.
  Write(FSource, {Folder("empty").MTime(cOld), Folder("outer/inner").MTime(cOld.addDays(1)),
                  Folder("outer").MTime(cOld.addDays(2)), File("full/a.txt", "a").MTime(cOld),
                  Folder("full").MTime(cOld.addDays(3))});
  // The first run creates and times every folder.
  ASSERT_EQ(Run(), resSuccess) << Log();
  const unsigned attributes = DefaultAttributes | aFolderTime;
  ASSERT_TRUE(Matches(Read(FSource, attributes), Read(FDest, attributes))) << Log();
  // Every empty folder is opened again; none whose time is right is written.
  FileOps::TTable table = FileOps::SystemTable();
  // Only descriptor time writes go through UtimensatCounted, so the count covers folders and
  // copies alike.
  table.Utimensat = &UtimensatCounted;
  gTimeWrites = 0;
  {
    const FileOps::TTableScope scope(table);
    // Nothing changed, so the run reopens the empty folders but must not write a time that is
    // already right.
    ASSERT_EQ(Run(), resSuccess) << Log();
  }
  // Zero proves that a folder with the right time is left untouched.
  EXPECT_EQ(gTimeWrites, 0);
  // One whose time is wrong still takes its source's.
  SetMTime(NativePath(FDest, "outer/inner"), cNow);
  // One wrong time, on "outer/inner", is enough for the next run to write it again.
  ASSERT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Matches(Read(FSource, attributes), Read(FDest, attributes))) << Log();
}

// Both the plain copy and the mirror run every CopyAndMirror test.
INSTANTIATE_TEST_SUITE_P(DestinationTypes, CopyAndMirror,
                         ::testing::Values(bdtDirectory, bdtMirror), [](const auto& _info) {
                           return std::string(_info.param == bdtMirror ? "Mirror" : "Copy");
                         });

// ---- Links below the destination ----

// Calls an action once, when the copy opens a chosen file: a change made between two of the
// run's calls.
std::function<void(const char*)> gOnOpenHook;
// The hook runs before the real open, so its action takes effect between the run's previous call
// and this open.
int OpenatWithHook(int _dirFd, const char* _path, int _flags, mode_t _mode) {
  if (gOnOpenHook)
    gOnOpenHook(_path);
  return FileOps::SystemTable().Openat(_dirFd, _path, _flags, _mode);
}

// Installs OpenatWithHook for its lifetime and runs one action at a chosen open. FTable is
// declared before FScope, so it is built first and FScope is made from the full system table.
class TOnOpenScope {
public:
  // _nth: the how-manieth open of a path ending in _name acts (the walk's order of a folder's
  // files is the file system's).
  TOnOpenScope(const char* _name, std::function<void()> _action, int _nth = 1) {
    // The hook is set in FTable only after FScope was constructed from it.
    FTable.Openat = &OpenatWithHook;
    // The lambda owns its copies of the name, the action and a countdown of matching opens.
    // mutable lets the countdown go down.
    gOnOpenHook = [name = QByteArray(_name), action = std::move(_action),
                   left = _nth](const char* _path) mutable {
      // A path matches when it ends in the name, so "a.txt" also matches "sub/a.txt". With _nth 2,
      // the first matching open only counts down.
      if (QByteArray(_path).endsWith(name) && action && --left == 0) {
        // Copied first, because clearing gOnOpenHook destroys this lambda and the action it holds.
        // The call then goes through the copy.
        const auto act = action;
        // Cleared before the action, so an open inside the action cannot fire the hook again.
        gOnOpenHook = nullptr; // once
        act();
      }
    };
  }
  // A hook that never fired must not outlive the scope into later tests.
  ~TOnOpenScope() { gOnOpenHook = nullptr; }
  TOnOpenScope(const TOnOpenScope&) = delete;
  TOnOpenScope& operator=(const TOnOpenScope&) = delete;

private:
  FileOps::TTable FTable = FileOps::SystemTable();
  FileOps::TTableScope FScope{FTable};
};

// Puts a link to _target in the place of the folder _folder, which moves aside.
void SwapFolderForLink(const QString& _folder, const QString& _target) {
  // The folder is moved aside, not deleted, so its content stays out of the way and untouched.
  const QByteArray folder = QFile::encodeName(_folder);
  ASSERT_EQ(::rename(folder.constData(), (folder + ".moved").constData()), 0);
  // A link now has the folder's exact path, pointing at _target.
  ASSERT_EQ(::symlink(QFile::encodeName(_target).constData(), folder.constData()), 0);
}

// "sub" in the destination is a link to a folder outside before the run even starts. Neither kind
// of run may write or delete through it.
TEST_P(CopyAndMirror, LinkInPlaceOfADestinationFolderIsNeverFollowed) {
  Dest().SetDestinationType(GetParam());
  const QString outside = TestEnv::MakeTempDir(QStringLiteral("outside"));
  const TTree elsewhere{File("keep.txt", "outside"), File("a.txt", "outside a")};
  Write(outside, elsewhere);
  Write(FSource, {File("top.txt", "t"), File("sub/a.txt", "new a"), File("sub/deeper/b", "b")});
  // The outside folder holds keep.txt, a file the source lacks, and an a.txt the run would
  // overwrite.
  Write(FDest, {Link("sub", QFile::encodeName(outside))});
  const TTaskExecuteResult result = Run();
  // The outside folder stays exactly as written in both modes.
  EXPECT_TRUE(Matches(elsewhere, Read(outside))) << Log();
  // A mirror removes the link itself as an entry the source lacks, then creates the real folder.
  if (GetParam() == bdtMirror) {
    // The mirror replaces the link (an entry the source does not have) by the real folder.
    EXPECT_EQ(result, resSuccess) << Log();
    EXPECT_TRUE(Matches(Read(FSource), Read(FDest)));
    // keep.txt was never seen: the mirror did not list the outside folder to delete it.
    EXPECT_FALSE(FHarness.HasLine(QStringLiteral("keep.txt"), ltInfo)) << Log();
  } else {
    // A copy cannot put its folder in place of the link, so the run fails.
    EXPECT_EQ(result, resError);
    const QString sub = FDest + QStringLiteral("/sub");
    // One error line for "sub": its creation failed because it is a link.
    EXPECT_TRUE(FHarness.HasLine(
        LangStringFmt(S_CREATE_DEST_DIR_FAILED, sub, LangStringFmt(S_COPY_DEST_LINK, sub)),
        ltError))
        << Log();
    // One line for the folder, none for its files.
    EXPECT_FALSE(FHarness.HasLine(QStringLiteral("a.txt"), ltError)) << Log();
    EXPECT_FALSE(FHarness.HasLine(QStringLiteral("deeper"), ltError)) << Log();
    // The counts show only top.txt copied, and the other two files failed with the folder.
    EXPECT_TRUE(Counted(1, 3, 1, 0, 0, 2));
  }
}

// "sub" is swapped for a link to an outside folder during the run. Nothing there may be
// overwritten, written or, in a mirror, deleted.
TEST_P(CopyAndMirror, FolderSwappedForALinkDuringTheRunIsNeverFollowed) {
  Dest().SetDestinationType(GetParam());
  const TTree elsewhere{File("a.txt", "outside a"), File("b.txt", "outside b"),
                        File("stale.txt", "outside stale")};
  // The new files have the current time, so they count as changed against the old a.txt in the
  // destination.
  Write(FSource, {File("top.txt", "t").MTime(cNow), File("sub/a.txt", "new a").MTime(cNow),
                  File("sub/b.txt", "new b").MTime(cNow)});
  // Swapped before the walk reaches the folder, and while it copies the folder's files.
  for (const char* swapAt : {"top.txt", "sub/a.txt"}) {
    SCOPED_TRACE(swapAt);
    const QString outside = TestEnv::MakeTempDir(QStringLiteral("outside"));
    Write(outside, elsewhere);
    // A fresh destination for each swap moment, since the previous pass left "sub" as a link.
    const QString dest = TestEnv::MakeTempDir(QStringLiteral("dst"));
    Dest().SetDestinationVar(dest);
    // stale.txt lies in the destination only. A mirror following the link would delete the outside
    // stale.txt.
    Write(dest, {File("sub/a.txt", "old a").MTime(cOld), File("sub/stale.txt", "stale")});
    {
      // The hook wants a bare name: "top.txt" stays as it is, and "sub/a.txt" becomes "a.txt".
      const TOnOpenScope swap(QByteArray(swapAt).mid(QByteArray(swapAt).lastIndexOf('/') + 1),
                              [&] { SwapFolderForLink(dest + QStringLiteral("/sub"), outside); });
      // The result varies with the moment. Only what lies outside is checked.
      Run();
    }
    // All three outside files survive unchanged at both moments.
    EXPECT_TRUE(Matches(elsewhere, Read(outside))) << Log();
  }
}

// The separate archive files are written into "sub". When "sub" turns into a link midway, the
// second archive must not land outside.
TEST_F(CopyScene, SeparateArchivesNeverGoThroughAFolderSwappedForALink) {
  Dest().SetDestinationType(bdtSeparateZips);
  const QString outside = TestEnv::MakeTempDir(QStringLiteral("outside"));
  // The outside files carry the very names the archives would take, so a write through the link
  // would replace them.
  const TTree elsewhere{File("a.txt.zip", "outside a"), File("b.txt.zip", "outside b")};
  Write(outside, elsewhere);
  Write(FSource, {File("sub/a.txt", "new a"), File("sub/b.txt", "new b")});
  // "sub" already exists, so the run does not create it itself before the swap.
  Write(FDest, {Folder("sub")});
  {
    // At the first file: the second is archived entirely after the swap.
    const TOnOpenScope swap(".txt",
                            [&] { SwapFolderForLink(FDest + QStringLiteral("/sub"), outside); });
    // Opening the first ".txt" swaps the folder.
    Run();
  }
  EXPECT_TRUE(Matches(elsewhere, Read(outside))) << Log();
}

// A link planted where versions go: at the versions folder or at the destination folder that
// holds it, before the run or between two of its calls.
struct TVersionLinkCase {
  const char* Name;
  // The same relative path lies below the outside folder, built by dropping the leading "sub".
  const char* Planted; // below the destination; the link points at the same place outside
  int SwapAtFile;      // the source file (1 or 2) whose opening plants it, 0: before the run
  bool Zipped;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const TVersionLinkCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class VersionsBehindALink : public CopyScene,
                            public ::testing::WithParamInterface<TVersionLinkCase> {};

// A link in place of the versions folder, or of the folder holding it, must never make the run
// move, write or delete anything outside, before the run or between its calls.
TEST_P(VersionsBehindALink, NeverMovesWritesOrDeletesOutsideTheDestination) {
  const TVersionLinkCase& c = GetParam();
  Source().SetVersionCount(1); // the clean-up would delete the older versions it meets
  Source().SetVersionZip(c.Zipped);
  // The suffix of a version file, zipped or not, used for the outside files that look like old
  // versions.
  const QByteArray old = c.Zipped ? "-CS.txt.zip" : "-CS.txt";
  // The outside versions bear an old stamp, which the clean-up of a one-version limit would delete
  // if it reached them.
  const TTree elsewhere{File("a.txt", "outside a"), File("b.txt", "outside b"),
                        File("__Versions/a 240101-000000" + old, "outside version a"),
                        File("__Versions/b 240101-000000" + old, "outside version b")};
  const QString outside = TestEnv::MakeTempDir(QStringLiteral("outside"));
  Write(outside, elsewhere);
  Write(FSource, {File("sub/a.txt", "new a").MTime(cNow), File("sub/b.txt", "new b").MTime(cNow)});
  // Both destination files are older than the source, so each gets a version. The versions folder
  // exists in advance.
  Write(FDest, {File("sub/a.txt", "old a").MTime(cOld), File("sub/b.txt", "old b").MTime(cOld),
                Folder("sub/__Versions")});
  const QString planted = FDest + u'/' + QString::fromLatin1(c.Planted);
  // mid(3) drops "sub": "sub/__Versions" gives "/__Versions", and "sub" gives an empty string, the
  // outside folder itself.
  const QString target = outside + QString::fromLatin1(c.Planted).mid(3); // without "sub"
  if (c.SwapAtFile == 0) {
    SwapFolderForLink(planted, target);
    Run();
  } else {
    // Every ".txt" a run opens: each source file, and a zipped version's file after its own.
    const int nth = c.SwapAtFile == 1 ? 1 : (c.Zipped ? 3 : 2);
    const TOnOpenScope swap(
        ".txt", [&] { SwapFolderForLink(planted, target); }, nth);
    Run();
  }
  // Nothing outside changed, whichever link and moment.
  EXPECT_TRUE(Matches(elsewhere, Read(outside))) << Log();
  // The link error line is required only when the link was there before the run started.
  if (c.SwapAtFile == 0) {
    EXPECT_TRUE(FHarness.HasLine(LangStringFmt(S_COPY_DEST_LINK, planted), ltError)) << Log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Planted, VersionsBehindALink,
    ::testing::Values(
        TVersionLinkCase{"VersionsFolderBeforeTheRun", "sub/__Versions", 0, false},
        TVersionLinkCase{"VersionsFolderAfterTheFirstVersion", "sub/__Versions", 2, false},
        TVersionLinkCase{"SubfolderBeforeTheRun", "sub", 0, false},
        TVersionLinkCase{"SubfolderWhileItsFilesAreCopied", "sub", 1, false},
        TVersionLinkCase{"ZippedVersionsFolderBeforeTheRun", "sub/__Versions", 0, true},
        TVersionLinkCase{"ZippedVersionsFolderAfterTheFirstVersion", "sub/__Versions", 2, true},
        TVersionLinkCase{"ZippedSubfolderWhileItsFilesAreCopied", "sub", 1, true}),
    [](const auto& _info) { return std::string(_info.param.Name); });

// Entries that someone else removed after the scan are not logged or counted as the mirror's own
// deletions.
TEST_F(CopyScene, MirrorCountsNoDeletionOfWhatWasGoneAlready) {
  Dest().SetDestinationType(bdtMirror);
  Source().SetLogDeletedItems(true);
  Write(FSource, {File("top.txt", "t")});
  Write(FDest, {File("top.txt", "t"), File("gone.txt", "g"), File("olddir/x", "x"),
                File("deleted.txt", "d")});
  {
    // Someone else removes two of them after the scan.
    const TOnOpenScope vanish("top.txt", [&] {
      // Runs when top.txt is opened, after the scan listed gone.txt and olddir.
      ASSERT_TRUE(QFile::remove(FDest + QStringLiteral("/gone.txt")));
      ASSERT_TRUE(QDir(FDest + QStringLiteral("/olddir")).removeRecursively());
    });
    // top.txt is the same on both sides. cmAll copies it anyway, so its open happens and the
    // removal runs.
    Source().SetCopyMode(cmAll);
    EXPECT_EQ(Run(), resSuccess) << Log();
  }
  const QString deleted = LoadString(S_ITEM_DELETED) + QStringLiteral(" - ");
  // deleted.txt, still there, is the mirror's own deletion and gets its line.
  EXPECT_TRUE(FHarness.HasLine(deleted + FDest + QStringLiteral("/deleted.txt"), ltInfo)) << Log();
  EXPECT_FALSE(FHarness.HasLine(deleted + FDest + QStringLiteral("/gone.txt"), ltInfo)) << Log();
  EXPECT_FALSE(FHarness.HasLine(deleted + FDest + QStringLiteral("/olddir"), ltInfo)) << Log();
  // One deletion in the counts: deleted.txt alone.
  EXPECT_TRUE(Counted(1, 1, 0, 1, 1, 0));
}

// ---- Mirror ----

TEST_F(CopyScene, MirrorDeletesOnlyWhatTheSourceNoLongerHas) {
  // Three rules at once: an exclude mask, versions, and the mirror's deletions.
  Dest().SetDestinationType(bdtMirror);
  // run.log is excluded but still present in the source. The mirror must keep the older
  // destination copy, not delete it.
  Source().SetExcludeFilesMask(QStringLiteral("*.log"));
  // Versions are on, so the versions folder belongs to the task, not to stray files.
  Source().SetVersionCount(2);
  Write(FSource, {File("keep.txt", "k"), File("run.log", "log"), File("sub/x", "x")});
  Write(FDest, {File("keep.txt", "k"), File("gone.txt", "g"), File("olddir/y", "y"),
                File("run.log", "older log"), File("__Versions/keep 240101-000000-CS.txt", "v")});
  // gone.txt and olddir exist only in the destination.
  EXPECT_EQ(Run(), resSuccess) << Log();
  // Excluded files stay (the source has them), so does the versions folder.
  EXPECT_TRUE(Matches({File("keep.txt", "k"), File("run.log", "older log"), File("sub/x", "x"),
                       File("__Versions/keep 240101-000000-CS.txt", "v")},
                      Read(FDest)));
  const QString deleted = LoadString(S_ITEM_DELETED) + QStringLiteral(" - ");
  EXPECT_TRUE(FHarness.HasLine(deleted + FDest + QStringLiteral("/gone.txt"), ltInfo)) << Log();
  // A deleted folder gets one line for the folder, not lines for its files.
  EXPECT_TRUE(FHarness.HasLine(deleted + FDest + QStringLiteral("/olddir"), ltInfo)) << Log();
  // Two deletions are counted: gone.txt and olddir.
  EXPECT_TRUE(Counted(1, 1, 1, 0, 2, 0));
}

// Five destination entries the source lacks are deleted. The summary counts them all, whether
// deletions are logged and whether anything was copied.
TEST_F(CopyScene, MirrorSummaryCountsEveryDeletionWhateverIsLogged) {
  Dest().SetDestinationType(bdtMirror);
  const QString deleted = LoadString(S_ITEM_DELETED) + QStringLiteral(" - ");
  struct TCase {
    bool LogDeleted;
    bool SourceHasAFile;
  };
  // Logged or not with a file to copy, and not logged with an empty source.
  for (const TCase& c : {TCase{false, true}, TCase{true, true}, TCase{false, false}}) {
    SCOPED_TRACE(testing::Message()
                 << "log deleted " << c.LogDeleted << ", a file to copy " << c.SourceHasAFile);
    Source().SetLogDeletedItems(c.LogDeleted);
    // Source and destination are rebuilt for each case, so no case sees another's leftovers.
    ASSERT_TRUE(QDir(FSource).removeRecursively() && QDir().mkpath(FSource));
    ASSERT_TRUE(QDir(FDest).removeRecursively());
    if (c.SourceHasAFile)
      Write(FSource, {File("new.txt", "n")});
    Write(FDest,
          {File("1", "x"), File("2", "x"), File("3", "x"), File("d/4", "x"), File("5", "x")});
    EXPECT_EQ(Run(), resSuccess) << Log();
    const int files = c.SourceHasAFile ? 1 : 0;
    // Five deletion texts are expected in every case, even with logging of deleted items turned
    // off.
    EXPECT_EQ(FHarness.AllTexts().filter(deleted).size(), 5) << Log();
    // files is 1 or 0. Either way, the deletions count 5, and the summary line must carry the same
    // numbers.
    EXPECT_TRUE(Counted(files, files, files, 0, 5, 0));
    // The summary line says what the log shows, also when nothing was copied.
    EXPECT_TRUE(FHarness.HasLine(LangStringFmt(S_COPY_SUMMARY, files, files, FormatByteSize(files),
                                               FormatByteSize(files), files, 0, 5, 0),
                                 ltInfo))
        << Log();
  }
}

// A mirror from a folder inside its destination would delete the destination's other content, so
// the run refuses it.
TEST_F(CopyScene, MirrorOfASourceInsideItsDestinationIsRefused) {
  Dest().SetDestinationType(bdtMirror);
  const QString source = FDest + QStringLiteral("/inside");
  Source().SetSourceDirsVar(source);
  Write(FDest, {File("precious.txt", "p"), File("inside/a", "a")});
  // The refusal is an error, and nothing is copied or deleted.
  EXPECT_EQ(Run(), resError);
  EXPECT_TRUE(FHarness.HasLine(LangStringFmt(S_SKIPPING_SOURCE_SAME_AS_DEST, source), ltError))
      << Log();
  // precious.txt and the source itself survive.
  EXPECT_TRUE(Matches({File("precious.txt", "p"), File("inside/a", "a")}, Read(FDest)));
}

// Opening the source's "sub" fails. The mirror must not then treat "sub" as empty and delete what
// the destination has there.
TEST_F(CopyScene, MirrorOfAnUnreadableFolderDeletesNothingThere) {
  Dest().SetDestinationType(bdtMirror);
  Write(FSource, {File("sub/a", "a"), File("b", "b")});
  Write(FDest, {File("sub/a", "a"), File("sub/only-in-dest", "o"), File("stale", "s")});
  FileOps::TFaultScope faults;
  // The failure applies to a path ending in the source folder's name plus "/sub", so the source
  // root itself still opens.
  faults.Fail({FileOps::TOp::Open, (QDir(FSource).dirName() + QStringLiteral("/sub")).toStdString(),
               1, EACCES, 0});
  // The unreadable folder makes the run an error.
  EXPECT_EQ(Run(), resError);
  EXPECT_TRUE(FHarness.HasLine(
      LangStringFmt(S_COPY_LIST_DIR_FAILED, FSource + QStringLiteral("/sub"), QString()), ltError))
      << Log();
  // only-in-dest survives because its folder could not be read, while "stale" at the root, which
  // was read, is deleted and "b" copied.
  EXPECT_TRUE(
      Matches({File("sub/a", "a"), File("sub/only-in-dest", "o"), File("b", "b")}, Read(FDest)));
}

// Disks that are not mounted must not look like empty folders. A mirror from one would delete
// everything, and a backup to one would fill the disk below the mount point.
TEST_F(CopyScene, UnpluggedDisksAreAbsentNotEmpty) {
  // A fake media root: a folder below it counts only where the mount table mounts a disk.
  const QString media = QDir(TestEnv::MakeTempDir(QStringLiteral("media"))).canonicalPath();
  const QString usb = media + QStringLiteral("/media/ann/USB");
  const QString backupDisk = media + QStringLiteral("/mnt/backup");
  const QString fstabDisk = media + QStringLiteral("/srv/disk");
  QDir().mkpath(usb);
  QDir().mkpath(backupDisk);
  QDir().mkpath(fstabDisk + QStringLiteral("/photos"));
  const QString fstab = media + QStringLiteral("/fstab");
  // fstab writes a space in a path as \040. "noauto" marks a disk listed there but not mounted at
  // boot.
  TestEnv::WriteFile(fstab, "/dev/sdc1 " + QFile::encodeName(fstabDisk).replace(" ", "\\040") +
                                " ext4 noauto 0 2\n");
  TVolumeSources sources;
  sources.MediaRoot = media;
  sources.FstabPath = fstab;
  // The mount table lists only a root file system, so none of the fake disk folders is mounted.
  sources.ReadMountInfo = [] {
    return QByteArray("28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n");
  };
  // The fake media root, fstab and mount table hold only while the scope lives.
  TVolumeSourcesScope scope(sources);

  // Mirroring from the unplugged disk deletes nothing.
  Dest().SetDestinationType(bdtMirror);
  Source().SetSourceDirsVar(usb);
  Write(FDest, {File("photo.jpg", "p")});
  // The source on the unplugged USB path is inaccessible: an error, and nothing deleted.
  EXPECT_EQ(Run(), resError);
  EXPECT_TRUE(FHarness.HasLine(LangStringFmt(S_SOURCE_DIR_INACCESSIBLE, usb), ltError)) << Log();
  // photo.jpg, absent from the source, survives.
  EXPECT_TRUE(Matches({File("photo.jpg", "p")}, Read(FDest)));
  // So does mirroring from a disk the file systems table mounts, while it is not mounted.
  Source().SetSourceDirsVar(fstabDisk + QStringLiteral("/photos"));
  // A folder below a disk that fstab mounts, while it is not mounted, is treated the same.
  EXPECT_EQ(Run(), resError);
  EXPECT_TRUE(FHarness.HasLine(
      LangStringFmt(S_SOURCE_DIR_INACCESSIBLE, fstabDisk + QStringLiteral("/photos")), ltError))
      << Log();
  EXPECT_TRUE(Matches({File("photo.jpg", "p")}, Read(FDest)));

  // Backing up to it does not fill the disk below the mount point.
  Dest().SetDestinationType(bdtDirectory);
  // "daily" below an unmounted mount point would be created on the disk holding the mount point.
  Dest().SetDestinationVar(backupDisk + QStringLiteral("/daily"));
  Source().SetSourceDirsVar(FSource);
  Write(FSource, {File("doc.txt", "d")});
  // The run refuses the destination.
  EXPECT_EQ(Run(), resError);
  // The error names the mount point, not the daily folder.
  EXPECT_TRUE(FHarness.HasLine(LangStringFmt(S_DEST_DRIVE_INACCESSIBLE, backupDisk), ltError))
      << Log();
  // Nothing was created below the mount point.
  EXPECT_TRUE(Matches({}, Read(backupDisk)));
}

// ---- Versions ----

struct TVersionCase {
  const char* Name;
  // The version folder option, given the destination and an outside folder.
  std::function<QString(const QString& _dest, const QString& _other)> VersionDir;
  // Where the versions are expected to end up, given the same two folders.
  std::function<QString(const QString& _dest, const QString& _other)> Folder;
};

void PrintTo(const TVersionCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class Versions : public CopyScene, public ::testing::WithParamInterface<TVersionCase> {};

// Five runs with a limit of three versions. The oldest version is removed and the three newest are
// kept in the chosen folder.
TEST_P(Versions, KeepTheNewestOnesInTheirFolder) {
  const QString other = TestEnv::MakeTempDir(QStringLiteral("versions"));
  Source().SetVersionDirVar(GetParam().VersionDir(FDest, other));
  Source().SetVersionCount(3);
  QStringList stamps;
  // Each run writes new content with the current time, records the stamp, then moves the clock 60
  // seconds on.
  for (int run = 0; run < 5; ++run) {
    Write(FSource, {File("report.docx", "version " + QByteArray::number(run)).MTime(FNow)});
    EXPECT_EQ(Run(), resSuccess) << Log();
    stamps.append(VersionStamp(FNow));
    AdvanceClock(60);
  }
  // Runs 2 to 5 made versions of what the run before had copied; the oldest is gone.
  const QString folder = GetParam().Folder(FDest, other);
  TTree expected{File("report.docx", "version 4")};
  TTree versions;
  // Worked through: run 2 stores "version 1" under stamps[2], run 3 stores "version 2" under
  // stamps[3], and run 4 stores "version 3" under stamps[4]. Run 1's version of "version 0" under
  // stamps[1] was dropped as the fourth.
  for (int run = 1; run <= 3; ++run)
    versions.Entries.push_back(File(("report " + stamps[run + 1] + "-CS.docx").toUtf8(),
                                    "version " + QByteArray::number(run)));
  // Versions kept next to the file share the destination with it. Elsewhere, the version folder
  // holds only the versions.
  if (folder == FDest) {
    expected.Entries.insert(expected.Entries.end(), versions.Entries.begin(),
                            versions.Entries.end());
    EXPECT_TRUE(Matches(expected, Read(FDest)));
  } else {
    EXPECT_TRUE(Matches(versions, Read(folder)));
  }
}

// "." means next to the file, "old" is relative to the destination, and an absolute path points at
// an outside folder.
INSTANTIATE_TEST_SUITE_P(
    Folders, Versions,
    ::testing::Values(TVersionCase{"NextToTheFile", [](auto, auto) { return QStringLiteral("."); },
                                   [](auto _dest, auto) { return _dest; }},
                      TVersionCase{"Relative", [](auto, auto) { return QStringLiteral("old"); },
                                   [](auto _dest, auto) { return _dest + QStringLiteral("/old"); }},
                      TVersionCase{"Absolute", [](auto, auto _other) { return _other; },
                                   [](auto, auto _other) { return _other; }}),
    [](const auto& _info) { return std::string(_info.param.Name); });

// With one version kept, each file's clean-up may delete only its own older versions. A "*" in the
// name must not act as a wildcard.
TEST_F(CopyScene, VersionCleanUpMatchesNamesLiterally) {
  // "a*.txt" is a name like any other: its clean-up must not take the versions of "ab.txt".
  Source().SetVersionDirVar(QStringLiteral("."));
  Source().SetVersionCount(1);
  // Three runs, 60 seconds apart, each changing both files.
  for (int run = 0; run < 3; ++run) {
    Write(FSource, {File("a*.txt", "star " + QByteArray::number(run)).MTime(FNow),
                    File("ab.txt", "ab " + QByteArray::number(run)).MTime(FNow)});
    EXPECT_EQ(Run(), resSuccess) << Log();
    AdvanceClock(60);
  }
  // The last run's clock is FNow minus 60, since the loop advanced once more after it.
  const QString last = VersionStamp(FNow.addSecs(-60));
  // Each file keeps one version, from the second run's content under the last run's stamp. "a*"
  // did not delete "ab"'s version, nor the other way round.
  EXPECT_TRUE(Matches({File("a*.txt", "star 2"), File("ab.txt", "ab 2"),
                       File(("a* " + last + "-CS.txt").toUtf8(), "star 1"),
                       File(("ab " + last + "-CS.txt").toUtf8(), "ab 1")},
                      Read(FDest)));
}

// Versions next to their files look to a mirror like entries the source lacks. They must survive a
// later run.
TEST_F(CopyScene, MirrorKeepsVersionsStoredNextToTheirFiles) {
  Dest().SetDestinationType(bdtMirror);
  Source().SetVersionDirVar(QStringLiteral("."));
  Source().SetVersionCount(2);
  Write(FSource, {File("f.txt", "one").MTime(FNow)});
  // The first run copies "one".
  Run();
  AdvanceClock(60);
  Write(FSource, {File("f.txt", "two").MTime(FNow)});
  // The second run makes a version of "one" under its stamp.
  EXPECT_EQ(Run(), resSuccess) << Log();
  const QString stamp = VersionStamp(FNow);
  AdvanceClock(60);
  // The third run changes nothing but must still leave the version in place.
  EXPECT_EQ(Run(), resSuccess) << Log(); // now the version lies in the mirror's way
  EXPECT_TRUE(Matches({File("f.txt", "two"), File(("f " + stamp + "-CS.txt").toUtf8(), "one")},
                      Read(FDest)));
}

// Paths whose status is asked, by any thread.
std::mutex gAskedMutex;
// Guarded by gAskedMutex, since status calls can come from more than one thread.
QList<QByteArray> gAskedPaths;
int StatxRecorded(int _dirFd, const char* _path, int _flags, unsigned _mask,
                  struct statx* _result) {
  // A null or empty path asks the status of a descriptor, not of a path, and is not recorded.
  if (_path != nullptr && _path[0] != '\0') {
    const std::scoped_lock lock(gAskedMutex);
    gAskedPaths.append(QByteArray(_path));
  }
  return FileOps::SystemTable().Statx(_dirFd, _path, _flags, _mask, _result);
}

// With versions in each folder's own "__Versions", no status of a source folder or versions folder
// may be asked by path in the third run.
TEST_F(CopyScene, MirrorWithVersionsInEachFolderAsksNoFolderStatusByPath) {
  // Per folder that stores a version, the walk needs neither its source folder's status (the
  // scan read its time) nor its versions folder's (it is made when missing).
  Dest().SetDestinationType(bdtMirror);
  // A relative versions folder, so each source folder gets its own "__Versions".
  Source().SetVersionDirVar(QStringLiteral("__Versions"));
  Source().SetVersionCount(1);
  const QStringList folders{QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d2/d3")};
  // Writes a new f.txt into every folder with the current time, then moves the clock on, so the
  // next write is newer.
  const auto change = [&](const QByteArray& _text) {
    for (const QString& folder : folders)
      Write(FSource, {File(folder.toUtf8() + "/f.txt", _text).MTime(FNow)});
    AdvanceClock(60);
  };
  // Two runs first, so every versions folder exists and holds a version before the recorded run.
  for (const QByteArray text : {"one", "two"}) {
    change(text);
    ASSERT_EQ(Run(), resSuccess) << Log();
  }
  change("three");
  FileOps::TTable table = FileOps::SystemTable();
  table.Statx = &StatxRecorded;
  // Only paths asked in the third run are recorded.
  gAskedPaths.clear();
  {
    const FileOps::TTableScope scope(table);
    ASSERT_EQ(Run(), resSuccess) << Log();
  }
  for (const QByteArray& path : std::as_const(gAskedPaths))
    for (const QString& folder : folders) {
      const QByteArray source = NativePath(FSource, folder.toUtf8());
      const QByteArray versions = NativePath(FDest, folder.toUtf8() + "/__Versions");
      // A source folder's path, the same with a trailing slash, or anything at or below its
      // versions folder is forbidden.
      EXPECT_FALSE(path == source || path == source + '/' || path.startsWith(versions))
          << path.toStdString();
    }
  // The third run stored "two" as a version under its own stamp in each folder.
  const QByteArray version = "__Versions/f " + VersionStamp(FNow).toUtf8() + "-CS.txt";
  for (const QString& folder : folders)
    EXPECT_TRUE(Matches({File("f.txt", "three"), File(version, "two")},
                        Read(FDest + u'/' + folder).Without("d3")))
        << Log();
}

// ---- Filters ----

struct TFilterCase {
  const char* Name;
  std::function<void(TCopySourceOptions&)> Set;
  TTree Source;
  TTree Copied;
  // Part of the line that names why an item was excluded. nullptr skips that check.
  const char* ExcludedLine; // a part of the excluding line, or nullptr
};

void PrintTo(const TFilterCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class Filters : public CopyScene, public ::testing::WithParamInterface<TFilterCase> {};

// Each case sets its filter options and then compares what was copied. Exclusion lines are logged,
// so the reason can be checked.
TEST_P(Filters, DecideWhatIsCopied) {
  const TFilterCase& c = GetParam();
  Source().SetLogExcludedItems(true);
  c.Set(Source());
  Write(FSource, c.Source);
  Run();
  EXPECT_TRUE(Matches(c.Copied, Read(FDest))) << Log();
  if (c.ExcludedLine != nullptr) {
    EXPECT_TRUE(FHarness.HasLine(QString::fromUtf8(c.ExcludedLine), ltInfo)) << Log();
  }
}

// "*.LOG" excludes "a.log" too, so masks ignore case. By default Thumbs.db is left out but
// pagefile.sys copied. An include folder mask applies to the first level only. An age of exactly
// 86400 seconds is kept and one second more is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, Filters,
    ::testing::Values(TFilterCase{"ExcludeMask",
                                  [](auto& _o) { _o.SetExcludeFilesMask(QStringLiteral("*.LOG")); },
                                  {File("a.log"), File("sub/b.log"), File("c.txt")},
                                  {File("c.txt")},
                                  "(matched exclude mask \"*.LOG\")"},
                      TFilterCase{
                          "DefaultMasks",
                          [](auto&) {},
                          {File("pics/Thumbs.db"), File("pagefile.sys"), File("sub/pagefile.sys")},
                          {File("pagefile.sys"), File("sub/pagefile.sys")},
                          "(matched exclude mask \"thumbs.db\")"},
                      TFilterCase{"IncludeFolderMaskPicksFirstLevelOnly",
                                  [](auto& _o) { _o.SetIncludeDirsMask(QStringLiteral("Docs")); },
                                  {File("Docs/x/y/deep.txt"), File("Other/a.txt"), File("top.txt")},
                                  {File("Docs/x/y/deep.txt"), File("top.txt")},
                                  "does not match include mask \"Docs\""},
                      TFilterCase{"Size",
                                  [](auto& _o) { _o.SetMinFileSize(10); },
                                  {File("small", "123"), File("large", "1234567890")},
                                  {File("large", "1234567890")},
                                  "size 3 is smaller than allowed minimum 10"},
                      TFilterCase{"AgeAtTheDayBoundary",
                                  [](auto& _o) { _o.SetMaxFileAge(86400); },
                                  {File("day", "d").MTime(cNow.addSecs(-86400)),
                                   File("day-and-a-second", "o").MTime(cNow.addSecs(-86401))},
                                  {File("day", "d")},
                                  "(older than 86400s)"},
                      TFilterCase{"IncludeAttributes",
                                  [](auto& _o) { _o.SetIncludeAttributes({AttrReadOnly}); },
                                  {File("locked", "l").Mode(0444), File("open", "o").Mode(0644)},
                                  {File("locked", "l").Mode(0444)},
                                  "does not match include attributes mask"},
                      TFilterCase{"ExcludeHidden",
                                  [](auto& _o) { _o.SetExcludeAttributes({AttrHidden}); },
                                  {File(".hidden", "h"), File("shown", "s")},
                                  {File("shown", "s")},
                                  "matched exclude attributes mask"},
                      TFilterCase{"FirstDecisiveRuleNamesTheReason",
                                  [](auto& _o) {
                                    // Both rules would exclude old.tmp. The expected line names
                                    // the mask, so that rule decides first.
                                    _o.SetExcludeFilesMask(QStringLiteral("*.tmp"));
                                    _o.SetMaxFileAge(60);
                                  },
                                  {File("old.tmp").MTime(cOld)},
                                  {},
                                  "(matched exclude mask \"*.tmp\")"},
                      TFilterCase{"SymbolicLinksOnlyWhenIncluded",
                                  [](auto&) {},
                                  {File("real", "r"), Link("link", "real")},
                                  {File("real", "r")},
                                  "is symbolic link"},
                      TFilterCase{"FollowedLinksCopyTheirTarget",
                                  [](auto& _o) { _o.SetIncludeSymbolicLinks(true); },
                                  {File("real", "r"), Link("link", "real"), Folder("dir"),
                                   File("dir/f", "f"), Link("dir/loop", "..")},
                                  {File("real", "r"), File("link", "r"), File("dir/f", "f")},
                                  "leads back to a directory above it"}),
    [](const auto& _info) { return std::string(_info.param.Name); });

TEST_F(CopyScene, CacheFolderIsLeftOutAndUnknownFoldersExcludeNothing) {
  // Saved so it can be put back after the run.
  const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
  // The cache folder is made to lie inside the source, so it should be left out of the copy.
  qputenv("XDG_CACHE_HOME", QFile::encodeName(FSource + QStringLiteral("/.cache")));
  // A variable reference the platform does not know, next to the plain mask "skip". The unknown
  // one excludes nothing and is reported.
  Source().SetExcludeDirsMask(MakeVariableReference(vaWindows, QString()) +
                              QStringLiteral(";skip"));
  Write(FSource, {File(".cache/web/blob", "b"), File("skip/x", "x"), File("doc", "d")});
  const TTaskExecuteResult result = Run();
  // Restored before any expectation, so a failing one cannot leave the variable changed for later
  // tests.
  qputenv("XDG_CACHE_HOME", savedCache);
  EXPECT_EQ(result, resSuccess) << Log();
  // Only "doc" arrives: the cache folder and "skip" are both left out.
  EXPECT_TRUE(Matches({File("doc", "d")}, Read(FDest)));
  EXPECT_TRUE(FHarness.HasLine(
      LangStringFmt(S_COPY_MASK_FOLDER_UNSUPPORTED, MakeVariableReference(vaWindows, QString())),
      ltInfo))
      << Log();
}

// Marks of the archive attribute are written or read only when the option is on. Then a copied
// file loses its mark and is not copied again until it changes.
TEST_F(CopyScene, ArchiveAttributesAreUsedOnlyWhenAsked) {
  Write(FSource, {File("a", "a"), File("b", "b")});
  // By default the source files are not marked, whatever "reset archive attributes" says.
  EXPECT_EQ(Run(), resSuccess);
  char value[64];
  // getxattr fails when the attribute is absent, so the default run left the source unmarked.
  EXPECT_LT(::getxattr(QFile::encodeName(FSource + QStringLiteral("/a")).constData(),
                       cArchiveXattrName, value, sizeof value),
            0);
  // If this file system takes no user extended attributes, the rest cannot be tested.
  if (::setxattr(QFile::encodeName(FSource + QStringLiteral("/b")).constData(), "user.zt-probe",
                 "1", 1, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here";

  // Comparing by archive attribute: a copied file loses it and is not copied again, even into an
  // empty destination, until it changes.
  Source().SetUseArchiveAttributes(true);
  // An empty destination shows the choice is made by the mark, not by comparing with what is
  // there.
  const QString fresh = TestEnv::MakeTempDir(QStringLiteral("dst"));
  Dest().SetDestinationVar(fresh);
  EXPECT_EQ(Run(), resSuccess) << Log();
  // Both files are copied this first time.
  EXPECT_TRUE(Counted(2, 2, 2, 0, 0, 0));
  // The copies are deleted, yet only b, which changed, is copied again.
  QDir(fresh).removeRecursively();
  Write(FSource, {File("b", "b changed")});
  EXPECT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Matches({File("b", "b changed")}, Read(fresh)));
}

// Source files are deleted only after all of them reached the destination. If one fails, none is
// deleted.
TEST_F(CopyScene, SourceFilesAreDeletedOnlyWhenEveryOneArrived) {
  Source().SetDeleteSourceFiles(true);
  Write(FSource, {File("a", "a"), File("sub/b", "b")});
  EXPECT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Matches({File("a", "a"), File("sub/b", "b")}, Read(FDest)));
  // The files are deleted, and the folder "sub" stays behind.
  EXPECT_TRUE(Matches({Folder("sub")}, Read(FSource))); // the files go, the folders stay
  // Two files copied and two deleted.
  EXPECT_TRUE(Counted(2, 2, 2, 0, 2, 0));

  Write(FSource, {File("c", "c"), File("fails.txt", "f")});
  FileOps::TFaultScope faults;
  // Opening fails.txt fails, so one file of the run does not arrive.
  faults.Fail({FileOps::TOp::Open, "fails.txt", 1, EACCES, 0});
  EXPECT_EQ(Run(), resError);
  // The line saying that the source files were not deleted.
  EXPECT_TRUE(FHarness.HasLine(LoadString(S_SOURCE_FILES_NOT_DELETED), ltInfo)) << Log();
  // c.txt, although copied, remains in the source with the failed file.
  EXPECT_TRUE(Matches({Folder("sub"), File("c", "c"), File("fails.txt", "f")}, Read(FSource)));
}

// Files of all subfolders go into one folder. Two x.txt collide, and the second gets a numbered
// name instead of overwriting the first.
TEST_F(CopyScene, MergedSubfoldersGetNumberedNamesOnCollision) {
  Source().SetMergeSubDirs(true);
  Source().SetRenameIfDuplicate(true);
  Write(FSource, {File("a/x.txt", "from a"), File("b/x.txt", "from b"), File("c/y.txt", "y")});
  EXPECT_EQ(Run(), resSuccess) << Log();
  const TTree read = Read(FDest);
  // Three files, with no folders and nothing lost.
  ASSERT_EQ(read.Entries.size(), 3u) << Log();
  ASSERT_NE(read.Find("x.txt"), nullptr);
  ASSERT_NE(read.Find("x (2).txt"), nullptr);
  // The two x files hold different contents, from "a" and from "b".
  EXPECT_NE(read.Find("x.txt")->Content, read.Find("x (2).txt")->Content);
  EXPECT_NE(read.Find("y.txt"), nullptr);
}

class RenamedToOneName : public CopyScene,
                         public ::testing::WithParamInterface<TCopyDestinationType> {};

// The template gives both files the same name. With rename on duplicate, the second must get
// another name in a plain copy and in separate archives alike.
TEST_P(RenamedToOneName, TwoFilesOfOneRunNeverShareAName) {
  // Both files get the name of their date; the second must not overwrite the first.
  Dest().SetDestinationType(GetParam());
  // Both files have the same date and extension, so the template gives them one name.
  Source().SetRenameByTemplate(MakeVariableReference(vaFileDate, QString()) + u'.' +
                               MakeVariableReference(vaFileExt, QString()));
  Source().SetRenameIfDuplicate(true);
  Write(FSource, {File("a.txt", "from a").MTime(cOld), File("b.txt", "from b").MTime(cOld)});
  EXPECT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(2, 2, 2, 0, 0, 0));
  const TTree read = Read(FDest);
  // Two entries, not one overwritten.
  ASSERT_EQ(read.Entries.size(), 2u) << Log();
  // Only for plain files do the contents show which file is which. Archives hold their own data.
  if (GetParam() == bdtDirectory) {
    EXPECT_NE(read.Entries[0].Content, read.Entries[1].Content);
  }
}

// A plain copy and separate archives, each with the rename on duplicate.
INSTANTIATE_TEST_SUITE_P(DestinationTypes, RenamedToOneName,
                         ::testing::Values(bdtDirectory, bdtSeparateZips), [](const auto& _info) {
                           return std::string(_info.param == bdtDirectory ? "Copy" : "Archives");
                         });

// ---- A source file swapped between the scan and the copy ----

struct TSwapDestCase {
  const char* Name;
  TCopyDestinationType Type;
  // The destination path, appended to FDest.
  const char* Destination; // below the destination folder; empty: the folder itself
  bool ZippedVersions;     // both files were copied before and changed since
};

void PrintTo(const TSwapDestCase& _case, std::ostream* _os) {
  *_os << _case.Name;
}

class SourceSwappedAfterTheScan : public CopyScene,
                                  public ::testing::WithParamInterface<TSwapDestCase> {};

// Whatever the destination, a file the scan listed and a link took the place of before it was
// read is never read through the link: it fails with the one line a copy gives a file gone since
// the scan, of the type its option sets, and counts as failed. With workers ahead too.
TEST_P(SourceSwappedAfterTheScan, FailsWithTheLineOfAFileGoneWhateverTheDestination) {
  // A source file is replaced by a link after the scan. It must fail like a vanished file in every
  // kind of destination, with the line type set by the option.
  const TSwapDestCase& c = GetParam();
  const QString outside = TestEnv::MakeTempDir(QStringLiteral("outside"));
  const QByteArray secret = QFile::encodeName(outside + QStringLiteral("/secret"));
  // A file outside the source whose content must never reach the destination.
  TestEnv::WriteFile(outside + QStringLiteral("/secret"), "root-only data");
  Dest().SetDestinationType(c.Type);
  Dest().SetDestinationVar(FDest + QString::fromLatin1(c.Destination));
  Source().SetVersionZip(c.ZippedVersions);
  // Zipped versions need a version count. Zero turns versions off.
  Source().SetVersionCount(c.ZippedVersions ? 2 : 0);
  // Two workers ahead, so the swapped file may be opened by a worker rather than the main walk.
  const TZipFeedAhead::TThreadsScope threads(2);
  // The line a copy gives a file that is no longer there.
  const QString gone = LangStringFmt(S_COPY_FILE_FAILED, SysErrorMessage(ERROR_FILE_NOT_FOUND));
  // Once logged as information and once as an error.
  for (const TLogEventAs as : {lasNormal, lasError}) {
    SCOPED_TRACE(as == lasNormal ? "logged as information" : "logged as error");
    for (const QString& dir : {FSource, FDest}) {
      ASSERT_TRUE(QDir(dir).removeRecursively());
      ASSERT_TRUE(QDir().mkpath(dir));
    }
    Source().SetLogFileNotFoundAs(as);
    // Older destination files, so the run would make versions of both.
    if (c.ZippedVersions)
      Write(FDest, {File("sub/a.txt", "old a").MTime(cOld),
                    File("sub/victim.txt", "old victim").MTime(cOld)});
    Write(FSource,
          {File("sub/a.txt", "a").MTime(cNow), File("sub/victim.txt", "victim").MTime(cNow)});
    const QByteArray victim = QFile::encodeName(FSource + QStringLiteral("/sub/victim.txt"));
    // The swap happens when the line that processing of the source begins is written. That is
    // after the scan, so the listed file becomes a link to the outside file.
    TOnLineWriter swap(LoadString(S_PROCESSING_SOURCE).section(u'%', 0, 0), [&] {
      ASSERT_EQ(::unlink(victim.constData()), 0);
      ASSERT_EQ(::symlink(secret.constData(), victim.constData()), 0);
    });
    // The writer is registered only around the run, so no other line can fire it.
    FHarness.Dispatcher().InitializeAndRegisterWriter(&swap);
    const TTaskExecuteResult result = Run();
    FHarness.Dispatcher().UnregisterWriter(&swap);
    EXPECT_EQ(result, as == lasNormal ? resSuccess : resError) << Log();
    // Exactly one line of the file-gone kind, of the chosen type.
    EXPECT_EQ(FHarness.Texts(as == lasNormal ? ltInfo : ltError).count(gone), 1) << Log();
    EXPECT_TRUE(FHarness.HasLine(QFile::decodeName(victim), as == lasNormal ? ltInfo : ltError))
        << Log();
    if (as == lasNormal) {
      // As information, the swapped file causes no error at all.
      EXPECT_EQ(FHarness.ErrorCount(), 0) << Log();
    }
    TCopyStatistics s;
    FHarness.Task().GetCopyStatistics(s);
    EXPECT_EQ(s.FilesToProcess, 2);
    // Two files were listed, one stored and one failed.
    EXPECT_EQ(s.FilesSuccessfullyProcessed, 1) << Log();
    EXPECT_EQ(s.FilesFailed, 1) << Log();
    // The other file is stored; of the swapped one neither the link's target nor a version.
    const TTree dest = Read(FDest);
    QByteArray everything;
    for (const TEntry& entry : dest.Entries)
      everything += entry.Path + '\n' + entry.Content.value_or(QByteArray()) + '\n';
    // The outside content appears neither as a file nor as a version.
    EXPECT_FALSE(everything.contains("root-only data")) << everything.toStdString();
    if (c.Type == bdtDirectory || c.Type == bdtMirror) {
      EXPECT_TRUE(everything.contains("sub/a.txt\na\n"));
      // With versions, "victim" occurs twice: in the path "sub/victim.txt" and in its old content
      // "old victim". No version file of it was made.
      EXPECT_EQ(everything.count("victim"), c.ZippedVersions ? 2 : 0) << everything.toStdString();
      if (c.ZippedVersions) {
        EXPECT_TRUE(everything.contains("sub/victim.txt\nold victim\n"));
      }
    } else {
      // Archives and lists hold names as they are.
      EXPECT_TRUE(everything.contains("a.txt"));
      // Archives and lists name no victim at all: it was not stored or listed.
      EXPECT_FALSE(everything.contains("victim")) << everything.toStdString();
    }
  }
}

// Each kind of destination, plus a plain copy with zipped versions.
INSTANTIATE_TEST_SUITE_P(
    Types, SourceSwappedAfterTheScan,
    ::testing::Values(TSwapDestCase{"Copy", bdtDirectory, "", false},
                      TSwapDestCase{"Mirror", bdtMirror, "", false},
                      TSwapDestCase{"OneArchive", bdtCombinedZip, "/all.zip", false},
                      TSwapDestCase{"ArchivePerFolder", bdtCombinedZipSubdir, "/<SourceDir>.zip",
                                    false},
                      TSwapDestCase{"ArchivePerFile", bdtSeparateZips, "", false},
                      TSwapDestCase{"FileList", bdtTextFile, "/list.txt", false},
                      TSwapDestCase{"ZippedVersions", bdtDirectory, "", true}),
    [](const auto& _info) { return std::string(_info.param.Name); });

} // namespace
