#pragma once

// The file-operations seam: every file-system call of the file routines goes through one table of
// function pointers, so a test can make a chosen call fail with a chosen errno. Production pays one
// indirect call per operation.

#include "foundation/runtime/SeamScope.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

namespace FileOps {

// The operations a test can aim at. Open covers files and folders; Read covers read and pread;
// Unlink and Rmdir are the two forms of unlinkat; Utimens covers utimensat and futimens; Chmod
// covers fchmod and fchmodat; Fsync covers fsync and sync_file_range; Getxattr covers the
// reading of an attribute and the listing of a file's attributes.
enum class TOp {
  Open,
  Close,
  Read,
  Write,
  Ftruncate,
  Rename,
  Link,
  Unlink,
  Rmdir,
  Mkdir,
  Utimens,
  Statx,
  Chmod,
  Chown,
  CopyFileRange,
  Ficlone,
  Getxattr,
  Setxattr,
  Removexattr,
  OpenDir,
  ReadDir,
  CloseDir,
  Readlink,
  Statvfs,
  Fsync,
  Fadvise,
  Syncfs,
  Seek,
  Flock,
  Count_
};

const char* OpName(TOp _op);

struct TTable {
  int (*Openat)(int _dirFd, const char* _path, int _flags, mode_t _mode);
  int (*Close)(int _fd);
  ssize_t (*Read)(int _fd, void* _buffer, size_t _count);
  ssize_t (*Pread)(int _fd, void* _buffer, size_t _count, off_t _offset);
  ssize_t (*Write)(int _fd, const void* _buffer, size_t _count);
  int (*Ftruncate)(int _fd, off_t _length);
  int (*Renameat)(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath);
  // renameat2; its fault checks are those of Renameat.
  int (*Renameat2)(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath,
                   unsigned _flags);
  int (*Linkat)(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath,
                int _flags);
  int (*Unlinkat)(int _dirFd, const char* _path, int _flags);
  int (*Mkdirat)(int _dirFd, const char* _path, mode_t _mode);
  // _path nullptr: the descriptor itself (futimens).
  int (*Utimensat)(int _dirFd, const char* _path, const struct timespec _times[2], int _flags);
  int (*Statx)(int _dirFd, const char* _path, int _flags, unsigned _mask, struct statx* _result);
  int (*Fchmodat)(int _dirFd, const char* _path, mode_t _mode, int _flags);
  int (*Fchmod)(int _fd, mode_t _mode);
  int (*Fchown)(int _fd, uid_t _owner, gid_t _group);
  ssize_t (*CopyFileRange)(int _in, off_t* _inOffset, int _out, off_t* _outOffset, size_t _count,
                           unsigned _flags);
  int (*Ficlone)(int _destFd, int _sourceFd);
  ssize_t (*Lgetxattr)(const char* _path, const char* _name, void* _value, size_t _size);
  int (*Lsetxattr)(const char* _path, const char* _name, const void* _value, size_t _size,
                   int _flags);
  int (*Lremovexattr)(const char* _path, const char* _name);
  int (*Fremovexattr)(int _fd, const char* _name);
  ssize_t (*Flistxattr)(int _fd, char* _list, size_t _size);
  ssize_t (*Fgetxattr)(int _fd, const char* _name, void* _value, size_t _size);
  int (*Fsetxattr)(int _fd, const char* _name, const void* _value, size_t _size, int _flags);
  DIR* (*Fdopendir)(int _fd);
  struct dirent* (*Readdir)(DIR* _dir);
  int (*Closedir)(DIR* _dir);
  ssize_t (*Readlinkat)(int _dirFd, const char* _path, char* _buffer, size_t _size);
  int (*Statvfs)(const char* _path, struct statvfs* _result);
  int (*Fsync)(int _fd);
  int (*SyncFileRange)(int _fd, off_t _offset, off_t _count, unsigned _flags);
  int (*Fadvise)(int _fd, off_t _offset, off_t _length, int _advice);
  int (*Syncfs)(int _fd);
  off_t (*Lseek)(int _fd, off_t _offset, int _whence);
  int (*Flock)(int _fd, int _operation);
  // The clock the kernel stamps files by (its coarse real-time clock, moved once a tick).
  int (*StampClock)(struct timespec* _now);
};

namespace detail {
extern std::atomic<const TTable*> gTable;
inline const TTable& T() {
  return *gTable.load(std::memory_order_relaxed);
}
} // namespace detail

// The real system calls.
const TTable& SystemTable();

// Takes _table for the system calls while it lives: a test's copy of SystemTable() with a call
// that behaves as some file system's does. Fault scopes apply on top of it.
class TTableScope final : public TSeamScope<const TTable*> {
public:
  explicit TTableScope(const TTable& _table);
};

// Thin forms of the calls. They return what the system call returns and leave errno set.
inline int Open(const char* _path, int _flags, mode_t _mode = 0) {
  return detail::T().Openat(AT_FDCWD, _path, _flags, _mode);
}
inline int OpenAt(int _dirFd, const char* _path, int _flags, mode_t _mode = 0) {
  return detail::T().Openat(_dirFd, _path, _flags, _mode);
}
inline int Close(int _fd) {
  return detail::T().Close(_fd);
}
inline ssize_t Read(int _fd, void* _buffer, size_t _count) {
  return detail::T().Read(_fd, _buffer, _count);
}
inline ssize_t Pread(int _fd, void* _buffer, size_t _count, off_t _offset) {
  return detail::T().Pread(_fd, _buffer, _count, _offset);
}
inline ssize_t Write(int _fd, const void* _buffer, size_t _count) {
  return detail::T().Write(_fd, _buffer, _count);
}
inline int Ftruncate(int _fd, off_t _length) {
  return detail::T().Ftruncate(_fd, _length);
}
inline int Rename(const char* _from, const char* _to) {
  return detail::T().Renameat(AT_FDCWD, _from, AT_FDCWD, _to);
}
// A hard link; a symbolic link as _existing is followed.
inline int Link(const char* _existing, const char* _new) {
  return detail::T().Linkat(AT_FDCWD, _existing, AT_FDCWD, _new, AT_SYMLINK_FOLLOW);
}
inline int Unlink(const char* _path) {
  return detail::T().Unlinkat(AT_FDCWD, _path, 0);
}
inline int UnlinkAt(int _dirFd, const char* _name) {
  return detail::T().Unlinkat(_dirFd, _name, 0);
}
inline int Rmdir(const char* _path) {
  return detail::T().Unlinkat(AT_FDCWD, _path, AT_REMOVEDIR);
}
inline int RmdirAt(int _dirFd, const char* _name) {
  return detail::T().Unlinkat(_dirFd, _name, AT_REMOVEDIR);
}
inline int Mkdir(const char* _path, mode_t _mode) {
  return detail::T().Mkdirat(AT_FDCWD, _path, _mode);
}
inline int Utimensat(int _dirFd, const char* _path, const struct timespec _times[2], int _flags) {
  return detail::T().Utimensat(_dirFd, _path, _times, _flags);
}
inline int Futimens(int _fd, const struct timespec _times[2]) {
  return detail::T().Utimensat(_fd, nullptr, _times, 0);
}
inline int Statx(int _dirFd, const char* _path, int _flags, unsigned _mask, struct statx* _result) {
  return detail::T().Statx(_dirFd, _path, _flags, _mask, _result);
}
inline int Chmod(const char* _path, mode_t _mode) {
  return detail::T().Fchmodat(AT_FDCWD, _path, _mode, 0);
}
inline int Fchmod(int _fd, mode_t _mode) {
  return detail::T().Fchmod(_fd, _mode);
}
inline int Fchown(int _fd, uid_t _owner, gid_t _group) {
  return detail::T().Fchown(_fd, _owner, _group);
}
inline ssize_t CopyFileRange(int _in, int _out, size_t _count) {
  return detail::T().CopyFileRange(_in, nullptr, _out, nullptr, _count, 0);
}
// From and to explicit offsets, which it advances; the descriptors' positions stay.
inline ssize_t CopyFileRangeAt(int _in, off_t* _inOffset, int _out, off_t* _outOffset,
                               size_t _count) {
  return detail::T().CopyFileRange(_in, _inOffset, _out, _outOffset, _count, 0);
}
inline int Ficlone(int _destFd, int _sourceFd) {
  return detail::T().Ficlone(_destFd, _sourceFd);
}
inline ssize_t Lgetxattr(const char* _path, const char* _name, void* _value, size_t _size) {
  return detail::T().Lgetxattr(_path, _name, _value, _size);
}
inline int Lsetxattr(const char* _path, const char* _name, const void* _value, size_t _size,
                     int _flags) {
  return detail::T().Lsetxattr(_path, _name, _value, _size, _flags);
}
inline int Lremovexattr(const char* _path, const char* _name) {
  return detail::T().Lremovexattr(_path, _name);
}
inline int Fremovexattr(int _fd, const char* _name) {
  return detail::T().Fremovexattr(_fd, _name);
}
inline ssize_t Flistxattr(int _fd, char* _list, size_t _size) {
  return detail::T().Flistxattr(_fd, _list, _size);
}
inline ssize_t Fgetxattr(int _fd, const char* _name, void* _value, size_t _size) {
  return detail::T().Fgetxattr(_fd, _name, _value, _size);
}
inline int Fsetxattr(int _fd, const char* _name, const void* _value, size_t _size, int _flags) {
  return detail::T().Fsetxattr(_fd, _name, _value, _size, _flags);
}
inline DIR* Fdopendir(int _fd) {
  return detail::T().Fdopendir(_fd);
}
inline struct dirent* Readdir(DIR* _dir) {
  return detail::T().Readdir(_dir);
}
inline int Closedir(DIR* _dir) {
  return detail::T().Closedir(_dir);
}
inline ssize_t Readlink(const char* _path, char* _buffer, size_t _size) {
  return detail::T().Readlinkat(AT_FDCWD, _path, _buffer, _size);
}
inline int Statvfs(const char* _path, struct statvfs* _result) {
  return detail::T().Statvfs(_path, _result);
}
inline int Fsync(int _fd) {
  return detail::T().Fsync(_fd);
}
// Starts (or waits for) the write-back of a range of the file, as sync_file_range does.
inline int SyncFileRange(int _fd, off_t _offset, off_t _count, unsigned _flags) {
  return detail::T().SyncFileRange(_fd, _offset, _count, _flags);
}
// posix_fadvise: returns the error number itself, 0 on success.
inline int Fadvise(int _fd, off_t _offset, off_t _length, int _advice) {
  return detail::T().Fadvise(_fd, _offset, _length, _advice);
}

inline int Renameat(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath) {
  return detail::T().Renameat(_oldDirFd, _oldPath, _newDirFd, _newPath);
}
inline int Linkat(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath,
                  int _flags) {
  return detail::T().Linkat(_oldDirFd, _oldPath, _newDirFd, _newPath, _flags);
}
// renameat2 as it stands: with RENAME_NOREPLACE a file system that cannot keep an existing name
// refuses the flag (EINVAL), where RenameNoReplaceAt would fall back.
inline int Renameat2(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath,
                     unsigned _flags) {
  return detail::T().Renameat2(_oldDirFd, _oldPath, _newDirFd, _newPath, _flags);
}
// Gives a file a new name that must be free: fails with EEXIST, and leaves both names as they
// were, when _newPath exists. Where the file system refuses RENAME_NOREPLACE the file is linked
// under the new name and its old name removed; where it has no hard links either, the new name
// is claimed with an exclusive create first and the file renamed over that empty claim.
int RenameNoReplaceAt(int _oldDirFd, const char* _oldPath, int _newDirFd, const char* _newPath);
inline int MkdirAt(int _dirFd, const char* _name, mode_t _mode) {
  return detail::T().Mkdirat(_dirFd, _name, _mode);
}
// Flushes the whole file system that holds the descriptor's file.
inline int Syncfs(int _fd) {
  return detail::T().Syncfs(_fd);
}
// lseek, SEEK_DATA and SEEK_HOLE among its forms.
inline off_t Lseek(int _fd, off_t _offset, int _whence) {
  return detail::T().Lseek(_fd, _offset, _whence);
}

// flock: the lock a writer holds on its file while it works on it.
inline int Flock(int _fd, int _operation) {
  return detail::T().Flock(_fd, _operation);
}
inline int StampClock(struct timespec* _now) {
  return detail::T().StampClock(_now);
}

// Owns a descriptor; closes it through the seam.
class TFd {
public:
  TFd() = default;
  explicit TFd(int _fd) : FFd(_fd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  TFd(TFd&& _other) noexcept : FFd(_other.Release()) {}
  TFd& operator=(TFd&& _other) noexcept {
    if (this != &_other)
      Reset(_other.Release());
    return *this;
  }
  ~TFd() { Reset(); }

  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }
  // Closes the current descriptor; the result is that of close (0 when there was none).
  int Reset(int _fd = -1);

private:
  int FFd = -1;
};

// Owns a directory stream; closes it (and its descriptor) through the seam.
class TDir {
public:
  TDir() = default;
  // Takes the descriptor: on failure it is closed too.
  explicit TDir(TFd _fd);
  TDir(const TDir&) = delete;
  TDir& operator=(const TDir&) = delete;
  ~TDir();

  bool Valid() const { return FDir != nullptr; }
  int Fd() const;
  // The next entry other than "." and ".."; nullptr at the end or on error (errno tells).
  struct dirent* Next();

private:
  DIR* FDir = nullptr;
};

// A failure that a test makes happen: the Nth call of Op (counting only calls whose path contains
// PathSubstring, all calls when it is empty) and the Times - 1 matching calls after it fail with
// Errno; Times 0 means every matching call from the Nth on. Calls on a descriptor match by the path
// it was opened with; a descriptor opened while no scope was active, by the path the system
// knows it by now (links resolved).
struct TFailureRule {
  TOp Op;
  std::string PathSubstring;
  int Nth = 1;
  int Errno = EIO;
  int Times = 1;
};

// While a scope lives, the seam checks its rules on every call and counts the calls: the calls
// of the file routines and those of the run-time layer (foundation/runtime/RuntimeFileOps.h: its
// atomic writes and backups, the removal of killed writers' temporaries). Scopes nest; the
// innermost one is active. For tests only.
class TFaultScope {
public:
  TFaultScope();
  TFaultScope(TFaultScope&&) noexcept;
  TFaultScope(const TFaultScope&) = delete;
  TFaultScope& operator=(const TFaultScope&) = delete;
  TFaultScope& operator=(TFaultScope&&) = delete;
  ~TFaultScope();

  TFaultScope& Fail(const TFailureRule& _rule);
  // Calls of an operation seen while the scope was active (with or without a path match).
  int Calls(TOp _op) const;
  int Calls(TOp _op, const std::string& _pathSubstring) const;

  struct TState;

private:
  std::unique_ptr<TState> FState;
};

[[nodiscard]] TFaultScope InjectFailure(const TFailureRule& _rule);

// Whether a fault scope is active. Work that would otherwise overlap file operations on other
// threads runs in order while one is, so a failure aimed at the Nth call stays deterministic.
bool FaultScopeActive();

} // namespace FileOps
