// zentavo-gui: runs one script in the progress window and ends with the script's error level:
// 0 clean, 1 warnings, 2 errors or a failure before the run.

#include "runner-gui/GuiRunner.h"

int main(int argc, char** argv) {
  return GuiRunnerMain(argc, argv);
}
