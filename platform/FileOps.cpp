/*
 * Sends every file system call through a table of function pointers, so tests can swap in other
 * calls or inject failures. detail::gTable is the table callers use, and gBase is the layer the
 * fault wrappers forward to; both start as the system's calls. A TFaultScope installs cFaultTable,
 * whose wrappers log each call with a path, test it against the innermost scope's rules and either
 * set errno and fail or forward to Base(). Descriptor paths are remembered at open so calls made
 * by descriptor can be matched by path. TTableScope changes the base beneath any fault scope, and
 * RenameNoReplaceAt falls back from renameat2 to linking and then to claiming the target name.
 */
#include "platform/FileOps.h"

#include "foundation/runtime/RuntimeFileOps.h"
#include "platform/Trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>

namespace FileOps {

namespace {

// openat takes its mode as a variadic argument, so a fixed-signature wrapper fills the table slot.
int SysOpenat(int _dirFd, const char* _path, int _flags, mode_t _mode) {
  return ::openat(_dirFd, _path, _flags, _mode);
}
// A null path sets the times of the descriptor itself through futimens.
int SysUtimensat(int _dirFd, const char* _path, const struct timespec _times[2], int _flags) {
  if (_path == nullptr)
    return ::futimens(_dirFd, _times);
  return ::utimensat(_dirFd, _path, _times, _flags);
}
ssize_t SysCopyFileRange(int _in, off_t* _inOffset, int _out, off_t* _outOffset, size_t _count,
                         unsigned _flags) {
  return ::copy_file_range(_in, _inOffset, _out, _outOffset, _count, _flags);
}
int SysRenameat2(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath,
                 unsigned _flags) {
  return ::renameat2(_oldDirFd, _oldPath, _newDirFd, _newPath, _flags);
}
// Asks the file system to share the source's data with the destination through the FICLONE ioctl.
int SysFiclone(int _destFd, int _sourceFd) {
  return ::ioctl(_destFd, FICLONE, _sourceFd);
}
// The coarse real-time clock is cheaper to read but has a lower resolution.
int SysStampClock(struct timespec* _now) {
  return ::clock_gettime(CLOCK_REALTIME_COARSE, _now);
}

constexpr TTable cSystemTable = {
    .Openat = SysOpenat,
    .Close = ::close,
    .Read = ::read,
    .Pread = ::pread,
    .Write = ::write,
    .Ftruncate = ::ftruncate,
    .Renameat = ::renameat,
    .Renameat2 = SysRenameat2,
    .Linkat = ::linkat,
    .Unlinkat = ::unlinkat,
    .Mkdirat = ::mkdirat,
    .Utimensat = SysUtimensat,
    .Statx = ::statx,
    .Fchmodat = ::fchmodat,
    .Fchmod = ::fchmod,
    .Fchown = ::fchown,
    .CopyFileRange = SysCopyFileRange,
    .Ficlone = SysFiclone,
    .Lgetxattr = ::lgetxattr,
    .Lsetxattr = ::lsetxattr,
    .Lremovexattr = ::lremovexattr,
    .Fremovexattr = ::fremovexattr,
    .Flistxattr = ::flistxattr,
    .Fgetxattr = ::fgetxattr,
    .Fsetxattr = ::fsetxattr,
    .Fdopendir = ::fdopendir,
    .Readdir = ::readdir,
    .Closedir = ::closedir,
    .Readlinkat = ::readlinkat,
    .Statvfs = ::statvfs,
    .Fsync = ::fsync,
    .SyncFileRange = ::sync_file_range,
    .Fadvise = ::posix_fadvise,
    .Syncfs = ::syncfs,
    .Lseek = ::lseek,
    .Flock = ::flock,
    .StampClock = SysStampClock,
};

} // namespace

const TTable& SystemTable() {
  return cSystemTable;
}

namespace detail {
// The table every caller goes through; a fault scope points it at cFaultTable, and it goes back to
// the base when the outermost one ends.
std::atomic<const TTable*> gTable{&cSystemTable};
} // namespace detail

namespace {

// The calls below the fault checks: the system's, or a table scope's.
std::atomic<const TTable*> gBase{&cSystemTable};

// The relaxed load is enough because gBase is only changed under gScopeMutex while scopes are set
// up.
const TTable& Base() {
  return *gBase.load(std::memory_order_relaxed);
}

} // namespace

// The names must follow TOp's order; the static_assert checks only the count. An index past the
// end gives "?".
const char* OpName(TOp _op) {
  static constexpr const char* cNames[] = {
      "open",    "close",    "read",     "write",       "ftruncate",
      "rename",  "link",     "unlink",   "rmdir",       "mkdir",
      "utimens", "statx",    "chmod",    "chown",       "copy_file_range",
      "ficlone", "getxattr", "setxattr", "removexattr", "opendir",
      "readdir", "closedir", "readlink", "statvfs",     "fsync",
      "fadvise", "syncfs",   "seek",     "flock"};
  static_assert(std::size(cNames) == static_cast<size_t>(TOp::Count_));
  const auto index = static_cast<size_t>(_op);
  return index < std::size(cNames) ? cNames[index] : "?";
}

// Closes the held descriptor first, when it is at least 0, and returns that close's result; the
// new value is taken as given.
int TFd::Reset(int _fd) {
  int result = 0;
  if (FFd >= 0)
    result = Close(FFd);
  FFd = _fd;
  return result;
}

// On success the stream owns the descriptor, so _fd gives it up; on failure _fd keeps it.
TDir::TDir(TFd _fd) {
  if (!_fd.Valid())
    return;
  FDir = Fdopendir(_fd.Get());
  if (FDir != nullptr)
    _fd.Release();
}

// Closing the stream also closes the descriptor it took from the constructor.
TDir::~TDir() {
  if (FDir != nullptr)
    Closedir(FDir);
}

int TDir::Fd() const {
  return FDir != nullptr ? ::dirfd(FDir) : -1;
}

// Skips "." and "..". errno is cleared before each read so that a null result with errno 0 means
// the end of the folder and a nonzero errno means a failed read.
struct dirent* TDir::Next() {
  if (FDir == nullptr)
    return nullptr;
  for (;;) {
    errno = 0;
    struct dirent* entry = Readdir(FDir);
    if (entry == nullptr)
      return nullptr;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
      continue;
    return entry;
  }
}

// ---- Fault injection (tests only) ----

struct TFaultScope::TState {
  struct TRule {
    // Number of calls that matched this rule's operation and path so far; it drives Nth and Times.
    TFailureRule Rule;
    int Matched = 0;
  };
  // Guards Rules and Log, which are reached from Check on any thread.
  std::mutex Mutex;
  std::vector<TRule> Rules;
  std::vector<std::pair<TOp, std::string>> Log;
  // The scope that was innermost before this one, restored when this one ends.
  TState* Previous = nullptr;
  // The run-time layer's file calls take the seam's while the scope lives.
  std::unique_ptr<TRuntimeFileOpsScope> RuntimeCalls;
};

namespace {

// Serializes scope start and end and base exchanges, so gBase, gActive and detail::gTable change
// together.
std::mutex gScopeMutex;
// The innermost fault scope; null means calls pass through unchecked.
std::atomic<TFaultScope::TState*> gActive{nullptr};

// Without a fault scope, callers switch straight to the new base; under one, detail::gTable stays
// the fault table and the wrappers reach the new base through Base(). The previous base is
// returned so it can be restored.
const TTable* ExchangeBase(const TTable* _table) {
  const std::lock_guard lock(gScopeMutex);
  const TTable* previous = gBase.exchange(_table);
  if (gActive.load() == nullptr)
    detail::gTable.store(_table);
  return previous;
}

// The paths of the descriptors opened while any scope was active; forgotten when the outermost
// scope ends, since closes after that are not seen.
std::mutex gFdMutex;
std::unordered_map<int, std::string> gFdPaths;

// AT_FDCWD and negative descriptors have no path. The /proc link text has no terminating zero, so
// its length is used; a failed read gives an empty path.
std::string FdPath(int _fd) {
  if (_fd == AT_FDCWD || _fd < 0)
    return {};
  {
    const std::lock_guard lock(gFdMutex);
    if (const auto it = gFdPaths.find(_fd); it != gFdPaths.end())
      return it->second;
  }
  // Opened before any scope: ask the system.
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(_fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// An absolute path is kept; a relative one is joined to its folder's path, so "a" under a
// descriptor opened at "/tmp/x" gives "/tmp/x/a". A null or empty path names the folder itself,
// and an unknown folder leaves the bare name.
std::string AtPath(int _dirFd, const char* _path) {
  std::string name = _path != nullptr ? _path : "";
  if (!name.empty() && name[0] == '/')
    return name;
  const std::string dir = FdPath(_dirFd);
  if (dir.empty())
    return name;
  return name.empty() ? dir : dir + "/" + name;
}

void Remember(int _fd, const std::string& _path) {
  const std::lock_guard lock(gFdMutex);
  gFdPaths[_fd] = _path;
}

void Forget(int _fd) {
  const std::lock_guard lock(gFdMutex);
  gFdPaths.erase(_fd);
}

// Records the call; returns the errno to fail with, or 0.
int Check(TOp _op, const std::string& _path) {
  // Only the innermost scope's rules are checked, and each call is logged whether or not it fails.
  // Rules are tried in the order they were added and the first one that fires wins. Example: Nth 2
  // and Times 1 fail only the second matching call; Times 0 fails every match from the Nth on.
  TFaultScope::TState* state = gActive.load();
  if (state == nullptr)
    return 0;
  std::lock_guard lock(state->Mutex);
  state->Log.emplace_back(_op, _path);
  for (auto& entry : state->Rules) {
    const TFailureRule& rule = entry.Rule;
    if (rule.Op != _op)
      continue;
    if (!rule.PathSubstring.empty() && _path.find(rule.PathSubstring) == std::string::npos)
      continue;
    const int n = ++entry.Matched;
    if (n >= rule.Nth && (rule.Times == 0 || n < rule.Nth + rule.Times)) {
      qCDebug(lcFileOps, "%s %s fails with %s (injected)", OpName(_op), _path.c_str(),
              std::strerror(rule.Errno));
      return rule.Errno;
    }
  }
  return 0;
}

#define ZT_FAIL_IF(op, path, failValue)                                                            \
  if (const int e = Check(op, path); e != 0) {                                                     \
    errno = e;                                                                                     \
    return failValue;                                                                              \
  }

// The path is worked out before the call so the new descriptor is remembered under its full path;
// an injected failure opens nothing.
int FOpenat(int _dirFd, const char* _path, int _flags, mode_t _mode) {
  const std::string path = AtPath(_dirFd, _path);
  ZT_FAIL_IF(TOp::Open, path, -1);
  const int fd = Base().Openat(_dirFd, _path, _flags, _mode);
  if (fd >= 0)
    Remember(fd, path);
  return fd;
}
// The path is forgotten before closing, because the next open may reuse the descriptor number.
int FClose(int _fd) {
  const std::string path = FdPath(_fd);
  Forget(_fd);
  if (const int e = Check(TOp::Close, path); e != 0) {
    Base().Close(_fd); // the descriptor is gone either way, as with a real close failure
    errno = e;
    return -1;
  }
  return Base().Close(_fd);
}
ssize_t FRead(int _fd, void* _buffer, size_t _count) {
  ZT_FAIL_IF(TOp::Read, FdPath(_fd), -1);
  return Base().Read(_fd, _buffer, _count);
}
ssize_t FPread(int _fd, void* _buffer, size_t _count, off_t _offset) {
  ZT_FAIL_IF(TOp::Read, FdPath(_fd), -1);
  return Base().Pread(_fd, _buffer, _count, _offset);
}
ssize_t FWrite(int _fd, const void* _buffer, size_t _count) {
  ZT_FAIL_IF(TOp::Write, FdPath(_fd), -1);
  return Base().Write(_fd, _buffer, _count);
}
int FFtruncate(int _fd, off_t _length) {
  ZT_FAIL_IF(TOp::Ftruncate, FdPath(_fd), -1);
  return Base().Ftruncate(_fd, _length);
}
int FRenameat(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath) {
  // Either name can be aimed at: the check sees "old -> new".
  ZT_FAIL_IF(TOp::Rename, AtPath(_oldDirFd, _oldPath) + " -> " + AtPath(_newDirFd, _newPath), -1);
  return Base().Renameat(_oldDirFd, _oldPath, _newDirFd, _newPath);
}
int FRenameat2(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath,
               unsigned _flags) {
  ZT_FAIL_IF(TOp::Rename, AtPath(_oldDirFd, _oldPath) + " -> " + AtPath(_newDirFd, _newPath), -1);
  return Base().Renameat2(_oldDirFd, _oldPath, _newDirFd, _newPath, _flags);
}
int FLinkat(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath, int _flags) {
  ZT_FAIL_IF(TOp::Link, AtPath(_oldDirFd, _oldPath) + " -> " + AtPath(_newDirFd, _newPath), -1);
  return Base().Linkat(_oldDirFd, _oldPath, _newDirFd, _newPath, _flags);
}
int FUnlinkat(int _dirFd, const char* _path, int _flags) {
  // Removing with AT_REMOVEDIR is logged as Rmdir, so rules can aim at folders and files apart.
  ZT_FAIL_IF((_flags & AT_REMOVEDIR) != 0 ? TOp::Rmdir : TOp::Unlink, AtPath(_dirFd, _path), -1);
  return Base().Unlinkat(_dirFd, _path, _flags);
}
int FMkdirat(int _dirFd, const char* _path, mode_t _mode) {
  ZT_FAIL_IF(TOp::Mkdir, AtPath(_dirFd, _path), -1);
  return Base().Mkdirat(_dirFd, _path, _mode);
}
int FUtimensat(int _dirFd, const char* _path, const struct timespec _times[2], int _flags) {
  // A null path means the descriptor itself, as in SysUtimensat.
  ZT_FAIL_IF(TOp::Utimens, _path != nullptr ? AtPath(_dirFd, _path) : FdPath(_dirFd), -1);
  return Base().Utimensat(_dirFd, _path, _times, _flags);
}
int FStatx(int _dirFd, const char* _path, int _flags, unsigned _mask, struct statx* _result) {
  ZT_FAIL_IF(TOp::Statx, AtPath(_dirFd, _path), -1);
  return Base().Statx(_dirFd, _path, _flags, _mask, _result);
}
int FFchmodat(int _dirFd, const char* _path, mode_t _mode, int _flags) {
  ZT_FAIL_IF(TOp::Chmod, AtPath(_dirFd, _path), -1);
  return Base().Fchmodat(_dirFd, _path, _mode, _flags);
}
int FFchmod(int _fd, mode_t _mode) {
  ZT_FAIL_IF(TOp::Chmod, FdPath(_fd), -1);
  return Base().Fchmod(_fd, _mode);
}
int FFchown(int _fd, uid_t _owner, gid_t _group) {
  ZT_FAIL_IF(TOp::Chown, FdPath(_fd), -1);
  return Base().Fchown(_fd, _owner, _group);
}
ssize_t FCopyFileRange(int _in, off_t* _inOffset, int _out, off_t* _outOffset, size_t _count,
                       unsigned _flags) {
  ZT_FAIL_IF(TOp::CopyFileRange, FdPath(_in) + " -> " + FdPath(_out), -1);
  return Base().CopyFileRange(_in, _inOffset, _out, _outOffset, _count, _flags);
}
int FFiclone(int _destFd, int _sourceFd) {
  // The check text puts the source first, although the call takes the destination first.
  ZT_FAIL_IF(TOp::Ficlone, FdPath(_sourceFd) + " -> " + FdPath(_destFd), -1);
  return Base().Ficlone(_destFd, _sourceFd);
}
ssize_t FLgetxattr(const char* _path, const char* _name, void* _value, size_t _size) {
  // Calls by path are matched on the path exactly as given, not joined to a folder.
  ZT_FAIL_IF(TOp::Getxattr, _path, -1);
  return Base().Lgetxattr(_path, _name, _value, _size);
}
int FLsetxattr(const char* _path, const char* _name, const void* _value, size_t _size, int _flags) {
  ZT_FAIL_IF(TOp::Setxattr, _path, -1);
  return Base().Lsetxattr(_path, _name, _value, _size, _flags);
}
int FLremovexattr(const char* _path, const char* _name) {
  ZT_FAIL_IF(TOp::Removexattr, _path, -1);
  return Base().Lremovexattr(_path, _name);
}
int FFremovexattr(int _fd, const char* _name) {
  ZT_FAIL_IF(TOp::Removexattr, FdPath(_fd), -1);
  return Base().Fremovexattr(_fd, _name);
}
ssize_t FFlistxattr(int _fd, char* _list, size_t _size) {
  // Listing attribute names is logged and matched as Getxattr.
  ZT_FAIL_IF(TOp::Getxattr, FdPath(_fd), -1);
  return Base().Flistxattr(_fd, _list, _size);
}
ssize_t FFgetxattr(int _fd, const char* _name, void* _value, size_t _size) {
  ZT_FAIL_IF(TOp::Getxattr, FdPath(_fd), -1);
  return Base().Fgetxattr(_fd, _name, _value, _size);
}
int FFsetxattr(int _fd, const char* _name, const void* _value, size_t _size, int _flags) {
  ZT_FAIL_IF(TOp::Setxattr, FdPath(_fd), -1);
  return Base().Fsetxattr(_fd, _name, _value, _size, _flags);
}
DIR* FFdopendir(int _fd) {
  ZT_FAIL_IF(TOp::OpenDir, FdPath(_fd), nullptr);
  return Base().Fdopendir(_fd);
}
struct dirent* FReaddir(DIR* _dir) {
  // An injected failure returns null with errno set, which TDir::Next tells apart from the end of
  // the folder.
  ZT_FAIL_IF(TOp::ReadDir, FdPath(::dirfd(_dir)), nullptr);
  return Base().Readdir(_dir);
}
int FClosedir(DIR* _dir) {
  // The descriptor is read from the stream before closing, while it is still valid.
  const int fd = ::dirfd(_dir);
  const std::string path = FdPath(fd);
  Forget(fd);
  if (const int e = Check(TOp::CloseDir, path); e != 0) {
    Base().Closedir(_dir);
    errno = e;
    return -1;
  }
  return Base().Closedir(_dir);
}
ssize_t FReadlinkat(int _dirFd, const char* _path, char* _buffer, size_t _size) {
  ZT_FAIL_IF(TOp::Readlink, AtPath(_dirFd, _path), -1);
  return Base().Readlinkat(_dirFd, _path, _buffer, _size);
}
int FStatvfs(const char* _path, struct statvfs* _result) {
  ZT_FAIL_IF(TOp::Statvfs, _path, -1);
  return Base().Statvfs(_path, _result);
}
int FFadvise(int _fd, off_t _offset, off_t _length, int _advice) {
  // posix_fadvise reports failure by its return value rather than errno, so the injected error
  // number is returned.
  if (const int e = Check(TOp::Fadvise, FdPath(_fd)); e != 0)
    return e;
  return Base().Fadvise(_fd, _offset, _length, _advice);
}
int FFsync(int _fd) {
  ZT_FAIL_IF(TOp::Fsync, FdPath(_fd), -1);
  return Base().Fsync(_fd);
}
int FSyncFileRange(int _fd, off_t _offset, off_t _count, unsigned _flags) {
  // Range syncs are logged and matched as Fsync.
  ZT_FAIL_IF(TOp::Fsync, FdPath(_fd), -1);
  return Base().SyncFileRange(_fd, _offset, _count, _flags);
}

int FSyncfs(int _fd) {
  ZT_FAIL_IF(TOp::Syncfs, FdPath(_fd), -1);
  return Base().Syncfs(_fd);
}
off_t FLseek(int _fd, off_t _offset, int _whence) {
  ZT_FAIL_IF(TOp::Seek, FdPath(_fd), -1);
  return Base().Lseek(_fd, _offset, _whence);
}
int FFlock(int _fd, int _operation) {
  ZT_FAIL_IF(TOp::Flock, FdPath(_fd), -1);
  return Base().Flock(_fd, _operation);
}
int FStampClock(struct timespec* _now) {
  // The clock has no TOp and is never checked or logged.
  return Base().StampClock(_now);
}

#undef ZT_FAIL_IF

// Every slot checks and logs before forwarding to Base(); StampClock only forwards.
constexpr TTable cFaultTable = {
    .Openat = FOpenat,
    .Close = FClose,
    .Read = FRead,
    .Pread = FPread,
    .Write = FWrite,
    .Ftruncate = FFtruncate,
    .Renameat = FRenameat,
    .Renameat2 = FRenameat2,
    .Linkat = FLinkat,
    .Unlinkat = FUnlinkat,
    .Mkdirat = FMkdirat,
    .Utimensat = FUtimensat,
    .Statx = FStatx,
    .Fchmodat = FFchmodat,
    .Fchmod = FFchmod,
    .Fchown = FFchown,
    .CopyFileRange = FCopyFileRange,
    .Ficlone = FFiclone,
    .Lgetxattr = FLgetxattr,
    .Lsetxattr = FLsetxattr,
    .Lremovexattr = FLremovexattr,
    .Fremovexattr = FFremovexattr,
    .Flistxattr = FFlistxattr,
    .Fgetxattr = FFgetxattr,
    .Fsetxattr = FFsetxattr,
    .Fdopendir = FFdopendir,
    .Readdir = FReaddir,
    .Closedir = FClosedir,
    .Readlinkat = FReadlinkat,
    .Statvfs = FStatvfs,
    .Fsync = FFsync,
    .SyncFileRange = FSyncFileRange,
    .Fadvise = FFadvise,
    .Syncfs = FSyncfs,
    .Lseek = FLseek,
    .Flock = FFlock,
    .StampClock = FStampClock,
};

// The run-time layer's calls, through the seam.
constexpr TRuntimeFileOps cRuntimeFileOps = {
    .Openat = OpenAt,
    .Read = Read,
    .Write = Write,
    .Fchmod = Fchmod,
    .Fchown = Fchown,
    .Fsync = Fsync,
    .Close = Close,
    .Renameat = Renameat,
    .Linkat = Linkat,
    .Unlinkat = [](int _dirFd, const char* _path,
                   int _flags) { return detail::T().Unlinkat(_dirFd, _path, _flags); },
    .Statx = Statx,
    .Flock = Flock,
    .Fdopendir = Fdopendir,
    .Readdir = Readdir,
    .Closedir = Closedir,
};

} // namespace

namespace {

// The file system does not take the flag, or the call does not exist here.
bool FlagRefused(int _errno) {
  // Any of these makes RenameNoReplaceAt try its next way; other errors, such as an existing
  // target, are returned as they are.
  return _errno == EINVAL || _errno == ENOSYS || _errno == EOPNOTSUPP;
}
// The file system has no hard links.
bool LinksRefused(int _errno) {
  return _errno == EPERM || _errno == ENOSYS || _errno == EOPNOTSUPP;
}

// O_CREAT with O_EXCL claims the target name only if it does not exist, then the rename replaces
// the empty placeholder. If the rename fails, the placeholder is removed and the rename's errno is
// kept.
int RenameOverClaim(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath) {
  TFd claim(
      OpenAt(_newDirFd, _newPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!claim.Valid())
    return -1;
  // The placeholder is closed before the rename that replaces it.
  claim.Reset();
  if (Renameat(_oldDirFd, _oldPath, _newDirFd, _newPath) == 0)
    return 0;
  const int error = errno;
  UnlinkAt(_newDirFd, _newPath);
  errno = error;
  return -1;
}

} // namespace

// Three ways to rename without replacing: renameat2 with RENAME_NOREPLACE; where that flag is
// refused, a hard link followed by removing the old name, since linking fails on an existing name;
// where links are refused too, claiming the name first.
int RenameNoReplaceAt(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath) {
  if (detail::T().Renameat2(_oldDirFd, _oldPath, _newDirFd, _newPath, RENAME_NOREPLACE) == 0)
    return 0;
  if (!FlagRefused(errno))
    return -1;
  // An existing target makes linkat fail with an error that is not a links-refused error, so it is
  // returned as a failure.
  if (Linkat(_oldDirFd, _oldPath, _newDirFd, _newPath, 0) != 0)
    return LinksRefused(errno) ? RenameOverClaim(_oldDirFd, _oldPath, _newDirFd, _newPath) : -1;
  if (UnlinkAt(_oldDirFd, _oldPath) == 0)
    return 0;
  // Both names would hold the file: take the new one back, so the caller sees one failure.
  const int error = errno;
  UnlinkAt(_newDirFd, _newPath);
  errno = error;
  return -1;
}

// Hands ExchangeBase and the table to TSeamScope.
TTableScope::TTableScope(const TTable& _table) : TSeamScope(&ExchangeBase, &_table) {}

// Pushes this scope on top of any active one and points both callers and the run-time layer at the
// checking wrappers, all under gScopeMutex.
TFaultScope::TFaultScope() : FState(std::make_unique<TState>()) {
  std::lock_guard lock(gScopeMutex);
  FState->Previous = gActive.load();
  gActive.store(FState.get());
  detail::gTable.store(&cFaultTable);
  FState->RuntimeCalls = std::make_unique<TRuntimeFileOpsScope>(cRuntimeFileOps);
}

// The moved-from scope is left with a null state, so its destructor does nothing.
TFaultScope::TFaultScope(TFaultScope&& _other) noexcept = default;

// Restores only when this scope is still the innermost. The outermost scope's end sends callers
// back to the current base, which a table scope may have changed, and drops every remembered
// descriptor path.
TFaultScope::~TFaultScope() {
  if (!FState)
    return;
  std::lock_guard lock(gScopeMutex);
  FState->RuntimeCalls.reset();
  if (gActive.load() == FState.get()) {
    gActive.store(FState->Previous);
    if (FState->Previous == nullptr) {
      detail::gTable.store(gBase.load());
      const std::lock_guard fds(gFdMutex);
      gFdPaths.clear();
    }
  }
}

// Returns the scope so rules can be chained.
TFaultScope& TFaultScope::Fail(const TFailureRule& _rule) {
  std::lock_guard lock(FState->Mutex);
  FState->Rules.push_back({_rule, 0});
  return *this;
}

// Counts every logged call of the operation, injected failures included.
int TFaultScope::Calls(TOp _op) const {
  std::lock_guard lock(FState->Mutex);
  int count = 0;
  for (const auto& [op, path] : FState->Log)
    count += op == _op ? 1 : 0;
  return count;
}

// Counts logged calls of the operation whose path contains the substring; an empty substring
// matches all of them.
int TFaultScope::Calls(TOp _op, const std::string& _pathSubstring) const {
  std::lock_guard lock(FState->Mutex);
  int count = 0;
  for (const auto& [op, path] : FState->Log)
    count += (op == _op && path.find(_pathSubstring) != std::string::npos) ? 1 : 0;
  return count;
}

bool FaultScopeActive() {
  return gActive.load(std::memory_order_relaxed) != nullptr;
}

// The scope is returned by move and its state pointer goes with it, so the injected rule stays
// active until the caller's scope object ends.
TFaultScope InjectFailure(const TFailureRule& _rule) {
  TFaultScope scope;
  scope.Fail(_rule);
  return scope;
}

} // namespace FileOps
