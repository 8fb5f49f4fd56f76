#pragma once

// Replacing files so that a crash or a failure never leaves them damaged or missing, and keeping
// the previous version as "<file>.bak".

#include "foundation/runtime/DateTime.h"
#include "foundation/runtime/RegularFile.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

struct TRuntimeFileOps;

// The process's umask, read without changing it (umask() itself would race other threads).
mode_t CurrentUmask();

struct TAtomicFileOptions {
  // Mode of the new file; none: the old file's mode, or 0666 less the umask for a new file.
  std::optional<mode_t> Mode;
  // A symbolic link as target: true replaces the file it names and keeps the link, false
  // replaces the link itself.
  bool FollowSymlink = true;
  // The start of the run the write belongs to, before which what killed writes of the file left
  // must have been written to be removed; none: the start of this process.
  std::optional<TFileTime> RunStart = std::nullopt;
  // Told the name (in the target's folder) of each such leftover removed, for a run's log.
  std::function<void(const QByteArray& _name)> LeftoverRemoved = {};
};

// A new content for a file, written to a unique temporary file (O_EXCL, mode 0600) in the target's
// folder, named as the temporaries of the file (WriterTemporaries.h), which it holds locked
// (flock) while it writes. Commit gives it its final mode, flushes it, renames it over the target
// and flushes the folder. Without a successful Commit the temporary file is removed and the
// target stays as it was. When an administrator replaces someone else's file, the owner is kept.
// A write stopped before it could remove its temporary file (a killed process) leaves it behind:
// a later successful Commit for the same target removes every such leftover of the target and
// of its backup, as the rule for killed writers' temporaries says. Every call goes through the
// run-time layer's file calls (RuntimeFileOps.h).
class TAtomicFile {
public:
  explicit TAtomicFile(const QString& _fileName, const TAtomicFileOptions& _options = {});
  // The file _name of the open folder _dirFd, which stays open while this object lives; a link
  // at the name is replaced, never followed.
  TAtomicFile(int _dirFd, const QByteArray& _name, const TAtomicFileOptions& _options = {});
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // Each step returns false with errno set.
  bool Open();
  bool Write(const QByteArray& _bytes);
  bool Commit();

  // The temporary file while open: its descriptor, and its path (in the folder form, its name).
  int Fd() const { return FFd; }
  const QByteArray& TemporaryPath() const { return FTempPath; }
  // After a successful Commit: the stamp of the file written, taken from its descriptor before it
  // took the target's place, so a rewrite right after the rename does not match it.
  const std::optional<TFileStamp>& CommittedStamp() const { return FCommitted; }

private:
  void Discard();
  // What the calls take, with FDirFd, for the entry _name of the target's folder.
  QByteArray At(const QByteArray& _name) const { return FFolder + _name; }
  void FsyncFolder() const;
  void RemoveLeftovers() const;

  const TRuntimeFileOps& FOps;
  TAtomicFileOptions FOptions;
  int FDirFd;         // AT_FDCWD in the path form
  QByteArray FFolder; // the path form's folder (after following a link), with its "/"
  QByteArray FName;   // the target's name in its folder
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
// (a copy with the file's mode where the file system has none) under a temporary name of the
// backup, held as the writer's own temporary, is renamed over the old backup, so the old backup
// is never lost before the new one is complete. A backup that is already a link of the file (a
// save that failed after this step) stays as it is. Failures are ignored: the backup is a
// courtesy and must not stop the save.
void KeepBackupOfFile(const QString& _fileName, TOrphanBackup _orphan);
