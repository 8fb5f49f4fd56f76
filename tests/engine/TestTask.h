/*
 * Stands in for a real task in engine tests: the test hands it a function as its work, and it
 * holds its own options, whose name both its title ("Test <name>") and its log line read.
 */
#pragma once

#include "engine/core/BackupSet.h"
#include "engine/core/GenericTask.h"

#include <QString>

#include <functional>
#include <utility>

// A task whose work is a function of the test; it logs "ran <name>" first.
class TTestTask : public TGenericTask {
public:
  using TWork = std::function<TTaskExecuteResult(TTestTask&)>;

  TTestTask(TBackupSet& _set, const QString& _name, TWork _work)
      : TGenericTask(&_set.LogDispatcher(), 0), FOptions(nullptr, {}), FWork(std::move(_work)) {
    FOptions.SetName(_name);
  }
  TGenericTaskOptions& Options() { return FOptions; }

protected:
  QString DoGetTitle() const override { return QStringLiteral("Test ") + FOptions.Name(); }
  // Reports itself as btaWait.
  TTaskType GetTaskType() const override { return btaWait; }
  TTaskExecuteResult DoExecute() override {
    LogEvent(ltInfo, lpNormal, QStringLiteral("ran ") + FOptions.Name(), liTaskOutput);
    // An empty TWork counts as success, so a task built without work still logs its line and
    // succeeds.
    return FWork ? FWork(*this) : resSuccess;
  }
  TGenericTaskOptions& GetUserOptions() override { return FOptions; }

private:
  TGenericTaskOptions FOptions;
  TWork FWork;
};
