/*
 * Keeps a script's tasks as an owned, ordered vector and builds new tasks through a factory. The
 * factory first checks a mutex-guarded table of test overrides, then falls back to the built-in
 * type table. Operations by id search the list's own tasks and, through the sources interface
 * found by dynamic_cast, the sub-tasks of tasks that own sources. A registration swaps an override
 * in for its lifetime and puts back the entry it replaced. Registrations for the same type
 * therefore have to end in reverse order of creation for the original table to come back.
 */
#include "engine/core/TaskList.h"

#include "engine/core/BackupSetOptions.h"
#include "engine/tasks/TaskTypes.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace {

// Creators that tests put in place of the built-in table, by type; an empty creator hides a
// built-in type.
struct TOverrideTable {
  // Guards Creators; every lookup and every change takes it.
  std::mutex Mutex;
  // A key holding an empty function hides the type; an absent key leaves the built-in creator in
  // use.
  std::map<TTaskType, TTaskCreator> Creators;
};

// A function-local static is built on first use, whatever order other static objects are
// initialised in.
TOverrideTable& Overrides() {
  static TOverrideTable table;
  return table;
}

// The override of the type, when there is one.
std::optional<TTaskCreator> OverrideOf(TTaskType _type) {
  TOverrideTable& table = Overrides();
  const std::lock_guard lock(table.Mutex);
  const auto found = table.Creators.find(_type);
  if (found == table.Creators.end())
    return std::nullopt;
  // Returned by value, so the caller invokes the creator after the lock is released.
  return found->second;
}

// An empty optional erases the entry and brings back the built-in creator. A present optional is
// stored, even when it holds an empty function, which hides the type.
void SetOverride(TTaskType _type, std::optional<TTaskCreator> _creator) {
  TOverrideTable& table = Overrides();
  const std::lock_guard lock(table.Mutex);
  if (_creator)
    table.Creators[_type] = std::move(*_creator);
  else
    table.Creators.erase(_type);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Test override

TTaskTypeRegistration::TTaskTypeRegistration(TTaskType _type, TTaskCreator _creator)
    : FType(_type), FPrevious(OverrideOf(_type)) {
  // FPrevious was read in the initializer list before this store, so it holds what was in place
  // before: nullopt when there was no override.
  SetOverride(_type, std::move(_creator));
}

TTaskTypeRegistration::~TTaskTypeRegistration() {
  // Restoring nullopt erases the entry rather than storing an empty creator, so a type that had no
  // override becomes buildable again.
  SetOverride(FType, std::move(FPrevious));
}

// ---------------------------------------------------------------------------------------------
// Sources

int TTaskWithSources::GetSourceIndexByID(int16_t _id) const {
  // Linear scan that skips null sources; the lowest index wins when ids repeat.
  for (int i = 0; i < SourcesCount(); ++i)
    if (const TGenericTask* source = GetSource(i); source != nullptr && source->ID() == _id)
      return i;
  return -1;
}

TTaskWithSources* SourcesOf(TGenericTask* _task) {
  // Null both for a null task and for a task that does not implement the interface.
  return dynamic_cast<TTaskWithSources*>(_task);
}

// ---------------------------------------------------------------------------------------------
// TTaskList

std::unique_ptr<TGenericTask> TTaskList::NewTask(TTaskType _taskType,
                                                 const TTaskCreateParams& _params) {
  // The copy source is never a task of the list, whatever is registered for it.
  if (_taskType == btaUnknown || _taskType == btaCopySource)
    return nullptr;
  // An override holding an empty creator gives null even for a type the built-in table makes.
  if (const std::optional<TTaskCreator> creator = OverrideOf(_taskType))
    return *creator ? (*creator)(_params) : nullptr;
  return CreateTaskOfType(_taskType, _params);
}

TGenericTask* TTaskList::Items(int _index) const {
  if (_index < 0 || _index >= Count())
    return nullptr;
  return FItems[static_cast<size_t>(_index)].get();
}

void TTaskList::SetItems(int _index, std::unique_ptr<TGenericTask> _task) {
  // With an index out of range the list is unchanged, and the passed task is freed when _task goes
  // out of scope.
  if (_index >= 0 && _index < Count())
    FItems[static_cast<size_t>(_index)] = std::move(_task);
}

TGenericTask* TTaskList::Add(std::unique_ptr<TGenericTask> _task) {
  return Insert(Count(), std::move(_task));
}

TGenericTask* TTaskList::Insert(int _index, std::unique_ptr<TGenericTask> _task) {
  // The pointer is taken before the move empties _task; it stays valid while the list owns the
  // task.
  TGenericTask* task = _task.get();
  // With 3 items, -5 becomes 0 and 9 becomes 3, which appends.
  const int index = std::clamp(_index, 0, Count());
  FItems.insert(FItems.begin() + index, std::move(_task));
  return task;
}

void TTaskList::Move(int _currentIndex, int _newIndex) {
  if (_currentIndex < 0 || _currentIndex >= Count() || _newIndex < 0 || _newIndex >= Count() ||
      _currentIndex == _newIndex)
    return;
  std::unique_ptr<TGenericTask> task = std::move(FItems[static_cast<size_t>(_currentIndex)]);
  // Erase first, then insert into the shortened vector. Moving 0 to 2 in [A,B,C] gives [B,C] and
  // then [B,C,A], so the task lands at _newIndex.
  FItems.erase(FItems.begin() + _currentIndex);
  FItems.insert(FItems.begin() + _newIndex, std::move(task));
}

int TTaskList::IndexOf(const TGenericTask* _task) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)].get() == _task)
      return i;
  return -1;
}

void TTaskList::Clear() {
  // Tasks are freed before the list forgets them, in list order.
  for (std::unique_ptr<TGenericTask>& task : FItems)
    task.reset();
  FItems.clear();
}

void TTaskList::Delete(int _index) {
  if (_index >= 0 && _index < Count())
    FItems.erase(FItems.begin() + _index);
}

void TTaskList::DeleteTaskByID(int16_t _id) {
  // Every top-level task is checked before any source, so a task shadows a source with the same
  // id.
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->ID() == _id) {
      Delete(i);
      return;
    }
  for (int i = 0; i < Count(); ++i)
    if (TTaskWithSources* sources = SourcesOf(Items(i))) {
      const int index = sources->GetSourceIndexByID(_id);
      if (index >= 0) {
        sources->DeleteSource(index);
        return;
      }
    }
}

int TTaskList::DuplicateTaskByID(int16_t _id, const TTaskCreateParams& _params) {
  for (int i = 0; i < Count(); ++i) {
    TGenericTask* task = Items(i);
    if (task->ID() == _id) {
      TTaskCreateParams params = _params;
      params.LoadingFile = true; // a copy task's sources come from the original
      std::unique_ptr<TGenericTask> copy = NewTask(task->TaskType(), params);
      if (!copy)
        return -1;
      copy->Assign(*task);
      // Each source of the original is appended (position -1) to the copy and takes its options,
      // keeping their order. Nothing is copied when either side has no sources interface.
      if (TTaskWithSources* from = SourcesOf(task))
        if (TTaskWithSources* to = SourcesOf(copy.get()))
          for (int s = 0; s < from->SourcesCount(); ++s)
            to->NewSource(-1)->Assign(*from->GetSource(s));
      // The copy goes right after the original, and its id is returned.
      return Insert(i + 1, std::move(copy))->ID();
    }
    // Unlike DeleteTaskByID, this pass checks each task and then its sources before moving on. A
    // source in an earlier copy task therefore wins over a later top-level task with the same id.
    if (TTaskWithSources* sources = SourcesOf(task)) {
      const int index = sources->GetSourceIndexByID(_id);
      if (index >= 0) {
        // The copy is placed right after the original source inside the same task.
        TGenericTask* copy = sources->NewSource(index + 1);
        copy->Assign(*sources->GetSource(index));
        return copy->ID();
      }
    }
  }
  return -1;
}

int TTaskList::GetTaskIndex(int16_t _id, bool _inclSubTasks) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->ID() == _id)
      return i;
  // Reached only when no top-level task has the id.
  if (_inclSubTasks)
    for (int i = 0; i < Count(); ++i)
      if (const TTaskWithSources* sources = SourcesOf(Items(i));
          sources != nullptr && sources->GetSourceIndexByID(_id) >= 0)
        return i;
  return -1;
}

int TTaskList::EnabledCount() const {
  return static_cast<int>(std::count_if(FItems.begin(), FItems.end(),
                                        [](const auto& _task) { return _task->Enabled(); }));
}

QString TTaskList::GetTitle(int16_t _id) const {
  const int index = GetTaskIndex(_id, false);
  return index >= 0 ? Items(index)->Title() : QString();
}

bool TTaskList::IsThisTaskLastEnabledTask(const TGenericTask* _task) const {
  const int index = IndexOf(_task);
  if (index < 0)
    return true;
  // Only tasks after _task are checked, and its own flag does not matter. For [A on, B off], A
  // gets true.
  return std::none_of(FItems.begin() + index + 1, FItems.end(),
                      [](const auto& _item) { return _item->Enabled(); });
}

std::optional<TTaskList::TSourcePosition> TTaskList::FindSourcePosition(int16_t _id) const {
  for (int i = 0; i < Count(); ++i) {
    TTaskWithSources* sources = SourcesOf(Items(i));
    if (sources == nullptr)
      continue;
    // Only tasks with sources are considered, so the id of a plain list task gives nothing.
    if (Items(i)->ID() == _id)
      return TSourcePosition{i, -1};
    const int index = sources->GetSourceIndexByID(_id);
    if (index >= 0)
      return TSourcePosition{i, index};
  }
  return std::nullopt;
}
