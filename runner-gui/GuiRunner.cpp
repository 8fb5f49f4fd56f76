#include "runner-gui/GuiRunner.h"

#include "engine/core/BackupSet.h"
#include "engine/gui/GuiFrontEnd.h"
#include "foundation/DesktopEntryIds.h"
#include "foundation/Globals.h"
#include "foundation/GuiDisplay.h"
#include "foundation/LangString.h"
#include "foundation/gui/DialogCloser.h"
#include "foundation/gui/KestDialogs.h"
#include "foundation/gui/KestUtilsDisplay.h"
#include "runner-gui/ProgressForm.h"
#include "runner-gui/SelectTasksForm.h"
#include "widgets/ProgressImages.h"

#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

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

int gStopSignalPipe[2] = {-1, -1};

void OnStopSignal(int _signal) {
  const char number = static_cast<char>(_signal);
  [[maybe_unused]] const ssize_t written = ::write(gStopSignalPipe[1], &number, 1);
}

// SIGTERM (log-out, shutdown, kill), SIGINT and SIGHUP stop the run as the Terminate button does,
// without asking, and then close the window: the run's end steps (snapshots released, the log
// closed) still happen, which the default handling of these signals would skip. Every box and
// question is closed first (those of the run count as closed without an answer) and none shows
// any more; a signal before the run keeps it from starting.
class TStopSignalWatcher final : public QObject {
public:
  explicit TStopSignalWatcher(TGuiFrontEnd& _frontEnd) : FFrontEnd(_frontEnd) {
    if (::pipe2(gStopSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
      return;
    FNotifier = std::make_unique<QSocketNotifier>(gStopSignalPipe[0], QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] {
      char number = 0;
      while (::read(gStopSignalPipe[0], &number, 1) > 0) {
      }
      Stop();
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(cSignals); ++i)
      ::sigaction(cSignals[i], &action, &FPrevious[i]);
  }

  ~TStopSignalWatcher() override {
    if (!FNotifier)
      return;
    for (size_t i = 0; i < std::size(cSignals); ++i)
      ::sigaction(cSignals[i], &FPrevious[i], nullptr);
    FNotifier.reset();
    for (int& fd : gStopSignalPipe) {
      ::close(fd);
      fd = -1;
    }
  }

  TStopSignalWatcher(const TStopSignalWatcher&) = delete;
  TStopSignalWatcher& operator=(const TStopSignalWatcher&) = delete;

  // A stop signal came: nothing more is to start.
  bool Stopping() const { return FStopping; }

  // The run in its window, while the window lives; a signal closes the window once the run has
  // ended.
  void Watch(TBackupSet* _backupSet, QWidget* _window) {
    FBackupSet = _backupSet;
    FWindow = _window;
  }

private:
  static constexpr int cSignals[] = {SIGTERM, SIGINT, SIGHUP};

  void Stop() {
    if (!FStopping) {
      FStopping = true;
      FFrontEnd.RefuseDialogs();
      CloseAllDialogs();
    }
    if (!FBackupSet || !FWindow)
      return;
    const TBackupState state = FBackupSet->State();
    if (state != bstNotStarted && state != bstTerminated && state != bstFinished &&
        state != bstExitProgram) {
      // A task waiting for an answer offers the stop, which releases it from its question.
      // Between tasks the run offers no stop for a moment: try again shortly.
      if (FBackupSet->CanTerminate())
        FBackupSet->TerminateBackup();
      const TBackupState after = FBackupSet->State();
      if (after != bstTerminated && after != bstFinished && after != bstExitProgram) {
        QTimer::singleShot(100, this, [this] { Stop(); });
        return;
      }
    }
    FWindow->close();
  }

  TGuiFrontEnd& FFrontEnd;
  TBackupSet* FBackupSet = nullptr;
  QWidget* FWindow = nullptr;
  bool FStopping = false;
  std::unique_ptr<QSocketNotifier> FNotifier;
  struct sigaction FPrevious[std::size(cSignals)]{};
};

// Runs the script in the progress window until the window closes; the script's error level.
int RunInProgressWindow(TBackupSet& _backupSet, TStopSignalWatcher& _stopSignals) {
  TfrmProgress window;
  QEventLoop loop;
  QObject::connect(&window, &TfrmProgress::Closed, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  window.SetBackupSet(&_backupSet);
  _stopSignals.Watch(&_backupSet, &window);
  window.show();
  loop.exec();
  _stopSignals.Watch(nullptr, nullptr);
  window.SetBackupSet(nullptr);
  return _backupSet.ErrorLevel();
}

constexpr char ProgramName[] = "zentavo-gui";
// The exit code of every failure before the run.
constexpr int StartFailedExitCode = 2;

void WriteLineToStandardError(const QString& _line) {
  const QByteArray bytes = (_line + QLatin1Char('\n')).toLocal8Bit();
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, bytes.constData(), bytes.size());
}

// The user's language for the one line written before any window exists; a file that fails to
// load leaves the built-in texts (its own error would need a window).
void LoadLanguageQuietly() {
  try {
    const QString fileName = LoadLanguageFileSetting();
    if (!fileName.isEmpty())
      SetLanguageFile(fileName, ProgramLangAppID);
  } catch (...) {
  }
}

// The line for a display that is set but cannot be opened, in the user's language.
QString DisplayFailedLine() {
  LoadLanguageQuietly();
  return DisplayFailedMessage(QString::fromLatin1(ProgramName));
}

} // namespace

int GuiRunnerMain(int _argc, char** _argv) {
  if (!GuiDisplayAvailable()) {
    LoadLanguageQuietly();
    WriteLineToStandardError(NoDisplayMessage(QString::fromLatin1(ProgramName)));
    return StartFailedExitCode;
  }
  // The script's arguments are the runner's alone: the toolkit sees only the program name, so an
  // argument that happens to look like one of its options keeps its meaning.
  QStringList arguments;
  arguments.reserve(_argc);
  for (int i = 0; i < _argc; ++i)
    arguments.append(QString::fromLocal8Bit(_argv[i]));
  int toolkitArgc = 1;
  std::unique_ptr<QApplication> application;
  {
    const TDisplayOpenScope opening(DisplayFailedLine, StartFailedExitCode);
    application = std::make_unique<QApplication>(toolkitArgc, _argv);
  }
  return RunGuiRunner(arguments);
}

int RunGuiRunner(const QStringList& _arguments) {
  QApplication::setApplicationName(GetProgramTitle(false, false));
  QApplication::setApplicationDisplayName(GetProgramTitle(false, false));
  // The window belongs to the desktop entry that runs scripts (the launcher's, which starts this
  // program): that entry's icon stands for it, and its task bar progress is shown there.
  QGuiApplication::setDesktopFileName(DesktopFileNameOf(RunEntryId));
  QApplication::setWindowIcon(ProgramIcon());
  QApplication::setFont(CreateIconTitleFont());
  // The program ends when the progress window closes, not when some dialog was the last window.
  QApplication::setQuitOnLastWindowClosed(false);
  SetProgramMode(pmGUI);

  int exitCode = 2;
  TGuiFrontEnd frontEnd;
  const TFrontEndScope frontEndInstalled(frontEnd);
  TStopSignalWatcher stopSignals(frontEnd);
  LoadLanguage();

  try {
    const auto backupSet = std::make_unique<TBackupSet>();
    backupSet->ParseCommandLine(_arguments);
    if (!stopSignals.Stopping() && backupSet->UserOptions().SelectTasksAtStartup()) {
      TfrmSelectTasks dialog;
      if (dialog.ShowModal(*backupSet) == mrCancel)
        return exitCode;
    }
    // A stop signal before the run: it does not start.
    if (stopSignals.Stopping())
      return exitCode;
    exitCode = RunInProgressWindow(*backupSet, stopSignals);
  } catch (...) {
    ShowError(ExceptionMessage(std::current_exception()));
  }
  return exitCode;
}
