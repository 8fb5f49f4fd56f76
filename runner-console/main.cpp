// zentavo-con: runs one script in a terminal (or with its output in a pipe or file) and ends
// with the script's error level: 0 clean, 1 warnings, 2 errors or a failure before the run.

#include "runner-console/ConsoleRunner.h"

#include <QString>
#include <QStringList>

#include <csignal>

int main(int argc, char** argv) {
  // Before any thread exists, so every thread inherits the mask and the control thread alone
  // receives the control signals.
  BlockControlSignals();
  // A reader that goes away (| head) must not end the run; writes just fail.
  std::signal(SIGPIPE, SIG_IGN);

  QStringList arguments;
  arguments.reserve(argc);
  for (int i = 0; i < argc; ++i)
    arguments.append(QString::fromLocal8Bit(argv[i]));
  return RunConsoleRunner(arguments);
}
