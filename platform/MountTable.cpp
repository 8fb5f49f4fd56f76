/*
 * Reads the kernel's mount table and answers which mount holds a path, what kind of drive it is,
 * its label, serial and space, and whether the mounts a path needs are present. File locations
 * come from one process-wide TVolumeSources guarded by gSourcesMutex. Routines take a copy through
 * CopySources, and TVolumeSourcesScope hands ExchangeSources to TSeamScope to replace the sources.
 * Parse turns mountinfo text into entries, and MountOf picks the deepest mount holding a path.
 * GetVolumeInfo combines that entry with /sys block flags, the udev link folders and statvfs.
 */
#include "platform/MountTable.h"

#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace {

std::mutex gSourcesMutex;
// The function-local static is built on first use. Every access in this file goes through
// CopySources or ExchangeSources, both under gSourcesMutex.
TVolumeSources& Sources() {
  static TVolumeSources sources;
  return sources;
}

// Returning a copy lets callers use the sources after the lock is released, and an exchange during
// the call cannot change them.
TVolumeSources CopySources() {
  std::lock_guard lock(gSourcesMutex);
  return Sources();
}

// Decodes the octal escapes the kernel writes for space, tab, newline and backslash.
QString Unescape(const QByteArray& _field) {
  QByteArray out;
  out.reserve(_field.size());
  for (qsizetype i = 0; i < _field.size(); ++i) {
    const char c = _field.at(i);
    // An escape needs three octal digits, the first 0–3 so the value fits a byte: \040 gives
    // (0<<6)|(4<<3)|0 = 32, a space. Any other backslash is copied as it is. The bytes are finally
    // decoded in the file-name encoding.
    if (c == '\\' && i + 3 < _field.size()) {
      const char a = _field.at(i + 1), b = _field.at(i + 2), d = _field.at(i + 3);
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
        out += static_cast<char>(((a - '0') << 6) | ((b - '0') << 3) | (d - '0'));
        i += 3;
        continue;
      }
    }
    out += c;
  }
  return QFile::decodeName(out);
}

// The mount table and the /sys attributes are regular files; anything else (a FIFO put in the
// place of an injected table) is read as empty rather than waited for.
QByteArray ReadWholeFile(const char* _path) {
  QByteArray text;
  // O_NONBLOCK keeps the open from waiting on a FIFO. The type is then checked with statx on the
  // open descriptor, so the file checked is the file read.
  FileOps::TFd fd(FileOps::Open(_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct statx st {};
  if (!fd.Valid() || FileOps::Statx(fd.Get(), "", AT_EMPTY_PATH, STATX_TYPE, &st) != 0 ||
      !S_ISREG(st.stx_mode))
    return text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = FileOps::Read(fd.Get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried. Any other error or end of file stops the loop and
    // keeps what was read so far.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    text.append(buffer, n);
  }
  return text;
}

QByteArray ReadSmallFile(const QString& _path) {
  return ReadWholeFile(QFile::encodeName(_path).constData()).trimmed();
}

bool FileExists(const QString& _path) {
  struct statx st {};
  return FileOps::Statx(AT_FDCWD, QFile::encodeName(_path).constData(), 0, STATX_TYPE, &st) == 0;
}

// The canonical form of an existing path; empty when it cannot be resolved.
QString Canonical(const QString& _path) {
  char resolved[PATH_MAX];
  if (::realpath(QFile::encodeName(_path).constData(), resolved) == nullptr)
    return {};
  return QFile::decodeName(resolved);
}

// Matching is by whole components: /mnt/data is under /mnt, but /mntx is not. The root mount holds
// every absolute path.
bool IsUnder(const QString& _path, const QString& _mountPoint) {
  if (_mountPoint == QLatin1String("/"))
    return _path.startsWith(QLatin1Char('/'));
  if (!_path.startsWith(_mountPoint))
    return false;
  return _path.size() == _mountPoint.size() || _path.at(_mountPoint.size()) == QLatin1Char('/');
}

// A lone "/" is kept so the root still matches its entry; "/mnt//" becomes "/mnt".
QString StripTrailingSlashes(QString _path) {
  while (_path.size() > 1 && _path.endsWith(QLatin1Char('/')))
    _path.chop(1);
  return _path;
}

// udev writes unsafe characters of a label as \xNN.
QString DecodeUdevName(const QByteArray& _name) {
  QByteArray out;
  for (qsizetype i = 0; i < _name.size(); ++i) {
    // \x41 becomes "A". An escape whose two characters are not hex is copied literally.
    if (_name.at(i) == '\\' && i + 3 < _name.size() && _name.at(i + 1) == 'x') {
      bool ok = false;
      const int value = _name.mid(i + 2, 2).toInt(&ok, 16);
      if (ok) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += _name.at(i);
  }
  return QString::fromUtf8(out);
}

// The name (as udev wrote it) of the link in _dir that points at the device _device.
QString LinkNameFor(const QString& _dir, const QString& _device) {
  const QByteArray dirPath = QFile::encodeName(_dir);
  FileOps::TDir dir(
      FileOps::TFd(FileOps::Open(dirPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!dir.Valid())
    return {};
  while (const struct dirent* entry = dir.Next()) {
    const QByteArray name(entry->d_name);
    // Each link is resolved and compared with the already canonical device, so relative and
    // absolute link targets both match.
    if (Canonical(_dir + QLatin1Char('/') + QFile::decodeName(name)) == _device)
      return DecodeUdevName(name);
  }
  return {};
}

bool IsRemovableBlockDevice(const QString& _device, const QString& _sysBlockDir) {
  const QString name = _device.mid(_device.lastIndexOf(QLatin1Char('/')) + 1);
  if (name.isEmpty())
    return false;
  // A whole disk such as sda has <dir>/sda/removable. A partition such as sda1 has no folder of
  // its own there, so the disk folders are searched for a sub-folder of that name, and the disk's
  // flag is used. Only the text "1" counts as removable.
  QString flagFile = _sysBlockDir + QLatin1Char('/') + name + QStringLiteral("/removable");
  if (!FileExists(flagFile)) {
    // A partition: its folder sits inside the folder of its disk.
    flagFile.clear();
    const QByteArray dirPath = QFile::encodeName(_sysBlockDir);
    FileOps::TDir dir(
        FileOps::TFd(FileOps::Open(dirPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    while (const struct dirent* entry = dir.Next()) {
      const QString disk = _sysBlockDir + QLatin1Char('/') + QFile::decodeName(entry->d_name);
      if (FileExists(disk + QLatin1Char('/') + name)) {
        flagFile = disk + QStringLiteral("/removable");
        break;
      }
    }
  }
  return !flagFile.isEmpty() && ReadSmallFile(flagFile) == "1";
}

} // namespace

TMountTable TMountTable::Parse(const QByteArray& _mountInfoText) {
  TMountTable table;
  // simplified() collapses runs of blanks so that split yields the fields. The "-" is searched for
  // because the number of optional fields varies. At least six fields must precede it and type and
  // source must follow; super options may be absent.
  for (const QByteArray& line : _mountInfoText.split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    // id parent major:minor root mount-point options [optional fields...] - type source super
    const qsizetype separator = fields.indexOf("-");
    if (separator < 6 || separator + 3 > fields.size())
      continue;
    TMountEntry entry;
    bool okId = false, okParent = false;
    entry.MountId = fields.at(0).toInt(&okId);
    entry.ParentId = fields.at(1).toInt(&okParent);
    const QList<QByteArray> device = fields.at(2).split(':');
    if (!okId || !okParent || device.size() != 2)
      continue;
    // The major and minor numbers are not validated; text that is not a number gives 0.
    entry.Major = device.at(0).toUInt();
    entry.Minor = device.at(1).toUInt();
    entry.Root = Unescape(fields.at(3));
    entry.MountPoint = Unescape(fields.at(4));
    entry.MountOptions = Unescape(fields.at(5));
    entry.FileSystem = Unescape(fields.at(separator + 1));
    entry.Source = Unescape(fields.at(separator + 2));
    if (separator + 3 < fields.size())
      entry.SuperOptions = Unescape(fields.at(separator + 3));
    // Only absolute mount points are kept, so MountOf and IsMountPoint compare absolute paths
    // only.
    if (!entry.MountPoint.startsWith(QLatin1Char('/')))
      continue;
    table.FEntries.append(std::move(entry));
  }
  return table;
}

const TMountEntry* TMountTable::MountOf(const QString& _path) const {
  const QString path = StripTrailingSlashes(_path);
  const TMountEntry* best = nullptr;
  for (const TMountEntry& entry : FEntries) {
    if (!IsUnder(path, entry.MountPoint))
      continue;
    // Longer mount points win, so with / and /home mounted, /home/a gives /home. Because of ">=",
    // a later entry with the same mount point replaces an earlier one: the last mount listed over
    // a folder is chosen.
    if (best == nullptr || entry.MountPoint.size() >= best->MountPoint.size())
      best = &entry;
  }
  return best;
}

bool TMountTable::IsMountPoint(const QString& _path) const {
  const QString path = StripTrailingSlashes(_path);
  for (const TMountEntry& entry : FEntries)
    if (entry.MountPoint == path)
      return true;
  return false;
}

namespace {

// Returns the sources that were in place before the swap.
TVolumeSources ExchangeSources(TVolumeSources _sources) {
  std::lock_guard lock(gSourcesMutex);
  std::swap(Sources(), _sources);
  return _sources;
}

} // namespace

TVolumeSourcesScope::TVolumeSourcesScope(TVolumeSources _sources)
    : TSeamScope(&ExchangeSources, std::move(_sources)) {}

TMountTable CurrentMountTable() {
  const TVolumeSources sources = CopySources();
  return TMountTable::Parse(sources.ReadMountInfo ? sources.ReadMountInfo()
                                                  : ReadWholeFile("/proc/self/mountinfo"));
}

bool IsVolumeMount(const TMountEntry& _entry) {
  static const QStringList cPseudo = {
      QStringLiteral("proc"),        QStringLiteral("sysfs"),
      QStringLiteral("devtmpfs"),    QStringLiteral("devpts"),
      QStringLiteral("cgroup"),      QStringLiteral("cgroup2"),
      QStringLiteral("securityfs"),  QStringLiteral("debugfs"),
      QStringLiteral("tracefs"),     QStringLiteral("pstore"),
      QStringLiteral("bpf"),         QStringLiteral("mqueue"),
      QStringLiteral("hugetlbfs"),   QStringLiteral("configfs"),
      QStringLiteral("fusectl"),     QStringLiteral("autofs"),
      QStringLiteral("binfmt_misc"), QStringLiteral("efivarfs"),
      QStringLiteral("nsfs"),        QStringLiteral("rpc_pipefs"),
      QStringLiteral("selinuxfs"),   QStringLiteral("fuse.gvfsd-fuse"),
      QStringLiteral("fuse.portal")};
  // Kernel and desktop pseudo file systems are not volumes, nor is anything mounted at or below
  // /proc, /sys or /dev, whatever its type.
  if (cPseudo.contains(_entry.FileSystem))
    return false;
  for (const QLatin1String system :
       {QLatin1String("/proc"), QLatin1String("/sys"), QLatin1String("/dev")})
    if (_entry.MountPoint == system || _entry.MountPoint.startsWith(system + QLatin1Char('/')))
      return false;
  return true;
}

uint32_t DriveTypeOfMount(const TMountEntry& _entry, const QString& _sysBlockDir) {
  static const QStringList cRemote = {QStringLiteral("nfs"),        QStringLiteral("nfs4"),
                                      QStringLiteral("cifs"),       QStringLiteral("smb3"),
                                      QStringLiteral("fuse.sshfs"), QStringLiteral("9p")};
  static const QStringList cOptical = {QStringLiteral("iso9660"), QStringLiteral("udf")};
  static const QStringList cRam = {QStringLiteral("tmpfs"), QStringLiteral("ramfs")};
  // The type decides first. Only an absolute source such as /dev/sdb1 is checked for the removable
  // flag; anything else, including a device that cannot be resolved, counts as fixed.
  if (cRemote.contains(_entry.FileSystem))
    return DRIVE_REMOTE;
  if (cOptical.contains(_entry.FileSystem))
    return DRIVE_CDROM;
  if (cRam.contains(_entry.FileSystem))
    return DRIVE_RAMDISK;
  if (_entry.Source.startsWith(QLatin1Char('/'))) {
    const QString device = Canonical(_entry.Source);
    if (!device.isEmpty() && IsRemovableBlockDevice(device, _sysBlockDir))
      return DRIVE_REMOVABLE;
  }
  return DRIVE_FIXED;
}

// Letters and digits are kept in upper case. "1a2b-3c4d" gives "1A2B3C4D", 16 digits give their
// last 8, and a full UUID gives its first 8. Fewer than 8 digits give empty.
QString SerialFromUuid(const QString& _uuid) {
  QString digits;
  for (const QChar c : _uuid)
    if (c.isLetterOrNumber())
      digits += c.toUpper();
  if (digits.size() == 16)
    return digits.right(8);
  return digits.size() >= 8 ? digits.left(8) : QString();
}

bool GetVolumeInfo(const QString& _path, TVolumeInfo& _info) {
  // _info is reset first, so anything the call cannot fill is that of a fresh TVolumeInfo, not
  // left from earlier use.
  _info = TVolumeInfo();
  const QString path = Canonical(_path);
  if (path.isEmpty()) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno));
    return false;
  }
  const TVolumeSources sources = CopySources();
  const TMountTable table = CurrentMountTable();
  const TMountEntry* mount = table.MountOf(path);
  if (mount == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  _info.MountPoint = mount->MountPoint;
  _info.Source = mount->Source;
  _info.FileSystem = mount->FileSystem;
  _info.DriveType = DriveTypeOfMount(*mount, sources.SysBlockDir);
  if (mount->Source.startsWith(QLatin1Char('/'))) {
    const QString device = Canonical(mount->Source);
    if (!device.isEmpty()) {
      _info.Label = LinkNameFor(sources.DevDiskDir + QStringLiteral("/by-label"), device);
      _info.Serial =
          SerialFromUuid(LinkNameFor(sources.DevDiskDir + QStringLiteral("/by-uuid"), device));
    }
  }
  struct statvfs vfs {};
  if (FileOps::Statvfs(QFile::encodeName(path).constData(), &vfs) == 0) {
    // Free space counts the blocks available to unprivileged users, in fragment-size units: 1000
    // blocks of 4096 bytes give 4096000. A failed statvfs leaves both sizes as reset and the call
    // still returns true.
    _info.FreeBytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    _info.TotalBytes = static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
  }
  return true;
}

uint32_t GetDriveTypeOfPath(const QString& _path) {
  TVolumeInfo info;
  if (!GetVolumeInfo(_path, info))
    return DRIVE_NO_ROOT_DIR;
  return info.DriveType;
}

namespace {

bool IsBelowOrEqual(const QString& _path, const QString& _folder) {
  if (_folder == QLatin1String("/"))
    return true;
  return _path == _folder || _path.startsWith(_folder + u'/');
}

} // namespace

// The media root's media/<user>/<name>, run/media/<user>/<name> and mnt/<name> folders must be
// mounted. With root "/", /run/media/u/disk/a gives /run/media/u/disk. Any other path requires no
// folder from this rule.
QString RequiredMountFolder(const QString& _canonicalPath) {
  QString root = CopySources().MediaRoot;
  if (!root.endsWith(u'/'))
    root += u'/';
  if (!_canonicalPath.startsWith(root))
    return {};
  const QStringList parts = _canonicalPath.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
  const auto folder = [&](qsizetype _count) { return root + parts.mid(0, _count).join(u'/'); };
  if (parts.size() >= 3 && parts[0] == QLatin1String("media"))
    return folder(3);
  if (parts.size() >= 4 && parts[0] == QLatin1String("run") && parts[1] == QLatin1String("media"))
    return folder(4);
  if (parts.size() >= 2 && parts[0] == QLatin1String("mnt"))
    return folder(2);
  return {};
}

namespace {

// File systems that hold no disk's data: when one is not mounted, nothing is missing.
bool HoldsNoDisk(const QString& _type, const QString& _options) {
  static const QStringList cVirtual = {
      QStringLiteral("swap"),       QStringLiteral("proc"),        QStringLiteral("sysfs"),
      QStringLiteral("devpts"),     QStringLiteral("devtmpfs"),    QStringLiteral("tmpfs"),
      QStringLiteral("ramfs"),      QStringLiteral("cgroup"),      QStringLiteral("cgroup2"),
      QStringLiteral("securityfs"), QStringLiteral("debugfs"),     QStringLiteral("tracefs"),
      QStringLiteral("configfs"),   QStringLiteral("mqueue"),      QStringLiteral("hugetlbfs"),
      QStringLiteral("pstore"),     QStringLiteral("bpf"),         QStringLiteral("efivarfs"),
      QStringLiteral("fusectl"),    QStringLiteral("binfmt_misc"), QStringLiteral("autofs"),
      QStringLiteral("rpc_pipefs"), QStringLiteral("nfsd"),        QStringLiteral("selinuxfs")};
  // Type "none" holds no disk unless its options contain bind or rbind.
  if (_type == QLatin1String("none")) {
    const QStringList options = _options.split(u',');
    return !options.contains(QLatin1String("bind")) && !options.contains(QLatin1String("rbind"));
  }
  return cVirtual.contains(_type);
}

// The mount points of the file systems table that hold a disk, "/" left out.
QStringList FstabMountPoints(const QString& _fstabPath) {
  QStringList points;
  // An empty FstabPath means there is no table to consult, so no fstab folder is ever reported
  // missing.
  if (_fstabPath.isEmpty())
    return points;
  for (const QByteArray& rawLine :
       ReadWholeFile(QFile::encodeName(_fstabPath).constData()).split('\n')) {
    const QByteArray line = rawLine.simplified();
    if (line.isEmpty() || line.startsWith('#'))
      continue;
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 3)
      continue;
    const QString point = StripTrailingSlashes(Unescape(fields.at(1)));
    if (!point.startsWith(u'/') || point == QLatin1String("/") ||
        HoldsNoDisk(Unescape(fields.at(2)), fields.size() > 3 ? Unescape(fields.at(3)) : QString()))
      continue;
    points.append(point);
  }
  return points;
}

} // namespace

QString MissingMountFolder(const QString& _canonicalPath, const TMountTable& _mounts) {
  QString required = RequiredMountFolder(_canonicalPath);
  if (!required.isEmpty()) {
    // A disk mounted deeper (/mnt/disks/usb1) is accepted as well as one mounted at the folder.
    const TMountEntry* mount = _mounts.MountOf(_canonicalPath);
    // The folder counts as missing when no mount holds the path, or when the holding mount lies
    // above the folder, as when only "/" holds /mnt/usb/x.
    if (mount == nullptr || !IsBelowOrEqual(mount->MountPoint, required))
      return required;
  }
  // Next comes the deepest fstab mount point that contains the path and is not mounted. If fstab
  // lists /data and /data/archive and only /data is mounted, /data/archive/x gives /data/archive.
  QString missing;
  for (const QString& point : FstabMountPoints(CopySources().FstabPath))
    if (IsBelowOrEqual(_canonicalPath, point) && point.size() > missing.size() &&
        !_mounts.IsMountPoint(point))
      missing = point;
  return missing;
}

bool MountRuleSatisfied(const QString& _canonicalPath, const TMountTable& _mounts) {
  return MissingMountFolder(_canonicalPath, _mounts).isEmpty();
}
