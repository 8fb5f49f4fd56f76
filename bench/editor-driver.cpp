// editor-driver: the editor benchmark's helper. Runs the editor's main window on the platform the
// environment names (offscreen in the benchmark).
//   editor-driver empty             shows a new script; prints the wall-clock time (nanoseconds
//                                   since the epoch) when its rows were painted, and the peak
//                                   memory in KiB
//   editor-driver open FILE COUNT [ROW]
//                                   opens FILE as the command line does and shows it; prints that
//                                   time, the peak memory in KiB after showing, the task count, the
//                                   median time in milliseconds of selecting COUNT tasks in turn
//                                   (options in the grid, help text, both painted), and the peak
//                                   memory at the end; with ROW, the row selected each time is ROW,
//                                   coming from the row above it
//   editor-driver save FILE         opens FILE and shows it as open does, changes one task and
//                                   saves as Ctrl+S does; prints the time in milliseconds from Save
//                                   to the file renamed into place, and the peak memory in KiB
//   editor-driver long FILE CHARS   writes a script of three tasks whose second (row 2) shows a
//                                   message of CHARS characters, lines joined by <nl>
// The caller takes the start time just before it starts the driver. Settings and the registry go
// to a private temporary folder, never the user's.

#include "editor/grid/KestOptionsList.h"
#include "editor/window/EditorActions.h"
#include "editor/window/EditorFormMain.h"
#include "engine/core/BackupSet.h"
#include "engine/tasks/ShowMsgTask.h"
#include "foundation/gui/KestUtilsDisplay.h"
#include "runner-gui/TaskListBox.h"

#include <QApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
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

// Selects _row as a click or a key does: the window fills grid and help text, and both paint.
// The time it took in milliseconds.
double SelectMs(TfrmEditor& _window, int _row) {
  TkTaskListBox& list = *_window.lbTasks;
  const auto start = std::chrono::steady_clock::now();
  list.SetItemIndex(_row);
  list.viewport()->repaint();
  _window.lbOptions->viewport()->repaint();
  QApplication::processEvents();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Tasks in turn, or with _row >= 1 that row each time, from the row above it.
double MedianSelectMs(TfrmEditor& _window, int _count, int _row) {
  const int rows = _window.lbTasks->Count();
  std::vector<double> times;
  for (int i = 0; i < _count && rows > 1; ++i) {
    if (_row >= 1 && _row < rows) {
      SelectMs(_window, _row - 1);
      times.push_back(SelectMs(_window, _row));
    } else {
      times.push_back(SelectMs(_window, 1 + (i * 7) % (rows - 1)));
    }
  }
  if (times.empty())
    return 0;
  const auto middle = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
  std::nth_element(times.begin(), middle, times.end());
  return *middle;
}

// Saves after one change, as Ctrl+S does: the time until the file is in place, -1 when the
// script was not saved.
double SaveMs(TfrmEditor& _window) {
  TGenericTask* task = _window.BackupSet().Tasks(_window.BackupSet().TaskCount() / 2);
  task->SetName(task->Name() + QStringLiteral(" (saved)"));
  const auto start = std::chrono::steady_clock::now();
  _window.Actions().actFileSave->trigger();
  const double took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return _window.BackupSet().Modified() ? -1 : took;
}

// Lines of words joined by <nl>, _chars characters in all.
QString LongMessage(qsizetype _chars) {
  static const char* const cWords[] = {"backup", "of",    "the", "folders", "every",   "night",
                                       "copy",   "files", "to",  "the",     "archive", "drive"};
  QString text;
  text.reserve(_chars);
  for (size_t i = 0; text.size() < _chars; ++i) {
    text += QLatin1String(cWords[i % std::size(cWords)]);
    text += i % 11 == 10 ? QStringLiteral("<nl>") : QStringLiteral(" ");
  }
  text.truncate(_chars);
  return text;
}

int WriteLongScript(const QString& _file, qsizetype _chars) {
  TBackupSet set;
  set.NewWaitTask();
  set.NewShowMsgTask()->Options().SetText(LongMessage(_chars));
  set.NewWaitTask();
  set.SaveFileAs(_file);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (!(command == QLatin1String("empty") && argc == 2) &&
      !(command == QLatin1String("open") && (argc == 4 || argc == 5)) &&
      !(command == QLatin1String("save") && argc == 3) &&
      !(command == QLatin1String("long") && argc == 4)) {
    std::fprintf(stderr, "usage: editor-driver empty | open FILE COUNT [ROW] | save FILE | long "
                         "FILE CHARS\n");
    return 2;
  }
  if (command == QLatin1String("long"))
    return WriteLongScript(QString::fromLocal8Bit(argv[2]), std::atoll(argv[3]));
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
  if (command != QLatin1String("empty"))
    arguments.append(QString::fromLocal8Bit(argv[2]));
  TfrmEditor window(arguments);
  window.StartupTimer()->stop();
  ShowAndPaint(window);
  const long long shown = WallClockNs();
  const long memory = PeakMemoryKiB();
  if (command == QLatin1String("empty")) {
    std::printf("%lld %ld\n", shown, memory);
    return 0;
  }
  if (command == QLatin1String("save")) {
    const double save = SaveMs(window);
    std::printf("%.1f %ld\n", save, PeakMemoryKiB());
    return 0;
  }
  const double select =
      MedianSelectMs(window, std::atoi(argv[3]), argc == 5 ? std::atoi(argv[4]) : 0);
  std::printf("%lld %ld %d %.4f %ld\n", shown, memory, window.BackupSet().TaskCount(), select,
              PeakMemoryKiB());
  return 0;
}
