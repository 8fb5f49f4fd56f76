// Shows the editor's main window as a user meets it and saves pictures of it: a new script; a
// script with a task of every type, its copy task and then the copy task's source selected; the
// Add button's menu and the Run button's menu open (pictures of the screen around the window, as
// a menu is a window of its own); the question Save asks when another program changed the script
// file since the editor opened it; the boxes of the manual and update commands, with neither
// installed.
//
// Usage: zt-editor-window-screenshots <output folder> <script>
// (the script is opened, changed on disk behind the editor's back and left so; answered No, the
// question writes nothing).

#include "editor/grid/KestOptionsList.h"
#include "editor/window/EditorActions.h"
#include "editor/window/EditorFormMain.h"
#include "engine/core/BackupSet.h"
#include "engine/core/TaskList.h"
#include "foundation/KestOptionStore.h"
#include "foundation/KestOptions.h"
#include "foundation/gui/KestDialogs.h"
#include "tools/screenshots/ScreenshotFolder.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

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
  const QPixmap picture =
      _window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  const QString path = Screenshots::GOutput + "/" + _name + ".png";
  if (picture.save(path)) {
    ++Screenshots::GSaved;
    std::printf("%s\n", qPrintable(path));
  } else {
    std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
  }
  _menu.hide();
  Settle();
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
  SaveChangedOnDiskQuestion(window, QString::fromLocal8Bit(argv[2]));
  SaveMissingHelpBoxes(window);

  // Nothing asks on the way out: the script is left unsaved on purpose.
  std::printf("%d pictures\n", Screenshots::GSaved);
  return Screenshots::GSaved == 8 ? 0 : 1;
}
