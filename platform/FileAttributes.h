#pragma once

// Windows file attributes and file times on Linux, in one place:
//   read-only     owner write bit clear (set: a-w, clear: u+w)
//   hidden        the name begins with "." (read only; cannot be set)
//   directory     S_ISDIR; reparse point: a symbolic link (never followed)
//   archive       the extended attribute user.zentavo.archive holds the size and modification time
//                 seen when the attribute was cleared; a regular file "has A" when it is missing or
//                 differs; without extended attribute support A is always set
//   compressed, encrypted   from the statx attributes
// Times are Windows ticks (100 ns since 1601 UTC); the creation time is the statx birth time.

#include "foundation/runtime/DateTime.h"

#include <QString>

#include <cstdint>
#include <ctime>
#include <sys/types.h>

class QByteArray;
struct statx;
struct statx_timestamp;

inline constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr uint32_t FILE_ATTRIBUTE_SPARSE_FILE = 0x200;
inline constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr uint32_t FILE_ATTRIBUTE_COMPRESSED = 0x800;
inline constexpr uint32_t FILE_ATTRIBUTE_OFFLINE = 0x1000;
inline constexpr uint32_t FILE_ATTRIBUTE_ENCRYPTED = 0x4000;
inline constexpr uint32_t FILE_ATTRIBUTE_VIRTUAL = 0x10000;
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Name of the extended attribute that carries the cleared archive marker.
inline constexpr char cArchiveXattrName[] = "user.zentavo.archive";

// What the system knows about one directory entry (the entry itself; links are not followed).
struct TFileInfo {
  uint32_t Attributes = INVALID_FILE_ATTRIBUTES;
  TFileTime CreationTime = 0;
  TFileTime LastAccessTime = 0;
  TFileTime LastWriteTime = 0;
  int64_t Size = 0;
  mode_t Mode = 0; // type and permission bits
  dev_t Device = 0;
  ino_t Inode = 0;
  uid_t Owner = 0;
  gid_t Group = 0;
  bool HasBirthTime = false; // false: CreationTime is the earlier of change and write time
};

// Reads the entry at _path. False (last error set) when it cannot be read.
bool ReadFileInfo(const QString& _path, TFileInfo& _info);
// The same for the entry _name in the open folder _dirFd; _dirPath is the folder's path (for the
// archive marker, which is read by path). _name is the raw name as the folder holds it.
bool ReadFileInfoAt(int _dirFd, const char* _name, const QByteArray& _dirPath, TFileInfo& _info);

// The attribute bits of an entry named _name (its last path part) from its statx data
// (STATX_BASIC_STATS). A regular file's archive bit is read from the marker at
// *_pathForArchive; without a path it is reported set unread, for callers that do not use
// archive attributes.
uint32_t AttributesFromStatx(const struct statx& _st, const char* _name,
                             const QByteArray* _pathForArchive);
TFileTime FileTimeFromStatx(const struct statx_timestamp& _timestamp);

// The attribute bits of _path, INVALID_FILE_ATTRIBUTES (last error set) when it cannot be read.
uint32_t GetFileAttributesWin(const QString& _path);

// Read-only: true clears every write bit (a-w), false sets the owner's (u+w). A link is refused
// (ERROR_NOT_SUPPORTED), never followed.
bool SetFileReadOnly(const QString& _path, bool _readOnly);

// Sets the archive attribute of a regular file: set removes the marker, clear records the file's
// present size and modification time. Clearing fails with ERROR_NOT_SUPPORTED where the file
// system keeps no extended attributes.
bool SetFileArchive(const QString& _path, bool _archive);

// Clears the archive attribute of the regular file at _path as of the state _seen (its statx
// data when it was read): a change made after that moment still shows as archive.
bool ClearFileArchiveAs(const QString& _path, const struct statx& _seen);

enum class TSetTimesResult {
  Done,
  CreationNotSet, // the other times were set; a creation time cannot be set on Linux
  Failed,         // last error set
};

// Sets the times given (nullptr keeps a time) of the entry itself (links are not followed).
TSetTimesResult SetFileTimesWin(const QString& _path, const TFileTime* _creationTime,
                                const TFileTime* _lastAccessTime, const TFileTime* _lastWriteTime);

// Conversions between Windows ticks and the system's time values.
struct timespec TimespecFromFileTime(TFileTime _fileTime);
