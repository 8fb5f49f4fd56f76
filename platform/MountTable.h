#pragma once

// Mounts and volumes: a POSIX path has no drive; its volume is the mount that holds it, as the
// kernel's mount table (/proc/self/mountinfo) lists it.

#include "foundation/runtime/SeamScope.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

// Drive types, numbered as the Windows drive types the system's texts and options use.
inline constexpr uint32_t DRIVE_UNKNOWN = 0;
inline constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr uint32_t DRIVE_REMOVABLE = 2;
inline constexpr uint32_t DRIVE_FIXED = 3;
inline constexpr uint32_t DRIVE_REMOTE = 4;
inline constexpr uint32_t DRIVE_CDROM = 5;
inline constexpr uint32_t DRIVE_RAMDISK = 6;

// One line of the mount table; texts have their octal escapes (\040 for a space) decoded.
struct TMountEntry {
  int MountId = 0;
  int ParentId = 0;
  unsigned Major = 0;
  unsigned Minor = 0;
  QString Root;       // the folder of the file system mounted here (not "/" for a bind mount)
  QString MountPoint; // absolute
  QString MountOptions;
  QString FileSystem; // "ext4", "nfs4", "fuse.sshfs", ...
  QString Source;     // "/dev/sdb1", "server:/export", "tmpfs", ...
  QString SuperOptions;
};

class TMountTable {
public:
  // Parses the text of a mountinfo file; malformed lines are skipped.
  static TMountTable Parse(const QByteArray& _mountInfoText);

  const QList<TMountEntry>& Entries() const { return FEntries; }

  // The mount that holds the absolute path _path: the longest mount point that is _path or one of
  // its parent folders; of equal mount points the one listed last (it covers the earlier ones).
  // The path is taken as text: resolve links first. nullptr when nothing matches.
  const TMountEntry* MountOf(const QString& _path) const;

  // True when _path (absolute, no trailing "/" needed) is a mount point.
  bool IsMountPoint(const QString& _path) const;

private:
  QList<TMountEntry> FEntries;
};

// Where the volume routines look; tests point them at fixtures.
struct TVolumeSources {
  std::function<QByteArray()> ReadMountInfo; // empty: read /proc/self/mountinfo
  QString SysBlockDir = QStringLiteral("/sys/block");
  QString DevDiskDir = QStringLiteral("/dev/disk");
  // The folder below which /media, /run/media and /mnt lie for the mount rule.
  QString MediaRoot = QStringLiteral("/");
  // The file systems table whose mount points must be mounted for the mount rule; empty: none.
  QString FstabPath = QStringLiteral("/etc/fstab");
};

// Replaces the sources while it lives (tests).
class TVolumeSourcesScope final : public TSeamScope<TVolumeSources> {
public:
  explicit TVolumeSourcesScope(TVolumeSources _sources);
};

// The present mount table from the current sources.
TMountTable CurrentMountTable();

struct TVolumeInfo {
  QString MountPoint;
  QString Source;
  QString FileSystem;
  uint32_t DriveType = DRIVE_UNKNOWN;
  QString Label;          // from /dev/disk/by-label; empty when the volume has none
  QString Serial;         // 8 upper-case hexadecimal digits from /dev/disk/by-uuid; empty when none
  int64_t FreeBytes = -1; // free for the caller
  int64_t TotalBytes = -1;
};

// The volume that holds the existing path _path (links resolved). False, with the last error set,
// when the path does not exist or no mount holds it.
bool GetVolumeInfo(const QString& _path, TVolumeInfo& _info);

// The drive type of the folder _path: DRIVE_NO_ROOT_DIR when it does not exist.
uint32_t GetDriveTypeOfPath(const QString& _path);

// False for kernel and pseudo file systems and for everything mounted below /proc, /sys and
// /dev: they hold no user data and are no drives.
bool IsVolumeMount(const TMountEntry& _entry);

// The drive type a mount implies (file-system type, and the removable flag of its block device).
uint32_t DriveTypeOfMount(const TMountEntry& _entry, const QString& _sysBlockDir);

// The 8-digit serial shown for a file-system UUID: FAT's "1234-ABCD" as it stands, the low half of
// NTFS's 16 digits, the first 8 digits of any longer UUID.
QString SerialFromUuid(const QString& _uuid);

// The folder that must be a mount point for a path below it to count as present: /media/<a>/<b>,
// /run/media/<a>/<b> or /mnt/<a> (below the sources' media root), so an unplugged disk does not
// look like an empty folder. Empty for paths elsewhere.
QString RequiredMountFolder(const QString& _canonicalPath);

// The folder that must be mounted for _canonicalPath to count as present but is not; empty when
// the path's drive is present. Two rules: the one of RequiredMountFolder (a disk mounted deeper
// than that folder counts too), and every mount point of the file systems table at or above the
// path must be a mount point. The table's entries that hold no disk are left out: swap, the
// kernel's own file systems (proc, sysfs, tmpfs, ...) and "none" unless it is a bind mount. An
// entry with "noauto" counts: not mounted, its disk is absent.
QString MissingMountFolder(const QString& _canonicalPath, const TMountTable& _mounts);

// True when MissingMountFolder finds nothing missing.
bool MountRuleSatisfied(const QString& _canonicalPath, const TMountTable& _mounts);
