/*
 * Runs a script's tasks on a worker thread and reports the run's end back to the controlling side.
 * The task list is turned into a tree where If, Else and EndIf become nested true and false
 * branches, and the tree is walked with an explicit stack. When the worker ends, its callback
 * posts a notice to a shared queue. The runner drains that queue, matches the notice by run number
 * and sets the final state. Pause, Resume and Terminate run the task's call on a helper thread
 * while the caller keeps serving front-end requests. State changes go through a lock and are
 * ignored once a run has ended, until the next BeginRun.
 */
#include "engine/core/TaskRunner.h"

#include "engine/core/FrontEnd.h"
#include "engine/core/GenericTask.h"
#include "engine/tasks/IfStatement.h"
#include "engine/core/TaskList.h"
#include "foundation/LangString.h"
#include "foundation/LogDispatcher.h"
#include "foundation/StringIds.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <future>

namespace {

// Poll period of both waiting loops: how long a waiting controller goes between serving front-end
// requests.
constexpr int KServeIntervalMs = 20;

// One step of the worker's end; a failure must not keep the later steps from running.
template <typename TStep> void Guarded(TStep&& _step) {
  try {
    _step();
  } catch (...) {
  }
}

TIfStatement* AsIfStatement(TGenericTask* _task) {
  // The type check comes first, so only tasks that report the If type are treated as If
  // statements.
  return _task && _task->TaskType() == btaIfStatement ? dynamic_cast<TIfStatement*>(_task)
                                                      : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Notices

TMainThreadNotices& MainThreadNotices() {
  // One queue is shared by every runner; notices are told apart by their owner.
  static TMainThreadNotices notices;
  return notices;
}

void TMainThreadNotices::Post(TOwner _owner, std::function<void()> _notice) {
  {
    const std::lock_guard lock(FLock);
    FItems.push_back({_owner, std::move(_notice)});
  }
  // Wakes WaitAndDrain waiting for items, and Cancel waiting for running notices to finish.
  FChanged.notify_all();
  // A program with an event loop drains the queue there, on the application's thread.
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        app, [] { MainThreadNotices().Drain(); }, Qt::QueuedConnection);
}

void TMainThreadNotices::Drain() {
  // Recorded with each running notice, so a Cancel made from inside a notice on this thread does
  // not wait on itself.
  const std::thread::id self = std::this_thread::get_id();
  for (;;) {
    TItem item;
    {
      const std::lock_guard lock(FLock);
      if (FItems.empty())
        return;
      // Items are taken one at a time and run with the lock released, so a notice may post or
      // cancel. Notices posted meanwhile are run in this same call.
      item = std::move(FItems.front());
      FItems.pop_front();
      // Marked as running before the lock drops, so Cancel cannot miss a notice that is off the
      // queue but not yet finished.
      FRunning.push_back({item.Owner, self});
    }
    try {
      item.Notice();
    } catch (...) {
      // A notice reports through the log itself; nothing may escape into an event loop.
    }
    {
      const std::lock_guard lock(FLock);
      // Removes only one matching entry, so nested notices of the same owner on this thread each
      // remove their own.
      const auto running = std::find_if(FRunning.begin(), FRunning.end(), [&](const TRunning& _r) {
        return _r.Owner == item.Owner && _r.Thread == self;
      });
      if (running != FRunning.end())
        FRunning.erase(running);
    }
    FChanged.notify_all();
  }
}

void TMainThreadNotices::WaitAndDrain(int _timeoutMs) {
  {
    std::unique_lock lock(FLock);
    // Returns early when an item arrives; after a timeout Drain still runs and returns at once on
    // an empty queue.
    FChanged.wait_for(lock, std::chrono::milliseconds(_timeoutMs),
                      [this] { return !FItems.empty(); });
  }
  Drain();
}

void TMainThreadNotices::Cancel(TOwner _owner) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(FLock);
  // Queued notices of this owner are dropped without running.
  FItems.erase(std::remove_if(FItems.begin(), FItems.end(),
                              [&](const TItem& _item) { return _item.Owner == _owner; }),
               FItems.end());
  // A notice of this owner running on another thread must finish first; one running on this
  // thread is the caller itself.
  FChanged.wait(lock, [&] {
    return std::none_of(FRunning.begin(), FRunning.end(), [&](const TRunning& _r) {
      return _r.Owner == _owner && _r.Thread != self;
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Task tree

TTaskTree::~TTaskTree() {
  // Nodes are freed from a worklist. The children of each If node's branches are moved onto the
  // list before the node goes, so deep nesting is freed without recursion.
  std::vector<std::unique_ptr<TTaskTreeTask>> pending = std::move(FList);
  while (!pending.empty()) {
    std::unique_ptr<TTaskTreeTask> node = std::move(pending.back());
    pending.pop_back();
    // The moves leave the branch lists empty, so freeing the node destroys branch trees that hold
    // nothing.
    if (auto* ifNode = dynamic_cast<TTaskTreeIfStatement*>(node.get())) {
      for (TTaskTree* branch : {ifNode->FTaskTreeTrue.get(), ifNode->FTaskTreeFalse.get()})
        for (std::unique_ptr<TTaskTreeTask>& child : branch->FList)
          pending.push_back(std::move(child));
    }
  }
}

void TTaskTree::AddTask(TGenericTask* _task) {
  FList.push_back(std::make_unique<TTaskTreeTask>(_task));
}

void TTaskTree::AddIfStatement(std::unique_ptr<TTaskTreeIfStatement> _node) {
  FList.push_back(std::move(_node));
}

void TTaskTree::PopulateFromTaskList(const TTaskList& _taskList) {
  std::vector<TGenericTask*> tasks;
  tasks.reserve(static_cast<size_t>(_taskList.Count()));
  for (int i = 0; i < _taskList.Count(); ++i)
    tasks.push_back(_taskList.Items(i));
  PopulateFromTasks(tasks);
}

void TTaskTree::PopulateFromTasks(const std::vector<TGenericTask*>& _tasks) {
  // The If statements still open, innermost last. Built without recursion: a list of many
  // unclosed If statements nests as deep as it is long.
  struct TOpenIf {
    TTaskTreeIfStatement* Node;
    bool InElse;
  };
  std::vector<TOpenIf> open;
  // The tree that new nodes go into: the top level, or the true or false branch of the innermost
  // open If.
  const auto currentTree = [&]() -> TTaskTree& {
    if (open.empty())
      return *this;
    const TOpenIf& top = open.back();
    return top.InElse ? *top.Node->FTaskTreeFalse : *top.Node->FTaskTreeTrue;
  };
  for (TGenericTask* task : _tasks) {
    if (!task)
      continue;
    if (TIfStatement* ifStatement = AsIfStatement(task)) {
      auto node = std::make_unique<TTaskTreeIfStatement>(ifStatement);
      TTaskTreeIfStatement* raw = node.get();
      // The If is added to the enclosing tree before it is opened, so the tasks that follow fill
      // its branches.
      currentTree().AddIfStatement(std::move(node));
      open.push_back({raw, false});
    } else if (!open.empty() && task->TaskType() == btaElseStatement) {
      open.back().InElse = true;
    } else if (!open.empty() && task->TaskType() == btaEndIfStatement) {
      open.pop_back();
    } else {
      currentTree().AddTask(task);
    }
  }
}

// The walk is depth-first with a stack of (tree, next index). A branch is chosen only when its If
// is reached, so the condition sees the effects of the tasks before it.
bool TTaskTree::Execute(TTaskTreeExecuteProc& _proc) const {
  struct TFrame {
    const TTaskTree* Tree;
    size_t Index;
  };
  std::vector<TFrame> stack{{this, 0}};
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    if (frame.Index >= frame.Tree->FList.size()) {
      stack.pop_back();
      continue;
    }
    // The index is advanced before any push, because push_back may reallocate the stack and leave
    // frame dangling.
    const TTaskTreeTask* node = frame.Tree->FList[frame.Index++].get();
    if (const auto* ifNode = dynamic_cast<const TTaskTreeIfStatement*>(node)) {
      const TTaskTree* branch = ifNode->SelectBranch();
      // A failed evaluation ends the whole walk with false.
      if (!branch)
        return false;
      stack.push_back({branch, 0});
      continue;
    }
    bool stop = false;
    _proc.Invoke(*node->Task(), stop);
    if (stop)
      return false;
  }
  return true;
}

TTaskTreeIfStatement::TTaskTreeIfStatement(TIfStatement* _task)
    : TTaskTreeTask(_task), FIfStatement(_task), FTaskTreeTrue(std::make_unique<TTaskTree>()),
      FTaskTreeFalse(std::make_unique<TTaskTree>()) {}

const TTaskTree* TTaskTreeIfStatement::SelectBranch() const {
  TLogDispatcher* dispatcher = FIfStatement->LogDispatcher();
  const QString title = FIfStatement->ShortTitle();
  try {
    // Evaluation may raise; it is logged as an error and null is returned, which stops the run.
    const bool value = FIfStatement->Evaluate();
    if (dispatcher)
      dispatcher->LogEvent(ltInfo, lpDebug,
                           LangStringFmt(S_IF_EVALUATED, title,
                                         value ? QStringLiteral("True") : QStringLiteral("False")),
                           liProgramFlow, -1);
    return value ? FTaskTreeTrue.get() : FTaskTreeFalse.get();
  } catch (...) {
    const QString message = ExceptionMessage(std::current_exception());
    if (dispatcher)
      Guarded([&] {
        dispatcher->LogEvent(ltError, lpNormal, LangStringFmt(S_EVALUATE_FAILED, title, message),
                             liProgramFlow, -1);
      });
    return nullptr;
  }
}

// Evaluates once and runs the chosen branch. TTaskTree::Execute does not go through here; it
// selects branches itself.
bool TTaskTreeIfStatement::Execute(TTaskTreeExecuteProc& _proc) const {
  const TTaskTree* branch = SelectBranch();
  return branch && branch->Execute(_proc);
}

// ---------------------------------------------------------------------------------------------
// Worker

// The per-task procedure of one run.
class TTaskRunnerThread::TRunTaskProc : public TTaskTreeExecuteProc {
public:
  TRunTaskProc(TTaskRunnerThread& _thread, TLogDispatcher& _dispatcher)
      : FThread(_thread), FDispatcher(_dispatcher) {}

  void Invoke(TGenericTask& _task, bool& _stop) override {
    TTaskSharedSection& shared = TaskSharedSection();
    QString reason;
    // The task sees the run's termination flags when deciding. A skipped task is not counted and
    // does not stop the run.
    if (!_task.CanExecute(FThread.FTerminatedByUser, FThread.FTerminatedByTask, reason)) {
      if (!reason.isEmpty())
        FDispatcher.LogEvent(ltInfo, lpNormal, reason, liProgramFlow, -1);
      return;
    }
    // Counted before the reset check, so a task stopped right here still counts as executed.
    ++FThread.FNumTasksExecuted;
    if (shared.ResetTaskVariables() == twrTerminated) {
      // A stop that reached the run between two tasks.
      FThread.FTerminatedByUser = true;
      _stop = true;
      return;
    }
    // Makes the task visible to Pause, Resume and Terminate through CurrentTask.
    shared.SetCurrentTask(&_task, 0);
    const TTaskExecuteResult result = _task.Execute();
    // A stop the task honoured ends the run as stopped by the user, whatever the task returned.
    if (result == resTerminatedByUser || shared.Terminated()) {
      FThread.FTerminatedByUser = true;
      _stop = true;
    } else if (result == resError && _task.TerminateOnFailure()) {
      FThread.FTerminatedByTask = true;
      FDispatcher.LogEvent(ltInfo, lpHigh, LoadString(S_SCRIPT_TERMINATED_TASK_FAILED),
                           liProgramFlow, -1);
      _stop = true;
    }
  }

private:
  TTaskRunnerThread& FThread;
  TLogDispatcher& FDispatcher;
};

// The worker thread starts as the object is built and runs Execute.
TTaskRunnerThread::TTaskRunnerThread(TBackupSet& _backupSet, TTerminateEvent _onTerminate)
    : FBackupSet(_backupSet), FOnTerminate(std::move(_onTerminate)),
      FThread([this] { Execute(); }) {}

TTaskRunnerThread::~TTaskRunnerThread() {
  WaitFor();
}

void TTaskRunnerThread::WaitFor() {
  // A call from the worker's own thread does not join, since a thread cannot join itself.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
    FThread.join();
}

void TTaskRunnerThread::Execute() {
  TTaskSharedSection& shared = TaskSharedSection();
  TLogDispatcher& dispatcher = FBackupSet.LogDispatcher();
  // Each end step is guarded, so a failure in one does not skip the ones after it.
  Guarded([&] { shared.SetBackupStartedTime(); });
  try {
    RunTasks();
  } catch (...) {
    const QString message = ExceptionMessage(std::current_exception());
    Guarded([&] { dispatcher.LogEvent(ltError, lpHigh, message, liProgramFlow, -1); });
  }
  Guarded([&] {
    // When no task ran, progress is pushed to 100 while keeping its texts, so the display
    // completes.
    if (FNumTasksExecuted == 0)
      shared.SetCurrentTaskProgress(TaskProgressKeepText, TaskProgressKeepText, 100,
                                    TaskProgressKeepText, TaskProgressKeepText);
  });
  Guarded([&] { SendCompletionEmailIfDue(); });
  Guarded([&] { shared.SetBackupEndedTime(); });
  Guarded([&] { dispatcher.DecreaseIndent(); });
  // Releases every controlling thread that waits for this run; the script is not touched after.
  Guarded([&] { shared.ConfirmTerminateBackup(); });
  // The end callback comes last, after waiting controllers have been released.
  if (FOnTerminate)
    Guarded([&] { FOnTerminate(FTerminatedByUser, FTerminatedByTask); });
}

void TTaskRunnerThread::RunTasks() {
  // Reset at the start of each run, so the flags and count describe this run only.
  FNumTasksExecuted = 0;
  FTerminatedByUser = false;
  FTerminatedByTask = false;
  TLogDispatcher& dispatcher = FBackupSet.LogDispatcher();
  {
    // The tree is scoped so it is freed before the "no tasks executed" check.
    TTaskTree tree;
    tree.PopulateFromTaskList(FBackupSet.TaskList());
    TRunTaskProc proc(*this, dispatcher);
    tree.Execute(proc);
  }
  if (FNumTasksExecuted == 0)
    dispatcher.LogEvent(ltError, lpNormal, LoadString(S_NO_TASKS_EXECUTED), liProgramFlow, -1);
}

void TTaskRunnerThread::SendCompletionEmailIfDue() {
  const int errors = FBackupSet.ErrorCount();
  const int warnings = FBackupSet.WarningCount();
  bool due = false;
  // With 0 errors and 2 warnings, ceWarnings makes the mail due and ceErrors does not.
  switch (FBackupSet.UserOptions().EmailWhenComplete()) {
  case ceAlways:
    due = true;
    break;
  case ceWarnings:
    due = errors + warnings > 0;
    break;
  case ceErrors:
    due = errors > 0;
    break;
  case ceNone:
    break;
  }
  if (!due)
    return;
  TTaskSharedSection& shared = TaskSharedSection();
  // Progress is framed at 99 before sending and 100 after. If the send raises, the 100 step is
  // skipped and Execute's guard absorbs the failure.
  shared.SetCurrentTaskProgress(LoadString(S_SENDING_EMAIL), QString(), 99, QString(), QString());
  shared.EnableUiButtons(false, false);
  FBackupSet.SendCompletionEmail();
  shared.SetCurrentTaskProgress(QString(), QString(), 100, QString(), QString());
}

// ---------------------------------------------------------------------------------------------
// Runner

TTaskRunner::TTaskRunner(TBackupSet& _backupSet) : FBackupSet(_backupSet) {}

TTaskRunner::~TTaskRunner() {
  Shutdown();
}

void TTaskRunner::Shutdown() {
  bool terminatedByUser = false;
  bool terminatedByTask = false;
  // Waits for the worker and takes its flags, then cancels its queued notice and delivers the end
  // directly.
  if (FTaskRunnerThread) {
    FTaskRunnerThread->WaitFor();
    terminatedByUser = FTaskRunnerThread->TerminatedByUser();
    terminatedByTask = FTaskRunnerThread->TerminatedByTask();
  }
  MainThreadNotices().Cancel(this);
  // Does what the cancelled notice would have done, for the current run number.
  if (FRunActive)
    ThreadTerminated(FRun, terminatedByUser, terminatedByTask);
  FTaskRunnerThread.reset();
}

bool TTaskRunner::TerminatedByUser() const {
  return FTerminatedByUser.load();
}

TGenericTask* TTaskRunner::CurrentTask() const {
  return TaskSharedSection().CurrentTask();
}

TTaskProgress TTaskRunner::CurrentTaskProgress() const {
  return TaskSharedSection().CurrentTaskProgress();
}

void TTaskRunner::StoreState(TBackupState _state) {
  FState = _state;
  if (_state == bstTerminated || _state == bstFinished)
    FRunEnded = true;
  // The handler runs while FStateLock is held.
  if (FOnStateChange)
    FOnStateChange(*this);
}

void TTaskRunner::ChangeState(TBackupState _state) {
  const std::lock_guard lock(FStateLock);
  if (FRunEnded || FState == _state)
    return;
  StoreState(_state);
}

void TTaskRunner::ChangeStateFrom(TBackupState _expected, TBackupState _state) {
  const std::lock_guard lock(FStateLock);
  // Changes state only from _expected. A Pause reply arriving after Terminate moved the state to
  // Terminating leaves it as it is.
  if (FRunEnded || FState != _expected || _expected == _state)
    return;
  StoreState(_state);
}

void TTaskRunner::BeginRun() {
  const std::lock_guard lock(FStateLock);
  FRunEnded = false;
  FTerminatedByUser = false;
  // No notification when the state is already Running.
  if (FState != bstRunning)
    StoreState(bstRunning);
}

void TTaskRunner::Execute(bool _wait) {
  FTerminatedByUser = false;
  // The previous worker has confirmed its end already; its notice, if still queued, is stale.
  if (FTaskRunnerThread)
    FTaskRunnerThread->WaitFor();
  // Drops a stale end notice of the previous run, which would otherwise run under the new run.
  MainThreadNotices().Cancel(this);
  FTaskRunnerThread.reset();
  TaskSharedSection().ResetAll();
  // Numbers this run; ThreadTerminated ignores end notices that carry an older number.
  const uint64_t run = ++FRun;
  FRunActive = true;
  try {
    FTaskRunnerThread = std::make_unique<TTaskRunnerThread>(
        FBackupSet, [this, run](bool _terminatedByUser, bool _terminatedByTask) {
          MainThreadNotices().Post(this, [this, run, _terminatedByUser, _terminatedByTask] {
            ThreadTerminated(run, _terminatedByUser, _terminatedByTask);
          });
        });
  } catch (...) {
    FRunActive = false;
    // No worker exists to confirm the end, so waiters for the confirmation are released here.
    TaskSharedSection().ConfirmTerminateBackup();
    throw;
  }
  if (_wait)
    WaitForRunEnd();
}

void TTaskRunner::WaitForRunEnd() {
  // Drains notices on the calling thread, including this run's ThreadTerminated, which clears
  // FRunActive.
  while (FRunActive) {
    MainThreadNotices().WaitAndDrain(KServeIntervalMs);
    Guarded([] { FrontEnd().ServePendingRequests(); });
  }
}

void TTaskRunner::ThreadTerminated(uint64_t _run, bool _terminatedByUser, bool _terminatedByTask) {
  // Ignores a notice of an earlier run and a second delivery for the same run.
  if (_run != FRun || !FRunActive)
    return;
  if (_terminatedByUser)
    FTerminatedByUser = true;
  // FTerminatedByUser may already be set by Terminate even when the worker reported a normal end.
  ChangeState(_terminatedByUser || _terminatedByTask || FTerminatedByUser ? bstTerminated
                                                                          : bstFinished);
  FRunActive = false;
}

void TTaskRunner::Pause() {
  TGenericTask* task = CurrentTask();
  if (!task)
    return;
  ChangeState(bstPausing);
  // Pausing becomes Paused when confirmed, else returns to Running. Neither happens if the state
  // moved meanwhile.
  const bool confirmed = CallServingHandOvers([task] { return task->Pause(); });
  ChangeStateFrom(bstPausing, confirmed ? bstPaused : bstRunning);
}

void TTaskRunner::Resume() {
  TGenericTask* task = CurrentTask();
  if (!task)
    return;
  ChangeState(bstResuming);
  const bool confirmed = CallServingHandOvers([task] { return task->Resume(); });
  ChangeStateFrom(bstResuming, confirmed ? bstRunning : bstPaused);
}

void TTaskRunner::Terminate() {
  const TBackupState previous = State();
  TGenericTask* task = CurrentTask();
  ChangeState(bstTerminating);
  // With no current task nothing is called, and the attempt counts as refused.
  const bool confirmed = task && CallServingHandOvers([task] { return task->Terminate(); });
  if (!confirmed) {
    // Refused (the task no longer offers it), or the run ended on its own meanwhile: the
    // worker's end decides the final state.
    ChangeStateFrom(bstTerminating, previous);
    return;
  }
  FTerminatedByUser = true;
  // Waits for the worker's ConfirmTerminateBackup while still serving the front end.
  CallServingHandOvers([] {
    TaskSharedSection().WaitForTerminateBackupConfirmation();
    return true;
  });
  ChangeState(bstTerminated);
}

// ---------------------------------------------------------------------------------------------

bool CallServingHandOvers(const std::function<bool()>& _call) {
  // The call runs on its own thread while this thread serves front-end requests every 20 ms. get()
  // rethrows anything the call raised.
  std::future<bool> result = std::async(std::launch::async, _call);
  while (result.wait_for(std::chrono::milliseconds(KServeIntervalMs)) != std::future_status::ready)
    Guarded([] { FrontEnd().ServePendingRequests(); });
  return result.get();
}
