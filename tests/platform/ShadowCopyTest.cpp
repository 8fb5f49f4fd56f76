/*
 * Tests the shadow-copy helpers and the LVM and btrfs providers. The helper tests cover snapshot
 * naming and stale-name detection, device-mapper name splitting and command-line text. The LVM
 * tests swap the system runner for TScriptedRunner, which records each command through CommandText
 * and answers from a lambda. This lets the exact sequence of lvs, lvremove, lvcreate and mount
 * calls be checked. The btrfs test runs real commands through SystemCommandRunner on a
 * loop-mounted image and skips unless it runs as root with mkfs.btrfs present.
 */
#include "platform/ShadowCopy.h"

#include "foundation/runtime/LastError.h"
#include "tests/common/PrintQString.h"
#include "tests/common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Answers commands from a script and records them.
class TScriptedRunner final : public TCommandRunner {
public:
  using TAnswer = std::function<TCapturedRun(const QStringList&)>;
  explicit TScriptedRunner(TAnswer _answer) : FAnswer(std::move(_answer)) {}

  // Always returns true, so a scripted failure shows only as an exit code and stderr in the
  // captured run, never as a failure to launch; the cancel callback is ignored.
  bool Run(const QStringList& _arguments, TCapturedRun& _run,
           const std::function<bool()>& /*_cancel*/) override {
    // The call is recorded before answering, so failed commands appear in the log in order too.
    Calls.append(CommandText(_arguments));
    _run = FAnswer(_arguments);
    return true;
  }

  QStringList Calls;

private:
  TAnswer FAnswer;
};

// Exit code and stderr default to 0 and empty, so Output({}) is a silent success.
TCapturedRun Output(const QByteArray& _stdout, uint32_t _exitCode = 0,
                    const QByteArray& _stderr = {}) {
  TCapturedRun run;
  run.StdOut = _stdout;
  run.StdErr = _stderr;
  run.ExitCode = _exitCode;
  return run;
}


TEST(ShadowCopyHelpersTest, SnapshotNamesTellWhetherTheirProcessLives) {
  const QString prefix = QStringLiteral("zentavo-snap-");
  const QString own = NewSnapshotName(prefix);
  // A name is the prefix followed by three dash-separated parts, the first being the process id.
  const QStringList parts = own.mid(prefix.size()).split(u'-');
  ASSERT_EQ(parts.size(), 3);
  EXPECT_EQ(parts.at(0).toInt(), ::getpid());
  EXPECT_NE(NewSnapshotName(prefix), own) << "each snapshot of a run gets its own name";

  // A name made by this running process is not stale.
  EXPECT_FALSE(IsStaleSnapshotName(own, prefix));
  // Our id with another start time: a process that ended and whose id was given out again.
  EXPECT_TRUE(IsStaleSnapshotName(prefix + QStringLiteral("%1-1-1").arg(::getpid()), prefix));
  // Names of other shapes are never touched.
  for (const char* other :
       {"zentavo-snap-", "zentavo-snap-x-1-1", "zentavo-snap-12-1", "home", "zentavo-snap-0-5-1"})
    EXPECT_FALSE(IsStaleSnapshotName(QString::fromLatin1(other), prefix)) << other;
}

TEST(ShadowCopyHelpersTest, DeviceMapperNamesAndCommandTexts) {
  struct TCase {
    const char* Name;
    bool Ok;
    const char* Group;
    const char* Volume;
  };
  // A single dash separates group and volume and a doubled dash stands for a literal one, so
  // "my--vg-home--data" splits into "my-vg" and "home-data"; no separator or an empty volume
  // fails.
  for (const TCase& c : {TCase{"vg0-root", true, "vg0", "root"},
                         TCase{"my--vg-home--data", true, "my-vg", "home-data"},
                         TCase{"novolume", false, "", ""}, TCase{"vg-", false, "", ""}}) {
    QString group;
    QString volume;
    EXPECT_EQ(SplitDeviceMapperName(QString::fromLatin1(c.Name), group, volume), c.Ok) << c.Name;
    if (c.Ok) {
      EXPECT_EQ(group, QLatin1String(c.Group));
      EXPECT_EQ(volume, QLatin1String(c.Volume));
    }
  }
  // Arguments are joined with spaces, and one containing a space is wrapped in double quotes.
  EXPECT_EQ(CommandText({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("ro"),
                         QStringLiteral("/a b")}),
            QStringLiteral("mount -o ro \"/a b\""));
}

class LvmShadowCopyTest : public ::testing::Test {
protected:
  void SetUp() override {
    FMount.MountPoint = TestEnv::MakeTempDir(QStringLiteral("volume"));
    // Root /srv describes a bind mount of that folder of the volume, so the snapshot root gains
    // "/srv/" after the snapshot's mount directory.
    FMount.Root = QStringLiteral("/srv");
    FMount.FileSystem = QStringLiteral("xfs");
    FMountBase = TestEnv::MakeTempDir(QStringLiteral("snapshots"));
  }

  TMountEntry FMount;
  QString FMountBase;
};

TEST_F(LvmShadowCopyTest, MakesAMountedSnapshotAndRemovesStaleOnes) {
  // Carries this process's id with start values of 1, the shape the helper test above treats as
  // stale.
  const QString stale = QStringLiteral("zentavo-snap-%1-1-1").arg(::getpid());
  const QString live = NewSnapshotName(QStringLiteral("zentavo-snap-"));
  // The segtype query answers linear, the lv_name query lists the origin, the stale and the live
  // snapshot, and every other command succeeds silently.
  TScriptedRunner runner([&](const QStringList& _arguments) {
    if (_arguments.contains(QStringLiteral("segtype")))
      return Output("  linear\n");
    if (_arguments.contains(QStringLiteral("lv_name")))
      return Output("  home\n  " + stale.toUtf8() + "\n  " + live.toUtf8() + "\n");
    return Output({});
  });
  TLvmShadowCopyProvider provider(runner, QStringLiteral("vg0/home"), FMountBase);
  TShadowCopy copy;
  TShadowCopyError error;
  ASSERT_TRUE(provider.Create(FMount.MountPoint, FMount, {}, copy, error))
      << error.Command.toStdString();

  // Five calls, in order: origin segment type, volumes of group vg0 (taken from "vg0/home"),
  // removal of the stale snapshot, creation and mount.
  ASSERT_EQ(runner.Calls.size(), 5) << runner.Calls.join(u'\n').toStdString();
  EXPECT_EQ(runner.Calls.at(0), QStringLiteral("lvs --noheadings -o segtype vg0/home"));
  EXPECT_EQ(runner.Calls.at(1), QStringLiteral("lvs --noheadings -o lv_name vg0"));
  // Only the snapshot whose process has ended goes; the live one stays.
  EXPECT_EQ(runner.Calls.at(2), QStringLiteral("lvremove --yes vg0/") + stale);
  // copy.Name is "vg0/<snapshot>", so the part after the first slash is the snapshot's own name.
  const QString name = copy.Name.section(u'/', 1);
  // For a linear origin the snapshot gets 20% of the origin's extents, and lock waiting is
  // switched off through the inline config.
  EXPECT_EQ(runner.Calls.at(3),
            QStringLiteral("lvcreate --config \"global { wait_for_locks = 0 }\" --snapshot "
                           "--name %1 --extents 20%ORIGIN vg0/home")
                .arg(name));
  // The snapshot is mounted read-only under FMountBase in a folder named after it; nouuid is the
  // xfs option that allows mounting a copy with the same UUID.
  EXPECT_EQ(runner.Calls.at(4),
            QStringLiteral("mount -o ro,nouuid /dev/vg0/%1 %2/%1").arg(name, FMountBase));
  EXPECT_EQ(copy.LiveRoot, FMount.MountPoint + u'/');
  EXPECT_EQ(copy.SnapshotRoot, FMountBase + u'/' + name + QStringLiteral("/srv/"))
      << "a bind mount's snapshot shows the same folder of the volume";
  EXPECT_TRUE(QDir(copy.MountDir).exists());

  runner.Calls.clear();
  // Release issues only lvremove through the runner and also deletes the mount directory.
  ASSERT_TRUE(provider.Release(copy, error));
  EXPECT_EQ(runner.Calls, QStringList{QStringLiteral("lvremove --yes ") + copy.Name});
  EXPECT_FALSE(QDir(copy.MountDir).exists());
}

TEST_F(LvmShadowCopyTest, FailuresCarryTheCommandAndALockIsBusy) {
  bool mountFails = false;
  TScriptedRunner runner([&](const QStringList& _arguments) {
    const QString& program = _arguments.front();
    if (program == QLatin1String("lvs"))
      return Output(_arguments.contains(QStringLiteral("segtype")) ? "thin\n" : "");
    // lvcreate fails with a lock message until mountFails is set; after that it succeeds and the
    // mount fails instead.
    if (program == QLatin1String("lvcreate") && !mountFails)
      return Output({}, 5, "  Can't get lock for vg0.\n");
    if (program == QLatin1String("mount"))
      return Output({}, 32, "mount: wrong fs type\n");
    return Output({});
  });
  TLvmShadowCopyProvider provider(runner, QStringLiteral("vg0/home"), FMountBase);
  TShadowCopy copy;
  TShadowCopyError error;
  ASSERT_FALSE(provider.Create(FMount.MountPoint, FMount, {}, copy, error));
  EXPECT_TRUE(error.Command.startsWith(QLatin1String("lvcreate ")));
  // Snapshots of thin volumes get --setactivationskip n.
  EXPECT_TRUE(error.Command.contains(QLatin1String("--setactivationskip n"))) << "thin volume";
  EXPECT_EQ(error.ExitStatus, 5);
  // The reported output is stderr with its surrounding whitespace trimmed.
  EXPECT_EQ(error.Output, QStringLiteral("Can't get lock for vg0."));
  // The lock message marks the failure as busy.
  EXPECT_TRUE(error.Busy);

  // A snapshot that cannot be mounted is removed again; the mount's failure is reported.
  mountFails = true;
  runner.Calls.clear();
  ASSERT_FALSE(provider.Create(FMount.MountPoint, FMount, {}, copy, error));
  EXPECT_TRUE(error.Command.startsWith(QLatin1String("mount ")));
  EXPECT_EQ(error.ExitStatus, 32);
  EXPECT_FALSE(error.Busy);
  // After the mount fails, the last command removes the snapshot just created.
  EXPECT_TRUE(runner.Calls.back().startsWith(QLatin1String("lvremove --yes vg0/zentavo-snap-")));
}

// A real btrfs file system on a loop device: only as root with btrfs-progs installed.
class BtrfsShadowCopyTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("mkfs.btrfs")).isEmpty())
      GTEST_SKIP() << "needs root and btrfs-progs";
    const QString folder = TestEnv::MakeTempDir(QStringLiteral("btrfs"));
    const QString image = folder + QStringLiteral("/image");
    FMountPoint = folder + QStringLiteral("/mnt");
    QDir().mkpath(FMountPoint);
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 120 * 1024 * 1024 = 125829120 bytes for the image file.
    ASSERT_TRUE(file.resize(120LL * 1024 * 1024));
    file.close();
    TCapturedRun run;
    // Any failure to format or loop-mount skips the test instead of failing it.
    if (!RunProcessCaptured({QStringLiteral("mkfs.btrfs"), QStringLiteral("-q"), image}, run) ||
        run.ExitCode != 0 ||
        !RunProcessCaptured({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("loop"),
                             image, FMountPoint},
                            run) ||
        run.ExitCode != 0)
      GTEST_SKIP() << "cannot mount a btrfs image here";
    // Set last, so TearDown unmounts only what SetUp really mounted.
    FMounted = true;
  }

  void TearDown() override {
    if (FMounted) {
      TCapturedRun run;
      RunProcessCaptured({QStringLiteral("umount"), FMountPoint}, run);
    }
  }

  QString FMountPoint;
  bool FMounted = false;
};

TEST_F(BtrfsShadowCopyTest, SnapshotIsReadOnlyAndFrozenAndGoesAway) {
  TestEnv::WriteFile(FMountPoint + QStringLiteral("/data/a.txt"), "before");
  // A snapshot left by a process that has ended.
  TCapturedRun run;
  // A hidden read-only subvolume at the file system root, named with this process's id and start
  // values of 1.
  const QString stale = FMountPoint + QStringLiteral("/.zentavo-snap-%1-1-1").arg(::getpid());
  ASSERT_TRUE(
      RunProcessCaptured({QStringLiteral("btrfs"), QStringLiteral("subvolume"),
                          QStringLiteral("snapshot"), QStringLiteral("-r"), FMountPoint, stale},
                         run));
  ASSERT_EQ(run.ExitCode, 0u) << run.StdErr.toStdString();

  TBtrfsShadowCopyProvider provider(SystemCommandRunner());
  TShadowCopy copy;
  TShadowCopyError error;
  // Create is given a subfolder; LiveRoot still comes out as the mount point of the file system.
  ASSERT_TRUE(
      provider.Create(FMountPoint + QStringLiteral("/data"), TMountEntry(), {}, copy, error))
      << error.Command.toStdString() << ": " << error.Output.toStdString();
  EXPECT_FALSE(QDir(stale).exists()) << "the stale snapshot is removed first";
  EXPECT_EQ(copy.LiveRoot, FMountPoint + u'/');

  TestEnv::WriteFile(FMountPoint + QStringLiteral("/data/a.txt"), "after");
  // SnapshotRoot ends with a slash, so relative paths are appended directly; the snapshot keeps
  // the content from before the later write.
  EXPECT_EQ(TestEnv::ReadFile(copy.SnapshotRoot + QStringLiteral("data/a.txt")), "before");
  QFile write(copy.SnapshotRoot + QStringLiteral("data/new.txt"));
  EXPECT_FALSE(write.open(QIODevice::WriteOnly)) << "the snapshot is read-only, even for root";

  ASSERT_TRUE(provider.Release(copy, error)) << error.Output.toStdString();
  // Release deletes the snapshot subvolume itself.
  EXPECT_FALSE(QDir(copy.SnapshotRoot).exists());
}

} // namespace
