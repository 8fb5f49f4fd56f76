// zentavo: opens a script file in the runner its options ask for and ends with the runner's exit
// code (3 when none could be started); "zentavo /FILEASSO" registers the script file type.

#include "launcher/Launcher.h"

#include <QByteArray>

#include <vector>

int main(int argc, char** argv) {
  const std::vector<QByteArray> arguments(argv, argv + argc);
  // Owns the widget library of any box shown, which must end before main does.
  const TLauncherContext context = CurrentLauncherContext();
  return LauncherMain(arguments, context);
}
