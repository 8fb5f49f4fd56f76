/*
 * Maps Linux statx data to Windows-style attribute bits and tick times, and changes the read-only
 * flag, the archive flag and the access and write times. ReadFileInfo and ReadFileInfoAt stat an
 * entry without following links and hand the result to Fill, which gets the bits from
 * AttributesFromStatx and converts each time. A regular file's archive bit comes from comparing an
 * extended attribute with ArchiveMarker's text of its present size and modification time.
 * ClearFileArchiveAs stores that text, so a later change to either value makes the bit show again.
 * Failures set the last error before returning false or a failure value.
 */
#include "platform/FileAttributes.h"

#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

constexpr int64_t cTicksPerSecond = 10'000'000;
// The tick count at the Unix epoch; subtracting it turns ticks since 1601 into ticks since 1970.
constexpr int64_t cUnixEpochTicks = 116'444'736'000'000'000;
// Birth time is asked for on top of the basic fields, but Fill checks stx_mask because a file
// system may not supply it.
constexpr unsigned cStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// The marker text: size, seconds and nanoseconds of the modification time.
QByteArray ArchiveMarker(const struct statx& _st) {
  char text[64];
  // Example: size 120 with modification time 42 s and 7 ns gives "120 42 7"; the text is compared
  // byte for byte, so the format must match what ClearFileArchiveAs stored.
  const int n = std::snprintf(text, sizeof text, "%llu %lld %u",
                              static_cast<unsigned long long>(_st.stx_size),
                              static_cast<long long>(_st.stx_mtime.tv_sec), _st.stx_mtime.tv_nsec);
  return QByteArray(text, n);
}

// True when a regular file shows the archive attribute.
bool HasArchive(const QByteArray& _path, const struct statx& _st) {
  char value[64];
  const ssize_t n = FileOps::Lgetxattr(_path.constData(), cArchiveXattrName, value, sizeof value);
  // A marker of 64 bytes or more also fails the read and so counts as archive.
  if (n < 0)
    return true; // missing, or no extended attributes here
  return QByteArray(value, static_cast<int>(n)) != ArchiveMarker(_st);
}

bool IsHiddenName(const char* _name) {
  // ".cache" is hidden, while "." and ".." are not, and an empty name reads only its first byte.
  return _name[0] == '.' && _name[1] != 0 && !(_name[1] == '.' && _name[2] == 0);
}

// Returns a pointer into _path after the last slash that precedes any trailing slashes, so "/a/b/"
// yields "b/" with the slash kept; "/" yields an empty name.
const char* BaseName(const QByteArray& _path) {
  qsizetype end = _path.size();
  while (end > 1 && _path.at(end - 1) == '/')
    --end;
  const qsizetype slash = _path.lastIndexOf('/', end - 1);
  return _path.constData() + (slash < 0 ? 0 : slash + 1);
}

void Fill(const struct statx& _st, const char* _name, const QByteArray& _fullPath,
          TFileInfo& _info) {
  const mode_t mode = _st.stx_mode;
  // The full path is always passed, but AttributesFromStatx reads it only for regular files, so
  // the empty path ReadFileInfoAt gives other entries is never used.
  const uint32_t attributes = AttributesFromStatx(_st, _name, &_fullPath);
  _info.Attributes = attributes;
  _info.LastAccessTime = FileTimeFromStatx(_st.stx_atime);
  _info.LastWriteTime = FileTimeFromStatx(_st.stx_mtime);
  _info.HasBirthTime = (_st.stx_mask & STATX_BTIME) != 0;
  if (_info.HasBirthTime) {
    _info.CreationTime = FileTimeFromStatx(_st.stx_btime);
  } else {
    // Without a birth time, the earlier of change and write time stands in, so CreationTime never
    // comes after LastWriteTime.
    const TFileTime change = FileTimeFromStatx(_st.stx_ctime);
    _info.CreationTime = std::min(change, _info.LastWriteTime);
  }
  _info.Size = static_cast<int64_t>(_st.stx_size);
  _info.Mode = mode;
  _info.Device = makedev(_st.stx_dev_major, _st.stx_dev_minor);
  _info.Inode = _st.stx_ino;
  _info.Owner = _st.stx_uid;
  _info.Group = _st.stx_gid;
}

} // namespace

// A link gets only the reparse bit from its mode; hidden, compressed and encrypted are checked for
// every type. A writable directory gives 0x10; a writable regular file whose marker matches gives
// 0, which is reported as FILE_ATTRIBUTE_NORMAL.
uint32_t AttributesFromStatx(const struct statx& _st, const char* _name,
                             const QByteArray* _pathForArchive) {
  const mode_t mode = _st.stx_mode;
  uint32_t attributes = 0;
  if (S_ISLNK(mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  } else {
    if ((mode & S_IWUSR) == 0)
      attributes |= FILE_ATTRIBUTE_READONLY;
    if (S_ISDIR(mode))
      attributes |= FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISREG(mode) && (_pathForArchive == nullptr || HasArchive(*_pathForArchive, _st)))
      attributes |= FILE_ATTRIBUTE_ARCHIVE;
  }
  if (IsHiddenName(_name))
    attributes |= FILE_ATTRIBUTE_HIDDEN;
  // A flag counts only when the attributes mask says the file system reports it.
  if ((_st.stx_attributes_mask & STATX_ATTR_COMPRESSED) &&
      (_st.stx_attributes & STATX_ATTR_COMPRESSED))
    attributes |= FILE_ATTRIBUTE_COMPRESSED;
  if ((_st.stx_attributes_mask & STATX_ATTR_ENCRYPTED) &&
      (_st.stx_attributes & STATX_ATTR_ENCRYPTED))
    attributes |= FILE_ATTRIBUTE_ENCRYPTED;
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

TFileTime FileTimeFromStatx(const struct statx_timestamp& _timestamp) {
  return FileTimeFromUnix(_timestamp.tv_sec, _timestamp.tv_nsec);
}

// Floors toward negative infinity so tv_nsec stays in 0..999999999: one tick before the epoch
// gives unixTicks -1, then seconds -1 and rest 9999999, that is 999999900 ns.
struct timespec TimespecFromFileTime(TFileTime _fileTime) {
  const int64_t unixTicks = _fileTime - cUnixEpochTicks;
  int64_t seconds = unixTicks / cTicksPerSecond;
  int64_t rest = unixTicks % cTicksPerSecond;
  if (rest < 0) {
    rest += cTicksPerSecond;
    --seconds;
  }
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

bool ReadFileInfo(const QString& _path, TFileInfo& _info) {
  const QByteArray path = EncodeFileName(_path);
  struct statx st {};
  if (FileOps::Statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, cStatxMask,
                     &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  Fill(st, BaseName(path), path, _info);
  return true;
}

// _name is resolved against _dirFd for statx, but the archive marker is read by path, so a regular
// file's path is rebuilt from _dirPath.
bool ReadFileInfoAt(int _dirFd, const char* _name, const QByteArray& _dirPath, TFileInfo& _info) {
  struct statx st {};
  if (FileOps::Statx(_dirFd, _name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, cStatxMask, &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  QByteArray full;
  if (S_ISREG(st.stx_mode)) { // only regular files need the path (archive marker)
    full = _dirPath;
    // Adds the separator only when missing, so "/" plus "x" gives "/x" and not "//x".
    if (!full.endsWith('/'))
      full += '/';
    full += _name;
  }
  Fill(st, _name, full, _info);
  return true;
}

// Windows-style attribute query: the bits from ReadFileInfo, or INVALID_FILE_ATTRIBUTES with the
// last error left as ReadFileInfo set it.
uint32_t GetFileAttributesWin(const QString& _path) {
  TFileInfo info;
  return ReadFileInfo(_path, info) ? info.Attributes : INVALID_FILE_ATTRIBUTES;
}

bool SetFileReadOnly(const QString& _path, bool _readOnly) {
  const QByteArray path = EncodeFileName(_path);
  struct statx st {};
  if (FileOps::Statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE,
                     &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if (S_ISLNK(st.stx_mode)) {
    SetLastError(ERROR_NOT_SUPPORTED); // a link has no mode of its own to change
    return false;
  }
  // Keeps permission, setuid, setgid and sticky bits and drops the file type. Example: 0664
  // read-only becomes 0444; clearing then gives 0644.
  const mode_t mode = st.stx_mode & 07777;
  const mode_t wanted =
      _readOnly ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  // No chmod is made when nothing would change.
  if (wanted == mode)
    return true;
  if (FileOps::Chmod(path.constData(), wanted) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

bool SetFileArchive(const QString& _path, bool _archive) {
  const QByteArray path = EncodeFileName(_path);
  if (_archive) {
    // ENODATA means there was no marker already, and ENOTSUP means the file system keeps none;
    // either way the archive bit reads as set.
    if (FileOps::Lremovexattr(path.constData(), cArchiveXattrName) == 0 || errno == ENODATA ||
        errno == ENOTSUP)
      return true; // no marker: A is set
    SetLastErrorFromErrno();
    return false;
  }
  struct statx st {};
  // The stat is taken now, so the marker records the file as it is at this call.
  if (FileOps::Statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) !=
      0) {
    SetLastErrorFromErrno();
    return false;
  }
  return ClearFileArchiveAs(_path, st);
}

bool ClearFileArchiveAs(const QString& _path, const struct statx& _seen) {
  // Only regular files carry the marker; a directory or a link is refused.
  if (!S_ISREG(_seen.stx_mode)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  const QByteArray path = EncodeFileName(_path);
  const QByteArray marker = ArchiveMarker(_seen);
  if (FileOps::Lsetxattr(path.constData(), cArchiveXattrName, marker.constData(),
                         static_cast<size_t>(marker.size()), 0) != 0) {
    if (errno == ENOTSUP)
      SetLastError(ERROR_NOT_SUPPORTED);
    else
      SetLastErrorFromErrno();
    return false;
  }
  return true;
}

TSetTimesResult SetFileTimesWin(const QString& _path, const TFileTime* _creationTime,
                                const TFileTime* _lastAccessTime, const TFileTime* _lastWriteTime) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = 0;
  // With UTIME_OMIT the seconds are ignored and that time stays as it is.
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  if (_lastAccessTime != nullptr)
    times[0] = TimespecFromFileTime(*_lastAccessTime);
  if (_lastWriteTime != nullptr)
    times[1] = TimespecFromFileTime(*_lastWriteTime);
  // The system call is made only when at least one of the two times is given.
  if (_lastAccessTime != nullptr || _lastWriteTime != nullptr) {
    const QByteArray path = EncodeFileName(_path);
    if (FileOps::Utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      SetLastErrorFromErrno();
      return TSetTimesResult::Failed;
    }
  }
  // A creation time is never applied; asking for one gives CreationNotSet even after the other
  // times were set.
  return _creationTime != nullptr ? TSetTimesResult::CreationNotSet : TSetTimesResult::Done;
}
