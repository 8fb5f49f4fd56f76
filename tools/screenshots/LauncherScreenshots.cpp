// Runs the launcher's own main routine on a script, with no runners beside it, and saves pictures
// of the boxes it shows: the start question (answered OK) and the error that no runner could be
// started.
//
// Usage: zt-launcher-screenshots <output folder> <script without ConfirmStart=0>

#include "launcher/Launcher.h"
#include "tools/screenshots/ScreenshotFolder.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Saves every box as it comes up under the next name, then answers it with OK.
void WatchBoxes(const QStringList& _names) {
  auto* timer = new QTimer(QApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [timer, _names, next = 0]() mutable {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box->property("zt-seen").toBool())
      return;
    box->setProperty("zt-seen", true);
    Screenshots::Save(*box, _names.value(next++, QStringLiteral("box")));
    box->button(QMessageBox::Ok)->click();
    if (next == _names.size())
      timer->stop();
  });
  timer->start(50);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <output folder> <script>\n", argv[0]);
    return 2;
  }
  int toolkitArgc = 1;
  QApplication application(toolkitArgc, argv);
  Screenshots::SetOutput(argv[1]);

  // A launcher in a folder without runners: the question comes, then the error.
  const QTemporaryDir programs;
  TLauncherContext context = CurrentLauncherContext();
  context.ProgramDir = QFile::encodeName(programs.path());
  context.ProgramPath = context.ProgramDir + "/zentavo";
  WatchBoxes({QStringLiteral("launcher-confirm"), QStringLiteral("launcher-error")});
  const int exitCode = LauncherMain({context.ProgramPath, QByteArray(argv[2])}, context);

  std::printf("%d pictures, launcher exit code %d\n", Screenshots::GSaved, exitCode);
  return Screenshots::GSaved == 2 && exitCode == LauncherFailureExitCode ? 0 : 1;
}
