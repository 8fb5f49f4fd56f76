// The reader of a listed source file: only the regular file the finder listed is opened, whatever
// was put in its place since, and a change during the read is seen.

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

TEST_F(ListedSourceFileScene, OpensOnlyTheRegularFileThatWasListed) {
  const TListedFileId file = IdOf("file");
  const struct {
    const char* What;
    std::function<void(const QByteArray&)> Swap; // what takes the listed file's place
    bool FollowLinks;
    uint32_t Error; // ERROR_SUCCESS: opened
  } cases[] = {
      {"the listed file", nullptr, false, ERROR_SUCCESS},
      {"a link to another file",
       [&](const QByteArray& _at) { ASSERT_EQ(::symlink(Path("secret"), _at), 0); }, false,
       ERROR_FILE_NOT_FOUND},
      {"a FIFO", [](const QByteArray& _at) { ASSERT_EQ(::mkfifo(_at, 0600), 0); }, false,
       ERROR_NOT_SUPPORTED},
      {"a folder", [](const QByteArray& _at) { ASSERT_EQ(::mkdir(_at, 0700), 0); }, false,
       ERROR_ACCESS_DENIED},
      {"a hard link to another file",
       [&](const QByteArray& _at) { ASSERT_EQ(::link(Path("secret"), _at), 0); }, false,
       ERROR_FILE_NOT_FOUND},
      {"the same data in a new file",
       [](const QByteArray& _at) { TestEnv::WriteFile(QFile::decodeName(_at), "listed data"); },
       false, ERROR_FILE_NOT_FOUND},
      {"a link to another file, links followed",
       [&](const QByteArray& _at) { ASSERT_EQ(::symlink(Path("secret"), _at), 0); }, true,
       ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const QByteArray saved = Path("saved");
    ASSERT_EQ(::link(Path("file"), saved), 0); // keeps the listed inode for the next case
    if (c.Swap)
      Replace("file", c.Swap);
    TListedSourceFile source;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(source.Open(FDirFd.Get(), "file", file, c.FollowLinks), c.Error == ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), c.Error);
    EXPECT_EQ(source.Valid(), c.Error == ERROR_SUCCESS);
    if (source.Valid()) {
      EXPECT_EQ(source.Stat().stx_ino, file.Inode);
    }
    source.Close();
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

TEST_F(ListedSourceFileScene, ASnapshotsDeviceOfItsOwnMatchesByInode) {
  TListedFileId file = IdOf("file");
  file.Device ^= 1; // as a snapshot shows it
  TListedSourceFile source;
  EXPECT_FALSE(source.Open(FDirFd.Get(), "file", file, false));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  file.Device = 0;
  EXPECT_TRUE(source.Open(FDirFd.Get(), "file", file, false));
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
