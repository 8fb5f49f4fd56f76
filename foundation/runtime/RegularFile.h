#pragma once

// Reading a file whole. Such files (scripts, INI files, language files, settings) must be regular
// files: a FIFO would block its reader for ever and a device such as /dev/zero never ends. Links
// are followed; the type is checked on the opened descriptor, which is opened without blocking,
// so nothing can be swapped in between the check and the read.

#include <QByteArray>
#include <QString>

#include <cstdint>

struct stat;
struct statx;

// What tells a file apart from another one put in its place, or from a rewrite of it: its
// device, inode, size and modification time.
struct TFileStamp {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint64_t Size = 0;
  int64_t ModifiedSeconds = 0;
  uint32_t ModifiedNanoseconds = 0;
  bool operator==(const TFileStamp&) const = default;
};
// From stat or statx: both give the same stamp for the same file.
TFileStamp FileStampOf(const struct stat& _status);
TFileStamp FileStampOf(const struct statx& _status);

// The result of ReadRegularFile for a path that names something else than a regular file (a
// folder, FIFO, socket or device); other failures give their errno.
inline constexpr int NotRegularFileError = -1;

// Reads the whole file into _bytes: 0 on success, else NotRegularFileError or the errno of the
// failed call (ENOENT for a missing file). _stamp: the stamp of the file that was read, taken
// from its descriptor before the read, so a rewrite during or after the read does not match it.
int ReadRegularFile(const QString& _path, QByteArray& _bytes, TFileStamp* _stamp = nullptr);

// "Not a regular file", or the system's text for an errno (as LastErrorText gives it).
QString ReadFileErrorText(int _error);
