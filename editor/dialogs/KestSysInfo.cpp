/*
 * Builds the plain-text system report from live reads of /proc, uname, getrlimit, the environment,
 * Qt's screens, the mount table and an xdg-mime child process. Each section has a Gather step that
 * fills a plain struct (TOSInfo, THardwareInfo, a TDriveInfo list) and a Format step that turns
 * that struct into lines. The Format and Parse routines take no system state, so they can be fed
 * fixture text. GetSystemInfoReport joins the selected sections in a fixed order, and
 * GetSystemInfoText adds the program folder's three executables and the program title. Unreadable
 * values become -1 or empty and print as "-" instead of failing the report.
 */
#include "editor/dialogs/KestSysInfo.h"

#include "foundation/Globals.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/KestUtilsText.h"
#include "foundation/runtime/Format.h"
#include "foundation/runtime/RegularFile.h"
#include "platform/Elevation.h"
#include "platform/KestUtilsSystem.h"
#include "platform/MountTable.h"
#include "platform/Process.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

#include <array>
#include <bit>

#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// The placeholder for every missing field, so a line keeps its label and shape when its value
// cannot be read.
const QString cNoValue = QStringLiteral("-");
const QString cLineBreak = QStringLiteral("\n");

// How long the desktop may take to name its web browser.
constexpr qint64 BrowserQueryTimeoutMs = 2000;

// Indexed by the drive type number; DriveTypeName maps any index of 7 or more to the first entry,
// "unknown".
const std::array<const char*, 7> cDriveTypeNames = {"unknown", "no root", "removable", "fixed",
                                                    "remote",  "CD-ROM",  "RAM disk"};

QString OrNoValue(const QString& _text) {
  return _text.isEmpty() ? cNoValue : _text;
}

QByteArray ReadProcFile(const char* _path) {
  // /proc files report a size of 0: read what is there.
  QByteArray bytes;
  // Any nonzero result gives an empty array, which every parser below treats as missing data and
  // answers with -1 or an empty value.
  if (ReadRegularFile(QString::fromLatin1(_path), bytes) != 0)
    return {};
  return bytes;
}

// The value of a "Name:   123 kB" line of a /proc status file, in bytes; -1 when missing.
int64_t ProcKiloBytes(const QByteArray& _text, const QByteArray& _name) {
  // Only the first line that starts with the name followed by a colon counts; the colon keeps a
  // name from matching a longer one that begins with it.
  for (const QByteArray& line : _text.split('\n')) {
    if (!line.startsWith(_name + ':'))
      continue;
    // simplified collapses the padding so that parts[0] is the number and parts[1] the unit:
    // "MemTotal:   2048 kB" gives "2048" and "kB", so 2097152 bytes.
    const QList<QByteArray> parts = line.mid(_name.size() + 1).simplified().split(' ');
    bool ok = false;
    const qint64 value = parts.value(0).toLongLong(&ok);
    // The upper bound keeps value * 1024 from overflowing int64_t; a negative value or a
    // non-number gives -1 instead of a wrong size.
    if (!ok || value < 0 || value > INT64_MAX / 1024)
      return -1;
    // A line without the kB unit is taken as already in bytes.
    return parts.value(1) == "kB" ? value * 1024 : value;
  }
  return -1;
}

QString ArchitectureName(const QString& _machine) {
  if (_machine == QLatin1String("x86_64"))
    return QStringLiteral("x64");
  // Any four-character name of the form i?86 (i386, i486, i686) is reported as x86.
  if (_machine.size() == 4 && _machine.startsWith(u'i') && _machine.endsWith(QLatin1String("86")))
    return QStringLiteral("x86");
  if (_machine == QLatin1String("ia64"))
    return QStringLiteral("Intel Itanium IA64");
  // Other machine names, such as aarch64, are shown as uname gives them.
  return _machine.isEmpty() ? QStringLiteral("unknown") : _machine;
}

// File systems served by another program or machine, which may never answer a query: user-space
// (FUSE) and cluster or network file systems that the drive types do not call remote.
bool MayHang(const QString& _fileSystem) {
  static const QStringList cServed = {
      QStringLiteral("fuse"),      QStringLiteral("fuseblk"), QStringLiteral("ceph"),
      QStringLiteral("glusterfs"), QStringLiteral("afs"),     QStringLiteral("lustre"),
      QStringLiteral("smbfs"),     QStringLiteral("ncpfs"),   QStringLiteral("davfs"),
      QStringLiteral("gfs2"),      QStringLiteral("ocfs2")};
  // Every "fuse." subtype, such as fuse.sshfs, matches as well as the listed names.
  return _fileSystem.startsWith(QLatin1String("fuse.")) || cServed.contains(_fileSystem);
}

QString DriveTypeName(uint32_t _driveType) {
  return QString::fromLatin1(_driveType < cDriveTypeNames.size() ? cDriveTypeNames[_driveType]
                                                                 : cDriveTypeNames[0]);
}

QString EnvironmentText(const char* _name) {
  // An unset variable and one holding only blanks both give an empty string, which the report
  // prints as "-".
  return QString::fromLocal8Bit(qgetenv(_name)).trimmed();
}

// The desktop entry of the default web browser, asked of xdg-mime within the time limit.
QString DefaultBrowser() {
  TCapturedRun run;
  QElapsedTimer timer;
  timer.start();
  // The lambda is the stop check passed to RunProcessCaptured; it reports true once more than
  // BrowserQueryTimeoutMs have passed since the timer started.
  const bool ran =
      RunProcessCaptured({QStringLiteral("xdg-mime"), QStringLiteral("query"),
                          QStringLiteral("default"), QStringLiteral("x-scheme-handler/https")},
                         run, [&timer] { return timer.elapsed() > BrowserQueryTimeoutMs; });
  // When the run fails or xdg-mime exits nonzero, the browser stays empty and prints as "-".
  if (!ran || run.ExitCode != 0)
    return {};
  // Only the first line of the output is kept.
  return QString::fromUtf8(run.StdOut).trimmed().section(u'\n', 0, 0);
}

TOSInfo GatherOSInfo() {
  TOSInfo info;
  info.VersionText = GetWindowsVersionText(true, true);
  info.ProgramDir = GetProgramDir();
  info.TempDir = GetTempDir();
  // The size check keeps "/" itself from becoming empty; "/tmp/" becomes "/tmp".
  if (info.TempDir.size() > 1 && info.TempDir.endsWith(u'/'))
    info.TempDir.chop(1);
  info.TempDirExists = DirectoryExistsQuiet(info.TempDir);
  info.UptimeMs = ParseUptimeMs(ReadProcFile("/proc/uptime"));
  info.Root = IsUserAdmin();
  // The first element of the elevation command is the program; value(0) gives an empty string for
  // an empty list.
  const QString elevation = ElevationCommand().value(0);
  // A name that contains a slash is checked as a path for being executable; a bare name is looked
  // up on PATH by findExecutable.
  const QString found = elevation.contains(u'/')
                            ? (QFileInfo(elevation).isExecutable() ? elevation : QString())
                            : QStandardPaths::findExecutable(elevation);
  info.ElevationFound = !found.isEmpty();
  // When the program is not found, the unresolved name is kept so the report still says what was
  // looked for.
  info.Elevation = info.ElevationFound ? found : elevation;
  info.Desktop = EnvironmentText("XDG_CURRENT_DESKTOP");
  info.SessionType = EnvironmentText("XDG_SESSION_TYPE");
  info.DefaultBrowser = DefaultBrowser();
  return info;
}

THardwareInfo GatherHardwareInfo() {
  THardwareInfo info;
  struct utsname names {};
  // If uname fails, Machine stays empty and ArchitectureName reports "unknown".
  if (uname(&names) == 0)
    info.Machine = QString::fromLatin1(names.machine);
  // sysconf returns -1 on failure; the max clamps that to 0.
  info.Processors = int(std::max(0L, sysconf(_SC_NPROCESSORS_ONLN)));
  ParseMemInfo(ReadProcFile("/proc/meminfo"), info.MemoryTotal, info.MemoryAvailable);
  struct rlimit limit {};
  // A finite RLIMIT_AS that fits in int64_t is the limit; when it is unlimited, the address space
  // is estimated from the highest mapping instead.
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur <= uint64_t(INT64_MAX))
    info.AddressSpace = int64_t(limit.rlim_cur);
  else
    info.AddressSpace = UserAddressSpaceFromMaps(ReadProcFile("/proc/self/maps"));
  info.AddressSpaceUsed = ParseVmSize(ReadProcFile("/proc/self/status"));
  // Screens are queried only under a QGuiApplication; in a core-only process the list stays empty
  // and no display lines are printed.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    for (const QScreen* screen : QGuiApplication::screens()) {
      // The size is in device pixels: a 1920x1080 logical screen at ratio 2 gives 3840x2160.
      const QSize size = screen->size() * screen->devicePixelRatio();
      QString description = screen->name();
      const QString model = (screen->manufacturer() + u' ' + screen->model()).trimmed();
      if (!model.isEmpty())
        description += QStringLiteral(" ") + model;
      info.Screens.append({description, size.width(), size.height(), screen->depth(),
                           qRound(screen->refreshRate())});
    }
  }
  return info;
}

QString TitledSection(const QString& _title, const QString& _text) {
  // The title line, the text and an empty line, so the next section's title stands apart.
  return _title + cLineBreak + _text + cLineBreak + cLineBreak;
}

} // namespace

// ---- Report ----

QString GetSystemInfoReport(uint8_t _sections, const QStringList& _programFiles) {
  QString report;
  // Sections are appended in a fixed order, each only when its bit is set; a set with no known
  // bits gives an empty report.
  if (_sections & siOperatingSystem)
    report += TitledSection(QStringLiteral("[Operating system]"), GetOSInfoText());
  if (_sections & siHardware)
    report += TitledSection(QStringLiteral("[Hardware]"), GetHardwareInfoText());
  if (_sections & siDrives)
    report += TitledSection(QStringLiteral("[Drives]"), GetDrivesInfoText());
  if (_sections & siApplication)
    report += TitledSection(QStringLiteral("[Application]"), GetApplicationInfoText(_programFiles));
  return report;
}

QString GetOSInfoText() {
  return FormatOSInfoText(GatherOSInfo());
}

QString GetHardwareInfoText() {
  return FormatHardwareInfoText(GatherHardwareInfo());
}

QString GetDrivesInfoText() {
  return FormatDrivesInfoText(
      DrivesOfMountTable(CurrentMountTable(), TVolumeSources().SysBlockDir,
                         [](const QString& _mountPoint, int64_t& _size, int64_t& _available) {
                           _size = GetDiskTotalBytes(_mountPoint);
                           _available = GetDiskFreeBytes(_mountPoint);
                           return _size >= 0 && _available >= 0;
                         }));
}

QString GetApplicationInfoText(const QStringList& _programFiles) {
  QStringList arguments;
  // /proc/self/cmdline separates the arguments with NUL bytes; decodeName turns each one into text
  // using the local file-name encoding.
  for (const QByteArray& argument : ReadProcFile("/proc/self/cmdline").split('\0'))
    arguments.append(QFile::decodeName(argument));
  if (!arguments.isEmpty() && arguments.last().isEmpty())
    arguments.removeLast(); // the text ends in a NUL
  QStringList lines{QStringLiteral("Command line: ") + CommandLineText(arguments)};
  QString self;
  // The result of this call is not checked; ProgramFileLine reports a path it cannot resolve as "
  // (not found)".
  ReadProcessExePath(getpid(), self);
  lines.append(ProgramFileLine(self));
  for (const QString& file : _programFiles)
    lines.append(ProgramFileLine(file));
  return lines.join(cLineBreak);
}

QString GetSystemInfoText() {
  const QString folder = GetProgramDir() + QStringLiteral("/");
  const QStringList programs{folder + QStringLiteral("zentavo"),
                             folder + QStringLiteral("zentavo-gui"),
                             folder + QStringLiteral("zentavo-con")};
  // The title line follows the last section's empty line and is itself followed by two line
  // breaks.
  return GetSystemInfoReport(EditorSysInfoSections, programs) + GetProgramTitle(true, false) +
         cLineBreak + cLineBreak;
}

// ---- Operating system ----

QString FormatOSInfoText(const TOSInfo& _info) {
  // Every field goes through OrNoValue or a fixed word, so all the lines are always present
  // whatever could be read.
  const QStringList lines{
      OrNoValue(_info.VersionText),
      QStringLiteral("Location: ") + OrNoValue(_info.ProgramDir),
      Format(QStringLiteral("Temp: %s (%s)"), OrNoValue(_info.TempDir),
             _info.TempDirExists ? QStringLiteral("OK") : QStringLiteral("INACCESSIBLE")),
      QStringLiteral("Uptime: ") + (_info.UptimeMs < 0
                                        ? cNoValue
                                        : OrNoValue(MSecToStringLong(false, true, _info.UptimeMs))),
      QStringLiteral("Admin rights: ") +
          (_info.Root ? QStringLiteral("Yes") : QStringLiteral("No")),
      QStringLiteral("Elevation: ") + OrNoValue(_info.Elevation) +
          (_info.ElevationFound ? QString() : QStringLiteral(" (not found)")),
      QStringLiteral("Desktop: ") + OrNoValue(_info.Desktop),
      QStringLiteral("Session type: ") + OrNoValue(_info.SessionType),
      QStringLiteral("Default browser: ") + OrNoValue(_info.DefaultBrowser),
  };
  return lines.join(cLineBreak);
}

int64_t ParseUptimeMs(const QByteArray& _procUptime) {
  // /proc/uptime holds the uptime in seconds and then the idle time; only the first number counts.
  // For example, "350.5 1200.25" gives 350500 ms.
  const QByteArray first = _procUptime.simplified().split(' ').value(0);
  bool ok = false;
  const double seconds = first.toDouble(&ok);
  // The bound keeps seconds * 1000 within int64_t; a value that does not parse gives -1.
  if (!ok || seconds < 0 || seconds > double(INT64_MAX / 1000))
    return -1;
  // The conversion truncates toward zero, so fractions of a millisecond are dropped.
  return int64_t(seconds * 1000);
}

// ---- Hardware ----

QString FormatHardwareInfoText(const THardwareInfo& _info) {
  QString physical = cNoValue;
  // The MemoryTotal > 0 test guards the division, and the percentage is truncated: 2 GiB total
  // with 512 MiB available gives 25%.
  if (_info.MemoryTotal > 0 && _info.MemoryAvailable >= 0)
    physical = Format(QStringLiteral("%s (available %s / %d%%)"), FormatByteSize(_info.MemoryTotal),
                      FormatByteSize(_info.MemoryAvailable),
                      _info.MemoryAvailable * 100 / _info.MemoryTotal);
  QString virtualMemory = cNoValue;
  // The available value is the limit minus VmSize, floored at 0 when VmSize exceeds an estimated
  // address space.
  if (_info.AddressSpace > 0 && _info.AddressSpaceUsed >= 0)
    virtualMemory =
        Format(QStringLiteral("%s (available %s)"), FormatByteSize(_info.AddressSpace),
               FormatByteSize(std::max<int64_t>(0, _info.AddressSpace - _info.AddressSpaceUsed)));
  QString text = QStringLiteral("Processor architecture: ") + ArchitectureName(_info.Machine) +
                 cLineBreak + QStringLiteral("Logical processor count: ") +
                 QString::number(_info.Processors) + cLineBreak +
                 QStringLiteral("Physical memory: ") + physical + cLineBreak +
                 QStringLiteral("Virtual memory: ") + virtualMemory + cLineBreak;
  // Adapters are numbered from 1 in the order Qt lists the screens.
  for (int i = 0; i < _info.Screens.size(); ++i) {
    const TScreenInfo& screen = _info.Screens[i];
    text +=
        Format(QStringLiteral("Display adapter %d: %s (%dx%d %d-bit %dHz)"), i + 1,
               screen.Description, screen.Width, screen.Height, screen.Depth, screen.RefreshRate) +
        cLineBreak;
  }
  return text;
}

void ParseMemInfo(const QByteArray& _procMemInfo, int64_t& _total, int64_t& _available) {
  // Each value is -1 on its own when its line is missing; either one being -1 makes the physical
  // memory line "-".
  _total = ProcKiloBytes(_procMemInfo, "MemTotal");
  _available = ProcKiloBytes(_procMemInfo, "MemAvailable");
}

int64_t ParseVmSize(const QByteArray& _procStatus) {
  return ProcKiloBytes(_procStatus, "VmSize");
}

int64_t UserAddressSpaceFromMaps(const QByteArray& _procMaps) {
  uint64_t highest = 0;
  for (const QByteArray& line : _procMaps.split('\n')) {
    // The vsyscall page lies at a fixed address above the user range, so counting it would inflate
    // the result.
    if (line.contains("[vsyscall]"))
      continue;
    // A maps line begins "start-end perms ..."; the end address is the hexadecimal text between
    // the first dash and the first space.
    const qsizetype dash = line.indexOf('-');
    const qsizetype space = line.indexOf(' ');
    if (dash <= 0 || space <= dash)
      continue;
    bool ok = false;
    const qulonglong end = line.mid(dash + 1, space - dash - 1).toULongLong(&ok, 16);
    if (ok)
      highest = std::max<uint64_t>(highest, end);
  }
  // Above 2^62, bit_ceil could reach 2^63 and overflow int64_t. Such values, and text with no
  // mappings, give -1.
  if (highest == 0 || highest > (uint64_t(1) << 62))
    return -1;
  // For example, a highest end of 0x7ffd1234f000 rounds up to 0x800000000000, which is 2^47 bytes
  // or 128 TiB.
  return int64_t(std::bit_ceil(highest));
}

// ---- Drives ----

QList<TDriveInfo> DrivesOfMountTable(const TMountTable& _table, const QString& _sysBlockDir,
                                     const TVolumeSpaceQuery& _query) {
  QList<TDriveInfo> drives;
  // Entries are walked in table order, and IsVolumeMount drops kernel and pseudo file systems.
  for (const TMountEntry& entry : _table.Entries()) {
    if (!IsVolumeMount(entry))
      continue;
    // A later mount on the same point covers the earlier one: it is the one that is seen.
    const TMountEntry* shown = _table.MountOf(entry.MountPoint);
    // MountOf gives the mount that is visible at that point, and a null result skips the entry.
    // The any_of check keeps one entry per point, so a point mounted twice is listed once, with
    // the visible mount's type and file system.
    if (shown == nullptr || std::any_of(drives.begin(), drives.end(), [&](const TDriveInfo& _d) {
          return _d.MountPoint == entry.MountPoint;
        }))
      continue;
    TDriveInfo drive;
    drive.MountPoint = shown->MountPoint;
    drive.DriveType = DriveTypeOfMount(*shown, _sysBlockDir);
    drive.FileSystem = shown->FileSystem;
    // Only fixed volumes that are not served by another program, and RAM disks, are queried.
    // Removable, remote and unknown volumes keep -1 without being touched.
    const bool queried = (drive.DriveType == DRIVE_FIXED && !MayHang(drive.FileSystem)) ||
                         drive.DriveType == DRIVE_RAMDISK;
    // A failed query resets both values to -1, so a half-read pair is never printed.
    if (queried && !_query(drive.MountPoint, drive.Size, drive.Available)) {
      drive.Size = -1;
      drive.Available = -1;
    }
    drives.append(drive);
  }
  return drives;
}

QString FormatDrivesInfoText(const QList<TDriveInfo>& _drives) {
  QStringList lines;
  for (const TDriveInfo& drive : _drives) {
    // Known requires both values; the percentage also needs Size > 0 to avoid a division by zero,
    // so a 0-byte volume shows "-".
    const bool known = drive.Size >= 0 && drive.Available >= 0;
    const QString percent =
        known && drive.Size > 0
            ? QString::number(drive.Available * 100 / drive.Size) + QStringLiteral("%")
            : cNoValue;
    lines.append(Format(QStringLiteral("%s %s (%s), size %s (available %s / %s)"), drive.MountPoint,
                        DriveTypeName(drive.DriveType), OrNoValue(drive.FileSystem),
                        known ? FormatByteSize(drive.Size) : cNoValue,
                        known ? FormatByteSize(drive.Available) : cNoValue, percent));
  }
  return lines.join(cLineBreak);
}

// ---- Application ----

QString CommandLineText(const QStringList& _arguments) {
  QStringList parts;
  for (const QString& argument : _arguments) {
    // Empty arguments are quoted too, so they stay visible as "". For example, say "hi" becomes
    // "say ""hi""" inside outer quotes.
    if (!argument.isEmpty() && !argument.contains(u' ') && !argument.contains(u'\t') &&
        !argument.contains(u'"')) {
      parts.append(argument);
    } else {
      QString quoted = argument;
      parts.append(QStringLiteral("\"") + quoted.replace(u'"', QStringLiteral("\"\"")) +
                   QStringLiteral("\""));
    }
  }
  return parts.join(u' ');
}

QString ProgramFileLine(const QString& _path) {
  const QString name = QFileInfo(_path).fileName();
  // canonicalFilePath resolves links and is empty for a file that does not exist. The name comes
  // from the given path, while the size and version come from the resolved target.
  const QString target = QFileInfo(_path).canonicalFilePath();
  const int64_t size = target.isEmpty() ? -1 : GetFileSize64(target);
  // A dangling link, a missing file or an unreadable size all give the name followed by " (not
  // found)".
  if (size < 0 || !FileExists(target))
    return name + QStringLiteral(" (not found)");
  return Format(QStringLiteral("%s %s (%d bytes)"), name, GetFileVersionText(target), size);
}
