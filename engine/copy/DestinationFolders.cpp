#include "engine/copy/DestinationFolders.h"

#include "foundation/KestUtilsFiles.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr int cLevelFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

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

const TDestinationFolders::TFolder* TDestinationFolders::Open(const QByteArray& _folder,
                                                              const QByteArray* _source) {
  if (const TFolder* open = Find(_folder))
    return open;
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
  if (FLevels.empty() && !OpenRoot(sourceOf(0), _source != nullptr))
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
    if (!OpenLevel(path, name, sourceOf(level), _source != nullptr))
      return nullptr;
  }
  return &FLevels.back().Folder;
}

bool TDestinationFolders::OpenRoot(const QByteArray& _source, bool _create) {
  // The root is the user's own path: links in it are followed.
  FileOps::TFd fd(FileOps::Open(FRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  TSourceMeta created;
  if (!fd.Valid() && errno == ENOENT && _create) {
    QByteArray root = FRoot;
    root.chop(1);
    if (!ForceDirectories(DecodeFileName(DropLastLevels(FRoot, 1)))) {
      FFailedLevel = FRoot;
      return false;
    }
    created = ReadSourceMeta(_source);
    if (FileOps::Mkdir(root.constData(), created.Valid ? 0700 : 0777) != 0) {
      if (errno != EEXIST)
        return Fail(FRoot, false, errno);
      created = {};
    }
    fd.Reset(FileOps::Open(FRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
  }
  if (!fd.Valid())
    return Fail(FRoot, false, errno);
  return Push(FRoot, std::move(fd), created);
}

bool TDestinationFolders::OpenLevel(const QByteArray& _path, const QByteArray& _name,
                                    const QByteArray& _source, bool _create) {
  const int parent = FLevels.back().Folder.Fd->Get();
  FileOps::TFd fd(FileOps::OpenAt(parent, _name.constData(), cLevelFlags));
  TSourceMeta created;
  if (!fd.Valid() && errno == ENOENT && _create) {
    created = ReadSourceMeta(_source);
    // Private until it has its source's mode: never wider than that for a moment.
    if (FileOps::MkdirAt(parent, _name.constData(), created.Valid ? 0700 : 0777) != 0) {
      if (errno != EEXIST)
        return Fail(_path, false, errno);
      created = {}; // made meanwhile by someone else
    }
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
  return Push(_path, std::move(fd), created);
}

bool TDestinationFolders::Push(QByteArray _path, FileOps::TFd _fd, const TSourceMeta& _created) {
  if (_created.Valid)
    ApplyMeta(_fd.Get(), _created);
  struct statx st {};
  dev_t device = 0;
  if (FileOps::Statx(_fd.Get(), "", AT_EMPTY_PATH, STATX_TYPE, &st) == 0)
    device = makedev(st.stx_dev_major, st.stx_dev_minor);
  FLevels.push_back({std::move(_path),
                     TFolder{std::make_shared<const FileOps::TFd>(std::move(_fd)), device},
                     _created});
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
  // Its contents are done: the time they gave it is replaced by its source's.
  if (!_level.Created.Valid)
    return;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = _level.Created.ModificationTime;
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
