// Runs the GUI runner's own code on an example script and saves pictures of its windows, so
// people can look at them without a desktop: the task selection dialog, the progress window
// running, paused, finished and stopped (with a warning, the log shown), and a message dialog.
//
// Usage: zt-gui-screenshots <output folder> <script>
// The script is run three times (once for the selection dialog, once to its end and once to be
// stopped in the progress window); its log file lands next to it, so pass a copy.

#include "foundation/gui/KestDialogs.h"
#include "runner-gui/GuiRunner.h"
#include "runner-gui/ProgressForm.h"
#include "runner-gui/SelectTasksForm.h"
#include "tools/screenshots/ScreenshotFolder.h"
#include "widgets/TaskListBox.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

using Screenshots::GSaved;
using Screenshots::Save;

TfrmProgress* ProgressWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<TfrmProgress*>(widget); window && window->isVisible())
      return window;
  return nullptr;
}

// Lets the window work (the run, its timer, painting) until _done holds or 20 s passed.
bool WaitFor(const std::function<bool()>& _done) {
  return QTest::qWaitFor(_done, 20000);
}

// Drives the progress window like a user, once it is up.
void PlayProgressWindow() {
  TfrmProgress* window = nullptr;
  if (!WaitFor([&] { return (window = ProgressWindow()) != nullptr; }))
    return;
  TBackupSet& script = *window->BackupSet();
  // Running: into the second task, with a few log lines.
  WaitFor([&] { return script.CurrentTaskProgress().TimeElapsed > 700 && script.CanPause(); });
  window->UpdateProgress();
  Save(*window, "progress-running");

  // The question before stopping, answered No.
  {
    const MessageDialogTesting::TDialogHookScope answer([](TMessageForm& _form) {
      Save(_form, "message-dialog");
      _form.Button(mbNo)->click();
    });
    window->TerminateScript();
  }

  if (script.CanPause()) {
    window->PauseButtonClick();
    window->UpdateProgress();
    QTest::qWait(300);
    Save(*window, "progress-paused");
    window->PauseButtonClick();
  }

  WaitFor([&] {
    const TBackupState state = script.State();
    return state == bstFinished || state == bstTerminated || state == bstExitProgram;
  });
  window->UpdateProgress();
  if (!window->FormOptions().LogExpanded())
    window->ToggleLog();
  window->resize(window->width(), window->HeightWithCollapsedLog() + 260);
  window->LogView()->SelectNextWarningOrError();
  QTest::qWait(300);
  Save(*window, "progress-finished-log");
  window->close();
}

// A second run, stopped by the user (the question answered Yes) while its second task runs; the
// window afterwards, with its log shown.
void PlayStoppedRun() {
  TfrmProgress* window = nullptr;
  if (!WaitFor([&] { return (window = ProgressWindow()) != nullptr; }))
    return;
  TBackupSet& script = *window->BackupSet();
  // Into the window branch's three-second wait.
  WaitFor([&] {
    const TTaskProgress progress = script.CurrentTaskProgress();
    return progress.Title.contains(QLatin1Char('3')) && progress.TimeElapsed > 500 &&
           script.CanTerminate();
  });
  {
    const MessageDialogTesting::TDialogHookScope answer(
        [](TMessageForm& _form) { _form.Button(mbYes)->click(); });
    window->TerminateScript();
  }
  WaitFor([&] { return script.State() == bstTerminated; });
  if (!window->FormOptions().LogExpanded())
    window->ToggleLog();
  window->resize(window->width(), window->HeightWithCollapsedLog() + 260);
  QTest::qWait(300);
  Save(*window, "progress-stopped-log");
  window->close();
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <output folder> <script>\n", argv[0]);
    return 2;
  }
  int toolkitArgc = 1;
  QApplication application(toolkitArgc, argv);
  Screenshots::SetOutput(argv[1]);
  const QString script = QString::fromLocal8Bit(argv[2]);

  // The selection dialog, cancelled.
  {
    const SelectTasksTesting::TDialogHookScope cancel([](TfrmSelectTasks& _dialog) {
      _dialog.lbTasks->SetItemIndex(3);
      Save(_dialog, "select-tasks");
      _dialog.butCancel->click();
    });
    RunGuiRunner({"zentavo-gui", script, "SelectTasksAtStartup=1"});
  }

  // The run. A log file name that cannot be resolved gives the run its warning.
  QTimer::singleShot(0, &PlayProgressWindow);
  RunGuiRunner({"zentavo-gui", script, "LogFile=<NoSuchVariable>.log"});

  // The stop.
  QTimer::singleShot(0, &PlayStoppedRun);
  RunGuiRunner({"zentavo-gui", script, "LogFile=<NoSuchVariable>.log"});

  std::printf("%d pictures\n", GSaved);
  return GSaved == 6 ? 0 : 1;
}
