#pragma once

// A desktop of its own for tests that use the programs as a user does: a virtual X server (Xvfb,
// which picks a free display itself), a window manager on it (openbox, so that windows are
// activated and closed as on a desktop), and xdotool to find windows and press keys. The test
// process stays off the display; the programs it starts get it. Every wait polls for what it
// waits for (a window, a file, a process end) under a generous bound. Each program runs in a
// process group of its own, which the desktop kills whole when the test ends, so that a failed
// test leaves nothing behind that a program started (the GUI runner a launcher started).

#include "tests/common/TestEnv.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

class TTestDesktop {
public:
  // The bound of every wait: a program built with the sanitizers takes a few seconds to show its
  // first window on a busy machine (scaled, TestEnv::ScaledMs).
  static inline const int cWaitMs = TestEnv::ScaledMs(60000);
  static constexpr int cPollMs = 50;
  // The exit code of a program that a sanitizer report ended.
  static constexpr int cSanitizerExitCode = 86;

  TTestDesktop() = default;
  ~TTestDesktop() {
    EndPrograms();
    for (QProcess* process : {&FWindowManager, &FServer}) {
      if (process->state() == QProcess::NotRunning)
        continue;
      process->terminate();
      if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished(5000);
      }
    }
  }
  TTestDesktop(const TTestDesktop&) = delete;
  TTestDesktop& operator=(const TTestDesktop&) = delete;

  // The programs a desktop needs that are not installed, separated by blanks; empty when all are.
  static QString MissingPrograms() {
    QStringList missing;
    for (const char* program : {"Xvfb", "openbox", "xdotool"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
        missing.append(QString::fromLatin1(program));
    return missing.join(u' ');
  }

  // Starts the server and the window manager; empty on success, else what went wrong.
  QString Start() {
    const QString dir = TestEnv::MakeTempDir(QStringLiteral("desktop"));
    FServer.setStandardErrorFile(dir + QStringLiteral("/server.log"));
    FServer.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                   QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1280x1024x24")});
    // The display's number comes once the server accepts connections.
    const QDeadlineTimer deadline(cWaitMs);
    while (!FServer.canReadLine()) {
      if (deadline.hasExpired() || Ended(FServer))
        return QStringLiteral("Xvfb did not start: ") +
               QString::fromUtf8(TestEnv::ReadFile(dir + QStringLiteral("/server.log")));
      FServer.waitForReadyRead(cPollMs);
    }
    FDisplay = u':' + QString::fromLatin1(FServer.readLine().trimmed());

    // The window manager says it is up by running a command once it manages the screen.
    const QString ready = dir + QStringLiteral("/wm-ready");
    const QStringList arguments{QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                QStringLiteral("touch '") + ready + u'\''};
    // Its configuration (key bindings: Alt+F4 closes) and theme come from the system's data
    // folders, which the test's private XDG folders hide.
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), QStringLiteral("/etc/xdg"));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"),
                       QStringLiteral("/usr/local/share:/usr/share"));
    FWindowManager.setProcessEnvironment(environment);
    FWindowManager.setStandardOutputFile(dir + QStringLiteral("/wm.log"));
    FWindowManager.setStandardErrorFile(dir + QStringLiteral("/wm.log"), QIODevice::Append);
    FWindowManager.start(QStringLiteral("openbox"), arguments);
    if (!WaitFor([&] { return QFile::exists(ready); }, &FWindowManager))
      return QStringLiteral("openbox did not start: ") +
             QString::fromUtf8(TestEnv::ReadFile(dir + QStringLiteral("/wm.log")));
    return {};
  }

  // The test's own environment on this display, the programs on the X platform. Sanitizer
  // reports end a program with a code no program of the system uses, so that a crash on the way
  // out is never taken for a runner's exit code 1.
  QProcessEnvironment Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), FDisplay);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    for (const QString& name : {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("UBSAN_OPTIONS")}) {
      const QString options = environment.value(name);
      environment.insert(name, options + (options.isEmpty() ? QString() : QStringLiteral(":")) +
                                   QStringLiteral("exitcode=") +
                                   QString::number(cSanitizerExitCode));
    }
    return environment;
  }

  // Starts a program on this desktop as a file manager does: in a session of its own (and so a
  // process group of its own), without a controlling terminal. What it writes goes to
  // _outputFile.
  void StartProgram(QProcess& _process, const QString& _program, const QStringList& _arguments,
                    const QString& _outputFile) {
    _process.setProcessEnvironment(Environment());
    _process.setStandardInputFile(QProcess::nullDevice());
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.setStandardOutputFile(_outputFile);
    _process.setChildProcessModifier([] { ::setsid(); });
    _process.start(_program, _arguments);
    if (_process.processId() > 0)
      FGroups.push_back(static_cast<pid_t>(_process.processId()));
  }

  // Kills the process group of every program started here: the program, if it still runs, and
  // every process it started that still does, also once the program itself has ended.
  void EndPrograms() {
    for (const pid_t group : FGroups)
      ::kill(-group, SIGKILL);
    FGroups.clear();
  }

  // The first visible window whose title matches the regular expression _title (letter case
  // ignored); empty when none showed while _owner ran (or within the bound).
  QString WaitForWindow(const QString& _title, QProcess& _owner) const {
    QString window;
    WaitFor(
        [&] {
          window = VisibleWindows(_title).value(0);
          return !window.isEmpty();
        },
        &_owner);
    return window;
  }

  // The visible windows whose title matches the regular expression _title (letter case ignored)
  // now.
  QStringList VisibleWindows(const QString& _title) const {
    return Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--name"), _title})
        .split(u'\n', Qt::SkipEmptyParts);
  }

  // Waits until the window is no longer shown; false when it still is at the bound.
  bool WaitUntilGone(const QString& _window) const {
    return WaitFor([&] {
      const QString visible = Xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--name"), QStringLiteral(".*")});
      return !visible.split(u'\n').contains(_window);
    });
  }

  // Activates the window, as a click on it would, and presses the keys there one after another
  // (xdotool names separated by blanks: "Return", "Escape", "alt+F4", "alt+h u"); false when
  // xdotool failed.
  bool PressKeys(const QString& _window, const QString& _keys) const {
    QString ignored;
    return !_window.isEmpty() &&
           RunXdotool(QStringList{QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                  _window, QStringLiteral("key"),
                                  QStringLiteral("--clearmodifiers")} +
                          _keys.split(u' ', Qt::SkipEmptyParts),
                      ignored);
  }

  // Answers a window as a user does: waits for it (titled as the regular expression _title says)
  // while _owner runs, presses _keys there and waits until it has gone. Empty on success, else
  // what went wrong.
  QString Answer(const QString& _title, const QString& _keys, QProcess& _owner) const {
    const QString window = WaitForWindow(_title, _owner);
    if (window.isEmpty())
      return QStringLiteral("no window \"%1\" showed").arg(_title);
    if (!PressKeys(window, _keys))
      return QStringLiteral("xdotool could not press %1 in \"%2\"").arg(_keys, _title);
    if (!WaitUntilGone(window))
      return QStringLiteral("\"%1\" stayed after %2").arg(_title, _keys);
    return {};
  }

  // Polls _condition until it holds; false when _owner ended first or the bound passed.
  static bool WaitFor(const std::function<bool()>& _condition, QProcess* _owner = nullptr) {
    const QDeadlineTimer deadline(cWaitMs);
    while (!_condition()) {
      if (deadline.hasExpired() || (_owner != nullptr && Ended(*_owner)))
        return false;
      QThread::msleep(cPollMs);
    }
    return true;
  }

  // Whether the process ended; without an event loop only a wait notices that.
  static bool Ended(QProcess& _process) {
    return _process.state() == QProcess::NotRunning || _process.waitForFinished(0);
  }

private:
  QString Xdotool(const QStringList& _arguments) const {
    QString output;
    RunXdotool(_arguments, output);
    return output;
  }

  bool RunXdotool(const QStringList& _arguments, QString& _output) const {
    QProcess xdotool;
    xdotool.setProcessEnvironment(Environment());
    xdotool.setProcessChannelMode(QProcess::SeparateChannels);
    xdotool.start(QStringLiteral("xdotool"), _arguments);
    if (!xdotool.waitForFinished(cWaitMs)) {
      xdotool.kill();
      xdotool.waitForFinished(5000);
      return false;
    }
    _output = QString::fromUtf8(xdotool.readAllStandardOutput());
    return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
  }

  QProcess FServer;
  QProcess FWindowManager;
  QString FDisplay;
  std::vector<pid_t> FGroups; // of the programs started here
};

// How a program the test started ended.
struct TProgramEnd {
  bool Ended = false;   // within the bound
  bool Crashed = false; // by a signal
  int Code = -1;
};

// Waits for the program's end (killing it at the bound).
inline TProgramEnd WaitForProgramEnd(QProcess& _process) {
  if (!_process.waitForFinished(TTestDesktop::cWaitMs)) {
    _process.kill();
    _process.waitForFinished(5000);
    return {};
  }
  const bool crashed = _process.exitStatus() == QProcess::CrashExit;
  return {true, crashed, crashed ? -1 : _process.exitCode()};
}

// The base fixture of tests on a desktop: a desktop of its own, a folder for the test's files, and
// the one program the test starts there. Skips when a program the desktop needs is missing.
class TDesktopTest : public ::testing::Test {
protected:
  void SetUp() override {
    const QString missing = TTestDesktop::MissingPrograms();
    if (!missing.isEmpty())
      GTEST_SKIP() << "not installed: " << missing.toStdString();
    const QString error = FDesktop.Start();
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    FDir = TestEnv::MakeTempDir(QStringLiteral("files"));
  }

  void TearDown() override {
    FDesktop.EndPrograms();
    if (FProgram.state() != QProcess::NotRunning) {
      FProgram.kill();
      FProgram.waitForFinished(5000);
    }
  }

  void StartProgram(const QString& _program, const QStringList& _arguments) {
    FDesktop.StartProgram(FProgram, _program, _arguments, FDir + QStringLiteral("/output"));
  }

  // Presses _keys in the window whose title matches _title, once it shows.
  ::testing::AssertionResult Answer(const QString& _title, const QString& _keys) {
    const QString error = FDesktop.Answer(_title, _keys, FProgram);
    if (error.isEmpty())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << error.toStdString() << "; it wrote:\n" << Output();
  }

  // The program's exit code, once it ended by itself; the test fails when it did not end, or
  // ended by a signal or a sanitizer's report.
  int ExitCode() {
    const TProgramEnd end = WaitForProgramEnd(FProgram);
    EXPECT_TRUE(end.Ended) << "it did not end; it wrote:\n" << Output();
    EXPECT_FALSE(end.Crashed) << "a signal ended it; it wrote:\n" << Output();
    EXPECT_NE(end.Code, TTestDesktop::cSanitizerExitCode) << Output();
    return end.Code;
  }

  std::string Output() const {
    return TestEnv::ReadFile(FDir + QStringLiteral("/output")).toStdString();
  }

  TTestDesktop FDesktop;
  QString FDir;
  QProcess FProgram;
};
