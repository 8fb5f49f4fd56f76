#include "engine/tasks/WaitTask.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/DateTime.h"
#include "platform/MountTable.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>

namespace {

std::mutex gProbeMutex;
TDriveProbeFunction gProbe; // guarded by gProbeMutex; empty: ProbeDriveFolder

TDriveProbeFunction CurrentProbe() {
  const std::lock_guard lock(gProbeMutex);
  return gProbe ? gProbe : TDriveProbeFunction(&ProbeDriveFolder);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Options

TWaitTaskOptions::TWaitTaskOptions(TGenericTaskOptions* _parentOptions,
                                   TOptionStoreNotifyEvent _valueModified)
    : TGenericTaskOptions(_parentOptions, std::move(_valueModified)) {
  // "FailTaskOn" belongs to the base group: the task's own group opens after it.
  FErrorConditions = FOptionStore->CreateSetOption(
      SetOptionValueOf({WaitFailDriveNotReady}), QStringLiteral("FailTaskOn"),
      LoadString(S_OPT_FAIL_TASK_ON), S_OPT_FAIL_TASK_ON_HELP);
  FErrorConditions->AddValueString(WaitFailDriveNotReady, LoadString(S_OPT_FAIL_DRIVE_NOT_READY),
                                   QStringLiteral("DriveNotReady"));
  FOptionStore->NewGroup(QStringLiteral("Wait"), LoadString(S_GROUP_WAIT), 0, 45);
  FDuration = FOptionStore->CreateIntegerOption(
      5, QStringLiteral("Timeout"), LoadString(S_OPT_WAIT_DURATION), S_OPT_WAIT_DURATION_HELP);
  FDuration->SetMinValue(0);
  FDuration->SetMaxValue(86400);
  FDrive = FOptionStore->CreateStringOption(QString(), QStringLiteral("Drive"),
                                            LoadString(S_OPT_WAIT_DRIVE), S_OPT_WAIT_DRIVE_HELP);
  FOptionStore->SortByName();
}

TSetOptionValue TWaitTaskOptions::ErrorConditions() const {
  return FErrorConditions->Value();
}

void TWaitTaskOptions::SetErrorConditions(const TSetOptionValue& _value) {
  FErrorConditions->SetValue(_value);
}

int32_t TWaitTaskOptions::Duration() const {
  return std::max(FDuration->Value(), 0);
}

void TWaitTaskOptions::SetDuration(int32_t _value) {
  FDuration->SetValue(_value);
}

QString TWaitTaskOptions::Drive() const {
  return FDrive->Value();
}

void TWaitTaskOptions::SetDrive(const QString& _value) {
  FDrive->SetValue(_value.trimmed());
}

// ---------------------------------------------------------------------------------------------
// Drive checks

TDriveProbe ProbeDriveFolder(const QString& _path) {
  TDriveProbe probe;
  const QByteArray path = QFile::encodeName(_path);
  struct stat st {};
  if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
    return probe;
  probe.IsDirectory = true;
  if (char* resolved = ::realpath(path.constData(), nullptr)) {
    probe.CanonicalPath = QFile::decodeName(resolved);
    std::free(resolved);
  }
  return probe;
}

namespace {

TDriveProbeFunction ExchangeDriveProbe(TDriveProbeFunction _probe) {
  const std::lock_guard lock(gProbeMutex);
  std::swap(gProbe, _probe);
  return _probe;
}

} // namespace

WaitTaskTesting::TDriveProbeScope::TDriveProbeScope(TDriveProbeFunction _probe)
    : TSeamScope(&ExchangeDriveProbe, std::move(_probe)) {}

struct TDriveChecker::TPending {
  QString Path;
  std::mutex Mutex;
  std::condition_variable Done;
  bool Finished = false;
  TDriveProbe Result;
};

std::optional<TDriveProbe> TDriveChecker::Probe(const QString& _path, int32_t _timeoutMs) {
  if (!FPending) {
    auto pending = std::make_shared<TPending>();
    pending->Path = _path;
    try {
      // The thread owns its share of the state: a hung probe may outlive this task.
      std::thread([pending, probe = CurrentProbe()] {
        TDriveProbe result = probe(pending->Path);
        const std::lock_guard lock(pending->Mutex);
        pending->Result = std::move(result);
        pending->Finished = true;
        pending->Done.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return std::nullopt; // no thread to spare: not accessible this time
    }
    FPending = std::move(pending);
  }
  std::unique_lock lock(FPending->Mutex);
  if (!FPending->Done.wait_for(lock, std::chrono::milliseconds(_timeoutMs),
                               [this] { return FPending->Finished; }))
    return std::nullopt;
  TDriveProbe result = std::move(FPending->Result);
  const bool samePath = FPending->Path == _path;
  lock.unlock();
  FPending.reset();
  // A probe left over from another path (the option changed meanwhile) answers nothing.
  if (!samePath)
    return Probe(_path, _timeoutMs);
  return result;
}

bool TDriveChecker::DriveAccessible(const QString& _path, int32_t _timeoutMs) {
  // A relative path would be looked up in whatever folder the runner happens to be in, and a
  // Windows drive form like "E:" could match a folder of that name there.
  if (!QDir::isAbsolutePath(_path))
    return false;
  const std::optional<TDriveProbe> probe = Probe(_path, _timeoutMs);
  if (!probe || !probe->IsDirectory)
    return false;
  const QString canonical = probe->CanonicalPath.isEmpty() ? _path : probe->CanonicalPath;
  // The mount table comes from procfs, which never hangs: it is read on this thread.
  return MountRuleSatisfied(canonical, CurrentMountTable());
}

// ---------------------------------------------------------------------------------------------
// TWaitTask

TWaitTask::TWaitTask(TGenericTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
                     TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs)
    : TGenericTask(_logDispatcher, _logTerminatedAs),
      FUserOptions(_parentOptions, std::move(_valueModified)) {}

QString TWaitTask::DoGetTitle() const {
  const QString drive = FUserOptions.Drive();
  if (!drive.isEmpty())
    return LangStringFmt(S_WAITING_FOR_DRIVE, drive);
  return LangStringFmt(S_WAIT_SECONDS, FUserOptions.Duration());
}

TTaskExecuteResult TWaitTask::DoExecute() {
  EnableUiButtons(true, true);
  SetProgress(ShortTitle(), QString(), TaskProgressIndeterminate, QString(), QString());
  FLastDriveCheck.reset();
  const int32_t code = WaitSeconds(
      static_cast<uint32_t>(FUserOptions.Duration()),
      [this](int32_t /*_percent*/, void* /*_data*/, bool& _stop) { return CheckDrive(_stop); },
      nullptr);
  if (code == TASK_WAIT_TERMINATED)
    return resTerminatedByUser;
  if (code == TASK_WAIT_CONDITION_MET)
    return resSuccess;
  // The wait ran out; the finish line shows a failure, no line of its own.
  if (FUserOptions.Drive().trimmed().isEmpty())
    return resSuccess;
  return SetValueContainsAny(FUserOptions.ErrorConditions(), {WaitFailDriveNotReady}) ? resError
                                                                                      : resSuccess;
}

int32_t TWaitTask::CheckDrive(bool& _stop) {
  const QString drive = FUserOptions.Drive().trimmed();
  if (drive.isEmpty())
    return TASK_WAIT_CONTINUE;
  const int64_t now = Clock().TickMs();
  // The first check runs on the first step, later ones at most once per interval.
  if (FLastDriveCheck &&
      static_cast<uint64_t>(now - *FLastDriveCheck) < static_cast<uint64_t>(DriveCheckIntervalMs))
    return TASK_WAIT_CONTINUE;
  int32_t result = TASK_WAIT_CONTINUE;
  if (FDriveChecker.DriveAccessible(drive, DriveCheckTimeoutMs)) {
    _stop = true;
    result = TASK_WAIT_CONDITION_MET;
  }
  FLastDriveCheck = Clock().TickMs();
  return result;
}
