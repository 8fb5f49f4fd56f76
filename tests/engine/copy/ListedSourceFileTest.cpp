// The reader of a listed source file: only a regular file at the name the finder listed is opened,
// whatever else was put in its place since, and a change during the read is seen.

#include "engine/copy/ListedSourceFile.h"

#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"
#include "tests/common/FileTree.h"
#include "tests/common/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FileTree;

namespace {

class ListedSourceFileScene : public ::testing::Test {
protected:
  void SetUp() override {
    FDir = TestEnv::MakeTempDir(QStringLiteral("listed"));
    Write(FDir, {File("file", "listed data"), File("other", "another file"),
                 File("secret", "not to be read"), Link("link", "file")});
    FDirFd.Reset(::open(Path("").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(FDirFd.Valid());
  }

  QByteArray Path(const char* _name) const { return QFile::encodeName(FDir) + '/' + _name; }
  // The identity the finder records for _name (a link's target when following).
  TListedFileId IdOf(const char* _name) const {
    struct statx st {};
    EXPECT_EQ(::statx(FDirFd.Get(), _name, 0, STATX_BASIC_STATS, &st), 0) << _name;
    return {ListedDevice(st), st.stx_ino};
  }
  void Replace(const char* _name, const std::function<void(const QByteArray&)>& _make) const {
    ASSERT_EQ(::unlink(Path(_name).constData()), 0);
    _make(Path(_name));
  }

  QString FDir;
  FileOps::TFd FDirFd;
};

// A regular file at the name is read: the one listed, or one saved under the name since (as a
// hard link or a new file renamed over it), which is said to be another. A link, FIFO or folder is
// never read.
TEST_F(ListedSourceFileScene, OpensARegularFileAtTheNameAndNothingElse) {
  const TListedFileId file = IdOf("file");
  const struct {
    const char* What;
    std::function<void(const QByteArray&)> Swap; // what takes the listed file's place
    bool FollowLinks;
    uint32_t Error; // ERROR_SUCCESS: opened
    bool Replaced;  // opened, and not the file listed
  } cases[] = {
      {"the listed file", nullptr, false, ERROR_SUCCESS, false},
      {"a link to another file",
       [&](const QByteArray& _at) { ASSERT_EQ(::symlink(Path("secret"), _at), 0); }, false,
       ERROR_FILE_NOT_FOUND, false},
      {"a FIFO", [](const QByteArray& _at) { ASSERT_EQ(::mkfifo(_at, 0600), 0); }, false,
       ERROR_NOT_SUPPORTED, false},
      {"a folder", [](const QByteArray& _at) { ASSERT_EQ(::mkdir(_at, 0700), 0); }, false,
       ERROR_ACCESS_DENIED, false},
      {"a hard link to another file",
       [&](const QByteArray& _at) { ASSERT_EQ(::link(Path("secret"), _at), 0); }, false,
       ERROR_SUCCESS, true},
      {"a new file renamed over the name",
       [&](const QByteArray& _at) {
         TestEnv::WriteFile(QFile::decodeName(Path("new")), "saved data");
         ASSERT_EQ(::rename(Path("new"), _at), 0);
       },
       false, ERROR_SUCCESS, true},
      {"a new file, links followed",
       [](const QByteArray& _at) { TestEnv::WriteFile(QFile::decodeName(_at), "saved data"); },
       true, ERROR_SUCCESS, true},
      {"a link to another file, links followed",
       [&](const QByteArray& _at) { ASSERT_EQ(::symlink(Path("secret"), _at), 0); }, true,
       ERROR_FILE_NOT_FOUND, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const QByteArray saved = Path("saved");
    ASSERT_EQ(::link(Path("file"), saved), 0); // keeps the listed inode for the next case
    if (c.Swap)
      Replace("file", c.Swap);
    const TListedFileId now = c.Error == ERROR_SUCCESS ? IdOf("file") : TListedFileId{};
    TListedSourceFile source;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(source.Open(FDirFd.Get(), "file", file, c.FollowLinks), c.Error == ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), c.Error);
    EXPECT_EQ(source.Valid(), c.Error == ERROR_SUCCESS);
    EXPECT_EQ(source.Replaced(), c.Replaced);
    if (source.Valid()) {
      EXPECT_EQ(source.Stat().stx_ino, now.Inode);
    }
    source.Close();
    EXPECT_FALSE(source.Replaced());
    ::unlink(Path("file").constData());
    ::rmdir(Path("file").constData());
    ASSERT_EQ(::rename(saved.constData(), Path("file").constData()), 0);
  }
}

TEST_F(ListedSourceFileScene, FollowsALinkOnlyToTheTargetThatWasListed) {
  const TListedFileId target = IdOf("link"); // followed, as the finder lists with links on
  TListedSourceFile source;
  EXPECT_TRUE(source.Open(FDirFd.Get(), "link", target, true));
  EXPECT_FALSE(source.Open(FDirFd.Get(), "link", target, false));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  Replace("link", [&](const QByteArray& _at) { ASSERT_EQ(::symlink("other", _at), 0); });
  EXPECT_FALSE(source.Open(FDirFd.Get(), "link", target, true));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The file listed is the one of that device and inode, or of that inode where no device is given
// (through a snapshot, which shows the files on a device of its own).
TEST_F(ListedSourceFileScene, ASnapshotsDeviceOfItsOwnMatchesByInode) {
  TListedFileId file = IdOf("file");
  file.Device ^= 1;
  TListedSourceFile source;
  ASSERT_TRUE(source.Open(FDirFd.Get(), "file", file, false));
  EXPECT_TRUE(source.Replaced());
  file.Device = 0;
  ASSERT_TRUE(source.Open(FDirFd.Get(), "file", file, false));
  EXPECT_FALSE(source.Replaced());
}

TEST_F(ListedSourceFileScene, SeesAChangeDuringTheReadAndReadsAgainFromTheStart) {
  TListedSourceFile source;
  ASSERT_TRUE(source.Open(FDirFd.Get(), "file", IdOf("file"), false));
  char buffer[64];
  ASSERT_EQ(::read(source.Fd(), buffer, sizeof buffer), 11);
  EXPECT_TRUE(source.Unchanged());

  // A writer that puts the old modification time back still moves the change time, once the
  // file system's clock has passed the one at the open.
  const struct statx_timestamp changed = source.Stat().stx_ctime;
  for (struct timespec now{}; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
                              (now.tv_sec < changed.tv_sec ||
                               (now.tv_sec == changed.tv_sec && now.tv_nsec <= changed.tv_nsec));)
    std::this_thread::yield();
  {
    const FileOps::TFd writer(::open(Path("file").constData(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::pwrite(writer.Get(), "L", 1, 0), 1);
    const struct statx_timestamp& modified = source.Stat().stx_mtime;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {modified.tv_sec, modified.tv_nsec}};
    ASSERT_EQ(::futimens(writer.Get(), times), 0);
  }
  EXPECT_FALSE(source.Unchanged());
  EXPECT_EQ(GetLastError(), cErrorFileChanged);

  ASSERT_TRUE(source.Rewind());
  ASSERT_EQ(::read(source.Fd(), buffer, sizeof buffer), 11);
  EXPECT_EQ(buffer[0], 'L');
  EXPECT_TRUE(source.Unchanged());
  TestEnv::WriteFile(QFile::decodeName(Path("file")), "shorter");
  EXPECT_FALSE(source.Unchanged());
}

} // namespace
