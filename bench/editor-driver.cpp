// editor-driver: the editor benchmark's helper. Runs the editor's main window on the platform the
// environment names (offscreen in the benchmark).
//   editor-driver empty             shows a new script; prints the wall-clock time (nanoseconds
//                                   since the epoch) when its rows were painted
//   editor-driver open FILE COUNT   opens FILE as the command line does and shows it; prints that
//                                   time, the peak memory in KiB after showing, the task count, and
//                                   the median time in milliseconds of selecting COUNT tasks in
//                                   turn (options in the grid, help text, both painted)
// The caller takes the start time just before it starts the driver. Settings and the registry go
// to a private temporary folder, never the user's.

#include "editor/EditorFormMain.h"
#include "editor/KestOptionsList.h"
#include "engine/core/BackupSet.h"
#include "foundation/gui/KestUtilsDisplay.h"
#include "runner-gui/TaskListBox.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace {

long long WallClockNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

long PeakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Shown: the window is on the screen and the task list and grid have painted their rows.
void ShowAndPaint(TfrmEditor& _window) {
  _window.show();
  QApplication::processEvents();
  _window.lbTasks->viewport()->repaint();
  _window.lbOptions->viewport()->repaint();
}

double MedianSelectMs(TfrmEditor& _window, int _count) {
  TkTaskListBox& list = *_window.lbTasks;
  const int rows = list.Count();
  std::vector<double> times;
  for (int i = 0; i < _count && rows > 1; ++i) {
    const int row = 1 + (i * 7) % (rows - 1);
    const auto start = std::chrono::steady_clock::now();
    list.SetItemIndex(row); // as a click or a key does: the window fills grid and help text
    list.viewport()->repaint();
    _window.lbOptions->viewport()->repaint();
    QApplication::processEvents();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  if (times.empty())
    return 0;
  const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
  std::nth_element(times.begin(), middle, times.end());
  return *middle;
}

} // namespace

int main(int argc, char** argv) {
  const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (!(command == QLatin1String("empty") && argc == 2) &&
      !(command == QLatin1String("open") && argc == 4)) {
    std::fprintf(stderr, "usage: editor-driver empty | open FILE COUNT\n");
    return 2;
  }
  int toolkitArgc = 1;
  QApplication application(toolkitArgc, argv);
  // Nothing of the benchmark reaches the user's own settings.
  QTemporaryDir home;
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    qputenv(variable, QFile::encodeName(home.path() + u'/' + QString::fromLatin1(variable)));
  qputenv("ZENTAVO_USER_REGISTRY", QFile::encodeName(home.path() + QStringLiteral("/user.db")));
  qputenv("ZENTAVO_MACHINE_REGISTRY",
          QFile::encodeName(home.path() + QStringLiteral("/machine.db")));
  QApplication::setFont(CreateIconTitleFont());

  QStringList arguments{QString::fromLocal8Bit(argv[0])};
  if (command == QLatin1String("open"))
    arguments.append(QString::fromLocal8Bit(argv[2]));
  TfrmEditor window(arguments);
  window.StartupTimer()->stop();
  ShowAndPaint(window);
  const long long shown = WallClockNs();
  if (command == QLatin1String("empty")) {
    std::printf("%lld\n", shown);
    return 0;
  }
  const long memory = PeakMemoryKiB();
  const double select = MedianSelectMs(window, std::atoi(argv[3]));
  std::printf("%lld %ld %d %.4f\n", shown, memory, window.BackupSet().TaskCount(), select);
  return 0;
}
