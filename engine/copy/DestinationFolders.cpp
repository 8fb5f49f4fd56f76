#include "engine/copy/DestinationFolders.h"

#include "foundation/KestUtilsFiles.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"
#include "foundation/runtime/WriterTemporaries.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr int cLevelFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
// Temporary names are random: a taken one is unlikely twice.
constexpr int cTempAttempts = 8;

// _path (with a trailing "/") without its last _levels folder names.
QByteArray DropLastLevels(QByteArray _path, qsizetype _levels) {
  for (; _levels > 0 && _path.size() > 1; --_levels) {
    _path.chop(1);
    _path.truncate(_path.lastIndexOf('/') + 1);
  }
  return _path;
}

} // namespace

void TDestinationFolders::SetRoot(const QByteArray& _root) {
  Close();
  FRoot = _root.endsWith('/') ? _root : _root + '/';
}

bool TDestinationFolders::Holds(const QByteArray& _path) const {
  return !FRoot.isEmpty() && (_path.startsWith(FRoot) || _path + '/' == FRoot);
}

QString TDestinationFolders::Reach(const QString& _path, qsizetype* _depth) const {
  if (_depth != nullptr)
    *_depth = 0;
  if (FLevels.empty())
    return _path;
  const QByteArray path = EncodeFileName(_path);
  for (auto level = FLevels.rbegin(); level != FLevels.rend(); ++level)
    if (path.startsWith(level->Path)) {
      if (_depth != nullptr)
        *_depth = level->Path.size();
      return DecodeFileName(EntryPath(level->Folder.Fd->Get(), path.mid(level->Path.size())));
    }
  return _path;
}

void TDestinationFolders::Close() {
  PopTo(0);
}

const TDestinationFolders::TFolder* TDestinationFolders::Find(const QByteArray& _folder) const {
  for (auto level = FLevels.rbegin(); level != FLevels.rend(); ++level)
    if (level->Path == _folder)
      return &level->Folder;
  return nullptr;
}

void TDestinationFolders::Follow(const TDestinationFolders& _other, const QByteArray& _folder) {
  if (FRoot != _other.FRoot)
    SetRoot(_other.FRoot);
  size_t wanted = 0;
  while (wanted < _other.FLevels.size() && _folder.startsWith(_other.FLevels[wanted].Path))
    ++wanted;
  size_t shared = 0;
  while (shared < wanted && shared < FLevels.size() &&
         FLevels[shared].Folder.Fd == _other.FLevels[shared].Folder.Fd)
    ++shared;
  if (shared == wanted)
    return;
  PopTo(shared);
  for (size_t level = shared; level < wanted; ++level)
    FLevels.push_back({_other.FLevels[level].Path, _other.FLevels[level].Folder, {}, {}, {}});
}

const TDestinationFolders::TFolder*
TDestinationFolders::Open(const QByteArray& _folder, const QByteArray* _source, bool _create,
                          const struct statx_timestamp* _sourceTime) {
  for (auto level = FLevels.rbegin(); level != FLevels.rend(); ++level)
    if (level->Path == _folder) {
      // Opened before without its source: it learns it now.
      if (_source != nullptr && !level->Created.Valid && level->Source.isEmpty())
        level->Source = *_source;
      NoteSourceTime(*level, _sourceTime);
      return &level->Folder;
    }
  FFailedAtLink = false;
  FFailedLevel.clear();
  if (FRoot.isEmpty() || !_folder.startsWith(FRoot) || !_folder.endsWith('/')) {
    Fail(_folder, false, EINVAL);
    return nullptr;
  }
  const QList<QByteArray> names = _folder.mid(FRoot.size()).split('/');
  const qsizetype depth = names.size() - 1; // the last part is the empty one after the "/"
  // The source folder that level _level copies.
  const auto sourceOf = [&](qsizetype _level) {
    return _source != nullptr ? DropLastLevels(*_source, depth - _level) : QByteArray();
  };
  const bool create = _source != nullptr && _create;
  if (FLevels.empty() && !OpenRoot(sourceOf(0), create))
    return nullptr;
  QByteArray path = FRoot;
  for (qsizetype level = 1; level <= depth; ++level) {
    const QByteArray& name = names.at(level - 1);
    path += name + '/';
    if (static_cast<qsizetype>(FLevels.size()) > level && FLevels[size_t(level)].Path == path)
      continue;
    PopTo(size_t(level));
    if (name.isEmpty() || name == "." || name == "..") { // never out of the folder above
      Fail(path, false, EINVAL);
      return nullptr;
    }
    if (!OpenLevel(path, name, sourceOf(level), create))
      return nullptr;
  }
  NoteSourceTime(FLevels.back(), _sourceTime);
  return &FLevels.back().Folder;
}

void TDestinationFolders::NoteSourceTime(TLevel& _level, const struct statx_timestamp* _time) {
  if (_time != nullptr && !_level.Created.Valid && !_level.Source.isEmpty())
    _level.SourceTime = timespec{_time->tv_sec, static_cast<long>(_time->tv_nsec)};
}

bool TDestinationFolders::OpenRoot(const QByteArray& _source, bool _create) {
  // The root is the user's own path: links in it are followed.
  FileOps::TFd fd(FileOps::Open(FRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  TSourceMeta created;
  if (!fd.Valid() && errno == ENOENT && _create) {
    const QByteArray parentPath = DropLastLevels(FRoot, 1);
    if (!ForceDirectories(DecodeFileName(parentPath))) {
      FFailedLevel = FRoot;
      return false;
    }
    const FileOps::TFd parent(
        FileOps::Open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (!parent.Valid())
      return Fail(FRoot, false, errno);
    QByteArray name = FRoot.left(FRoot.size() - 1);
    name = name.mid(name.lastIndexOf('/') + 1);
    created = ReadSourceMeta(_source);
    // Nothing lists the root's parent: the folders a killed creation left there go now.
    if (created.Valid)
      RemoveFolderTemporaries(parent.Get(), parentPath);
    if (!Create(parent.Get(), 0, name, created, fd))
      return Fail(FRoot, false, errno);
    if (!fd.Valid())
      fd.Reset(FileOps::Open(FRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  }
  if (!fd.Valid())
    return Fail(FRoot, false, errno);
  return Push(FRoot, std::move(fd), created, _source);
}

bool TDestinationFolders::OpenLevel(const QByteArray& _path, const QByteArray& _name,
                                    const QByteArray& _source, bool _create) {
  const int parent = FLevels.back().Folder.Fd->Get();
  FileOps::TFd fd(FileOps::OpenAt(parent, _name.constData(), cLevelFlags));
  TSourceMeta created;
  if (!fd.Valid() && errno == ENOENT && _create) {
    created = ReadSourceMeta(_source);
    if (!Create(parent, FLevels.back().Folder.Device, _name, created, fd))
      return Fail(_path, false, errno);
    if (!fd.Valid())
      fd.Reset(FileOps::OpenAt(parent, _name.constData(), cLevelFlags));
  }
  if (!fd.Valid()) {
    const int error = errno;
    struct statx st {};
    const bool link =
        (error == ENOTDIR || error == ELOOP) &&
        FileOps::Statx(parent, _name.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) == 0 &&
        S_ISLNK(st.stx_mode);
    return Fail(_path, link, error);
  }
  return Push(_path, std::move(fd), created, _source);
}

bool TDestinationFolders::Create(int _parent, dev_t _device, const QByteArray& _name,
                                 TSourceMeta& _meta, FileOps::TFd& _fd) {
  const auto refused = std::find(FRenameRefused.begin(), FRenameRefused.end(), _device);
  if (_meta.Valid && (_device == 0 || refused == FRenameRefused.end())) {
    if (CreateInPlace(_parent, _name, _meta, _fd))
      return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return TakenMeanwhile(_meta);
    // Asked once per file system: on a network file system each try costs round trips.
    if (_device != 0)
      FRenameRefused.push_back(_device);
  }
  // Without a source folder, or where the file system cannot rename without replacing: the
  // folder takes its name at once, private until it has its source's mode (never wider than
  // that for a moment).
  if (FileOps::MkdirAt(_parent, _name.constData(), _meta.Valid ? 0700 : 0777) != 0)
    return TakenMeanwhile(_meta);
  if (_meta.Valid) {
    _fd.Reset(FileOps::OpenAt(_parent, _name.constData(), cLevelFlags));
    if (_fd.Valid())
      ApplyMeta(_fd.Get(), _meta);
  }
  return true;
}

bool TDestinationFolders::CreateInPlace(int _parent, const QByteArray& _name,
                                        const TSourceMeta& _meta, FileOps::TFd& _fd) {
  // Made under a temporary name and renamed into place with its mode and owner, so that a kill
  // can never leave it private under its name; a later run removes the temporary folder.
  QByteArray temp;
  for (int attempt = 0; temp.isEmpty() && attempt < cTempAttempts; ++attempt) {
    temp = NewTemporaryName();
    if (FileOps::MkdirAt(_parent, temp.constData(), 0700) != 0) {
      if (errno != EEXIST)
        return false;
      temp.clear();
    }
  }
  if (temp.isEmpty())
    return false;
  FileOps::TFd fd(FileOps::OpenAt(_parent, temp.constData(), cLevelFlags));
  if (fd.Valid()) {
    HoldTemporary(fd.Get());
    ApplyMeta(fd.Get(), _meta);
    if (FileOps::Renameat2(_parent, temp.constData(), _parent, _name.constData(),
                           RENAME_NOREPLACE) == 0) {
      _fd = std::move(fd);
      return true;
    }
  }
  const int error = errno;
  FileOps::RmdirAt(_parent, temp.constData());
  errno = error;
  return false;
}

bool TDestinationFolders::TakenMeanwhile(TSourceMeta& _meta) {
  if (errno != EEXIST)
    return false;
  _meta = {}; // made meanwhile by someone else: opened as it is
  return true;
}

void TDestinationFolders::RemoveFolderTemporaries(int _parent, const QByteArray& _parentPath) {
  FileOps::TDir dir(
      FileOps::TFd(FileOps::OpenAt(_parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY)));
  if (!dir.Valid())
    return;
  std::vector<QByteArray> names;
  while (const struct dirent* entry = dir.Next())
    if ((entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) &&
        IsTemporaryNameOf(entry->d_name, {}))
      names.emplace_back(entry->d_name);
  for (const QByteArray& name : names)
    if (RemoveLeftoverTemporary(_parent, name.constData(), FRunStart, true) && FTemporaryRemoved)
      FTemporaryRemoved(_parentPath + name);
}

bool TDestinationFolders::Push(QByteArray _path, FileOps::TFd _fd, const TSourceMeta& _created,
                               const QByteArray& _source) {
  struct statx st {};
  dev_t device = 0;
  if (FReadDevices && FileOps::Statx(_fd.Get(), "", AT_EMPTY_PATH, STATX_TYPE, &st) == 0)
    device = makedev(st.stx_dev_major, st.stx_dev_minor);
  FLevels.push_back({std::move(_path),
                     TFolder{std::make_shared<const FileOps::TFd>(std::move(_fd)), device},
                     _created, _created.Valid ? QByteArray() : _source, std::nullopt});
  FNewlyOpened = true;
  return true;
}

void TDestinationFolders::PopTo(size_t _count) {
  while (FLevels.size() > _count) {
    Finish(FLevels.back());
    FLevels.pop_back();
  }
}

void TDestinationFolders::Finish(TLevel& _level) {
  // Its contents are done: the time they gave it is replaced by its source's, as a copy that keeps
  // times gives it, whether a kill, this run or anyone else changed it since. The walk opens a
  // folder the scan gave a time to only to change it, or because its time differs: that is written
  // without asking. Any other is written only when its time differs.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  if (_level.Created.Valid) {
    times[1] = _level.Created.ModificationTime;
  } else if (_level.SourceTime) {
    times[1] = *_level.SourceTime;
  } else {
    if (_level.Source.isEmpty())
      return;
    const TSourceMeta source = ReadSourceMeta(_level.Source);
    struct statx st {};
    if (!source.Valid ||
        FileOps::Statx(_level.Folder.Fd->Get(), "", AT_EMPTY_PATH, STATX_MTIME, &st) != 0 ||
        (st.stx_mtime.tv_sec == source.ModificationTime.tv_sec &&
         st.stx_mtime.tv_nsec == static_cast<uint32_t>(source.ModificationTime.tv_nsec)))
      return;
    times[1] = source.ModificationTime;
  }
  FileOps::Futimens(_level.Folder.Fd->Get(), times);
}

bool TDestinationFolders::Fail(const QByteArray& _level, bool _link, int _errno) {
  FFailedLevel = _level;
  FFailedAtLink = _link;
  SetLastErrorFromErrno(_errno);
  return false;
}

TDestinationFolders::TSourceMeta TDestinationFolders::ReadSourceMeta(const QByteArray& _source) {
  TSourceMeta meta;
  struct statx st {};
  if (_source.isEmpty() ||
      FileOps::Statx(AT_FDCWD, _source.constData(), AT_NO_AUTOMOUNT,
                     STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_MTIME, &st) != 0 ||
      !S_ISDIR(st.stx_mode))
    return meta;
  meta.Valid = true;
  meta.Mode = st.stx_mode & 07777;
  meta.Owner = st.stx_uid;
  meta.Group = st.stx_gid;
  meta.ModificationTime.tv_sec = st.stx_mtime.tv_sec;
  meta.ModificationTime.tv_nsec = st.stx_mtime.tv_nsec;
  return meta;
}

void TDestinationFolders::ApplyMeta(int _fd, const TSourceMeta& _meta) {
  // The owner first: a change of owner may clear the set-id bits the mode then gives back.
  static const uid_t effectiveUser = ::geteuid();
  static const gid_t effectiveGroup = ::getegid();
  if (effectiveUser == 0 && (_meta.Owner != effectiveUser || _meta.Group != effectiveGroup))
    FileOps::Fchown(_fd, _meta.Owner, _meta.Group);
  FileOps::Fchmod(_fd, _meta.Mode);
}

QByteArray TDestinationFolders::EntryPath(int _dirFd, const QByteArray& _name) {
  char path[40];
  const int n = std::snprintf(path, sizeof path, "/proc/self/fd/%d/", _dirFd);
  return QByteArray(path, n) + _name;
}
