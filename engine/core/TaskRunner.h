#pragma once

// The run of a script: the runner holds the run state and carries the pause, resume and
// terminate commands to the current task; its worker thread turns the flat task list into a tree
// of If/Else/End if branches, walks it, sends the completion e-mail and hands the end of the run
// back to the main thread through the engine's notice queue.

#include "engine/core/BackupSet.h"
#include "engine/core/TaskSharedSection.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TGenericTask;
class TIfStatement;
class TLogDispatcher;
class TTaskList;

// ---------------------------------------------------------------------------------------------
// Notices that worker threads hand to the main thread. A GUI drains the queue from its event
// loop (each post wakes the running application's event loop); a thread waiting inside
// Execute drains it itself.
class TMainThreadNotices {
public:
  using TOwner = const void*;

  // Queues _notice for the main thread; _owner lets the owner withdraw it (Cancel).
  void Post(TOwner _owner, std::function<void()> _notice);
  // Runs every queued notice on the calling thread, in order.
  void Drain();
  // Waits up to _timeoutMs for a notice, then drains.
  void WaitAndDrain(int _timeoutMs);
  // Withdraws the owner's queued notices and waits for one of them that runs on another thread
  // to finish. Called by an owner that goes away.
  void Cancel(TOwner _owner);

private:
  struct TItem {
    TOwner Owner;
    std::function<void()> Notice;
  };

  struct TRunning {
    TOwner Owner;
    std::thread::id Thread;
  };

  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TItem> FItems;
  std::vector<TRunning> FRunning; // notices being run, and on which thread
};

TMainThreadNotices& MainThreadNotices();

// ---------------------------------------------------------------------------------------------
// The task tree. Nodes refer to the tasks of the script's list (not owned).
class TTaskTreeExecuteProc {
public:
  virtual ~TTaskTreeExecuteProc() = default;
  // Called for every task node in walk order; setting _stop ends the whole walk.
  virtual void Invoke(TGenericTask& _task, bool& _stop) = 0;
};

class TTaskTree;

class TTaskTreeTask {
public:
  explicit TTaskTreeTask(TGenericTask* _task) : FTask(_task) {}
  virtual ~TTaskTreeTask() = default;
  TTaskTreeTask(const TTaskTreeTask&) = delete;
  TTaskTreeTask& operator=(const TTaskTreeTask&) = delete;

  TGenericTask* Task() const { return FTask; }

private:
  TGenericTask* FTask;
};

class TTaskTree {
public:
  TTaskTree() = default;
  // Frees nested branches without recursion, so any depth of nesting is safe.
  ~TTaskTree();
  TTaskTree(const TTaskTree&) = delete;
  TTaskTree& operator=(const TTaskTree&) = delete;

  void AddTask(TGenericTask* _task);
  void AddIfStatement(std::unique_ptr<class TTaskTreeIfStatement> _node);
  // Each If statement takes the tasks up to its End if into its branches (the Else switches to
  // the false branch); a stray Else or End if is a plain task; an If without End if takes the
  // rest of the list.
  void PopulateFromTaskList(const TTaskList& _taskList);
  void PopulateFromTasks(const std::vector<TGenericTask*>& _tasks);
  // Walks the nodes in order; an If node walks the branch its statement selects. False when the
  // walk was stopped (by the procedure, or by an If that could not be evaluated).
  bool Execute(TTaskTreeExecuteProc& _proc) const;

  int Count() const { return static_cast<int>(FList.size()); }
  const TTaskTreeTask& Node(int _index) const { return *FList[static_cast<size_t>(_index)]; }

private:
  friend class TTaskTreeIfStatement;

  std::vector<std::unique_ptr<TTaskTreeTask>> FList;
};

class TTaskTreeIfStatement : public TTaskTreeTask {
public:
  explicit TTaskTreeIfStatement(TIfStatement* _task);

  TIfStatement* IfStatement() const { return FIfStatement; }
  TTaskTree& TaskTreeTrue() { return *FTaskTreeTrue; }
  TTaskTree& TaskTreeFalse() { return *FTaskTreeFalse; }
  const TTaskTree& TaskTreeTrue() const { return *FTaskTreeTrue; }
  const TTaskTree& TaskTreeFalse() const { return *FTaskTreeFalse; }

  // Evaluates the statement (also a disabled one), logs the outcome and walks the selected
  // branch. False when the walk was stopped or the evaluation failed (logged as an error).
  bool Execute(TTaskTreeExecuteProc& _proc) const;
  // The branch the statement selects; null when the evaluation failed (logged as an error).
  const TTaskTree* SelectBranch() const;

private:
  friend class TTaskTree;

  TIfStatement* FIfStatement;
  std::unique_ptr<TTaskTree> FTaskTreeTrue;
  std::unique_ptr<TTaskTree> FTaskTreeFalse;
};

// ---------------------------------------------------------------------------------------------
// The worker of one run. The object outlives its thread; the runner frees it before the next run
// and when it goes away.
class TTaskRunnerThread {
public:
  // Called on the worker as its last step, with the two termination flags.
  using TTerminateEvent = std::function<void(bool _terminatedByUser, bool _terminatedByTask)>;

  // Starts the thread at once.
  TTaskRunnerThread(TBackupSet& _backupSet, TTerminateEvent _onTerminate);
  // Waits for the thread to end.
  ~TTaskRunnerThread();
  TTaskRunnerThread(const TTaskRunnerThread&) = delete;
  TTaskRunnerThread& operator=(const TTaskRunnerThread&) = delete;

  int NumTasksExecuted() const { return FNumTasksExecuted.load(); }
  bool TerminatedByUser() const { return FTerminatedByUser.load(); }
  bool TerminatedByTask() const { return FTerminatedByTask.load(); }
  void WaitFor();

private:
  class TRunTaskProc;

  void Execute();
  void RunTasks();
  void SendCompletionEmailIfDue();

  TBackupSet& FBackupSet;
  TTerminateEvent FOnTerminate;
  std::atomic<int> FNumTasksExecuted{0};
  std::atomic<bool> FTerminatedByUser{false};
  std::atomic<bool> FTerminatedByTask{false};
  std::thread FThread; // last: starts once everything above exists
};

// ---------------------------------------------------------------------------------------------
// Holds the run state of a script. State changes are serialised and run their handler under the
// same lock, so the end of a run (the first change into bstTerminated or bstFinished) is carried
// out once; after it only a new run changes the state again.
class TTaskRunner {
public:
  using TStateChangeEvent = std::function<void(TTaskRunner& _sender)>;

  explicit TTaskRunner(TBackupSet& _backupSet);
  // Waits for a worker still running; a run whose end was not delivered yet is ended here.
  ~TTaskRunner();
  TTaskRunner(const TTaskRunner&) = delete;
  TTaskRunner& operator=(const TTaskRunner&) = delete;

  TBackupSet& BackupSet() const { return FBackupSet; }
  TBackupState State() const { return FState.load(); }
  void SetOnStateChange(TStateChangeEvent _value) { FOnStateChange = std::move(_value); }
  // The user stopped the run: through Terminate, or as the worker saw it.
  bool TerminatedByUser() const;
  TGenericTask* CurrentTask() const;
  TTaskProgress CurrentTaskProgress() const;
  // True while a worker runs or its end has not been delivered.
  bool RunActive() const { return FRunActive.load(); }

  // Stores the state and calls OnStateChange when it differs; ignored once the run has ended.
  void ChangeState(TBackupState _state);
  // The start of a run: bstRunning from any state.
  void BeginRun();
  // Starts the worker. With _wait, returns once the run's end was delivered, serving the
  // worker's notices and dialog hand-overs meanwhile.
  void Execute(bool _wait);
  // Each blocks until the worker confirms; a request the current task does not take leaves the
  // state as it was.
  void Pause();
  void Resume();
  // Returns when the run has ended.
  void Terminate();
  // The worker's end, delivered on the main thread: bstTerminated when the user or a failing
  // task stopped the run, else bstFinished.
  void ThreadTerminated(uint64_t _run, bool _terminatedByUser, bool _terminatedByTask);

  const TTaskRunnerThread* TaskRunnerThread() const { return FTaskRunnerThread.get(); }

  // Before the owner goes away: waits for the worker and ends a run whose end was not delivered
  // yet, while everything the end steps use still exists.
  void Shutdown();

private:
  // Changes the state only while it still is _expected.
  void ChangeStateFrom(TBackupState _expected, TBackupState _state);
  void StoreState(TBackupState _state);
  void WaitForRunEnd();

  TBackupSet& FBackupSet;
  std::atomic<TBackupState> FState{bstNotStarted};
  TStateChangeEvent FOnStateChange;
  std::unique_ptr<TTaskRunnerThread> FTaskRunnerThread;
  std::atomic<bool> FTerminatedByUser{false};
  std::atomic<bool> FRunActive{false};
  std::atomic<bool> FRunEnded{false};
  std::atomic<uint64_t> FRun{0}; // number of the current run; stale end notices are ignored
  mutable std::recursive_mutex FStateLock;
};

// Runs _call on a helper thread and keeps serving the front end's hand-overs on the calling
// thread until it returns: a controlling thread that waits for the worker never blocks a dialog
// the worker asked for.
bool CallServingHandOvers(const std::function<bool()>& _call);
