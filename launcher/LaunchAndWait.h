#pragma once

// Starting a runner and waiting for it: directly, through the elevation command, or inside a new
// terminal window whose runner reports its end back through a private FIFO (terminal emulators
// often return before the program in them has even started).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

struct TLauncherContext;

// The first argument of a launcher that runs a command inside a terminal window and reports the
// command's end to the launcher that opened the window: <marker> <fifo> <command...>.
inline constexpr char TerminalChildMarker[] = "--zentavo-report-to-fifo";

struct TRunnerLaunch {
  QByteArray RunnerPath;
  std::vector<QByteArray> Arguments; // passed on unchanged, the script first
  bool Elevated = false;             // already root: started directly
  bool InTerminal = false;           // in a new terminal window
};

// The runner's exit code; 3 when it could not be started (with a message unless elevation was
// asked for), was ended by a signal, or the elevation was refused (pkexec's 126 and 127).
// SIGINT and SIGQUIT are ignored while the runner runs, so that Ctrl+C reaches the runner alone.
int LaunchAndWait(const TRunnerLaunch& _launch, const TLauncherContext& _context);

// "NAME=value" for each setting an elevated runner must keep from the invoking user: the user's
// registry hives, XDG folders, language and locale, and the display.
std::vector<QByteArray> InvokingUserEnvironment();

// The command that starts _program with _arguments elevated: the elevation command, then env with
// InvokingUserEnvironment, then the program and its arguments.
std::vector<QByteArray> ElevatedCommand(const QByteArray& _program,
                                        const std::vector<QByteArray>& _arguments);

// The launcher inside the terminal window: runs the command after <marker> <fifo>, reports its
// start and its end through the FIFO and ends with the command's exit code (3 when it could not
// be started or a signal ended it).
int RunReportingToFifo(const std::vector<QByteArray>& _arguments);
