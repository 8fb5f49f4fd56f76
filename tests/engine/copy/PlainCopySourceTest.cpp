// How the plain copy and the mirror read their source files: only the file the finder listed,
// never a fragment of one that changed during the read, holes kept as holes, and the extended
// attributes a Linux user expects a backup to keep.

#include "engine/copy/CopyTask.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileAttributes.h"
#include "platform/FileOps.h"
#include "tests/common/FileTree.h"
#include "tests/common/TestEnv.h"
#include "tests/engine/copy/CopyTaskHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace FileTree;

namespace {

using CopySceneTimes::cNow;
using CopySceneTimes::cOld;

// The hooks of a scene's file-operations table, called on the walk's thread.
std::function<void(int _dirFd, std::string_view _path)> gBeforeOpen;
std::function<void(int _sourceFd)> gBeforeData;

int SourceHookOpenat(int _dirFd, const char* _path, int _flags, mode_t _mode) {
  if (gBeforeOpen)
    gBeforeOpen(_dirFd, _path);
  return FileOps::SystemTable().Openat(_dirFd, _path, _flags, _mode);
}
ssize_t SourceHookCopyFileRange(int _in, off_t* _inOffset, int _out, off_t* _outOffset,
                                size_t _count, unsigned _flags) {
  if (gBeforeData)
    gBeforeData(_in);
  return FileOps::SystemTable().CopyFileRange(_in, _inOffset, _out, _outOffset, _count, _flags);
}
int NoClone(int, int) {
  errno = EOPNOTSUPP; // every copy moves its data, whatever the file system offers
  return -1;
}

FileOps::TTable SourceHookTable() {
  FileOps::TTable table = FileOps::SystemTable();
  table.Openat = SourceHookOpenat;
  table.CopyFileRange = SourceHookCopyFileRange;
  table.Ficlone = NoClone;
  return table;
}

struct TSourceHooks {
  TSourceHooks() = default;
  TSourceHooks(const TSourceHooks&) = delete;
  TSourceHooks& operator=(const TSourceHooks&) = delete;
  ~TSourceHooks() {
    gBeforeOpen = nullptr;
    gBeforeData = nullptr;
  }
  const FileOps::TTable Table = SourceHookTable();
  FileOps::TTableScope Scope{Table};
};

enum TReadMode { rmSafeCopy, rmInPlace };

struct TSourceParam {
  TCopyDestinationType Type;
  TReadMode Mode;
};

void PrintTo(const TSourceParam& _param, std::ostream* _out) {
  *_out << (_param.Type == bdtMirror ? "mirror" : "copy")
        << (_param.Mode == rmSafeCopy ? ", safe copy" : ", in place");
}

std::string ParamName(const ::testing::TestParamInfo<TSourceParam>& _info) {
  return std::string(_info.param.Type == bdtMirror ? "Mirror" : "Copy") +
         (_info.param.Mode == rmSafeCopy ? "Safe" : "InPlace");
}

class PlainCopySource : public TCopyScene, public ::testing::WithParamInterface<TSourceParam> {
protected:
  void SetUp() override {
    TCopyScene::SetUp();
    Dest().SetDestinationVar(FDest);
    Dest().SetDestinationType(GetParam().Type);
    Source().SetUseSafeCopy(GetParam().Mode == rmSafeCopy);
  }
  QByteArray SourcePath(const char* _name) const {
    return QFile::encodeName(FSource) + '/' + _name;
  }
  bool DestHolds(const QByteArray& _content) const {
    for (const TEntry& entry : Read(FDest).Entries)
      if (entry.Content == _content)
        return true;
    return false;
  }
};

INSTANTIATE_TEST_SUITE_P(Types, PlainCopySource,
                         ::testing::Values(TSourceParam{bdtDirectory, rmSafeCopy},
                                           TSourceParam{bdtDirectory, rmInPlace},
                                           TSourceParam{bdtMirror, rmSafeCopy},
                                           TSourceParam{bdtMirror, rmInPlace}),
                         ParamName);

TEST_P(PlainCopySource, AFileSwappedAfterTheScanIsNeverReadInItsPlace) {
  // Outside the trees: a file the run must never read, and the target of the link the source
  // holds when links are followed.
  const QString outside = TestEnv::MakeTempDir(QStringLiteral("outside"));
  const QByteArray secretPath = QFile::encodeName(outside + QStringLiteral("/secret"));
  const QByteArray secret("root-only data");
  TestEnv::WriteFile(outside + QStringLiteral("/secret"), secret);
  TestEnv::WriteFile(outside + QStringLiteral("/linked"), "the link's own target");
  const auto linkToSecret = [&](const QByteArray& _at) {
    ASSERT_EQ(::symlink(secretPath.constData(), _at.constData()), 0);
  };
  const struct {
    const char* What;
    bool FollowLinks;
    std::function<void(const QByteArray&)> Swap;
    uint32_t Error; // of the file's line
  } cases[] = {
      {"link", false, linkToSecret, ERROR_FILE_NOT_FOUND},
      {"FIFO", false, [](const QByteArray& _at) { ASSERT_EQ(::mkfifo(_at, 0600), 0); },
       ERROR_NOT_SUPPORTED},
      {"link turned elsewhere, links followed", true, linkToSecret, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    for (const QString& dir : {FSource, FDest}) {
      ASSERT_TRUE(QDir(dir).removeRecursively());
      ASSERT_TRUE(QDir().mkpath(dir));
    }
    Source().SetIncludeSymbolicLinks(c.FollowLinks);
    Write(FSource, {File("ok.txt", "fine")});
    if (c.FollowLinks)
      Write(FSource, {Link("victim", QFile::encodeName(outside + QStringLiteral("/linked")))});
    else
      Write(FSource, {File("victim", "victim's own")});
    // The swap lands between the scan and the copy's open of the file.
    TSourceHooks hooks;
    bool swapped = false;
    gBeforeOpen = [&](int _dirFd, std::string_view _path) {
      if (swapped || _dirFd == AT_FDCWD || _path != "victim")
        return;
      swapped = true;
      ::unlink(SourcePath("victim"));
      c.Swap(SourcePath("victim"));
    };
    Run();
    EXPECT_TRUE(swapped);
    EXPECT_FALSE(DestHolds(secret)) << Log();
    EXPECT_TRUE(Counted(1, 2, 1, 0, 0, 1));
    const TLogEventType type = c.Error == ERROR_FILE_NOT_FOUND ? ltInfo : ltError;
    EXPECT_TRUE(FHarness.HasLine(SysErrorMessage(c.Error), type)) << Log();
  }
}

// A source file that a writer rewrites while a copy reads it, _times times: once a copy has read
// its first chunk, the file loses its second half and its first bytes change.
struct TShrinkingSource {
  TShrinkingSource(QByteArray _path, int _times) : Path(std::move(_path)), Times(_times) {
    gBeforeData = [this](int _sourceFd) {
      struct stat read {};
      struct stat file {};
      if (Times == 0 || ::fstat(_sourceFd, &read) != 0 || ::stat(Path.constData(), &file) != 0 ||
          read.st_ino != file.st_ino)
        return;
      const bool atStart = ::lseek(_sourceFd, 0, SEEK_CUR) == 0;
      if (!std::exchange(ReadFirstChunk, atStart) || atStart)
        return;
      --Times;
      ASSERT_EQ(::truncate(Path.constData(), file.st_size / 2), 0);
      const FileOps::TFd writer(::open(Path.constData(), O_WRONLY | O_CLOEXEC));
      ASSERT_EQ(::pwrite(writer.Get(), "rewritten", 9, 0), 9);
    };
  }
  TSourceHooks Hooks;
  QByteArray Path;
  int Times;
  bool ReadFirstChunk = false; // of the copy that reads the file now
};

TEST_P(PlainCopySource, AFileThatChangesOnceWhileReadIsCopiedAgain) {
  Write(FDest, {File("changes.bin", "old copy").MTime(cOld)});
  Write(FSource, {File("changes.bin").Size(20 << 20).MTime(cNow)}); // three chunks
  TShrinkingSource shrinking(SourcePath("changes.bin"), 1);
  EXPECT_EQ(Run(), resSuccess) << Log();
  EXPECT_EQ(shrinking.Times, 0);
  EXPECT_EQ(FHarness.ErrorCount(), 0) << Log();
  EXPECT_TRUE(Counted(1, 1, 0, 1, 0, 0));
  EXPECT_EQ(TestEnv::ReadFile(FDest + QStringLiteral("/changes.bin")),
            TestEnv::ReadFile(FSource + QStringLiteral("/changes.bin")));
}

TEST_P(PlainCopySource, AFileThatKeepsChangingIsAFailureNeverAFragment) {
  Write(FDest, {File("old.bin", "old copy").MTime(cOld)});
  Write(FSource, {File("old.bin").Size(20 << 20).MTime(cNow), File("new.bin").Size(1 << 20)});
  TShrinkingSource shrinking(SourcePath("old.bin"), 2);
  EXPECT_EQ(Run(), resError) << Log();
  EXPECT_EQ(shrinking.Times, 0);
  EXPECT_TRUE(FHarness.HasLine(SysErrorMessage(cErrorFileChanged), ltError)) << Log();
  EXPECT_TRUE(Counted(1, 2, 1, 0, 0, 1));
  // A safe copy keeps the old file; a copy in place has overwritten it and removes what it
  // wrote. No fragment of the source is stored under its name, and no temporary stays.
  TTree expected{File("new.bin").Size(1 << 20)};
  if (GetParam().Mode == rmSafeCopy)
    expected.Entries.push_back(File("old.bin", "old copy"));
  EXPECT_TRUE(Matches(expected, Read(FDest, aContent)));
}

// The bytes a file takes on its disk.
int64_t AllocatedBytes(const QByteArray& _path) {
  struct stat st {};
  EXPECT_EQ(::stat(_path.constData(), &st), 0) << _path.constData();
  return static_cast<int64_t>(st.st_blocks) * 512;
}

// A sparse file of _size bytes with _runs of data at the offsets given; the rest are holes.
void WriteSparse(const QByteArray& _path, int64_t _size,
                 const std::vector<std::pair<int64_t, QByteArray>>& _runs) {
  const FileOps::TFd fd(::open(_path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.Valid()) << _path.constData();
  ASSERT_EQ(::ftruncate(fd.Get(), _size), 0);
  for (const auto& [offset, data] : _runs)
    ASSERT_EQ(::pwrite(fd.Get(), data.constData(), static_cast<size_t>(data.size()), offset),
              data.size());
}

TEST_P(PlainCopySource, HolesOfSparseFilesStayHoles) {
  constexpr int64_t cGiB = int64_t{1} << 30;
  constexpr int64_t cMiB = int64_t{1} << 20;
  const QByteArray run(64 * 1024, 'r');
  WriteSparse(SourcePath("nothing.img"), cGiB, {});
  WriteSparse(SourcePath("runs.img"), 16 * cMiB, {{cMiB, run}, {8 * cMiB, run}});
  const TSourceHooks noReflinks; // the data is moved, whatever the file system offers
  EXPECT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(2, 2, 2, 0, 0, 0));
  const QByteArray nothing = QFile::encodeName(FDest + QStringLiteral("/nothing.img"));
  EXPECT_EQ(QFileInfo(QFile::decodeName(nothing)).size(), cGiB);
  EXPECT_LT(AllocatedBytes(nothing), cMiB);
  const QByteArray runs = QFile::encodeName(FDest + QStringLiteral("/runs.img"));
  EXPECT_EQ(TestEnv::ReadFile(QFile::decodeName(runs)),
            TestEnv::ReadFile(QFile::decodeName(SourcePath("runs.img"))));
  EXPECT_LT(AllocatedBytes(runs), cMiB);
}

QByteArray Xattr(const QByteArray& _path, const char* _name) {
  QByteArray value(4096, '\0');
  const ssize_t n = ::lgetxattr(_path.constData(), _name, value.data(), value.size());
  return n < 0 ? QByteArray() : value.left(static_cast<qsizetype>(n));
}

// An access list in the system's form: owner rw, user 4242 r, group r, mask r, others nothing.
QByteArray AccessList() {
  QByteArray acl;
  const auto put = [&](uint32_t _value, int _bytes) {
    for (int i = 0; i < _bytes; ++i)
      acl.append(static_cast<char>((_value >> (8 * i)) & 0xFF));
  };
  const auto entry = [&](uint16_t _tag, uint16_t _permissions, uint32_t _id) {
    put(_tag, 2);
    put(_permissions, 2);
    put(_id, 4);
  };
  put(2, 4); // version
  entry(0x01, 6, 0xFFFFFFFF);
  entry(0x02, 4, 4242);
  entry(0x04, 4, 0xFFFFFFFF);
  entry(0x10, 4, 0xFFFFFFFF);
  entry(0x20, 0, 0xFFFFFFFF);
  return acl;
}

TEST_P(PlainCopySource, UserAttributesAndAccessListsTravelTheArchiveMarkerStays) {
  Write(FDest, {File("tagged.txt", "old").MTime(cOld)});
  Write(FSource, {File("tagged.txt", "tagged").MTime(cNow)});
  const QByteArray source = SourcePath("tagged.txt");
  const QByteArray dest = QFile::encodeName(FDest + QStringLiteral("/tagged.txt"));
  const QByteArray origin("https://example.test/file");
  if (::lsetxattr(source.constData(), "user.xdg.origin.url", origin.constData(),
                  static_cast<size_t>(origin.size()), 0) != 0)
    GTEST_SKIP() << "no extended attributes on the test's file system";
  ASSERT_EQ(::lsetxattr(dest.constData(), "user.stale", "s", 1, 0), 0);
  ASSERT_TRUE(SetFileArchive(QFile::decodeName(source), false)); // the source's marker
  const bool acls =
      ::geteuid() == 0 &&
      ::lsetxattr(source.constData(), "system.posix_acl_access", AccessList().constData(),
                  static_cast<size_t>(AccessList().size()), 0) == 0;
  EXPECT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(1, 1, 0, 1, 0, 0));
  EXPECT_EQ(Xattr(dest, "user.xdg.origin.url"), origin);
  EXPECT_EQ(Xattr(dest, "user.stale"), QByteArray()); // the old copy's
  // The marker records a backup of the source: a new copy has the archive attribute.
  EXPECT_EQ(Xattr(dest, cArchiveXattrName), QByteArray());
  if (acls) {
    EXPECT_EQ(Xattr(dest, "system.posix_acl_access"), Xattr(source, "system.posix_acl_access"));
    struct stat st {};
    ASSERT_EQ(::stat(dest.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  EXPECT_TRUE(FHarness.Texts(ltWarning).isEmpty()) << Log();
}

TEST_P(PlainCopySource, AFileSystemWithoutAttributesWarnsOncePerTask) {
  Write(FSource, {File("a", "1"), File("b", "2"), File("c", "3")});
  for (const char* name : {"a", "b", "c"})
    if (::lsetxattr(SourcePath(name).constData(), "user.note", "n", 1, 0) != 0)
      GTEST_SKIP() << "no extended attributes on the test's file system";
  FileOps::TFaultScope faults = FileOps::InjectFailure({FileOps::TOp::Setxattr, "", 1, ENOTSUP, 0});
  EXPECT_EQ(Run(), resSuccess) << Log();
  EXPECT_TRUE(Counted(3, 3, 3, 0, 0, 0));
  EXPECT_EQ(faults.Calls(FileOps::TOp::Setxattr), 3);
  const QStringList warnings = FHarness.Texts(ltWarning);
  ASSERT_EQ(warnings.size(), 1) << Log();
  EXPECT_TRUE(warnings.first().contains(SysErrorMessage(WinErrorFromErrno(ENOTSUP)))) << Log();
  EXPECT_TRUE(Matches({File("a", "1"), File("b", "2"), File("c", "3")}, Read(FDest, aContent)));
}

} // namespace
