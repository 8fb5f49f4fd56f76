#pragma once

// The set-option task: changes an option of the running script, or of one of its named tasks or
// copy sources, through the same text form the command line uses. Later tasks (or the rest of
// the run) work with the new value.

#include "engine/core/GenericTask.h"

#include <QString>

#include <cstdint>

class TBackupSet;
class TCustomInheritingOption;

class TSetOptionTaskOptions final : public TGenericTaskOptions {
public:
  TSetOptionTaskOptions(TGenericTaskOptions* _parentOptions,
                        TOptionStoreNotifyEvent _valueModified);

  QString Task() const;
  void SetTask(const QString& _value);
  QString Option() const;
  void SetOption(const QString& _value);
  QString Value() const;
  void SetValue(const QString& _value);
  bool ExpandValue() const;
  void SetExpandValue(bool _value);

private:
  TOptionRef<TStringOption> FTask;
  TOptionRef<TStringOption> FOption;
  TOptionRef<TStringOption> FValue;
  TOptionRef<TBooleanOption> FExpandValue;
};

class TSetOptionTask final : public TGenericTask {
public:
  // _backupSet (not owned) is the script whose options, or whose tasks' options, change; its
  // options are the parent options of this task's.
  TSetOptionTask(TBackupSet* _backupSet, TLogDispatcher* _logDispatcher,
                 TOptionStoreNotifyEvent _valueModified, int32_t _logTerminatedAs);

  TSetOptionTaskOptions& Options() { return FUserOptions; }
  const TSetOptionTaskOptions& Options() const { return FUserOptions; }

protected:
  QString DoGetTitle() const override;
  TTaskType GetTaskType() const override { return btaSetOption; }
  bool LogsStartAndFinish() const override { return false; }
  TTaskExecuteResult DoExecute() override;
  TGenericTaskOptions& GetUserOptions() override { return FUserOptions; }

private:
  // The named option of the named task, or of the script without a task name; null when either
  // is missing (the script being gone counts as missing).
  TCustomInheritingOption* FindOption(const QString& _taskName, const QString& _optionName,
                                      bool& _taskFound) const;
  // Whether the option named by the options holds a password, also when the task that should
  // hold it is missing (then the script's option of that name decides).
  bool NamesSecretOption() const;

  TSetOptionTaskOptions FUserOptions;
  TBackupSet* FBackupSet;
};
