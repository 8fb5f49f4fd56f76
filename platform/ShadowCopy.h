#pragma once

// Read-only snapshots of file systems, so that a backup reads every file of a source in one
// consistent state while programs go on writing them. A provider knows one kind of volume:
// btrfs subvolumes (a read-only snapshot subvolume beside the data) and LVM logical volumes (a
// snapshot volume mounted read-only). Other file systems offer none; their files are read live.
//
// Snapshots carry the id and start time of the process that made them in their names, so the
// ones a crashed or killed run left behind are found and removed by the next run that makes a
// snapshot of the same volume. Every command runs from an argument list, never through a shell.

#include "foundation/runtime/SeamScope.h"
#include "platform/MountTable.h"
#include "platform/Process.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <sys/types.h>

// One snapshot made by a provider.
struct TShadowCopy {
  QString LiveRoot;     // the live folder the snapshot shows (resolved, with a trailing "/")
  QString SnapshotRoot; // where the snapshot of LiveRoot is read (with a trailing "/")
  dev_t Device = 0;     // the device of the files that the snapshot holds
  QString Name;         // btrfs: the snapshot subvolume; LVM: "group/volume"
  QString MountDir;     // LVM: where the snapshot volume is mounted
};

// Why a snapshot could not be made or released.
struct TShadowCopyError {
  QString Command;          // the command as shown to people
  int ExitStatus = -1;      // -1: the command did not run to its end (see SystemError)
  QString Output;           // its error output (or standard output when that is empty), trimmed
  uint32_t SystemError = 0; // why it did not run, or what failed without a command
  bool Busy = false;        // another program is making a snapshot of the volume: worth a retry
};

// Runs the providers' commands; tests replace it.
class TCommandRunner {
public:
  virtual ~TCommandRunner() = default;
  // As RunProcessCaptured.
  virtual bool Run(const QStringList& _arguments, TCapturedRun& _run,
                   const std::function<bool()>& _cancel) = 0;
};

// The runner that starts real programs.
TCommandRunner& SystemCommandRunner();

class TShadowCopyProvider {
public:
  virtual ~TShadowCopyProvider() = default;
  // Makes a read-only snapshot of the volume that holds the existing folder _realPath (links
  // resolved) on the mount _mount. _cancel ends a command that takes long (a stop request).
  virtual bool Create(const QString& _realPath, const TMountEntry& _mount,
                      const std::function<bool()>& _cancel, TShadowCopy& _copy,
                      TShadowCopyError& _error) = 0;
  // Removes the snapshot; false with the first failure when some step failed.
  virtual bool Release(const TShadowCopy& _copy, TShadowCopyError& _error) = 0;
};

class TBtrfsShadowCopyProvider final : public TShadowCopyProvider {
public:
  explicit TBtrfsShadowCopyProvider(TCommandRunner& _runner) : FRunner(_runner) {}
  bool Create(const QString& _realPath, const TMountEntry& _mount,
              const std::function<bool()>& _cancel, TShadowCopy& _copy,
              TShadowCopyError& _error) override;
  bool Release(const TShadowCopy& _copy, TShadowCopyError& _error) override;

private:
  void RemoveStale(const QString& _subvolume);

  TCommandRunner& FRunner;
};

class TLvmShadowCopyProvider final : public TShadowCopyProvider {
public:
  // _volume: "group/volume" of the mounted logical volume. _mountBase: the folder below which
  // snapshots are mounted.
  TLvmShadowCopyProvider(TCommandRunner& _runner, QString _volume, QString _mountBase)
      : FRunner(_runner), FVolume(std::move(_volume)), FMountBase(std::move(_mountBase)) {}
  bool Create(const QString& _realPath, const TMountEntry& _mount,
              const std::function<bool()>& _cancel, TShadowCopy& _copy,
              TShadowCopyError& _error) override;
  bool Release(const TShadowCopy& _copy, TShadowCopyError& _error) override;

private:
  void RemoveStale(const QString& _group);

  TCommandRunner& FRunner;
  QString FVolume;
  QString FMountBase;
};

// The provider for the volume of _mount; nullptr when the volume offers no snapshots. Tests
// replace the choice with TShadowCopyProviderScope.
std::unique_ptr<TShadowCopyProvider> ShadowCopyProviderFor(const TMountEntry& _mount);

using TShadowCopyProviderFactory =
    std::function<std::unique_ptr<TShadowCopyProvider>(const TMountEntry& _mount)>;

// Replaces the provider choice while it lives (tests).
class TShadowCopyProviderScope final : public TSeamScope<TShadowCopyProviderFactory> {
public:
  explicit TShadowCopyProviderScope(TShadowCopyProviderFactory _factory);
};

// ---- Helpers, public for the tests ----

// A name for this process's next snapshot: _prefix + "<pid>-<start time>-<sequence>".
QString NewSnapshotName(const QString& _prefix);
// True for a name made by NewSnapshotName with _prefix whose process has ended.
bool IsStaleSnapshotName(const QString& _name, const QString& _prefix);
// The volume group and volume of a device-mapper name ("vg-lv", "-" doubled inside names).
bool SplitDeviceMapperName(const QString& _dmName, QString& _group, QString& _volume);
// The arguments as one line for people, each argument with blanks in double quotes.
QString CommandText(const QStringList& _arguments);
