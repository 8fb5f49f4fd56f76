#pragma once

// "Select tasks to run": the script's tasks with check boxes before the run starts. Clearing a
// check box disables the task for this run; dragging changes the order for this run. Everything
// acts on the script object in memory; the script file is never written.

#include "foundation/gui/KestDialogs.h"
#include "foundation/runtime/SeamScope.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class TBackupSet;
class TkTaskListBox;

class TfrmSelectTasks final : public QDialog {
public:
  explicit TfrmSelectTasks(QWidget* _parent = nullptr);

  // Shows the dialog modally over the script's tasks; mrOk or mrCancel.
  TModalResult ShowModal(TBackupSet& _backupSet);

  TkTaskListBox* lbTasks = nullptr;
  QLabel* lblHint = nullptr;
  QPushButton* butOK = nullptr;
  QPushButton* butCancel = nullptr;
};

namespace SelectTasksTesting {
using TDialogHook = std::function<void(TfrmSelectTasks&)>;
// While it lives, _hook is called on the GUI thread with the running dialog in place of the
// user; a dialog the hook leaves open is cancelled.
class TDialogHookScope final : public TSeamScope<TDialogHook> {
public:
  explicit TDialogHookScope(TDialogHook _hook);
};
} // namespace SelectTasksTesting
