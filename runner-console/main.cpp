// zentavo-con: runs one script in a terminal (or with its output in a pipe or file) and ends
// with the script's error level: 0 clean, 1 warnings, 2 errors or a failure before the run.

#include "runner-console/ConsoleRunner.h"

#include <QString>
#include <QStringList>

#include <csignal>

namespace {

// Runs before every library sets itself up and before any thread exists (the loader calls the
// program's pre-initialisers first), so a pause or stop key pressed as the program starts waits
// for the control thread instead of ending the process; every thread inherits the mask.
void BlockControlSignalsAtStart(int /*_argc*/, char** /*_argv*/, char** /*_env*/) {
  BlockControlSignals();
}

[[gnu::used, gnu::section(".preinit_array")]] void (*gBlockControlSignalsAtStart)(
    int, char**, char**) = &BlockControlSignalsAtStart;

} // namespace

int main(int argc, char** argv) {
  // A reader that goes away (| head) must not end the run; writes just fail.
  std::signal(SIGPIPE, SIG_IGN);

  QStringList arguments;
  arguments.reserve(argc);
  for (int i = 0; i < argc; ++i)
    arguments.append(QString::fromLocal8Bit(argv[i]));
  return RunConsoleRunner(arguments);
}
