#pragma once

// Replacing files so that a crash or a failure never leaves them damaged or missing, and keeping
// the previous version as "<file>.bak".

#include "foundation/runtime/RegularFile.h"
#include "foundation/runtime/SeamScope.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// The system calls that replacing a file and keeping its backup make.
struct TAtomicFileOps {
  int (*Open)(const char* _path, int _flags, mode_t _mode);
  ssize_t (*Read)(int _fd, void* _buffer, size_t _count);
  ssize_t (*Write)(int _fd, const void* _buffer, size_t _count);
  int (*Fchmod)(int _fd, mode_t _mode);
  int (*Fchown)(int _fd, uid_t _owner, gid_t _group);
  int (*Fsync)(int _fd);
  int (*Close)(int _fd);
  int (*Rename)(const char* _from, const char* _to);
  int (*Link)(const char* _existing, const char* _new);
  int (*Unlink)(const char* _path);
};
const TAtomicFileOps& SystemAtomicFileOps();

// Routes every atomic write and backup through _ops while it lives. The file-operations seam
// (platform/FileOps) enters one for each fault scope, so a test's rules reach these writes too.
class TAtomicFileOpsScope final : public TSeamScope<const TAtomicFileOps*> {
public:
  explicit TAtomicFileOpsScope(const TAtomicFileOps& _ops);
};

// The process's umask, read without changing it (umask() itself would race other threads).
mode_t CurrentUmask();

struct TAtomicFileOptions {
  // Mode of the new file; none: the old file's mode, or 0666 less the umask for a new file.
  std::optional<mode_t> Mode;
  // A symbolic link as target: true replaces the file it names and keeps the link, false
  // replaces the link itself.
  bool FollowSymlink = true;
};

// A new content for a file, written to a unique temporary file (O_EXCL, mode 0600) in the target's
// folder, ".<name>.<16 hexadecimal digits>", which it holds locked (flock) while it writes.
// Commit gives it its final mode, flushes it, renames it over the target and flushes the folder.
// Without a successful Commit the temporary file is removed and the target stays as it was. When
// an administrator replaces someone else's file, the owner is kept. A write stopped before it
// could remove its temporary file (a killed process) leaves it behind: a later successful Commit
// for the same target removes those temporary files of the target and of its backup that nobody
// holds locked and that have not changed for a few seconds.
class TAtomicFile {
public:
  explicit TAtomicFile(const QString& _fileName, const TAtomicFileOptions& _options = {});
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // Each step returns false with errno set.
  bool Open();
  bool Write(const QByteArray& _bytes);
  bool Commit();

  // The temporary file while open.
  int Fd() const { return FFd; }
  const QByteArray& TemporaryPath() const { return FTempPath; }
  // After a successful Commit: the stamp of the file written, taken from its descriptor before it
  // took the target's place, so a rewrite right after the rename does not match it.
  const std::optional<TFileStamp>& CommittedStamp() const { return FCommitted; }

private:
  void Discard();

  const TAtomicFileOps& FOps;
  TAtomicFileOptions FOptions;
  QByteArray FTarget; // after following a link
  QByteArray FFolder;
  QByteArray FTempPath;
  mode_t FMode = 0;
  int FFd = -1;
  bool FOwned = false; // the temporary file exists and is ours to remove
  std::optional<TFileStamp> FCommitted;
};

// Writes _bytes as the new content of _fileName through a TAtomicFile; false with errno set.
bool ReplaceFileContent(const QString& _fileName, const QByteArray& _bytes,
                        const TAtomicFileOptions& _options = {});

// What KeepBackupOfFile does with an old "<file>.bak" when <file> does not exist.
enum TOrphanBackup { obKeep, obRemove };

// Makes "<file>.bak" a copy of the current regular file before the file is replaced: a hard link
// (a copy with the file's mode where the file system has none) under a unique name is renamed
// over the old backup, so the old backup is never lost before the new one is complete. Failures
// are ignored: the backup is a courtesy and must not stop the save.
void KeepBackupOfFile(const QString& _fileName, TOrphanBackup _orphan);
