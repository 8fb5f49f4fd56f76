/*
 * Builds and edits the flat list of rows for a script. Rebuild walks the backup set and appends
 * the script row, then each task, then the sources of each copy task, linking each new row to the
 * one before through Previous and Next. TTaskInfo answers questions about one row, such as whether
 * it is enabled or where a drop may go, by following those links to its neighbours. Delete,
 * Duplicate, MoveTaskByID and NewCopySource change the backup set and then rebuild through a scope
 * guard, so any row pointer taken before such a call no longer points to a live row.
 */
#include "widgets/TaskManager.h"

#include "engine/core/BackupSet.h"
#include "engine/core/TaskList.h"
#include "foundation/LangString.h"
#include "foundation/StringIds.h"

#include <QScopeGuard>

#include <algorithm>

// ---- TTaskInfo ----

TTaskInfo::TTaskInfo(TGenericTask* _task, int _indent, TGenericTaskOptions* _userOptions,
                     int _sourceIndex)
    : Task(_task), UserOptions(_userOptions), SourceIndex(_sourceIndex), FIndent(_indent) {}

bool TTaskInfo::Enabled() const {
  return Task == nullptr || Task->Enabled();
}

// A copy source reaches its copy task by walking Previous. Rebuild puts each source directly after
// its copy task or after a sibling source, so the walk stops at the copy task.
bool TTaskInfo::ParentEnabled() const {
  if (!IsCopySource())
    return true;
  // The copy task is the nearest row above that is not a source.
  for (const TTaskInfo* row = Previous; row != nullptr; row = row->Previous)
    if (!row->IsCopySource())
      return row->Enabled();
  return true;
}

QString TTaskInfo::Title() const {
  return Task ? Task->TitleEx() : LoadString(S_SCRIPT_ROW);
}

QString TTaskInfo::Description() const {
  return Task ? QString() : LangStringFmt(S_SCRIPT_ROW_DESCRIPTION, LoadString(S_SCRIPT_ROW));
}

TTaskType TTaskInfo::TaskType() const {
  return Task ? Task->TaskType() : btaUnknown;
}

int TTaskInfo::ID() const {
  return Task ? Task->ID() : -1;
}

bool TTaskInfo::IsStatement() const {
  const TTaskType type = TaskType();
  return type == btaIfStatement || type == btaElseStatement || type == btaEndIfStatement;
}

bool TTaskInfo::HasCopySources() const {
  const TTaskWithSources* sources = IsCopyTask() ? SourcesOf(Task) : nullptr;
  return sources != nullptr && sources->SourcesCount() > 0;
}

bool TTaskInfo::IsLastCopySource() const {
  return IsCopySource() && (Next == nullptr || !Next->IsCopySource());
}

TGenericTask* TTaskInfo::NewCopySource(int _position) const {
  TTaskWithSources* sources = IsCopyTask() ? SourcesOf(Task) : nullptr;
  return sources ? sources->NewSource(_position) : nullptr;
}

// A source stays inside some copy task's list, so it may follow only a copy task or a source. A
// task may follow a source only when that source is the last one, and it may not follow a copy
// task that has sources. Example with rows Copy A, Src1, Src2, Task B: B after Src1 is refused, B
// after Src2 is allowed, and B after Copy A is refused.
bool TTaskInfo::AllowDrop(const TTaskInfo& _source) const {
  if (&_source == this || _source.IsBackupSet())
    return false;
  if (_source.IsCopySource())
    return IsCopySource() || IsCopyTask();
  // A task never comes between a copy task and its sources.
  if (IsCopySource())
    return IsLastCopySource();
  return !HasCopySources();
}

// ---- TTaskManager ----

TTaskManager::TTaskManager(TBackupSet& _backupSet) : FBackupSet(_backupSet) {}

// Each row is held by a unique_ptr, so its address stays the same when the vector grows. The raw
// Previous and Next links stay valid until the next clear.
TTaskInfo* TTaskManager::Add(TGenericTask* _task, int _indent, TGenericTaskOptions* _options,
                             int _sourceIndex) {
  auto row = std::make_unique<TTaskInfo>(_task, _indent, _options, _sourceIndex);
  if (!FTaskList.empty()) {
    row->Previous = FTaskList.back().get();
    FTaskList.back()->Next = row.get();
  }
  FTaskList.push_back(std::move(row));
  return FTaskList.back().get();
}

// clear destroys every row, so every TTaskInfo pointer handed out before this call is left
// dangling. The stored indents are 0 for the script row, 1 for a task and 2 for a source, and
// SourceIndex is set only for sources.
void TTaskManager::Rebuild() {
  FTaskList.clear();
  Add(nullptr, 0, &FBackupSet.UserOptions(), -1);
  for (int i = 0; i < FBackupSet.TaskCount(); ++i) {
    TGenericTask* task = FBackupSet.Tasks(i);
    Add(task, 1, &task->UserOptions(), -1);
    const TTaskWithSources* sources = task->TaskType() == btaCopyFiles ? SourcesOf(task) : nullptr;
    for (int s = 0; sources != nullptr && s < sources->SourcesCount(); ++s) {
      TGenericTask* source = sources->GetSource(s);
      Add(source, 2, &source->UserOptions(), s);
    }
  }
}

TTaskInfo* TTaskManager::GetTask(int _index) const {
  return ValidIndex(_index) ? FTaskList[size_t(_index)].get() : nullptr;
}

TTaskType TTaskManager::GetTaskType(int _index) const {
  const TTaskInfo* row = GetTask(_index);
  return row ? row->TaskType() : btaUnknown;
}

int TTaskManager::GetIdFromIndex(int _index) const {
  const TTaskInfo* row = GetTask(_index);
  return row ? row->ID() : -1;
}

int TTaskManager::GetIndexFromID(int _id) const {
  // The script row's ID is also -1, so this shortcut returns the same row that a search would
  // find. Delete's "none" result of -1 therefore selects the script row.
  if (_id == -1)
    return 0;
  for (int i = 1; i < Count(); ++i)
    if (FTaskList[size_t(i)]->ID() == _id)
      return i;
  return -1;
}

// depth counts the If blocks that are still open, and level is the extra indent of the current
// row. Trace for If, Task, Else, Task, EndIf, Task: the levels are 0, 1, 0, 1, 0, 0. An If that
// directly follows an If or an Else goes one step deeper.
int TTaskManager::GetEffectiveIndent(int _index) const {
  if (_index <= 0 || !ValidIndex(_index))
    return 0;
  int depth = 0; // open If blocks
  int level = 0; // extra indent of the row just passed
  for (int i = 1; i <= _index; ++i) {
    const TTaskInfo& row = *FTaskList[size_t(i)];
    if (row.IsIfStatement()) {
      ++depth;
      const TTaskInfo& before = *FTaskList[size_t(i - 1)];
      if (before.IsIfStatement() || before.IsElseStatement())
        ++level;
    } else if (row.IsElseStatement()) {
      level = depth - 1;
    } else if (row.IsEndIfStatement()) {
      level = depth - 1;
      --depth;
    } else {
      level = depth;
    }
  }
  const int stored = FTaskList[size_t(_index)]->Indent();
  // An Else or EndIf without a matching If gets level -1. The max keeps that row at its stored
  // indent.
  return std::max(stored + level, stored);
}

// Compares stored indents, not drawn ones. Starting from a task, the search skips sources and
// never reaches the script row, which has indent 0.
int TTaskManager::PrevTaskWithSameIndent(int _index) const {
  if (_index <= 0 || !ValidIndex(_index))
    return -1;
  const int indent = FTaskList[size_t(_index)]->Indent();
  for (int i = _index - 1; i >= 0; --i)
    if (FTaskList[size_t(i)]->Indent() == indent)
      return i;
  return -1;
}

int TTaskManager::NextTaskWithSameIndent(int _index) const {
  if (!ValidIndex(_index))
    return -1;
  const int indent = FTaskList[size_t(_index)]->Indent();
  for (int i = _index + 1; i < Count(); ++i)
    if (FTaskList[size_t(i)]->Indent() == indent)
      return i;
  return -1;
}

int TTaskManager::Delete(int _index) {
  if (!CanDelete(_index))
    return -1;
  const TTaskInfo& row = *FTaskList[size_t(_index)];
  int nextIndex;
  // For a source, the next selection is the following source. For the last source it is the row
  // before, which is the copy task when the list has only one source.
  if (row.IsCopySource()) {
    nextIndex = row.IsLastCopySource() ? _index - 1 : _index + 1;
  } else {
    nextIndex = NextTaskWithSameIndent(_index);
    if (nextIndex < 0)
      nextIndex = PrevTaskWithSameIndent(_index);
  }
  // The ID is read before anything is deleted, because the guard rebuilds the rows when the
  // function returns.
  const int nextID = GetIdFromIndex(nextIndex);
  const auto rebuild = qScopeGuard([this] { Rebuild(); });
  FBackupSet.DeleteTaskByID(static_cast<int16_t>(row.ID()));
  return nextID;
}

int TTaskManager::Duplicate(int _index) {
  // The guard runs after the return value has been computed, so the rows are rebuilt after the
  // backup set has changed.
  const auto rebuild = qScopeGuard([this] { Rebuild(); });
  return FBackupSet.DuplicateTaskByID(static_cast<int16_t>(GetIdFromIndex(_index)));
}

bool TTaskManager::MoveTaskByID(int16_t& _id, int16_t _moveAfterID, bool _movingUp) {
  // _id is passed by reference to the backup set, and the rows are rebuilt after its result is
  // known.
  const auto rebuild = qScopeGuard([this] { Rebuild(); });
  return FBackupSet.MoveTaskByID(_id, _moveAfterID, _movingUp);
}

TGenericTask* TTaskManager::NewCopySource(int _index) {
  const TTaskInfo* row = GetTask(_index);
  if (row == nullptr)
    return nullptr;
  // The guard is created only after the null check, so an invalid index does not trigger a
  // rebuild.
  const auto rebuild = qScopeGuard([this] { Rebuild(); });
  if (row->IsCopyTask())
    return row->NewCopySource(-1);
  if (row->IsCopySource()) {
    for (const TTaskInfo* owner = row->Previous; owner != nullptr; owner = owner->Previous)
      if (owner->IsCopyTask())
        return owner->NewCopySource(row->SourceIndex);
  }
  return nullptr;
}

// Dropping below the last row keeps a source under a copy task only when the last row is that task
// or one of its sources. Tasks can always go there, and the script row never moves.
bool TTaskManager::AllowDropAsLastItem(const TTaskInfo& _source) const {
  if (_source.IsBackupSet())
    return false;
  if (!_source.IsCopySource())
    return true;
  const TTaskInfo* last = GetTask(Count() - 1);
  return last != nullptr && (last->IsCopySource() || last->IsCopyTask());
}
