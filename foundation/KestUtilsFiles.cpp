/*
 * Linux file, folder and volume helpers built on statx, statvfs and descriptor-relative calls.
 * Every walk follows one path: a folder is opened as a descriptor, ReadEntries takes a snapshot of
 * its entries, and WalkFiles, WalkSubDirs or DeleteContents deal with that folder before opening
 * subfolders relative to it with O_NOFOLLOW. ForEachFile, GetFiles and DeleteFiles all go through
 * WalkFilesFrom and differ only in the visitor they pass. Failures set the last error from errno
 * or an error code rather than raising.
 */
#include "foundation/KestUtilsFiles.h"

#include "foundation/VersionNote.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/Format.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"
#include "platform/MountTable.h"

#include <QDir>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

// Maps each attribute flag to its constant's name, a short letter and a description, in a fixed
// order of 13 records.
const std::array<TFileAttributeRec, 13> cFileAttributeRecs = {{
    {FILE_ATTRIBUTE_READONLY, "FILE_ATTRIBUTE_READONLY", "R", "read-only"},
    {FILE_ATTRIBUTE_HIDDEN, "FILE_ATTRIBUTE_HIDDEN", "H", "hidden"},
    {FILE_ATTRIBUTE_SYSTEM, "FILE_ATTRIBUTE_SYSTEM", "S", "system"},
    {FILE_ATTRIBUTE_DIRECTORY, "FILE_ATTRIBUTE_DIRECTORY", "D", "directory"},
    {FILE_ATTRIBUTE_ARCHIVE, "FILE_ATTRIBUTE_ARCHIVE", "A", "archive"},
    {FILE_ATTRIBUTE_NORMAL, "FILE_ATTRIBUTE_NORMAL", "N", "normal"},
    {FILE_ATTRIBUTE_TEMPORARY, "FILE_ATTRIBUTE_TEMPORARY", "T", "temporary"},
    {FILE_ATTRIBUTE_COMPRESSED, "FILE_ATTRIBUTE_COMPRESSED", "C", "compressed"},
    {FILE_ATTRIBUTE_ENCRYPTED, "FILE_ATTRIBUTE_ENCRYPTED", "E", "encrypted"},
    {FILE_ATTRIBUTE_VIRTUAL, "FILE_ATTRIBUTE_VIRTUAL", "V", "virtual"},
    {FILE_ATTRIBUTE_OFFLINE, "FILE_ATTRIBUTE_OFFLINE", "O", "offline"},
    {FILE_ATTRIBUTE_SPARSE_FILE, "FILE_ATTRIBUTE_SPARSE_FILE", "Sf", "sparse"},
    {FILE_ATTRIBUTE_REPARSE_POINT, "FILE_ATTRIBUTE_REPARSE_POINT", "Rp", "reparse point"},
}};

namespace {

// O_DIRECTORY makes the open fail on anything but a folder. O_CLOEXEC keeps walk descriptors from
// leaking into child processes.
constexpr int cDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

QByteArray Encode(const QString& _path) {
  return EncodeFileName(_path);
}

// "/tmp" becomes "/tmp/", and "/tmp/" stays as it is, so names can be appended directly.
QString WithSlash(const QString& _path) {
  return _path.endsWith(QLatin1Char('/')) ? _path : _path + QLatin1Char('/');
}

// An empty path fails with ERROR_PATH_NOT_FOUND before any system call. AT_NO_AUTOMOUNT keeps a
// stat from mounting an automount point. Without _follow, a link is described as itself.
bool StatPath(const QString& _path, bool _follow, unsigned _mask, struct statx& _st) {
  if (_path.isEmpty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const int flags = AT_NO_AUTOMOUNT | (_follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (FileOps::Statx(AT_FDCWD, Encode(_path).constData(), flags, _mask, &_st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

struct TEntry {
  QByteArray Name;
  bool IsDir; // a real folder; a link to one is not
};

// Every entry of an open folder but "." and "..", read before anything in it changes.
std::vector<TEntry> ReadEntries(FileOps::TDir& _dir) {
  std::vector<TEntry> entries;
  while (const struct dirent* e = _dir.Next()) {
    // Some file systems report DT_UNKNOWN. Those entries are checked with a non-following statx,
    // so a link to a folder is never taken for a folder.
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct statx st {};
      isDir = FileOps::Statx(_dir.Fd(), e->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) == 0 &&
              S_ISDIR(st.stx_mode);
    }
    // The whole folder is collected before the callers unlink or descend, so removing entries
    // cannot make the read skip any.
    entries.push_back({QByteArray(e->d_name), isDir});
  }
  return entries;
}

// Opens a folder for walking. A starting folder may be reached through a link; a folder met on
// the way never is.
FileOps::TDir OpenStart(const QString& _path) {
  // The start is opened without O_NOFOLLOW, so a link given as the start is followed.
  return FileOps::TDir(FileOps::TFd(FileOps::Open(Encode(_path).constData(), cDirFlags)));
}
FileOps::TDir OpenChild(const FileOps::TDir& _parent, const QByteArray& _name) {
  // O_NOFOLLOW makes the open fail if the entry was replaced by a link after the folder was read,
  // so a walk never leaves its tree.
  return FileOps::TDir(
      FileOps::TFd(FileOps::OpenAt(_parent.Fd(), _name.constData(), cDirFlags | O_NOFOLLOW)));
}

void WalkSubDirs(FileOps::TDir& _dir, const QString& _folder, QStringList& _list, bool _recursive) {
  for (const TEntry& entry : ReadEntries(_dir)) {
    if (!entry.IsDir)
      continue;
    const QString path = _folder + DecodeFileName(entry.Name);
    // Each folder is listed before its own subfolders, so "a/" comes before "a/b/".
    _list.append(path);
    if (_recursive) {
      FileOps::TDir child = OpenChild(_dir, entry.Name);
      if (child.Valid())
        WalkSubDirs(child, path + QLatin1Char('/'), _list, true);
    }
  }
}

// Calls _visit for every entry but folders whose name matches _mask: first those of the folder,
// then, when recursive, those of each subfolder in turn (depth first). True when _visit said so
// for at least one.
using TVisitor = std::function<bool(FileOps::TDir& _dir, const QString& _folder,
                                    const QByteArray& _folderBytes, const TEntry& _entry)>;

bool WalkFiles(FileOps::TDir& _dir, const QString& _folder, const QString& _mask, bool _recursive,
               const TVisitor& _visit) {
  const std::vector<TEntry> entries = ReadEntries(_dir);
  // The folder is encoded once per folder, not once per entry, and passed to the visitor.
  const QByteArray folderBytes = Encode(_folder);
  bool found = false;
  for (const TEntry& entry : entries)
    if (!entry.IsDir && MatchesFileMask(DecodeFileName(entry.Name), _mask))
      found = _visit(_dir, _folder, folderBytes, entry) || found;
  if (!_recursive)
    return found;
  for (const TEntry& entry : entries) {
    if (!entry.IsDir)
      continue;
    FileOps::TDir child = OpenChild(_dir, entry.Name);
    // A subfolder that cannot be opened, or that became a link, is skipped without failing the
    // walk.
    if (child.Valid())
      found = WalkFiles(child, _folder + DecodeFileName(entry.Name) + QLatin1Char('/'), _mask, true,
                        _visit) ||
              found;
  }
  return found;
}

// WalkFiles from a starting folder given by name; false with the last error set when it cannot
// be opened.
bool WalkFilesFrom(const QString& _directory, const QString& _mask, bool _recursive,
                   const TVisitor& _visit) {
  if (_directory.isEmpty())
    return false;
  FileOps::TDir dir = OpenStart(_directory);
  if (!dir.Valid()) {
    SetLastErrorFromErrno();
    return false;
  }
  // WithSlash ensures every reported name is folder + entry.
  return WalkFiles(dir, WithSlash(_directory), _mask, _recursive, _visit);
}

// Removes one entry of an open folder. On a first "access denied" the folder is made writable for
// its owner (its read-only attribute cleared) and the removal tried once more.
bool RemoveEntry(FileOps::TDir& _dir, const TEntry& _entry, bool& _madeWritable) {
  const auto remove = [&] {
    return _entry.IsDir ? FileOps::RmdirAt(_dir.Fd(), _entry.Name.constData())
                        : FileOps::UnlinkAt(_dir.Fd(), _entry.Name.constData());
  };
  if (remove() == 0)
    return true;
  // The retry is made once per folder. _madeWritable is shared across all entries of a folder, so
  // a folder that stays denied is not changed mode for each entry.
  if (errno != EACCES || _madeWritable)
    return false;
  _madeWritable = true;
  struct statx st {};
  // An empty name with AT_EMPTY_PATH describes the open folder itself. 07777 keeps its permission
  // bits, and owner write and search are added, which removal needs.
  if (FileOps::Statx(_dir.Fd(), "", AT_EMPTY_PATH, STATX_MODE, &st) != 0 ||
      FileOps::Fchmod(_dir.Fd(), (st.stx_mode & 07777) | S_IWUSR | S_IXUSR) != 0)
    return false;
  return remove() == 0;
}

// Empties an open folder: files and links are unlinked, folders emptied and removed. Links are
// never followed, so nothing outside the tree is touched. Failures are passed over.
void DeleteContents(FileOps::TDir& _dir) {
  bool madeWritable = false;
  const std::vector<TEntry> entries = ReadEntries(_dir);
  // Files go first, then subfolders, so each subfolder is already empty when rmdir is tried.
  for (const TEntry& entry : entries)
    if (!entry.IsDir)
      RemoveEntry(_dir, entry, madeWritable);
  for (const TEntry& entry : entries) {
    if (!entry.IsDir)
      continue;
    {
      // The inner scope closes the child's descriptor before its removal and before the next
      // sibling opens. Open descriptors therefore grow with depth, not with the number of
      // subfolders.
      FileOps::TDir child = OpenChild(_dir, entry.Name);
      if (child.Valid())
        DeleteContents(child);
    }
    RemoveEntry(_dir, entry, madeWritable);
  }
}

// True for "/" however it is written ("/..", "/./", a link to it).
bool IsFileSystemRoot(const QString& _path) {
  if (_path == QLatin1String("/"))
    return true;
  char resolved[PATH_MAX];
  // realpath resolves ".", ".." and links. A path that does not exist fails there and counts as
  // not the root.
  return ::realpath(Encode(_path).constData(), resolved) != nullptr &&
         std::strcmp(resolved, "/") == 0;
}

QString NumberedName(const QString& _fileName, const QString& _numberFormat, int _counter) {
  QString number;
  try {
    // If Format raises for the given format, " (%1)" is used instead, so counter 2 on "a.txt"
    // gives "a (2).txt".
    number = Format(_numberFormat, _counter);
  } catch (const Exception&) {
    number = QStringLiteral(" (%1)").arg(_counter);
  }
  return RemoveFileExt(_fileName) + number + ExtractFileExt(_fileName);
}

} // namespace

// ---- Tests and simple queries ----

int64_t GetFileSize64(const QString& _path) {
  TFileInfo info;
  // -1 stands for any failure, so callers need not tell an empty file from a missing one through
  // the last error.
  return ReadFileInfo(_path, info) ? info.Size : -1;
}

bool DirectoryExistsQuiet(const QString& _path) {
  struct statx st {};
  return StatPath(_path, true, STATX_TYPE, st) && S_ISDIR(st.stx_mode);
}

bool PathMatchExists(const QString& _pathOrMask) {
  const qsizetype slash = _pathOrMask.lastIndexOf(QLatin1Char('/'));
  const QString mask = _pathOrMask.mid(slash + 1);
  if (!HasWildcards(mask)) {
    struct statx st {};
    // Without wildcards the entry itself is checked without following, so a dangling link counts
    // as existing.
    return StatPath(_pathOrMask, false, STATX_TYPE, st);
  }
  const QString folder = slash < 0 ? QStringLiteral(".") : _pathOrMask.left(slash + 1);
  FileOps::TDir dir = OpenStart(folder);
  if (!dir.Valid()) {
    SetLastErrorFromErrno();
    return false;
  }
  // Unlike WalkFiles, folders are matched here too.
  for (const TEntry& entry : ReadEntries(dir))
    if (MatchesFileMask(DecodeFileName(entry.Name), mask))
      return true;
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

bool FileHasAttribute(const QString& _path, uint32_t _mask) {
  const uint32_t attributes = GetFileAttributesWin(_path);
  // True when any one of the bits in _mask is set.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & _mask) != 0;
}

bool IsFileReadOnly(const QString& _path) {
  return FileHasAttribute(_path, FILE_ATTRIBUTE_READONLY);
}

bool IsDirectoryWritable(const QString& _directory) {
  // CreateTempFileName already creates the probe exclusively. Opening it for writing then tests
  // that it can also be written.
  const QString probe = CreateTempFileName(_directory);
  if (probe.isEmpty())
    return false;
  const QByteArray path = Encode(probe);
  FileOps::TFd fd(FileOps::Open(path.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  const bool writable = fd.Valid();
  if (!writable)
    SetLastErrorFromErrno();
  // The descriptor is closed before the probe is unlinked, and the probe is removed whatever the
  // result.
  fd.Reset();
  FileOps::Unlink(path.constData());
  return writable;
}

bool FileExists(const QString& _path, bool _followLink) {
  struct statx st {};
  return StatPath(_path, _followLink, STATX_TYPE, st) && !S_ISDIR(st.stx_mode);
}

bool ForceDirectories(const QString& _directory) {
  const QString path = ExcludeTrailingPathDelimiter(_directory);
  if (path.isEmpty()) {
    SetLastError(ERROR_CANNOT_MAKE);
    return false;
  }
  // Returning early on an existing folder stops the recursion at the first existing ancestor.
  if (DirectoryExistsQuiet(path))
    return true;
  const QString parent = ExcludeTrailingPathDelimiter(ExtractFilePath(path));
  // Parents are created first, from the top down. The parent != path test stops the recursion
  // where extracting the path no longer shortens it.
  if (!parent.isEmpty() && parent != path && !ForceDirectories(parent))
    return false;
  // EEXIST followed by a folder check covers another process creating the same folder at the same
  // moment. The mode 0777 is narrowed by the process umask.
  if (FileOps::Mkdir(Encode(path).constData(), 0777) == 0 ||
      (errno == EEXIST && DirectoryExistsQuiet(path)))
    return true;
  SetLastErrorFromErrno();
  return false;
}

void DateTimeToFileTimeUTC(TDateTime _dateTime, TFileTime& _fileTime) {
  // The output is 0 for an invalid date-time and for any moment before the file-time epoch.
  _fileTime = 0;
  const QDateTime local = QDateTimeFromDateTime(_dateTime);
  if (!local.isValid())
    return;
  const TFileTime fileTime = FileTimeFromQDateTime(local);
  if (fileTime >= 0) // a file time starts in 1601
    _fileTime = fileTime;
}

TDateTime FileTimeToDateTime(TFileTime _fileTime, bool _convertToLocal) {
  if (_fileTime < 0)
    return 0;
  // A date-time ends with the year 9999 (day 2958465 is 31 December 9999).
  constexpr int64_t cLastDay = 2'958'465;
  if (_convertToLocal) {
    const QDateTime local = QDateTimeFromFileTime(_fileTime).toLocalTime();
    // Any year past 9999 after conversion gives 0.
    return local.isValid() && local.date().year() <= 9999 ? DateTimeFromQDateTime(local) : 0;
  }
  // The UTC wall clock as a date-time, to the millisecond.
  constexpr int64_t cMSecsPerDay = 86'400'000;
  constexpr int64_t cDays1601To1899 = 109'205;
  const int64_t msecs = _fileTime / 10'000;
  // _fileTime counts 100 ns units from 1601, so dividing by 10,000 gives milliseconds. Subtracting
  // 109,205 days moves day 0 to 30 December 1899. A file time of exactly 109,205 days gives 0.0,
  // and half a day more gives 0.5.
  const int64_t day = msecs / cMSecsPerDay - cDays1601To1899;
  if (day > cLastDay)
    return 0;
  const double fraction = static_cast<double>(msecs % cMSecsPerDay) / cMSecsPerDay;
  // Before day 0 the fraction is subtracted, as the date-time format counts the time of day away
  // from zero: day -1 at 6:00 gives -1.25.
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

QString GetTempDir() {
  return WithSlash(QDir::tempPath());
}

QString GetVolumeSerial(const QString& _rootPath) {
  TVolumeInfo info;
  return GetVolumeInfo(_rootPath, info) ? info.Serial : QString();
}

QString GetVolumeLabel(const QString& _path) {
  TVolumeInfo info;
  return GetVolumeInfo(_path, info) ? info.Label : QString();
}

QString GetVolumeFileSystemName(const QString& _rootPath) {
  TVolumeInfo info;
  return GetVolumeInfo(_rootPath, info) ? info.FileSystem : QString();
}

int64_t GetDiskFreeBytes(const QString& _path) {
  struct statvfs vfs {};
  if (FileOps::Statvfs(Encode(_path).constData(), &vfs) != 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  // f_bavail counts only the blocks an unprivileged process may use. Multiplying in 64 bits keeps
  // large volumes from overflowing.
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

int64_t GetDiskTotalBytes(const QString& _path) {
  struct statvfs vfs {};
  if (FileOps::Statvfs(Encode(_path).constData(), &vfs) != 0) {
    SetLastErrorFromErrno();
    return -1;
  }
  return static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
}

QString GetWindowsDir() {
  return {};
}

QString GetSystemDir() {
  return {};
}

bool GetFileVersionNumbers(const QString& _fileName, int& _major, int& _minor, int& _release,
                           int& _build) {
  std::array<uint32_t, 4> numbers{};
  const bool found = ReadVersionNote(_fileName, numbers);
  _major = int(numbers[0]);
  _minor = int(numbers[1]);
  _release = int(numbers[2]);
  _build = int(numbers[3]);
  return found;
}

QString GetFileVersionText(const QString& _fileName) {
  int major = 0, minor = 0, release = 0, build = 0;
  if (!GetFileVersionNumbers(_fileName, major, minor, release, build))
    return {};
  return Format(QStringLiteral("%d.%d.%d.%d"), major, minor, release, build);
}

// ---- Folders, listing and deletion ----

bool GetSubDirectories(const QString& _directory, QStringList& _list, bool _recursive) {
  if (!DirectoryExistsQuiet(_directory))
    return false;
  FileOps::TDir dir = OpenStart(_directory);
  if (!dir.Valid()) {
    SetLastErrorFromErrno();
    return false;
  }
  // Counting from the list's prior size lets callers pass a list that already holds entries. The
  // result is true only when at least one folder was added, so an existing empty folder gives
  // false.
  const qsizetype before = _list.size();
  WalkSubDirs(dir, WithSlash(_directory), _list, _recursive);
  return _list.size() > before;
}

bool ForEachFile(const QString& _directory, const QString& _mask, bool _recursive,
                 const TForEachFileCallback& _callback) {
  return WalkFilesFrom(
      _directory, _mask, _recursive,
      [&](FileOps::TDir& _dir, const QString& _folder, const QByteArray& _folderBytes,
          const TEntry& _entry) {
        TFindData data;
        if (!ReadFileInfoAt(_dir.Fd(), _entry.Name.constData(), _folderBytes, data))
          return false; // gone since the folder was read
        data.FileName = DecodeFileName(_entry.Name);
        if (_callback)
          _callback(_folder, data);
        return true;
      });
}

bool GetFiles(const QString& _directory, const QString& _mask, bool _recursive,
              QStringList& _files) {
  // The names alone: no need to read each entry's details.
  return WalkFilesFrom(
      _directory, _mask, _recursive,
      [&](FileOps::TDir&, const QString& _folder, const QByteArray&, const TEntry& _entry) {
        _files.append(_folder + DecodeFileName(_entry.Name));
        return true;
      });
}

bool DeleteFiles(const QString& _directory, const QString& _mask, bool _recursive) {
  // Modes are left alone: removing a file depends on its folder, not on the file.
  return WalkFilesFrom(
      _directory, _mask, _recursive,
      [&](FileOps::TDir& _dir, const QString&, const QByteArray&, const TEntry& _entry) {
        // The result counts every matching entry visited, whether or not its unlink succeeded.
        FileOps::UnlinkAt(_dir.Fd(), _entry.Name.constData());
        return true;
      });
}

bool DeleteDirectoryTree(const QString& _directory) {
  const QString path = ExcludeTrailingPathDelimiter(_directory);
  // The check runs on the path without its trailing delimiter, so "/" and anything that resolves
  // to it are both refused.
  if (IsFileSystemRoot(path)) {
    SetLastError(ERROR_ACCESS_DENIED); // never the whole file system
    return false;
  }
  struct statx st {};
  if (!StatPath(path, false, STATX_TYPE, st))
    return !DirectoryExistsQuiet(path);
  const QByteArray bytes = Encode(path);
  if (S_ISLNK(st.stx_mode)) {
    // A link to a folder goes as a link; the folder it points at stays.
    if (FileOps::Unlink(bytes.constData()) != 0)
      SetLastErrorFromErrno();
  } else if (S_ISDIR(st.stx_mode)) {
    {
      // O_NOFOLLOW means a folder replaced by a link between the stat and the open is not walked.
      FileOps::TDir dir(FileOps::TFd(FileOps::Open(bytes.constData(), cDirFlags | O_NOFOLLOW)));
      if (dir.Valid())
        DeleteContents(dir);
    }
    if (FileOps::Rmdir(bytes.constData()) != 0)
      SetLastErrorFromErrno();
  }
  // A regular file at the path is left in place, and the result only reports whether a folder
  // remains there.
  return !DirectoryExistsQuiet(path);
}

bool DeleteDirectoryTreeAt(int _dirFd, const QByteArray& _name) {
  struct statx st {};
  if (FileOps::Statx(_dirFd, _name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE,
                     &st) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  // Non-following stat: a link to a folder goes down the unlink branch, removing only the link.
  if (S_ISDIR(st.stx_mode)) {
    FileOps::TDir dir(
        FileOps::TFd(FileOps::OpenAt(_dirFd, _name.constData(), cDirFlags | O_NOFOLLOW)));
    if (dir.Valid())
      DeleteContents(dir);
  }
  const int removed = S_ISDIR(st.stx_mode) ? FileOps::RmdirAt(_dirFd, _name.constData())
                                           : FileOps::UnlinkAt(_dirFd, _name.constData());
  if (removed != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

// ---- Names ----

void MakeUniqueFileName(const QString& _directory, const QString& _fileName, int& _counter,
                        QString& _name, const QString& _numberFormat) {
  const QString folder = WithSlash(_directory);
  QString candidate;
  // A counter above 1 resumes numbering from that value, so repeated calls can go on from where
  // the last one stopped. Otherwise the bare name is tried first with the counter set to 1.
  if (_counter > 1) {
    candidate = NumberedName(_fileName, _numberFormat, _counter);
  } else {
    _counter = 1;
    candidate = _fileName;
  }
  // Any entry but a folder counts as taken, a dangling link too.
  while (FileExists(folder + candidate, false)) {
    // With "a.txt" and "a (2).txt" taken, the counter goes on to 3. The final counter is passed
    // back through _counter.
    ++_counter;
    candidate = NumberedName(_fileName, _numberFormat, _counter);
  }
  _name = candidate;
}

void GetUniqueFileName(const QString& _directory, const QString& _fileName,
                       const QString& _numberFormat, QString& _name) {
  int counter = 1;
  MakeUniqueFileName(_directory, _fileName, counter, _name, _numberFormat);
}

QString CreateTempFileName(const QString& _directory) {
  const QString folder = _directory.isEmpty() ? GetTempDir() : WithSlash(_directory);
  // A random start keeps names unpredictable; O_EXCL makes them safe.
  const uint32_t start = QRandomGenerator::system()->generate();
  // Up to 65,535 names are tried, wrapping around the low 16 bits of the random start. 0 is
  // skipped, and 0x2A gives "kst002A.tmp".
  for (uint32_t k = 0; k < 0x10000; ++k) {
    const uint32_t unique = (start + k) & 0xFFFF;
    if (unique == 0)
      continue;
    QString name =
        folder +
        QStringLiteral("kst%1.tmp")
            .arg(QString::number(unique, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    const int fd = FileOps::Open(Encode(name).constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      FileOps::Close(fd);
      return name;
    }
    // Only a taken name moves on to the next number. Any other error, such as a missing folder,
    // ends the search.
    if (errno != EEXIST) {
      SetLastErrorFromErrno();
      return {};
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return {};
}

// ---- File operations ----

bool DeleteFileForced(const QString& _fileName) {
  // Removing a file depends on its folder, not on the file's own mode, so the retry that clears
  // the read-only attribute has nothing to do here.
  if (FileOps::Unlink(Encode(_fileName).constData()) == 0)
    return true;
  SetLastErrorFromErrno();
  return false;
}

bool MoveFileReplacing(const QString& _source, const QString& _target, bool _clearReadOnly) {
  const QByteArray source = Encode(_source);
  const QByteArray target = Encode(_target);
  // A read-only target refuses to be replaced, as the read-only attribute promises.
  if (IsFileReadOnly(_target)) {
    SetLastError(ERROR_ACCESS_DENIED);
  } else if (FileOps::Rename(source.constData(), target.constData()) == 0) {
    return true;
  } else {
    SetLastErrorFromErrno();
  }
  if (!_clearReadOnly)
    return false;
  // The error is saved first because IsFileReadOnly may overwrite the last error. It is restored
  // when the failure had nothing to do with the read-only attribute.
  const uint32_t error = GetLastError();
  const QString errorText = LastErrorText();
  if (!IsFileReadOnly(_target)) {
    SetLastError(error, errorText);
    return false;
  }
  // Once the read-only attribute is cleared, the rename is tried one more time. A second failure
  // reports its own errno.
  if (!SetFileReadOnly(_target, false))
    return false;
  if (FileOps::Rename(source.constData(), target.constData()) == 0)
    return true;
  SetLastErrorFromErrno();
  return false;
}
