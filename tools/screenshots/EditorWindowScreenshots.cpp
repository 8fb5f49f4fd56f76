// Shows the editor's main window as a user meets it and saves pictures of it: a new script; a
// script with a task of every type, its copy task and then the copy task's source selected; the
// Add button's menu and the Run button's menu open (pictures of the screen around the window, as
// a menu is a window of its own); the tooltip of a copy task whose title holds a long path; the
// question Save asks when another program changed the script file since the editor opened it; the
// Open dialog on the script's folder, among files of long names and large sizes; the boxes of the
// manual and update commands, with neither installed.
//
// Usage: zt-editor-window-screenshots <output folder> <script>
// (the script is opened, changed on disk behind the editor's back and left so; answered No, the
// question writes nothing).

#include "editor/dialogs/EditorUi.h"
#include "editor/grid/KestOptionsList.h"
#include "editor/window/EditorActions.h"
#include "editor/window/EditorCommands.h"
#include "editor/window/EditorFormMain.h"
#include "engine/core/BackupSet.h"
#include "engine/core/TaskList.h"
#include "foundation/KestOptionStore.h"
#include "foundation/KestOptions.h"
#include "foundation/gui/KestDialogs.h"
#include "tools/screenshots/ScreenshotFolder.h"
#include "widgets/TaskListBox.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <cstdio>

namespace {

using Screenshots::Save;

void Settle(int _ms = 150) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < _ms)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A display without a window manager activates no window by itself; the focused list then shows
// its selection as it does on a desktop.
void Activate(QWidget& _window) {
  _window.activateWindow();
  QElapsedTimer timer;
  timer.start();
  while (!_window.isActiveWindow() && timer.elapsed() < 2000)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  Settle();
}

void SetOption(TBackupSet& _script, int _task, const char* _name, const QString& _value) {
  TCustomOption* option =
      _script.Tasks(_task)->UserOptions().OptionStore().FindByName(QString::fromLatin1(_name));
  if (option != nullptr)
    option->SetValueAsText(_value);
}

// The screen around the window and the open menu below _button.
void SaveMenu(TfrmEditor& _window, QToolButton& _button, QMenu& _menu, const QString& _name) {
  _menu.popup(_button.mapToGlobal(QPoint(0, _button.height())));
  Settle(300);
  const QRect area = _window.frameGeometry().united(_menu.geometry());
  Screenshots::SaveScreenArea(_window, area, _name);
  _menu.hide();
  Settle();
}

// The screen around the window and the tooltip of the task list's row _row.
void SaveTaskToolTip(TfrmEditor& _window, int _row, const QString& _name) {
  QWidget& viewport = *_window.lbTasks->viewport();
  const QPoint point = _window.lbTasks->ItemRect(_row).center();
  QHelpEvent help(QEvent::ToolTip, point, viewport.mapToGlobal(point));
  QApplication::sendEvent(&viewport, &help);
  Settle(300);
  QRect area = _window.frameGeometry();
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->inherits("QTipLabel") && top->isVisible())
      area = area.united(top->geometry());
  Screenshots::SaveScreenArea(_window, area, _name);
  QToolTip::hideText();
  Settle();
}

// The Open dialog on _folder, after files of long names and large sizes were put there.
void SaveOpenDialog(TfrmEditor& _window, const QString& _folder) {
  const struct {
    const char* Name;
    qint64 Size;
  } files[] = {
      {"Quarterly backup of the accounting department's shared documents.zent", 1000},
      {"Photos and videos of the family holiday at the lake.zent", 123456789},
      {"Virtual machine images of the build server.zent", 1536LL << 20},
  };
  for (const auto& file : files) {
    QFile made(_folder + "/" + QString::fromUtf8(file.Name));
    if (!made.open(QIODevice::WriteOnly) || !made.resize(file.Size)) // sparse
      std::fprintf(stderr, "cannot make %s\n", file.Name);
  }
  QTimer::singleShot(0, [] {
    Settle(1500); // the folder is read in the background
    if (QWidget* dialog = QApplication::activeModalWidget()) {
      Save(*dialog, QStringLiteral("editor-open-dialog"));
      dialog->close();
    }
  });
  EditorUi().OpenFileName(&_window, _folder, GetScriptFileFilter(true));
}

// Opens _script, changes it in the editor and, as another program would, on disk; Save then asks
// whether to overwrite, and the picture is taken before the answer No.
void SaveChangedOnDiskQuestion(TfrmEditor& _window, const QString& _script) {
  _window.OpenScript(_script);
  SetOption(_window.BackupSet(), 0, "TaskName", QStringLiteral("Documents"));
  QFile file(_script);
  if (!file.open(QIODevice::ReadWrite) ||
      !file.setFileTime(QDateTime::currentDateTime().addSecs(60),
                        QFileDevice::FileModificationTime))
    std::fprintf(stderr, "cannot change %s\n", qPrintable(_script));
  file.close();
  const MessageDialogTesting::TDialogHookScope question([](TMessageForm& _form) {
    Settle();
    Save(_form, QStringLiteral("editor-changed-on-disk"));
    _form.Button(mbNo)->click();
  });
  _window.Actions().actFileSave->trigger();
}

// The boxes that say the printed manual and the update program are not installed here.
void SaveMissingHelpBoxes(TfrmEditor& _window) {
  const QStringList names{QStringLiteral("editor-no-manual"), QStringLiteral("editor-no-updater")};
  qsizetype next = 0;
  const MessageDialogTesting::TDialogHookScope box([&](TMessageForm& _form) {
    Settle();
    Save(_form, names.value(next++));
    _form.Button(mbOK)->click();
  });
  _window.Actions().actHelpUserManual->trigger();
  _window.Actions().actHelpCheckForUpdate->trigger();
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

  TfrmEditor window(QStringList{QString::fromLocal8Bit(argv[0])});
  window.StartupTimer()->stop();
  window.move(0, 0);
  window.show();
  Activate(window);
  Save(window, QStringLiteral("editor-new-script"));

  // Every task type, appended in the order of the Add menu behind the new script's copy task.
  TEditorActions& actions = window.Actions();
  for (QAction* action : actions.NewTaskActions()) {
    if (action == actions.actTaskNewCopySource)
      continue;
    window.SelectTaskByIndex(0);
    action->trigger();
  }
  TBackupSet& script = window.BackupSet();
  SetOption(script, 0, "DestDir", QStringLiteral("/media/backup/<Date>"));
  SetOption(script, 0, "TaskName", QStringLiteral("Documents"));
  window.SelectTaskByIndex(1);
  Settle();
  Save(window, QStringLiteral("editor-every-task-copy-task"));
  window.SelectTaskByIndex(2);
  if (TCustomOptionStore* store = window.lbOptions->OptionStore())
    if (TCustomOption* source = store->FindByName(QStringLiteral("SourceDir")))
      source->SetValueAsText(QStringLiteral("/home/ann/Documents"));
  window.SelectTaskByIndex(2);
  Settle();
  Save(window, QStringLiteral("editor-every-task-copy-source"));

  SaveMenu(window, *actions.tbTaskAdd, *actions.pmnuTaskNew, QStringLiteral("editor-add-menu"));
  SaveMenu(window, *actions.tbRun, *actions.pmnuRun, QStringLiteral("editor-run-menu"));
  SetOption(script, 0, "DestDir",
            QStringLiteral("/media/ann/backup-disk/Meyer-Schulz/clients-and-suppliers/"
                           "2024-05-01/offers/daily-copies/<Date>"));
  window.SelectTaskByIndex(1);
  Settle();
  SaveTaskToolTip(window, 1, QStringLiteral("editor-task-tooltip"));
  const QString scriptFile = QString::fromLocal8Bit(argv[2]);
  SaveChangedOnDiskQuestion(window, scriptFile);
  SaveOpenDialog(window, QFileInfo(scriptFile).absolutePath());
  SaveMissingHelpBoxes(window);

  // Nothing asks on the way out: the script is left unsaved on purpose.
  std::printf("%d pictures\n", Screenshots::GSaved);
  return Screenshots::GSaved == 10 ? 0 : 1;
}
