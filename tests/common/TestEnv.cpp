/*
 * Helpers for tests that run inside the private folder the shared test main names in ZT_TEST_ROOT:
 * new folders below it, fixture and file access, and path and timing adjustments. Reads and writes
 * report trouble through gtest assertions, so a missing fixture or a failed write fails the
 * running test rather than throwing. Two scope objects tie a resource to a lifetime: a short
 * folder under /tmp that is removed with its content, and a lowered descriptor limit that is put
 * back. Time bounds all pass through one factor, read once per process.
 */
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace TestEnv {

QString Root() {
  return QString::fromLocal8Bit(qgetenv("ZT_TEST_ROOT"));
}

QString MakeTempDir(const QString& _hint) {
  // Shared by every caller and thread, so each call in a process gets a distinct number.
  static std::atomic<int> counter{0};
  // The "-" keeps "src2" + 21 and "src" + 221 apart.
  QString path = Root() + u'/' + _hint + u'-' + QString::number(++counter);
  QDir().mkpath(path);
  return path;
}

QString HelperDir() {
  const QByteArray dir = qgetenv("ZT_TEST_HELPER_DIR");
  // An unset or empty variable falls back to the current working folder.
  return dir.isEmpty() ? QStringLiteral(".") : QString::fromLocal8Bit(dir);
}

QString SourceDir() {
  return QStringLiteral(ZT_SOURCE_DIR);
}

QString FixturePath(const QString& _relative) {
  return SourceDir() + QStringLiteral("/tests/fixtures/") + _relative;
}

QByteArray ReadFixture(const QString& _relative) {
  const QString path = FixturePath(_relative);
  QFile file(path);
  // EXPECT, not ASSERT: the failure is recorded and the caller still gets the empty result of
  // readAll.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

void WriteFile(const QString& _path, const QByteArray& _bytes) {
  QDir().mkpath(QFileInfo(_path).absolutePath());
  QFile file(_path);
  // An ASSERT here leaves only WriteFile; the calling test keeps running unless it checks
  // HasFatalFailure().
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << _path.toStdString();
  ASSERT_EQ(file.write(_bytes), _bytes.size());
}

QByteArray ReadFile(const QString& _path) {
  QFile file(_path);
  // Unlike ReadFixture, this reports nothing, so a missing file and an empty file both give empty
  // bytes.
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return file.readAll();
}

std::string CalledPath(int _dirFd, const char* _path) {
  const auto folderOf = [](const std::string& _fdPath) {
    char target[PATH_MAX];
    // readlink writes no terminating NUL, so n bounds the string; on failure the descriptor's own
    // /proc path is kept.
    const ssize_t n = ::readlink(_fdPath.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : _fdPath;
  };
  std::string path(_path);
  // If descriptor 5 is /tmp/a, then "x" gives "/tmp/a/x" and "." gives "/tmp/a/".
  if (_dirFd != AT_FDCWD && !path.empty() && path.front() != '/')
    return folderOf("/proc/self/fd/" + std::to_string(_dirFd)) + '/' + (path == "." ? "" : path);
  static const std::string cFdFolders = "/proc/self/fd/";
  if (path.rfind(cFdFolders, 0) != 0)
    return path;
  // For "/proc/self/fd/7/sub" this finds the slash after "7" and resolves only "/proc/self/fd/7";
  // a bare "/proc/self/fd/7" has no such slash and is returned unchanged.
  const size_t slash = path.find('/', cFdFolders.size());
  if (slash == std::string::npos)
    return path;
  return folderOf(path.substr(0, slash)) + path.substr(slash);
}

TShortTempDir::TShortTempDir() {
  char path[] = "/tmp/zt-XXXXXX";
  // mkdtemp fills in the X's in place; on failure FPath stays empty and the destructor removes
  // nothing.
  if (::mkdtemp(path) != nullptr)
    FPath = QFile::decodeName(path);
}

TShortTempDir::~TShortTempDir() {
  if (!FPath.isEmpty())
    QDir(FPath).removeRecursively();
}

int TimeFactor() {
  // Computed on the first call only, so later changes to the variable are not seen.
  static const int factor = [] {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ZT_TEST_TIME_FACTOR", &ok);
    return ok && value >= 1 ? value : 1;
  }();
  return factor;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds _bound) {
  return _bound * TimeFactor();
}

int ScaledMs(int _ms) {
  return _ms * TimeFactor();
}

std::chrono::milliseconds ScaledAtOnce(std::chrono::milliseconds _bound,
                                       std::chrono::milliseconds _faultTakes) {
  // With a bound of 50 ms, a factor of 30 and a fault that takes 1000 ms, the scaled 1500 ms is
  // capped at 500 ms.
  return std::min(Scaled(_bound), _faultTakes / 2);
}

TDescriptorLimitScope::TDescriptorLimitScope(rlim_t _soft) {
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &FSaved), 0);
  struct rlimit lowered = FSaved;
  // The soft limit cannot exceed the hard one, so a larger request is capped at it.
  lowered.rlim_cur = std::min(_soft, FSaved.rlim_max);
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
}

// Puts back the limits read in the constructor; a destructor has no way to report failure, so the
// result is ignored.
TDescriptorLimitScope::~TDescriptorLimitScope() {
  ::setrlimit(RLIMIT_NOFILE, &FSaved);
}

} // namespace TestEnv
