// zentavo: opens a script file in the runner its options ask for and ends with the runner's exit
// code (3 when none could be started); "zentavo /FILEASSO" registers the script file type.

#include "launcher/Launcher.h"

#include <QByteArray>

#include <vector>

int main(int argc, char** argv) {
  const std::vector<QByteArray> arguments(argv, argv + argc);
  return LauncherMain(arguments, CurrentLauncherContext());
}
