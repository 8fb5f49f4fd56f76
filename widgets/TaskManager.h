#pragma once

// A script as the flat list of rows that the task list control draws: first the script itself,
// then each task, and under each copy task its copy sources. The rows point into the script's
// tasks, so the manager is rebuilt after every change of the task list (its own editing
// operations rebuild by themselves). No widget code: the editor and tests use it directly.

#include "engine/core/GenericTask.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TBackupSet;

// One display row.
class TTaskInfo {
public:
  TTaskInfo(TGenericTask* _task, int _indent, TGenericTaskOptions* _userOptions, int _sourceIndex);

  TGenericTask* Task = nullptr; // null for the script row
  TTaskInfo* Next = nullptr;
  TTaskInfo* Previous = nullptr;
  TGenericTaskOptions* UserOptions = nullptr;
  int SourceIndex = -1; // position of a copy source in its copy task

  // 0 script row, 1 task, 2 copy source.
  int Indent() const { return FIndent; }
  bool Enabled() const;
  // For a copy source: whether its copy task is enabled; true otherwise.
  bool ParentEnabled() const;
  QString Title() const;
  QString Description() const;
  TTaskType TaskType() const;
  // -1 for the script row.
  int ID() const;
  bool IsBackupSet() const { return Task == nullptr; }
  bool IsStatement() const;
  bool IsIfStatement() const { return TaskType() == btaIfStatement; }
  bool IsElseStatement() const { return TaskType() == btaElseStatement; }
  bool IsEndIfStatement() const { return TaskType() == btaEndIfStatement; }
  bool IsCopyTask() const { return TaskType() == btaCopyFiles; }
  bool IsCopySource() const { return TaskType() == btaCopySource; }
  bool HasCopySources() const;
  bool IsLastCopySource() const;
  bool HasCheckBox() const { return !IsBackupSet() && !IsStatement(); }
  // For a copy task row: a new source at that position (-1 appends); null otherwise.
  TGenericTask* NewCopySource(int _position) const;
  // May _source be placed right after this row?
  bool AllowDrop(const TTaskInfo& _source) const;

private:
  int FIndent = 0;
};

class TTaskManager {
public:
  explicit TTaskManager(TBackupSet& _backupSet);
  TTaskManager(const TTaskManager&) = delete;
  TTaskManager& operator=(const TTaskManager&) = delete;

  void Rebuild();
  int Count() const { return static_cast<int>(FTaskList.size()); }
  bool ValidIndex(int _index) const { return _index >= 0 && _index < Count(); }
  // Null for an invalid index.
  TTaskInfo* GetTask(int _index) const;
  TTaskType GetTaskType(int _index) const;
  int GetIdFromIndex(int _index) const;
  // -1 gives 0 (the script row); otherwise the first row from row 1 on with that ID, or -1.
  int GetIndexFromID(int _id) const;
  // The indent drawn: the stored indent plus one step per enclosing If block.
  int GetEffectiveIndent(int _index) const;
  int PrevTaskWithSameIndent(int _index) const;
  int NextTaskWithSameIndent(int _index) const;
  bool CanDelete(int _index) const { return ValidIndex(_index) && _index > 0; }
  // Deletes the row's task or source and returns the ID of the row to select next (-1: none,
  // also when the row cannot be deleted).
  int Delete(int _index);
  // The new task's ID.
  int Duplicate(int _index);
  bool MoveTaskByID(int16_t& _id, int16_t _moveAfterID, bool _movingUp);
  // On a copy task row: a new source appended to it; on a copy source row: a new source in
  // that row's task at the row's position; null otherwise.
  TGenericTask* NewCopySource(int _index);
  // May _source be dropped below the last row?
  bool AllowDropAsLastItem(const TTaskInfo& _source) const;

  TBackupSet& BackupSet() const { return FBackupSet; }

private:
  TTaskInfo* Add(TGenericTask* _task, int _indent, TGenericTaskOptions* _options, int _sourceIndex);

  TBackupSet& FBackupSet;
  std::vector<std::unique_ptr<TTaskInfo>> FTaskList;
};
