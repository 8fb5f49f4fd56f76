/*
 * Maps each task type to the constructor call that builds it. Most types go through
 * CreatePlainTask with the script options, log dispatcher, modified handler and "log terminated
 * as" ordinal. The copy task gets the whole parameter block through its own Create. The set-option
 * task gets the backup set in place of the script options. Types not listed here yield null.
 */
#include "engine/tasks/TaskTypes.h"

#include "engine/copy/CopyTask.h"
#include "engine/core/BackupSetOptions.h"
#include "engine/tasks/EmailTask.h"
#include "engine/tasks/IfStatement.h"
#include "engine/tasks/ProcessTask.h"
#include "engine/tasks/RegistryTask.h"
#include "engine/tasks/SetOptionTask.h"
#include "engine/tasks/SetVariableTask.h"
#include "engine/tasks/ShowMsgTask.h"
#include "engine/tasks/WaitTask.h"

namespace {

// A task class built with the constructor every plain task type has.
template <typename TTask>
std::unique_ptr<TGenericTask> CreatePlainTask(const TTaskCreateParams& _p) {
  // The four fields are passed in the order the plain task constructors take them.
  return std::make_unique<TTask>(_p.ScriptOptions, _p.LogDispatcher, _p.ValueModified,
                                 _p.LogTerminatedAs);
}

} // namespace

std::unique_ptr<TGenericTask> CreateTaskOfType(TTaskType _type, const TTaskCreateParams& _params) {
  switch (_type) {
  case btaCopyFiles:
    return TCopyTask::Create(_params);
  case btaWait:
    return CreatePlainTask<TWaitTask>(_params);
  case btaIfStatement:
    return CreatePlainTask<TIfStatement>(_params);
  case btaElseStatement:
    return CreatePlainTask<TElseStatement>(_params);
  case btaEndIfStatement:
    return CreatePlainTask<TEndIfStatement>(_params);
  case btaShowMessage:
    return CreatePlainTask<TShowMsgTask>(_params);
  case btaProcess:
    return CreatePlainTask<TProcessTask>(_params);
  case btaSetVariable:
    return CreatePlainTask<TSetVariableTask>(_params);
  case btaSetOption:
    // Works on the script itself, not only on its options.
    return std::make_unique<TSetOptionTask>(_params.BackupSet, _params.LogDispatcher,
                                            _params.ValueModified, _params.LogTerminatedAs);
  case btaEmail:
    return CreatePlainTask<TEmailTask>(_params);
  case btaRegistry:
    return CreatePlainTask<TRegistryTask>(_params);
  // Null tells the caller that this build has no class for the type.
  default:
    return nullptr;
  }
}
