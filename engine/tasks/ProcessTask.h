#pragma once

// The process task: starts a program (optionally waiting for it and checking its exit code),
// stops every running process of a name, or starts or stops a system service (optionally
// waiting until it settled). Programs are started from an argument list split from the command
// text, never through a shell; services are systemd units (platform/KestServiceUtils).

#include "engine/core/GenericTask.h"

#include <QString>

#include <cstdint>
#include <memory>

class TServiceManager;

// Script files store the ordinals.
enum TProcessType : uint8_t { bptProcess, bptService };
enum TProcessAction : uint8_t { ptaStart, ptaStop };
// Kept in script files; a started program's window has no meaning the system could pass on.
enum TWindowState : uint8_t { wstNormal, wstMinimized, wstHidden };

class TProcessTaskOptions final : public TGenericTaskOptions {
public:
  TProcessTaskOptions(TGenericTaskOptions* _parentOptions, TOptionStoreNotifyEvent _valueModified);

  // Numbers that no value string offers read as the defaults.
  TProcessAction Action() const;
  void SetAction(TProcessAction _value);
  bool Wait() const;
  void SetWait(bool _value);
  // Seconds; 0 waits without a limit.
  int32_t WaitTimeout() const;
  void SetWaitTimeout(int32_t _value);
  TProcessType ProcessType() const;
  void SetProcessType(TProcessType _value);
  QString ProcessName() const;
  void SetProcessName(const QString& _value);
  // -1: the exit code is not checked.
  int32_t ExitCodeSuccess() const;
  void SetExitCodeSuccess(int32_t _value);
  TWindowState WindowState() const;
  void SetWindowState(TWindowState _value);

private:
  TOptionRef<TIntegerOption> FAction;
  TOptionRef<TBooleanOption> FWait;
  TOptionRef<TIntegerOption> FWaitTimeout;
  TOptionRef<TIntegerOption> FProcessType;
  TOptionRef<TStringOption> FProcessName;
  TOptionRef<TIntegerOption> FExitCodeSuccess;
  TOptionRef<TIntegerOption> FWindowState;
};

class TProcessTask final : public TGenericTask {
public:
  TProcessTask(TGenericTaskOptions* _parentOptions, TLogDispatcher* _logDispatcher,
               TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs);
  ~TProcessTask() override;

  TProcessTaskOptions& Options() { return FUserOptions; }
  const TProcessTaskOptions& Options() const { return FUserOptions; }

  // Each logs what it does and returns true on success.
  bool ResolveProcessName();
  bool StartService(const QString& _name, bool _wait, uint32_t _timeout);
  bool StopService(const QString& _name, bool _wait, uint32_t _timeout);
  bool StartProcess(const QString& _commandLine, bool _wait, uint32_t& _exitCode,
                    uint32_t _timeout);
  bool StopProcess(const QString& _name);

protected:
  QString DoGetTitle() const override;
  TTaskType GetTaskType() const override { return btaProcess; }
  TTaskExecuteResult DoExecute() override;
  TGenericTaskOptions& GetUserOptions() override { return FUserOptions; }
  bool GetRequiresElevation() const override;

private:
  TTaskExecuteResult RunAction();
  // Publishes a wait step: the wait's text and how far it got (-1 without a limit).
  void ShowWaitProgress(int32_t _percent);
  // Waits for the service connected in FServiceManager to settle: 0 when it did, the failure
  // code when it cannot be queried or (for a start) ended not running, 8 when the wait ran out.
  int32_t WaitForService(const QString& _name, bool _starting, uint32_t _timeout);
  // Logs the outcome of a service request or wait (nothing for a terminated wait).
  void LogServiceResult(const QString& _name, bool _starting, int32_t _code, uint32_t _timeout);

  TProcessTaskOptions FUserOptions;
  QString FResolvedProcessName;
  QString FWaitCallbackProgressText;
  // The connection of the current service operation; closed after each.
  std::unique_ptr<TServiceManager> FServiceManager;
};
