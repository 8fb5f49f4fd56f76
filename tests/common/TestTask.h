#pragma once

#include "engine/core/BackupSet.h"
#include "engine/core/GenericTask.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

// A task whose work is a function of the test. In a script (the first constructor) it has a
// name and logs "ran <name>" before its work; alone (the second) it only works, for the tests of
// the task base itself.
class TTestTask : public TGenericTask {
public:
  using TWork = std::function<TTaskExecuteResult(TTestTask&)>;

  TTestTask(TBackupSet& _set, const QString& _name, TWork _work)
      : TGenericTask(&_set.LogDispatcher(), 0), FWork(std::move(_work)), FLogsRan(true) {
    Options.SetName(_name);
  }
  TTestTask(TLogDispatcher* _dispatcher, TWork _work, int32_t _logTerminatedAs = 0)
      : TGenericTask(_dispatcher, _logTerminatedAs), FWork(std::move(_work)) {}

  TGenericTaskOptions Options{nullptr, {}};
  bool CheckResult = true; // what the check before the work answers
  bool LogsLines = true;   // whether the start and finish lines are logged
  int Runs = 0;

  void SetResultString(const QString& _value) { FResultString = _value; }

protected:
  QString DoGetTitle() const override {
    return FLogsRan ? QStringLiteral("Test ") + Options.Name() : QStringLiteral("Test task");
  }
  TTaskType GetTaskType() const override { return btaWait; }
  TTaskExecuteResult DoExecute() override {
    ++Runs;
    if (FLogsRan)
      LogEvent(ltInfo, lpNormal, QStringLiteral("ran ") + Options.Name(), liTaskOutput);
    return FWork ? FWork(*this) : resSuccess;
  }
  TGenericTaskOptions& GetUserOptions() override { return Options; }
  bool CheckBeforeExecute(bool) override { return CheckResult; }
  bool LogsStartAndFinish() const override { return LogsLines; }

private:
  TWork FWork;
  bool FLogsRan = false;
};
