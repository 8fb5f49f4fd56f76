// The script object: run start (log header, run counter, log writers, wake-on-LAN), the pause,
// resume and terminate commands, the error figures and the end of a run (summary, end action,
// log writers closed).

#include "engine/core/BackupSet.h"

#include "engine/core/FrontEnd.h"
#include "engine/core/ScriptNetServices.h"
#include "engine/core/TaskList.h"
#include "engine/core/TaskRunner.h"
#include "engine/core/Trace.h"
#include "engine/variables/UserVariables.h"
#include "engine/variables/Variables.h"
#include "foundation/Globals.h"
#include "foundation/KestUtilsFiles.h"
#include "foundation/KestUtilsPath.h"
#include "foundation/LangString.h"
#include "foundation/LogDispatcher.h"
#include "foundation/LogWriter.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/Format.h"
#include "foundation/runtime/LastError.h"
#include "platform/FileOps.h"
#include "platform/KestUtilsRegistry.h"
#include "platform/KestUtilsSystem.h"
#include "platform/PowerActions.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives back the variable's value only when it is an absolute path. An unset variable gives an
// empty string, and so does a relative one such as "tmp", so callers treat both as missing.
QString EnvironmentPath(const char* _name) {
  const char* value = std::getenv(_name);
  const QString path = value ? QFile::decodeName(value) : QString();
  return QDir::isAbsolutePath(path) ? path : QString();
}

// A folder only this user can enter: created 0700 when missing, refused when it is a link or
// belongs to someone else, narrowed to 0700 when it is ours but open to others.
bool EnsurePrivateFolder(const QString& _path) {
  // Mkdir failing with EEXIST is not a failure: an existing path goes on to the checks below, and
  // any other mkdir error refuses the folder.
  const QByteArray path = QFile::encodeName(_path);
  if (FileOps::Mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
    return false;
  // AT_SYMLINK_NOFOLLOW stats a link itself, so a link to a directory fails S_ISDIR here. The
  // owner must also be the effective user, else the folder is refused.
  struct statx st {};
  if (FileOps::Statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW,
                     STATX_TYPE | STATX_MODE | STATX_UID, &st) != 0 ||
      !S_ISDIR(st.stx_mode) || st.stx_uid != ::geteuid())
    return false;
  // 077 keeps the group and other bits: mode 0755 gives 055, which is not zero, so the folder is
  // narrowed to 0700. A mode of 0700 gives 0 and is left alone. A failed chmod refuses the folder.
  if ((st.stx_mode & 077) != 0 && FileOps::Chmod(path.constData(), 0700) != 0)
    return false;
  return true;
}

// The folder that takes a log file whose own folder cannot be written: below the runtime folder,
// else below the cache folder; never a shared temporary folder. Empty when neither can be made.
QString PrivateLogFolder() {
  // The runtime folder is tried first. A missing or relative XDG_RUNTIME_DIR, or a folder that
  // fails EnsurePrivateFolder, falls through to the cache folder.
  const QString runtime = EnvironmentPath("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) {
    // The returned path ends with '/', so callers append a bare file name to it directly.
    const QString folder = IncludeTrailingPathDelimiter(runtime) + QStringLiteral("zentavo");
    if (EnsurePrivateFolder(folder))
      return folder + u'/';
  }
  // When XDG_CACHE_HOME is missing or relative, HOME plus ".cache" takes its place. Without HOME
  // either, there is no second choice.
  QString cache = EnvironmentPath("XDG_CACHE_HOME");
  if (cache.isEmpty()) {
    const QString home = EnvironmentPath("HOME");
    if (!home.isEmpty())
      cache = IncludeTrailingPathDelimiter(home) + QStringLiteral(".cache");
  }
  // Only the cache chain goes through ForceDirectories; the private check applies just to the
  // "zentavo" folder below it.
  if (!cache.isEmpty() && ForceDirectories(cache)) {
    const QString folder = IncludeTrailingPathDelimiter(cache) + QStringLiteral("zentavo");
    if (EnsurePrivateFolder(folder))
      return folder + u'/';
  }
  return QString();
}

// Only the five shutdown-style finish actions map to a power action. faExit and faExitIfNoErrors
// never reach here, because ExecuteFinishedAction returns before this call, and every other value
// gives nullopt.
std::optional<TPowerAction> PowerActionOf(TBackupFinishedAction _action) {
  switch (_action) {
  case faShutDown:
    return TPowerAction::PowerOff;
  case faStandBy:
    return TPowerAction::Suspend;
  case faHibernate:
    return TPowerAction::Hibernate;
  case faRestart:
    return TPowerAction::Reboot;
  case faLogOff:
    return TPowerAction::LogOff;
  default:
    return std::nullopt;
  }
}

// Runs one end-of-run step; a failure of one step must not keep the others from running.
template <typename TStep> void EndStep(TStep&& _step) {
  // Every exception is swallowed, whatever its type, so the caller goes on with its next step.
  try {
    _step();
  } catch (...) {
  }
}

} // namespace

// ---------------------------------------------------------------------------------------------

class TBackupSet::TCallGuard {
public:
  // Entering happens at construction. When the set is already closing, FEntered is false, the
  // command is skipped, and the destructor does not leave, so FActiveCalls stays balanced.
  explicit TCallGuard(TBackupSet& _backupSet)
      : FBackupSet(_backupSet), FEntered(_backupSet.EnterCall()) {}
  ~TCallGuard() {
    if (FEntered)
      FBackupSet.LeaveCall();
  }
  TCallGuard(const TCallGuard&) = delete;
  TCallGuard& operator=(const TCallGuard&) = delete;

  bool Entered() const { return FEntered; }

private:
  TBackupSet& FBackupSet;
  bool FEntered;
};

// Refuses once FClosing is set, so the destructor's wait for FActiveCalls to reach zero can end.
// Calls already counted still leave normally.
bool TBackupSet::EnterCall() {
  const std::lock_guard lock(FCallLock);
  if (FClosing)
    return false;
  ++FActiveCalls;
  return true;
}

void TBackupSet::LeaveCall() {
  // Notified under the lock: the destructor may free the condition as soon as it sees no call.
  const std::lock_guard lock(FCallLock);
  --FActiveCalls;
  FCallsLeft.notify_all();
}

// ---------------------------------------------------------------------------------------------

TBackupSet::TBackupSet()
    : FUserOptions(std::make_unique<TBackupSetOptions>(ValueModifiedHandler())),
      FTasks(std::make_unique<TTaskList>()), FLogDispatcher(std::make_unique<TLogDispatcher>()),
      FTaskRunner(std::make_unique<TTaskRunner>(*this)) {
  // Every state change of the runner comes back through RunnerStateChanged, which runs the end
  // steps of a run.
  FTaskRunner->SetOnStateChange([this](TTaskRunner&) { RunnerStateChanged(); });
  LoadDefaults(false);
  // The vector is sized for all states but filled only from bstNotStarted to bstFinished. This
  // needs the string ids to follow S_STATE_NOT_STARTED in state order. StateText never indexes
  // bstExitProgram or later.
  FStateStrings.resize(BackupStateCount);
  for (int state = bstNotStarted; state <= bstFinished; ++state)
    FStateStrings[static_cast<size_t>(state)] = LoadString(S_STATE_NOT_STARTED + state);
}

TBackupSet::~TBackupSet() {
  {
    std::unique_lock lock(FCallLock);
    FClosing = true;
    // Waits until every Pause, Resume or TerminateBackup that got in has returned. Later ones are
    // refused by EnterCall.
    FCallsLeft.wait(lock, [this] { return FActiveCalls == 0; });
  }
  // A run still going is waited for and ended while everything it uses still exists.
  FTaskRunner->Shutdown();
  FTaskRunner.reset();
  StopWakeOnLan();
  FreeLogWriters();
  // The variables context is cleared only if it still points at this set; another set's context
  // stays.
  if (VariablesBackupSet() == this)
    SetVariablesContext(nullptr, nullptr);
  // The options go last because the runner, the log writers and the wake-on-LAN thread all read
  // them up to this point.
  FTasks.reset();
  FLogDispatcher.reset();
  FUserOptions.reset();
}

void TBackupSet::LoadDefaults(bool _resetOptions) {
  FFileName = DefaultFileName();
  FFileStamp.reset();
  FReturnExitProgramState = false;
  FLogTestErrorOnExecute = false;
  FLogTestWarningOnExecute = false;
  FLoadingFile = false;
  FLoggingEnabled = false;
  {
    const std::lock_guard lock(FLogFileNameLock);
    // Cleared under the lock because LogFileName reads and fills this cache under the same lock.
    FResolvedLogFileName.clear();
  }
  FVersion = 2;
  // A fresh ID counts as valid, so RunCountKey keys this script by its ID and not by its file
  // path.
  FID = NewScriptID();
  FStoredIDState = sidValid;
  FProductKeptLines = {};
  FScriptKeptLines = {};
  FOtherSections.clear();
  FRunCount = 0;
  // Options are reset only on request. The constructor passes false, because the options were just
  // made.
  if (_resetOptions)
    FUserOptions->ResetToDefaults();
  // Cleared without notifying, so a reset does not look like an edit.
  SetModified(false, false);
}

// ---------------------------------------------------------------------------------------------
// Queries

TBackupState TBackupSet::State() const {
  // Once an exit finish action sets the flag, the set reports bstExitProgram whatever the runner's
  // own state.
  return FReturnExitProgramState ? bstExitProgram : FTaskRunner->State();
}

QString TBackupSet::StateText(TBackupState _state) const {
  // The finished text carries the counts, e.g. 2 errors and 1 warning put "(" + ErrorFigure(2) +
  // ", " + WarningFigure(1) + ")" into S_STATE_FINISHED.
  if (_state == bstFinished)
    return LangStringFmt(S_STATE_FINISHED, ErrorAndWarningCountAsText());
  // bstExitProgram and any later state have no text. This also keeps the index below inside the
  // filled part of FStateStrings.
  if (_state >= bstExitProgram)
    return QString();
  return FStateStrings[static_cast<size_t>(_state)];
}

QString TBackupSet::StateAsText() const {
  return StateText(State());
}

bool TBackupSet::TerminatedByUser() const {
  return FTaskRunner->TerminatedByUser();
}

TTaskProgress TBackupSet::CurrentTaskProgress() const {
  return TaskSharedSection().CurrentTaskProgress();
}

// A new run may start only when the set is not running: never started, terminated, or finished.
bool TBackupSet::CanExecute() const {
  const TBackupState state = State();
  return state == bstNotStarted || state == bstTerminated || state == bstFinished;
}

bool TBackupSet::CanPause() const {
  return State() == bstRunning && TaskSharedSection().PauseButtonEnabled();
}

bool TBackupSet::CanResume() const {
  return State() == bstPaused && TaskSharedSection().PauseButtonEnabled();
}

bool TBackupSet::CanTerminate() const {
  const TBackupState state = State();
  // The range test relies on the states from bstRunning to bstResuming being consecutive in the
  // enum.
  return state >= bstRunning && state <= bstResuming &&
         TaskSharedSection().TerminateButtonEnabled();
}

QString TBackupSet::BackupElapsedTimeAsText() const {
  return MSecToElapsedText(true, false, TaskSharedSection().BackupElapsedTimeMS());
}

int TBackupSet::ErrorCount() const {
  return FLogDispatcher->ErrorsCount();
}

int TBackupSet::WarningCount() const {
  return FLogDispatcher->WarningCount();
}

// Any error gives 2, warnings alone give 1, and none of either gives 0.
int TBackupSet::ErrorLevel() const {
  if (ErrorCount() > 0)
    return 2;
  return WarningCount() > 0 ? 1 : 0;
}

// Only a count of exactly 1 takes the singular string; 0 takes the plural.
QString TBackupSet::ErrorFigure(int _count) const {
  return QString::number(_count) + u' ' + LoadString(_count == 1 ? S_COUNT_ERROR : S_COUNT_ERRORS);
}

QString TBackupSet::WarningFigure(int _count) const {
  return QString::number(_count) + u' ' +
         LoadString(_count == 1 ? S_COUNT_WARNING : S_COUNT_WARNINGS);
}

QString TBackupSet::ErrorAndWarningCountAsText() const {
  const int errors = ErrorCount();
  const int warnings = WarningCount();
  // With no errors and no warnings the text is empty, and StateText then has nothing to append.
  if (errors == 0 && warnings == 0)
    return QString();
  QString text = QStringLiteral("(");
  if (errors > 0)
    text += ErrorFigure(errors);
  if (errors > 0 && warnings > 0)
    text += QStringLiteral(", ");
  if (warnings > 0)
    text += WarningFigure(warnings);
  return text + u')';
}

// The handler is called only when _notify is true and a handler is set.
void TBackupSet::SetModified(bool _value, bool _notify) {
  FModified = _value;
  if (_notify && FOnOptionModified)
    FOnOptionModified(*this);
}

void TBackupSet::OptionValueModified(TCustomOptionStore& /*_sender*/) {
  SetModified(true, true);
}

// The options object holds this lambda from construction on. The destructor frees the options
// last, so the captured this outlives every call.
TOptionStoreNotifyEvent TBackupSet::ValueModifiedHandler() {
  return [this](TCustomOptionStore& _sender) { OptionValueModified(_sender); };
}

// ---------------------------------------------------------------------------------------------
// Logging

void TBackupSet::LogEvent(TLogEventType _type, TLogEventPriority _priority, const QString& _text,
                          TLogEventInvoker _invoker) {
  FLogDispatcher->LogEvent(_type, _priority, _text, _invoker, -1);
}

void TBackupSet::LogIncreaseIndent() {
  FLogDispatcher->IncreaseIndent();
}

void TBackupSet::LogDecreaseIndent() {
  FLogDispatcher->DecreaseIndent();
}

void TBackupSet::LogTestError() {
  LogEvent(ltError, lpHigh, QStringLiteral("Test error, you should not see this."), liTaskOutput);
}

void TBackupSet::LogTestWarning() {
  LogEvent(ltWarning, lpHigh, QStringLiteral("Test warning, you should not see this."),
           liTaskOutput);
}

// Resolved once, then cached under the lock until Execute or LoadDefaults clears it. Every later
// call in a run gets the same name, even if it is called from another thread.
QString TBackupSet::LogFileName() {
  const std::lock_guard lock(FLogFileNameLock);
  if (FResolvedLogFileName.isEmpty())
    FResolvedLogFileName = ResolveLogFileName();
  return FResolvedLogFileName;
}

QString TBackupSet::ResolveLogFileName() {
  QString option = FUserOptions->LogFileName().trimmed();
  if (option.isEmpty())
    option = FUserOptions->DefaultLogFileName();
  QString name;
  QString errorText;
  // A failed expansion logs a warning and falls back to the script's friendly name plus ".log".
  if (!ExpandVariables(option, LogFileNameVariableSets, name, errorText)) {
    LogEvent(ltWarning, lpNormal,
             LangStringFmt(S_LOG_FILE_NAME_FAILED,
                           LangStringFmt(S_EXPAND_VARIABLE_FAILED, option, errorText)),
             liTaskOutput);
    name = FriendlyFileName() + QStringLiteral(".log");
  }
  name = name.trimmed();
  // A name with no file part, e.g. "logs/", gets the default name appended: "logs/" plus the
  // friendly name plus ".log".
  if (ExtractFileName(name).isEmpty())
    name += FriendlyFileName() + QStringLiteral(".log");

  // A relative name lives beside the script; a script never saved has no folder of its own.
  if (!QDir::isAbsolutePath(name)) {
    const QString scriptDir = ExtractFilePath(FFileName);
    // A relative name is put beside a saved script, whose folder is absolute.
    if (QDir::isAbsolutePath(scriptDir)) {
      name = IncludeTrailingPathDelimiter(scriptDir) + name;
    } else {
      // A script that was never saved takes the private folder. If there is none, the relative
      // name stays as it is. FLogFolderFallenBackFrom is not set in this branch, so no fallback
      // warning follows.
      const QString folder = PrivateLogFolder();
      return folder.isEmpty() ? name : folder + ExtractFileName(name);
    }
  }
  // An unwritable folder moves the log into the private folder and records where it came from, for
  // the warning in LogHeader. Without a private folder the unwritable name stays, and
  // CreateLogWriters then finds the writer not open.
  if (!IsDirectoryWritable(ExtractFilePath(name))) {
    const QString folder = PrivateLogFolder();
    if (!folder.isEmpty()) {
      FLogFolderFallenBackFrom = ExtractFilePath(name);
      name = folder + ExtractFileName(name);
    }
  }
  return name;
}

// ---------------------------------------------------------------------------------------------
// Run start

void TBackupSet::Execute(bool _wait, QObject* _progressWindow) {
  // A call while a run is active does nothing.
  if (!CanExecute())
    return;
  qCDebug(lcRun) << "run of" << FFileName << "starts with" << FTasks->Count() << "tasks"
                 << (_wait ? "(waiting)" : "");
  // The run is begun before anything can throw, so the catch below can take the runner to
  // bstFinished.
  FTaskRunner->BeginRun();
  bool indented = false;
  try {
    FBackupStartTime = Now();
    // The variables context is set before CreateLogWriters, where the log name is first resolved
    // by expanding variables.
    SetVariablesContext(this, _progressWindow);
    UserVariableList().Clear();
    UpdateRunCount();
    {
      const std::lock_guard lock(FLogFileNameLock);
      // The cache from an earlier run is dropped, so the name is resolved again for this run.
      FResolvedLogFileName.clear();
      FLogFolderFallenBackFrom.clear();
    }
    CreateLogWriters();
    LogHeader();
    LogIncreaseIndent();
    // Records that the indent was raised, so the catch lowers it only in that case.
    indented = true;
    if (FLogTestErrorOnExecute)
      LogTestError();
    if (FLogTestWarningOnExecute)
      LogTestWarning();
    if (FUserOptions->WakeLanEnabled())
      StartWakeOnLan();
    // Waits for the run when asked to, and always in a console front end.
    FTaskRunner->Execute(_wait || FrontEnd().IsConsole());
  } catch (...) {
    // Anything that fails before the worker runs ends the run here, with its end steps.
    const std::exception_ptr error = std::current_exception();
    qCDebug(lcRun) << "run ends before its worker started:" << ExceptionMessage(error);
    // A parse error has already been replayed to the log by LogHeader, so only other exceptions
    // are logged as errors here.
    EndStep([&] {
      bool parseError = false;
      try {
        std::rethrow_exception(error);
      } catch (const EParseCmdLineError&) {
        parseError = true;
      } catch (...) {
      }
      if (!parseError)
        LogEvent(ltError, lpHigh, ExceptionMessage(error), liTaskOutput);
    });
    EndStep([&] { StopWakeOnLan(); });
    if (indented)
      EndStep([&] { LogDecreaseIndent(); });
    // Marks the run finished, so CanExecute allows a new run.
    FTaskRunner->ChangeState(bstFinished);
  }
}

QString TBackupSet::RunCountKey() const {
  // A valid stored ID, or a script with no user file name, is keyed by its ID.
  if (FStoredIDState == sidValid || !UserFileNameSpecified())
    return ScriptsRegistryKey + FID;
  // The same script file keeps one key, whatever name it is reached by.
  const QFileInfo file(FFileName);
  // The canonical path resolves links. It is empty for a missing file, and the absolute path then
  // stands in its place.
  const QString path =
      file.canonicalFilePath().isEmpty() ? file.absoluteFilePath() : file.canonicalFilePath();
  const QByteArray digest =
      QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha256);
  // The first 8 bytes of the SHA-256 digest become 16 hex digits of the key.
  return ScriptsRegistryKey + QStringLiteral("path-") + QString::fromLatin1(digest.left(8).toHex());
}

void TBackupSet::UpdateRunCount() {
  // Only an id of the system's own form becomes part of a registry key.
  if (!IsValidScriptID(FID))
    FID = NewScriptID();
  const QString key = RunCountKey();
  const QString valueName = QStringLiteral("RunCount");
  // A missing value reads as 0, which the reset rule below turns into a count of 1.
  const int64_t previous = RegReadInteger(HKEY_CURRENT_USER, key, valueName, 0);
  const int32_t ceiling = FUserOptions->RunCountCeiling();
  int32_t runCount = static_cast<int32_t>(previous + 1);
  // The count restarts at 1 when the stored value is below 1, when it is at the int32 maximum (so
  // it cannot overflow), or when a positive ceiling would be passed. With ceiling 5, a previous 4
  // gives 5 and a previous 5 gives 1.
  if (previous < 1 || previous == std::numeric_limits<int32_t>::max() ||
      (ceiling > 0 && ceiling < previous + 1))
    runCount = 1;
  FRunCount = runCount;
  // The count is stored only for scripts with a user file name.
  if (UserFileNameSpecified())
    RegWriteInteger(HKEY_CURRENT_USER, key, valueName, runCount);
}

void TBackupSet::CreateLogWriters() {
  // The dispatcher is reset before this run's writers register.
  FLogDispatcher->Reset();
  FFrontEndLogWriter = FrontEnd().CreateLogWriter(FLogBuffer);
  FLogDispatcher->InitializeAndRegisterWriter(FFrontEndLogWriter.get());
  FLoggingEnabled = false;
  // The front-end writer is always registered; the text writer only with the LogFile option.
  if (FUserOptions->LogFile()) {
    auto writer = std::make_unique<TTxtLogWriter>(LogFileName(), FUserOptions->LogFileMaxSize());
    TTxtLogWriter* txtWriter = writer.get();
    // The member takes ownership before registering, and the raw pointer is kept for use after the
    // move.
    FTxtLogWriter = std::move(writer);
    FLogDispatcher->InitializeAndRegisterWriter(txtWriter);
    // A file that could not be opened was reported by the dispatcher; the run goes on without.
    FLoggingEnabled = txtWriter->IsOpen();
  }
}

void TBackupSet::FreeLogWriters() {
  // Each writer is unregistered first, so the dispatcher stops sending to it, then finalized, then
  // freed.
  if (FFrontEndLogWriter) {
    FLogDispatcher->UnregisterWriter(FFrontEndLogWriter.get());
    EndStep([&] { FFrontEndLogWriter->Finalize(); });
    FFrontEndLogWriter.reset();
  }
  if (FTxtLogWriter) {
    FLogDispatcher->UnregisterWriter(FTxtLogWriter.get());
    // Nothing may be logged from here on, so a failure to write the finish line stays silent.
    EndStep([&] { FTxtLogWriter->Finalize(); });
    FTxtLogWriter.reset();
  }
}

void TBackupSet::LogHeader() {
  LogEvent(ltInfo, lpLow,
           GetProgramTitle(true, true) + QStringLiteral(", ") + GetWindowsVersionText(true, true),
           liTaskOutput);
  if (!FCmdLineParamParseLog.empty()) {
    LogEvent(ltInfo, lpLow, LoadString(S_PARSE_RESULTS), liTaskOutput);
    LogIncreaseIndent();
    const bool errorMet = ReplayParseLog();
    LogDecreaseIndent();
    // Throwing ends Execute in its catch, which runs the end steps there.
    if (errorMet)
      throw EParseCmdLineError(QString());
  }
  QString user = Format(QStringLiteral("%s\\%s"), GetComputerNameText(), GetCurrentUserName());
  if (IsUserAdmin())
    user += u'*';
  LogEvent(ltInfo, lpHigh,
           LangStringFmt(S_SCRIPT_STARTED_BY, FFileName, user,
                         FormatDateTime(QStringLiteral("dddddd tt"), FBackupStartTime.load())),
           liProgramFlow);
  if (FLoggingEnabled) {
    LogEvent(ltInfo, lpLow, LangStringFmt(S_LOGGING_TO_FILE, LogFileName()), liTaskOutput);
    // The private folder that takes the log instead may be emptied at logout: say so.
    QString fallenBackFrom;
    {
      // Copied under the lock, because ResolveLogFileName writes this field under the same lock.
      const std::lock_guard lock(FLogFileNameLock);
      fallenBackFrom = FLogFolderFallenBackFrom;
    }
    if (!fallenBackFrom.isEmpty())
      LogEvent(ltWarning, lpHigh,
               LangStringFmt(S_LOG_FOLDER_FALLBACK, fallenBackFrom, LogFileName()), liTaskOutput);
  }
  if (FStoredIDState == sidNotValid)
    LogEvent(ltWarning, lpNormal, LoadString(S_SCRIPT_ID_NOT_VALID), liTaskOutput);
}

void TBackupSet::StartWakeOnLan() {
  const std::lock_guard lock(FWakeLanLock);
  // The previous thread object is freed before a new one starts, under the lock that StopWakeOnLan
  // also takes.
  FWakeLanThread.reset();
  FWakeLanThread =
      StartScriptWakeOnLan(*FUserOptions, [this](TLogEventType _type, TLogEventPriority _priority,
                                                 const QString& _text, TLogEventInvoker _invoker) {
        LogEvent(_type, _priority, _text, _invoker);
      });
}

void TBackupSet::StopWakeOnLan() {
  const std::lock_guard lock(FWakeLanLock);
  FWakeLanThread.reset();
}

// ---------------------------------------------------------------------------------------------
// Commands

void TBackupSet::Pause() {
  // The guard keeps the destructor waiting until this command returns; a set that is closing skips
  // the command.
  const TCallGuard guard(*this);
  if (guard.Entered() && CanPause())
    FTaskRunner->Pause();
}

void TBackupSet::Resume() {
  const TCallGuard guard(*this);
  if (guard.Entered() && CanResume())
    FTaskRunner->Resume();
}

void TBackupSet::TerminateBackup() {
  const TCallGuard guard(*this);
  if (guard.Entered() && CanTerminate())
    FTaskRunner->Terminate();
}

// ---------------------------------------------------------------------------------------------
// Run end

void TBackupSet::RunnerStateChanged() {
  const TBackupState state = FTaskRunner->State();
  qCDebug(lcRun) << "run state" << int(state) << "errors" << ErrorCount() << "warnings"
                 << WarningCount();
  // The end steps run in order. Wake-on-LAN stops first. The summary is logged while the writers
  // are still registered. The finish action runs only when the user did not terminate, and the
  // writers are freed last. A failed step does not stop the later ones.
  if (state == bstTerminated || state == bstFinished) {
    EndStep([&] { StopWakeOnLan(); });
    EndStep([&] { LogRunSummary(); });
    if (!TerminatedByUser())
      EndStep([&] { ExecuteFinishedAction(FUserOptions->BackupFinishedAction()); });
    EndStep([&] { FreeLogWriters(); });
  }
  // The owner is told about every state change, not only the final one.
  if (FOnStateChange)
    FOnStateChange(*this);
}

void TBackupSet::LogRunSummary() {
  LogEvent(ltInfo, lpHigh, LangStringFmt(S_SCRIPT_FINISHED_TIME, BackupElapsedTimeAsText()),
           liProgramFlow);
  const int errors = ErrorCount();
  const int warnings = WarningCount();
  // The totals line appears only when there is at least one error or warning.
  if (errors > 0 || warnings > 0)
    LogEvent(ltInfo, lpHigh,
             LangStringFmt(S_TOTAL_ERRORS_WARNINGS, ErrorFigure(errors), WarningFigure(warnings)),
             liProgramFlow);
}

void TBackupSet::ExecuteFinishedAction(TBackupFinishedAction _action) {
  // A console program ends after the run anyway: the two closing actions mean nothing there.
  if (_action == faExit || _action == faExitIfNoErrors) {
    // faExitIfNoErrors needs ErrorLevel 0, so a single warning also keeps the program open.
    if (!FrontEnd().IsConsole() && (_action == faExit || ErrorLevel() == 0))
      FReturnExitProgramState = true;
    return;
  }
  const std::optional<TPowerAction> powerAction = PowerActionOf(_action);
  // An action with no power mapping does nothing more.
  if (!powerAction)
    return;
  LogEvent(ltInfo, lpNormal,
           LangStringFmt(S_INVOKING_END_ACTION, GetBackupFinishedActionTitle(_action)),
           liTaskOutput);
  // The shutdown privilege is asked for every power action except log off. If that fails, the
  // error is logged and the action is still tried.
  if (_action != faLogOff && !SetProcessPrivilege(QStringLiteral("SeShutdownPrivilege"), true))
    LogEvent(ltError, lpNormal, LangStringFmt(S_SHUTDOWN_PRIVILEGE_FAILED, LastErrorText()),
             liTaskOutput);
  QString errorText;
  if (!InvokePowerAction(*powerAction, errorText))
    LogEvent(ltError, lpHigh, LangStringFmt(S_END_ACTION_FAILED, errorText), liTaskOutput);
}

void TBackupSet::SendCompletionEmail() {
  LogEvent(ltInfo, lpNormal, LoadString(S_SENDING_EMAIL), liProgramFlow);
  try {
    const int errors = ErrorCount();
    const int warnings = WarningCount();
    QString subject = LangStringFmt(S_EMAIL_SCRIPT_FINISHED_SUBJECT, FriendlyFileName(),
                                    BackupElapsedTimeAsText());
    if (errors > 0)
      subject += QStringLiteral(", ") + ErrorFigure(errors);
    if (warnings > 0)
      subject += QStringLiteral(", ") + WarningFigure(warnings);
    // The body is every error and warning line of the dispatcher, one per line. The last argument
    // tells SendScriptMail whether any error occurred.
    const QString body = FLogDispatcher->ErrorsAndWarnings().join(u'\n');
    SendScriptMail(*FUserOptions, subject, body, errors > 0);
  } catch (...) {
    // A failure to send is logged as an error and is not thrown further.
    LogEvent(ltError, lpHigh, ExceptionMessage(std::current_exception()), liProgramFlow);
  }
}
