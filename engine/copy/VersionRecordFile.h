#pragma once

// What the versions in a versions folder were made from, kept in the folder itself where its
// file system keeps no extended attributes (FAT, exFAT, NFSv3, ramfs): the hidden file
// ".zentavo.version-of", which travels with the folder wherever it is copied. One line a
// version, "<version name> TAB <destination file> TAB", bytes as the file system has them, with
// backslash, tab and line feed escaped ("\\", "\t", "\n"); a later line of a name replaces an
// earlier one. The first line names the file's purpose and is no record.
//
// Runs that share the folder append their lines whole, each line one write with O_APPEND under
// an exclusive lock on the file, so no line is lost or torn by another run; a line a crash cut
// short (it lacks its last tab) is ended before the next one and ignored. The lines of versions
// that are gone are dropped by writing the file anew through the atomic writer (AtomicFile.h),
// under that lock; a writer that then holds the lock of the old file finds another file at the
// name (by device and inode) and opens that one. The file is only ever opened by its name
// relative to its folder without following a link, and only a regular file is read or written.
// The routines run on the walk's thread; they log nothing and return false with the last error
// set on failure.

#include "foundation/runtime/DateTime.h"
#include "platform/FileOps.h"

#include <QByteArray>
#include <QHash>

#include <functional>

#include <sys/stat.h>

inline constexpr char cVersionRecordFileName[] = ".zentavo.version-of";

class TVersionRecordFile final {
public:
  // The record file of the folder _folder (with a trailing "/", as the file operations reach it
  // now: the folder is opened here).
  explicit TVersionRecordFile(const QByteArray& _folder);
  ~TVersionRecordFile();
  TVersionRecordFile(const TVersionRecordFile&) = delete;
  TVersionRecordFile& operator=(const TVersionRecordFile&) = delete;

  // Records that the version _version (a name in the folder) was made from _origin.
  bool Append(const QByteArray& _version, const QByteArray& _origin);

  struct TContent {
    // Destination file by version name.
    QHash<QByteArray, QByteArray> Origins;
    // Lines of the file, the first one and unreadable ones included.
    qsizetype Lines = 0;
  };
  // Reads the record file of _folder (reached as the file operations reach it). False when there
  // is none or it cannot be read; then _content is empty.
  static bool Read(const QByteArray& _folder, TContent& _content);
  // Writes the file anew with the lines of the versions for which _keep is true. What runs
  // killed while doing the same left is removed by the rule for killed writers' temporaries
  // (WriterTemporaries.h), _runStart being the start of the run, and each name removed is told
  // to _leftoverRemoved.
  bool Compact(const std::function<bool(const QByteArray&)>& _keep, TFileTime _runStart,
               const std::function<void(const QByteArray&)>& _leftoverRemoved = {});

private:
  // Opens the folder and the record file (_create: made when missing) and locks the file; false
  // with the last error set. A file that was replaced meanwhile is opened again. _lockRequired:
  // fail where the file system cannot lock (an append is one write even so).
  bool OpenLocked(bool _create, bool _lockRequired);
  void Unlock();

  FileOps::TFd FFolderFd;
  int FFolderErrno = 0; // why the folder could not be opened
  FileOps::TFd FFd;
  // The record file's status when it was last locked.
  struct statx FStatus {};
  // The file ends in a line cut short: the next line starts on a line of its own.
  bool FEndLine = false;
};
