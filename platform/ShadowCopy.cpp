/*
 * Makes read-only snapshots with the btrfs and LVM command-line tools and picks which of the two
 * fits a mount. ShadowCopyProviderFor asks a test factory when one is set; otherwise it picks
 * btrfs by file system type, or LVM when sysfs shows a device-mapper volume whose uuid starts with
 * "LVM-". Each Create first deletes stale snapshots, then runs its commands through the shared
 * TCommandRunner via RunCommand, which turns a failed run into a TShadowCopyError. Release undoes
 * Create using only the fields stored in TShadowCopy.
 */
#include "platform/ShadowCopy.h"

#include "foundation/runtime/FileNames.h"
#include "foundation/runtime/LastError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every btrfs subvolume's root folder has this inode number.
constexpr ino_t cBtrfsSubvolumeRootInode = 256;
// The btrfs prefix starts with a dot, so the snapshot folder inside the subvolume is hidden;
// RemoveStale looks only at names with the matching prefix.
const QString cBtrfsPrefix = QStringLiteral(".zentavo-snap-");
const QString cLvmPrefix = QStringLiteral("zentavo-snap-");

// Guards gFactory, which tests set through ExchangeFactory while ShadowCopyProviderFor reads it;
// an empty gFactory means the real choice is made.
std::mutex gFactoryLock;
TShadowCopyProviderFactory gFactory;

// Installs _factory and returns the one it replaces, so it can be put back.
TShadowCopyProviderFactory ExchangeFactory(TShadowCopyProviderFactory _factory) {
  const std::lock_guard lock(gFactoryLock);
  return std::exchange(gFactory, std::move(_factory));
}

class TSystemCommandRunner final : public TCommandRunner {
public:
  bool Run(const QStringList& _arguments, TCapturedRun& _run,
           const std::function<bool()>& _cancel) override {
    return RunProcessCaptured(_arguments, _run, _cancel);
  }
};

QString WithDelimiter(const QString& _path) {
  return _path.endsWith(u'/') ? _path : _path + u'/';
}

QString WithoutDelimiter(const QString& _path) {
  return _path.size() > 1 && _path.endsWith(u'/') ? _path.chopped(1) : _path;
}

bool StatPath(const QString& _path, struct stat& _st) {
  return ::stat(EncodeFileName(_path).constData(), &_st) == 0;
}

// The start time of a process in clock ticks after boot; 0 when it is gone.
uint64_t ProcessStartTicks(pid_t _pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(_pid));
  if (!stat.open(QIODevice::ReadOnly))
    return 0;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')'); // the command name may hold blanks and ")"
  if (close < 0)
    return 0;
  // Fields after the name: state is field 3, the start time field 22.
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  // text.mid(close + 2) starts at field 3, so field 22 is at index 19; a short or unreadable line
  // gives 0, the same as a process that is gone.
  return fields.size() > 19 ? fields.at(19).toULongLong() : 0;
}

// Runs a command; a failure fills _error. _busy tells whether a failure's output means that
// another program holds the volume.
bool RunCommand(TCommandRunner& _runner, const QStringList& _arguments,
                const std::function<bool()>& _cancel, TShadowCopyError& _error,
                QByteArray* _stdout = nullptr,
                const std::function<bool(const QString&)>& _busy = {}) {
  TCapturedRun run;
  const bool ran = _runner.Run(_arguments, run, _cancel);
  if (ran && run.ExitCode == 0) {
    if (_stdout != nullptr)
      *_stdout = run.StdOut;
    return true;
  }
  // Resets every field so nothing of an earlier failure stays; ExitStatus keeps -1 when the
  // program never ran.
  _error = TShadowCopyError();
  _error.Command = CommandText(_arguments);
  if (!ran) {
    _error.SystemError = GetLastError();
    return false;
  }
  _error.ExitStatus = static_cast<int>(run.ExitCode);
  const QByteArray& output = run.StdErr.trimmed().isEmpty() ? run.StdOut : run.StdErr;
  _error.Output = QString::fromLocal8Bit(output).trimmed();
  // Busy is judged only for a run that finished with a nonzero exit; with no _busy callback it
  // stays false.
  _error.Busy = _busy && _busy(_error.Output);
  return false;
}

void FailWith(TShadowCopyError& _error, const QString& _command, uint32_t _systemError) {
  _error = TShadowCopyError();
  _error.Command = _command;
  _error.SystemError = _systemError;
}

// A device-mapper device's name and uuid from sysfs; empty when it is none.
QString ReadSysText(const QString& _path) {
  QFile file(_path);
  if (!file.open(QIODevice::ReadOnly))
    return QString();
  return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

TCommandRunner& SystemCommandRunner() {
  static TSystemCommandRunner runner;
  return runner;
}

// ---------------------------------------------------------------------------------------------
// Helpers

QString NewSnapshotName(const QString& _prefix) {
  // Atomic and per process, so two threads never get the same suffix; pid 4321 started at tick
  // 98765 gives prefix + "4321-98765-1", then "4321-98765-2".
  static std::atomic<int> sequence{0};
  const pid_t pid = ::getpid();
  return _prefix + QStringLiteral("%1-%2-%3")
                       .arg(pid)
                       .arg(ProcessStartTicks(pid))
                       .arg(sequence.fetch_add(1) + 1);
}

bool IsStaleSnapshotName(const QString& _name, const QString& _prefix) {
  if (!_name.startsWith(_prefix))
    return false;
  // The rest must split into exactly three numbers, so names with a missing or extra "-" are never
  // treated as stale and are left alone.
  const QStringList parts = _name.mid(_prefix.size()).split(u'-');
  if (parts.size() != 3)
    return false;
  bool pidOk = false;
  bool startOk = false;
  bool sequenceOk = false;
  const int pid = parts.at(0).toInt(&pidOk);
  const uint64_t start = parts.at(1).toULongLong(&startOk);
  parts.at(2).toUInt(&sequenceOk);
  if (!pidOk || !startOk || !sequenceOk || pid <= 0)
    return false;
  // A recycled process id belongs to a process with another start time.
  return ProcessStartTicks(pid) != start;
}

bool SplitDeviceMapperName(const QString& _dmName, QString& _group, QString& _volume) {
  // Finds the first single "-": "my--vg-root" skips the pair at 2 and 3, splits at 6, and the
  // collapsed doubles give group "my-vg" and volume "root".
  for (qsizetype i = 0; i < _dmName.size(); ++i) {
    if (_dmName.at(i) != u'-')
      continue;
    if (i + 1 < _dmName.size() && _dmName.at(i + 1) == u'-') {
      ++i; // a doubled "-" belongs to the name
      continue;
    }
    _group = _dmName.left(i).replace(QStringLiteral("--"), QStringLiteral("-"));
    _volume = _dmName.mid(i + 1).replace(QStringLiteral("--"), QStringLiteral("-"));
    // A dash at either end leaves one side empty, so "-x" or "x-" gives false.
    return !_group.isEmpty() && !_volume.isEmpty();
  }
  return false;
}

QString CommandText(const QStringList& _arguments) {
  QStringList shown;
  shown.reserve(_arguments.size());
  for (const QString& argument : _arguments)
    shown.append(argument.isEmpty() || argument.contains(u' ') ? u'"' + argument + u'"' : argument);
  return shown.join(u' ');
}

// ---------------------------------------------------------------------------------------------
// btrfs

bool TBtrfsShadowCopyProvider::Create(const QString& _realPath, const TMountEntry& /*_mount*/,
                                      const std::function<bool()>& _cancel, TShadowCopy& _copy,
                                      TShadowCopyError& _error) {
  struct stat st {};
  // Climbing starts without the trailing "/", since QFileInfo of "/a/b/" would report "/a/b" as
  // its path instead of the parent.
  QString subvolume = WithoutDelimiter(_realPath);
  if (!StatPath(subvolume, st)) {
    FailWith(_error, subvolume, WinErrorFromErrno(errno));
    return false;
  }
  const dev_t device = st.st_dev;
  // The subvolume's root: the topmost folder above the path on the same device.
  while (subvolume != QLatin1String("/")) {
    const QString parent = QFileInfo(subvolume).path();
    struct stat up {};
    // The climb stops where the parent's device differs: for /home/user on a subvolume mounted at
    // /home it stops at /home, because "/" has another device.
    if (!StatPath(parent, up) || up.st_dev != device)
      break;
    subvolume = parent;
    st = up;
  }
  // A topmost same-device folder that is not a subvolume root cannot be snapshotted and is
  // reported as ERROR_NOT_SUPPORTED.
  if (st.st_ino != cBtrfsSubvolumeRootInode) {
    FailWith(_error, subvolume, ERROR_NOT_SUPPORTED);
    return false;
  }
  // Stale snapshots are removed only inside this subvolume, before the new one is made.
  RemoveStale(subvolume);
  const QString snapshot = WithDelimiter(subvolume) + NewSnapshotName(cBtrfsPrefix);
  if (!RunCommand(FRunner,
                  {QStringLiteral("btrfs"), QStringLiteral("subvolume"), QStringLiteral("snapshot"),
                   QStringLiteral("-r"), subvolume, snapshot},
                  _cancel, _error))
    return false;
  _copy = TShadowCopy();
  _copy.LiveRoot = WithDelimiter(subvolume);
  _copy.SnapshotRoot = snapshot + u'/';
  _copy.Device = device;
  _copy.Name = snapshot;
  return true;
}

bool TBtrfsShadowCopyProvider::Release(const TShadowCopy& _copy, TShadowCopyError& _error) {
  return RunCommand(
      FRunner,
      {QStringLiteral("btrfs"), QStringLiteral("subvolume"), QStringLiteral("delete"), _copy.Name},
      {}, _error);
}

void TBtrfsShadowCopyProvider::RemoveStale(const QString& _subvolume) {
  const QDir folder(_subvolume);
  // Hidden is needed because the btrfs prefix starts with a dot.
  const QStringList names =
      folder.entryList({cBtrfsPrefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    if (!IsStaleSnapshotName(name, cBtrfsPrefix))
      continue;
    // A failed delete of a stale snapshot is ignored so it never stops the new snapshot.
    TShadowCopyError ignored;
    RunCommand(FRunner,
               {QStringLiteral("btrfs"), QStringLiteral("subvolume"), QStringLiteral("delete"),
                folder.filePath(name)},
               {}, ignored);
  }
}

// ---------------------------------------------------------------------------------------------
// LVM

bool TLvmShadowCopyProvider::Create(const QString& /*_realPath*/, const TMountEntry& _mount,
                                    const std::function<bool()>& _cancel, TShadowCopy& _copy,
                                    TShadowCopyError& _error) {
  const QString group = FVolume.section(u'/', 0, 0);
  QByteArray segmentType;
  // The segment type decides the lvcreate arguments; a failed query fails Create before any stale
  // snapshot is touched.
  if (!RunCommand(FRunner,
                  {QStringLiteral("lvs"), QStringLiteral("--noheadings"), QStringLiteral("-o"),
                   QStringLiteral("segtype"), FVolume},
                  _cancel, _error, &segmentType))
    return false;
  RemoveStale(group);

  const QString name = NewSnapshotName(cLvmPrefix);
  // Without waiting for the volume group's lock: a lock held by another program is reported as
  // busy, so the wait for it stays in the caller's hands (stop requests, a limit).
  QStringList create = {QStringLiteral("lvcreate"),
                        QStringLiteral("--config"),
                        QStringLiteral("global { wait_for_locks = 0 }"),
                        QStringLiteral("--snapshot"),
                        QStringLiteral("--name"),
                        name};
  // lvs pads its output, hence the trim; a thin origin gets a thin snapshot with no size, others a
  // copy-on-write area of 20% of the origin, e.g. 20 GiB for a 100 GiB volume.
  if (segmentType.trimmed() == "thin")
    create << QStringLiteral("--setactivationskip") << QStringLiteral("n");
  else
    create << QStringLiteral("--extents") << QStringLiteral("20%ORIGIN");
  create << FVolume;
  // Failure output mentioning "lock" in any case marks the error Busy, so the caller may retry.
  const auto lockBusy = [](const QString& _output) {
    return _output.contains(QLatin1String("lock"), Qt::CaseInsensitive);
  };
  if (!RunCommand(FRunner, create, _cancel, _error, nullptr, lockBusy))
    return false;

  TShadowCopy copy;
  // Name is the "group/name" form that lvremove takes and that "/dev/" + Name turns into the
  // device path for mount.
  copy.Name = group + u'/' + name;
  copy.MountDir = WithDelimiter(FMountBase) + name;
  // For a bind mount with Root "/data" the snapshot root becomes MountDir + "/data/"; with Root
  // "/" it is MountDir + "/".
  copy.LiveRoot = WithDelimiter(_mount.MountPoint);
  // A bind mount shows a folder of the volume: the snapshot shows the same folder.
  copy.SnapshotRoot = WithDelimiter(copy.MountDir + (_mount.Root == QLatin1String("/")
                                                         ? QString()
                                                         : WithoutDelimiter(_mount.Root)));
  struct stat st {};
  copy.Device = StatPath(_mount.MountPoint, st) ? st.st_dev : 0;

  QString options = QStringLiteral("ro");
  if (_mount.FileSystem == QLatin1String("xfs"))
    options += QStringLiteral(",nouuid"); // the snapshot carries the origin's uuid
  const bool mounted = QDir().mkpath(copy.MountDir) &&
                       RunCommand(FRunner,
                                  {QStringLiteral("mount"), QStringLiteral("-o"), options,
                                   QStringLiteral("/dev/") + copy.Name, copy.MountDir},
                                  _cancel, _error);
  if (!mounted) {
    // A failed mount command fills Command, so an empty Command here means no command failed and
    // errno is used.
    if (_error.Command.isEmpty())
      FailWith(_error, copy.MountDir, WinErrorFromErrno(errno));
    TShadowCopyError ignored;
    // The snapshot volume is removed again; the cleanup's own errors are dropped so _error keeps
    // the mount failure.
    Release(copy, ignored);
    return false;
  }
  _copy = copy;
  return true;
}

bool TLvmShadowCopyProvider::Release(const TShadowCopy& _copy, TShadowCopyError& _error) {
  bool ok = true;
  TShadowCopyError error;
  // Unmounts only when the folder is still a mount point, so a snapshot whose mount failed, or a
  // stale one, skips umount.
  if (CurrentMountTable().IsMountPoint(WithoutDelimiter(_copy.MountDir)) &&
      !RunCommand(FRunner, {QStringLiteral("umount"), _copy.MountDir}, {}, error)) {
    _error = error;
    ok = false;
  }
  // rmdir's result is ignored; lvremove runs even when umount failed, and only the first failure
  // reaches _error.
  QDir().rmdir(_copy.MountDir);
  if (!RunCommand(FRunner, {QStringLiteral("lvremove"), QStringLiteral("--yes"), _copy.Name}, {},
                  error) &&
      ok) {
    _error = error;
    ok = false;
  }
  return ok;
}

void TLvmShadowCopyProvider::RemoveStale(const QString& _group) {
  QByteArray names;
  TShadowCopyError ignored;
  if (!RunCommand(FRunner,
                  {QStringLiteral("lvs"), QStringLiteral("--noheadings"), QStringLiteral("-o"),
                   QStringLiteral("lv_name"), _group},
                  {}, ignored, &names))
    return;
  for (const QByteArray& line : names.split('\n')) {
    const QString name = QString::fromUtf8(line.trimmed());
    if (!IsStaleSnapshotName(name, cLvmPrefix))
      continue;
    TShadowCopy stale;
    stale.Name = _group + u'/' + name;
    // The mount folder is rebuilt from the name the same way Create builds it, so a leftover mount
    // of a dead run is unmounted too.
    stale.MountDir = WithDelimiter(FMountBase) + name;
    Release(stale, ignored);
  }
}

// ---------------------------------------------------------------------------------------------
// Choice of provider

std::unique_ptr<TShadowCopyProvider> ShadowCopyProviderFor(const TMountEntry& _mount) {
  {
    const std::lock_guard lock(gFactoryLock);
    if (gFactory)
      return gFactory(_mount);
  }
  if (_mount.FileSystem == QLatin1String("btrfs"))
    return std::make_unique<TBtrfsShadowCopyProvider>(SystemCommandRunner());
  // For major 253 minor 0 this is /sys/dev/block/253:0/dm/; a device that is not device-mapper has
  // no such files, so both reads come back empty.
  const QString dm = QStringLiteral("/sys/dev/block/%1:%2/dm/").arg(_mount.Major).arg(_mount.Minor);
  QString group;
  QString volume;
  if (ReadSysText(dm + QStringLiteral("uuid")).startsWith(QLatin1String("LVM-")) &&
      SplitDeviceMapperName(ReadSysText(dm + QStringLiteral("name")), group, volume))
    return std::make_unique<TLvmShadowCopyProvider>(SystemCommandRunner(), group + u'/' + volume,
                                                    QStringLiteral("/run/zentavo/snapshots"));
  return nullptr;
}

TShadowCopyProviderScope::TShadowCopyProviderScope(TShadowCopyProviderFactory _factory)
    : TSeamScope(&ExchangeFactory, std::move(_factory)) {}
