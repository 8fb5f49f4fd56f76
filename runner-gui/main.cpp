// zentavo-gui: runs one script in the progress window and ends with the script's error level:
// 0 clean, 1 warnings, 2 errors or a failure before the run.

#include "runner-gui/GuiRunner.h"

#include <QApplication>
#include <QString>
#include <QStringList>

int main(int argc, char** argv) {
  // The script's arguments are the runner's alone: the toolkit sees only the program name, so an
  // argument that happens to look like one of its options keeps its meaning.
  QStringList arguments;
  arguments.reserve(argc);
  for (int i = 0; i < argc; ++i)
    arguments.append(QString::fromLocal8Bit(argv[i]));
  int toolkitArgc = 1;
  QApplication application(toolkitArgc, argv);
  return RunGuiRunner(arguments);
}
