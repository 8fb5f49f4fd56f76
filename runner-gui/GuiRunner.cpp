#include "runner-gui/GuiRunner.h"

#include "engine/core/BackupSet.h"
#include "engine/gui/GuiFrontEnd.h"
#include "foundation/Globals.h"
#include "foundation/LangString.h"
#include "foundation/gui/KestDialogs.h"
#include "foundation/gui/KestUtilsDisplay.h"
#include "runner-gui/ProgressForm.h"
#include "runner-gui/ProgressImages.h"
#include "runner-gui/SelectTasksForm.h"

#include <QApplication>
#include <QEventLoop>

#include <exception>
#include <memory>

namespace {

void ShowError(const QString& _message) {
  ShowMessageDlg(_message, mtError, {mbOK}, 0, GetProgramTitle(false, false));
}

void LoadLanguage() {
  try {
    const QString fileName = LoadLanguageFileSetting();
    if (!fileName.isEmpty())
      SetLanguageFile(fileName, ProgramLangAppID);
  } catch (...) {
    ShowError(ExceptionMessage(std::current_exception()));
  }
}

// Runs the script in the progress window until the window closes; the script's error level.
int RunInProgressWindow(TBackupSet& _backupSet) {
  TfrmProgress window;
  QEventLoop loop;
  QObject::connect(&window, &TfrmProgress::Closed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  window.SetBackupSet(&_backupSet);
  window.show();
  loop.exec();
  window.SetBackupSet(nullptr);
  return _backupSet.ErrorLevel();
}

} // namespace

int RunGuiRunner(const QStringList& _arguments) {
  QApplication::setApplicationName(GetProgramTitle(false, false));
  QApplication::setApplicationDisplayName(GetProgramTitle(false, false));
  QGuiApplication::setDesktopFileName(QStringLiteral("zentavo-gui"));
  QApplication::setWindowIcon(ProgramIcon());
  QApplication::setFont(CreateIconTitleFont());
  // The program ends when the progress window closes, not when some dialog was the last window.
  QApplication::setQuitOnLastWindowClosed(false);
  SetProgramMode(pmGUI);

  int exitCode = 2;
  TGuiFrontEnd frontEnd;
  const TFrontEndScope frontEndInstalled(frontEnd);
  LoadLanguage();

  try {
    const auto backupSet = std::make_unique<TBackupSet>();
    backupSet->ParseCommandLine(_arguments);
    if (backupSet->UserOptions().SelectTasksAtStartup()) {
      TfrmSelectTasks dialog;
      if (dialog.ShowModal(*backupSet) == mrCancel)
        return exitCode;
    }
    exitCode = RunInProgressWindow(*backupSet);
  } catch (...) {
    ShowError(ExceptionMessage(std::current_exception()));
  }
  return exitCode;
}
