/*
 * Tests mount lookup built on text in the mountinfo format. TMountTable::Parse turns that text
 * into entries, and MountOf picks the entry that covers a path. DriveTypeOfMount and GetVolumeInfo
 * then classify that entry, and the fstab rule reports fstab mount points that are not mounted.
 * The volume cases build a small machine in a temporary folder and install it through
 * TVolumeSourcesScope for each case's lifetime. The fstab case installs a table path the same way,
 * and its scope ends when the case ends.
 */
#include "platform/MountTable.h"

#include "foundation/runtime/LastError.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

namespace {

// Fixtures are read from the mountinfo folder of the test data.
QByteArray Fixture(const char* _name) {
  return TestEnv::ReadFixture(QStringLiteral("mountinfo/") + QLatin1String(_name));
}

// The table is parsed once per process; being const, it can be shared by every case.
const TMountTable& Desktop() {
  static const TMountTable table = TMountTable::Parse(Fixture("desktop.txt"));
  return table;
}

QString MountPointOf(const QString& _path) {
  const TMountEntry* entry = Desktop().MountOf(_path);
  return entry != nullptr ? entry->MountPoint : QStringLiteral("<none>");
}

} // namespace

// Entry 6 has optional fields before the file system, and the parser must still find the fields
// that follow them. Escaped characters in mount points come back as the real tab and backslash.
TEST(MountTable, ParsesFieldsAndEscapesAndSkipsMalformedLines) {
  const TMountTable& table = Desktop();
  ASSERT_EQ(table.Entries().size(), 17);
  const TMountEntry& usb = table.Entries().at(6);
  EXPECT_EQ(usb.MountId, 50);
  EXPECT_EQ(usb.ParentId, 28);
  EXPECT_EQ(usb.Major, 8u);
  EXPECT_EQ(usb.Minor, 17u);
  EXPECT_EQ(usb.MountPoint, QStringLiteral("/media/ann/USB Stick"));
  EXPECT_EQ(usb.FileSystem, QStringLiteral("vfat")); // after two optional fields
  EXPECT_EQ(usb.Source, QStringLiteral("/dev/sdb1"));
  EXPECT_EQ(usb.SuperOptions, QStringLiteral("rw,uid=1000"));
  EXPECT_EQ(table.Entries().at(15).MountPoint, QStringLiteral("/mnt/tab\tand\\back"));
}

// MountOf chooses the longest mount point that is a prefix of the path at a whole-component
// boundary. A trailing slash on the path is ignored, and "/mnt/nasty" does not fall under
// "/mnt/nas".
TEST(MountTable, LongestMountPointPrefixWins) {
  const struct {
    const char* Path;
    const char* MountPoint;
  } cases[] = {
      {"/home/ann/file.txt", "/"},
      {"/", "/"},
      {"/media/ann/USB Stick", "/media/ann/USB Stick"},
      {"/media/ann/USB Stick/", "/media/ann/USB Stick"},
      {"/media/ann/USB Stick/docs/a.txt", "/media/ann/USB Stick"},
      {"/media/ann/USB Sticky/a.txt", "/"}, // whole names only
      {"/mnt/nas/file", "/mnt/nas"},
      {"/mnt/nas/photos/2020/a.jpg", "/mnt/nas/photos"}, // nested mount
      {"/mnt/nasty", "/"},
      {"/srv/projects/src/main.cpp", "/srv/projects"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MountPointOf(QString::fromUtf8(c.Path)), QString::fromUtf8(c.MountPoint)) << c.Path;

  const TMountEntry* bind = Desktop().MountOf(QStringLiteral("/srv/projects/x"));
  ASSERT_NE(bind, nullptr);
  // For a bind mount, Root holds the folder inside the source file system, not the mount point.
  EXPECT_EQ(bind->Root, QStringLiteral("/home/ann/projects")); // a bind mount's folder
  EXPECT_EQ(bind->Source, QStringLiteral("/dev/sda2"));

  // Mounted over: the mount listed last covers the earlier one.
  const TMountEntry* over = Desktop().MountOf(QStringLiteral("/mnt/over/f"));
  // The mount listed later on the same point is the xfs one.
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(over->FileSystem, QStringLiteral("xfs"));

  // An empty table finds no mount for any path.
  EXPECT_EQ(TMountTable::Parse("").MountOf(QStringLiteral("/x")), nullptr);
  // A trailing slash is accepted, and a folder that holds a mount point is not one itself.
  EXPECT_TRUE(Desktop().IsMountPoint(QStringLiteral("/media/ann/USB Stick/")));
  EXPECT_FALSE(Desktop().IsMountPoint(QStringLiteral("/media/ann")));
}

TEST(MountTable, DriveTypeFollowsTheFileSystem) {
  const struct {
    const char* Path;
    uint32_t Type;
  } cases[] = {
      {"/mnt/nas/a", DRIVE_REMOTE},           {"/mnt/nas/photos/a", DRIVE_REMOTE},
      {"/home/ann/remote/a", DRIVE_REMOTE},   {"/mnt/vm/a", DRIVE_REMOTE},
      {"/mnt/smb/a", DRIVE_REMOTE},           {"/media/ann/DISC/a", DRIVE_CDROM},
      {"/mnt/tab\tand\\back/a", DRIVE_CDROM}, {"/tmp/a", DRIVE_RAMDISK},
      {"/run/user/1000/a", DRIVE_RAMDISK},    {"/home/ann/a", DRIVE_FIXED},
  };
  // An empty folder takes the place of the block-device tree, so no removable flag can be found
  // and the type comes from the mount entry alone.
  const QString noSys = TestEnv::MakeTempDir(QStringLiteral("sys"));
  for (const auto& c : cases) {
    const TMountEntry* entry = Desktop().MountOf(QString::fromUtf8(c.Path));
    ASSERT_NE(entry, nullptr) << c.Path;
    EXPECT_EQ(DriveTypeOfMount(*entry, noSys), c.Type) << c.Path;
  }
}

// The serial is uppercased and has no dashes. A dashed UUID keeps its first group, a 16-digit id
// keeps its last eight digits, and an empty id stays empty.
TEST(MountTable, SerialFromUuid) {
  EXPECT_EQ(SerialFromUuid(QStringLiteral("1234-abcd")), QStringLiteral("1234ABCD"));
  EXPECT_EQ(SerialFromUuid(QStringLiteral("0123456789ABCDEF")), QStringLiteral("89ABCDEF"));
  EXPECT_EQ(SerialFromUuid(QStringLiteral("e3b0c442-98fc-1c14-9afb-4c8996fb9242")),
            QStringLiteral("E3B0C442"));
  EXPECT_EQ(SerialFromUuid(QString()), QString());
}

// A small machine in a folder: devices, the block-device flags, the udev links, and a mount table
// whose mount points lie in the folder.
class VolumeInfo : public ::testing::Test {
protected:
  // The root is made canonical so that the paths built here equal the ones substituted into the
  // mount table text.
  void SetUp() override {
    FRoot = QDir(TestEnv::MakeTempDir(QStringLiteral("vol"))).canonicalPath();
    for (const char* dir :
         {"fs/media/USB Stick/docs", "fs/data", "fs/ram", "dev", "sys/block/sda/sda2",
          "sys/block/sdb/sdb1", "disk/by-label", "disk/by-uuid"})
      QDir().mkpath(FRoot + QLatin1Char('/') + QString::fromUtf8(dir));
    TestEnv::WriteFile(FRoot + QStringLiteral("/dev/sda2"), {});
    TestEnv::WriteFile(FRoot + QStringLiteral("/dev/sdb1"), {});
    TestEnv::WriteFile(FRoot + QStringLiteral("/sys/block/sda/removable"), "0\n");
    TestEnv::WriteFile(FRoot + QStringLiteral("/sys/block/sdb/removable"), "1\n");
    // The "\x20" in the link name stands for a space, and the label is expected back as "USB
    // Stick".
    Link("../../dev/sdb1", "disk/by-label/USB\\x20Stick");
    Link("../../dev/sdb1", "disk/by-uuid/1234-ABCD");
    Link("../../dev/sda2", "disk/by-uuid/e3b0c442-98fc-1c14-9afb-4c8996fb9242");

    QByteArray text = Fixture("volumes.txt");
    // Spaces in the root are written as \040, as the mount table text escapes them, so "@ROOT@"
    // can be replaced safely.
    text.replace("@ROOT@", QFile::encodeName(FRoot).replace(" ", "\\040"));
    // The scope supplies the mount text, the block-device folder and the disk-link folder. The
    // lambda captures the text by value, so it stays valid after SetUp returns.
    FSources.emplace(TVolumeSources{[text] { return text; }, FRoot + QStringLiteral("/sys/block"),
                                    FRoot + QStringLiteral("/disk")});
  }

  // Link targets are relative, so "../../dev" resolves inside FRoot.
  void Link(const char* _target, const char* _name) {
    ASSERT_EQ(::symlink(_target, QFile::encodeName(FRoot + QLatin1Char('/') + _name).constData()),
              0);
  }

  QString FRoot;
  std::optional<TVolumeSourcesScope> FSources;
};

TEST_F(VolumeInfo, RemovableStickWithLabelAndSerial) {
  TVolumeInfo info;
  ASSERT_TRUE(GetVolumeInfo(FRoot + QStringLiteral("/fs/media/USB Stick/docs"), info));
  EXPECT_EQ(info.MountPoint, FRoot + QStringLiteral("/fs/media/USB Stick"));
  EXPECT_EQ(info.FileSystem, QStringLiteral("vfat"));
  // The removable flag of sdb is "1", and sdb1 sits below it.
  EXPECT_EQ(info.DriveType, DRIVE_REMOVABLE); // a partition of a removable disk
  EXPECT_EQ(info.Label, QStringLiteral("USB Stick"));
  EXPECT_EQ(info.Serial, QStringLiteral("1234ABCD"));
  EXPECT_GT(info.TotalBytes, 0);
  EXPECT_GE(info.FreeBytes, 0);
}

TEST_F(VolumeInfo, FixedDiskWithoutLabelAndRamDisk) {
  TVolumeInfo info;
  ASSERT_TRUE(GetVolumeInfo(FRoot + QStringLiteral("/fs/data"), info));
  EXPECT_EQ(info.FileSystem, QStringLiteral("ext4"));
  EXPECT_EQ(info.DriveType, DRIVE_FIXED);
  // No by-label link points at sda2, so the label is empty; the serial still comes from its
  // by-uuid link.
  EXPECT_EQ(info.Label, QString());
  EXPECT_EQ(info.Serial, QStringLiteral("E3B0C442"));
  EXPECT_EQ(GetDriveTypeOfPath(FRoot + QStringLiteral("/fs/ram")), DRIVE_RAMDISK);
}

TEST_F(VolumeInfo, MissingPathHasNoVolume) {
  TVolumeInfo info;
  EXPECT_FALSE(GetVolumeInfo(FRoot + QStringLiteral("/fs/nothing/here"), info));
  // A path that does not exist fails with ERROR_PATH_NOT_FOUND rather than falling back to a
  // parent mount.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetDriveTypeOfPath(FRoot + QStringLiteral("/fs/nothing")), DRIVE_NO_ROOT_DIR);
  EXPECT_FALSE(GetVolumeInfo(QStringLiteral("/"), info)); // not in this machine's mount table
}

// MissingMountFolder returns the fstab mount point that covers the path but is not mounted in
// Desktop(), or an empty string when there is none. Lines with no disk behind them (tmpfs, none,
// proc), swap, comments and malformed lines never count, and fstab's escapes and trailing slashes
// are normalised. MountRuleSatisfied is true exactly when nothing is missing.
TEST(MountTable, FstabMountPointsMustBeMountedUnlessTheyHoldNoDisk) {
  const QString fstab = TestEnv::MakeTempDir(QStringLiteral("fstab")) + QStringLiteral("/fstab");
  TestEnv::WriteFile(fstab, "# a comment\n"
                            "UUID=e3b0 /               ext4 defaults 0 1\n"
                            "UUID=ab12 /srv/projects/  ext4 defaults 0 2\n"
                            "/dev/sdc1 /srv/archive    ext4 noauto,nofail 0 2\n"
                            "/dev/sdd1 /srv/with\\040space xfs defaults 0 2\n"
                            "/srv/data /home/ann/data  none bind 0 0\n"
                            "/dev/sda3 none            swap sw 0 0\n"
                            "tmpfs     /var/scratch    tmpfs defaults 0 0\n"
                            "none      /var/empty      none defaults 0 0\n"
                            "proc      /home/ann/proc  proc defaults 0 0\n"
                            "broken\n");
  // Only the fstab path is set; every other source keeps its default while the scope lasts.
  TVolumeSources sources;
  sources.FstabPath = fstab;
  const TVolumeSourcesScope scope(sources);
  const struct {
    const char* Path;
    const char* Missing;
  } cases[] = {
      {"/srv/projects/src", ""},                    // mounted
      {"/srv/archive", "/srv/archive"},             // noauto and not mounted: the disk is absent
      {"/srv/archive/2024/a", "/srv/archive"},      //
      {"/srv/archived", ""},                        // whole names only
      {"/srv/with space/x", "/srv/with space"},     // escapes decoded
      {"/home/ann/data/x", "/home/ann/data"},       // a bind mount that is not there
      {"/var/scratch/x", ""},                       // no disk behind these
      {"/var/empty", ""},                           //
      {"/home/ann/proc/1", ""},                     //
      {"/home/ann/doc", ""},                        // below "/" only
      {"/media/ann/Backup/x", "/media/ann/Backup"}, // the removable-media rule still holds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const QString path = QString::fromUtf8(c.Path);
    EXPECT_EQ(MissingMountFolder(path, Desktop()), QString::fromUtf8(c.Missing));
    EXPECT_EQ(MountRuleSatisfied(path, Desktop()), *c.Missing == 0);
  }
  // With no fstab path, the unmounted archive no longer breaks the rule.
  sources.FstabPath.clear();
  const TVolumeSourcesScope noTable(sources);
  EXPECT_TRUE(MountRuleSatisfied(QStringLiteral("/srv/archive"), Desktop()));
}
