#pragma once

// The ordered tasks of a script and the factory that makes a task of each type. The factory
// asks the task-type table (engine/tasks/TaskTypes): a type it does not make cannot be created,
// so a script holding it reads as written by a newer program.

#include "engine/core/GenericTask.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TBackupSet;
class TBackupSetOptions;
class TLogDispatcher;

// What every task is created with.
struct TTaskCreateParams {
  TBackupSet* BackupSet = nullptr;            // the script (the set-option task works on it)
  TBackupSetOptions* ScriptOptions = nullptr; // parent options of the task's options
  TOptionStoreNotifyEvent ValueModified;      // the script's modified handler
  TLogDispatcher* LogDispatcher = nullptr;    // the script's dispatcher, not owned
  int32_t LogTerminatedAs = 2;                // ordinal of the script's "log terminated as"
  bool LoadingFile = false;                   // a file or command line is being loaded
};

using TTaskCreator = std::function<std::unique_ptr<TGenericTask>(const TTaskCreateParams& _params)>;

// Puts a creator in place of the built-in one for a type while it lives (an empty creator hides
// the type), and restores what was there before (tests).
class TTaskTypeRegistration {
public:
  TTaskTypeRegistration(TTaskType _type, TTaskCreator _creator);
  ~TTaskTypeRegistration();
  TTaskTypeRegistration(const TTaskTypeRegistration&) = delete;
  TTaskTypeRegistration& operator=(const TTaskTypeRegistration&) = delete;

private:
  TTaskType FType;
  std::optional<TTaskCreator> FPrevious;
};

// A task that owns sub-tasks of its own (the copy task and its sources). Sources are not items
// of the task list; the list's operations by id look at them through this interface.
class TTaskWithSources {
public:
  virtual ~TTaskWithSources() = default;

  virtual int SourcesCount() const = 0;
  // Null outside 0 .. SourcesCount - 1.
  virtual TGenericTask* GetSource(int _index) const = 0;
  // Creates a source with default options; appended when _position < 0 or past the end, else
  // inserted at _position. The task owns it.
  virtual TGenericTask* NewSource(int _position) = 0;
  // Frees the source; nothing for an index out of range.
  virtual void DeleteSource(int _index) = 0;
  virtual void ExchangeSources(int _currentIndex, int _newIndex) = 0;

  // Position of the source with that id; -1 when none.
  int GetSourceIndexByID(int16_t _id) const;
};

// The sources of _task, or null when it has none of its own.
TTaskWithSources* SourcesOf(TGenericTask* _task);

// Owns its tasks, in order.
class TTaskList {
public:
  TTaskList() = default;
  TTaskList(const TTaskList&) = delete;
  TTaskList& operator=(const TTaskList&) = delete;

  // The factory: a task of the type, not added to the list; null for a type this build does not
  // make (btaUnknown, btaCopySource, a number beyond the known types, a type not built).
  static std::unique_ptr<TGenericTask> NewTask(TTaskType _taskType,
                                               const TTaskCreateParams& _params);

  int Count() const { return static_cast<int>(FItems.size()); }
  // Null outside 0 .. Count - 1.
  TGenericTask* Items(int _index) const;
  // Replaces (and frees) the task at _index.
  void SetItems(int _index, std::unique_ptr<TGenericTask> _task);
  TGenericTask* Add(std::unique_ptr<TGenericTask> _task);
  // _index is clamped to 0 .. Count.
  TGenericTask* Insert(int _index, std::unique_ptr<TGenericTask> _task);
  // Moves a task from one position to another; nothing when either is out of range.
  void Move(int _currentIndex, int _newIndex);
  int IndexOf(const TGenericTask* _task) const;
  // Frees every task.
  void Clear();
  // Frees the task at _index; nothing when out of range.
  void Delete(int _index);

  // The first task with that id, else the first source with it inside the copy tasks in order.
  // Nothing when neither exists.
  void DeleteTaskByID(int16_t _id);
  // Duplicates the task or source with that id right after it and returns the copy's id; -1
  // when no task or source has it. A task's copy is made by the factory with _params (loading
  // set, so a copy task gets no default source) and gets the options and the sources of the
  // original.
  int DuplicateTaskByID(int16_t _id, const TTaskCreateParams& _params);
  // Index of the task with that id; with _inclSubTasks, else the index of the copy task that
  // owns a source with it; otherwise -1.
  int GetTaskIndex(int16_t _id, bool _inclSubTasks) const;
  int EnabledCount() const;
  // Title of the task with that id (sources are not searched); empty when none.
  QString GetTitle(int16_t _id) const;
  bool IsSubTask(int16_t /*_id*/) const { return false; }
  // True when no enabled task follows _task (also when the list is empty or lacks it).
  bool IsThisTaskLastEnabledTask(const TGenericTask* _task) const;

  // The copy task that owns the source with that id and the source's index in it; the index is
  // -1 when the id names the copy task itself. Nothing when the id names neither.
  struct TSourcePosition {
    int TaskIndex = -1;
    int SourceIndex = -1;
  };
  std::optional<TSourcePosition> FindSourcePosition(int16_t _id) const;

private:
  std::vector<std::unique_ptr<TGenericTask>> FItems;
};
