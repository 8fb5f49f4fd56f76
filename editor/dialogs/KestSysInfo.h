#pragma once

// The system information report for support requests: the operating system, the hardware, the
// mounted volumes and the program files, as plain text read from the system at the moment of
// the call (nothing is stored). Lines are separated by LF. A value that cannot be read shows as
// "-" (a file as " (not found)"); the report is always produced. Windows facts without a Linux
// meaning (system folder, UAC, themes, WOW64, browser version) have no line.
//
// The report's parts are built from plain facts by the Format... routines, so that they can be
// checked with fixture data; the Get... routines gather the facts and format them.

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class TMountTable;

// Sections of the report, as bits of a set.
inline constexpr uint8_t siOperatingSystem = 0x01;
inline constexpr uint8_t siHardware = 0x02;
inline constexpr uint8_t siDrives = 0x04;
inline constexpr uint8_t siApplication = 0x10;
// What the editor shows: operating system, hardware, drives and application.
inline constexpr uint8_t EditorSysInfoSections = 23;

// For each selected section in bit order: its title line, its text and an empty line.
// _programFiles: the program files the application section lists after the running one.
QString GetSystemInfoReport(uint8_t _sections, const QStringList& _programFiles);
QString GetOSInfoText();
// Ends with a line break.
QString GetHardwareInfoText();
QString GetDrivesInfoText();
QString GetApplicationInfoText(const QStringList& _programFiles);

// The editor's report: every section, the runner and launcher programs of the program folder,
// then the program title with its version.
QString GetSystemInfoText();

// ---- Operating system ----

struct TOSInfo {
  QString VersionText; // distribution, bit width and kernel
  QString ProgramDir;
  QString TempDir; // without trailing "/"
  bool TempDirExists = false;
  int64_t UptimeMs = -1; // -1: unknown
  bool Root = false;
  QString Elevation; // the elevation program's path, or its name when it is not found
  bool ElevationFound = false;
  QString Desktop;        // XDG_CURRENT_DESKTOP
  QString SessionType;    // XDG_SESSION_TYPE
  QString DefaultBrowser; // the desktop entry of the web browser
};
QString FormatOSInfoText(const TOSInfo& _info);
// Milliseconds since the system started, from the text of /proc/uptime; -1 when unreadable.
int64_t ParseUptimeMs(const QByteArray& _procUptime);

// ---- Hardware ----

struct TScreenInfo {
  QString Description;
  int Width = 0; // device pixels
  int Height = 0;
  int Depth = 0;
  int RefreshRate = 0; // Hz
};

struct THardwareInfo {
  QString Machine; // as uname gives it: "x86_64"
  int Processors = 0;
  int64_t MemoryTotal = -1; // bytes; -1: unknown
  int64_t MemoryAvailable = -1;
  int64_t AddressSpace = -1; // the process's address-space limit
  int64_t AddressSpaceUsed = -1;
  QList<TScreenInfo> Screens;
};
QString FormatHardwareInfoText(const THardwareInfo& _info);
// "MemTotal" and "MemAvailable" of /proc/meminfo in bytes; -1 each when missing.
void ParseMemInfo(const QByteArray& _procMemInfo, int64_t& _total, int64_t& _available);
// "VmSize" of /proc/self/status in bytes; -1 when missing.
int64_t ParseVmSize(const QByteArray& _procStatus);
// The size of the user address space the kernel gives the process: the end of its highest
// mapping in /proc/self/maps (the fixed vsyscall page aside), rounded up to a power of two;
// -1 when there is none.
int64_t UserAddressSpaceFromMaps(const QByteArray& _procMaps);

// ---- Drives ----

struct TDriveInfo {
  QString MountPoint;
  uint32_t DriveType = 0; // DRIVE_* of platform/MountTable.h
  QString FileSystem;
  int64_t Size = -1; // -1: not queried or unknown
  int64_t Available = -1;
};
// Size and space available to the caller of a mounted volume; false when they cannot be read.
using TVolumeSpaceQuery =
    std::function<bool(const QString& _mountPoint, int64_t& _size, int64_t& _available)>;
// One entry per mount point of a volume (kernel and pseudo file systems left out), in the order
// of the table. Only local volumes are queried (fixed ones but user-space and cluster file
// systems, and RAM disks): a file system whose server is gone can hang the caller. The file
// system is the mount table's in every entry, queried or not: reading it touches no device, a
// mounted removable volume always has its medium, and its type (vfat, exfat) is what explains
// most questions about one.
QList<TDriveInfo> DrivesOfMountTable(const TMountTable& _table, const QString& _sysBlockDir,
                                     const TVolumeSpaceQuery& _query);
QString FormatDrivesInfoText(const QList<TDriveInfo>& _drives);

// ---- Application ----

// The command line for display: the arguments separated by spaces, each one that holds a blank
// or a double quote in double quotes (inner quotes doubled).
QString CommandLineText(const QStringList& _arguments);
// The program file's line: name, version and size, or name and " (not found)".
QString ProgramFileLine(const QString& _path);
