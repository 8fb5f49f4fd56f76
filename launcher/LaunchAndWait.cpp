#include "launcher/LaunchAndWait.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/runtime/LastError.h"
#include "launcher/Launcher.h"
#include "platform/Elevation.h"
#include "platform/Process.h"
#include "platform/RegistryStore.h"

#include <QDir>
#include <QFile>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

// pkexec (or env behind it) could not run the program: the user dismissed the authentication
// (126) or is not authorised, or the program is missing (127).
constexpr uint32_t ElevationRefused1 = 126;
constexpr uint32_t ElevationRefused2 = 127;

// How long a terminal emulator that returned at once may take to start its command.
constexpr auto TerminalStartTimeout = std::chrono::seconds(60);

const QByteArray EnvProgram = QByteArrayLiteral("/usr/bin/env");

// Sets signals to be ignored for the lifetime of the object; children still start with the
// default dispositions (SpawnProcess resets them).
class TIgnoredSignals {
public:
  explicit TIgnoredSignals(std::initializer_list<int> _signals) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : _signals) {
      TSaved saved{signal, {}};
      if (::sigaction(signal, &ignore, &saved.Action) == 0)
        FSaved.push_back(saved);
    }
  }
  ~TIgnoredSignals() {
    for (const TSaved& saved : FSaved)
      ::sigaction(saved.Signal, &saved.Action, nullptr);
  }
  TIgnoredSignals(const TIgnoredSignals&) = delete;
  TIgnoredSignals& operator=(const TIgnoredSignals&) = delete;

private:
  struct TSaved {
    int Signal;
    struct sigaction Action;
  };
  std::vector<TSaved> FSaved;
};

// How a started command ended.
struct TCommandEnd {
  enum TKind { Exited, Signalled, NotStarted } Kind = NotStarted;
  uint32_t Code = 0; // exit code, or the error code when it did not start
};

TCommandEnd RunAndWait(const std::vector<QByteArray>& _command) {
  TChildProcess child = SpawnProcess(_command);
  if (!child.IsValid())
    return {TCommandEnd::NotStarted, GetLastError()};
  if (child.WaitFor(-1) != TWaitResult::Ended)
    return {TCommandEnd::Signalled, 0}; // cannot be waited for: counts as the launcher's failure
  return {child.EndedBySignal() ? TCommandEnd::Signalled : TCommandEnd::Exited, child.ExitCode()};
}

QByteArray EnvValue(const char* _name) {
  return qgetenv(_name);
}

// An XDG base folder as the user has it: the variable when it holds an absolute path, else the
// default below the home folder.
QByteArray XdgFolder(const char* _name, const char* _defaultBelowHome) {
  QByteArray value = EnvValue(_name);
  if (value.startsWith('/'))
    return value;
  return QFile::encodeName(QDir::homePath()) + '/' + _defaultBelowHome;
}

std::vector<QByteArray> ToBytes(const QStringList& _list) {
  std::vector<QByteArray> bytes;
  for (const QString& item : _list)
    bytes.push_back(QFile::encodeName(item));
  return bytes;
}

// The private FIFO through which the launcher in a terminal window reports: a folder of our own
// (mode 0700) holding the FIFO (0600); both are removed when the object goes.
class TExitFifo {
public:
  TExitFifo() {
    QByteArray base = EnvValue("XDG_RUNTIME_DIR");
    if (!base.startsWith('/'))
      base = EnvValue("TMPDIR");
    if (!base.startsWith('/'))
      base = QByteArrayLiteral("/tmp");
    QByteArray folder = base + "/zentavo-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
      return;
    FFolder = folder;
    const QByteArray path = folder + "/exit";
    if (::mkfifo(path.constData(), 0600) != 0)
      return;
    FPath = path;
    // Non-blocking: opening the reading end must not wait for the writer.
    FFd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~TExitFifo() {
    if (FFd >= 0)
      ::close(FFd);
    if (!FPath.isEmpty())
      ::unlink(FPath.constData());
    if (!FFolder.isEmpty())
      ::rmdir(FFolder.constData());
  }
  TExitFifo(const TExitFifo&) = delete;
  TExitFifo& operator=(const TExitFifo&) = delete;

  bool IsValid() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  const QByteArray& Path() const { return FPath; }

private:
  QByteArray FFolder;
  QByteArray FPath;
  int FFd = -1;
};

// The report lines: "S" when the command is about to start, then one of "E <exit code>",
// "K <signal>" or "F <error code>" when it ended or could not start.
class TReportReader {
public:
  // Reads what is there; false when the writer has gone.
  bool ReadAvailable(int _fd) {
    std::array<char, 256> buffer{};
    for (;;) {
      const ssize_t got = ::read(_fd, buffer.data(), buffer.size());
      if (got > 0) {
        FPending.append(buffer.data(), got);
        continue;
      }
      if (got < 0 && errno == EINTR)
        continue;
      Parse();
      return !(got == 0 && FWriterSeen); // 0 with a writer seen: it closed its end
    }
  }
  void WriterSeen() { FWriterSeen = true; }
  bool Started() const { return FStarted; }
  bool HasEnd() const { return FHasEnd; }
  const TCommandEnd& End() const { return FEnd; }

private:
  void Parse() {
    for (qsizetype newline = FPending.indexOf('\n'); newline >= 0;
         newline = FPending.indexOf('\n')) {
      const QByteArray line = FPending.left(newline);
      FPending.remove(0, newline + 1);
      if (line == "S") {
        FStarted = true;
        FWriterSeen = true;
        continue;
      }
      bool ok = false;
      const uint32_t value = line.mid(2).toUInt(&ok);
      if (!ok || line.size() < 3 || line.at(1) != ' ')
        continue;
      if (line.at(0) == 'E')
        FEnd = {TCommandEnd::Exited, value};
      else if (line.at(0) == 'K')
        FEnd = {TCommandEnd::Signalled, value};
      else if (line.at(0) == 'F')
        FEnd = {TCommandEnd::NotStarted, value};
      else
        continue;
      FHasEnd = true;
    }
  }

  QByteArray FPending;
  bool FStarted = false;
  bool FWriterSeen = false;
  bool FHasEnd = false;
  TCommandEnd FEnd;
};

// Runs _command in a new terminal window through the launcher itself and waits for the report.
// NotStarted with an error code when the terminal could not be started; Signalled (the launcher's
// failure) when the report never came.
TCommandEnd RunInTerminal(const std::vector<QByteArray>& _command, const TLauncherContext& _context,
                          QByteArray& _failedProgram) {
  TExitFifo fifo;
  if (!fifo.IsValid())
    return {TCommandEnd::NotStarted, WinErrorFromErrno(errno)};
  std::vector<QByteArray> terminal = ToBytes(_context.TerminalCommand);
  if (terminal.empty())
    return {TCommandEnd::NotStarted, ERROR_FILE_NOT_FOUND};
  _failedProgram = terminal.front();
  terminal.push_back(_context.ProgramPath);
  terminal.emplace_back(TerminalChildMarker);
  terminal.push_back(fifo.Path());
  terminal.insert(terminal.end(), _command.begin(), _command.end());
  TChildProcess window = SpawnProcess(terminal);
  if (!window.IsValid())
    return {TCommandEnd::NotStarted, GetLastError()};
  _failedProgram.clear();

  TReportReader report;
  bool windowEnded = false;
  auto windowEndTime = std::chrono::steady_clock::now();
  for (;;) {
    pollfd entry{fifo.Fd(), POLLIN, 0};
    // Until the command has started, the terminal is watched as well.
    const int rc = ::poll(&entry, 1, report.Started() ? -1 : 100);
    if (rc < 0 && errno != EINTR)
      return {TCommandEnd::Signalled, 0};
    if (rc > 0 && (entry.revents & POLLHUP) != 0)
      report.WriterSeen();
    const bool writerOpen = rc <= 0 || report.ReadAvailable(fifo.Fd());
    if (report.HasEnd())
      return report.End();
    if (!writerOpen)
      return {TCommandEnd::Signalled, 0}; // the reporting launcher went away without a report
    if (report.Started())
      continue;
    if (!windowEnded && window.WaitFor(0) == TWaitResult::Ended) {
      windowEnded = true;
      windowEndTime = std::chrono::steady_clock::now();
      if (window.ExitCode() != 0 || window.EndedBySignal())
        return {TCommandEnd::Signalled, 0};
    }
    if (windowEnded && std::chrono::steady_clock::now() - windowEndTime > TerminalStartTimeout)
      return {TCommandEnd::Signalled, 0};
  }
}

} // namespace

std::vector<QByteArray> InvokingUserEnvironment() {
  std::vector<QByteArray> environment;
  const auto add = [&](const char* _name, const QByteArray& _value) {
    environment.push_back(QByteArray(_name) + '=' + _value);
  };
  add("ZENTAVO_USER_REGISTRY", QFile::encodeName(RegistryStore::HivePath(HKEY_CURRENT_USER)));
  add("ZENTAVO_MACHINE_REGISTRY", QFile::encodeName(RegistryStore::HivePath(HKEY_LOCAL_MACHINE)));
  add("XDG_CONFIG_HOME", XdgFolder("XDG_CONFIG_HOME", ".config"));
  add("XDG_DATA_HOME", XdgFolder("XDG_DATA_HOME", ".local/share"));
  add("XDG_CACHE_HOME", XdgFolder("XDG_CACHE_HOME", ".cache"));
  add("XDG_STATE_HOME", XdgFolder("XDG_STATE_HOME", ".local/state"));
  for (const char* name :
       {"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "LANG", "LANGUAGE"}) {
    if (qEnvironmentVariableIsSet(name))
      add(name, EnvValue(name));
  }
  if (!qEnvironmentVariableIsSet("XAUTHORITY") && qEnvironmentVariableIsSet("DISPLAY")) {
    // The X server's cookie where X clients look for it by default.
    const QByteArray cookie = QFile::encodeName(QDir::homePath()) + "/.Xauthority";
    if (::access(cookie.constData(), R_OK) == 0)
      add("XAUTHORITY", cookie);
  }
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const QByteArray variable(*entry);
    if (variable.startsWith("LC_") && variable.contains('='))
      environment.push_back(variable);
  }
  return environment;
}

std::vector<QByteArray> ElevatedCommand(const QByteArray& _program,
                                        const std::vector<QByteArray>& _arguments) {
  std::vector<QByteArray> command = ToBytes(ElevationCommand());
  command.push_back(EnvProgram);
  const std::vector<QByteArray> environment = InvokingUserEnvironment();
  command.insert(command.end(), environment.begin(), environment.end());
  command.push_back(_program);
  command.insert(command.end(), _arguments.begin(), _arguments.end());
  return command;
}

int LaunchAndWait(const TRunnerLaunch& _launch, const TLauncherContext& _context) {
  std::vector<QByteArray> command;
  if (_launch.Elevated) {
    // env would take a program path holding "=" for one more variable.
    if (_launch.RunnerPath.contains('='))
      return LauncherFailureExitCode;
    command = ElevatedCommand(_launch.RunnerPath, _launch.Arguments);
  } else {
    command.push_back(_launch.RunnerPath);
    command.insert(command.end(), _launch.Arguments.begin(), _launch.Arguments.end());
  }

  // Ctrl+C and Ctrl+\ are the runner's: the launcher must outlive them to pass the code on.
  const TIgnoredSignals ignored({SIGINT, SIGQUIT});
  QByteArray failedProgram = _launch.RunnerPath;
  const TCommandEnd end =
      _launch.InTerminal ? RunInTerminal(command, _context, failedProgram) : RunAndWait(command);
  switch (end.Kind) {
  case TCommandEnd::NotStarted:
    if (failedProgram.isEmpty())
      failedProgram = _launch.RunnerPath;
    if (!_launch.Elevated && _context.ShowError) {
      LoadLauncherLanguage();
      QString message = LangStringFmt(S_LAUNCH_FAILED, QFile::decodeName(failedProgram),
                                      SysErrorMessage(end.Code));
      // Without a terminal window the user needs to know the two ways that remain.
      if (_launch.InTerminal && !_context.TerminalCommand.isEmpty() &&
          failedProgram == QFile::encodeName(_context.TerminalCommand.front()))
        message = LangStringFmt(S_LAUNCH_NO_TERMINAL_WINDOW, message);
      _context.ShowError(message);
    }
    return LauncherFailureExitCode;
  case TCommandEnd::Signalled:
    return LauncherFailureExitCode;
  case TCommandEnd::Exited:
    break;
  }
  if (_launch.Elevated && (end.Code == ElevationRefused1 || end.Code == ElevationRefused2))
    return LauncherFailureExitCode;
  return static_cast<int>(end.Code);
}

int RunReportingToFifo(const std::vector<QByteArray>& _arguments) {
  if (_arguments.size() < 4)
    return LauncherFailureExitCode;
  // The window may close (SIGHUP) and keys reach the whole group: the runner decides what they
  // mean; this process must stay to report. A reader that went away must not end it either.
  const TIgnoredSignals ignored({SIGINT, SIGQUIT, SIGHUP, SIGPIPE});
  int fd = ::open(_arguments[2].constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid())) {
    ::close(fd);
    fd = -1;
  }
  if (fd >= 0)
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const auto report = [fd](const QByteArray& _line) {
    if (fd < 0)
      return;
    const QByteArray line = _line + '\n';
    [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), line.size());
  };

  report("S");
  const std::vector<QByteArray> command(_arguments.begin() + 3, _arguments.end());
  const TCommandEnd end = RunAndWait(command);
  int exitCode = LauncherFailureExitCode;
  switch (end.Kind) {
  case TCommandEnd::Exited:
    report("E " + QByteArray::number(end.Code));
    exitCode = static_cast<int>(end.Code);
    break;
  case TCommandEnd::Signalled:
    report("K " + QByteArray::number(end.Code));
    break;
  case TCommandEnd::NotStarted:
    report("F " + QByteArray::number(end.Code));
    break;
  }
  if (fd >= 0)
    ::close(fd);
  return exitCode;
}
