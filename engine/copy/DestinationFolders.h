#pragma once

// The destination folders of the processors that write into folders (plain copy, mirror, one
// archive per file). Below the destination root (the root itself may be a link the user chose)
// nothing is reached through a symbolic link: each folder level is opened from its parent's
// descriptor with O_NOFOLLOW, a missing level is created there, and the processors create,
// rename and delete relative to the descriptor of the folder. A link where a folder is expected
// is never followed: opening it fails, and the level it sits at is named for the error line.
//
// The queue is walked depth first, so the open levels form one chain from the root to the folder
// now processed: a folder's descriptor stays open while its files are copied, its subfolders
// come and go below it, and a folder asked for again costs no system call. A folder the copy
// creates for a source folder is made under a temporary name, gets that folder's mode (and owner
// and group when running as root) and only then takes its name, so a kill never leaves it
// private; its modification time follows when the walk leaves it, its contents done. A folder
// that was there gets its source folder's modification time then too (the time a kill left, or
// the one the run's own changes gave it, differs from it); its mode and owner stay as they are.

#include "foundation/runtime/DateTime.h"
#include "platform/FileOps.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

class TDestinationFolders final {
public:
  // A folder's descriptor; shared with the ahead copy's workers, which may outlive the level.
  using TFolderFd = std::shared_ptr<const FileOps::TFd>;
  struct TFolder {
    TFolderFd Fd;
    dev_t Device = 0;
  };

  // _readDevices: each folder opened has its file system's device read (TFolder::Device, else 0).
  explicit TDestinationFolders(bool _readDevices = true) : FReadDevices(_readDevices) {}
  ~TDestinationFolders() { Close(); }
  TDestinationFolders(const TDestinationFolders&) = delete;
  TDestinationFolders& operator=(const TDestinationFolders&) = delete;

  // A new destination root (a folder with a trailing "/"); the folders open so far are finished.
  void SetRoot(const QByteArray& _root);
  // The run's start, for the temporary folders a killed run left beside a root this creates
  // (foundation/runtime/WriterTemporaries.h): _removed is told the path of each one removed.
  // Without, none is.
  void SetStaleTemporaries(TFileTime _runStart,
                           std::function<void(const QByteArray& _path)> _removed) {
    FRunStart = _runStart;
    FTemporaryRemoved = std::move(_removed);
  }
  const QByteArray& Root() const { return FRoot; }
  // Whether _path is the root or lies below it.
  bool Holds(const QByteArray& _path) const;
  // Finishes every open folder (the times of those the copy created) and closes it.
  void Close();

  // The folder _folder (the root or below it, with a trailing "/"), opened level by level. With
  // _source (the source folder that _folder copies, with a trailing "/") each level opened gets
  // its source folder's time when finished, and missing levels are created from the matching
  // source folders unless _create is false; otherwise a missing level fails with ENOENT.
  // _sourceTime: _source's time as the scan read it, which _folder then takes without asking
  // (the walk's own changes to a folder make its time differ). nullptr with the last error set on
  // failure; FailedAtLink() then tells whether a link was in the way.
  const TFolder* Open(const QByteArray& _folder, const QByteArray* _source = nullptr,
                      bool _create = true, const struct statx_timestamp* _sourceTime = nullptr);
  // The folder when it is open now, else nullptr; never a system call.
  const TFolder* Find(const QByteArray& _folder) const;
  // Takes the root of _other and those of its open folders that lie on the way to _folder
  // (sharing their descriptors), so that Open(_folder) opens only the levels below them. Taken
  // levels are never finished here.
  void Follow(const TDestinationFolders& _other, const QByteArray& _folder);
  // True once after Open opened a folder that was not open.
  bool TakeNewlyOpened() { return std::exchange(FNewlyOpened, false); }

  // After a failed Open: whether the level at FailedLevel() is a symbolic link.
  bool FailedAtLink() const { return FFailedAtLink; }
  // After a failed Open: the level that could not be opened or created, with a trailing "/".
  const QByteArray& FailedLevel() const { return FFailedLevel; }

  // A path that reaches the entry _name of the open folder _dirFd through the descriptor, for
  // the routines that take a path: no link of the folder's own path is followed.
  static QByteArray EntryPath(int _dirFd, const QByteArray& _name);
  // _path (a file or a folder with "/") through the deepest open folder that holds it; as it
  // stands when no open folder does. _depth (when given) receives the length of that folder's
  // path, 0 when there is none.
  QString Reach(const QString& _path, qsizetype* _depth = nullptr) const;

private:
  struct TSourceMeta {
    bool Valid = false;
    mode_t Mode = 0;
    uid_t Owner = 0;
    gid_t Group = 0;
    struct timespec ModificationTime {};
  };
  struct TLevel {
    QByteArray Path; // with a trailing "/"
    TFolder Folder;
    TSourceMeta Created; // valid for a folder this run created from a source folder
    QByteArray Source;   // the source folder of one that was there, when known
    std::optional<struct timespec> SourceTime; // of one that was there, as the scan read it
  };

  // Each false with the last error set. _source: the source folder the level copies (empty when
  // unknown), _create: whether a missing level is created.
  bool OpenRoot(const QByteArray& _source, bool _create);
  // Opens (or creates) the child _name of the last level as the folder _path.
  bool OpenLevel(const QByteArray& _path, const QByteArray& _name, const QByteArray& _source,
                 bool _create);
  // Creates the folder _name in _parent (on the file system _device, 0 when unknown), with _meta
  // (when valid) applied before it takes its name; _fd receives it when it was opened on the way.
  // True also when someone else made it meanwhile (_meta is then cleared); false with errno set.
  bool Create(int _parent, dev_t _device, const QByteArray& _name, TSourceMeta& _meta,
              FileOps::TFd& _fd);
  // The folder made under a temporary name, given _meta and renamed into place; false with
  // errno set (EEXIST: the name is taken; EINVAL: the file system cannot rename so).
  static bool CreateInPlace(int _parent, const QByteArray& _name, const TSourceMeta& _meta,
                            FileOps::TFd& _fd);
  // After a failed create: true when the name was taken meanwhile (errno EEXIST).
  static bool TakenMeanwhile(TSourceMeta& _meta);
  // Removes the empty temporary folders a killed creation left in _parent (at _parentPath).
  void RemoveFolderTemporaries(int _parent, const QByteArray& _parentPath);
  bool Push(QByteArray _path, FileOps::TFd _fd, const TSourceMeta& _created,
            const QByteArray& _source);
  // _level takes _time (when given) as its source folder's time.
  static void NoteSourceTime(TLevel& _level, const struct statx_timestamp* _time);
  void Finish(TLevel& _level);
  void PopTo(size_t _count);
  bool Fail(const QByteArray& _level, bool _link, int _errno);
  static TSourceMeta ReadSourceMeta(const QByteArray& _source);
  static void ApplyMeta(int _fd, const TSourceMeta& _meta);

  QByteArray FRoot;
  bool FReadDevices = true;
  std::vector<TLevel> FLevels; // FLevels[0] is the root once it is open
  bool FNewlyOpened = false;
  bool FFailedAtLink = false;
  QByteArray FFailedLevel;
  std::vector<dev_t> FRenameRefused; // file systems that cannot rename without replacing
  TFileTime FRunStart = 0;
  std::function<void(const QByteArray&)> FTemporaryRemoved;
};
