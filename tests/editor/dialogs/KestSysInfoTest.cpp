/*
 * Tests the parts of the system-info report that need no live system: parsers for kernel-style
 * text (uptime, meminfo, process status and memory maps), formatters that turn filled info records
 * into report lines with "-" for anything unknown, a drive list built from a parsed mount table
 * against a test sysfs tree with sizes given by a callback, and the application lines. The last
 * test builds a whole report from section bits and checks its layout.
 */
#include "editor/dialogs/KestSysInfo.h"

#include "foundation/Globals.h"
#include "foundation/KestUtilsText.h"
#include "platform/MountTable.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(KestSysInfo, OperatingSystemLinesAndTheirPlaceholders) {
  TOSInfo info;
  info.VersionText = QStringLiteral("Debian GNU/Linux 12 (bookworm) (64-bit, version 6.1.0-18)");
  info.ProgramDir = QStringLiteral("/usr/bin");
  info.TempDir = QStringLiteral("/tmp");
  info.TempDirExists = true;
  // 26 h 3 min 4 s plus 400 ms is 93,784,400 ms, printed as "1 days 2 hours 3 min 4 sec" with the
  // milliseconds dropped.
  info.UptimeMs = ((26 * 60 + 3) * 60 + 4) * int64_t(1000) + 400;
  info.Elevation = QStringLiteral("/usr/bin/pkexec");
  info.ElevationFound = true;
  info.Desktop = QStringLiteral("GNOME");
  info.SessionType = QStringLiteral("wayland");
  info.DefaultBrowser = QStringLiteral("firefox-esr.desktop");
  EXPECT_EQ(FormatOSInfoText(info),
            QStringLiteral("Debian GNU/Linux 12 (bookworm) (64-bit, version 6.1.0-18)\n"
                           "Location: /usr/bin\n"
                           "Temp: /tmp (OK)\n"
                           "Uptime: 1 days 2 hours 3 min 4 sec\n"
                           "Admin rights: No\n"
                           "Elevation: /usr/bin/pkexec\n"
                           "Desktop: GNOME\n"
                           "Session type: wayland\n"
                           "Default browser: firefox-esr.desktop"));

  // A mostly default record: empty texts print as "-", a temp dir not marked as existing as
  // INACCESSIBLE, and an elevation not found gets "(not found)".
  TOSInfo unknown;
  unknown.TempDir = QStringLiteral("/gone");
  unknown.Root = true;
  unknown.Elevation = QStringLiteral("pkexec");
  EXPECT_EQ(FormatOSInfoText(unknown), QStringLiteral("-\n"
                                                      "Location: -\n"
                                                      "Temp: /gone (INACCESSIBLE)\n"
                                                      "Uptime: -\n"
                                                      "Admin rights: Yes\n"
                                                      "Elevation: pkexec (not found)\n"
                                                      "Desktop: -\n"
                                                      "Session type: -\n"
                                                      "Default browser: -"));

  // The first field is seconds with a fraction: 93784.42 s becomes 93,784,420 ms, and a 64-bit
  // result keeps large values.
  EXPECT_EQ(ParseUptimeMs("93784.42 356001.20\n"), 93784420);
  EXPECT_EQ(ParseUptimeMs("5000000000.00 1.00\n"), 5000000000000); // beyond 32 bits
  // Empty, non-numeric and negative input all give -1.
  for (const QByteArray& bad : {QByteArray(), QByteArray("up"), QByteArray("-5 1")})
    EXPECT_EQ(ParseUptimeMs(bad), -1) << bad.constData();
}

TEST(KestSysInfo, HardwareFromMeminfoMapsAndScreens) {
  int64_t total = 0;
  int64_t available = 0;
  // Sizes are given in kB and come back in bytes (× 1024); available is taken from MemAvailable,
  // not MemFree.
  ParseMemInfo("MemTotal:       16303932 kB\nMemFree:         1200000 kB\n"
               "MemAvailable:    4075983 kB\nBuffers: 1 kB\n",
               total, available);
  EXPECT_EQ(total, int64_t(16303932) * 1024);
  EXPECT_EQ(available, int64_t(4075983) * 1024);
  // Without a MemAvailable line, available becomes -1.
  ParseMemInfo("MemTotal: 100 kB\n", total, available);
  EXPECT_EQ(available, -1);
  EXPECT_EQ(ParseVmSize("Name:\tzt\nVmPeak:\t  200 kB\nVmSize:\t  123456 kB\n"),
            int64_t(123456) * 1024);
  // The vsyscall line lies above the user range, and the expected size is 2^47 rather than the top
  // of that line.
  EXPECT_EQ(
      UserAddressSpaceFromMaps(
          "55d0c0a00000-55d0c0a21000 r--p 00000000 08:01 12 /usr/bin/zentavo-editor\n"
          "7ffd1c9e1000-7ffd1ca02000 rw-p 00000000 00:00 0                          [stack]\n"
          "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0              [vsyscall]\n"),
      int64_t(1) << 47);
  // Text that cannot be parsed gives -1.
  EXPECT_EQ(UserAddressSpaceFromMaps("garbage\n"), -1);

  THardwareInfo info;
  info.Machine = QStringLiteral("x86_64");
  info.Processors = 8;
  info.MemoryTotal = int64_t(16) << 30;
  info.MemoryAvailable = int64_t(4) << 30;
  info.AddressSpace = int64_t(1) << 47;
  info.AddressSpaceUsed = int64_t(1) << 30;
  info.Screens = {{QStringLiteral("HDMI-1 DEL U2415"), 1920, 1200, 24, 60},
                  {QStringLiteral("eDP-1"), 2880, 1800, 30, 120}};
  // Available physical memory is also shown as a share: 4 GiB of 16 GiB is 25%. Virtual memory
  // available is the space minus what is used.
  EXPECT_EQ(FormatHardwareInfoText(info),
            QStringLiteral("Processor architecture: x64\n"
                           "Logical processor count: 8\n"
                           "Physical memory: ") +
                FormatByteSize(info.MemoryTotal) + QStringLiteral(" (available ") +
                FormatByteSize(info.MemoryAvailable) +
                QStringLiteral(" / 25%)\n"
                               "Virtual memory: ") +
                FormatByteSize(info.AddressSpace) + QStringLiteral(" (available ") +
                FormatByteSize(info.AddressSpace - info.AddressSpaceUsed) +
                QStringLiteral(")\n"
                               "Display adapter 1: HDMI-1 DEL U2415 (1920x1200 24-bit 60Hz)\n"
                               "Display adapter 2: eDP-1 (2880x1800 30-bit 120Hz)\n"));

  // Nothing readable: no division by a size of 0, and the line break after the memory lines.
  THardwareInfo unknown;
  unknown.Machine = QStringLiteral("aarch64");
  unknown.MemoryTotal = 0;
  unknown.MemoryAvailable = 0;
  // Processors left at 0 print as 0, not "-".
  EXPECT_EQ(FormatHardwareInfoText(unknown), QStringLiteral("Processor architecture: aarch64\n"
                                                            "Logical processor count: 0\n"
                                                            "Physical memory: -\n"
                                                            "Virtual memory: -\n"));
}

// Builds a sysfs tree where disk sdb is flagged removable and adds a device file for its
// partition, so the stick's mount counts as removable.
TEST(KestSysInfo, DrivesFromTheMountTableQueryOnlyLocalVolumes) {
  // A removable stick: its device's disk is flagged removable.
  const QString root = TestEnv::MakeTempDir();
  QDir().mkpath(root + QStringLiteral("/sys/block/sdb/sdb1"));
  TestEnv::WriteFile(root + QStringLiteral("/sys/block/sdb/removable"), "1\n");
  TestEnv::WriteFile(root + QStringLiteral("/dev/sdb1"), {});
  const QByteArray stick = QFile::encodeName(root + QStringLiteral("/dev/sdb1"));
  // Mount table lines in the kernel's mountinfo form; "\040" there is an escaped space.
  const TMountTable table =
      TMountTable::Parse("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                         "22 21 0:5 / /proc rw - proc proc rw\n"
                         "23 21 0:6 / /sys rw - sysfs sysfs rw\n"
                         "24 21 0:7 / /run rw - tmpfs tmpfs rw\n"
                         "25 21 8:2 / /boot rw - ext2 /dev/sda2 rw\n"
                         "26 25 8:3 / /boot rw - vfat /dev/sda3 rw\n"
                         "27 21 0:40 / /mnt/nas rw - nfs4 server:/export rw\n"
                         "28 21 0:41 / /mnt/cloud rw - fuse.rclone remote: rw\n"
                         "29 21 8:17 / /media/ann/USB\\040Stick rw - vfat " +
                         stick +
                         " rw\n"
                         "30 21 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
                         "31 24 0:8 / /run/empty rw - tmpfs tmpfs rw\n");
  QStringList queried;
  // The callback answers size queries: /run/empty reports 0, /boot fails, and the rest report 100
  // GiB with 25 GiB free.
  const QList<TDriveInfo> drives =
      DrivesOfMountTable(table, root + QStringLiteral("/sys/block"),
                         [&](const QString& _mountPoint, int64_t& _size, int64_t& _available) {
                           queried.append(_mountPoint);
                           if (_mountPoint == QStringLiteral("/run/empty")) {
                             _size = 0;
                             _available = 0;
                             return true;
                           }
                           if (_mountPoint == QStringLiteral("/boot"))
                             return false;
                           _size = int64_t(100) << 30;
                           _available = int64_t(25) << 30;
                           return true;
                         });
  // Only these four mount points are queried, each once; /proc and /sys give no row at all, and
  // the remote, fuse, removable and CD-ROM rows are listed without a query.
  EXPECT_EQ(queried, (QStringList{QStringLiteral("/"), QStringLiteral("/run"),
                                  QStringLiteral("/boot"), QStringLiteral("/run/empty")}));
  const QString size = FormatByteSize(int64_t(100) << 30);
  const QString free = FormatByteSize(int64_t(25) << 30);
  // Sizes show "-" where they were not or could not be read; the file system is the mount
  // table's on every row (removable, CD-ROM, remote, user-space, failed query).
  EXPECT_EQ(FormatDrivesInfoText(drives),
            QStringLiteral("/ fixed (ext4), size ") + size + QStringLiteral(" (available ") + free +
                QStringLiteral(" / 25%)\n"
                               "/run RAM disk (tmpfs), size ") +
                size + QStringLiteral(" (available ") + free +
                QStringLiteral(" / 25%)\n"
                               "/boot fixed (vfat), size - (available - / -)\n"
                               "/mnt/nas remote (nfs4), size - (available - / -)\n"
                               "/mnt/cloud fixed (fuse.rclone), size - (available - / -)\n"
                               "/media/ann/USB Stick removable (vfat), size - (available - / -)\n"
                               "/media/cd CD-ROM (iso9660), size - (available - / -)\n"
                               "/run/empty RAM disk (tmpfs), size 0 bytes (available 0 bytes / "
                               "-)"));
}

TEST(KestSysInfo, ApplicationLinesNameEachProgramFile) {
  // Arguments with spaces, and empty ones, are quoted, and a quote inside an argument is doubled.
  EXPECT_EQ(
      CommandLineText({QStringLiteral("/usr/bin/zentavo-editor"),
                       QStringLiteral("/home/ann/My Scripts/a.zent"), QString(),
                       QStringLiteral("say\"hi")}),
      QStringLiteral("/usr/bin/zentavo-editor \"/home/ann/My Scripts/a.zent\" \"\" \"say\"\"hi\""));

  const QString folder = TestEnv::MakeTempDir();
  TestEnv::WriteFile(folder + QStringLiteral("/plain"), "12345");
  EXPECT_EQ(ProgramFileLine(folder + QStringLiteral("/plain")),
            QStringLiteral("plain  (5 bytes)")); // no version note: the version is empty
  // A file that does not exist gives its name and "(not found)".
  EXPECT_EQ(ProgramFileLine(folder + QStringLiteral("/zentavo-gui")),
            QStringLiteral("zentavo-gui (not found)"));
  // A program of the build carries its version.
  const QString program = TestEnv::HelperDir() + QStringLiteral("/zentavo-con");
  // The line starts with the name and the four-part version of the build.
  EXPECT_TRUE(ProgramFileLine(program).startsWith(QStringLiteral("zentavo-con %1.%2.%3.%4 (")
                                                      .arg(ProgramVersionMajor)
                                                      .arg(ProgramVersionMinor)
                                                      .arg(ProgramVersionRelease)
                                                      .arg(ProgramVersionBuild)))
      << ProgramFileLine(program).toStdString();
}

TEST(KestSysInfo, ReportHoldsTheChosenSectionsEachEndingInAnEmptyLine) {
  // No bits at all, and bits that select no section, both give an empty report.
  EXPECT_EQ(GetSystemInfoReport(0, {}), QString());
  EXPECT_EQ(GetSystemInfoReport(0x08 | 0x20, {}), QString()); // bits that select nothing
  const QString missing = TestEnv::MakeTempDir() + QStringLiteral("/zentavo");
  const QString report = GetSystemInfoReport(siApplication, {missing});
  const QStringList lines = report.split(u'\n');
  ASSERT_EQ(lines.size(), 6) << report.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("[Application]"));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Command line: "))) << lines[1].toStdString();
  EXPECT_EQ(lines[3], QStringLiteral("zentavo (not found)"));
  EXPECT_EQ(lines[4], QString());
  EXPECT_EQ(lines[5], QString());
}

} // namespace
