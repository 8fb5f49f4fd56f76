#pragma once

// The wait task: pauses the script for a number of seconds, or until a folder (a drive's mount
// point, a network share's mount point) becomes accessible, whichever comes first. Pause and
// terminate are honoured throughout.

#include "engine/core/GenericTask.h"
#include "foundation/runtime/SeamScope.h"
#include "platform/MountTable.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class TMountTable;

// The member of "FailTaskOn" that fails the task when the drive never became accessible.
inline constexpr uint32_t WaitFailDriveNotReady = 1;

class TWaitTaskOptions : public TGenericTaskOptions {
public:
  TWaitTaskOptions(TGenericTaskOptions* _parentOptions, TOptionStoreNotifyEvent _valueModified);

  TSetOptionValue ErrorConditions() const;
  void SetErrorConditions(const TSetOptionValue& _value);
  // Seconds, 0 for a wait without an end. A negative number from a hand-edited file counts as 0.
  int32_t Duration() const;
  void SetDuration(int32_t _value);
  QString Drive() const;
  // Trims the text.
  void SetDrive(const QString& _value);

private:
  TSetOption* FErrorConditions = nullptr;
  TIntegerOption* FDuration = nullptr;
  TStringOption* FDrive = nullptr;
};

// What a drive check learns from the file system.
struct TDriveProbe {
  bool IsDirectory = false;
  QString CanonicalPath; // links resolved; empty when the path cannot be resolved
};

using TDriveProbeFunction = std::function<TDriveProbe(const QString& _path)>;

// The file-system probe: a stat and a path resolution, either of which may block on a hung
// network mount.
TDriveProbe ProbeDriveFolder(const QString& _path);

namespace WaitTaskTesting {
// Replaces the probe that drive checks run while it lives.
class TDriveProbeScope final : public TSeamScope<TDriveProbeFunction> {
public:
  explicit TDriveProbeScope(TDriveProbeFunction _probe);
};
} // namespace WaitTaskTesting

// Runs the probe in a helper thread and waits for it at most _timeoutMs. A probe that does not
// finish in time is kept: the next Check waits for the same probe instead of starting another,
// so a hung mount never piles up threads.
class TDriveChecker {
public:
  // Nothing when the probe did not finish in time.
  std::optional<TDriveProbe> Probe(const QString& _path, int32_t _timeoutMs);
  // An absolute path to a folder that passes the mount rule; false when the probe timed out.
  bool DriveAccessible(const QString& _path, int32_t _timeoutMs);

private:
  struct TPending;
  std::shared_ptr<TPending> FPending;
};

class TWaitTask : public TGenericTask {
public:
  // _parentOptions are the script options; _valueModified the script's modified handler;
  // _logTerminatedAs the script's "log terminated as" ordinal.
  TWaitTask(TGenericTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
            TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs);

  TWaitTaskOptions& Options() { return FUserOptions; }
  const TWaitTaskOptions& Options() const { return FUserOptions; }

  // How long a drive check may take before the drive counts as not accessible this time.
  static constexpr int32_t DriveCheckTimeoutMs = 1000;
  // Least time between two drive checks.
  static constexpr int64_t DriveCheckIntervalMs = 1000;

protected:
  QString DoGetTitle() const override;
  TTaskType GetTaskType() const override { return btaWait; }
  TTaskExecuteResult DoExecute() override;
  TGenericTaskOptions& GetUserOptions() override { return FUserOptions; }

private:
  int32_t CheckDrive(bool& _stop);

  TWaitTaskOptions FUserOptions;
  TDriveChecker FDriveChecker;
  // Tick of the last drive check of the current run; none before the first.
  std::optional<int64_t> FLastDriveCheck;
};
