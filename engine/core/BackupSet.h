#pragma once

// One script: its options, its ordered task list, its log dispatcher and its task runner. The
// runners create one, load it (file or command line), call Execute, follow State and take
// ErrorLevel as exit code; the editor uses the same object to create, open and save scripts.
//
// Threads: Execute, Pause, Resume, TerminateBackup and the queries run on a controlling thread
// (the GUI main thread, or the console runner's signal thread for the three commands). The run
// itself goes on the runner's worker thread, which reaches the object only through the log, the
// options and the read-only run values. The end of a run (summary, end action, closing the log
// writers) happens exactly once, on whichever thread makes the final state change.

#include "engine/core/BackupSetOptions.h"
#include "engine/core/CommandLine.h"
#include "engine/core/GenericTask.h"
#include "foundation/LogEvent.h"
#include "foundation/runtime/DateTime.h"
#include "foundation/runtime/Exception.h"
#include "foundation/runtime/RegularFile.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QObject;
class TCustomOptionStore;
class TGenericLogWriter;
class TLogBuffer;
class TLogDispatcher;
class TTaskList;
class TTaskRunner;
class TScriptWakeOnLan;

class TCopyTask;
class TWaitTask;
class TShowMsgTask;
class TProcessTask;
class TIfStatement;
class TElseStatement;
class TEndIfStatement;
class TSetVariableTask;
class TRegistryTask;

// The run states. The first eight are the runner's; bstExitProgram is reported by
// TBackupSet::State only, after an end action that closes the program.
enum TBackupState : uint8_t {
  bstNotStarted,
  bstRunning,
  bstPausing,
  bstPaused,
  bstResuming,
  bstTerminating,
  bstTerminated,
  bstFinished,
  bstExitProgram
};
inline constexpr int BackupStateCount = bstExitProgram + 1;

// Failures of opening and saving a script file (message only).
ZT_DECLARE_EXCEPTION(EBackupSetOpenFailed, Exception);
ZT_DECLARE_EXCEPTION(EBackupSetSaveFailed, Exception);

struct TTasksInfo {
  QString Title;
  bool Enabled = false;
};
using TTaskInfoArray = std::vector<TTasksInfo>;

// Called for each task in order; setting _stop ends the walk.
using TEnumTasksCallback = std::function<void(TGenericTask* _task, bool& _stop)>;

class TBackupSet;
using TBackupSetNotifyEvent = std::function<void(TBackupSet& _sender)>;

// The local time as "yymmddhhnnss": the id of a new script (defined in BackupSetFile.cpp).
QString NewScriptID();
// True for an id of the form NewScriptID writes: exactly twelve ASCII digits. Only such an id
// becomes part of a registry key (defined in BackupSetFile.cpp).
bool IsValidScriptID(const QString& _id);
// 2 for a current script file, 1 for a predecessor file, 0 otherwise (defined in
// BackupSetFile.cpp).
int DetectScriptVersion(const QString& _fileName);

// Registry key (below HKEY_CURRENT_USER) under which each script keeps its run counter, in a
// sub-key named by the script id.
inline const QString ScriptsRegistryKey =
    QStringLiteral("Software\\Kest Software\\Zentavo\\2.0\\Scripts\\");

class TBackupSet {
public:
  TBackupSet();
  // Waits for a run still going and for controlling calls still inside the object, then frees
  // the runner, the dispatcher, the tasks and the options.
  ~TBackupSet();
  TBackupSet(const TBackupSet&) = delete;
  TBackupSet& operator=(const TBackupSet&) = delete;

  // ---- Object and run control ----

  // Default file name, flags cleared, version 2, a new id, run count 0; with _resetOptions the
  // script options go back to their defaults. Leaves the script unmodified.
  void LoadDefaults(bool _resetOptions);

  bool CanExecute() const;
  bool CanPause() const;
  bool CanResume() const;
  bool CanTerminate() const;
  // Starts a run. With _wait (always in a console front end) it returns when the run is over,
  // having served the worker's notices and dialog hand-overs meanwhile; otherwise at once, and
  // the caller follows State. _progressWindow owns the dialogs of the interactive variables.
  void Execute(bool _wait, QObject* _progressWindow);
  // Each returns after the handshake with the runner thread; nothing when the command is not
  // available. TerminateBackup returns when the run has ended.
  void Pause();
  void Resume();
  void TerminateBackup();

  TBackupState State() const;
  QString StateAsText() const;
  QString StateText(TBackupState _state) const;
  bool TerminatedByUser() const;
  TTaskProgress CurrentTaskProgress() const;

  // ---- Run values (also read by the built-in variables) ----

  // Local time at which the last run started; 0 before the first.
  TDateTime BackupStartTime() const { return FBackupStartTime.load(); }
  QString BackupElapsedTimeAsText() const;
  int32_t RunCount() const { return FRunCount.load(); }
  // The registry key (below HKEY_CURRENT_USER) of the script's run counter: ScriptsRegistryKey
  // and the script id, or, for a file whose stored id was not valid, a name made from the file's
  // canonical path. Never a text taken from the file.
  QString RunCountKey() const;
  int ErrorCount() const;
  int WarningCount() const;
  // 2 with errors, 1 with warnings only, else 0: the runners' exit code.
  int ErrorLevel() const;
  // "(1 error, 2 warnings)"; empty when both counts are 0.
  QString ErrorAndWarningCountAsText() const;
  // The run's log file name, resolved on first use in a run (a failure falls back to the
  // script's name and logs one warning) and kept until the next run starts.
  QString LogFileName();
  bool LoggingEnabled() const { return FLoggingEnabled.load(); }

  // ---- Logging ----

  void LogEvent(TLogEventType _type, TLogEventPriority _priority, const QString& _text,
                TLogEventInvoker _invoker);
  void LogIncreaseIndent();
  void LogDecreaseIndent();
  void LogTestError();
  void LogTestWarning();
  TLogDispatcher& LogDispatcher() const { return *FLogDispatcher; }
  // The GUI runner's log view buffer (not owned); set before Execute.
  TLogBuffer* LogBuffer() const { return FLogBuffer; }
  void SetLogBuffer(TLogBuffer* _value) { FLogBuffer = _value; }

  // ---- Properties ----

  const QString& ID() const { return FID; }
  const QString& FileName() const { return FFileName; }
  // The script file as OpenFile read it or SaveFile wrote it last, from the descriptor that was
  // read or written: what tells whether another program changed the file since. None for a
  // script that was neither.
  const std::optional<TFileStamp>& FileStamp() const { return FFileStamp; }
  int Version() const { return FVersion; }
  bool Modified() const { return FModified.load(); }
  void SetModified(bool _value) { SetModified(_value, false); }
  // With _notify, OnOptionModified hears of it.
  void SetModified(bool _value, bool _notify);
  bool LoadingFile() const { return FLoadingFile; }
  TBackupSetOptions& UserOptions() { return *FUserOptions; }
  const TBackupSetOptions& UserOptions() const { return *FUserOptions; }
  TTaskList& TaskList() const { return *FTasks; }
  TTaskRunner& TaskRunner() const { return *FTaskRunner; }
  // The value-modified handler of the script options and of every task's options.
  void OptionValueModified(TCustomOptionStore& _sender);
  TOptionStoreNotifyEvent ValueModifiedHandler();

  bool LogTestErrorOnExecute() const { return FLogTestErrorOnExecute; }
  void SetLogTestErrorOnExecute(bool _value) { FLogTestErrorOnExecute = _value; }
  bool LogTestWarningOnExecute() const { return FLogTestWarningOnExecute; }
  void SetLogTestWarningOnExecute(bool _value) { FLogTestWarningOnExecute = _value; }

  // After every change of the run state, on the thread that made it.
  const TBackupSetNotifyEvent& OnStateChange() const { return FOnStateChange; }
  void SetOnStateChange(TBackupSetNotifyEvent _value) { FOnStateChange = std::move(_value); }
  // When an option of the script or of a task changes (the editor's hook).
  const TBackupSetNotifyEvent& OnOptionModified() const { return FOnOptionModified; }
  void SetOnOptionModified(TBackupSetNotifyEvent _value) { FOnOptionModified = std::move(_value); }

  // ---- Command line (parse log) ----

  TCmdLineParamParseLog& CmdLineParamParseLog() { return FCmdLineParamParseLog; }
  // Defined in CommandLine.cpp. ReplayParseLog logs the entries in order up to and including
  // the first error, then empties the log; true when an error entry was met.
  bool ReplayParseLog();
  // The runners' form: the process's argument vector, program path first; each argument is one
  // parameter. Raises Exception (nothing to do) without parameters; open errors pass through.
  void ParseCommandLine(const QStringList& _arguments);
  // The same for a command line held in one string (tokenized first).
  void ParseCommandLine(const QString& _cmdLine);
  // The script's settings as the runner's parameters: the script options, then each enabled task
  // that has a group id ("/DEST") with its settings and its enabled sources ("/SRC"). Only
  // changed, visible options; never a password. The runner reads each as one argument.
  QStringList GetAsCommandLineArguments() const;
  // The same as one string, each parameter followed by a blank.
  QString GetAsCommandLine() const;

  // ---- Tasks (defined in BackupSetFile.cpp) ----

  // A task of the type, appended when _selectedID < 0, else in front of the selected task (or
  // of the copy task that owns the selected source); null when the type cannot be made.
  TGenericTask* NewTask(TTaskType _taskType, int16_t _selectedID);
  TCopyTask* NewCopyTask();
  TWaitTask* NewWaitTask();
  TWaitTask* NewPauseTask();
  TShowMsgTask* NewShowMsgTask();
  TProcessTask* NewProcessTask();
  TIfStatement* NewIfStatement();
  TElseStatement* NewElseStatement();
  TEndIfStatement* NewEndIfStatement();
  TSetVariableTask* NewSetVariableTask();
  TRegistryTask* NewRegistryTask();
  void DeleteTaskByID(int16_t _id);
  int16_t DuplicateTaskByID(int16_t _id);
  bool MoveTaskByID(int16_t& _id, int16_t _moveAfterID, bool _movingUp);
  TGenericTask* FindTaskByName(const QString& _name) const;
  bool EnumTasks(const TEnumTasksCallback& _callback, bool _includeSources,
                 bool _onlyEnabled) const;
  int TaskCount() const;
  TGenericTask* Tasks(int _index) const;
  int EnabledTaskCount() const;
  TTaskInfoArray TasksInfo() const;
  bool RequiresElevation() const;

  // ---- File (defined in BackupSetFile.cpp) ----

  void NewFile(bool _createCopyTask);
  void OpenFile(const QString& _fileName, bool _allowLoadingVer1);
  void SaveFile();
  void SaveFileAs(const QString& _newFileName);
  QString DefaultFileName() const;
  QString FriendlyFileName() const;
  bool UserFileNameSpecified() const;

private:
  // The helpers of the file, command-line and predecessor-import code work on the fields.
  friend class TBackupSetFileIO;
  friend class TBackupSetCmdLine;
  friend class TBackupSetImport;
  friend class TTaskRunner;
  friend class TTaskRunnerThread;

  // Keeps the object alive while a controlling call is inside it.
  class TCallGuard;

  // The id the opened script file held. A file without a valid one is given a new id each time
  // it is opened, so its runs are counted under a key made from its path instead.
  enum TStoredIDState : uint8_t { sidValid, sidMissing, sidNotValid };

  // Run start and end.
  void RunnerStateChanged();
  void UpdateRunCount();
  void CreateLogWriters();
  void FreeLogWriters();
  void LogHeader();
  void LogRunSummary();
  void ExecuteFinishedAction(TBackupFinishedAction _action);
  void StartWakeOnLan();
  void StopWakeOnLan();
  QString ResolveLogFileName();
  // Runs after the task tree, on the worker thread.
  void SendCompletionEmail();
  QString ErrorFigure(int _count) const;
  QString WarningFigure(int _count) const;

  bool EnterCall();
  void LeaveCall();

  std::vector<QString> FStateStrings; // one per TBackupState
  QString FID;
  TStoredIDState FStoredIDState = sidValid;
  std::atomic<int32_t> FRunCount{0};
  std::unique_ptr<TBackupSetOptions> FUserOptions;
  std::unique_ptr<TTaskList> FTasks;
  std::unique_ptr<TLogDispatcher> FLogDispatcher;
  std::unique_ptr<TTaskRunner> FTaskRunner;
  TLogBuffer* FLogBuffer = nullptr;
  bool FLogTestErrorOnExecute = false;
  bool FLogTestWarningOnExecute = false;
  std::atomic<bool> FReturnExitProgramState{false};
  std::mutex FLogFileNameLock;
  QString FResolvedLogFileName; // guarded by FLogFileNameLock
  // The log's own folder, when it could not be written and the log went elsewhere.
  QString FLogFolderFallenBackFrom; // guarded by FLogFileNameLock
  bool FLoadingFile = false;
  std::atomic<bool> FLoggingEnabled{false};
  std::unique_ptr<TScriptWakeOnLan> FWakeLanThread;
  std::mutex FWakeLanLock;
  QString FFileName;
  std::optional<TFileStamp> FFileStamp;
  // What the file's product and script sections, and its sections of no task, held besides what
  // the script reads: written back by the next save.
  TMemIniFile::TKeptLines FProductKeptLines;
  TMemIniFile::TKeptLines FScriptKeptLines;
  std::vector<std::pair<QString, TMemIniFile::TKeptLines>> FOtherSections;
  std::atomic<bool> FModified{false};
  TBackupSetNotifyEvent FOnStateChange;
  TBackupSetNotifyEvent FOnOptionModified;
  int FVersion = 2;
  TCmdLineParamParseLog FCmdLineParamParseLog;
  std::atomic<TDateTime> FBackupStartTime{0};

  // The writers of the current run (program writer, log file writer).
  std::unique_ptr<TGenericLogWriter> FFrontEndLogWriter;
  std::unique_ptr<TGenericLogWriter> FTxtLogWriter;

  // Controlling calls inside the object; the destructor waits for them.
  std::mutex FCallLock;
  std::condition_variable FCallsLeft;
  int FActiveCalls = 0;
  bool FClosing = false;
};
